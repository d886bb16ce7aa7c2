// The results page loads, fits and transforms a map on every selection.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviWftMap.h"
#include "jobs/TaviJob.h"
#include "results/TaviOptics.h"
#include "jobs/TaviJobResults.h"
#include "results/TaviResult.h"
#include "results/TaviZernike.h"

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

// A DFTFringe map of 256 x 256 samples in waves, as a module writes it.
std::string MapText256() {
  TDoubleVector c(28, 0.0);
  c[4] = 0.04;
  c[7] = -0.02;
  c[12] = 0.03;
  std::string text = "256\n256\n";
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      double u = (x - 127.5) / 128, v = (y - 127.5) / 128;
      text += u * u + v * v <= 1 ? FloatText(ZernikeSum(c, u, v, 0)) : std::string("0");
      text += "\n";
    }
  return text + "outside ellipse 127.5 127.5 127.5 127.5\nDIAM 200\nROC 2000\nLambda 632.8\n";
}

// An evaluated job in a fresh folder below the system's temporary folder.
std::string MakeJob256() {
  char pattern[] = "/tmp/tavi-bench-XXXXXX";
  std::string data = mkdtemp(pattern);
  TTaviJob job;
  std::string error;
  if (!job.CreateFolder(data, "bench", error)) return std::string();
  SetLineListValue(job.Result, "Module", "TaviIF");
  SetLineListValue(job.Result, "Time", "2024-05-01 10:00:00");
  SetLineListValue(job.Result, "Wft", "out/TaviIF/map.wft");
  ForceDirectories(job.OutFolder("TaviIF"));
  WriteFileBytes(job.OutFolder("TaviIF") + "map.wft", MapText256());
  return job.Save(error) ? job.Folder : std::string();
}

}  // namespace

// What the results page does on a click: read the job and its 256 x 256 map,
// fit 28 modes, two PSFs and two MTFs.
static void BM_LoadResult256(benchmark::State& state) {
  std::string folder = MakeJob256();
  TTaviResult result;
  std::string error;
  if (!LoadResult(folder, result, error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(LoadResult(folder, result, error));
    benchmark::DoNotOptimize(result.Optics.Strehl);
  }
  std::filesystem::remove_all(ExtractFileDir(ExtractFileDir(ExtractFileDir(folder))));
}
BENCHMARK(BM_LoadResult256)->Unit(benchmark::kMillisecond);

static void BM_ReadWftMap640(benchmark::State& state) {
  const char* fixture = "../shared/fixtures/wft/dftfringe-headless_result_final.wft";
  std::string path = std::getenv("TAVI_WFT_FIXTURE") ? std::getenv("TAVI_WFT_FIXTURE") : fixture;
  if (!FileExists(path)) {
    state.SkipWithError("set TAVI_WFT_FIXTURE to the real 640 x 640 map");
    return;
  }
  TTaviWftData data;
  std::string error;
  if (!ReadWftMap(path, 256, 6, data, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWftMap(path, 256, 6, data, error));
    benchmark::DoNotOptimize(data.Coefficients.data());
  }
  state.SetItemsProcessed(state.iterations() * 640 * 640);
}
BENCHMARK(BM_ReadWftMap640)->Unit(benchmark::kMillisecond);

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
