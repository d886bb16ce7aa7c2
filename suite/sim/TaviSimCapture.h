#pragma once
// The working part of the simulated capture program, without its window:
// the command line, the capture folder kept in its configuration file, the
// instance file while it runs, and a sequence that saves one frame (or one
// frame per camera) per step, each file growing in a few steps before it is
// complete, as a camera download does.

#include <string>
#include <vector>

#include "sim/TaviSimSequence.h"

struct TSimCaptureOptions {
  std::string SequenceFile;          // -sequence FILE
  std::string CaptureDir;            // -capturedir DIR
  std::string Camera;                // -connect NAME
  std::string Profile;               // -profile NAME
  bool Live = false;                 // -live
  bool Minimized = false;            // --minimized
  std::vector<std::string> Ignored;  // arguments it does not know
};

// "-name VALUE" and "-name=VALUE" both work; option names ignore case.
bool ParseSimCaptureArgs(const std::vector<std::string>& args, TSimCaptureOptions& options,
                         std::string& error);

class TSimCaptureSession {
 public:
  TSimCaptureSession() = default;
  ~TSimCaptureSession();  // removes the instance file
  TSimCaptureSession(const TSimCaptureSession&) = delete;
  TSimCaptureSession& operator=(const TSimCaptureSession&) = delete;

  // Reads or writes the capture folder, writes the instance file, reads the
  // sequence. False only when the capture folder cannot be used; a bad
  // sequence leaves the session without one (see Status).
  bool Open(const TSimCaptureOptions& options, std::string& error);

  const std::string& Folder() const { return folder_; }
  bool SetFolder(const std::string& dir, std::string& error);  // also in the configuration
  const std::string& ConfigFile() const { return configFile_; }
  const std::string& InstanceFile() const { return instanceFile_; }

  bool Connected() const { return !camera_.empty(); }
  void Connect(const std::string& camera) { camera_ = camera; }
  const std::string& Camera() const { return camera_; }

  bool HasSequence() const { return hasSequence_; }
  bool SequenceDone() const;
  // Saves the next frame(s) of the sequence; returns the files written.
  std::vector<std::string> WriteNextFrames();
  // Milliseconds between two frames of the current step.
  int FrameIntervalMs() const;
  std::string WriteSnapshot();
  const std::string& Status() const { return status_; }

 private:
  bool NextShot(TSimStep& step);
  int TotalShots() const;
  std::string WriteFrame(const std::string& stem, const TSimStep& step, const std::string& camera,
                         int mcSeq);

  std::string folder_, configFile_, instanceFile_, camera_, status_;
  TSimSequence sequence_;
  bool hasSequence_ = false;
  size_t repeat_ = 0, step_ = 0;
  int shotInStep_ = 0;
  int shots_ = 0;   // shots taken: the MCSEQ of the last one
  int frames_ = 0;  // files written
};
