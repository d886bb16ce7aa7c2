#include <algorithm>
#include <cmath>
#include <functional>

#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "results/TaviWftKey.h"
#include "results/TaviWftMap.h"
#include "results/TaviZernike.h"

namespace {

// A DFTFringe text of w x h samples in waves; sample(x, y) with y = 0 the
// first (bottom) row of the file.
std::string WftText(int w, int h, const std::function<std::string(int, int)>& sample,
                    const std::string& trailer = "") {
  std::string text = std::to_string(w) + "\n" + std::to_string(h) + "\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) text += sample(x, y) + "\n";
  return text + trailer;
}

std::string Constant(int w, int h, const std::string& value, const std::string& trailer = "") {
  return WftText(
      w, h, [&](int, int) { return value; }, trailer);
}

TTaviWftData Read(const std::string& text, int grid = 0, int order = 0) {
  TTaviWftData data;
  std::string error;
  EXPECT_TRUE(ReadWftMapText(text, grid, order, data, error)) << error;
  return data;
}

std::string ReadError(const std::string& text, int grid = 0, int order = 0) {
  TTaviWftData data;
  std::string error;
  EXPECT_FALSE(ReadWftMapText(text, grid, order, data, error));
  EXPECT_EQ(data, TTaviWftData());  // a failure leaves the record empty
  return error;
}

int MaskCount(const TTaviWftData& d) {
  int n = 0;
  for (uint8_t b : d.Mask.Samples()) n += b;
  return n;
}

}  // namespace

