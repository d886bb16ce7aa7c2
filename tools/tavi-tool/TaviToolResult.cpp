// tavi-tool result: the summary protocol of one job, or the comparison of two.

#include <cstdio>

#include "TaviToolCommands.h"
#include "TaviToolResultSource.h"

namespace {

// Returns 2 for a bad command line, 1 when a folder does not load and 0 once the lines are
// printed.
int RunResult(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::vector<std::string> dirs;
  std::string error;
  if (!args.Positional(dirs, error) || dirs.empty() || dirs.size() > 2) {
    std::fprintf(stderr, "usage: tavi-tool result JOBDIR [JOBDIR2]\n%s\n", error.c_str());
    return 2;
  }
  TToolSummary summary;
  // LoadToolSummary has already put the folder's name and the reason on stderr, so only the status
  // is left to give.
  if (!LoadToolSummary(dirs, summary)) return 1;
  for (const std::string& line : summary.Lines) std::printf("%s\n", line.c_str());
  return 0;
}

const TTaviToolCommand kResult("result", "JOBDIR [JOBDIR2]",
                               "prints the summary protocol of an evaluated job, or the "
                               "comparison of two",
                               RunResult);

}  // namespace
