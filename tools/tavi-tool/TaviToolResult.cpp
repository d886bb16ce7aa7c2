// tavi-tool result: the summary protocol of one job, or the comparison of two.

#include <cstdio>

#include "TaviToolCommands.h"
#include "results/TaviCompare.h"
#include "results/TaviProtocol.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviResult.h"

namespace {

int RunResult(const std::vector<std::string>& argv) {
  TTaviToolArgs args(argv);
  std::vector<std::string> dirs;
  std::string error;
  if (!args.Positional(dirs, error) || dirs.empty() || dirs.size() > 2) {
    std::fprintf(stderr, "usage: tavi-tool result JOBDIR [JOBDIR2]\n%s\n", error.c_str());
    return 2;
  }
  TTaviResult results[2];
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (!LoadResult(dirs[i], results[i], error)) {
      std::fprintf(stderr, "%s: %s\n", dirs[i].c_str(), error.c_str());
      return 1;
    }
  }
  const TTaviResult* b = dirs.size() == 2 ? &results[1] : nullptr;
  TTaviComparison comparison;
  if (b) comparison = CompareResults(results[0], *b);
  std::vector<std::string> lines;
  BuildSummaryProtocol(results[0], b, comparison, lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

const TTaviToolCommand kResult("result", "JOBDIR [JOBDIR2]",
                               "prints the summary protocol of an evaluated job, or the "
                               "comparison of two",
                               RunResult);

}  // namespace
