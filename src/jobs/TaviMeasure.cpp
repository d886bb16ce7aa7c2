/*
 * Connects the capture program with the open job: it keeps the capture folder of both programs in
 * step, starts TaviCapture and takes new files from the watched folder. PollNewImages hands those
 * files either to a running measurement or, when adding is switched on, straight to the job. A
 * measurement runs from StartMeasure through CollectMeasureFiles to FinishMeasure, which replaces
 * the job's images and starts the evaluation, or ends early in StopMeasure. The flag measuring_
 * decides who owns the folder watch. SyncCaptureFolder, PollNewImages and MeasureGuard have to be
 * called repeatedly, as changes are found by comparing with the state of the last call.
 */
#include "jobs/TaviMeasure.h"

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviCaptureSeq.h"
#include "modules/TaviProcess.h"
#include "modules/TaviRunner.h"

namespace {

const char* const kCaptureName = "TaviCapture";
// Milliseconds after the start of a measurement during which MeasureGuard accepts that the capture
// program is not seen running.
const int kCaptureGraceMs = 10000;

// Settings that describe the file rather than the method; a new frame gets
// its own from its header.
bool IsFileSetting(const std::string& line) {
  std::string key = ::Trim(NameOfLine(line));
  return SameText(key, "CamId") || SameText(key, "McSeq");
}

// The exposure a job image's header states; 0 when unknown.
double HeaderExposure(const std::string& file) {
  TTaviImageHeader header;
  // An unreadable header counts as an unknown exposure, so WriteMeasureSequence simply tries the
  // next image.
  return ReadImageHeader(file, header) ? KnownExposure(header.Facts) : 0;
}

}  // namespace

// Finds both spellings, "-sequence" on its own and "-sequence=file". The "=" in the comparison
// keeps a longer name such as "-sequences" from matching.
bool HasArgument(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& a : args) {
    std::string t = ::Trim(a);
    if (SameText(t, name) || StartsWithText(t, name + "=")) return true;
  }
  return false;
}

// Inside the class this member hides the global Trim, so the :: is needed; without it the function
// would call itself.
std::string TTaviMeasure::Trim(const std::string& text) { return ::Trim(text); }

TTaviMeasure::TTaviMeasure(TTaviCaptureHost& host, TTaviSettings& settings, TTaviRunner& runner,
                           TTaviUserIo& io, TTaviFolderWatch& watch, TTaviBatchRun& batch)
    : Clock(TickCountMs),
      Exposure(HeaderExposure),
      host_(host),
      settings_(settings),
      runner_(runner),
      io_(io),
      watch_(watch),
      batch_(batch) {}

// The folder in the capture program's configuration goes before the one in the settings. The stamp
// is remembered here so that the first SyncCaptureFolder does not take an unchanged file for a
// change.
std::string TTaviMeasure::InitialCaptureDir() {
  std::string folder;
  bool hasSection = false;
  ReadCaptureFolder(folder, hasSection);
  std::string cfg = CaptureConfigFile();
  cfgStamp_ = cfg.empty() ? std::string() : FileStamp(cfg);
  return folder.empty() ? settings_.CaptureDir : folder;
}

bool TTaviMeasure::IsCaptureRunning() {
  int pid = 0;
  // The runner is asked first, then the instance file, which also covers a program that the runner
  // does not report as running. The pid is required by the call but not used.
  return runner_.IsRunning(lmTaviCapture) ||
         IsProgramRunning(CaptureInstanceFile(), kCaptureName, pid);
}

void TTaviMeasure::SyncCaptureFolder() {
  std::string cfg = CaptureConfigFile();
  if (!cfg.empty()) {
    std::string stamp = FileStamp(cfg);
    if (stamp != cfgStamp_) {
      std::string folder;
      bool hasSection = false;
      ReadCaptureFolder(folder, hasSection);
      // Taken only once the capture program has finished writing the file.
      if (hasSection && FileStamp(cfg) == stamp) {
        // Stored only after a complete read. If the file changed meanwhile or has no section yet,
        // the old stamp stays and the next call tries again.
        cfgStamp_ = stamp;
        if (!folder.empty() &&
            ExcludeTrailingSeparator(folder) != ExcludeTrailingSeparator(CaptureDir())) {
          SetCaptureFolder(folder);
          host_.Log("capture folder changed in TaviCapture: " + folder);
        }
      }
    }
  }
  // captureRunning_ is refreshed here, and the host hears of it only when it changes. MeasureGuard
  // relies on this value.
  bool running = IsCaptureRunning();
  if (running != captureRunning_) {
    captureRunning_ = running;
    host_.CaptureRunningChanged(running);
  }
}

