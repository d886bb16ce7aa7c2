/*
 * Turns jobs, selections and command-line text into plain values, keeping no state between calls.
 * A selection passes through ChosenFolders to at most two folders and through ShownKeyOf to the
 * key the page compares. Command-line text passes through ParseResultsRunArgs, whose jobs
 * RowsOfJobs then finds in the list and JobsNotListed reports when absent. Folders given by the
 * user are matched through FolderKey, so different spellings of one path can meet.
 */
#include "pages/TaviResultsPageRules.h"

#include <algorithm>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "results/TaviResult.h"

namespace {

// A folder as the list and the command line compare it: the folder itself,
// whatever link led to it.
std::string FolderKey(const std::string& folder) {
  std::error_code ec;
  // Works for a folder that does not exist yet, since only the existing part of the path is
  // resolved. With the error code it reports a failure instead of throwing, and the expanded path
  // is used.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(ExpandFileName(folder), ec);
  return IncludeTrailingSeparator(ec ? ExpandFileName(folder) : canonical.string());
}

bool IsJobFolder(const std::string& item) {
  return !item.empty() && FileExists(IncludeTrailingSeparator(item) + "job.ini");
}

// Whether an output folder may be used: an existing folder anywhere, a new
// one only outside the Jobs folder (where a mistyped job would land).
bool CheckOutputFolder(const std::string& item, const std::string& dataDir, std::string& error) {
  // The order matters: an existing folder is accepted even inside Jobs, and only a path that does
  // not exist reaches the test below.
  if (DirectoryExists(item)) return true;
  if (PathExists(item)) {
    error = "\"" + item + "\" is neither a job folder nor an output folder (it is a file)";
    return false;
  }
  const std::string jobs = FolderKey(IncludeTrailingSeparator(dataDir) + "Jobs");
  // Tests whether the path starts with the Jobs folder. Both keys end with a separator, so
  // "/data/Jobs/m1/" is refused while "/data/Jobs2/" passes.
  if (FolderKey(item).rfind(jobs, 0) == 0) {
    error = "\"" + item + "\" is neither an evaluated job (a folder with job.ini) nor an output " +
            "folder that may be made: a new folder is never made inside the Jobs folder " + jobs;
    return false;
  }
  return true;
}

}  // namespace

TTaviResultRow ResultRowOf(const TTaviJob& job) {
  // Modules give their figures with as many digits as they like: the column
  // shows them as the protocol does.
  const double rms = ParseFloatText(LineListValue(job.Result, "RmsNm"), kNaN);
  // The order must follow the members Job, Module, RmsNm, Time: all are strings, so a swap would
  // still compile.
  return {job.Name, LineListValue(job.Result, "Module"), FmtNum(rms, 1),
          LineListValue(job.Result, "Time")};
}

std::vector<std::string> ChosenFolders(const std::vector<std::string>& folders,
                                       const std::vector<int>& selectedRows) {
  std::vector<std::string> chosen;
  for (int row : selectedRows) {
    // Rows outside the list are skipped and do not count towards the two: -1, 1, 4, 6 gives the
    // folders of rows 1 and 4.
    if (row < 0 || row >= static_cast<int>(folders.size())) continue;
    chosen.push_back(folders[row]);
    if (chosen.size() == 2) break;
  }
  return chosen;
}

std::string ShownKeyOf(const std::vector<std::string>& chosen) {
  // No folders give an empty key, and otherwise it ends with a line break; the page relies on both
  // to force a reload.
  std::string key;
  for (const std::string& folder : chosen) key += folder + "\n";
  return key;
}

std::string ResultsStateText(int rows, const std::string& dataDir) {
  return Format("%d result(s) in %s", rows, dataDir);
}

bool ParseResultsRunArgs(const std::string& text, const std::string& dataDir,
                         TTaviResultsRunArgs& args, std::string& error) {
  // Cleared first but filled step by step, so after a false return args may hold part of the
  // items.
  args = TTaviResultsRunArgs();
  error.clear();
  std::vector<std::string> items = SplitText(text, ';');
  size_t next = 0;
  // Leading items with a job.ini are jobs and the first one without is the output folder:
  // "m1;m2;out;P" gives two jobs, "out" and the printer "P". An output folder that holds a job.ini
  // would count as a job.
  while (next < items.size() && IsJobFolder(items[next]))
    args.Jobs.push_back(IncludeTrailingSeparator(ExpandFileName(items[next++])));
  const std::string usage =
      " - give one or two job folders, an output folder and optionally a printer, separated by "
      "\";\"";
  if (args.Jobs.empty()) {
    // The test for no items must come first, because items[0] is read after it.
    error = items.empty() || items[0].empty()
                ? "no job folder" + usage
                : "\"" + items[0] + "\" is no job folder (it has no job.ini)" + usage;
    return false;
  }
  if (args.Jobs.size() > 2) {
    error = Format("%d job folders", static_cast<int>(args.Jobs.size())) + usage;
    return false;
  }
  if (next >= items.size() || items[next].empty()) {
    error = "no output folder after the job folders" + usage;
    return false;
  }
  if (!CheckOutputFolder(items[next], dataDir, error)) return false;
  args.OutDir = IncludeTrailingSeparator(items[next]);
  // An empty item leaves Printer empty, which means no printout.
  if (next + 1 < items.size()) args.Printer = items[next + 1];
  if (next + 2 < items.size()) {
    error = "\"" + items[next + 2] + "\" after the printer" + usage;
    return false;
  }
  return true;
}

std::vector<int> RowsOfJobs(const std::vector<std::string>& folders,
                            const std::vector<std::string>& jobs) {
  std::vector<std::string> keys;
  for (const std::string& job : jobs) keys.push_back(FolderKey(job));
  // The rows rise in list order whatever the order of the jobs, and a job named twice gives one
  // row.
  std::vector<int> rows;
  for (size_t row = 0; row < folders.size(); ++row)
    if (std::find(keys.begin(), keys.end(), FolderKey(folders[row])) != keys.end())
      rows.push_back(static_cast<int>(row));
  return rows;
}

std::vector<std::string> JobsNotListed(const std::vector<std::string>& folders,
                                       const std::vector<std::string>& jobs) {
  std::vector<std::string> missing;
  // Each job is looked up alone, so the answer tells which one is absent.
  for (const std::string& job : jobs)
    if (RowsOfJobs(folders, {job}).empty()) missing.push_back(ExcludeTrailingSeparator(job));
  return missing;
}

std::string FindPrinter(const std::vector<std::string>& printers, const std::string& name) {
  auto found = std::find_if(printers.begin(), printers.end(),
                            [&](const std::string& n) { return SameText(n, name); });
  // Returns the list's spelling, not the one typed, because UsePrinter expects the platform's.
  return found == printers.end() ? std::string() : *found;
}
