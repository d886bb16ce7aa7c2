#include "pages/TaviResultsPageRules.h"

#include <algorithm>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "results/TaviResult.h"

namespace {

// A folder as the list and the command line compare it.
std::string FolderKey(const std::string& folder) {
  return IncludeTrailingSeparator(ExpandFileName(folder));
}

}  // namespace

TTaviResultRow ResultRowOf(const TTaviJob& job) {
  // Modules give their figures with as many digits as they like: the column
  // shows them as the protocol does.
  const double rms = ParseFloatText(LineListValue(job.Result, "RmsNm"), kNaN);
  return {job.Name, LineListValue(job.Result, "Module"), FmtNum(rms, 1),
          LineListValue(job.Result, "Time")};
}

std::vector<std::string> ChosenFolders(const std::vector<std::string>& folders,
                                       const std::vector<int>& selectedRows) {
  std::vector<std::string> chosen;
  for (int row : selectedRows) {
    if (row < 0 || row >= static_cast<int>(folders.size())) continue;
    chosen.push_back(folders[row]);
    if (chosen.size() == 2) break;
  }
  return chosen;
}

std::string ShownKeyOf(const std::vector<std::string>& chosen) {
  std::string key;
  for (const std::string& folder : chosen) key += folder + "\n";
  return key;
}

std::string ResultsStateText(int rows, const std::string& dataDir) {
  return Format("%d result(s) in %s", rows, dataDir);
}

bool ParseResultsRunArgs(const std::string& text, TTaviResultsRunArgs& args) {
  args = TTaviResultsRunArgs();
  std::vector<std::string> items = SplitText(text, ';');
  size_t next = 0;
  while (next < items.size() && !items[next].empty() &&
         FileExists(IncludeTrailingSeparator(items[next]) + "job.ini")) {
    args.Jobs.push_back(FolderKey(items[next]));
    ++next;
  }
  if (args.Jobs.empty() || args.Jobs.size() > 2 || next >= items.size() || items[next].empty())
    return false;
  args.OutDir = IncludeTrailingSeparator(items[next]);
  if (next + 1 < items.size()) args.Printer = items[next + 1];
  return true;
}

std::vector<int> RowsOfJobs(const std::vector<std::string>& folders,
                            const std::vector<std::string>& jobs) {
  std::vector<int> rows;
  for (size_t row = 0; row < folders.size(); ++row)
    if (std::find(jobs.begin(), jobs.end(), FolderKey(folders[row])) != jobs.end())
      rows.push_back(static_cast<int>(row));
  return rows;
}

std::string FindPrinter(const std::vector<std::string>& printers, const std::string& name) {
  auto found = std::find_if(printers.begin(), printers.end(),
                            [&](const std::string& n) { return SameText(n, name); });
  return found == printers.end() ? std::string() : *found;
}