void TTaviMeasure::SetCaptureFolder(const std::string& text) {
  host_.CaptureFolderChanged(text);
  settings_.CaptureDir = Trim(text);
  // An active watch follows to the new folder, while an inactive one is not started by a change of
  // folder. If the folder does not exist, the watch stays stopped.
  if (!watch_.Active()) return;
  watch_.StopWatch();
  if (DirectoryExists(Trim(text)))
    watch_.StartWatch(Trim(text));
  else
    host_.Log("capture folder not found: " + text);
}

void TTaviMeasure::CaptureFolderEdited() {
  std::string c = CaptureDir();
  std::string cfg = CaptureConfigFile();
  if (cfg.empty() || c.empty()) return;
  // While the capture program runs, its folder wins: the edit is replaced by the configured folder
  // and the user is told to change it there. Otherwise the edited folder is written to the
  // configuration.
  if (IsCaptureRunning()) {
    std::string folder;
    bool hasSection = false;
    ReadCaptureFolder(folder, hasSection);
    if (!folder.empty()) SetCaptureFolder(folder);
    io_.Message(TTaviMessageKind::Information, "Capture folder",
                "TaviCapture is running - change the capture folder in TaviCapture (both "
                "programs use the same folder).");
    return;
  }
  std::string folder;
  bool hasSection = false;
  ReadCaptureFolder(folder, hasSection);
  if (folder != c) {
    std::string error;
    if (WriteCaptureFolder(cfg, c, error))
      host_.Log("capture folder of TaviCapture set: " + c);
    else
      host_.Log("capture folder of TaviCapture not set: " + error);
  }
  // Taking the stamp after our own write keeps SyncCaptureFolder from reporting it as a change
  // made in TaviCapture.
  cfgStamp_ = FileStamp(cfg);
}

void TTaviMeasure::CaptureTextChanged(bool isFolder) {
  settings_.CaptureDir = CaptureDir();
  settings_.CaptureArgs = Trim(host_.CaptureParameters());
  // The texts are stored in any case, but the watch is restarted only for a new folder, with
  // adding switched on and no measurement running, since that one needs its watch undisturbed.
  if (!isFolder || !host_.AddsNewImages() || measuring_) return;
  watch_.StopWatch();
  // Tested before StartCaptureWatch, because that call switches adding off when it fails; a path
  // that is only half typed would do so.
  if (DirectoryExists(CaptureDir())) StartCaptureWatch();
}

void TTaviMeasure::StartCaptureWatch() {
  if (watch_.StartWatch(CaptureDir())) {
    host_.Log("watching " + watch_.Folder());
    return;
  }
  host_.Log("capture folder not found: " + host_.CaptureFolder());
  host_.AddsNewImagesChanged(false);
}

void TTaviMeasure::WatchChanged() {
  bool checked = host_.AddsNewImages();
  // Stored even during a measurement. StopMeasure and FinishMeasure ask the host again and keep
  // the watch if adding is switched on by then.
  settings_.CaptureWatch = checked;
  // A running measurement owns the watch; a restart would lose its pending frames.
  if (measuring_) return;
  if (checked)
    StartCaptureWatch();
  else
    watch_.StopWatch();
}

bool TTaviMeasure::StartCapture(const std::vector<std::string>& extra) {
  std::vector<std::string> args;
  SplitCommandLine(Trim(host_.CaptureParameters()), args);
  // A folder given in the user's parameters takes precedence. Without one the shared folder is
  // appended, so that the program saves where the watch looks.
  if (!HasArgument(args, "-capturedir") && !CaptureDir().empty()) {
    args.push_back("-capturedir");
    args.push_back(CaptureDir());
  }
  args.insert(args.end(), extra.begin(), extra.end());
  // Made here so that the folder can be watched from the start.
  if (!CaptureDir().empty()) ForceDirectories(CaptureDir());
  if (IsCaptureRunning()) {
    io_.Message(TTaviMessageKind::Information, "Capture", "TaviCapture is already running.");
    return false;
  }
  std::string message;
  if (!runner_.Start(lmTaviCapture, args, message)) {
    io_.Message(TTaviMessageKind::Error, "Capture", message);
    return false;
  }
  // With a job open, starting a capture also switches on adding, so that new frames reach the job.
  // During a measurement this is left out, because CollectMeasureFiles takes the files.
  if (!host_.AddsNewImages() && host_.OpenJob() && !measuring_) {
    host_.AddsNewImagesChanged(true);
    WatchChanged();
  }
  return true;
}

