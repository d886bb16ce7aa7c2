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

bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(ExcludeTrailingSeparator(a), ExcludeTrailingSeparator(b), ec))
    return true;
  return IncludeTrailingSeparator(ExpandFileName(a)) == IncludeTrailingSeparator(ExpandFileName(b));
}

TTaviModuleId ModuleOfIndex(int index) {
  return static_cast<TTaviModuleId>(static_cast<int>(lmRonchi) + index);
}

}  // namespace

void TTaviJobPageShared::SelectModule(TTaviModuleId id) {
  if (id < lmRonchi || id > lmRoddier) return;
  TTaviUpdatingScope updating(*this);
  View.SetModuleIndex(static_cast<int>(id) - static_cast<int>(lmRonchi));
}

TTaviJobPage::TTaviJobPage(TTaviJobPageView& view, TTaviSettings& settings, TTaviRunner& runner,
                           TTaviUserIo& io, std::function<void(const std::string&)> log)
    : shared_{view, settings, io, {}, {}, {}, nullptr, false, {}, {}, {}},
      profile_(shared_),
      images_(shared_),
      batch_(*this, settings, runner, io),
      measure_(*this, settings, runner, io, watch_, batch_),
      prep_(shared_, images_, [this] {
        TTaviModuleId module = lmRonchi;
        return ChosenModule(module) && module == lmRoddier;
      }) {
  shared_.Log = [log = std::move(log)](const std::string& text) {
    if (log) log("Job: " + text);
  };
  shared_.SaveJob = [this](bool silent) { return SaveJobFromPage(silent); };
  shared_.Problem = [this](const std::string& text, bool log) { ShowProblem(text, log); };
  shared_.ClearProblem = [this] { BeginAction(); };
  shared_.RunState = [this](const std::string& text) { SetRunState(text); };
  shared_.UpdateButtons = [this] { UpdateButtons(); };
}

TTaviJobPage::~TTaviJobPage() = default;

void TTaviJobPage::Log(const std::string& text) { shared_.Log(text); }

void TTaviJobPage::SetRunState(const std::string& text) {
  runState_ = text;
  problemShown_ = false;
  shared_.View.SetRunState(text);
}

void TTaviJobPage::ShowProblem(const std::string& text, bool log) {
  if (log) Log(text);
  // The time tells an old line from a new one.
  SetRunState(DateTimeText(NowLocal()).substr(11) + "  " + text);
  problemShown_ = true;
}

void TTaviJobPage::BeginAction() {
  if (problemShown_) SetRunState("");
}

std::string TTaviJobPage::Activity() const {
  return batch_.IsBatch() || measure_.Measuring() || prep_.Busy() ? runState_ : std::string();
}

void TTaviJobPage::InitPage() {
  TTaviJobPageView& view = shared_.View;
  {
    TTaviUpdatingScope updating(shared_);
    images_.Reset();
    view.SetModuleIndex(0);
    profile_.RefillNames(view.ProfileFields().Name);
    profile_.Show(DefaultProfile());
    view.SetCaptureDirText(measure_.InitialCaptureDir());
    view.SetCaptureArgsText(shared_.Settings.CaptureArgs);
    OpenLastJob();
  }
  RefreshPage();
  view.SetWatchChecked(shared_.Settings.CaptureWatch);
  if (shared_.Settings.CaptureWatch) measure_.StartCaptureWatch();
}

void TTaviJobPage::OpenLastJob() {
  std::string last = shared_.Settings.LastJob;
  if (last.empty()) return;
  if (!DirectoryExists(last))
    last = IncludeTrailingSeparator(shared_.Settings.DataDir) + "Jobs/" + last;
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
  if (shared_.Job) {
    batch_.MarkInterrupted();
    SaveJobFromPage(true);
  }
  TTaviSettings& settings = shared_.Settings;
  settings.CaptureDir = Trim(shared_.View.CaptureDirText());
  settings.CaptureArgs = Trim(shared_.View.CaptureArgsText());
  settings.CaptureWatch = shared_.View.WatchChecked();
  watch_.StopWatch();
  shared_.Job.reset();
}

void TTaviJobPage::Tick() {
  if (prep_.Busy()) return;
  measure_.SyncCaptureFolder();
  measure_.MeasureGuard();
  batch_.PollRun();
  measure_.PollNewImages();
}

void TTaviJobPage::ClosingTick() {
  if (!prep_.Busy()) batch_.PollRun();
}

