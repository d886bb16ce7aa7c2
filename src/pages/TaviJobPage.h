#pragma once
// The job page's logic: the one open job, driven by the page's widgets and
// by the main window's tick. The page keeps the job's life (new, open, from
// a set, save) and hosts the runs and the measurement; its profile panel and
// its image list are parts of their own. What the user sees goes to the
// view (the widgets, or a fake in tests); boxes and dialogs go through the
// user interface.

#include <functional>
#include <memory>
#include <string>

#include "jobs/TaviBatch.h"
#include "jobs/TaviMeasure.h"
#include "jobs/TaviWatch.h"
#include "pages/TaviCommands.h"
#include "pages/TaviImagePrep.h"
#include "pages/TaviJobImageList.h"
#include "pages/TaviJobPageHost.h"
#include "pages/TaviJobProfilePanel.h"

// The file dialog filter of sets.
extern const char* const kJobSetFilter;

class TTaviJobPage : private TTaviCaptureHost, private TTaviJobPageHost {
 public:
  TTaviJobPage(TTaviJobPageView& view, TTaviSettings& settings, TTaviRunner& runner,
               TTaviUserIo& io, std::function<void(const std::string&)> log);
  ~TTaviJobPage() override;

  void InitPage();
  void ShutdownPage();
  void Tick();
  // The tick while the main window waits for the modules to close: the run
  // is followed to its end, but nothing is started and nothing asked.
  void ClosingTick();
  bool IsBusy() const { return prep_.Busy(); }

  // "Job: " + text to the main window's log.
  void Log(const std::string& text) override;
  void RefreshPage();
  // Every action of the user begins here: a problem shown from the previous
  // one leaves the status line.
  void BeginAction();
  // The long work that runs (batch, measurement, preparation): the status
  // line's text; "" when none runs.
  std::string Activity() const;
  void ShowJobResult();
  void UpdateButtons() override;
  bool SaveJobFromPage(bool silent) override;
  void ShowResultMap() override;
  // Both pictures drawn again at their present size.
  void RedrawPictures();

  // The page's commands (its buttons, the menu, the shortcuts): the action
  // begins (BeginAction) and is carried out; false for another page's.
  bool RunCommand(TTaviCommandId command);

  // The job row.
  void JobNewClick();
  void JobOpenClick();
  void JobFromSetClick();
  void JobSaveClick();
  void ModuleChanged();
  // The profile panel.
  void ProfileSelected(const std::string& name) { profile_.Selected(name); }
  void ProfileFieldChanged() { profile_.FieldChanged(); }
  void ProfileSaveClick() { profile_.SaveClick(); }
  void ProfileReferenceClick() { profile_.ReferenceClick(); }
  // The image row; each needs an open job.
  void ImgAddClick();
  void ImgRemoveClick();
  void ImgClearClick();
  void ImgRemapClick();
  void ChooseCameras();
  // The image list: a column clicked, a row selected, the previewed file.
  void ImageColumnClick(int column) { images_.ColumnClick(column); }
  void ImageSelected(int index) { images_.Selected(index); }
  const std::string& PreviewFile() const { return images_.PreviewPath(); }
  // The preparation row.
  void ImgQualityClick() { prep_.EvaluateQuality(); }
  void ImgKeepClick() { prep_.KeepBestImages(); }
  void ImgUseClick() { prep_.ToggleUse(); }
  void ImgStackClick() { prep_.StackGroups(); }
  void ImgCalibClick() { prep_.FindCalibration(); }
  // Runs and capture.
  void RunOpenClick() { batch_.OpenInModule(false); }
  void RunBatchClick() { batch_.EvaluateBatch(); }
  void RunTakeOverClick();
  // Stops the measurement or the batch that runs, else starts a measurement.
  void MeasureClick();
  void CaptureStartClick() { measure_.StartCapture({}); }
  void CaptureDirClick();
  void CaptureFolderEdited();
  void CaptureTextChanged(bool isFolder);
  void WatchChanged();

  TTaviJobProfilePanel& Profile() { return profile_; }
  TTaviJobImageList& Images() { return images_; }
  TTaviImagePrep& Prep() { return prep_; }
  TTaviJob* Job() override { return job_.get(); }
  // Takes over a job as the page's job (the previous one is dropped).
  void SetJob(std::unique_ptr<TTaviJob> job);
  TTaviBatchRun& Batch() { return batch_; }
  TTaviMeasure& Measure() { return measure_; }
  TTaviFolderWatch& Watch() { return watch_; }

 private:
  // TTaviCaptureHost
  TTaviJob* OpenJob() override { return job_.get(); }
  void JobChanged() override { RefreshPage(); }
  bool ChosenModule(TTaviModuleId& module) override;
  bool SaveJob(bool silent) override { return SaveJobFromPage(silent); }
  void ImagesChanged() override { images_.Refresh(); }
  void ResultChanged() override { ShowJobResult(); }
  void RunChanged() override { UpdateButtons(); }
  void ShowStatus(const std::string& text) override { SetRunState(text); }
  std::string CaptureFolder() override { return view_.CaptureDirText(); }
  std::string CaptureParameters() override { return view_.CaptureArgsText(); }
  bool AddsNewImages() override { return view_.WatchChecked(); }
  void CaptureFolderChanged(const std::string& folder) override;
  void AddsNewImagesChanged(bool adds) override;
  void CaptureRunningChanged(bool running) override { view_.ShowCaptureRunning(running); }

  // TTaviJobPageHost
  TTaviJobPageView& View() override { return view_; }
  TTaviSettings& Settings() override { return settings_; }
  TTaviUserIo& Io() override { return io_; }
  void SetRunState(const std::string& text) override;
  void ShowProblem(const std::string& text, bool log) override;
  void ClearProblem() override { BeginAction(); }
  void SelectModule(TTaviModuleId id) override;

  bool NeedJob();
  // The fields into the open job and the job saved; takeName: the name field too.
  bool SaveFieldsIntoJob(bool silent, bool takeName);
  void SaveOpenJobSilently();
  void OpenLastJob();

  TTaviJobPageView& view_;
  TTaviSettings& settings_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<TTaviJob> job_;
  // True while the page fills the widgets: their change handlers do nothing.
  bool updating_ = false;
  TTaviJobProfilePanel profile_;
  TTaviJobImageList images_;
  TTaviFolderWatch watch_;
  TTaviBatchRun batch_;
  TTaviMeasure measure_;
  TTaviImagePrep prep_;
  std::string runState_;  // what the status line shows
  bool problemShown_ = false;
};
