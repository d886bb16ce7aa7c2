// Statistics and display: percentiles, hot pixels, binning, the STF and
// linear stretches, and the viewer's lines.

#include <algorithm>
#include <cmath>
#include <random>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "imaging/TaviDisplay.h"
#include "imaging/TaviImageStats.h"
#include "imaging/TaviStretch.h"

namespace {

// Background 100 with noise of about +-1 and a fixed seed.
TDoubleImage Background(int w, int h, double level = 100) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1);
  TDoubleImage p(w, h);
  for (double& v : p.Samples()) v = level + noise(rng);
  return p;
}

std::vector<double> SamplesOf(const TDoubleImage& p) {
  std::vector<double> s;
  AddStretchSamples(p, StretchSampleStep(p.Width(), p.Height()), s);
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

TEST(ImageStats, PercentileOverFiniteSamples) {
  TDoubleImage p(10, 10);
  for (int i = 0; i < 100; ++i) p.Data()[i] = i;
  p[3][3] = kNaN;
  p[4][4] = INFINITY;
  EXPECT_EQ(Percentile(p, 0), 0);
  EXPECT_EQ(Percentile(p, 100), 99);
  EXPECT_EQ(Percentile(p, 50), 51);  // 98 finite samples: index round(97 / 2) = 49 -> 51
  EXPECT_EQ(Percentile(TDoubleImage(), 50), 0);
  EXPECT_EQ(Percentile(TDoubleImage(3, 3, kNaN), 50), 0);
  // A large plane is sampled on a sparse grid (step 2 for 800 x 1000).
  TDoubleImage big(800, 1000, 1.0);
  for (int y = 0; y < 1000; ++y) big[y][1] = 1000;  // column 1 is skipped
  EXPECT_EQ(Percentile(big, 100), 1);
}

TEST(ImageStats, HotPixelIsReplacedAndStarCoreKept) {
  TDoubleImage p = Background(64, 64);
  p[20][30] = 1000;
  // A star of FWHM 3 px: its edge and corner neighbours fall off gradually.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      p[40 + dy][10 + dx] = 100 + 900 * std::exp(-(dx * dx + dy * dy) / (2 * 1.27 * 1.27));
  const TDoubleImage before = p;
  EXPECT_EQ(ReplaceHotPixels(p, 8), 1);
  EXPECT_NEAR(p[20][30], 100, 3);
  EXPECT_EQ(p[40][10], 1000);
  p[20][30] = before[20][30];
  EXPECT_EQ(p, before);  // nothing else changed
  TDoubleImage thin(2, 50, 1.0);
  thin[10][0] = 1e6;
  EXPECT_EQ(ReplaceHotPixels(thin, 8), 0);
  TDoubleImage tiny = Background(4, 4);  // too few differences to judge the noise
  tiny[1][1] = 1e6;
  EXPECT_EQ(ReplaceHotPixels(tiny, 8), 0);
}

TEST(ImageStats, Binning) {
  EXPECT_EQ(BinFactor(4000, 3000, 1000), 4);
  EXPECT_EQ(BinFactor(1000, 300, 1000), 1);
  EXPECT_EQ(BinFactor(1001, 300, 1000), 2);
  EXPECT_EQ(BinFactor(4000, 3000, 15), 1);
  TDoubleImage p(5, 4);
  for (int i = 0; i < 20; ++i) p.Data()[i] = i;
  const TDoubleImage b = BinPlane(p, 2);
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b[0][0], (0 + 1 + 5 + 6) / 4.0);
  EXPECT_EQ(b[1][1], (12 + 13 + 17 + 18) / 4.0);
  EXPECT_EQ(BinPlane(p, 1), p);
}

TEST(Stretch, MidtonesTransfer) {
  EXPECT_EQ(MidtonesTransfer(0.25, -1), 0);
  EXPECT_EQ(MidtonesTransfer(0.25, 1.5), 1);
  EXPECT_EQ(MidtonesTransfer(0.5, 0.3), 0.3);
  EXPECT_DOUBLE_EQ(MidtonesTransfer(0.25, 0.25), 0.5);  // m maps to one half
  EXPECT_DOUBLE_EQ(MidtonesTransfer(0.1, 0.1), 0.5);
}

