#pragma once
// The job page's logic: the one open job, its profile, images, module
// choice, runs, measurement and cameras, driven by the page's widgets
// through the handlers below and by the main window's tick. What the user
// sees goes to the view (the widgets, or a fake in tests); boxes and dialogs
// go through the user interface.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/TaviBatch.h"
#include "jobs/TaviCameras.h"
#include "pages/TaviJobPageRules.h"
#include "jobs/TaviMeasure.h"
#include "jobs/TaviWatch.h"

class TTaviPictureControl;

// The widgets of the page as the logic sees them. Setters never run the
// widgets' change handlers back into the logic.
class TTaviJobPageView {
 public:
  virtual ~TTaviJobPageView() = default;

  virtual TTaviProfileTexts ProfileFields() = 0;
  // The profile name only when not empty.
  virtual void ShowProfileFields(const TTaviProfileTexts& texts) = 0;
  // The saved profiles; the combo box keeps its text.
  virtual void SetProfileNames(const std::vector<std::string>& names) = 0;
  virtual void SetProfileName(const std::string& name) = 0;

  virtual std::string JobNameText() = 0;
  virtual void SetJobNameText(const std::string& text) = 0;
  virtual void SetJobFolder(const std::string& text, const std::string& hint) = 0;
  // Index of the evaluation module in the list (0 = Ronchi ... 4 = Roddier), -1 none.
  virtual int ModuleIndex() = 0;
  virtual void SetModuleIndex(int index) = 0;

  virtual void SetImageRows(const std::vector<TTaviImageRow>& rows) = 0;
  // The image indexes of the selected rows.
  virtual std::vector<int> SelectedImages() = 0;
  virtual void SetImageCount(const std::string& text) = 0;
  virtual void SetCamerasVisible(bool visible) = 0;

  virtual void SetResultLines(const std::vector<std::string>& lines) = 0;
  virtual void AddResultLine(const std::string& line) = 0;
  virtual TTaviPictureControl& MapPicture() = 0;
  virtual TTaviPictureControl& FramePicture() = 0;
  virtual void ClearMapPicture() = 0;

  virtual void SetRunState(const std::string& text) = 0;
  virtual void SetButtons(const TTaviJobButtons& buttons) = 0;

  virtual std::string CaptureDirText() = 0;
  virtual void SetCaptureDirText(const std::string& text) = 0;
  virtual std::string CaptureArgsText() = 0;
  virtual void SetCaptureArgsText(const std::string& text) = 0;
  virtual bool WatchChecked() = 0;
  virtual void SetWatchChecked(bool checked) = 0;
  virtual int MeasureCount() = 0;
  virtual void ShowCaptureRunning(bool running) = 0;
};

// The file dialog filters of the page.
extern const char* const kJobImagesFilter;
extern const char* const kJobSetFilter;

class TTaviJobPage : private TTaviCaptureHost {
 public:
  TTaviJobPage(TTaviJobPageView& view, TTaviSettings& settings, TTaviRunner& runner,
               TTaviUserIo& io, std::function<void(const std::string&)> log);
  ~TTaviJobPage() override;

  void InitPage();
  void ShutdownPage();
  void Tick();
  bool IsBusy() const { return busy_; }

  // "Job: " + text to the main window's log.
  void Log(const std::string& text) override;
  void RefreshPage();
  void RefreshImageList() override;
  void ShowJobResult() override;
  void UpdateButtons() override;
  bool SaveJobFromPage(bool silent) override;
  bool ProfileFromFields(TTaviProfile& profile, std::string& message);
  void ShowProfile(const TTaviProfile& profile);
  void ShowPreview();
  void ShowResultMap();
  // Both pictures drawn again at their present size.
  void RedrawPictures();

  // Job row and profile.
  void JobNewClick();
  void JobOpenClick();
  void JobFromSetClick();
  void JobSaveClick();
  void ProfileSelected(const std::string& name);
  void ProfileSaveClick();
  void ProfileFieldChanged();
  void ModuleChanged();
  // Image row and list.
  void ImgAddClick();
  void ImgRemoveClick();
  void ImgClearClick();
  void ImgRemapClick();
  void ColumnClick(int column);
  void ImageSelected(int index);
  void ChooseCameras();
  // Runs and capture.
  void RunOpenClick() { batch_.OpenInModule(false); }
  void RunBatchClick() { batch_.EvaluateBatch(); }
  void RunTakeOverClick();
  void MeasureClick() { measure_.MeasureClick(); }
  void CaptureStartClick() { measure_.StartCapture({}); }
  void CaptureDirClick();
  void CaptureFolderEdited() {
    if (!updating_) measure_.CaptureFolderEdited();
  }
  void CaptureTextChanged(bool isFolder) {
    if (!updating_) measure_.CaptureTextChanged(isFolder);
  }
  void WatchChanged() {
    if (!updating_) measure_.WatchChanged();
  }

  TTaviJob* Job() { return job_.get(); }
  // Takes over a job as the page's job (the previous one is dropped).
  void SetJob(std::unique_ptr<TTaviJob> job);
  TTaviBatchRun& Batch() { return batch_; }
  TTaviMeasure& Measure() { return measure_; }
  TTaviFolderWatch& Watch() { return watch_; }
  const TTaviImageSort& Sort() const { return sort_; }
  int SelectedImage() const { return selectedImage_; }

 private:
  // TTaviCaptureHost
  TTaviJob* OpenJob() override { return job_.get(); }
  void RefreshJob() override { RefreshPage(); }
  bool ChosenModule(TTaviModuleId& module) override;
  void SetRunState(const std::string& text) override { view_.SetRunState(text); }
  std::string CaptureDirText() override { return view_.CaptureDirText(); }
  void SetCaptureDirText(const std::string& text) override;
  std::string CaptureArgsText() override { return view_.CaptureArgsText(); }
  bool WatchChecked() override { return view_.WatchChecked(); }
  void SetWatchChecked(bool checked) override;
  int MeasureCount() override { return view_.MeasureCount(); }
  void ShowCaptureRunning(bool running) override { view_.ShowCaptureRunning(running); }

  bool NeedJob();
  void ClearPreview();
  // Carries out a camera choice; the line that tells the outcome, empty when refused.
  std::string ApplyCameraChoice(const TTaviCameraChoice& choice);
  void SaveOpenJobSilently();
  void OpenLastJob();
  void RefillProfiles(const std::string& keepText);
  void SelectModule(TTaviModuleId id);
  void SaveQuietly();

  TTaviJobPageView& view_;
  TTaviSettings& settings_;
  TTaviRunner& runner_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> onLog_;
  std::unique_ptr<TTaviJob> job_;
  TTaviFolderWatch watch_;
  bool updating_ = false;
  TTaviImageSort sort_;
  int selectedImage_ = -1;
  std::string previewPath_;  // the file the preview shows
  TTaviBatchRun batch_;
  TTaviMeasure measure_;
  bool busy_ = false;
  bool camerasVisible_ = false;
};
