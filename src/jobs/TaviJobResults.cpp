#include "jobs/TaviJobResults.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"

namespace {

// Job files of older runs may hold "INF": no figure either.
double ResultFigure(const TTaviJob& job, std::string_view key) {
  double v = ParseFloatText(LineListValue(job.Result, key), kNaN);
  return std::isfinite(v) ? v : kNaN;
}

}  // namespace

void ListResultJobs(const std::string& dataDir, std::vector<std::string>& list) {
  list.clear();
  std::string jobsDir = IncludeTrailingSeparator(dataDir) + "Jobs";
  std::error_code ec;
  std::vector<std::string> keys;
  for (const auto& entry : std::filesystem::directory_iterator(jobsDir, ec)) {
    std::error_code typeError;
    if (!entry.is_directory(typeError)) continue;
    std::string folder = IncludeTrailingSeparator(entry.path().string());
    if (!FileExists(folder + "job.ini")) continue;
    TTaviJob job;
    std::string error;
    if (!job.Load(folder, error)) continue;
    std::string wft = job.ResultPath("Wft");
    if (wft.empty() || !FileExists(wft)) continue;
    keys.push_back(LineListValue(job.Result, "Time") + "|" + job.Folder);
  }
  std::sort(keys.begin(), keys.end(), std::greater<>());
  for (const std::string& key : keys) list.push_back(key.substr(key.find('|') + 1));
}

bool LoadResult(const std::string& jobDir, TTaviResult& result, std::string& error,
                TTaviResultCache* cache) {
  result = TTaviResult();
  error.clear();
  TTaviJob job;
  if (!job.Load(jobDir, error)) return false;
  result.JobDir = job.Folder;
  result.JobName = job.Name;
  result.JobState = job.State;
  result.Profile = job.Profile;
  result.Module = LineListValue(job.Result, "Module");
  result.Time = LineListValue(job.Result, "Time");
  result.WftFile = job.ResultPath("Wft");
  result.ProtocolFile = job.ResultPath("Protocol");
  result.RmsNm = ResultFigure(job, "RmsNm");
  result.PvNm = ResultFigure(job, "PvNm");
  result.Strehl = ResultFigure(job, "Strehl");
  if (result.WftFile.empty() || !FileExists(result.WftFile)) {
    error = "the job has no map (.wft) - evaluate it first";
    return false;
  }
  // A map without its own wavelength is in waves of the job's.
  if (!ReadWftMap(result.WftFile, kResultGrid, kResultZernikeOrder, result.Wft, error,
                  job.Profile.WavelengthNm, cache ? &cache->Zernike : nullptr))
    return false;
  ComputeMapFigures(result, cache);
  result.Valid = true;
  return true;
}