TEST(Stretch, StfOfASkyBackgroundLiftsItToAQuarter) {
  TDoubleImage p = Background(300, 300, 1000);
  p[50][50] = 60000;
  const std::vector<double> s = SamplesOf(p);
  const TTaviStretch st = AutoStretch(s);
  EXPECT_EQ(st.Lo, s.front());
  EXPECT_EQ(st.Hi, 60000);
  EXPECT_GT(st.Stf.C0, 0);
  EXPECT_LT(st.Stf.M, 0.01);
  EXPECT_EQ(st.Stf.C1, 1);
  EXPECT_NEAR(st.Level(1000), 0.25 * 255, 12);  // the median shows at about a quarter
  EXPECT_EQ(st.Level(60000), 255);
  EXPECT_EQ(st.Level(kNaN), 0);
}

TEST(Stretch, BrightObjectFillingTheHistogramGetsALinearClippedStretch) {
  // Sky at 1000 and a "galaxy" of 30 % of the frame at 20000..40000.
  TDoubleImage p = Background(200, 200, 1000);
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < 110; ++x) p[y][x] = 20000 + (x + y) * 100;
  const TTaviStf stf = ComputeStf(SamplesOf(p), 0, 45000);
  EXPECT_EQ(stf.M, 0.5);
  EXPECT_LT(stf.C1, 1);
  EXPECT_GT(stf.C1, stf.C0 + 0.01);
}

TEST(Stretch, FlatPlanesAndEmptySamplesDoNotBreak) {
  const TDoubleImage flat(50, 50, 7.0);
  const std::vector<double> s = SamplesOf(flat);
  const TTaviStretch lin = LinearStretch(s, 0.5, 99.8);
  EXPECT_EQ(lin.Hi, lin.Lo + 1);
  EXPECT_EQ(lin.Level(7), 0);  // everything black
  const TTaviStretch stf = AutoStretch(s);
  EXPECT_GE(stf.Stf.C0, 0);
  EXPECT_LE(stf.Stf.C0, 1);
  EXPECT_EQ(stf.Level(7), stf.Level(7));
  const TTaviStf neutral = ComputeStf({}, 0, 1);
  EXPECT_EQ(neutral.C0, 0);
  EXPECT_EQ(neutral.C1, 1);
  EXPECT_EQ(neutral.M, 0.5);
  const TTaviStf top = ComputeStf(std::vector<double>(500, 1.0), 0, 1);  // all at the top bin
  EXPECT_GE(top.M, 0.0001);
  EXPECT_LE(top.M, 0.9999);
}

// A plane of one value has no contrast and shows mid-grey in both modes,
// also beside other planes; a fine pattern whose sparse samples all meet one
// value is not flat.
TEST(Stretch, AFlatPlaneShowsGrey) {
  const TDoubleImage flat(50, 50, 7.0), huge(50, 50, 4e12), other(50, 50, 9.0);
  for (bool automatic : {false, true}) {
    const TTaviStretch s = PlanesStretch({&flat}, 0.5, 99.8, false, automatic);
    EXPECT_EQ(s.Level(7), 128) << automatic;
    EXPECT_EQ(s.Level(6), 0) << automatic;
    EXPECT_EQ(s.Level(8), 255) << automatic;
    EXPECT_EQ(PlanesStretch({&huge}, 0.5, 99.8, false, automatic).Level(4e12), 128);
    EXPECT_EQ(PlanesStretch({&flat}, 0.5, 99.8, true, automatic).Level(std::log(8.0)), 128);
    const std::vector<TByteMask> own =
        StretchToLevels({&flat, &other}, automatic ? ldsAutoStf : ldsLinear, false);
    EXPECT_EQ(own[0][0][0], 128);
    EXPECT_EQ(own[1][0][0], 128);
  }
  TDoubleImage board(500, 500);  // sampled on every second pixel: only the zeros
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 500; ++x) board[y][x] = (x + y) % 2;
  ASSERT_EQ(StretchSampleStep(500, 500), 2);
  const TTaviStretch s = PlanesStretch({&board}, 0.5, 99.8, false, false);
  EXPECT_EQ(s.Level(0), 0);
  EXPECT_EQ(s.Level(1), 255);
}

