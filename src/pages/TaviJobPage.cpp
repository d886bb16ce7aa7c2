/*
 * Holds the one open job and joins the helpers that work on it: profile, image list, batch,
 * measuring and image preparation reach the job, the log and the status line through this page.
 * Commands enter by RunCommand, and Tick does the polling. SaveJobFromPage carries the fields into
 * the job and to disk, RefreshPage carries the job back into the fields, and updating_ marks the
 * latter so that change events are not taken for the user's input. SetJob replaces the open job
 * without saving it, so callers save first.
 */
#include "pages/TaviJobPage.h"

#include <filesystem>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviRunner.h"
#include "pages/TaviJobPictures.h"
#include "results/TaviDraw.h"

const char* const kJobSetFilter =
    "Sets of the modules|*.ronchiset;*.ifset;*.shset;*.foucaultset;*.roddierset";

namespace {

const char* const kNeedJob = "Create or open a job first (New, Open, From set).";

// The file system is asked first, so different spellings of one existing folder match. If it
// cannot answer, for instance because a folder is missing, the expanded names decide, with a
// separator added to both so that "Jobs/A" equals "Jobs/A/".
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(ExcludeTrailingSeparator(a), ExcludeTrailingSeparator(b), ec))
    return true;
  return IncludeTrailingSeparator(ExpandFileName(a)) == IncludeTrailingSeparator(ExpandFileName(b));
}

// Index 0 is lmRonchi, so the view's list must follow the order of the ids. The range is not
// tested here but in ChosenModule.
TTaviModuleId ModuleOfIndex(int index) {
  return static_cast<TTaviModuleId>(static_cast<int>(lmRonchi) + index);
}

}  // namespace

TTaviJobPage::TTaviJobPage(TTaviJobPageView& view, TTaviSettings& settings, TTaviRunner& runner,
                           TTaviUserIo& io, std::function<void(const std::string&)> log)
    : view_(view),
      settings_(settings),
      io_(io),
      log_(std::move(log)),
      profile_(*this),
      images_(*this),
      batch_(*this, settings, runner, io),
      measure_(*this, settings, runner, io, watch_, batch_),
      prep_(*this, images_, [this] {
        // Evaluated when stacking asks, not when the page is built, so the choice of that moment
        // counts. No valid choice gives false.
        TTaviModuleId module = lmRonchi;
        return ChosenModule(module) && module == lmRoddier;
      }) {}

TTaviJobPage::~TTaviJobPage() = default;

void TTaviJobPage::Log(const std::string& text) {
  if (log_) log_("Job: " + text);
}

// Ids outside the range lmRonchi to lmRoddier are ignored. ModuleChanged does nothing under the
// updating scope, so a caller that wants the job changed too sets its Module itself.
void TTaviJobPage::SelectModule(TTaviModuleId id) {
  if (id < lmRonchi || id > lmRoddier) return;
  TTaviUpdatingScope updating(updating_);
  view_.SetModuleIndex(static_cast<int>(id) - static_cast<int>(lmRonchi));
}

// The text is also kept for Activity. A plain status text ends the problem state, even if it
// replaces a problem line.
void TTaviJobPage::SetRunState(const std::string& text) {
  runState_ = text;
  problemShown_ = false;
  view_.SetRunState(text);
}

void TTaviJobPage::ShowProblem(const std::string& text, bool log) {
  if (log) Log(text);
  // The time tells an old line from a new one.
  SetRunState(DateTimeText(NowLocal()).substr(11) + "  " + text);
  // Must follow SetRunState, which resets the flag.
  problemShown_ = true;
}

// Removes only a line left by ShowProblem; the progress of a running batch or measure stays.
void TTaviJobPage::BeginAction() {
  if (problemShown_) SetRunState("");
}

// Empty when nothing long is going on, even if the status line still shows an old outcome.
std::string TTaviJobPage::Activity() const {
  return batch_.IsBatch() || measure_.Measuring() || prep_.Busy() ? runState_ : std::string();
}

