#pragma once
// The job page's side of the capture program: the capture folder kept the
// same in both programs, the capture program started with the folder,
// new images of the folder added to the job, and the measurement: a
// generated sequence, the new frames collected, put into the job in place of
// its images, and the job evaluated in batch.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jobs/TaviBatch.h"
#include "jobs/TaviWatch.h"

// What the capture group needs of the page besides the run host.
class TTaviCaptureHost : public TTaviRunHost {
 public:
  virtual std::string CaptureDirText() = 0;
  // Without running the edit's change handler.
  virtual void SetCaptureDirText(const std::string& text) = 0;
  virtual std::string CaptureArgsText() = 0;
  virtual bool WatchChecked() = 0;
  // Without running the box's change handler.
  virtual void SetWatchChecked(bool checked) = 0;
  virtual int MeasureCount() = 0;
  // The folder is read-only and its button disabled while the capture program runs.
  virtual void ShowCaptureRunning(bool running) = 0;
};

class TTaviMeasure {
 public:
  TTaviMeasure(TTaviCaptureHost& host, TTaviSettings& settings, TTaviRunner& runner,
               TTaviUserIo& io, TTaviFolderWatch& watch, TTaviBatchRun& batch);

  std::function<uint64_t()> Clock;
  // Seconds of exposure of an image file (0 when unknown).
  std::function<double(const std::string&)> Exposure;

  // Start of the page: the folder of the capture program's configuration,
  // else the settings' folder.
  std::string InitialCaptureDir();
  bool IsCaptureRunning();
  // The tick's first step: configuration file and running indicator.
  void SyncCaptureFolder();
  void SetCaptureFolder(const std::string& text);
  void CaptureFolderEdited();
  // Any edit of the folder (isFolder) or the parameters.
  void CaptureTextChanged(bool isFolder);
  void StartCaptureWatch();
  void WatchChanged();
  bool StartCapture(const std::vector<std::string>& extra);
  bool WriteMeasureSequence(std::string& path);
  void MeasureClick();
  void StartMeasure();
  void StopMeasure(const std::string& text);
  void FinishMeasure();
  // The tick's guard: a capture program that is gone ends the measurement.
  void MeasureGuard();
  // The tick's last step: new images into the job, or the measurement's frames.
  void PollNewImages();

  bool Measuring() const { return measuring_; }
  int MeasureTarget() const { return target_; }
  const std::vector<std::string>& MeasureFiles() const { return files_; }
  const std::string& Prefix() const { return prefix_; }
  bool CaptureRunning() const { return captureRunning_; }

 private:
  void MeasureStatus();
  void CollectMeasureFiles(std::vector<std::string> files);
  void AddWatchedImages(const std::vector<std::string>& files);
  std::string CaptureDir() { return Trim(host_.CaptureDirText()); }
  static std::string Trim(const std::string& text);

  TTaviCaptureHost& host_;
  TTaviSettings& settings_;
  TTaviRunner& runner_;
  TTaviUserIo& io_;
  TTaviFolderWatch& watch_;
  TTaviBatchRun& batch_;

  bool measuring_ = false;
  int target_ = 0;
  std::vector<std::string> files_;
  TTaviJobImages savedImages_;
  std::string prefix_;
  uint64_t startTick_ = 0;
  std::string cfgStamp_;
  bool captureRunning_ = false;
};

// An argument equal to name or beginning with name + "=" (any letter case).
bool HasArgument(const std::vector<std::string>& args, const std::string& name);
