/*
 * Averages the results of jobs of one mirror into a new job, and reads such averages back.
 * AverageResultJobs loads the sources, hands their maps to AverageMaps, creates the job folder and
 * lets WriteAverageJob save the maps, compute figures from the saved file and write protocol and
 * job file. ResultLines and AverageFactsOf are two ends of one key format, so a key changed in one
 * has to change in the other. Loaded results and avg.Facts.Sources run in parallel: index i is the
 * same source in both. StoreStandAsReference later puts the saved stand map into a stored profile.
 */
#include "jobs/TaviJobAverage.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviResult.h"
#include "results/TaviWftWrite.h"
#include "results/TaviZernike.h"

namespace {

constexpr const char* kAverageMapFile = "average.wft";
constexpr const char* kStandMapFile = "stand-astigmatism.wft";
constexpr const char* kAverageProtocolFile = "average-protocol.txt";
// More sources than this in a job file are not meant.
constexpr int kMaxSources = 10000;

// Keys count sources from 1 while k counts from 0: k = 0 with "Folder" gives "Source1.Folder".
std::string SourceKey(size_t k, const char* field) {
  return "Source" + std::to_string(k + 1) + "." + field;
}

double Number(const std::vector<std::string>& lines, const std::string& key, double def) {
  return ParseFloatText(LineListValue(lines, key), def);
}

// A source beside the average (in the same folder of jobs) is kept by its
// folder's name, so that the data folder may move; any other by its path.
std::string StoredFolder(const std::string& averageFolder, const std::string& source) {
  // The trailing separator comes off first, or the file path of "/data/avg/" would be that folder
  // itself and not its parent. With the source "/data/m1/" both parents are "/data/" and "../m1/"
  // is stored.
  const std::string parent = ExtractFilePath(ExcludeTrailingSeparator(averageFolder));
  const std::string folder = IncludeTrailingSeparator(source);
  if (ExtractFilePath(ExcludeTrailingSeparator(folder)) == parent)
    return "../" + ExtractFileName(ExcludeTrailingSeparator(folder)) + "/";
  return folder;
}

std::string ResolvedFolder(const std::string& averageFolder, const std::string& stored) {
  // Undoes StoredFolder: "../m1/" for the average in "/data/avg/" expands to "/data/m1/". The two
  // are joined as they stand, so averageFolder has to end with a separator; an empty entry stays
  // empty instead of naming the average's own folder.
  if (stored.empty() || IsAbsolutePath(stored)) return stored;
  return IncludeTrailingSeparator(ExpandFileName(averageFolder + stored));
}

TTaviAverageFacts AverageFactsOf(const TTaviJob& job) {
  TTaviAverageFacts f;
  const std::vector<std::string>& r = job.Result;
  f.Averaged = LineListValue(r, "Averaged") == "1";
  if (!f.Averaged) return f;
  f.RejectK = Number(r, "AverageRejectK", kDefaultRejectK);
  f.MedianRmsNm = Number(r, "AverageMedianRmsNm", kNaN);
  f.StandMapFile = job.ResultPath("AverageStandMap");
  // Clamped while still a double, because casting a value outside the range of int is undefined:
  // -3 gives no sources, 50000 gives 10000.
  const int count =
      static_cast<int>(std::clamp(Number(r, "SourceCount", 0), 0.0, 1.0 * kMaxSources));
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
    TTaviAverageSource s;
    s.Folder = ResolvedFolder(job.Folder, LineListValue(r, SourceKey(k, "Folder")));
    s.Job = LineListValue(r, SourceKey(k, "Job"));
    s.Module = LineListValue(r, SourceKey(k, "Module"));
    s.Time = LineListValue(r, SourceKey(k, "Time"));
    s.RotationDeg = Number(r, SourceKey(k, "RotationDeg"), 0);
    s.RmsNm = Number(r, SourceKey(k, "RmsNm"), kNaN);
    s.AstigX = Number(r, SourceKey(k, "AstigX"), kNaN);
    s.AstigY = Number(r, SourceKey(k, "AstigY"), kNaN);
    s.StandFree = LineListValue(r, SourceKey(k, "StandFree")) == "1";
    s.ReferenceRemoved = LineListValue(r, SourceKey(k, "ReferenceRemoved")) == "1";
    s.LeftOut = LineListValue(r, SourceKey(k, "LeftOut"));
    f.Sources.push_back(s);
  }
  // The fit is not stored but made again on each load, so it has to come after every source is in
  // the list.
  f.Astig = FitSourcesAstigmatism(f.Sources);
  return f;
}