void TTaviJobPage::InitPage() {
  {
    TTaviUpdatingScope updating(updating_);
    images_.Reset();
    view_.SetModuleIndex(0);
    profile_.RefillNames(view_.ProfileFields().Name);
    // Shown first as a fallback: if the last job opens, RefreshPage below puts that job's profile
    // in its place.
    profile_.Show(DefaultProfile());
    view_.SetCaptureDirText(measure_.InitialCaptureDir());
    view_.SetCaptureArgsText(settings_.CaptureArgs);
    OpenLastJob();
  }
  RefreshPage();
  view_.SetWatchChecked(settings_.CaptureWatch);
  if (settings_.CaptureWatch) measure_.StartCaptureWatch();
}

// The setting may hold a path or just a folder name: "M1" that is no existing directory becomes
// Jobs/M1/ below the data folder. A folder without job.ini is passed over silently, but one whose
// job cannot be loaded is reported.
void TTaviJobPage::OpenLastJob() {
  std::string last = settings_.LastJob;
  if (last.empty()) return;
  if (!DirectoryExists(last)) last = IncludeTrailingSeparator(settings_.DataDir) + "Jobs/" + last;
  last = IncludeTrailingSeparator(last);
  if (!FileExists(last + "job.ini")) return;
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  if (job->Load(last, error))
    SetJob(std::move(job));
  else
    ShowProblem("last job not opened: " + error, true);
}

void TTaviJobPage::ShutdownPage() {
  if (job_) {
    // Comes before the save, while the job still exists, so that the save includes what this
    // changes in it.
    batch_.MarkInterrupted();
    SaveJobFromPage(true);
  }
  // The capture fields are taken over into the settings even when no job is open.
  settings_.CaptureDir = Trim(view_.CaptureDirText());
  settings_.CaptureArgs = Trim(view_.CaptureArgsText());
  settings_.CaptureWatch = view_.WatchChecked();
  watch_.StopWatch();
  job_.reset();
}

void TTaviJobPage::Tick() {
  // A long preparation action runs the window's events itself, so a tick can arrive in the middle
  // of it. The job is left to the action then.
  if (prep_.Busy()) return;
  measure_.SyncCaptureFolder();
  measure_.MeasureGuard();
  batch_.PollRun();
  measure_.PollNewImages();
}

// While closing, only the run is still followed: no folder is synchronized and no new images are
// taken.
void TTaviJobPage::ClosingTick() {
  if (!prep_.Busy()) batch_.PollRun();
}

// Takes ownership and destroys the previous job, so pointers to that one are invalid afterwards.
// It also clears the status line, so a message about the new job has to come after this call.
void TTaviJobPage::SetJob(std::unique_ptr<TTaviJob> job) {
  job_ = std::move(job);
  // No row of the previous job stays selected, nor its preview.
  view_.SelectImages({});
  images_.ClearPreview();
  // What the status line said was about the previous job.
  SetRunState("");
  if (job_) settings_.LastJob = ExcludeTrailingSeparator(job_->Folder);
}

// On false module keeps the caller's value. An index of -1, with nothing chosen, counts as no
// module.
bool TTaviJobPage::ChosenModule(TTaviModuleId& module) {
  int index = view_.ModuleIndex();
  if (index < 0 || index > static_cast<int>(lmRoddier) - static_cast<int>(lmRonchi)) return false;
  module = ModuleOfIndex(index);
  return true;
}

// Written as the program's own change, so the edit handlers below skip it; who needs their effect
// calls measure_ directly, as CaptureDirClick does.
void TTaviJobPage::CaptureFolderChanged(const std::string& folder) {
  TTaviUpdatingScope updating(updating_);
  view_.SetCaptureDirText(folder);
}

void TTaviJobPage::AddsNewImagesChanged(bool adds) {
  TTaviUpdatingScope updating(updating_);
  view_.SetWatchChecked(adds);
}

bool TTaviJobPage::SaveJobFromPage(bool silent) { return SaveFieldsIntoJob(silent, true); }

