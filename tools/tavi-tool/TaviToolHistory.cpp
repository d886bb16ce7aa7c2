// tavi-tool history: the results of one mirror in the data folder, one
// tab-separated row each, as the results page's history lists them.

#include <cstdio>

#include "TaviToolCommands.h"
#include "common/TaviText.h"
#include "jobs/TaviJobHistory.h"

namespace {

// Returns 2, so that scripts can tell a wrong call from the 1 of a history that is empty or
// incomplete.
int Usage(const std::string& error) {
  std::fprintf(stderr, "usage: tavi-tool history DATADIR --mirror NAME\n");
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return 2;
}

int RunHistory(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::string mirror, error;
  // Trim serves only to refuse a name made of blanks; the name is searched for as it was typed.
  if (!args.TakeOption("--mirror", mirror) || Trim(mirror).empty())
    return Usage("give the mirror with --mirror NAME");
  std::vector<std::string> data;
  if (!args.Positional(data, error)) return Usage(error);
  if (data.size() != 1) return Usage("give one data folder");
  const TTaviMirrorHistory history = MirrorHistory(data[0], mirror);
  // The notes go to standard error, which keeps the table on standard output readable for scripts.
  for (const std::string& note : history.Notes)
    std::fprintf(stderr, "tavi-tool history: not loaded: %s\n", note.c_str());
  // Only a history without rows and without notes ends here. With notes alone the header is still
  // printed and the exit code is 1.
  if (history.Rows.empty() && history.Notes.empty()) {
    // The names that do exist are listed to show a misspelt one. The joined text is a temporary
    // that lives until fprintf returns, so its c_str() may be passed.
    const std::vector<std::string> mirrors = ResultMirrors(data[0]);
    std::fprintf(stderr, "tavi-tool history: no results of mirror %s in %s (%s)\n", mirror.c_str(),
                 data[0].c_str(),
                 mirrors.empty() ? "it holds no results"
                                 : ("its mirrors: " + JoinText(mirrors, ", ")).c_str());
    return 1;
  }
  std::printf("%s\n", HistoryHeaderLine().c_str());
  for (const TTaviHistoryRow& row : history.Rows) std::printf("%s\n", HistoryLine(row).c_str());
  // Rows may have been printed and the code still be 1: one result that did not load is enough.
  return history.Notes.empty() ? 0 : 1;
}

const TTaviToolCommand kHistory(
    "history", "DATADIR --mirror NAME",
    "the results of one mirror in DATADIR, oldest first: a header line, then one tab-separated "
    "row per result (date, test, module, RMS nm, PV nm, Strehl, astigmatism nm RMS and axis deg, "
    "spherical nm, averaged or single, the angle of the test) with the figures of its protocol",
    RunHistory);

}  // namespace
