#include "pages/TaviJobPage.h"

#include <filesystem>
#include <set>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviCameras.h"
#include "pages/TaviJobPictures.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviRunner.h"
#include "results/TaviDraw.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"

const char* const kJobImagesFilter =
    "Images (FITS, XISF, PNG, TIFF, JPEG, BMP, "
    "RAW)|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.FITS;*.FIT;*.XISF;*."
    "PNG;*.TIF;*.TIFF;*.JPG;*.BMP;*.cr2;*.cr3;*.nef;*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw;*."
    "CR2;*.CR3;*.NEF;*.ARW;*.DNG;*.ORF;*.RW2;*.RAF;*.PEF;*.SRW";
const char* const kJobSetFilter =
    "Sets of the modules|*.ronchiset;*.ifset;*.shset;*.foucaultset;*.roddierset";

namespace {

const char* const kNeedJob = "Create or open a job first (New, Open, From set).";

// Sets a flag for the lifetime of the object, so that the widgets' change
// handlers do nothing while the page fills them.
class TUpdating {
 public:
  explicit TUpdating(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TUpdating() { flag_ = old_; }

 private:
  bool& flag_;
  bool old_;
};

TTaviModuleId ModuleOfIndex(int index) {
  return static_cast<TTaviModuleId>(static_cast<int>(lmRonchi) + index);
}

}  // namespace

TTaviJobPage::TTaviJobPage(TTaviJobPageView& view, TTaviSettings& settings, TTaviRunner& runner,
                           TTaviUserIo& io, std::function<void(const std::string&)> log)
    : view_(view),
      settings_(settings),
      runner_(runner),
      io_(io),
      onLog_(std::move(log)),
      batch_(*this, settings, runner, io),
      measure_(*this, settings, runner, io, watch_, batch_) {}

TTaviJobPage::~TTaviJobPage() = default;

void TTaviJobPage::Log(const std::string& text) {
  if (onLog_) onLog_("Job: " + text);
}

void TTaviJobPage::InitPage() {
  {
    TUpdating updating(updating_);
    sort_ = {};
    selectedImage_ = -1;
    view_.SetModuleIndex(0);
    RefillProfiles(view_.ProfileFields().Name);
    ShowProfile(DefaultProfile());
    view_.SetCaptureDirText(measure_.InitialCaptureDir());
    view_.SetCaptureArgsText(settings_.CaptureArgs);
    OpenLastJob();
  }
  RefreshPage();
  view_.SetWatchChecked(settings_.CaptureWatch);
  if (settings_.CaptureWatch) measure_.StartCaptureWatch();
}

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
    Log("last job not opened: " + error);
}

void TTaviJobPage::ShutdownPage() {
  if (job_) {
    batch_.MarkInterrupted();
    SaveJobFromPage(true);
  }
  settings_.CaptureDir = Trim(view_.CaptureDirText());
  settings_.CaptureArgs = Trim(view_.CaptureArgsText());
  settings_.CaptureWatch = view_.WatchChecked();
  watch_.StopWatch();
  job_.reset();
}

void TTaviJobPage::Tick() {
  if (busy_) return;
  measure_.SyncCaptureFolder();
  measure_.MeasureGuard();
  batch_.PollRun();
  measure_.PollNewImages();
}

void TTaviJobPage::ClearPreview() {
  selectedImage_ = -1;
  previewPath_.clear();
  view_.FramePicture().SetPicture(QImage());
}

void TTaviJobPage::SetJob(std::unique_ptr<TTaviJob> job) {
  job_ = std::move(job);
  ClearPreview();
  if (job_) settings_.LastJob = ExcludeTrailingSeparator(job_->Folder);
}

bool TTaviJobPage::ChosenModule(TTaviModuleId& module) {
  int index = view_.ModuleIndex();
  if (index < 0 || index > static_cast<int>(lmRoddier) - static_cast<int>(lmRonchi)) return false;
  module = ModuleOfIndex(index);
  return true;
}

void TTaviJobPage::SelectModule(TTaviModuleId id) {
  if (id < lmRonchi || id > lmRoddier) return;
  TUpdating updating(updating_);
  view_.SetModuleIndex(static_cast<int>(id) - static_cast<int>(lmRonchi));
}