// Takes profile, name and module from the page and writes the job. A wrong profile field stops a
// save the user asked for before anything is changed; a silent save keeps the job's old profile
// and stores the rest. takeName is false when the name field is meant for another job.
bool TTaviJobPage::SaveFieldsIntoJob(bool silent, bool takeName) {
  TTaviJob* job = job_.get();
  if (!job) return false;
  TTaviProfile profile;
  std::string message;
  if (profile_.FromFields(profile, message)) {
    job->Profile = profile;
    profile_.Commit(profile);
  } else if (!silent) {
    // Nothing of a wrong field is saved; the field is marked where it was typed.
    Log("job not saved: profile: " + message);
    return false;
  } else {
    Log("profile not taken over: " + message);
  }
  std::string name = Trim(view_.JobNameText());
  // An emptied name field does not erase the name the job has.
  if (takeName && !name.empty()) job->Name = name;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job->Module = ModuleDef(module).Name;
  std::string error;
  if (job->Save(error)) return true;
  // A failed write reaches the log and the status line in both cases; only the message box is left
  // out of a silent save.
  ShowProblem("job not saved: " + error, true);
  if (!silent) io_.Message(TTaviMessageKind::Error, "Job", "The job was not saved: " + error);
  return false;
}

void TTaviJobPage::SaveOpenJobSilently() {
  if (job_) SaveJobFromPage(true);
}

void TTaviJobPage::RefreshPage() {
  {
    TTaviUpdatingScope updating(updating_);
    if (TTaviJob* job = job_.get()) {
      view_.SetJobNameText(job->Name);
      view_.SetJobFolder(ExtractFileName(ExcludeTrailingSeparator(job->Folder)), job->Folder);
      profile_.Show(job->Profile);
      TTaviModuleId id = lmRonchi;
      // An empty or unknown module name in the job leaves the page's choice as it is.
      if (!job->Module.empty() && ModuleIdFromName(job->Module, id)) SelectModule(id);
      images_.Refresh();
      ShowJobResult();
    } else {
      // The name and profile fields are not touched without a job: JobNewClick reads them to make
      // one.
      view_.SetJobFolder("no job - New, Open or From set", "");
      images_.Refresh();
      view_.SetResultLines({});
      view_.ClearMapPicture();
    }
  }
  UpdateButtons();
}

void TTaviJobPage::ShowJobResult() {
  TTaviJob* job = job_.get();
  view_.SetResultLines(job ? JobResultLines(*job) : std::vector<std::string>());
  // Cleared before drawing, so a map that cannot be drawn does not leave the previous job's on the
  // page. ShowResultMap comes after the result lines because it appends its error to them.
  view_.ClearMapPicture();
  ShowResultMap();
}

// The view gets a snapshot of the state, so whoever changes the job, the run, the measure or busy_
// has to call this afterwards.
void TTaviJobPage::UpdateButtons() {
  TTaviJobPageState s;
  s.Job = job_ != nullptr;
  s.Running = batch_.Mode() != rmIdle;
  s.Busy = prep_.Busy();
  s.Batch = batch_.IsBatch();
  s.Measuring = measure_.Measuring();
  s.Rows = s.Job ? static_cast<int>(job_->Images.size()) : 0;
  view_.SetButtons(JobButtons(s));
}

bool TTaviJobPage::NeedJob() {
  if (job_) return true;
  io_.Message(TTaviMessageKind::Information, "Job", kNeedJob);
  return false;
}

void TTaviJobPage::JobNewClick() {
  TTaviProfile profile;
  std::string message;
  // Checked before a folder is created, so a wrong profile leaves nothing behind on disk.
  if (!profile_.FromFields(profile, message)) {
    io_.Message(TTaviMessageKind::Error, "New job", "Profile: " + message);
    return;
  }
  // The name field names the new job here: the open one keeps its own name.
  if (job_) SaveFieldsIntoJob(true, false);
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  // A failure here returns before SetJob, so the open job stays.
  if (!job->CreateFolder(settings_.DataDir, Trim(view_.JobNameText()), error)) {
    io_.Message(TTaviMessageKind::Error, "New job", error);
    return;
  }
  job->Profile = profile;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job->Module = ModuleDef(module).Name;
  SetJob(std::move(job));
  SaveJobFromPage(false);
  Log("new job " + job_->Folder);
  RefreshPage();
}