void TTaviJobPage::SetJob(std::unique_ptr<TTaviJob> job) {
  shared_.Job = std::move(job);
  images_.ClearPreview();
  // What the status line said was about the previous job.
  SetRunState("");
  if (shared_.Job) shared_.Settings.LastJob = ExcludeTrailingSeparator(shared_.Job->Folder);
}

bool TTaviJobPage::ChosenModule(TTaviModuleId& module) {
  int index = shared_.View.ModuleIndex();
  if (index < 0 || index > static_cast<int>(lmRoddier) - static_cast<int>(lmRonchi)) return false;
  module = ModuleOfIndex(index);
  return true;
}

void TTaviJobPage::SetCaptureDirText(const std::string& text) {
  TTaviUpdatingScope updating(shared_);
  shared_.View.SetCaptureDirText(text);
}

void TTaviJobPage::SetWatchChecked(bool checked) {
  TTaviUpdatingScope updating(shared_);
  shared_.View.SetWatchChecked(checked);
}

bool TTaviJobPage::SaveJobFromPage(bool silent) { return SaveFieldsIntoJob(silent, true); }

bool TTaviJobPage::SaveFieldsIntoJob(bool silent, bool takeName) {
  TTaviJob* job = shared_.Job.get();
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
  std::string name = Trim(shared_.View.JobNameText());
  if (takeName && !name.empty()) job->Name = name;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job->Module = ModuleDef(module).Name;
  std::string error;
  if (job->Save(error)) return true;
  ShowProblem("job not saved: " + error, true);
  if (!silent)
    shared_.Io.Message(TTaviMessageKind::Error, "Job", "The job was not saved: " + error);
  return false;
}

void TTaviJobPage::SaveOpenJobSilently() {
  if (shared_.Job) SaveJobFromPage(true);
}

void TTaviJobPage::RefreshPage() {
  TTaviJobPageView& view = shared_.View;
  {
    TTaviUpdatingScope updating(shared_);
    if (TTaviJob* job = shared_.Job.get()) {
      view.SetJobNameText(job->Name);
      view.SetJobFolder(ExtractFileName(ExcludeTrailingSeparator(job->Folder)), job->Folder);
      profile_.Show(job->Profile);
      TTaviModuleId id = lmRonchi;
      if (!job->Module.empty() && ModuleIdFromName(job->Module, id)) shared_.SelectModule(id);
      images_.Refresh();
      ShowJobResult();
    } else {
      view.SetJobFolder("no job - New, Open or From set", "");
      images_.Refresh();
      view.SetResultLines({});
      view.ClearMapPicture();
    }
  }
  UpdateButtons();
}

void TTaviJobPage::ShowJobResult() {
  TTaviJob* job = shared_.Job.get();
  shared_.View.SetResultLines(job ? JobResultLines(*job) : std::vector<std::string>());
  shared_.View.ClearMapPicture();
  ShowResultMap();
}

void TTaviJobPage::UpdateButtons() {
  TTaviJobPageState s;
  s.Job = shared_.Job != nullptr;
  s.Running = batch_.Mode() != rmIdle;
  s.Busy = prep_.Busy();
  s.Batch = batch_.IsBatch();
  s.Measuring = measure_.Measuring();
  s.Rows = s.Job ? static_cast<int>(shared_.Job->Images.size()) : 0;
  shared_.View.SetButtons(JobButtons(s));
}

bool TTaviJobPage::NeedJob() {
  if (shared_.Job) return true;
  shared_.Io.Message(TTaviMessageKind::Information, "Job", kNeedJob);
  return false;
}

void TTaviJobPage::JobNewClick() {
  TTaviProfile profile;
  std::string message;
  if (!profile_.FromFields(profile, message)) {
    shared_.Io.Message(TTaviMessageKind::Error, "New job", "Profile: " + message);
    return;
  }
  // The name field names the new job here: the open one keeps its own name.
  if (shared_.Job) SaveFieldsIntoJob(true, false);
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  if (!job->CreateFolder(shared_.Settings.DataDir, Trim(shared_.View.JobNameText()), error)) {
    shared_.Io.Message(TTaviMessageKind::Error, "New job", error);
    return;
  }
  job->Profile = profile;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job->Module = ModuleDef(module).Name;
  SetJob(std::move(job));
  SaveJobFromPage(false);
  Log("new job " + shared_.Job->Folder);
  RefreshPage();
}