void TTaviJobPage::SetCaptureDirText(const std::string& text) {
  TUpdating updating(updating_);
  view_.SetCaptureDirText(text);
}

void TTaviJobPage::SetWatchChecked(bool checked) {
  TUpdating updating(updating_);
  view_.SetWatchChecked(checked);
}

bool TTaviJobPage::ProfileFromFields(TTaviProfile& profile, std::string& message) {
  return ProfileFromTexts(view_.ProfileFields(), profile, message);
}

void TTaviJobPage::ShowProfile(const TTaviProfile& profile) {
  TUpdating updating(updating_);
  TTaviProfileTexts texts = ProfileTexts(profile);
  view_.ShowProfileFields(texts);
}

void TTaviJobPage::RefillProfiles(const std::string& keepText) {
  std::vector<std::string> names;
  ListProfiles(names);
  TUpdating updating(updating_);
  view_.SetProfileNames(names);
  view_.SetProfileName(keepText);
}

bool TTaviJobPage::SaveJobFromPage(bool silent) {
  if (!job_) return false;
  TTaviProfile profile;
  std::string message;
  if (ProfileFromFields(profile, message))
    job_->Profile = profile;
  else if (!silent)
    Log("profile not taken over: " + message);
  std::string name = Trim(view_.JobNameText());
  if (!name.empty()) job_->Name = name;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job_->Module = ModuleDef(module).Name;
  std::string error;
  if (job_->Save(error)) return true;
  Log("job not saved: " + error);
  if (!silent) io_.Message(TTaviMessageKind::Error, "Job", "The job was not saved: " + error);
  return false;
}

void TTaviJobPage::SaveQuietly() {
  std::string error;
  if (job_ && !job_->Save(error)) Log("job not saved: " + error);
}

void TTaviJobPage::SaveOpenJobSilently() {
  if (job_) SaveJobFromPage(true);
}

void TTaviJobPage::RefreshPage() {
  {
    TUpdating updating(updating_);
    if (job_) {
      view_.SetJobNameText(job_->Name);
      view_.SetJobFolder(ExtractFileName(ExcludeTrailingSeparator(job_->Folder)), job_->Folder);
      ShowProfile(job_->Profile);
      TTaviModuleId id = lmRonchi;
      if (!job_->Module.empty() && ModuleIdFromName(job_->Module, id)) SelectModule(id);
      RefreshImageList();
      ShowJobResult();
    } else {
      view_.SetJobFolder("no job - New, Open or From set", "");
      RefreshImageList();
      view_.SetResultLines({});
      view_.ClearMapPicture();
    }
  }
  UpdateButtons();
}

void TTaviJobPage::RefreshImageList() {
  if (job_ && TagCameraSettings(*job_) > 0 && !job_->Folder.empty()) SaveQuietly();
  bool cameras = job_ && !CameraIds(*job_).empty();
  if (cameras != camerasVisible_) {
    camerasVisible_ = cameras;
    view_.SetCamerasVisible(cameras);
  }
  if (!job_) {
    view_.SetImageRows({});
    view_.SetImageCount("");
    return;
  }
  // The preview goes when its image is no longer the job's (removed or replaced).
  if (selectedImage_ >= 0 && (selectedImage_ >= static_cast<int>(job_->Images.size()) ||
                              job_->ImagePath(selectedImage_) != previewPath_))
    ClearPreview();
  view_.SetImageRows(ImageRows(*job_, sort_));
  view_.SetImageCount(ImageCountText(*job_));
}

void TTaviJobPage::ShowJobResult() {
  view_.SetResultLines(job_ ? JobResultLines(*job_) : std::vector<std::string>());
  view_.ClearMapPicture();
  ShowResultMap();
}