// The map's values out to the outline of its grid, from its Zernike fit
// where the mask leaves them out: a reader interpolates the rim it keeps
// from samples beyond it, which a copy of their neighbours would flatten.
void ExtendToOutline(TTaviWftData& w) {
  TDoubleVector fit;
  // The fit is made before the loop fills samples, so made-up values cannot feed back into it.
  // When it fails the map is written unextended.
  if (!FitMapZernike(w.Map, w.Mask, 28, fit)) return;
  const int n = w.GridSize;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double x = PupilX(c, n), y = PupilY(r, n);
      // Kept samples stay as measured and those outside the unit circle stay masked: (0.6, 0.7)
      // lies at 0.92 and is filled, (0.8, 0.8) at 1.13 is not.
      if (w.Mask[r][c] || std::hypot(x, y) > 1) continue;
      w.Map[r][c] = ZernikeSum(fit, x, y, 0);
      w.Mask[r][c] = 1;
    }
}

// Written in DFTFringe's text format with "Do not use null": the sources'
// samples lost their null when they were read.
bool WriteMapFile(const std::string& path, TTaviWftData map, std::string& error) {
  ExtendToOutline(map);
  map.Null.State = lnsDoNotUse;
  return WriteDftFringeMap(path, map, error);
}

// The results, of one mirror, and their maps as inputs of the average.
bool LoadSources(const std::vector<std::string>& jobDirs, std::vector<TTaviResult>& results,
                 std::string& mirror, std::string& error) {
  if (jobDirs.size() < 2) {
    error = "an average needs the results of two jobs or more";
    return false;
  }
  std::vector<std::string> mirrors;
  for (const std::string& dir : jobDirs) {
    TTaviResult r;
    if (!LoadResult(dir, r, error)) {
      error = ExcludeTrailingSeparator(dir) + ": " + error;
      return false;
    }
    const std::string m = MirrorNameOf(r.Profile);
    // One entry for each different mirror: SameMirror decides, and the spelling met first is kept
    // and becomes the average's mirror name.
    if (std::none_of(mirrors.begin(), mirrors.end(),
                     [&](const std::string& x) { return SameMirror(x, m); }))
      mirrors.push_back(m);
    results.push_back(std::move(r));
  }
  // Checked after all results are loaded, so that the message can name each mirror: jobs of A, B
  // and A give "2 mirrors (A, B)".
  if (mirrors.size() > 1) {
    error = "the results are of " + std::to_string(mirrors.size()) + " mirrors (" +
            JoinText(mirrors, ", ") + "): an average takes the results of one mirror";
    return false;
  }
  mirror = mirrors[0];
  return true;
}

// The obstruction of the average: the largest of its maps', turned back.
void TakeObstruction(const std::vector<TTaviResult>& results, const TTaviAverage& avg,
                     TTaviWftData& w) {
  for (size_t i = 0; i < results.size(); ++i) {
    const TTaviWftData& in = results[i].Wft;
    if (!avg.Facts.Sources[i].LeftOut.empty() || in.ObstructionRatio <= w.ObstructionRatio)
      continue;
    double c, s;
    // The centre turns by minus the test's angle into the mirror's frame: at 90 degrees c is 0 and
    // s is -1, so (0.1, 0) becomes (0, -0.1).
    CosSinDeg(-results[i].Profile.RotationDeg, c, s);
    w.ObstructionRatio = in.ObstructionRatio;
    w.ObstructionX = c * in.ObstructionX - s * in.ObstructionY;
    w.ObstructionY = s * in.ObstructionX + c * in.ObstructionY;
  }
}

