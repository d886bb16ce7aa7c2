// Image input throughput in megapixels per second (counter "MP/s"): FITS and
// XISF loading, bilinear and VNG debayering, and the viewer's preparation
// with the STF stretch, on 6000 x 4000 frames made once per run in $TMPDIR.
// With PEERS_DATA set (../shared/peers/run_all.sh --extra), the same steps
// also run on the peers' 3000 x 2000 frames.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "common/TaviFiles.h"
#include "imaging/TaviDebayer.h"
#include "imaging/TaviDisplay.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"
#include "imaging/TaviStretch.h"
#include "imaging/TaviXisf.h"

namespace {

// Times reading, debayering and stretching of large frames, with one synthetic sky as the common
// source. That sky is written as a FITS and as a compressed XISF file and also kept as a mosaic
// plane in memory; each form is made on first use, before a timed loop starts. The files go to a
// scratch folder of this process that a static object removes at exit. Small benchmark functions
// pass their input to shared loops for loading and debayering, which the optional benchmarks on
// outside frames use as well.
constexpr int kW = 6000, kH = 4000;

// An unset and an empty TMPDIR both give /tmp. The process id keeps parallel runs apart, and
// writing and cleanup both rely on getting the same path from here.
std::string ScratchDir() {
  const char* t = std::getenv("TMPDIR");
  return IncludeTrailingSeparator(t && *t ? t : "/tmp") + "tavi-bench-" + std::to_string(getpid()) +
         "/";
}

// A sky of about 1000 ADU with noise and a gradient, and a few bright stars:
// realistic for compression and debayering.
const std::vector<uint16_t>& SkySamples() {
  static const std::vector<uint16_t> sky = [] {
    std::vector<uint16_t> v(static_cast<size_t>(kW) * kH);
    // The fixed seed gives the same sky in each run, so timings of different runs compare like
    // with like.
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0, 30);
    // The gradient adds 0.02 per column, about 120 ADU at the right edge. The clamp keeps the
    // noisy value in the 16-bit range before the cast.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        v[static_cast<size_t>(y) * kW + x] =
            static_cast<uint16_t>(std::clamp(1000 + 0.02f * x + noise(rng), 0.0f, 65535.0f));
    // A star covers 3 pixels to each side of its centre, so the margin of 10 keeps its writes
    // inside the frame.
    std::uniform_int_distribution<int> px(10, kW - 11), py(10, kH - 11);
    for (int s = 0; s < 3000; ++s) {
      const int cx = px(rng), cy = py(rng);
      // The star replaces the sky instead of adding to it: 41000 at the centre, and 3 pixels to
      // the side 1000 + 40000 * exp(-3), about 2991. Where two stars overlap, the later one wins.
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
          v[static_cast<size_t>(cy + dy) * kW + cx + dx] = static_cast<uint16_t>(
              std::min(65535.0, 1000 + 40000 * std::exp(-(dx * dx + dy * dy) / 3.0)));
    }
    return v;
  }();
  return sky;
}

// Removes the frames at the end of the run.
struct TScratchFiles {
  ~TScratchFiles() {
    // With an error code remove_all reports a failure there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
  }
};

std::string WriteOnce(const std::string& name, const std::string& bytes) {
  // Constructed at the first write, so a run that needs no files has nothing to remove.
  static TScratchFiles cleanup;
  ForceDirectories(ScratchDir());
  const std::string path = ScratchDir() + name;
  if (!WriteFileBytes(path, bytes)) std::abort();
  return path;
}