TEST(Stretch, LinearLevelsAndLinkedPlanes) {
  TDoubleImage a(100, 10), b(100, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 100; ++x) a[y][x] = x, b[y][x] = 2 * x;
  const TTaviStretch s = LinearStretch(SamplesOf(a), 0.5, 99.8);
  EXPECT_EQ(s.Lo, 0);
  EXPECT_EQ(s.Hi, 99);
  EXPECT_EQ(s.Level(0), 0);
  EXPECT_EQ(s.Level(99), 255);
  EXPECT_EQ(s.Level(49.5), 128);
  EXPECT_EQ(s.Level(-5), 0);
  const std::vector<TByteMask> own = StretchToLevels({&a, &b}, ldsLinear, false);
  EXPECT_EQ(own[0], own[1]);  // each plane spans 0..255 by itself
  const std::vector<TByteMask> linked = StretchToLevels({&a, &b}, ldsLinear, true);
  EXPECT_LT(linked[0][0][99], linked[1][0][99]);  // one stretch: b is brighter
  EXPECT_EQ(linked[1][5][99], 255);
}

TEST(Display, LinesOfAMonoFitsFrame) {
  TTempDir dir;
  TDoubleImage p = Background(40, 30, 500);
  p[10][10] = 5000;
  const std::string file =
      dir.Write("frame.fits", FitsUInt16File(p, {FitsValueCard("EXPTIME", "30")}));
  TTaviRawImage img;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, img, error)) << error;
  TTaviDisplayPrep prep;
  ASSERT_TRUE(PrepareDisplay(img, file, 0, true, true, prep));
  EXPECT_EQ(prep.Used, lcLuminance);
  EXPECT_EQ(prep.HotPixels, 1);
  EXPECT_TRUE(prep.ColourPlanes.empty());
  ASSERT_EQ(prep.StatLines.size(), 9u);
  EXPECT_EQ(prep.StatLines[0], "frame.fits");
  EXPECT_EQ(prep.StatLines[1], img.Info);
  EXPECT_EQ(prep.StatLines[2], "Size: 40 x 30 px, mono");
  EXPECT_EQ(prep.StatLines[3], "Full scale: 65535.0");
  EXPECT_EQ(prep.StatLines[4], "Exposure: 30.0000 s");
  EXPECT_EQ(prep.StatLines[5].rfind("Percentile 0.5 %: 49", 0), 0u) << prep.StatLines[5];
  EXPECT_EQ(prep.StatLines[6], "Median: 500.0");
  EXPECT_EQ(prep.StatLines[8].rfind("Maximum: 50", 0), 0u) << prep.StatLines[8];  // hot pixel gone
  EXPECT_EQ(prep.InfoLines,
            (std::vector<std::string>{"Channel used: luminance", "Hot pixels replaced: 1"}));
  EXPECT_EQ(img.Planes[0][10][10], 5000);  // the loaded image is not changed
  // The exposure line is the image's own fact, in whichever format it came.
  TFrameFacts facts;
  facts.Pattern = "";
  facts.Exposure = 30;
  const std::string xisf = dir.Write("frame.xisf", XisfFrameBytes(p, facts));
  ASSERT_TRUE(LoadRawImage(xisf, img, error)) << error;
  ASSERT_TRUE(PrepareDisplay(img, xisf, 0, false, true, prep));
  EXPECT_EQ(prep.StatLines[4], "Exposure: 30.0000 s");
}

TEST(Display, RgbViewOfAColourImage) {
  TTaviRawImage img;
  img.IsColour = true;
  img.Planes = {Background(20, 20, 10), Background(20, 20, 20), Background(20, 20, 30)};
  img.Info = "test";
  TTaviDisplayPrep prep;
  ASSERT_TRUE(PrepareDisplay(img, "/x/y.png", 5, false, false, prep));
  EXPECT_EQ(prep.ColourPlanes.size(), 3u);
  EXPECT_EQ(prep.Used, lcLuminance);
  EXPECT_EQ(
      prep.InfoLines,
      (std::vector<std::string>{"Shown: RGB colour (per channel stretch), statistics: luminance"}));
  EXPECT_EQ(prep.StatLines.size(), 8u);  // no exposure line for a PNG
  ASSERT_TRUE(PrepareDisplay(img, "/x/y.png", 4, false, true, prep));
  EXPECT_TRUE(prep.ColourPlanes.empty());
  EXPECT_EQ(prep.InfoLines, (std::vector<std::string>{"Channel used: blue"}));
  EXPECT_FALSE(PrepareDisplay(TTaviRawImage(), "a.fits", 0, false, true, prep));
}