// The grid of the coarsest map averaged as its file samples it: the average
// is saved at that sampling, so that its reader leaves out the rim its
// sources' readers left out, and makes up no data beyond it.
int FileGrid(const std::vector<TTaviResult>& results, const TTaviAverage& avg) {
  // kResultGrid is the upper limit and averaged files can only lower it: files of 300 and 200
  // samples give at most 200. A file that does not read is passed over and its error dropped.
  int grid = kResultGrid;
  for (size_t i = 0; i < results.size(); ++i) {
    TTaviWftData probe;
    std::string error;
    if (avg.Facts.Sources[i].LeftOut.empty() &&
        ReadWftMap(results[i].WftFile, 0, 0, probe, error, results[i].Profile.WavelengthNm))
      grid = std::min(grid, probe.GridSize);
  }
  return grid;
}

// The map on an n x n grid of the unit pupil, as a file of n samples holds it.
TTaviWftData MapData(const TDoubleImage& map, const TByteMask& mask, int n,
                     const TTaviProfile& profile, double lambda) {
  TTaviWftData w;
  w.GridSize = n;
  TurnMapBack(map, mask, 0, n, w.Map, w.Mask);
  w.Wavelength = w.ScaleWavelength = lambda;
  w.Diameter = profile.DiameterMm;
  w.Roc = EffectiveRocMm(profile);
  return w;
}

std::vector<std::string> ProtocolLines(const TTaviAverageFacts& f, const std::string& mirror,
                                       const TTaviResult& figures, const std::string& standFile) {
  std::vector<std::string> lines = {"TaviAnalyser - average of tests of one mirror",
                                    "Mirror: " + mirror, "Date: " + DateTimeText(NowLocal()), ""};
  for (const std::string& line : AverageReportLines(f, figures.Lambda)) lines.push_back(line);
  lines.push_back("");
  lines.push_back("Figures of the average map, piston, tilt and defocus removed:");
  // ResultLines picks the figure lines by their beginnings "Wavefront " and "Strehl "; a line
  // worded otherwise would no longer reach the result section.
  lines.push_back(Format("Wavefront RMS: %.2f nm", figures.MapRms));
  lines.push_back(Format("Wavefront PV: %.2f nm", figures.MapPv));
  lines.push_back(Format("Strehl (PSF): %.4f", figures.Optics.Strehl));
  lines.push_back(std::string("Map: ") + kAverageMapFile);
  if (!standFile.empty()) lines.push_back("Stand's astigmatism: " + ExtractFileName(standFile));
  return lines;
}

std::vector<std::string> ResultLines(const TTaviJob& job, const TTaviAverageFacts& f,
                                     const std::string& mirror, const TTaviResult& figures,
                                     const std::vector<std::string>& protocol,
                                     const std::string& standFile) {
  std::vector<std::string> lines;
  // An empty value writes no key at all, so the reader falls back to its default; the optional
  // entries below rely on this.
  auto add = [&](const std::string& key, const std::string& value) {
    if (!value.empty()) lines.push_back(key + "=" + value);
  };
  auto number = [&](const std::string& key, double value) {
    if (std::isfinite(value)) add(key, FloatText(value));
  };
  const std::string out = job.OutFolder(kAverageModule);
  add("Module", kAverageModule);
  add("Time", DateTimeText(NowLocal()));
  add("ExitCode", "0");
  add("Summary", "Average of mirror " + mirror + ": " + AverageSummaryText(f) +
                     Format(": RMS %s nm, PV %s nm, Strehl %s", FmtNum(figures.MapRms, 1),
                            FmtNum(figures.MapPv, 1), FmtNum(figures.Optics.Strehl, 3)));
  number("RmsNm", figures.MapRms);
  number("PvNm", figures.MapPv);
  number("Strehl", figures.Optics.Strehl);
  add("Wft", job.JobRelativePath(out + kAverageMapFile));
  add("Protocol", job.JobRelativePath(out + kAverageProtocolFile));
  int value = 0;
  for (const std::string& line : protocol)
    if (line.rfind("Wavefront ", 0) == 0 || line.rfind("Strehl ", 0) == 0)
      add("Line" + std::to_string(++value), line);
  for (const std::string& line : ResultProfileLines(job.Profile)) lines.push_back(line);
  add("Averaged", "1");
  number("AverageRejectK", f.RejectK);
  number("AverageMedianRmsNm", f.MedianRmsNm);
  add("AverageStandMap", standFile.empty() ? "" : job.JobRelativePath(standFile));
  // Counts the left-out sources too: each keeps its number and its reason, and AverageFactsOf
  // reads up to this many.
  add("SourceCount", std::to_string(f.Sources.size()));
  for (size_t k = 0; k < f.Sources.size(); ++k) {
    const TTaviAverageSource& s = f.Sources[k];
    add(SourceKey(k, "Folder"), StoredFolder(job.Folder, s.Folder));
    add(SourceKey(k, "Job"), s.Job);
    add(SourceKey(k, "Module"), s.Module);
    add(SourceKey(k, "Time"), s.Time);
    number(SourceKey(k, "RotationDeg"), s.RotationDeg);
    number(SourceKey(k, "RmsNm"), s.RmsNm);
    number(SourceKey(k, "AstigX"), s.AstigX);
    number(SourceKey(k, "AstigY"), s.AstigY);
    if (s.StandFree) add(SourceKey(k, "StandFree"), "1");
    if (s.ReferenceRemoved) add(SourceKey(k, "ReferenceRemoved"), "1");
    add(SourceKey(k, "LeftOut"), s.LeftOut);
  }
  return lines;
}

