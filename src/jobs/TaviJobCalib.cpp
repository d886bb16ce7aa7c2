/*
 * Finds or builds the calibration masters of a job and reports each step. RunJobCalibration picks
 * the light frame, and FindJobCalibration chooses calibration frames that fit it: darks and bias
 * first, falling back on the library, then flats with their own flat darks. The order matters,
 * because the unscaled-dark warning and the flats both look at the bias master found before. The
 * steps share one TTaviCalibSearch and one TReportLines, whose lines are joined into the report at
 * the end. Earlier masters of the job fill the kinds that got none, but just when the search ended
 * with at least one.
 */
#include "jobs/TaviJobCalib.h"

#include <algorithm>

#include "calibration/TaviCalibration.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// The report's lines, each also handed to the progress receiver.
struct TReportLines {
  std::vector<std::string> Lines;
  const TTaviCalibProgress& Progress;

  void Add(const std::string& line) {
    Lines.push_back(line);
    Note(line);
  }
  void Note(const std::string& line) const {
    // Calling an empty std::function throws, and nullptr is the default receiver.
    if (Progress) Progress(line);
  }
};

// One kind's master from its selected frames; the report gets its line.
// False when there were frames and no master could be made of them.
bool BuildKind(TTaviCalibKind kind, const TStringArray& frames, const std::string& subtracted,
               const std::string& folder, TTaviCalibSearch& search, TReportLines& lines) {
  // No frames is not a failure: the kind simply gets no master and is not added to Failed.
  if (frames.empty()) return true;
  lines.Note(Format("%s: making the master of %d frames", CalibKindName(kind),
                    static_cast<int>(frames.size())));
  std::string path, message, error;
  if (BuildMaster(kind, frames, subtracted, folder, path, message, error)) {
    search.Masters[kind] = path;
    lines.Add(message);
    return true;
  }
  lines.Add(Format("%s: no master (%s)", CalibKindName(kind), error));
  return false;
}

// The dark or bias master from the folder, else from the library; the index
// of the library's report line, or -1.
int FindDarkOrBias(TTaviCalibKind kind, const TTaviCalibFiles& files, const TTaviFrameKey& light,
                   const std::string& jobMastersFolder, const std::string& libraryFolder,
                   TTaviCalibSearch& search, TReportLines& lines) {
  const TStringArray& list = files.Files[kind];
  std::string text;
  const TStringArray selected = SelectCalibFrames(list, kind, light, light.Exposure, text);
  if (!list.empty()) lines.Add(Format("%s folder: %s", CalibKindName(kind), text));
  // A master in the library can serve other jobs; without a library it goes to the job's own
  // folder.
  const std::string target = libraryFolder.empty() ? jobMastersFolder : libraryFolder;
  const bool built = BuildKind(kind, selected, "", target, search, lines);
  // Frames beside the images come before the library, which is asked only when they gave no
  // master.
  if (!search.Masters[kind].empty()) return -1;
  std::string libraryText;
  const std::string found = FindLibraryMaster(libraryFolder, kind, light, libraryText);
  if (found.empty()) {
    // Failed just when frames were there, no master could be built from them and the library had
    // nothing either; a library master makes up for a failed build.
    if (!built) search.Failed.push_back(kind);
    return -1;
  }
  search.Masters[kind] = found;
  lines.Add(CalibKindName(kind) + ": " + libraryText);
  // Lines are only ever appended, so the index stays good until WarnUnscaledDark adds to that
  // line.
  return static_cast<int>(lines.Lines.size()) - 1;
}

// A dark of another exposure without a bias cannot be scaled: the warning
// says what would let it be, and a library dark's own line says it is used
// unscaled.
void WarnUnscaledDark(const TTaviCalibMasterFiles& masters, const TTaviFrameKey& light,
                      int libraryLine, TReportLines& lines) {
  // Needs the outcome of both searches, so it runs after the bias one: a dark with a bias, or no
  // dark, gives no warning.
  if (masters[lckDark].empty() || !masters[lckBias].empty()) return;
  const TTaviFrameKey dark = ReadFrameKey(masters[lckDark]);
  if (ExposureDistance(dark.Exposure, light.Exposure) < kSameExposure) return;
  // The progress receiver got this line before; only the report shows the addition.
  if (libraryLine >= 0) lines.Lines[static_cast<size_t>(libraryLine)] += ", unscaled";
  // The comparison is false for an exposure of NaN as well as for 0, so no dark length is
  // suggested then.
  const std::string remedy = light.Exposure > 0
                                 ? "add bias frames, or darks of " + SecondsText(light.Exposure)
                                 : "the light's exposure is unknown";
  lines.Add("warning: dark " + SecondsText(dark.Exposure) + ", light " +
            SecondsText(light.Exposure) + " and no bias - the dark is not scaled (" + remedy + ")");
}

