// Calibration at camera sizes: a dark master from 20 frames of 3000 x 2000
// against stacking the same frames (read, combined with the same method,
// written), reusing that master, and bias + dark + flat applied to a
// 6000 x 4000 plane.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "../tests/support/TaviCalibFrames.h"
#include "analysis/TaviStack.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviFitsWriter.h"

namespace {

// Times building a dark master, finding it again, stacking the same files by hand, and calibrating
// one large plane. The first three share a set of dark files that is written on first use into a
// folder of this process, and the masters go into a subfolder of it. The build benchmark deletes
// its master before each pass, while the reuse benchmark makes sure that one exists before its
// loop starts. The calibration benchmark works on planes in memory and touches no files.
constexpr int kDarkFrames = 20;

// 20 synthetic 16-bit dark frames of 3000 x 2000, written once per run.
const TStringArray& DarkFrameFiles() {
  static TStringArray files;
  if (!files.empty()) return files;
  const std::string folder = Format("/tmp/tavi-bench-calib-%d/", static_cast<int>(::getpid()));
  ForceDirectories(folder);
  TSynthCalibModel m;
  m.Width = 3000;
  m.Height = 2000;
  for (int i = 0; i < kDarkFrames; ++i) {
    files.push_back(folder + Format("dark%02d.fits", i));
    // The seed changes with i, so the frames differ in their noise as real darks do.
    SynthWriteCalibFrame(files.back(), m, scfDark, 300, -10, 100 + static_cast<uint32_t>(i));
  }
  // Registered after the static list was constructed, so at exit it runs before the list is
  // destroyed and files[0] can still be read. It also removes the masters and the stack written
  // below the folder.
  std::atexit([] { std::filesystem::remove_all(ExtractFileDir(files[0])); });
  return files;
}

void SetRates(benchmark::State& state, double frames, double pixelsPerFrame) {
  state.counters["frames/s"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mpx/s"] = benchmark::Counter(frames * pixelsPerFrame / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildDarkMaster(benchmark::State& state) {
  const TStringArray& frames = DarkFrameFiles();
  const std::string folder = ExtractFilePath(frames[0]) + "masters";
  // This must be the very name BuildMaster gives the master of these frames; otherwise the
  // deletion would miss it and the loop would time the reuse.
  const std::string master = IncludeTrailingSeparator(folder) +
                             MasterFileName(lckDark, MasterSignature(lckDark, frames, ""));
  for (auto _ : state) {
    DeleteFileIfExists(master);  // no reuse: combine every time
    std::string path, message, error;
    if (!BuildMaster(lckDark, frames, "", folder, path, message, error))
      state.SkipWithError(error.c_str());
    // The label is the message up to " ->"; without that mark find returns npos and the whole
    // message is shown.
    state.SetLabel(message.substr(0, message.find(" ->")));
  }
  SetRates(state, kDarkFrames, 3000.0 * 2000.0);
}
BENCHMARK(BM_BuildDarkMaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same frames again: the master is reused once it reads completely.
void BM_ReuseDarkMaster(benchmark::State& state) {
  const TStringArray& frames = DarkFrameFiles();
  const std::string folder = ExtractFilePath(frames[0]) + "masters";
  std::string path, message, error;
  // Builds the master if it is not there yet, so this benchmark also works when it is run alone.
  if (!BuildMaster(lckDark, frames, "", folder, path, message, error))
    state.SkipWithError(error.c_str());
  for (auto _ : state) {
    // A silent rebuild would succeed too but take far longer, so the message must say that the
    // master was reused.
    if (!BuildMaster(lckDark, frames, "", folder, path, message, error) ||
        message.find(" reused ") == std::string::npos)
      state.SkipWithError(("not reused: " + message + error).c_str());
  }
  // One frame per pass, the master, against 20 in the build: 6 Mpx count here and 120 Mpx there.
  SetRates(state, 1, 3000.0 * 2000.0);
}
BENCHMARK(BM_ReuseDarkMaster)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work done by hand: read the planes, StackFrames with the method the
// master build uses (automatic, no normalisation), write the float FITS.
void BM_StackSameDarkFrames(benchmark::State& state) {
  const TStringArray& frames = DarkFrameFiles();
  const std::string out = ExtractFilePath(frames[0]) + "stack.fits";
  for (auto _ : state) {
    std::vector<TDoubleImage> planes(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      TFitsHeader header;
      ReadFitsPlane(frames[i], planes[i], header);
    }
    TTaviStackOptions options = DefaultStackOptions();
    options.Normalize = 0;
    TTaviStackResult result;
    std::string error;
    if (!StackFrames(planes, options, result, error)) state.SkipWithError(error.c_str());
    if (!WriteFitsFloat(out, result.Image, {}, error)) state.SkipWithError(error.c_str());
    // Takes the method from the result, not from the options, so the label names what the
    // automatic choice came to.
    state.SetLabel(StackMethodName(result.Method));
  }
  SetRates(state, kDarkFrames, 3000.0 * 2000.0);
}
BENCHMARK(BM_StackSameDarkFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Masters of 6000 x 4000 with a small structure, as a prepared set holds them.
TTaviCalibMasters LargeMasters(bool scaled) {
  TTaviCalibMasters m;
  const int w = 6000, h = 4000;
  m.Dark.Planes[0] = TDoubleImage(w, h, TPlaneNoFill{});
  m.Bias.Planes[0] = TDoubleImage(w, h, TPlaneNoFill{});
  m.Flat.Planes[0] = TDoubleImage(w, h, TPlaneNoFill{});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      m.Bias.Planes[0][y][x] = 1000 + (x % 7);
      // The bias of the same column plus 20 to 24 counts: at x = 8, y = 7 the bias is 1001 and the
      // dark 1001 + 20 + 2 = 1023.
      m.Dark.Planes[0][y][x] = 1000 + (x % 7) + 20 + (y % 5);
      // Runs from 0.8 to 1.196 along the diagonals and never reaches zero, so it can serve as a
      // divisor.
      m.Flat.Planes[0][y][x] = 0.8 + 0.4 * ((x + y) % 100) / 100.0;
    }
  m.HasDark = m.HasBias = m.HasFlat = m.Valid = true;
  // The light is calibrated as 300 s, so a dark of 600 s needs scaling and one of 300 s matches.
  m.DarkExposure = scaled ? 600 : 300;
  m.BiasExposure = 0;
  return m;
}

void BM_ApplyCalibration6000x4000(benchmark::State& state) {
  const bool scaled = state.range(0) != 0;
  const TTaviCalibMasters masters = LargeMasters(scaled);
  TDoubleImage light(6000, 4000, TPlaneNoFill{});
  for (size_t i = 0; i < light.Size(); ++i) light.Data()[i] = 1500 + static_cast<double>(i % 977);
  std::string error;
  for (auto _ : state) {
    if (!ApplyCalibration(light, masters, false, lcLuminance, 65535, 300, error))
      state.SkipWithError(error.c_str());
    benchmark::ClobberMemory();
  }
  state.SetLabel(scaled ? "dark 600 s scaled to 300 s over the bias"
                        : "dark of the light's exposure");
  SetRates(state, 1, 6000.0 * 4000.0);
}
BENCHMARK(BM_ApplyCalibration6000x4000)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
