// Registration at camera sizes: star detection and matching of one frame,
// matching alone, and the bicubic warp (megapixels per second).

#include <benchmark/benchmark.h>

#include <numbers>

#include "../tests/support/TaviSynthFrames.h"
#include "analysis/TaviRegister.h"

namespace {

constexpr int kW = 3000, kH = 2000;

TSynthStar Model() {
  TSynthStar m;
  m.Amplitude = 30000;
  m.Fwhm = 3.2;
  return m;
}

// The reference field and a frame of the same stars moved by a small
// rotation and shift, as consecutive frames of a night are.
const std::pair<TDoubleImage, TDoubleImage>& Pair() {
  static std::pair<TDoubleImage, TDoubleImage> pair;
  if (!pair.first.Empty()) return pair;
  const std::vector<TSynthStar> stars = SynthRandomStars(kW, kH, 3000, 30, Model(), 3);
  std::vector<TSynthStar> moved = stars;
  const double a = 0.3 * std::numbers::pi / 180;
  for (TSynthStar& s : moved) {
    const double x = s.X - kW / 2.0, y = s.Y - kH / 2.0;
    s.X = std::cos(a) * x - std::sin(a) * y + kW / 2.0 + 7.3;
    s.Y = std::sin(a) * x + std::cos(a) * y + kH / 2.0 - 4.1;
  }
  pair.first = RenderSynthStars(kW, kH, 1000, 30, stars, 1);
  pair.second = RenderSynthStars(kW, kH, 1000, 30, moved, 2);
  return pair;
}

void BM_RegisterPlanes(benchmark::State& state) {
  const auto& [ref, frame] = Pair();
  TTaviRegResult r;
  for (auto _ : state) {
    r = RegisterPlanes(ref, frame, 0);
    benchmark::DoNotOptimize(r);
  }
  if (!r.Ok) state.SkipWithError(r.Message.c_str());
  state.counters["matched"] = r.Matched;
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RegisterPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegisterStars(benchmark::State& state) {
  const auto& [ref, frame] = Pair();
  const TTaviStarMeasures rs = RegistrationStars(ref), fs = RegistrationStars(frame);
  for (auto _ : state) benchmark::DoNotOptimize(RegisterStars(fs, rs, 0));
}
BENCHMARK(BM_RegisterStars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpPlane(benchmark::State& state) {
  const auto& [ref, frame] = Pair();
  const TTaviRegResult r = RegisterPlanes(ref, frame, 0);
  for (auto _ : state) {
    TDoubleImage out = WarpPlane(frame, r, kW, kH);
    benchmark::DoNotOptimize(out.Data());
  }
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WarpPlane)->Unit(benchmark::kMillisecond)->UseRealTime();

// The light centroid of a defocused star at camera size, with hot pixels.
void BM_PlaneCentroid(benchmark::State& state) {
  static const TDoubleImage frame = [] {
    TDoubleImage img(kW, kH, 1000.0);
    AddSynthDonut(img, 1510.3, 980.6, 150, 60, 2000);
    AddSynthNoise(img, 30, 7);
    for (int i = 0; i < 200; ++i) img[(37 + 97 * i) % kH][(53 + 131 * i) % kW] = 60000;
    return img;
  }();
  double cx = 0, cy = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PlaneCentroid(frame, cx, cy));
  state.counters["Mpx/s"] =
      benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlaneCentroid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