void TTaviJobPage::JobOpenClick() {
  std::string folder;
  if (!io_.SelectFolder("Job folder", IncludeTrailingSeparator(settings_.DataDir) + "Jobs", folder))
    return;
  // The open job is saved before anything is read: its copy on disk is then
  // the job with the page's edits, and the open job itself stays open.
  SaveOpenJobSilently();
  // Choosing the open job's own folder only refreshes the page; loading it again would replace the
  // object that the helpers are working on.
  if (job_ && SameFolder(job_->Folder, folder)) {
    Log("job is open: " + job_->Folder);
    RefreshPage();
    return;
  }
  // Loaded into a separate object, so a job that cannot be read does not cost the open one.
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  if (!job->Load(IncludeTrailingSeparator(folder), error)) {
    io_.Message(TTaviMessageKind::Error, "Open job", error);
    return;
  }
  SetJob(std::move(job));
  Log("job opened " + job_->Folder);
  RefreshPage();
  if (job_->CheckImages() > 0) {
    // The rows were filled before the check, so they are filled again to show what it found.
    images_.Refresh();
    io_.Message(TTaviMessageKind::Warning, "Open job",
                "Some images are missing or changed - see the list (Find folder after "
                "moving them).");
  }
}

void TTaviJobPage::JobFromSetClick() {
  TTaviFileDialog dialog;
  dialog.Title = "Set of a module";
  dialog.Filter = kJobSetFilter;
  std::vector<std::string> files;
  if (!io_.OpenFiles(dialog, files) || files.empty()) return;
  const std::string& path = files.front();
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  bool ok = job->CreateFolder(settings_.DataDir, BaseNameWithoutExt(path), error);
  // Remembers the first step alone, because ok may still turn false in ReadSet or Save. Only a
  // folder made here may be deleted below.
  bool created = ok;
  ok = ok && ReadSet(*job, path, error) && job->Save(error);
  if (!ok) {
    // A folder made for this job only (sets/, out/ and maybe job.ini) goes again.
    if (created) {
      std::error_code ec;
      // With the error code this does not throw when the folder cannot be deleted, and the message
      // still gives the first error.
      std::filesystem::remove_all(ExcludeTrailingSeparator(job->Folder), ec);
    }
    io_.Message(TTaviMessageKind::Error, "Job from set", error);
    return;
  }
  // Done only once the new job is complete; SetJob would otherwise discard the page's edits of the
  // open one.
  SaveOpenJobSilently();
  SetJob(std::move(job));
  Log("job from " + path + " -> " + job_->Folder);
  RefreshPage();
}

void TTaviJobPage::JobSaveClick() {
  if (!NeedJob()) return;
  if (!SaveJobFromPage(false)) return;  // the fields stay as typed, to be corrected
  Log("job saved");
  // Shows the values as stored, such as the name without the blanks around it.
  RefreshPage();
}

// Skips changes the program makes itself. The module is only noted in the job here and reaches the
// disk with the next save.
void TTaviJobPage::ModuleChanged() {
  if (updating_ || !job_) return;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job_->Module = ModuleDef(module).Name;
}

void TTaviJobPage::ImgAddClick() {
  // Adding without a job tells the user what is missing; the image commands below simply do
  // nothing, as there are no images to act on.
  if (NeedJob()) images_.AddClick();
}

void TTaviJobPage::ImgRemoveClick() {
  if (job_) images_.RemoveClick();
}

void TTaviJobPage::ImgClearClick() {
  if (job_) images_.ClearClick();
}

void TTaviJobPage::ImgRemapClick() {
  if (job_) images_.RemapClick();
}

void TTaviJobPage::ChooseCameras() {
  // Refused during a long preparation action, because the choice would change the images that
  // action is working on.
  if (job_ && !prep_.Busy()) images_.ChooseCameras();
}

void TTaviJobPage::RunTakeOverClick() {
  if (!NeedJob()) return;
  TTaviModuleId module = lmRonchi;
  if (!ChosenModule(module)) return;
  const TTaviModuleDef& def = ModuleDef(module);
  // The set is expected under one fixed name in the job's sets folder: "job" followed directly by
  // the module's extension.
  std::string path = job_->SetsFolder() + "job" + def.SetExt;
  if (!FileExists(path)) {
    io_.Message(TTaviMessageKind::Information, "Take over set",
                "The job has no set of " + def.Name + " yet (" + path +
                    "): open it in the module and save the set there first.");
    return;
  }
  TakeOverSet(*this, path);
}

