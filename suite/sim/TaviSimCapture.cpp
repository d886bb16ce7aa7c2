/*
 * Plays a capture sequence into synthetic FITS files and keeps the state that goes with it:
 * folder, camera, status text and a cursor over repeats, steps and shots. Open has to come first,
 * because it settles the folder and reads the sequence; after that, each WriteNextFrames call
 * moves the cursor by one shot and writes one file per camera. A separate shot counter decides
 * when the sequence is done, so cursor and counter must advance together. Environment variables
 * set frame size, pacing, a default camera and the camera list.
 */
#include "sim/TaviSimCapture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "sim/TaviSimEnv.h"
#include "sim/TaviSimFits.h"

namespace {

// The option name of arg ("-sequence" of "-sequence=x"), lower-case.
std::string OptionName(const std::string& arg) { return LowerCase(arg.substr(0, arg.find('='))); }

// Keeps the size preset in the frame unless the variable holds two numbers, each from 16 to 8192:
// "640x480" is taken, while "640" or "8x8" changes nothing.
void FrameSize(TSimFrameSpec& frame) {
  std::vector<std::string> wh = SplitText(SimEnv("TAVI_SIM_FRAME_SIZE"), 'x');
  int w = 0, h = 0;
  if (wh.size() == 2 && TryParseInt(wh[0], w) && TryParseInt(wh[1], h) && w >= 16 && h >= 16 &&
      w <= 8192 && h <= 8192) {
    frame.Width = w;
    frame.Height = h;
  }
}

// FITS dates have a "T" between date and time where DateTimeText puts a space.
std::string DateObs() {
  std::string t = DateTimeText(NowUtc());
  std::replace(t.begin(), t.end(), ' ', 'T');
  return t;
}

// Writes the file under its final name in a few pieces, as a camera download
// does, so that a folder watch sees it grow before it is complete.
bool WriteGrowing(const std::string& path, const std::string& bytes) {
  int steps = std::clamp(SimEnvInt("TAVI_SIM_GROW_STEPS", 4), 1, 100);
  int pauseMs = std::clamp(SimEnvInt("TAVI_SIM_GROW_MS", 40), 0, 5000);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Rounded up so that the pieces cover all bytes within the given steps: 10 bytes in 4 steps give
  // a chunk of 3 and writes of 3, 3, 3 and 1.
  size_t chunk = (bytes.size() + static_cast<size_t>(steps) - 1) / static_cast<size_t>(steps);
  bool ok = true;
  for (size_t pos = 0; pos < bytes.size() && ok; pos += chunk) {
    if (pos > 0 && pauseMs > 0) ::usleep(static_cast<useconds_t>(pauseMs) * 1000);
    size_t n = std::min(chunk, bytes.size() - pos);
    // The flush hands each piece to the system at once; without it the pieces could stay in the
    // stdio buffer and the file would not be seen growing.
    ok = std::fwrite(bytes.data() + pos, 1, n, f) == n && std::fflush(f) == 0;
  }
  // fclose stands first so that the file is closed even after a failed write, and its own failure
  // counts too, since it may still have data to flush.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool ParseSimCaptureArgs(const std::vector<std::string>& args, TSimCaptureOptions& options,
                         std::string& error) {
  options = TSimCaptureOptions();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = OptionName(arg);
    std::string* target = name == "-sequence"     ? &options.SequenceFile
                          : name == "-capturedir" ? &options.CaptureDir
                          : name == "-connect"    ? &options.Camera
                          : name == "-profile"    ? &options.Profile
                                                  : nullptr;
    // A value after "=" is taken from the same argument, otherwise the next argument is consumed
    // whatever it looks like. Only a missing next argument makes the parser fail.
    if (target) {
      if (arg.find('=') != std::string::npos) {
        *target = arg.substr(arg.find('=') + 1);
      } else if (i + 1 < args.size()) {
        *target = args[++i];
      } else {
        error = arg + " needs a value";
        return false;
      }
    } else if (name == "-live") {
      options.Live = true;
    } else if (name == "--minimized") {
      options.Minimized = true;
    } else {
      // Unknown arguments are collected instead of refused, so a caller may pass options that the
      // simulator has no use for.
      options.Ignored.push_back(arg);
    }
  }
  return true;
}