TEST(Display, HotPixelsOfABayerFrameAreReplacedOnTheMosaic) {
  // RGGB mosaic: red 300, green 500, blue 200 (+-1), a hot red pixel and a
  // sharp white star on a green site.
  const TDoubleImage noise = Background(48, 48, 0);
  TDoubleImage mosaic(48, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      mosaic[y][x] = (y % 2 == 0 && x % 2 == 0 ? 300 : y % 2 && x % 2 ? 200 : 500) + noise[y][x];
  mosaic[20][20] = 5000;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      mosaic[31 + dy][30 + dx] += 3000 * std::exp(-(dx * dx + dy * dy) / 2.0);  // FWHM 2.4 px
  TTempDir dir;
  const std::string file =
      dir.Write("bayer.fits", FitsUInt16File(mosaic, {FitsValueCard("BAYERPAT", "'RGGB'")}));
  TTaviRawImage img;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, DisplayLoadOptions(true), img, error)) << error;
  ASSERT_TRUE(img.IsColour);
  EXPECT_EQ(img.MosaicHotPixels, 1);
  EXPECT_NEAR(img.Planes[0][20][20], 300, 3);                    // from its red neighbours
  EXPECT_EQ(img.Planes[1][31][30], std::round(mosaic[31][30]));  // the star is kept
  TTaviDisplayPrep prep;
  ASSERT_TRUE(PrepareDisplay(img, file, kDisplayRgbColour, true, true, prep));
  EXPECT_EQ(prep.HotPixels, 1);
  EXPECT_EQ(prep.InfoLines.back(), "Hot pixels replaced: 1");
  // Without the option the mosaic is left as it is.
  ASSERT_TRUE(LoadRawImage(file, img, error)) << error;
  EXPECT_EQ(img.MosaicHotPixels, -1);
  EXPECT_EQ(img.Planes[0][20][20], 5000);
}

namespace {

constexpr TTaviLevelCode kEveryLevelCode[] = {TTaviLevelCode::Scalar, TTaviLevelCode::Sse2,
                                              TTaviLevelCode::Avx2, TTaviLevelCode::Best};

// The level maps of a stretch agree with its levels: one by one and row by
// row (the vector code), on the given values.
void ExpectLevelsOfLevelMap(const TTaviStretch& s, const std::vector<double>& values,
                            const std::string& what) {
  const TTaviLevelMap map(s);
  std::vector<uint8_t> row(values.size());
  for (TTaviLevelCode code : kEveryLevelCode) {
    if (!LevelCodeRuns(code)) continue;
    map.Row(values.data(), row.data(), static_cast<int>(values.size()), code);
    size_t wrong = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const int level = s.Level(values[i]);
      if (map(values[i]) != level || row[i] != level) {
        if (++wrong <= 3)
          ADD_FAILURE() << what << " code " << int(code) << ": " << values[i] << " shows "
                        << map(values[i]) << " / " << int(row[i]) << ", not " << level;
      }
    }
    EXPECT_EQ(wrong, 0u) << what << " code " << int(code);
  }
}

// Values around every rounding boundary of the stretch: each level's lowest
// value found by halving between two values of neighbouring levels, and the
// 200 doubles on either side of it.
std::vector<double> BoundaryValues(const TTaviStretch& s, double from, double to) {
  std::vector<double> values;
  for (int i = 0; i <= 4000; ++i) values.push_back(from + (to - from) * i / 4000);
  std::vector<double> edges;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    double lo = values[i], hi = values[i + 1];
    if (s.Level(lo) == s.Level(hi)) continue;
    for (int k = 0; k < 200 && lo < hi && std::nextafter(lo, hi) < hi; ++k) {
      const double mid = lo + (hi - lo) / 2;
      (s.Level(mid) == s.Level(lo) ? lo : hi) = mid;
    }
    edges.push_back(hi);
  }
  for (double e : edges) {
    double down = e, up = e;
    for (int k = 0; k < 200; ++k) {
      values.push_back(down = std::nextafter(down, -INFINITY));
      values.push_back(up = std::nextafter(up, INFINITY));
    }
    values.push_back(e);
  }
  return values;
}

TTaviStretch StfStretch(double lo, double hi, double c0, double c1, double m) {
  TTaviStretch s;
  s.Auto = true;
  s.Lo = lo;
  s.Hi = hi;
  s.Stf = {c0, c1, m};
  return s;
}

}  // namespace

