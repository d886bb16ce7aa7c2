#include "jobs/TaviJobCalib.h"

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
    if (Progress) Progress(line);
  }
};

// One kind's master from its selected frames; the report gets its line.
void BuildKind(TTaviCalibKind kind, const TStringArray& frames, const std::string& subtracted,
               const std::string& folder, TTaviCalibMasterFiles& masters, TReportLines& lines) {
  if (frames.empty()) return;
  lines.Note(Format("%s: making the master of %d frames", CalibKindName(kind),
                    static_cast<int>(frames.size())));
  std::string path, message, error;
  if (BuildMaster(kind, frames, subtracted, folder, path, message, error)) {
    masters[kind] = path;
    lines.Add(message);
  } else {
    lines.Add(Format("%s: no master (%s)", CalibKindName(kind), error));
  }
}

void FindDarkOrBias(TTaviCalibKind kind, const TTaviCalibFiles& files, const TTaviFrameKey& light,
                    const std::string& jobMastersFolder, const std::string& libraryFolder,
                    TTaviCalibMasterFiles& masters, TReportLines& lines) {
  const TStringArray& list = files.Files[kind];
  std::string text;
  const TStringArray selected = SelectCalibFrames(list, kind, light, light.Exposure, text);
  if (!list.empty()) lines.Add(Format("%s folder: %s", CalibKindName(kind), text));
  const std::string target = Trim(libraryFolder).empty() ? jobMastersFolder : libraryFolder;
  BuildKind(kind, selected, "", target, masters, lines);
  if (!masters[kind].empty()) return;
  std::string libraryText;
  const std::string found = FindLibraryMaster(libraryFolder, kind, light, libraryText);
  if (found.empty()) return;
  masters[kind] = found;
  lines.Add(CalibKindName(kind) + ": " + libraryText);
}

void WarnUnscaledDark(const TTaviCalibMasterFiles& masters, const TTaviFrameKey& light,
                      TReportLines& lines) {
  if (masters[lckDark].empty() || !masters[lckBias].empty()) return;
  const TTaviFrameKey dark = ReadFrameKey(masters[lckDark]);
  if (ExposureDistance(dark.Exposure, light.Exposure) >= kSameExposure)
    lines.Add(Format("warning: dark %g s, light %g s and no bias - the dark is not scaled",
                     dark.Exposure, light.Exposure));
}

void FindFlats(const TTaviCalibFiles& files, const TTaviFrameKey& light,
               const std::string& jobMastersFolder, TTaviCalibMasterFiles& masters,
               TReportLines& lines) {
  std::string text;
  const TStringArray flats = SelectCalibFrames(files.Files[lckFlat], lckFlat, light, kNaN, text);
  if (!files.Files[lckFlat].empty()) lines.Add("flat folder: " + text);
  if (flats.empty()) return;
  const TTaviFrameKey flat = ReadFrameKey(flats[0]);
  std::string darkText;
  const TStringArray flatDarks =
      SelectCalibFrames(files.Files[lckFlatDark], lckFlatDark, light, flat.Exposure, darkText);
  BuildKind(lckFlatDark, flatDarks, "", jobMastersFolder, masters, lines);
  const std::string subtracted =
      !masters[lckFlatDark].empty() ? masters[lckFlatDark] : masters[lckBias];
  BuildKind(lckFlat, flats, subtracted, jobMastersFolder, masters, lines);
}

}  // namespace

bool FindJobCalibration(const std::string& sourceFolder, const std::string& lightFile,
                        const std::string& jobMastersFolder, const std::string& libraryFolder,
                        TTaviCalibMasterFiles& masters, std::string& report,
                        const TTaviCalibProgress& progress) {
  masters = TTaviCalibMasterFiles();
  const TTaviFrameKey light = ReadFrameKey(lightFile);
  if (!light.Valid) {
    report = "cannot read the light frame " + ExtractFileName(lightFile);
    if (progress) progress(report);
    return false;
  }
  TReportLines lines{{}, progress};
  lines.Add("light: " + FrameKeyText(light));
  const TTaviCalibFiles files = FindCalibFolders(sourceFolder);
  for (TTaviCalibKind kind : {lckDark, lckBias})
    FindDarkOrBias(kind, files, light, jobMastersFolder, libraryFolder, masters, lines);
  WarnUnscaledDark(masters, light, lines);
  FindFlats(files, light, jobMastersFolder, masters, lines);
  bool any = false;
  for (const std::string& m : masters) any = any || !m.empty();
  if (!any)
    lines.Add(
        "no calibration frames (folders Bias / Dark / Flat / FlatDark next to the images, or a "
        "matching master in the library)");
  report = JoinText(lines.Lines, "\r\n");
  return any;
}

int JobCalibrationLight(const TTaviJob& job) {
  for (size_t i = 0; i < job.Images.size(); ++i)
    if (job.Images[i].Use == liuUsed || job.Images[i].Use == liuReference)
      return static_cast<int>(i);
  return job.Images.empty() ? -1 : 0;
}

std::string CalibLibraryFolder(const std::string& dataDir) {
  return IncludeTrailingSeparator(dataDir) + "Masters";
}

bool RunJobCalibration(TTaviJob& job, const std::string& dataDir, std::string& report,
                       const TTaviCalibProgress& progress) {
  const int light = JobCalibrationLight(job);
  if (light < 0) {
    report = "the job has no images";
    return false;
  }
  TTaviCalibMasterFiles masters;
  if (!FindJobCalibration(job.SourceDir, job.ImagePath(light), job.Folder + "masters",
                          CalibLibraryFolder(dataDir), masters, report, progress))
    return false;
  job.Masters = masters;
  job.CalibInfo = report;
  return true;
}
