#include "pages/TaviResultsPageRules.h"

#include <algorithm>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobAverage.h"
#include "results/TaviResult.h"

namespace {

// A folder as the list and the command line compare it: the folder itself,
// whatever link led to it.
std::string FolderKey(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(ExpandFileName(folder), ec);
  return IncludeTrailingSeparator(ec ? ExpandFileName(folder) : canonical.string());
}

bool IsJobFolder(const std::string& item) {
  return !item.empty() && FileExists(IncludeTrailingSeparator(item) + "job.ini");
}

// Whether an output folder may be used: an existing folder anywhere, a new
// one only outside the Jobs folder (where a mistyped job would land).
bool CheckOutputFolder(const std::string& item, const std::string& dataDir, std::string& error) {
  if (DirectoryExists(item)) return true;
  if (PathExists(item)) {
    error = "\"" + item + "\" is neither a job folder nor an output folder (it is a file)";
    return false;
  }
  const std::string jobs = FolderKey(IncludeTrailingSeparator(dataDir) + "Jobs");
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
  const TTaviResultOrigin origin = ResultOrigin(job);
  return {job.Name,       LineListValue(job.Result, "Module"),
          FmtNum(rms, 1), LineListValue(job.Result, "Time"),
          origin.Mirror,  origin.Average.Averaged ? "average" : DegreesText(origin.RotationDeg)};
}

std::string ResultRowHint(const TTaviResultRow& row) {
  std::string hint = row.Job + " - " + row.Module + ", RMS " + row.RmsNm + " nm, evaluated " +
                     row.Time + "; mirror " + row.Mirror;
  return hint + (row.Turned == "average" ? ", an average" : ", turned " + row.Turned + " deg");
}

namespace {

// The selected rows that the list has.
std::vector<int> RowsIn(size_t count, const std::vector<int>& selectedRows) {
  std::vector<int> rows;
  for (int row : selectedRows)
    if (row >= 0 && row < static_cast<int>(count)) rows.push_back(row);
  return rows;
}

}  // namespace

std::vector<std::string> SelectedFolders(const std::vector<std::string>& folders,
                                         const std::vector<int>& selectedRows) {
  std::vector<std::string> selected;
  for (int row : RowsIn(folders.size(), selectedRows)) selected.push_back(folders[row]);
  return selected;
}

std::vector<std::string> SelectedMirrors(const std::vector<TTaviResultRow>& rows,
                                         const std::vector<int>& selectedRows) {
  std::vector<std::string> mirrors;
  for (int row : RowsIn(rows.size(), selectedRows)) {
    const std::string& m = rows[row].Mirror;
    if (std::none_of(mirrors.begin(), mirrors.end(),
                     [&](const std::string& x) { return SameMirror(x, m); }))
      mirrors.push_back(m);
  }
  return mirrors;
}

std::string AverageChoiceText(const std::vector<TTaviResultRow>& rows,
                              const std::vector<int>& selectedRows) {
  const int count = static_cast<int>(RowsIn(rows.size(), selectedRows).size());
  if (count < 2) return std::string();
  const std::vector<std::string> mirrors = SelectedMirrors(rows, selectedRows);
  std::string text = Format("%d selected", count);
  if (count > 2) text += " (the pictures compare the first two)";
  if (mirrors.size() == 1) return text + " of mirror " + mirrors[0] + ": Average... averages them";
  return text + Format(" of %d mirrors (%s): only the results of one mirror are averaged",
                       static_cast<int>(mirrors.size()), JoinText(mirrors, ", "));
}

std::string AverageQuestion(const std::vector<TTaviResultRow>& rows,
                            const std::vector<int>& selectedRows) {
  const std::vector<int> chosen = RowsIn(rows.size(), selectedRows);
  std::vector<std::string> angles;
  int averages = 0;
  for (int row : chosen) {
    const std::string& a = rows[row].Turned;
    if (a == "average")
      ++averages;
    else if (std::find(angles.begin(), angles.end(), a) == angles.end())
      angles.push_back(a);
  }
  const std::vector<std::string> mirrors = SelectedMirrors(rows, selectedRows);
  std::string what = angles.empty() ? std::string() : "turned " + JoinText(angles, ", ") + " deg";
  if (averages > 0) what += (what.empty() ? "" : ", ") + Format("%d average(s)", averages);
  return Format(
      "Average the %d results of mirror %s (%s) into a new result job?\n\n"
      "Each map has piston, tilt and defocus removed and is turned back by the angle "
      "of its test onto the mirror; with tests at angles that tell them apart, the "
      "mirror's astigmatism is told apart from the stand's.",
      static_cast<int>(chosen.size()), mirrors.empty() ? std::string() : mirrors[0], what);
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

bool ParseResultsRunArgs(const std::string& text, const std::string& dataDir,
                         TTaviResultsRunArgs& args, std::string& error) {
  args = TTaviResultsRunArgs();
  error.clear();
  std::vector<std::string> items = SplitText(text, ';');
  size_t next = 0;
  while (next < items.size() && IsJobFolder(items[next]))
    args.Jobs.push_back(IncludeTrailingSeparator(ExpandFileName(items[next++])));
  const std::string usage =
      " - give one or two job folders, an output folder and optionally a printer, separated by "
      "\";\"";
  if (args.Jobs.empty()) {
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
  std::vector<int> rows;
  for (size_t row = 0; row < folders.size(); ++row)
    if (std::find(keys.begin(), keys.end(), FolderKey(folders[row])) != keys.end())
      rows.push_back(static_cast<int>(row));
  return rows;
}

std::vector<std::string> JobsNotListed(const std::vector<std::string>& folders,
                                       const std::vector<std::string>& jobs) {
  std::vector<std::string> missing;
  for (const std::string& job : jobs)
    if (RowsOfJobs(folders, {job}).empty()) missing.push_back(ExcludeTrailingSeparator(job));
  return missing;
}

std::string FindPrinter(const std::vector<std::string>& printers, const std::string& name) {
  auto found = std::find_if(printers.begin(), printers.end(),
                            [&](const std::string& n) { return SameText(n, name); });
  return found == printers.end() ? std::string() : *found;
}