// An empty name means that Open never wrote the file, so there is nothing to remove. An unreadable
// file is left alone, and no exception may leave a destructor.
TSimCaptureSession::~TSimCaptureSession() {
  if (instanceFile_.empty()) return;
  std::vector<std::string> lines;
  try {
    LoadTextUtf8(instanceFile_, lines);
  } catch (...) {
    return;
  }
  // Another instance may have taken the file over meanwhile.
  if (!lines.empty() && Trim(lines[0]) == std::to_string(::getpid()))
    DeleteFileIfExists(instanceFile_);
}

bool TSimCaptureSession::SetFolder(const std::string& dir, std::string& error) {
  std::string folder = ExcludeTrailingSeparator(ExpandFileName(Trim(dir)));
  if (folder.empty() || !ForceDirectories(folder)) {
    error = "cannot use the capture folder " + dir;
    return false;
  }
  folder_ = folder;
  TTaviIniFile ini;
  ini.LoadFile(configFile_);
  // The configuration file is rewritten only when the folder really changed.
  if (ini.ReadString("Capture", "Folder") == folder_ && ini.SectionExists("Capture")) return true;
  ini.WriteString("Capture", "Folder", folder_);
  return ini.SaveFile(configFile_, error);
}

bool TSimCaptureSession::Open(const TSimCaptureOptions& options, std::string& error) {
  configFile_ = ProgramConfigFile("TaviCapture");
  TTaviIniFile ini;
  ini.LoadFile(configFile_);
  // The folder comes from the command line, else from the configuration, else from the default
  // data folder; SetFolder then creates it and stores the choice for the next start.
  std::string folder = Trim(options.CaptureDir);
  if (folder.empty()) folder = Trim(ini.ReadString("Capture", "Folder"));
  if (folder.empty()) folder = DefaultDataDir() + "Capture";
  if (!SetFolder(folder, error)) return false;

  instanceFile_ = ProgramConfigSubdir("TaviCapture") + "instance.pid";
  if (!WriteFileBytes(instanceFile_, std::to_string(::getpid()) + "\n")) {
    error = "cannot write " + instanceFile_;
    // Cleared so that the destructor does not go looking for a file that was not written.
    instanceFile_.clear();
    return false;
  }
  camera_ = options.Camera.empty() ? SimEnv("TAVI_SIM_CONNECT") : options.Camera;
  status_ = "no sequence";
  if (!options.SequenceFile.empty()) {
    std::string seqError;
    hasSequence_ = ReadSimSequence(options.SequenceFile, sequence_, seqError);
    if (!hasSequence_) status_ = seqError;
  }
  if (hasSequence_) {
    // The environment supplies camera names only when the sequence lists none; blank entries
    // between commas are dropped.
    if (sequence_.Cameras.empty())
      for (const std::string& c : SplitText(SimEnv("TAVI_SIM_CAMERAS"), ','))
        if (!Trim(c).empty()) sequence_.Cameras.push_back(Trim(c));
    status_ = Connected() ? "sequence " + options.SequenceFile
                          : "sequence waits for a camera (Connect, or -connect NAME)";
  }
  return true;
}

// Enabled steps of 10 and 5 shots with 2 repeats make 30. Disabled steps must be left out here as
// NextShot leaves them out, or SequenceDone would wait for shots that never come.
int TSimCaptureSession::TotalShots() const {
  int perRepeat = 0;
  for (const TSimStep& s : sequence_.Steps)
    if (s.Enabled) perRepeat += s.Count;
  return perRepeat * sequence_.Repeats;
}

bool TSimCaptureSession::SequenceDone() const { return !hasSequence_ || shots_ >= TotalShots(); }

