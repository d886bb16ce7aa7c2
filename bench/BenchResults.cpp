// The results page loads, fits and transforms a map on every selection.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "BenchSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviJobResults.h"
#include "pages/TaviResultsPage.h"
#include "results/TaviOptics.h"
#include "results/TaviProtocolPdf.h"
#include "results/TaviResult.h"
#include "results/TaviResultPictures.h"
#include "results/TaviWftMap.h"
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
std::string MakeJob256In(const std::string& data, const std::string& name, const std::string& time);
std::string MakeJob256() {
  char pattern[] = "/tmp/tavi-bench-XXXXXX";
  return MakeJob256In(mkdtemp(pattern), "bench", "2024-05-01 10:00:00");
}

std::string MakeJob256In(const std::string& data, const std::string& name,
                         const std::string& time) {
  TTaviJob job;
  std::string error;
  if (!job.CreateFolder(data, name, error)) return std::string();
  SetLineListValue(job.Result, "Module", "TaviIF");
  SetLineListValue(job.Result, "Time", time);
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

// The fit of 28 modes to a 256 x 256 map; with the argument 1 through a
// cache that has seen the mask (as the results page's on every selection).
static void BM_FitMapZernike28(benchmark::State& state) {
  TByteMask mask = DiscMask(256);
  TDoubleImage map = AberratedMap(mask);
  TDoubleVector c;
  TTaviZernikeCache cache;
  TTaviZernikeCache* use = state.range(0) ? &cache : nullptr;
  FitMapZernike(map, mask, 28, c, use);
  for (auto _ : state) {
    FitMapZernike(map, mask, 28, c, use);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_FitMapZernike28)->Arg(0)->Arg(1)->ArgName("cache")->Unit(benchmark::kMillisecond);

namespace {

// The results page's widgets as memory pictures of the page's size.
class TBenchResultsView : public TTaviResultsPageView {
 public:
  TBenchResultsView(int width, int height)
      : pictures_{{width, height}, {width, height}, {width, height}} {}
  void SetRows(const std::vector<TTaviResultRow>&) override {}
  std::vector<int> SelectedRows() override { return Selected; }
  void SelectRows(const std::vector<int>& rows) override { Selected = rows; }
  void SetProtocolLines(const std::vector<std::string>& lines) override { lines_ = lines; }
  TTaviPictureControl& Picture(int index) override { return pictures_[index]; }
  void SetStateText(const std::string&) override {}
  void SetProtocolButtons(bool) override {}
  void SetDifferenceButton(bool) override {}
  std::vector<std::string> PrinterNames() override { return {}; }
  bool ChoosePrinter() override { return false; }
  void UsePrinter(const std::string&) override {}
  std::string CurrentPrinter() override { return {}; }
  std::string PrintFile() override { return {}; }
  bool PrintProtocol(const TTaviProtocolLayout&, const std::string&, std::string&) override {
    return false;
  }
  void SetAverageButton(bool) override {}
  bool AskAverage(const std::string&, double&, bool&) override { return false; }
  void SetMirrorButtons(bool, bool) override {}
  void ShowHistory(const TTaviMirrorHistory&) override {}
  std::vector<int> Selected;

 private:
  std::vector<std::string> lines_;
  TTaviMemoryPicture pictures_[3];
};

// Three evaluated 256 x 256 jobs and the page on them; each iteration
// switches between two selections, so every one loads, fits, transforms,
// compares and draws anew. The argument is the picture width (220 at the
// design size, 530 in a maximised window of 1920 pixels).
void SelectionBench(benchmark::State& state, const std::vector<int>& first,
                    const std::vector<int>& second) {
  EnsureBenchGui();
  char pattern[] = "/tmp/tavi-bench-XXXXXX";
  std::string data = mkdtemp(pattern);
  for (int i = 0; i < 3; ++i)
    MakeJob256In(data, "job" + std::to_string(i),
                 "2024-05-0" + std::to_string(i + 1) + " 10:00:00");
  TTaviSettings settings(data + "/none.cfg");
  settings.DataDir = data + "/";
  TBenchResultsView view(static_cast<int>(state.range(0)), 250);
  TQuietIo io;
  TTaviResultsPage page(view, settings, io, nullptr);
  page.RefreshResults();
  bool flip = false;
  for (auto _ : state) {
    view.SelectRows(flip ? first : second);
    flip = !flip;
    page.ShowSelection();
    benchmark::DoNotOptimize(page.ShownCount());
  }
  if (page.ShownCount() != static_cast<int>(first.size())) state.SkipWithError("not shown");
  std::filesystem::remove_all(data);
}

}  // namespace

// One result: load, fit, PSF and MTF, and the map, PSF and MTF pictures drawn.
static void BM_ResultsSelectOne(benchmark::State& state) { SelectionBench(state, {0}, {1}); }
BENCHMARK(BM_ResultsSelectOne)->Arg(220)->Arg(530)->Unit(benchmark::kMillisecond);

// Two results compared: both loaded, the difference, three maps drawn.
static void BM_ResultsSelectTwo(benchmark::State& state) { SelectionBench(state, {0, 1}, {1, 2}); }
BENCHMARK(BM_ResultsSelectTwo)->Arg(220)->Arg(530)->Unit(benchmark::kMillisecond);

// The three pictures of a saved or printed protocol, drawn for paper (660 x
// 750 device pixels each, 159 dpi where the PDF places them).
static void BM_DrawProtocolPictures(benchmark::State& state) {
  EnsureBenchGui();
  std::string folder = MakeJob256();
  TTaviResult result;
  std::string error;
  if (!LoadResult(folder, result, error)) state.SkipWithError(error.c_str());
  TTaviComparison none;
  for (auto _ : state)
    benchmark::DoNotOptimize(DrawProtocolPictures({1, &result, nullptr, &none}).size());
  std::filesystem::remove_all(ExtractFileDir(ExtractFileDir(ExtractFileDir(folder))));
}
BENCHMARK(BM_DrawProtocolPictures)->Unit(benchmark::kMillisecond);

// A protocol line of a job with a very long name cut for the PDF, in one
// pass: the time grows with the length (1.06 M and 10.6 M characters), with
// blanks to break at (range 1) and without (0).
static void BM_PdfLinePiecesLongName(benchmark::State& state) {
  const std::string word = state.range(1) ? "Spiegel f4 " : "Spiegel_f4_";
  std::string line = "Job:          ";
  while (line.size() < static_cast<size_t>(state.range(0))) line += word;
  size_t pieces = 0;
  for (auto _ : state) pieces = PdfLinePieces(line).size();
  state.counters["pieces"] = static_cast<double>(pieces);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_PdfLinePiecesLongName)
    ->Args({1060000, 1})
    ->Args({10600000, 1})
    ->Args({10600000, 0})
    ->Unit(benchmark::kMillisecond);

// A protocol of three text pages and three pictures (two picture pages).
static void BM_WritePdf5Pages(benchmark::State& state) {
  EnsureBenchGui();
  char pattern[] = "/tmp/tavi-bench-XXXXXX";
  std::string dir = std::string(mkdtemp(pattern)) + "/";
  std::vector<std::string> lines, pictures;
  for (int i = 0; i < 190; ++i)
    lines.push_back(Format("%4d %3d %3d  %-24s %10s", i, i % 7, i % 5, "Z(n,m)", "12.34"));
  QImage picture(220, 250, QImage::Format_RGB32);
  for (int y = 0; y < 250; ++y)
    for (int x = 0; x < 220; ++x) picture.setPixel(x, y, qRgb(x, y, (x * y) & 255));
  for (int i = 1; i <= 3; ++i) {
    pictures.push_back(dir + "p_" + std::to_string(i) + ".png");
    picture.save(QString::fromStdString(pictures.back()), "PNG");
  }
  TTaviProtocolLayout layout;
  std::string error;
  for (auto _ : state)
    if (!WritePdf(dir + "p.pdf", "TaviAnalyser summary protocol", lines, pictures, error, &layout))
      state.SkipWithError(error.c_str());
  if (layout.Pages != 5) state.SkipWithError("not 5 pages");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WritePdf5Pages)->Unit(benchmark::kMillisecond);