// The display's fast levels are the levels bit for bit: for the linear
// stretch and STFs of every kind (dark sky with a tiny midtones balance, a
// bright one, the linear-clipped form, a clipping point at the top, a width
// at its floor), around every rounding boundary, at random and at the edges
// of the number range.
TEST(Stretch, LevelMapGivesTheLevelsOfEveryStretch) {
  TTaviStretch linear;
  linear.Lo = 923;
  linear.Hi = 1087;
  TTaviStretch negative;
  negative.Lo = -3.25e-3;
  negative.Hi = 7.5e-4;
  const std::vector<std::pair<std::string, TTaviStretch>> stretches = {
      {"linear", linear},
      {"linear small", negative},
      {"stf dark", StfStretch(868, 50000, 0.000975287, 1, 0.00511839)},
      {"stf bright", StfStretch(0, 1, 0.1, 1, 0.93)},
      {"stf clipped", StfStretch(100, 40000, 0.02, 0.6, 0.5)},
      {"stf extreme", StfStretch(0, 65535, 0.3, 0.3, 0.0001)},
      {"stf top", StfStretch(0, 65535, 1, 1, 0.9999)},
  };
  std::mt19937 rng(11);
  for (const auto& [name, s] : stretches) {
    const double span = s.Hi - s.Lo;
    std::vector<double> values = BoundaryValues(s, s.Lo - 0.1 * span, s.Hi + 0.1 * span);
    std::uniform_real_distribution<double> any(s.Lo - 0.2 * span, s.Hi + 0.2 * span);
    for (int i = 0; i < 20000; ++i) values.push_back(any(rng));
    for (double v : {kNaN, double(INFINITY), -double(INFINITY), 1e308, -1e308, 4.9e-324, 0.0, -0.0})
      values.push_back(v);
    ExpectLevelsOfLevelMap(s, values, name);
  }
  // Constants outside what the faster arithmetic covers are left to Level.
  TTaviStretch empty = linear;
  empty.Hi = empty.Lo;
  ExpectLevelsOfLevelMap(empty, {empty.Lo, empty.Lo + 1, kNaN}, "empty range");
  ExpectLevelsOfLevelMap(StfStretch(0, 1, 0, 1, 0), {0.1, 0.5, 1}, "m = 0");
}

// The same on real frames of other programs and on the viewer's own stretches
// of them (linear and STF, per plane and linked): every sample's level.
TEST(Stretch, LevelMapOnRealFrames) {
  const char* files[] = {"xisf/vrruiz_xisf-image-rgb-256x256-16bits.xisf",
                         "xisf/vrruiz_xisf-image-gray-256x256-float-32bits.xisf",
                         "fits/seestar-s50_NGC7023_20s_GRBG.fit", "xisf/xisfsharp_400x300-f32.xisf",
                         "fits/astropy_sip-wcs_maximdl.fits"};
  int checked = 0;
  for (const char* relative : files) {
    const std::string file = FixturesDir().empty() ? "" : FixturesDir() + relative;
    if (file.empty() || !FixtureExists(file)) continue;
    TTaviRawImage img;
    std::string error;
    ASSERT_TRUE(LoadRawImage(file, img, error)) << error;
    std::vector<const TDoubleImage*> planes;
    for (const TDoubleImage& p : img.Planes)
      if (!p.Empty()) planes.push_back(&p);
    for (TTaviDisplayStretch mode : {ldsLinear, ldsAutoStf})
      for (bool linked : {false, true}) {
        const std::vector<TTaviStretch> s = DisplayStretches(planes, mode, linked);
        const std::vector<TByteMask> levels = StretchToLevels(planes, mode, linked);
        for (size_t k = 0; k < planes.size(); ++k) {
          size_t wrong = 0;
          for (size_t i = 0; i < planes[k]->Size(); ++i)
            wrong += levels[k].Data()[i] != s[k].Level(planes[k]->Data()[i]);
          EXPECT_EQ(wrong, 0u) << relative << " mode " << mode << " linked " << linked;
        }
        ++checked;
      }
  }
  if (checked == 0) GTEST_SKIP() << "fixture missing: " << files[0];
}

