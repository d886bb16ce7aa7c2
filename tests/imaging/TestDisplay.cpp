// Statistics and display: percentiles, hot pixels, binning, the STF and
// linear stretches, and the viewer's lines.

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