TEST(WftReader, RefusesMalformedFilesWithTheirMessages) {
  std::string sevenLetters =
      WftText(4, 4, [](int x, int y) { return y == 1 && x == 0 ? "abc" : "0"; });
  // Large maps are read in batches by several threads: the first bad line
  // of the file is the one named.
  auto badAt = [](std::vector<int> lines) {
    return WftText(300, 300, [lines](int x, int y) {
      const int line = y * 300 + x + 3;
      return std::find(lines.begin(), lines.end(), line) != lines.end() ? "x" : "0";
    });
  };
  struct Case {
    std::string text;
    const char* error;
    int order = 0;
  } cases[] = {
      {"", "not a .wft file"},
      {"4\n4\n", "not a .wft file"},
      {"4\n4\n0\n", "not a .wft file (size)"},
      {Constant(4, 4, "0").substr(0, Constant(4, 4, "0").size() - 2), "not a .wft file (size)"},
      {Constant(3, 4, "0"), "not a .wft file (size)"},
      {"20001\n4\n0\n0\n0\n", "not a .wft file (size)"},
      {"four\n4\n" + std::string(16, '\n'), "not a .wft file (size)"},
      {"4 4\n" + Constant(4, 4, "0").substr(4), "not a .wft file (size)"},
      {sevenLetters, "bad value on line 7"},
      {Constant(4, 4, "1,5"), "bad value on line 3"},
      {badAt({80000, 60003, 5003}), "bad value on line 5003"},
      {badAt({89000, 70003}), "bad value on line 70003"},
      {Constant(4, 4, "0", "outside ellipse 2 2 1 1\n"), "bad outline"},
      {Constant(4, 4, "0"), "too small map", 14},  // 120 modes on an empty pupil
      {std::string(kWftInternalHeader) + "\n!!not base64!!\n",
       "not a .wft file (bad internal data)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ReadError(cases[i].text, 0, cases[i].order), cases[i].error) << i;

  TTaviWftData data;
  std::string error;
  EXPECT_FALSE(ReadWftMap("/nonexistent/map.wft", 0, 0, data, error));
  EXPECT_EQ(error, "file not found");
}

TEST(WftReader, ReadsNonNumbersAsZeroAndScalesToNanometres) {
  // Every non-number word reads as 0; the rest of the 8 x 8 pupil is 0.5 waves.
  const char* words[] = {"NaN",  "-nan",     "+nan",      "inf",  "-Inf",
                         "+inf", "Infinity", "-infinity", "1e999"};
  for (const char* word : words) {
    std::string text = WftText(
        8, 8, [&](int x, int y) { return x == 4 && y == 4 ? word : "0.5"; }, "lambda 600\n");
    TTaviWftData d = Read(text, 8);
    EXPECT_EQ(d.Wavelength, 600) << word;
    // Grid point (row 3, column 4) falls on file sample (4, 4), (3, 2) on (2, 4).
    ASSERT_EQ(d.Mask[3][4], 1);
    EXPECT_EQ(d.Map[3][4], 0) << word;
    EXPECT_NEAR(d.Map[3][2], 300, 1e-9) << word;
  }
  // Without "lambda" the map is scaled by 550 nm and Wavelength stays 0.
  TTaviWftData d = Read(Constant(8, 8, "+0.5"), 8);
  EXPECT_EQ(d.Wavelength, 0);
  EXPECT_EQ(d.ScaleWavelength, 550);
  for (size_t i = 0; i < d.Map.Size(); ++i)
    EXPECT_NEAR(d.Map.Data()[i], d.Mask.Data()[i] ? 275 : 0, 1e-9);
  // A reader that knows the wavelength of the test converts with it; the
  // map's own line still wins.
  std::string error;
  ASSERT_TRUE(ReadWftMapText(Constant(8, 8, "+0.5"), 8, 0, d, error, 632.8));
  EXPECT_EQ(d.ScaleWavelength, 632.8);
  EXPECT_NEAR(d.Map[3][2], 316.4, 1e-9);
  ASSERT_TRUE(ReadWftMapText(Constant(8, 8, "0.5") + "lambda 600\n", 8, 0, d, error, 632.8));
  EXPECT_EQ(d.ScaleWavelength, 600);
}

TEST(WftReader, ResamplesBilinearlyWithTheFirstFileRowAtTheBottom) {
  // A plane in the file's sample coordinates is reproduced exactly.
  auto plane = [](double x, double y) { return 0.01 * x + 0.002 * y; };
  std::string text = WftText(
      41, 41, [&](int x, int y) { return FloatText(plane(x, y)); },
      "outside ellipse 20 20 20 20\nLambda 500\nDIAM 150\nroc 1200.5\n"
      "Do not use null: the map is raw\n");
  TTaviWftData d = Read(text, 40, 0);
  EXPECT_EQ(d.GridSize, 40);
  EXPECT_EQ(d.FileWidth, 41);
  EXPECT_EQ(d.FileHeight, 41);
  EXPECT_EQ(d.Diameter, 150);
  EXPECT_EQ(d.Roc, 1200.5);
  EXPECT_TRUE(d.DoNotUseNull);
  EXPECT_TRUE(d.Coefficients.empty());
  int checked = 0;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      double u = PupilX(j, 40), v = PupilY(i, 40);
      bool inside = std::sqrt(u * u + v * v) <= 1 - 1.5 / 20;
      ASSERT_EQ(d.Mask[i][j], inside ? 1 : 0) << i << "," << j;
      if (!inside) {
        EXPECT_EQ(d.Map[i][j], 0);
        continue;
      }
      EXPECT_NEAR(d.Map[i][j], 500 * plane(20.5 * u + 20, 20.5 * v + 20), 1e-9);
      ++checked;
    }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(d.Map[5][20], d.Map[34][20]);  // the top of the grid is the last file row
}

// DFTFringe writes 0 where it has no data, outside the outline: those
// samples are not mixed into the pixels at the rim. A steep tilt (0.1 waves
// per sample) stays a tilt out to the mask's edge instead of falling
// towards zero there.
TEST(WftReader, ZerosOutsideTheOutlineAreNoData) {
  // As DFTFringe lays out a map: an even size, the outline centred between samples.
  auto tilt = [](double x) { return 0.1 * (x - 39.5); };
  std::string text = WftText(
      80, 80,
      [&](int x, int y) {
        return std::hypot(x - 39.5, y - 39.5) <= 39.5 ? FloatText(tilt(x)) : std::string("0");
      },
      "outside ellipse 39.5 39.5 39.5 39.5\nLambda 500\n");
  for (int grid : {64, 80, 128}) {
    TTaviWftData d = Read(text, grid, 0);
    double worst = 0;
    for (int i = 0; i < grid; ++i)
      for (int j = 0; j < grid; ++j)
        if (d.Mask[i][j])
          worst = std::max(worst, std::fabs(d.Map[i][j] - 500 * tilt(40 * PupilX(j, grid) + 39.5)));
    // Within a tenth of the tilt over a sample (mixed with the zeros, the
    // rim of the 128 grid was 28 nm off).
    EXPECT_LT(worst, 500 * 0.1 * 0.1) << grid;
  }
}

TEST(WftReader, ChoosesTheGridFromTheOutline) {
  struct Case {
    const char* outline;
    int grid;
  } cases[] = {{"outside ellipse 10 10 40 40", 80},    {"outside ellipse 10 10 20 18", 64},
               {"outside ellipse 10 10 300 300", 512}, {"outside ellipse 10 10 31.6 20", 64},
               {"outside ellipse 10 10 36.4 20", 72},  {"outside ellipse 10 10 x 20", 64}};
  for (const Case& c : cases)
    EXPECT_EQ(Read(Constant(21, 21, "0", std::string(c.outline) + "\n")).GridSize, c.grid)
        << c.outline;
  // Without an outline the file's own size gives the radius.
  EXPECT_EQ(Read(Constant(100, 100, "0")).GridSize, 100);
}

TEST(WftReader, MasksTheObstruction) {
  // An obstruction of half the outline radius masks the central quarter of
  // the pupil's area plus a 1.5-sample rim.
  std::string trailer = "outside ellipse 40 40 40 40\nobstruction ellipse 40 40 20 20\n";
  TTaviWftData d = Read(Constant(81, 81, "0.1", trailer), 80);
  EXPECT_DOUBLE_EQ(d.ObstructionRatio, 0.5);
  EXPECT_DOUBLE_EQ(d.ObstructionX, 0);
  EXPECT_DOUBLE_EQ(d.ObstructionY, 0);
  for (int i = 0; i < 80; ++i)
    for (int j = 0; j < 80; ++j) {
      double u = PupilX(j, 80), v = PupilY(i, 80), r = std::sqrt(u * u + v * v);
      bool inside = r <= 1 - 1.5 / 40 && r >= 0.5 + 1.5 / 40;
      ASSERT_EQ(d.Mask[i][j], inside ? 1 : 0) << i << "," << j;
    }
  double area = MaskCount(d) / (M_PI * 40 * 40);
  EXPECT_NEAR(area, (1 - 1.5 / 40) * (1 - 1.5 / 40) - (0.5 + 1.5 / 40) * (0.5 + 1.5 / 40), 0.01);

  // An off-centre obstruction, and an oversized one clamped to 0.95.
  d = Read(
      Constant(81, 81, "0", "outside ellipse 40 40 40 40\nobstruction ellipse 50.125 40 10 10\n"),
      80);
  EXPECT_DOUBLE_EQ(d.ObstructionX, 0.25);
  EXPECT_EQ(d.Mask[40][50], 0);
  EXPECT_EQ(d.Mask[40][29], 1);
  d = Read(Constant(81, 81, "0", "obstruction ellipse 40 40 80 80\n"), 80);
  EXPECT_DOUBLE_EQ(d.ObstructionRatio, 0.95);
  EXPECT_EQ(MaskCount(d), 0);
  // A zero radius means no obstruction.
  d = Read(Constant(81, 81, "0", "obstruction ellipse 40 40 0 0\n"), 80);
  EXPECT_EQ(d.ObstructionRatio, 0);
}

TEST(WftReader, FitsTheZernikeModesOnRequest) {
  // Defocus of 0.1 waves RMS over the file's pupil.
  auto defocus = [](int x, int y) {
    double u = (x - 50) / 50.5, v = (y - 50) / 50.5;
    return FloatText(0.1 * ZernikeValue(4, u, v));
  };
  std::string text = WftText(101, 101, defocus, "lambda 500\n");
  TTaviWftData d = Read(text, 64, 6);
  EXPECT_EQ(d.TermCount, 28);
  ASSERT_EQ(d.Coefficients.size(), 28u);
  EXPECT_NEAR(d.Coefficients[4], 50, 0.5);
  for (int j : {1, 2, 3, 5, 7, 8, 12}) EXPECT_NEAR(d.Coefficients[j], 0, 0.05) << j;
  EXPECT_EQ(Read(text, 64, 1).TermCount, 6);     // order at least 2
  EXPECT_EQ(Read(text, 64, 40).TermCount, 120);  // at most 14
}

// The ANSI signs on a file: its first row is the bottom of the pupil, so a
// map that rises with the file's rows rises towards the top and has positive
// tilt Y, coma Y, astigmatism 45 deg and trefoil Y (in waves: 0.1 y,
// 0.05 (3 r^2 - 2) y, 0.04 * 2xy and 0.03 (3x^2 y - y^3)).
TEST(WftReader, AMapRisingTowardsTheTopHasPositiveSineTerms) {
  auto rising = [](int x, int y) {
    const double u = (x - 50) / 50.5, v = (y - 50) / 50.5, r2 = u * u + v * v;
    if (r2 > 1) return std::string("0");
    return FloatText(0.1 * v + 0.05 * (3 * r2 - 2) * v + 0.04 * 2 * u * v +
                     0.03 * (3 * u * u * v - v * v * v));
  };
  const TTaviWftData d = Read(WftText(101, 101, rising, "lambda 500\n"), 128, 6);
  ASSERT_EQ(d.Coefficients.size(), 28u);
  // Unit-RMS modes: Z1 = 2y, Z7 = sqrt 8 (3r^2 - 2) y, Z3 = sqrt 6 * 2xy,
  // Z6 = sqrt 8 (3x^2 y - y^3).
  const struct {
    int j;
    double nm;
  } expected[] = {{1, 25.0},
                  {7, 25 / std::sqrt(8.0)},
                  {3, 20 / std::sqrt(6.0)},
                  {6, 15 / std::sqrt(8.0)},
                  {2, 0},
                  {5, 0},
                  {8, 0},
                  {9, 0}};
  for (const auto& e : expected) EXPECT_NEAR(d.Coefficients[e.j], e.nm, 0.3) << e.j;
}

TEST(WftReader, ReadsLineEndingsAndTheInternalVariantAlike) {
  std::string text = WftText(
      12, 10, [](int x, int y) { return FloatText(0.01 * x - 0.003 * y); },
      "outside ellipse 5.5 4.5 5 4\nobstruction ellipse 5.5 4.5 1 1\nlambda 632.8\n");
  TTaviWftData plain = Read(text, 0, 4);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Read(crlf, 0, 4), plain);
  std::string cr = text;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  EXPECT_EQ(Read(cr, 0, 4), plain);
  std::string internal = EncodeInternalWft(text);
  EXPECT_EQ(internal.find("632.8"), std::string::npos);  // scrambled
  EXPECT_EQ(Read(internal, 0, 4), plain);
  EXPECT_EQ(Read("  " + internal, 0, 4), plain);
  // The header alone is not the variant: it is a one-line file.
  EXPECT_EQ(ReadError(std::string(kWftInternalHeader) + "\n"), "not a .wft file");
  // A text that is the variant's header and then plain lines is refused.
  EXPECT_EQ(ReadError(std::string(kWftInternalHeader) + "\n" + text),
            "not a .wft file (bad internal data)");
}