namespace {

// A night-sky frame: sky with noise, a gradient and stars, 16-bit integers
// or floats in 0..1 (a stacked frame).
TDoubleImage SkyPlane(int w, int h, double sky, bool integers, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, std::sqrt(sky));
  std::uniform_real_distribution<double> where(0, 1);
  TDoubleImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y][x] = sky * (1 + 0.2 * x / w) + noise(rng);
  for (int k = 0; k < 60; ++k) {
    const double cx = where(rng) * w, cy = where(rng) * h, peak = 60000 * where(rng);
    for (int y = std::max(0, int(cy) - 8); y < std::min(h, int(cy) + 9); ++y)
      for (int x = std::max(0, int(cx) - 8); x < std::min(w, int(cx) + 9); ++x)
        p[y][x] += peak * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 5);
  }
  for (double& v : p.Samples())
    v = integers ? std::clamp(std::round(v), 0.0, 65535.0) : std::clamp(v / 65535, 0.0, 1.0);
  return p;
}

}  // namespace

// The 8-bit display of the viewer is that of the exact double-precision rule
// (Level), by every code the processor runs: for mono and colour frames,
// linear and STF, linked and per plane, on every 16-bit value for integer
// frames and on the frame's own samples and random values for float frames.
TEST(Stretch, DisplayLevelsAreThoseOfTheExactRule) {
  std::vector<double> every16Bit(65536);
  for (int i = 0; i < 65536; ++i) every16Bit[static_cast<size_t>(i)] = i;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> anyFloat(-0.05, 1.05);
  for (bool integers : {true, false})
    for (int planeCount : {1, 3}) {
      std::vector<TDoubleImage> frame;
      for (int k = 0; k < planeCount; ++k)
        frame.push_back(SkyPlane(301, 203, 600 + 400 * k, integers, 31 + k));
      std::vector<const TDoubleImage*> planes;
      for (const TDoubleImage& p : frame) planes.push_back(&p);
      for (TTaviDisplayStretch mode : {ldsLinear, ldsAutoStf})
        for (bool linked : {false, true}) {
          const std::string what =
              std::string(integers ? "16-bit" : "float") + (planeCount == 1 ? " mono" : " colour") +
              (mode == ldsAutoStf ? " stf" : " linear") + (linked ? " linked" : " per plane");
          const std::vector<TTaviStretch> s = DisplayStretches(planes, mode, linked);
          const std::vector<TByteMask> levels = StretchToLevels(planes, mode, linked);
          ASSERT_EQ(levels.size(), planes.size());
          for (size_t k = 0; k < planes.size(); ++k) {
            size_t wrong = 0;
            for (size_t i = 0; i < planes[k]->Size(); ++i)
              wrong += levels[k].Data()[i] != s[k].Level(planes[k]->Data()[i]);
            EXPECT_EQ(wrong, 0u) << what << " plane " << k;
            std::vector<double> values = every16Bit;
            if (!integers) {
              values.assign(planes[k]->Samples().begin(), planes[k]->Samples().end());
              for (int i = 0; i < 65536; ++i) values.push_back(anyFloat(rng));
            }
            ExpectLevelsOfLevelMap(s[k], values, what);
          }
        }
    }
}

// Order statistics by counting agree with sorting, for every kind of values.
TEST(ImageStats, OrderStatisticsAsSortingGivesThem) {
  std::mt19937 rng(5);
  std::normal_distribution<double> sky(1000, 30);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  struct TCase {
    std::string Name;
    std::vector<double> Values;
  };
  std::vector<TCase> cases(6);
  cases[0].Name = "integer sky";
  for (int i = 0; i < 199000; ++i) cases[0].Values.push_back(std::round(sky(rng)));
  cases[1].Name = "reals with a far outlier";
  for (int i = 0; i < 50000; ++i) cases[1].Values.push_back(any(rng));
  cases[1].Values.push_back(1e300);
  cases[2].Name = "powers of two";
  for (int i = -500; i < 500; ++i)
    for (int k = 0; k < 10; ++k) cases[2].Values.push_back(std::ldexp(1.0 + k, i));
  cases[3].Name = "one value";
  cases[3].Values.assign(10000, 7.5);
  cases[4].Name = "few";
  cases[4].Values = {3, -1, 2, 2, -double(INFINITY), double(INFINITY), 0};
  cases[5].Name = "two clusters";
  for (int i = 0; i < 30000; ++i) cases[5].Values.push_back(i % 2 ? 1e-9 * i : -5 - i);
  for (const TCase& c : cases) {
    std::vector<double> sorted = c.Values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const std::vector<size_t> ranks = {0, n / 200, n / 2, n / 2, n * 998 / 1000, n - 1, n};
    const std::vector<double> got = OrderStatistics(c.Values, ranks);
    for (size_t i = 0; i < ranks.size(); ++i)
      EXPECT_EQ(got[i], ranks[i] < n ? sorted[ranks[i]] : 0) << c.Name << " rank " << ranks[i];
  }
}