// Needs an open job. On false the capture program is still started, just without a sequence, so
// the caller must not use the path then.
bool TTaviMeasure::WriteMeasureSequence(std::string& path) {
  TTaviJob& job = *host_.OpenJob();
  double exposure = 0;
  // The first image with a known exposure decides and the rest are not read. Written as !(exposure
  // > 0), the test also treats NaN as unknown.
  for (size_t i = 0; i < job.Images.size() && !(exposure > 0); ++i)
    exposure = Exposure(job.ImagePath(static_cast<int>(i)));
  if (!(exposure > 0)) exposure = 0;
  path = job.Folder + "capture/measure.cvseq";
  std::string error;
  if (!WriteSequenceFile(path, ::MeasureTarget(job.Name), exposure, target_, error)) {
    host_.Log("measure: sequence " + path + ": " + error +
              " - TaviCapture started without a sequence");
    return false;
  }
  if (exposure > 0)
    host_.Log(
        Format("measure: sequence %s - %d light frame(s), exposure %g s (from the images of "
               "the job)",
               path, target_, exposure));
  else
    host_.Log(
        Format("measure: sequence %s - %d light frame(s), exposure %g s (the images of the "
               "job do not tell it - change it in TaviCapture)",
               path, target_, 0.1));
  host_.Log(
      "measure: the sequence starts when the camera is connected (Parameters e.g. "
      "-connect NAME)");
  return true;
}

// The conditions are checked before any member changes, so a refused start leaves an earlier state
// as it was. The job's images are not touched until FinishMeasure has enough files.
void TTaviMeasure::StartMeasure(int count) {
  TTaviJob* job = host_.OpenJob();
  if (!job) {
    io_.Message(TTaviMessageKind::Information, "Job",
                "Create or open a job first (New, Open, From set).");
    return;
  }
  TTaviModuleId module = lmRonchi;
  if (!host_.ChosenModule(module)) return;
  if (runner_.ModuleInfo(module).Path.empty()) {
    io_.Message(TTaviMessageKind::Error, "Measure",
                ModuleDef(module).Caption + " was not found (page Modules).");
    return;
  }
  std::string c = CaptureDir();
  if (c.empty() || !ForceDirectories(c)) {
    io_.Message(TTaviMessageKind::Error, "Measure",
                "Choose the capture folder of TaviCapture first.");
    return;
  }
  // Kept as a copy because FinishMeasure clears the job's list before it reads the old settings.
  savedImages_ = job->Images;
  target_ = count;
  files_.clear();
  // The watch starts before the capture program, so that the first frame already counts as new.
  if (!watch_.StartWatch(c)) return;
  // Set before StartCapture, which would otherwise switch on adding new images as well.
  measuring_ = true;
  // Filled below only if this measurement wrote the sequence, since only then are the names of its
  // frames known.
  prefix_.clear();
  startTick_ = Clock();
  if (IsCaptureRunning()) {
    host_.Log(
        Format("measure: TaviCapture is already running - capture %d image(s) there "
               "(folder %s)",
               target_, c));
  } else {
    std::vector<std::string> args, extra;
    SplitCommandLine(Trim(host_.CaptureParameters()), args);
    std::string sequence;
    // A sequence in the user's parameters is kept: the test stops before WriteMeasureSequence, so
    // no file is written and the prefix stays empty.
    if (!HasArgument(args, "-sequence") && WriteMeasureSequence(sequence)) {
      prefix_ = ::MeasurePrefix(job->Name);
      extra = {"-sequence", sequence};
    }
    if (!StartCapture(extra)) {
      StopMeasure("Measure not started - TaviCapture did not start");
      return;
    }
  }
  MeasureStatus();
  host_.Log(Format("measure started: %d image(s) into the job, then %s", target_,
                   ModuleDef(module).Name));
  host_.RunChanged();
}

void TTaviMeasure::MeasureStatus() {
  host_.ShowStatus(Format("Measure: %d of %d new image(s) in %s", static_cast<int>(files_.size()),
                          target_, CaptureDir()));
}