TEST(WftReader, KeystreamIsItsOwnInverse) {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string scrambled = bytes;
  ApplyWftKeystream(scrambled);
  EXPECT_NE(scrambled, bytes);
  int same = 0;
  for (size_t i = 0; i < bytes.size(); ++i) same += scrambled[i] == bytes[i];
  EXPECT_LT(same, 20);  // a keystream, not a constant
  ApplyWftKeystream(scrambled);
  EXPECT_EQ(scrambled, bytes);
}

TEST(WftReader, ReadsTheRealDftFringeMap) {
  TAVI_FIXTURE(path, "wft/dftfringe-headless_result_final.wft");
  TTaviWftData d;
  std::string error;
  ASSERT_TRUE(ReadWftMap(path, 256, 6, d, error)) << error;
  EXPECT_EQ(d.FileWidth, 640);
  EXPECT_EQ(d.FileHeight, 640);
  EXPECT_EQ(d.Wavelength, 518);
  EXPECT_EQ(d.Diameter, 203);
  EXPECT_EQ(d.Roc, 1438);
  EXPECT_EQ(d.ObstructionRatio, 0);
  EXPECT_EQ(d.GridSize, 256);
  double pv, rms;
  MapStats(d.Map, d.Mask, pv, rms);
  // Samples between -0.171 and 0.189 waves of 518 nm.
  EXPECT_GT(rms, 5);
  EXPECT_LT(rms, 100);
  EXPECT_GT(pv, 50);
  EXPECT_LE(pv, (0.171164 + 0.188563) * 518 + 1e-6);
  EXPECT_EQ(d.Coefficients.size(), 28u);

  ASSERT_TRUE(ReadWftMap(path, 0, 0, d, error)) << error;
  EXPECT_EQ(d.GridSize, 512);  // outline radius 319.5, limited
}

TEST(WftReader, RefusesTheSizesOnOneLine) {
  TAVI_FIXTURE(path, "wft/dftfringe-headless_result_circle_single-line-size.wft");
  TTaviWftData d;
  std::string error;
  EXPECT_FALSE(ReadWftMap(path, 256, 0, d, error));
  EXPECT_EQ(error, "not a .wft file (size)");
}