const std::string& Fits16File() {
  static const std::string file = [] {
    std::string h = FitsBenchCard("SIMPLE", "T") + FitsBenchCard("BITPIX", "16") +
                    FitsBenchCard("NAXIS", "2") + FitsBenchCard("NAXIS1", std::to_string(kW)) +
                    FitsBenchCard("NAXIS2", std::to_string(kH)) + FitsBenchCard("BZERO", "32768") +
                    FitsBenchCard("BSCALE", "1");
    // END and 77 blanks make one card of 80 characters, the fixed length in FITS.
    h += std::string("END").append(77, ' ');
    // FITS headers and data fill whole blocks of 2880 bytes. The rounding takes 640 bytes, eight
    // cards, to 2880; the header is padded with blanks, the data below with zeros.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    std::string data(SkySamples().size() * 2, '\0');
    for (size_t i = 0; i < SkySamples().size(); ++i) {
      // FITS stores 16-bit samples signed, and BZERO adds the 32768 back on reading. A sample of
      // 1000 becomes -31768, the bits 0x83E8, and is written high byte first as FITS demands.
      const uint16_t s = static_cast<uint16_t>(SkySamples()[i] - 32768);
      data[2 * i] = static_cast<char>(s >> 8);
      data[2 * i + 1] = static_cast<char>(s & 0xff);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    return WriteOnce("sky16.fits", h + data);
  }();
  return file;
}

const std::string& XisfLz4ShFile() {
  static const std::string file = [] {
    const size_t n = SkySamples().size(), bytes = n * 2;
    std::string shuffled(bytes, '\0');
    // Byte shuffling, the "+sh" of the codec name: the low bytes come first, then the high ones.
    // 1000 = 0x03E8 puts E8 at k and 03 at n + k. The high bytes of a sky hardly vary, so side by
    // side they compress well.
    for (size_t k = 0; k < n; ++k) {
      shuffled[k] = static_cast<char>(SkySamples()[k] & 0xff);
      shuffled[n + k] = static_cast<char>(SkySamples()[k] >> 8);
    }
    std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(bytes))), '\0');
    // The buffer has the worst-case size for the call and is then cut to the length LZ4 returns,
    // which the XML states as the attachment size.
    block.resize(static_cast<size_t>(LZ4_compress_default(
        shuffled.data(), block.data(), static_cast<int>(bytes), static_cast<int>(block.size()))));
    // A fixed position lets the XML name it before its own length is known. The signature, the two
    // length words and the XML must fit in these 4096 bytes, as the resize below would otherwise
    // cut the XML off.
    const size_t pos = 4096;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\">"
        "<Image geometry=\"" +
        std::to_string(kW) + ":" + std::to_string(kH) +
        ":1\" sampleFormat=\"UInt16\" compression=\"lz4+sh:" + std::to_string(bytes) +
        ":2\" location=\"attachment:" + std::to_string(pos) + ":" + std::to_string(block.size()) +
        "\"/></xisf>";
    std::string out = "XISF0100";
    const uint32_t len = static_cast<uint32_t>(xml.size()), zero = 0;
    out.append(reinterpret_cast<const char*>(&len), 4)
        .append(reinterpret_cast<const char*>(&zero), 4);
    out += xml;
    out.resize(pos, '\0');
    return WriteOnce("sky16-lz4sh.xisf", out + block);
  }();
  return file;
}

const TDoubleImage& Mosaic() {
  static const TDoubleImage m = [] {
    // Left unfilled, as the loop sets each sample anyway.
    TDoubleImage p(kW, kH, TPlaneNoFill{});
    for (size_t i = 0; i < p.Size(); ++i) p.Data()[i] = SkySamples()[i];
    return p;
  }();
  return m;
}