void TTaviJobPage::CaptureDirClick() {
  std::string folder;
  if (!io_.SelectFolder("Capture folder", Trim(view_.CaptureDirText()), folder)) return;
  // This writes the field without the edit handlers acting, so the two calls below pass the new
  // folder on as if it had been typed. A cancelled dialog returns before it.
  CaptureFolderChanged(folder);
  measure_.CaptureTextChanged(true);
  measure_.CaptureFolderEdited();
}

// Here and in the two handlers below, updating_ filters out changes the page makes to its own
// fields.
void TTaviJobPage::CaptureFolderEdited() {
  if (!updating_) measure_.CaptureFolderEdited();
}

void TTaviJobPage::CaptureTextChanged(bool isFolder) {
  if (!updating_) measure_.CaptureTextChanged(isFolder);
}

void TTaviJobPage::WatchChanged() {
  if (!updating_) measure_.WatchChanged();
}

void TTaviJobPage::RedrawPictures() {
  std::string error;
  // A map that cannot be drawn said so in the memo when the job was shown.
  if (job_) (void)DrawResultMap(*job_, view_.MapPicture(), error);
  images_.ShowPreview();
}

void TTaviJobPage::ShowResultMap() {
  std::string error;
  // Here the error becomes a result line. RedrawPictures drops it instead, since each redraw would
  // add the line again.
  if (job_ && !DrawResultMap(*job_, view_.MapPicture(), error))
    view_.AddResultLine("map: " + error);
}

void TTaviJobPage::MeasureClick() {
  // One command with three meanings. Measuring is tested first, so a click during a measure stops
  // it even when a batch is on.
  if (measure_.Measuring())
    measure_.StopMeasure("Measure stopped");
  else if (batch_.IsBatch())
    batch_.EvaluateBatch();
  else
    measure_.StartMeasure(view_.MeasureCount());
}

// Runs the command if the table has it. False means the command belongs elsewhere, and the status
// line is then left alone. A new command of this page needs a row here and a place in the Jobs
// block of the ids, whose last entry CommandPage relies on.
bool TTaviJobPage::RunCommand(TTaviCommandId command) {
  static const std::pair<TTaviCommandId, void (TTaviJobPage::*)()> actions[] = {
      {cmJobNew, &TTaviJobPage::JobNewClick},
      {cmJobOpen, &TTaviJobPage::JobOpenClick},
      {cmJobFromSet, &TTaviJobPage::JobFromSetClick},
      {cmJobSave, &TTaviJobPage::JobSaveClick},
      {cmProfileSave, &TTaviJobPage::ProfileSaveClick},
      {cmProfileReference, &TTaviJobPage::ProfileReferenceClick},
      {cmRunOpen, &TTaviJobPage::RunOpenClick},
      {cmRunBatch, &TTaviJobPage::RunBatchClick},
      {cmRunTakeOver, &TTaviJobPage::RunTakeOverClick},
      {cmMeasure, &TTaviJobPage::MeasureClick},
      {cmCaptureDir, &TTaviJobPage::CaptureDirClick},
      {cmCaptureStart, &TTaviJobPage::CaptureStartClick},
      {cmImgAdd, &TTaviJobPage::ImgAddClick},
      {cmImgRemove, &TTaviJobPage::ImgRemoveClick},
      {cmImgClear, &TTaviJobPage::ImgClearClick},
      {cmImgRemap, &TTaviJobPage::ImgRemapClick},
      {cmImgCameras, &TTaviJobPage::ChooseCameras},
      {cmImgQuality, &TTaviJobPage::ImgQualityClick},
      {cmImgKeep, &TTaviJobPage::ImgKeepClick},
      {cmImgUse, &TTaviJobPage::ImgUseClick},
      {cmImgStack, &TTaviJobPage::ImgStackClick},
      {cmImgCalib, &TTaviJobPage::ImgCalibClick},
  };
  for (const auto& [id, action] : actions)
    if (id == command) {
      // Before the action, so that an old problem line goes but one the action itself reports
      // stays.
      BeginAction();
      (this->*action)();
      return true;
    }
  return false;
}