// Percentiles at once are the percentiles one by one, from the sparse grid.
TEST(ImageStats, PercentilesFromOneSamplingOfTheGrid) {
  TDoubleImage p = Background(900, 700, 500);
  for (int i = 0; i < 300; ++i) p.Data()[static_cast<size_t>(i) * 2011] = 40000 + i;
  p[0][0] = kNaN;
  const std::vector<double> ps = {0.5, 50, 99.8, 100, 0};
  const std::vector<double> q = Percentiles(p, ps);
  std::vector<double> grid;
  for (int y = 0; y < p.Height(); y += 2)
    for (int x = 0; x < p.Width(); x += 2)
      if (std::isfinite(p[y][x])) grid.push_back(p[y][x]);
  EXPECT_EQ(GridSamples(p, 2), grid);  // row by row, without the NaN
  std::sort(grid.begin(), grid.end());
  for (size_t i = 0; i < ps.size(); ++i) {
    EXPECT_EQ(q[i], Percentile(p, ps[i])) << ps[i];
    EXPECT_EQ(q[i], grid[static_cast<size_t>(std::round((grid.size() - 1) * ps[i] / 100))]);
  }
}

// The display shows the image's own planes; it makes a plane only for the
// luminance it shows or whose hot pixels it replaces, and for a plane whose
// hot pixels it replaces (the image stays). The RGB view's statistics are
// those of the luminance plane, taken at their grid points alone.
TEST(Display, ShowsTheImagesOwnPlanes) {
  TTaviRawImage img;
  img.IsColour = true;
  img.Planes = {Background(40, 40, 10), Background(40, 40, 20), Background(40, 40, 30)};
  TTaviDisplayPrep prep;
  ASSERT_TRUE(PrepareDisplay(img, "a.png", 3, false, true, prep));  // green
  EXPECT_EQ(&*prep.AnalysisPlane, &img.Planes[1]);
  ASSERT_TRUE(PrepareDisplay(img, "a.png", kDisplayRgbColour, false, true, prep));
  ASSERT_EQ(prep.Shown().size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(prep.Shown()[k], &img.Planes[k]);
  EXPECT_TRUE(prep.AnalysisPlane->Empty());
  const TDoubleImage luminance = LuminancePlane(img);
  EXPECT_EQ(prep.Percentiles, Percentiles(luminance, {0.5, 50, 99.8, 100}));
  TTaviDisplayPrep shownLuminance;
  ASSERT_TRUE(PrepareDisplay(img, "a.png", lcLuminance, false, true, shownLuminance));
  EXPECT_EQ(*shownLuminance.AnalysisPlane, luminance);
  EXPECT_EQ(shownLuminance.StatLines, prep.StatLines);
  TTaviRawImage large;  // a grid of every second row and column
  large.IsColour = true;
  large.Planes = {Background(900, 700, 10), Background(900, 700, 20), Background(900, 700, 30)};
  for (int i = 0; i < 300; ++i) large.Planes[i % 3].Data()[static_cast<size_t>(i) * 2011] = 4e4;
  ASSERT_TRUE(PrepareDisplay(large, "b.png", kDisplayRgbColour, false, true, prep));
  EXPECT_EQ(prep.Percentiles, Percentiles(LuminancePlane(large), {0.5, 50, 99.8, 100}));
  EXPECT_DOUBLE_EQ(luminance[5][5], 0.299 * img.Planes[0][5][5] + 0.587 * img.Planes[1][5][5] +
                                        0.114 * img.Planes[2][5][5]);
  img.Planes[2][7][9] = 5000;  // a hot pixel in blue only
  const TTaviRawImage before = img;
  ASSERT_TRUE(PrepareDisplay(img, "a.png", kDisplayRgbColour, true, true, prep));
  EXPECT_EQ(prep.Shown()[0], &img.Planes[0]);  // nothing to replace: still borrowed
  EXPECT_NE(prep.Shown()[2], &img.Planes[2]);
  EXPECT_NEAR((*prep.Shown()[2])[7][9], 30, 3);
  EXPECT_EQ(img.Planes, before.Planes);
  // A copy of the preparation keeps what it shows.
  const TTaviDisplayPrep copy = prep;
  EXPECT_EQ((*copy.Shown()[2])[7][9], (*prep.Shown()[2])[7][9]);
}