// Call it after the timed loop, with the pixels of one pass. 24 MP in 10 passes that take 2 s give
// 120 MP/s.
void SetRate(benchmark::State& state, double pixels) {
  state.counters["MP/s"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void LoadImage(benchmark::State& state, const std::string& file) {
  TTaviRawImage image;
  std::string error;
  double pixels = 0;
  for (auto _ : state) {
    if (!LoadRawImage(file, image, error)) state.SkipWithError(error.c_str());
    // Only the first plane counts, so a colour file is rated by its pixels and not by its samples.
    pixels = static_cast<double>(image.Planes[0].Size());
    benchmark::DoNotOptimize(image.Planes[0].Data());
  }
  SetRate(state, pixels);
}

void BM_ImagingLoadFits16(benchmark::State& state) { LoadImage(state, Fits16File()); }
BENCHMARK(BM_ImagingLoadFits16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImagingLoadXisfLz4Sh(benchmark::State& state) { LoadImage(state, XisfLz4ShFile()); }
BENCHMARK(BM_ImagingLoadXisfLz4Sh)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 10 MB header of 1,000,000 sibling elements after a valid image.
const std::string& XisfWideHeaderFile() {
  static const std::string file = [] {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\">"
        "<Image geometry=\"16:16:1\" sampleFormat=\"UInt8\" location=\"inline:hex\">00</Image>";
    // One element is 10 characters, so a million take 10,000,000 bytes; the 16 more leave room for
    // the closing tag, and the string never has to grow.
    xml.reserve(xml.size() + 10000000 + 16);
    for (int i = 0; i < 1000000; ++i) xml += "<a b=\"c\"/>";
    xml += "</xisf>";
    std::string out = "XISF0100";
    const uint32_t length = static_cast<uint32_t>(xml.size());
    out.append(reinterpret_cast<const char*>(&length), 4).append(4, '\0') += xml;
    return WriteOnce("wide-header.xisf", out);
  }();
  return file;
}

// kB of a /proc/self/status line ("VmHWM:", "VmRSS:").
long StatusKb(const char* key) {
  std::string status;
  ReadFileBytes("/proc/self/status", status);
  const size_t at = status.find(key);
  // The key includes its colon; atol skips the blanks after it and stops at " kB". A missing line
  // gives -1.
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(key));
}

// The header must be refused (or read) in well under a second and without
// memory far beyond its 10 MB: counter "peak_MB" is the growth of the peak
// resident memory over the reads ("5" in clear_refs resets the peak).
void BM_ImagingXisfHeader1MElements(benchmark::State& state) {
  // Fetched before the memory is trimmed and measured, so the strings that build the file do not
  // count in the peak.
  const std::string& file = XisfWideHeaderFile();
  malloc_trim(0);  // freed memory of earlier benchmarks back to the system, then the peak reset
  WriteFileBytes("/proc/self/clear_refs", "5");
  // Right after the reset the peak equals the resident size, so this is the base for the growth.
  const long before = StatusKb("VmRSS:");
  bool refused = false;
  for (auto _ : state) {
    TXisfImage x;
    std::string error;
    refused = !ReadXisfHeader(file, x, error);
    benchmark::DoNotOptimize(x);
  }
  state.counters["peak_MB"] = static_cast<double>(StatusKb("VmHWM:") - before) / 1024;
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_ImagingXisfHeader1MElements)->Unit(benchmark::kMillisecond)->UseRealTime();

void DebayerMosaic(benchmark::State& state, const TDoubleImage& mosaic, const char* pattern,
                   TTaviDebayerMethod method, bool reuse) {
  TDoubleImage r, g, b;
  if (reuse) Debayer(mosaic, pattern, 0, 0, method, r, g, b);  // planes touched once
  for (auto _ : state) {
    // Dropping the planes makes Debayer allocate them anew, so this variant also times the
    // allocation and the first touch of the memory.
    if (!reuse) r = g = b = TDoubleImage();
    Debayer(mosaic, pattern, 0, 0, method, r, g, b);
    benchmark::DoNotOptimize(r.Data());
  }
  SetRate(state, static_cast<double>(mosaic.Size()));
}

void BM_ImagingDebayerBilinear(benchmark::State& state) {
  DebayerMosaic(state, Mosaic(), "RGGB", ldmBilinear, state.range(0) != 0);
}
BENCHMARK(BM_ImagingDebayerBilinear)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("reuse")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ImagingDebayerVng(benchmark::State& state) {
  DebayerMosaic(state, Mosaic(), "RGGB", ldmVNG, state.range(0) != 0);
}
BENCHMARK(BM_ImagingDebayerVng)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("reuse")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The viewer's RGB view of a colour frame: display preparation, then the
// linked STF stretch of the three planes to 8-bit levels.
void BM_ImagingPrepareDisplayStf(benchmark::State& state) {
  TTaviRawImage image;
  image.IsColour = true;
  Debayer(Mosaic(), "RGGB", 0, 0, ldmBilinear, image.Planes[0], image.Planes[1], image.Planes[2]);
  image.MaxValue = 65535;
  for (auto _ : state) {
    TTaviDisplayPrep prep;
    PrepareDisplay(image, "sky.png", kDisplayRgbColour, false, true, prep);
    const std::vector<TByteMask> levels = StretchToLevels(prep.Shown(), ldsAutoStf, true);
    benchmark::DoNotOptimize(levels[0].Data());
  }
  // Counts the 24 MP of the frame once, although three planes of that size are stretched.
  SetRate(state, static_cast<double>(Mosaic().Size()));
}
BENCHMARK(BM_ImagingPrepareDisplayStf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The colour display stretch alone: the three debayered planes of a colour
// frame to 8-bit levels, linked, by the linear stretch (0) or the STF (1).
void BM_ImagingStretchLevels(benchmark::State& state) {
  // Static, so the runs with both stretches share one debayering, which stays outside the timed
  // loop.
  static TDoubleImage planes[3];
  if (planes[0].Empty())
    Debayer(Mosaic(), "RGGB", 0, 0, ldmBilinear, planes[0], planes[1], planes[2]);
  const TTaviDisplayStretch mode = state.range(0) ? ldsAutoStf : ldsLinear;
  for (auto _ : state) {
    const std::vector<TByteMask> levels =
        StretchToLevels({&planes[0], &planes[1], &planes[2]}, mode, true);
    benchmark::DoNotOptimize(levels[0].Data());
  }
  SetRate(state, static_cast<double>(Mosaic().Size()));
}
BENCHMARK(BM_ImagingStretchLevels)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("stf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- the peers' frames ----------------------------------------------------------

void PeersLoad(benchmark::State& state, std::string file) { LoadImage(state, file); }

void PeersDebayer(benchmark::State& state, std::string file, TTaviDebayerMethod method) {
  TTaviCfaImage cfa;
  std::string error;
  // Loaded once and not timed; on a failure the function returns before a loop has started.
  if (!LoadCfaPlane(file, cfa, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The pattern pointer belongs to cfa, which lives until the loop is done. The planes are made
  // afresh in each pass.
  DebayerMosaic(state, cfa.Plane, cfa.Pattern.c_str(), method, false);
}

// The constant exists to run this lambda during static initialisation, before main runs the
// benchmarks. The BENCHMARK macro registers unconditionally, whereas these depend on the
// environment; with PEERS_DATA unset or empty none is added.
const bool kPeersRegistered = [] {
  const char* data = std::getenv("PEERS_DATA");
  if (!data || !*data) return false;
  const std::string dir = IncludeTrailingSeparator(data);
  const std::string light = dir + "mono/light_00001.fits", bayer = dir + "bayer/bayer_00001.fits";
  benchmark::RegisterBenchmark("BM_ImagingPeersLoadFits16", PeersLoad, light)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ImagingPeersDebayerBilinear", PeersDebayer, bayer, ldmBilinear)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ImagingPeersDebayerVng", PeersDebayer, bayer, ldmVNG)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
