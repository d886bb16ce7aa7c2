#pragma once
// A job's side of the capture program: the capture folder kept the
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

// What the capture side needs of its host besides the run's: the capture
// folder and the capture program's parameters as the user gave them, whether
// new images are wanted in the job, and telling the user what changed.
class TTaviCaptureHost : public TTaviRunHost {
 public:
  virtual std::string CaptureFolder() = 0;
  virtual std::string CaptureParameters() = 0;
  // New complete images of the capture folder go into the open job.
  virtual bool AddsNewImages() = 0;
  // The capture folder is another now (the capture program's).
  virtual void CaptureFolderChanged(const std::string& folder) = 0;
  // New images are added now, or no longer (the folder was not found).
  virtual void AddsNewImagesChanged(bool adds) = 0;
  // The capture folder is not to be changed here while the capture program runs.
  virtual void CaptureRunningChanged(bool running) = 0;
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
  // Collects count new images of the capture folder.
  void StartMeasure(int count);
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
  std::string CaptureDir() { return Trim(host_.CaptureFolder()); }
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