// Whether what the result shows is less a reference map: its own, or for
// an average one of its sources'.
bool ReferenceRemoved(const TTaviResult& r) {
  // Because the flag is stored with each source, it is carried on when an average is itself
  // averaged. A source left out does not count, as its map is not in the average.
  return r.Reference.Subtracted || std::any_of(r.Average.Sources.begin(), r.Average.Sources.end(),
                                               [](const TTaviAverageSource& s) {
                                                 return s.LeftOut.empty() && s.ReferenceRemoved;
                                               });
}

// Writes the average's files and its job file into the new job.
bool WriteAverageJob(TTaviJob& job, const TTaviAverage& avg,
                     const std::vector<TTaviResult>& results, const std::string& mirror,
                     double lambda, std::string& error) {
  // The job file is saved last, after the maps and the protocol it names. On failure the files
  // already written stay here; AverageResultJobs removes the whole folder.
  const std::string out = job.OutFolder(kAverageModule);
  if (!ForceDirectories(out)) {
    error = "cannot create the folder " + out;
    return false;
  }
  const int grid = FileGrid(results, avg);
  TTaviWftData map = MapData(avg.Map, avg.Mask, grid, job.Profile, lambda);
  TakeObstruction(results, avg, map);
  if (!WriteMapFile(out + kAverageMapFile, map, error)) return false;
  std::string standFile;
  // Without a stand map standFile stays empty, which leaves out both the protocol line and the
  // AverageStandMap key, and StoreStandAsReference then refuses.
  if (!avg.StandMap.Empty()) {
    standFile = out + kStandMapFile;
    if (!WriteMapFile(standFile, MapData(avg.StandMap, avg.Mask, grid, job.Profile, lambda), error))
      return false;
  }
  // The figures of the map as it was saved, as every reader of it computes them.
  TTaviResult figures;
  figures.Profile = job.Profile;
  if (!ReadWftMap(out + kAverageMapFile, kResultGrid, kResultZernikeOrder, figures.Wft, error,
                  lambda))
    return false;
  ComputeMapFigures(figures);

  TTaviAverageFacts facts = avg.Facts;
  facts.StandMapFile = standFile;
  for (size_t i = 0; i < results.size(); ++i) {
    // AverageMaps got just maps, masks, angles and a flag, so which job each source came from is
    // filled in here, by index.
    TTaviAverageSource& s = facts.Sources[i];
    s.Folder = results[i].JobDir;
    s.Job = results[i].JobName;
    s.Module = results[i].Module;
    s.Time = results[i].Time;
    s.ReferenceRemoved = ReferenceRemoved(results[i]);
  }
  const std::vector<std::string> protocol = ProtocolLines(facts, mirror, figures, standFile);
  std::string text;
  for (const std::string& line : protocol) text += line + "\n";
  if (!WriteFileThroughTemp(out + kAverageProtocolFile, text, error)) return false;
  job.Result = ResultLines(job, facts, mirror, figures, protocol, standFile);
  return job.Save(error);
}

}  // namespace