void TTaviJobPage::UpdateButtons() {
  TTaviJobPageState s;
  s.Job = job_ != nullptr;
  s.Running = batch_.Mode() != rmIdle;
  s.Busy = busy_;
  s.Batch = batch_.IsBatch();
  s.Measuring = measure_.Measuring();
  s.Rows = job_ ? static_cast<int>(job_->Images.size()) : 0;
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
  if (!ProfileFromFields(profile, message)) {
    io_.Message(TTaviMessageKind::Error, "New job", "Profile: " + message);
    return;
  }
  SaveOpenJobSilently();
  auto job = std::make_unique<TTaviJob>();
  std::string error;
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
  auto job = std::make_unique<TTaviJob>();
  std::string error;
  if (!job->Load(IncludeTrailingSeparator(folder), error)) {
    io_.Message(TTaviMessageKind::Error, "Open job", error);
    return;
  }
  SaveOpenJobSilently();
  SetJob(std::move(job));
  Log("job opened " + job_->Folder);
  RefreshPage();
  if (job_->CheckImages() > 0) {
    RefreshImageList();
    io_.Message(TTaviMessageKind::Warning, "Open job",
                "Some images are missing or changed - see the list (Find folder after moving "
                "them).");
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
  bool created = ok;
  ok = ok && ReadSet(*job, path, error) && job->Save(error);
  if (!ok) {
    // A folder made for this job only (sets/, out/ and maybe job.ini) goes again.
    if (created) {
      std::error_code ec;
      std::filesystem::remove_all(ExcludeTrailingSeparator(job->Folder), ec);
    }
    io_.Message(TTaviMessageKind::Error, "Job from set", error);
    return;
  }
  SaveOpenJobSilently();
  SetJob(std::move(job));
  Log("job from " + path + " -> " + job_->Folder);
  RefreshPage();
}

void TTaviJobPage::JobSaveClick() {
  if (!NeedJob()) return;
  if (SaveJobFromPage(false)) Log("job saved");
  RefreshPage();
}

void TTaviJobPage::ProfileSelected(const std::string& name) {
  if (updating_) return;
  TTaviProfile profile;
  if (!LoadProfile(name, profile)) return;
  ShowProfile(profile);
  if (job_) job_->Profile = profile;
}

void TTaviJobPage::ProfileSaveClick() {
  TTaviProfile profile;
  std::string message;
  if (ProfileFromFields(profile, message) && SaveProfile(profile, message)) {
    RefillProfiles(profile.Name);
    Log("profile saved: " + ProfileFileName(profile.Name));
    return;
  }
  io_.Message(TTaviMessageKind::Error, "Profile", "Not saved: " + message);
}

void TTaviJobPage::ProfileFieldChanged() {
  if (updating_ || !job_) return;
  TTaviProfile profile;
  std::string message;
  if (ProfileFromFields(profile, message)) job_->Profile = profile;
}

void TTaviJobPage::ModuleChanged() {
  if (updating_ || !job_) return;
  TTaviModuleId module = lmRonchi;
  if (ChosenModule(module)) job_->Module = ModuleDef(module).Name;
}

void TTaviJobPage::ImgAddClick() {
  if (!NeedJob()) return;
  TTaviFileDialog dialog;
  dialog.Title = "Images for the job";
  dialog.Filter = kJobImagesFilter;
  dialog.MultiSelect = true;
  dialog.MustExist = true;
  dialog.InitialDir = job_->SourceDir.empty() ? Trim(view_.CaptureDirText()) : job_->SourceDir;
  std::vector<std::string> files;
  if (!io_.OpenFiles(dialog, files)) return;
  for (const std::string& file : files) job_->AddImage(file, {});
  SaveJobFromPage(true);
  RefreshImageList();
  UpdateButtons();
}

void TTaviJobPage::ImgRemoveClick() {
  if (!job_) return;
  std::vector<int> selected = view_.SelectedImages();
  if (selected.empty()) return;
  std::set<int> drop(selected.begin(), selected.end());
  TTaviJobImages kept;
  for (size_t i = 0; i < job_->Images.size(); ++i)
    if (drop.count(static_cast<int>(i)) == 0) kept.push_back(job_->Images[i]);
  int removed = static_cast<int>(job_->Images.size() - kept.size());
  job_->Images = std::move(kept);
  ClearPreview();
  SaveJobFromPage(true);
  Log(Format("%d image(s) removed from the job (the files stay)", removed));
  RefreshImageList();
  UpdateButtons();
}

void TTaviJobPage::ImgClearClick() {
  if (!job_) return;
  if (io_.Ask(TTaviMessageKind::Confirmation, "Job",
              "Remove all images from the job? (The files "
              "stay.)",
              TTaviQuestion::YesNo) != TTaviAnswer::Yes)
    return;
  job_->Images.clear();
  job_->SourceDir.clear();
  ClearPreview();
  SaveJobFromPage(true);
  RefreshImageList();
  UpdateButtons();
}

void TTaviJobPage::ImgRemapClick() {
  if (!job_) return;
  std::string folder;
  if (!io_.SelectFolder("Capture folder", job_->SourceDir, folder)) return;
  int missing = 0;
  if (job_->FindImageFolder(folder, missing)) {
    SaveJobFromPage(true);
    Log("images found in " + job_->SourceDir);
  } else {
    io_.Message(TTaviMessageKind::Warning, "Find folder",
                Format("%d image(s) of the job are not in this folder.", missing));
  }
  RefreshImageList();
}

void TTaviJobPage::ColumnClick(int column) {
  sort_.Click(column);
  RefreshImageList();
}

void TTaviJobPage::ImageSelected(int index) {
  if (!job_ || index < 0 || index >= static_cast<int>(job_->Images.size())) return;
  if (index == selectedImage_) return;
  selectedImage_ = index;
  ShowPreview();
}

void TTaviJobPage::RunTakeOverClick() {
  if (!NeedJob()) return;
  TTaviModuleId module = lmRonchi;
  if (!ChosenModule(module)) return;
  const TTaviModuleDef& def = ModuleDef(module);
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
  SetCaptureDirText(folder);
  measure_.CaptureTextChanged(true);
  measure_.CaptureFolderEdited();
}

void TTaviJobPage::ChooseCameras() {
  if (!job_ || busy_) return;
  std::vector<std::string> cameras = CameraIds(*job_);
  if (cameras.empty()) {
    io_.Message(TTaviMessageKind::Information, "Synchronized sequence",
                "No image of the job comes from a synchronized sequence (FITS cards CAMID / "
                "MCSEQ).");
    return;
  }
  std::vector<TTaviCameraChoice> choices = CameraChoices(cameras);
  std::vector<std::string> texts;
  for (const TTaviCameraChoice& c : choices) texts.push_back(c.Text);
  int index = -1;
  if (!io_.Choose("Synchronized sequence", CameraChoicePrompt(cameras), texts, index)) return;
  std::string outcome = ApplyCameraChoice(choices[static_cast<size_t>(index)]);
  if (!outcome.empty()) {
    Log(outcome);
    // Also on the page: the list alone does not tell what the choice did.
    view_.SetRunState(outcome);
  }
  SaveJobFromPage(true);
  RefreshImageList();
  UpdateButtons();
}

std::string TTaviJobPage::ApplyCameraChoice(const TTaviCameraChoice& choice) {
  if (choice.Kind == 0) {
    UseOnlyCamera(*job_, "");
    return "cameras: the images of all cameras are used";
  }
  if (choice.Kind == 1) {
    int n = UseOnlyCamera(*job_, choice.First);
    return Format("cameras: only %s (%d image(s)), the others rejected by hand", choice.First, n);
  }
  int pairs = 0, unpaired = 0;
  std::string error;
  if (!PairByMcSeq(*job_, choice.First, choice.Second, pairs, unpaired, error)) {
    io_.Message(TTaviMessageKind::Warning, "Synchronized sequence", error);
    return std::string();
  }
  SelectModule(lmRoddier);
  job_->Module = ModuleDef(lmRoddier).Name;
  return Format("cameras: %d INTRA / EXTRA pair(s) %s / %s by MCSEQ, %d image(s) without a partner",
                pairs, choice.First, choice.Second, unpaired);
}

void TTaviJobPage::ShowPreview() {
  if (!job_ || selectedImage_ < 0 || selectedImage_ >= static_cast<int>(job_->Images.size()))
    return;
  TTaviBusyScope busy(io_);
  previewPath_ = job_->ImagePath(selectedImage_);
  DrawPreview(*job_, selectedImage_, view_.FramePicture());
}

void TTaviJobPage::RedrawPictures() {
  std::string error;
  if (job_) DrawResultMap(*job_, view_.MapPicture(), error);
  ShowPreview();
}

void TTaviJobPage::ShowResultMap() {
  std::string error;
  if (job_ && !DrawResultMap(*job_, view_.MapPicture(), error))
    view_.AddResultLine("map: " + error);
}