// Resumes where the last call stopped, as the position lives in repeat_, step_ and shotInStep_.
// Steps A with 2 shots and B with 1, repeated twice, come out as A A B A A B. After a shot, step_
// stays on its step until the next call, so FrameIntervalMs still sees the exposure of the shot
// just taken.
bool TSimCaptureSession::NextShot(TSimStep& step) {
  while (repeat_ < static_cast<size_t>(sequence_.Repeats)) {
    while (step_ < sequence_.Steps.size()) {
      const TSimStep& s = sequence_.Steps[step_];
      if (s.Enabled && shotInStep_ < s.Count) {
        step = s;
        ++shotInStep_;
        return true;
      }
      ++step_;
      shotInStep_ = 0;
    }
    ++repeat_;
    step_ = 0;
  }
  return false;
}

std::string TSimCaptureSession::WriteFrame(const std::string& stem, const TSimStep& step,
                                           const std::string& camera, int mcSeq) {
  std::string path;
  // Takes the first free number from _0001 up, so existing frames are never overwritten, even
  // those of an earlier run.
  for (int n = 1;; ++n) {
    path = IncludeTrailingSeparator(folder_) + stem + Format("_%04d.fits", n);
    if (!PathExists(path)) break;
  }
  TSimFrameSpec frame;
  FrameSize(frame);
  frame.Type = step.Type;
  frame.ExposureS = step.Exposure;
  frame.Index = shots_;
  frame.Target = sequence_.Target;
  frame.Filter = step.Filter;
  frame.Camera = camera;
  frame.McSeq = mcSeq;
  frame.Gain = step.Gain;
  frame.Offset = step.Offset;
  frame.Bin = step.Bin;
  std::string bytes = SimFitsHeader(frame, DateObs()) + SimFitsData(SimFramePixels(frame));
  if (!WriteGrowing(path, bytes)) {
    status_ = "cannot write " + path;
    return std::string();
  }
  ++frames_;
  return path;
}

std::vector<std::string> TSimCaptureSession::WriteNextFrames() {
  std::vector<std::string> written;
  TSimStep step;
  if (!Connected() || SequenceDone() || !NextShot(step)) return written;
  // Counted before writing because the frames carry the number; a failed write therefore uses up
  // its shot as well.
  ++shots_;
  std::vector<std::string> cameras = sequence_.Cameras;
  bool synchronized = !cameras.empty();
  // Without a camera list, one nameless entry makes the loop write a single frame, with 0 as its
  // McSeq. Listed cameras share the shot number, which ties their frames together.
  if (!synchronized) cameras.push_back(std::string());
  for (const std::string& camera : cameras) {
    std::string path =
        WriteFrame(SimFrameStem(sequence_, step, camera), step, camera, synchronized ? shots_ : 0);
    if (!path.empty()) written.push_back(path);
  }
  // Progress is reported only when every camera delivered its frame; otherwise the error text set
  // by WriteFrame stays visible.
  if (written.size() == cameras.size())
    status_ = Format("%d of %d shot(s) saved, last %s", shots_, TotalShots(),
                     ExtractFileName(written.back()));
  if (SequenceDone() && written.size() == cameras.size()) status_ += " - sequence finished";
  return written;
}

// A value of 0 or more from the environment wins. Otherwise the exposure is used, held between 100
// and 2000 ms: 0.5 s waits 500 ms, 30 s only 2000 ms.
int TSimCaptureSession::FrameIntervalMs() const {
  int env = SimEnvInt("TAVI_SIM_FRAME_MS", -1);
  if (env >= 0) return env;
  double exposure = step_ < sequence_.Steps.size() ? sequence_.Steps[step_].Exposure : 1;
  return static_cast<int>(std::clamp(exposure * 1000, 100.0, 2000.0));
}

std::string TSimCaptureSession::WriteSnapshot() {
  TSimStep step;
  step.Exposure = 1;
  // Raised just for this frame, so that it gets the next index, and lowered again below; otherwise
  // a snapshot would count as a shot and the sequence would end early.
  ++shots_;
  std::string stem = SimFileTarget(sequence_.Target) + "_snapshot";
  std::string path = WriteFrame(stem, step, std::string(), 0);
  --shots_;
  if (!path.empty()) status_ = "snapshot " + ExtractFileName(path);
  return path;
}
