// Frame quality and stacking at camera sizes: frames per second and
// megapixels per second.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "../tests/support/TaviSynthFrames.h"
#include "analysis/TaviFrameQuality.h"
#include "analysis/TaviStack.h"

namespace {

// Times the frame quality measurement and the stacking on synthetic star fields. The frames come
// from two functions that build them on first use and keep them in static storage; the benchmarks
// fetch them before the timed loop, so making them is not measured. Both stacking benchmarks draw
// on the same 20-frame set, the second on a leading part of it. After the loop the counters are
// set from the result of the last pass, and a shared helper turns the work per pass into rates.
TDoubleImage StarField(int w, int h, uint32_t seed) {
  TDoubleImage img = SynthStarField(w, h, 1200, 0, 45, {0, 0, 9000, 3.2}, nullptr, seed);
  AddSynthNoise(img, 30, seed + 17);
  return img;
}

// The map holds the image by pointer and never drops it, so a returned reference stays valid when
// another size is added.
const TDoubleImage& QualityFrame(int w, int h) {
  static std::map<std::pair<int, int>, std::unique_ptr<TDoubleImage>> cache;
  auto& slot = cache[{w, h}];
  if (!slot) slot = std::make_unique<TDoubleImage>(StarField(w, h, 3));
  return *slot;
}

// 20 frames of 3000 x 2000: one star field, fresh noise and a sky offset per
// frame, a few hot pixels and a trail in frame 11.
const std::vector<TDoubleImage>& StackFramesSet() {
  static std::vector<TDoubleImage> frames;
  if (!frames.empty()) return frames;
  TDoubleImage sky = SynthStarField(3000, 2000, 1000, 0, 45, {0, 0, 9000, 3.2}, nullptr, 5);
  for (int k = 0; k < 20; ++k) {
    TDoubleImage f = sky;
    AddSynthNoise(f, 30, 100 + static_cast<uint32_t>(k));
    for (double& v : f.Samples()) v += 5 * k;
    // The positions depend on i alone, so the hot pixels are the same in each frame; the last one,
    // i = 24, lies at row 1741, column 2765, still inside.
    for (int i = 0; i < 25; ++i) f[37 + 71 * i][53 + 113 * i] += 30000;
    // The trail drops one row for three columns, from row 300 to 300 + 2999 / 3 = 1299.
    if (k == 10)
      for (int x = 0; x < 3000; ++x) f[300 + x / 3][x] += 150;
    frames.push_back(std::move(f));
  }
  return frames;
}

// Both values are the work of one iteration; the library multiplies by the iteration count and
// divides by the time. 20 frames of 6 Mpx in 2 s give 10 frames/s and 60 Mpx/s.
void SetRates(benchmark::State& state, double frames, double pixelsPerFrame) {
  state.counters["frames/s"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mpx/s"] = benchmark::Counter(frames * pixelsPerFrame / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MeasureFrameQuality(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const TDoubleImage& img = QualityFrame(w, h);
  int stars = 0;
  for (auto _ : state) {
    TTaviFrameQuality q = MeasureFrameQuality(img, 65535);
    stars = q.Stars;
    benchmark::DoNotOptimize(q);
  }
  state.counters["stars"] = stars;
  SetRates(state, 1, double(w) * h);
}
BENCHMARK(BM_MeasureFrameQuality)
    ->Args({6000, 4000})
    ->Args({3000, 2000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StackFrames(benchmark::State& state) {
  const auto& frames = StackFramesSet();
  TTaviStackOptions o;
  o.Method = static_cast<TTaviStackMethod>(state.range(0));
  o.MaskTrails = state.range(1) != 0;
  TTaviStackResult r;
  std::string error;
  for (auto _ : state) {
    if (!StackFrames(frames, o, r, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(r.Image.Data());
  }
  state.SetLabel(StackMethodName(o.Method) + (o.MaskTrails ? " + trails" : ""));
  state.counters["rejected_%"] = 100 * r.RejectedFraction;
  state.counters["trail_lines"] = r.TrailLines;
  SetRates(state, double(frames.size()), double(frames[0].Size()));
}
BENCHMARK(BM_StackFrames)
    ->ArgsProduct({{lsmMean, lsmMedian, lsmSigmaClip, lsmWinsorized, lsmESD}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Sigma clipping at the frame counts the automatic method gives it (6 to 14)
// and at 20: the first frames of the same set.
void BM_SigmaClipFrames(benchmark::State& state) {
  const auto& all = StackFramesSet();
  // Copied before the timed loop. The argument must not exceed the 20 frames of the set, or the
  // range would run past its end.
  const std::vector<TDoubleImage> frames(all.begin(), all.begin() + state.range(0));
  TTaviStackOptions o;
  o.Method = lsmSigmaClip;
  TTaviStackResult r;
  std::string error;
  for (auto _ : state) {
    if (!StackFrames(frames, o, r, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(r.Image.Data());
  }
  state.counters["rejected_%"] = 100 * r.RejectedFraction;
  SetRates(state, double(frames.size()), double(frames[0].Size()));
}
BENCHMARK(BM_SigmaClipFrames)
    ->Arg(6)
    ->Arg(10)
    ->Arg(14)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
