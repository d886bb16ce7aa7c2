#include "jobs/TaviJobResults.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobAverage.h"

namespace {

constexpr std::string_view kProfileSection = "Profile";
constexpr std::string_view kProfilePrefix = "Profile.";

// Job files of older runs may hold "INF": no figure either.
double ResultFigure(const TTaviJob& job, std::string_view key) {
  double v = ParseFloatText(LineListValue(job.Result, key), kNaN);
  return std::isfinite(v) ? v : kNaN;
}

// The profile of the result (the job's when the result keeps none) and what
// the reader is to know of it.
void TakeResultProfile(const TTaviJob& job, TTaviResult& result) {
  result.Profile = job.Profile;
  const bool kept = ResultProfile(job.Result, result.Profile);
  // The reference map is the test stand's own error, no part of the
  // evaluation: every result of the job takes the job's present one.
  result.Profile.ReferenceMap = job.Profile.ReferenceMap;
  result.Profile.ReferenceDate = job.Profile.ReferenceDate;
  if (!kept) {
    result.ProfileNote = "the job's present profile - the job file kept none with this result";
    return;
  }
  std::string changes = ProfileChanges(result.Profile, job.Profile);
  if (!changes.empty()) result.ProfileNote = "profile changed since the evaluation: " + changes;
}

// The job's reference map subtracted from the result; a reference that
// cannot be read leaves the figures as they are and says why.
void TakeReference(const TTaviJob& job, TTaviResult& result, TTaviResultCache* cache) {
  TTaviResultReference& ref = result.Reference;
  ref.File = ReferenceMapPath(job.Profile, job.Folder);
  if (ref.File.empty()) return;
  ref.Date = job.Profile.ReferenceDate;
  TTaviWftData reference;
  if (ReadJobReference(job, reference, ref.Problem)) SubtractReference(result, reference, cache);
}

}  // namespace

std::string ReferenceMapPath(const TTaviProfile& profile, const std::string& jobDir) {
  const std::string name = Trim(profile.ReferenceMap);
  if (name.empty() || IsAbsolutePath(name) || jobDir.empty()) return name;
  return IncludeTrailingSeparator(jobDir) + name;
}

bool ReadJobReference(const TTaviJob& job, TTaviWftData& reference, std::string& error) {
  const std::string path = ReferenceMapPath(job.Profile, job.Folder);
  // Read as the job's maps are: in its wavelength, a raw map nulled for its conic.
  return ReadWftMap(path, kResultGrid, 0, reference, error, job.Profile.WavelengthNm,
                    job.Profile.ConicTarget);
}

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
  TakeResultProfile(job, result);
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
  // A map without its own wavelength is in waves of the evaluation's, and a
  // raw map is nulled for the conic the evaluation aimed at.
  if (!ReadWftMap(result.WftFile, kResultGrid, kResultZernikeOrder, result.Wft, error,
                  result.Profile.WavelengthNm, result.Profile.ConicTarget,
                  cache ? &cache->Zernike : nullptr))
    return false;
  ComputeMapFigures(result, cache);
  TakeReference(job, result, cache);
  result.Average = ResultOrigin(job).Average;
  result.Valid = true;
  return true;
}

std::vector<std::string> ResultProfileLines(const TTaviProfile& profile) {
  TTaviIniFile ini;
  WriteProfileSection(ini, kProfileSection, profile);
  std::vector<std::string> lines;
  for (const auto& [key, value] : ini.SectionValues(kProfileSection))
    lines.push_back(std::string(kProfilePrefix) + key + "=" + value);
  return lines;
}

bool ResultProfile(const std::vector<std::string>& result, TTaviProfile& profile) {
  TTaviIniFile ini;
  bool any = false;
  for (const std::string& line : result) {
    if (!HasLineKey(line)) continue;
    const std::string key = NameOfLine(line);
    if (key.size() <= kProfilePrefix.size() ||
        !SameText(std::string_view(key).substr(0, kProfilePrefix.size()), kProfilePrefix))
      continue;
    ini.WriteString(kProfileSection, key.substr(kProfilePrefix.size()), ValueOfLine(line));
    any = true;
  }
  if (any) profile = ReadProfileSection(ini, kProfileSection);
  return any;
}

std::string ResultStamp(const std::string& jobDir) {
  const std::string folder = IncludeTrailingSeparator(jobDir);
  TTaviIniFile ini;
  if (!ini.LoadFile(folder + "job.ini")) return std::string();
  auto path = [&](std::string_view key) {
    std::string file = ini.ReadString("Result", key);
    return file.empty() || IsAbsolutePath(file) ? file : folder + file;
  };
  // A reference map measured again changes every result of the job.
  TTaviProfile profile;
  profile.ReferenceMap = ini.ReadString("Profile", "ReferenceMap");
  const std::string reference = ReferenceMapPath(profile, folder);
  return ini.ReadString("Result", "Time") + "|" + FileStamp(folder + "job.ini") + "|" +
         FileStamp(path("Wft")) + "|" + FileStamp(path("Protocol")) +
         (reference.empty() ? "" : "|" + FileStamp(reference));
}