TTaviResultOrigin ResultOrigin(const TTaviJob& job) {
  TTaviResultOrigin origin;
  // The job's present profile is the start, and ResultProfile puts over it what the result kept; a
  // job edited since its test still tells the mirror and angle it was tested with.
  TTaviProfile profile = job.Profile;
  ResultProfile(job.Result, profile);
  origin.Mirror = MirrorNameOf(profile);
  origin.RotationDeg = profile.RotationDeg;
  origin.Average = AverageFactsOf(job);
  return origin;
}

bool ReadResultOrigin(const std::string& jobDir, TTaviResultOrigin& origin, std::string& error) {
  TTaviJob job;
  if (!job.Load(jobDir, error)) return false;
  origin = ResultOrigin(job);
  return true;
}

bool AverageResultJobs(const std::vector<std::string>& jobDirs, const std::string& dataDir,
                       double rejectK, std::string& folder, std::string& error) {
  folder.clear();
  std::vector<TTaviResult> results;
  std::string mirror;
  if (!LoadSources(jobDirs, results, mirror, error)) return false;
  std::vector<TTaviAverageInput> inputs;
  // Inputs are made in the order of results, which the index shared with avg.Facts.Sources depends
  // on. An average goes in flagged when its own astigmatism fit is valid.
  for (const TTaviResult& r : results)
    inputs.push_back({r.Wft.Map, r.Wft.Mask, r.Profile.RotationDeg,
                      r.Average.Averaged && r.Average.Astig.Valid});
  const TTaviAverage avg = AverageMaps(inputs, rejectK);
  // Checked before the folder is created, so a refused average leaves nothing on the disk.
  if (!avg.Valid) {
    error = avg.Error;
    return false;
  }
  TTaviJob job;
  if (!job.CreateFolder(dataDir, mirror + " average", error)) return false;
  job.State = "done";
  // The mirror's own frame: the profile of the first map averaged, turned
  // by 0; the maps' values in nm, written in waves of that map's.
  size_t first = 0;
  while (!avg.Facts.Sources[first].LeftOut.empty()) ++first;
  // The search above has no bound of its own: it relies on a valid average having at least one
  // source not left out. With the first left out and the second averaged, results[1] gives the
  // profile and the wavelength.
  job.Profile = results[first].Profile;
  job.Profile.MirrorName = mirror;
  job.Profile.RotationDeg = 0;
  // Its sources had their reference maps subtracted already.
  job.Profile.ReferenceMap.clear();
  job.Profile.ReferenceDate.clear();
  if (!WriteAverageJob(job, avg, results, mirror, results[first].Lambda, error)) {
    std::error_code ec;
    // The overload with an error code does not throw, so the reason from WriteAverageJob is what
    // the caller gets even when the removal fails.
    std::filesystem::remove_all(ExcludeTrailingSeparator(job.Folder), ec);
    return false;
  }
  folder = job.Folder;
  return true;
}

bool StoreStandAsReference(const std::string& averageFolder, std::string& profileName,
                           std::string& replaced, std::string& error) {
  replaced.clear();
  TTaviResult average;
  if (!LoadResult(averageFolder, average, error)) return false;
  const TTaviAverageFacts& f = average.Average;
  if (!f.Averaged || f.StandMapFile.empty() || !FileExists(f.StandMapFile)) {
    error = "the average did not tell the stand's astigmatism apart from the mirror's";
    return false;
  }
  for (const TTaviAverageSource& s : f.Sources)
    if (s.LeftOut.empty() && s.ReferenceRemoved) {
      error = "the result of " + s.Job +
              " had a reference map subtracted already: the average found what that map left of "
              "the stand's astigmatism";
      return false;
    }
  profileName = average.Profile.Name;
  TTaviProfile profile;
  // A profile saved under this name wins, so its other settings are kept; only its reference map
  // and date change. When none loads, the average's own profile is saved.
  if (!LoadProfile(profileName, profile)) profile = average.Profile;
  // Noted before the field is overwritten. Storing the same map twice names nothing as replaced.
  if (profile.ReferenceMap != f.StandMapFile) replaced = profile.ReferenceMap;
  profile.ReferenceMap = f.StandMapFile;
  profile.ReferenceDate = average.Time.substr(0, 10);
  return SaveProfile(profile, error);
}
