// The results page loads, fits and transforms a map on every selection.

#include "imaging/TaviWftMap.h"
#include "results/TaviOptics.h"
#include "results/TaviZernike.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

TByteMask DiscMask(int n) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      double x = PupilX(c, n), y = PupilY(r, n);
      mask[r][c] = std::sqrt(x * x + y * y) <= 0.99;
    }
  return mask;
}

TDoubleImage AberratedMap(const TByteMask& mask) {
  TDoubleVector c(28, 0.0);
  c[4] = 20;
  c[7] = -12;
  c[12] = 15;
  c[22] = 4;
  return ZernikeMap(c, mask.Width(), mask, 0);
}

}  // namespace

static void BM_ComputeOpticsResult(benchmark::State& state) {
  TByteMask mask = DiscMask(256);
  TDoubleImage map = AberratedMap(mask);
  ComputeOpticsResult(map, mask, 550);  // the transforms are planned once
  for (auto _ : state) benchmark::DoNotOptimize(ComputeOpticsResult(map, mask, 550).Strehl);
}
BENCHMARK(BM_ComputeOpticsResult)->Unit(benchmark::kMillisecond);

static void BM_FitMapZernike28(benchmark::State& state) {
  TByteMask mask = DiscMask(256);
  TDoubleImage map = AberratedMap(mask);
  TDoubleVector c;
  for (auto _ : state) {
    FitMapZernike(map, mask, 28, c);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_FitMapZernike28)->Unit(benchmark::kMillisecond);