void TTaviJobPage::JobOpenClick() {
  std::string folder;
  if (!shared_.Io.SelectFolder("Job folder",
                               IncludeTrailingSeparator(shared_.Settings.DataDir) + "Jobs", folder))
    return;
  // The open job is saved before anything is read: its copy on disk is then
  // the job with the page's edits, and the open job itself stays open.
  SaveOpenJobSilently();
  if (shared_.Job && SameFolder(shared_.Job->Folder, folder)) {
    Log("job is open: " + shared_.Job->Folder);
    RefreshPage();
    return;
  }
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  if (!job->Load(IncludeTrailingSeparator(folder), error)) {
    shared_.Io.Message(TTaviMessageKind::Error, "Open job", error);
    return;
  }
  SetJob(std::move(job));
  Log("job opened " + shared_.Job->Folder);
  RefreshPage();
  if (shared_.Job->CheckImages() > 0) {
    images_.Refresh();
    shared_.Io.Message(TTaviMessageKind::Warning, "Open job",
                       "Some images are missing or changed - see the list (Find folder after "
                       "moving them).");
  }
}

void TTaviJobPage::JobFromSetClick() {
  TTaviFileDialog dialog;
  dialog.Title = "Set of a module";
  dialog.Filter = kJobSetFilter;
  std::vector<std::string> files;
  if (!shared_.Io.OpenFiles(dialog, files) || files.empty()) return;
  const std::string& path = files.front();
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  bool ok = job->CreateFolder(shared_.Settings.DataDir, BaseNameWithoutExt(path), error);
  bool created = ok;
  ok = ok && ReadSet(*job, path, error) && job->Save(error);
  if (!ok) {
    // A folder made for this job only (sets/, out/ and maybe job.ini) goes again.
    if (created) {
      std::error_code ec;
      std::filesystem::remove_all(ExcludeTrailingSeparator(job->Folder), ec);
    }
    shared_.Io.Message(TTaviMessageKind::Error, "Job from set", error);
    return;
  }
  SaveOpenJobSilently();
  SetJob(std::move(job));
  Log("job from " + path + " -> " + shared_.Job->Folder);
  RefreshPage();
}

void TTaviJobPage::JobSaveClick() {
  if (!NeedJob()) return;
  if (!SaveJobFromPage(false)) return;  // the fields stay as typed, to be corrected
  Log("job saved");
  RefreshPage();
}

void TTaviJobPage::ModuleChanged() {
  if (shared_.Updating || !shared_.Job) return;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) shared_.Job->Module = ModuleDef(module).Name;
}

void TTaviJobPage::ImgAddClick() {
  if (NeedJob()) images_.AddClick();
}

void TTaviJobPage::ImgRemoveClick() {
  if (shared_.Job) images_.RemoveClick();
}

void TTaviJobPage::ImgClearClick() {
  if (shared_.Job) images_.ClearClick();
}

void TTaviJobPage::ImgRemapClick() {
  if (shared_.Job) images_.RemapClick();
}

void TTaviJobPage::ChooseCameras() {
  if (shared_.Job && !prep_.Busy()) images_.ChooseCameras();
}

void TTaviJobPage::RunTakeOverClick() {
  if (!NeedJob()) return;
  TTaviModuleId module = lmRonchi;
  if (!ChosenModule(module)) return;
  const TTaviModuleDef& def = ModuleDef(module);
  std::string path = shared_.Job->SetsFolder() + "job" + def.SetExt;
  if (!FileExists(path)) {
    shared_.Io.Message(TTaviMessageKind::Information, "Take over set",
                       "The job has no set of " + def.Name + " yet (" + path +
                           "): open it in the module and save the set there first.");
    return;
  }
  TakeOverSet(*this, path);
}

void TTaviJobPage::CaptureDirClick() {
  std::string folder;
  if (!shared_.Io.SelectFolder("Capture folder", Trim(shared_.View.CaptureDirText()), folder))
    return;
  SetCaptureDirText(folder);
  measure_.CaptureTextChanged(true);
  measure_.CaptureFolderEdited();
}

void TTaviJobPage::CaptureFolderEdited() {
  if (!shared_.Updating) measure_.CaptureFolderEdited();
}

void TTaviJobPage::CaptureTextChanged(bool isFolder) {
  if (!shared_.Updating) measure_.CaptureTextChanged(isFolder);
}

void TTaviJobPage::WatchChanged() {
  if (!shared_.Updating) measure_.WatchChanged();
}

void TTaviJobPage::RedrawPictures() {
  std::string error;
  // A map that cannot be drawn said so in the memo when the job was shown.
  if (shared_.Job) (void)DrawResultMap(*shared_.Job, shared_.View.MapPicture(), error);
  images_.ShowPreview();
}

void TTaviJobPage::ShowResultMap() {
  std::string error;
  if (shared_.Job && !DrawResultMap(*shared_.Job, shared_.View.MapPicture(), error))
    shared_.View.AddResultLine("map: " + error);
}
