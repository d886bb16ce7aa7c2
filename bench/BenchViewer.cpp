// The viewer page as the user feels it, through its logic with a memory view
// of the window's size: opening and drawing a 6000 x 4000 16-bit FITS frame
// and the real DNG fixture, and one wheel or pan step on the zoomed frame
// (only the visible region is drawn again, from the camera pixels).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "BenchSupport.h"
#include "common/TaviFiles.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "pages/TaviViewerPage.h"

namespace {

constexpr int kW = 6000, kH = 4000;
// The camera-image view of the window at its design size.
constexpr int kViewW = 1010, kViewH = 620;

class TBenchView : public TTaviViewerPageView {
 public:
  TTaviViewerOptions Shown;
  TTaviMemoryZoomView Preview{kViewW, kViewH}, Map{kViewW, kViewH};
  TTaviViewerOptions Options() override { return Shown; }
  void SetOptions(const TTaviViewerOptions& o) override { Shown = o; }
  void SetLinkedEnabled(bool) override {}
  void SetUndoEnabled(bool) override {}
  void SetMapShown(bool) override {}
  void SetFileLabel(const std::string&) override {}
  void SetFacts(const std::vector<std::string>&) override {}
  void ShowKind(TTaviViewKind) override {}
  TTaviZoomView& ImagePreview() override { return Preview; }
  TTaviZoomView& ImageMap() override { return Map; }
};

// The page and its view, as the main window sets them up.
struct TViewer {
  TBenchView View;
  TTaviSettings Settings{"/nonexistent/TaviAnalyser.cfg"};
  TQuietIo Io;
  TTaviViewerPage Page{View, Settings, Io, nullptr};
  TViewer() {
    EnsureBenchGui();
    Page.InitPage();
  }
};

// A sky of about 1000 ADU with noise and some bright stars, BITPIX 16 with BZERO 32768.
const std::string& SkyFits() {
  static const std::string file = [] {
    std::string h = FitsBenchCard("SIMPLE", "T") + FitsBenchCard("BITPIX", "16") +
                    FitsBenchCard("NAXIS", "2") + FitsBenchCard("NAXIS1", std::to_string(kW)) +
                    FitsBenchCard("NAXIS2", std::to_string(kH)) + FitsBenchCard("BZERO", "32768") +
                    FitsBenchCard("BSCALE", "1") + FitsBenchCard("EXPTIME", "30.0");
    h += std::string("END").append(77, ' ');
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    std::vector<uint16_t> v(static_cast<size_t>(kW) * kH);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 30);
    for (auto& s : v) s = static_cast<uint16_t>(std::clamp(1000 + noise(rng), 0.0f, 65535.0f));
    std::uniform_int_distribution<size_t> star(0, v.size() - 1);
    for (int i = 0; i < 3000; ++i) v[star(rng)] = 50000;
    std::string data(v.size() * 2, '\0');
    for (size_t i = 0; i < v.size(); ++i) {
      const uint16_t s = static_cast<uint16_t>(v[i] - 32768);
      data[2 * i] = static_cast<char>(s >> 8);
      data[2 * i + 1] = static_cast<char>(s & 0xff);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    const char* t = std::getenv("TMPDIR");
    const std::string dir = IncludeTrailingSeparator(t && *t ? t : "/tmp") + "tavi-bench-viewer-" +
                            std::to_string(getpid()) + "/";
    ForceDirectories(dir);
    if (!WriteFileBytes(dir + "sky16.fits", h + data)) std::abort();
    static struct TCleanup {
      std::string Dir;
      ~TCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
      }
    } cleanup{dir};
    return dir + "sky16.fits";
  }();
  return file;
}

void OpenAndDraw(benchmark::State& state, const std::string& file) {
  TViewer viewer;
  for (auto _ : state) {
    viewer.Page.OpenViewerFile(file);
    if (viewer.Page.ViewKind() != TTaviViewKind::CameraImage) {
      state.SkipWithError("the file did not open as a camera image");
      break;
    }
    benchmark::DoNotOptimize(viewer.View.Preview.Picture.constBits());
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(viewer.Page.DisplayPlane().Size()) * 1e-6 *
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ViewerOpenFits16(benchmark::State& state) { OpenAndDraw(state, SkyFits()); }
BENCHMARK(BM_ViewerOpenFits16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewerOpenRealDng(benchmark::State& state) {
  const std::string file =
      std::string(TAVI_SOURCE_DIR) + "/../shared/fixtures/raw/tinydng_colorchart.dng";
  if (!FileExists(file)) {
    state.SkipWithError("fixture missing: raw/tinydng_colorchart.dng");
    return;
  }
  OpenAndDraw(state, file);
}
BENCHMARK(BM_ViewerOpenRealDng)->Unit(benchmark::kMillisecond)->UseRealTime();

// One wheel step on the zoomed 6000 x 4000 frame, alternately in and out
// between 2x and 2.5x; Auto STF as the heavier stretch when the argument is 1.
void BM_ViewerWheelStep(benchmark::State& state) {
  TViewer viewer;
  viewer.View.Shown.Stretch = static_cast<int>(state.range(0));
  viewer.Page.OpenViewerFile(SkyFits());
  TImageZoomer& zoomer = viewer.Page.ImageZoomer();
  zoomer.WheelZoom(kViewW / 3.0, kViewH / 3.0, std::log(2.0) / std::log(1.25));
  double step = 1;
  for (auto _ : state) {
    zoomer.WheelZoom(kViewW / 3.0, kViewH / 3.0, step);
    step = -step;
    benchmark::DoNotOptimize(viewer.View.Preview.Picture.constBits());
  }
}
BENCHMARK(BM_ViewerWheelStep)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("stf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One drag step of 10 screen pixels on the frame zoomed to 4x.
void BM_ViewerPanStep(benchmark::State& state) {
  TViewer viewer;
  viewer.Page.OpenViewerFile(SkyFits());
  TImageZoomer& zoomer = viewer.Page.ImageZoomer();
  zoomer.WheelZoom(kViewW / 2.0, kViewH / 2.0, std::log(4.0) / std::log(1.25));
  zoomer.MouseDown(TTaviMouseButton::Left, kViewW / 2.0, kViewH / 2.0);
  double x = kViewW / 2.0;
  for (auto _ : state) {
    x = x > kViewW / 2.0 ? kViewW / 2.0 - 10 : kViewW / 2.0 + 10;
    zoomer.MouseMove(x, kViewH / 2.0);
    benchmark::DoNotOptimize(viewer.View.Preview.Picture.constBits());
  }
  zoomer.MouseUp();
}
BENCHMARK(BM_ViewerPanStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