void FindFlats(const TTaviCalibFiles& files, const TTaviFrameKey& light,
               const std::string& jobMastersFolder, TTaviCalibSearch& search, TReportLines& lines) {
  std::string text;
  const TStringArray flats = SelectCalibFrames(files.Files[lckFlat], lckFlat, light, kNaN, text);
  if (!files.Files[lckFlat].empty()) lines.Add("flat folder: " + text);
  // Flat darks serve only the flats, so without flats they are not even looked at.
  if (flats.empty()) return;
  // Flat darks belong to the flats: their temperature and exposure, not the light's.
  const TTaviFrameKey flat = ReadFrameKey(flats[0]);
  const TStringArray& darkList = files.Files[lckFlatDark];
  const TStringArray flatDarks =
      SelectCalibFrames(darkList, lckFlatDark, flat, flat.Exposure, text);
  if (!darkList.empty()) lines.Add("flatdark folder: " + text);
  if (!BuildKind(lckFlatDark, flatDarks, "", jobMastersFolder, search, lines))
    search.Failed.push_back(lckFlatDark);
  // What is taken off the flats: their flat dark master, else the bias master found earlier, else
  // an empty path.
  const std::string subtracted =
      !search.Masters[lckFlatDark].empty() ? search.Masters[lckFlatDark] : search.Masters[lckBias];
  if (!BuildKind(lckFlat, flats, subtracted, jobMastersFolder, search, lines))
    search.Failed.push_back(lckFlat);
}

// The kinds this search made no master for keep the job's earlier one while
// its file is there; either way the report says what became of it.
void KeepEarlierMasters(const TTaviJobMasters& earlier, TTaviCalibSearch& search,
                        const TTaviCalibProgress& progress) {
  for (TTaviCalibKind kind : kCalibKinds) {
    const std::string& old = earlier[kind];
    // Masters found by the search win. A kind listed in Failed stays there even when the earlier
    // master is kept, so FailureText still names it.
    if (old.empty() || !search.Masters[kind].empty()) continue;
    const bool there = FileExists(old);
    if (there) search.Masters[kind] = old;
    const std::string line =
        CalibKindName(kind) + ": " +
        (there ? "no new master, the job keeps " + ExtractFileName(old)
               : "the job's earlier master " + ExtractFileName(old) + " is gone, dropped");
    search.Report += "\r\n" + line;
    if (progress) progress(line);
  }
}

}  // namespace

bool TTaviCalibSearch::AnyMaster() const {
  return std::any_of(Masters.begin(), Masters.end(),
                     [](const std::string& m) { return !m.empty(); });
}

std::string TTaviCalibSearch::FailureText() const {
  if (Failed.empty()) return std::string();
  std::vector<std::string> names;
  for (TTaviCalibKind kind : Failed) names.push_back(CalibKindName(kind));
  // The last name is split off for the "and": dark, bias and flat give "dark, bias and flat", a
  // single kind just its name.
  const std::string last = names.back();
  names.pop_back();
  return "no master made of the " + (names.empty() ? "" : JoinText(names, ", ") + " and ") + last +
         " frames (see the report)";
}

TTaviCalibSearch FindJobCalibration(const std::string& sourceFolder, const std::string& lightFile,
                                    const std::string& jobMastersFolder,
                                    const std::string& libraryFolder,
                                    const TTaviCalibProgress& progress) {
  TTaviCalibSearch search;
  const TTaviFrameKey light = ReadFrameKey(lightFile);
  // Without a readable light nothing can be matched; the empty result makes RunJobCalibration
  // leave the job unchanged.
  if (!light.Valid) {
    search.Report = "cannot read the light frame " + ExtractFileName(lightFile);
    if (progress) progress(search.Report);
    return search;
  }
  // Absolute, so that the job file names the masters whatever folder reads it.
  const std::string jobMasters = ExpandFileName(jobMastersFolder);
  const std::string library = Trim(libraryFolder).empty() ? "" : ExpandFileName(libraryFolder);
  TReportLines lines{{}, progress};
  lines.Add("light: " + FrameKeyText(light));
  const TTaviCalibFiles files = FindCalibFolders(sourceFolder);
  const int darkLibraryLine =
      FindDarkOrBias(lckDark, files, light, jobMasters, library, search, lines);
  FindDarkOrBias(lckBias, files, light, jobMasters, library, search, lines);
  WarnUnscaledDark(search.Masters, light, darkLibraryLine, lines);
  FindFlats(files, light, jobMasters, search, lines);
  // Said only when nothing was found at all; a failed kind has its own line already.
  if (!search.AnyMaster() && search.Failed.empty())
    lines.Add(
        "no calibration frames (folders Bias / Dark / Flat / FlatDark next to the images, or a "
        "matching master in the library)");
  search.Report = JoinText(lines.Lines, "\r\n");
  return search;
}

int JobCalibrationLight(const TTaviJob& job) {
  for (size_t i = 0; i < job.Images.size(); ++i)
    if (job.Images[i].Use == liuUsed || job.Images[i].Use == liuReference)
      return static_cast<int>(i);
  return job.Images.empty() ? -1 : 0;
}

std::string CalibLibraryFolder(const std::string& dataDir) {
  if (Trim(dataDir).empty()) return std::string();
  return IncludeTrailingSeparator(ExpandFileName(dataDir)) + "Masters";
}

TTaviCalibSearch RunJobCalibration(TTaviJob& job, const std::string& dataDir,
                                   const TTaviCalibProgress& progress) {
  const int light = JobCalibrationLight(job);
  if (light < 0) {
    TTaviCalibSearch none;
    none.Report = "the job has no images";
    return none;
  }
  TTaviCalibSearch search =
      FindJobCalibration(job.SourceDir, job.ImagePath(light), job.Folder + "masters",
                         CalibLibraryFolder(dataDir), progress);
  // Without any master the job keeps its earlier masters and its CalibInfo unchanged.
  if (!search.AnyMaster()) return search;
  // Has to come before the assignment below: job.Masters is passed by reference and would
  // otherwise hold the new masters already.
  KeepEarlierMasters(job.Masters, search, progress);
  job.Masters = search.Masters;
  job.CalibInfo = search.Report;
  return search;
}