// Ends a measurement without touching the job; files already collected are counted in the message
// but not added. The watch goes on only if adding new images is switched on.
void TTaviMeasure::StopMeasure(const std::string& text) {
  measuring_ = false;
  if (!host_.AddsNewImages()) watch_.StopWatch();
  std::string line =
      Format("%s (%d of %d images).", text, static_cast<int>(files_.size()), target_);
  host_.ShowStatus(line);
  host_.Log(line);
  host_.RunChanged();
}

// Must be called with at least target_ collected files and the job still open. measuring_ is
// cleared first, so the host and the batch called below no longer see a running measurement.
void TTaviMeasure::FinishMeasure() {
  measuring_ = false;
  if (!host_.AddsNewImages()) watch_.StopWatch();
  TTaviJob& job = *host_.OpenJob();
  job.Images.clear();
  job.SourceDir.clear();
  // Settings pass by position, from old image k to new image k. With 3 old images and 5 new ones,
  // the last two get none. Files beyond the target are not used.
  for (int k = 0; k < target_; ++k) {
    std::vector<std::string> settings;
    if (static_cast<size_t>(k) < savedImages_.size())
      for (const std::string& s : savedImages_[static_cast<size_t>(k)].Settings)
        if (!IsFileSetting(s)) settings.push_back(s);
    job.AddImage(files_[static_cast<size_t>(k)], settings);
  }
  // The old result belongs to the images just replaced and must not be saved with the new ones.
  job.Result.clear();
  job.State = "captured";
  std::string error;
  if (!job.Save(error)) host_.Log("job not saved: " + error);
  host_.ImagesChanged();
  host_.Log(Format("measure: %d image(s) put into the job, evaluation follows", target_));
  host_.RunChanged();
  // Comes last, when the new image list has been saved and the host has been told. A failed save
  // is only logged and does not stop the evaluation.
  batch_.EvaluateBatch();
}

void TTaviMeasure::MeasureGuard() {
  // With a start at tick 50000, the measurement still runs at 60000 and stops from 60001 on. The
  // delay gives a program that was just started time to show up as running.
  if (measuring_ && !captureRunning_ && Clock() - startTick_ > kCaptureGraceMs)
    StopMeasure("Measure stopped - TaviCapture is not running");
}

void TTaviMeasure::PollNewImages() {
  if (!watch_.Active()) return;
  // A poll goes to one receiver only: while measuring, files are not added singly even if adding
  // is switched on. With neither in use the watch is not polled at all.
  if (measuring_) {
    std::vector<std::string> files;
    if (watch_.PollWatch(files) > 0) CollectMeasureFiles(std::move(files));
  } else if (host_.OpenJob() && host_.AddsNewImages()) {
    std::vector<std::string> files;
    if (watch_.PollWatch(files) > 0) AddWatchedImages(files);
  }
}

// Takes the list by value because foreign files are erased from it in place; their number is
// logged.
void TTaviMeasure::CollectMeasureFiles(std::vector<std::string> files) {
  size_t before = files.size();
  std::erase_if(files, [&](const std::string& f) { return !IsMeasureFile(f, prefix_); });
  if (files.size() < before)
    host_.Log(Format("measure: %d other new file(s) in the capture folder ignored",
                     static_cast<int>(before - files.size())));
  if (files.empty()) return;
  files_.insert(files_.end(), files.begin(), files.end());
  host_.Log(Format("measure: %d of %d image(s)", static_cast<int>(files_.size()), target_));
  MeasureStatus();
  // One poll may bring more than is missing: with a target of 5, 4 collected and 3 new, files_
  // holds 7 and FinishMeasure uses the first 5.
  if (static_cast<int>(files_.size()) >= target_) FinishMeasure();
}

// Appends to the job's images without settings, unlike a measurement, which replaces them. The job
// is saved once after all the files.
void TTaviMeasure::AddWatchedImages(const std::vector<std::string>& files) {
  TTaviJob& job = *host_.OpenJob();
  for (const std::string& f : files) job.AddImage(f, {});
  std::string error;
  if (!job.Save(error)) host_.Log("job not saved: " + error);
  host_.Log(Format("%d new image(s) from the capture folder", static_cast<int>(files.size())));
  host_.ImagesChanged();
  host_.RunChanged();
}
