// Maps written in DFTFringe's text format, and maps subtracted from each
// other: what is written reads back with the same figures, and a map less
// itself or less a difference gives what the arithmetic says.

#include <cmath>
#include <functional>

#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviMapSubtract.h"
#include "results/TaviResult.h"
#include "results/TaviWftWrite.h"
#include "results/TaviZernike.h"

namespace {

// A mirror with astigmatism, coma and spherical aberration, in waves.
double Surface(double x, double y) {
  return 0.04 * ZernikeValue(5, x, y) + 0.02 * ZernikeValue(7, x, y) +
         0.03 * ZernikeValue(12, x, y);
}

TTaviWftData ReadText(const std::string& text, int grid = kWftFileGrid, int order = 6) {
  TTaviWftData d;
  std::string error;
  EXPECT_TRUE(ReadWftMapText(text, grid, order, d, error)) << error;
  return d;
}

std::string Written(const TTaviWftData& map, TTaviWftNull null) {
  std::string text, error;
  EXPECT_TRUE(DftFringeText(map, null, text, error)) << error;
  return text;
}

TTaviResult Figures(const TTaviWftData& map) {
  TTaviResult r;
  r.Wft = map;
  ComputeMapFigures(r);
  return r;
}

void ExpectSameFigures(const TTaviResult& a, const TTaviResult& b, double nm) {
  EXPECT_NEAR(a.MapRms, b.MapRms, nm);
  EXPECT_NEAR(a.MapPv, b.MapPv, nm);
  EXPECT_NEAR(a.ZernikeRms, b.ZernikeRms, nm);
  EXPECT_NEAR(a.Optics.Strehl, b.Optics.Strehl, 1e-5);
}

// The lines after the samples.
std::vector<std::string> Trailer(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  const size_t samples = std::stoul(lines[0]) * std::stoul(lines[1]);
  return std::vector<std::string>(lines.begin() + 2 + static_cast<long>(samples), lines.end());
}

// The samples of a DFTFringe text, row 0 at the bottom.
std::vector<double> Samples(const std::string& text, int& n) {
  std::vector<std::string> lines = SplitLines(text);
  n = std::stoi(lines[0]);
  std::vector<double> v;
  for (size_t i = 2; i < 2 + static_cast<size_t>(n) * n; ++i) v.push_back(std::stod(lines[i]));
  return v;
}

double RmsOfDifference(const TTaviWftData& a, const TTaviWftData& b, const TByteMask& mask) {
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i < mask.Size(); ++i)
    if (mask.Data()[i]) {
      const double d = a.Map.Data()[i] - b.Map.Data()[i];
      sum += d * d;
      ++count;
    }
  return count ? std::sqrt(sum / count) : kNaN;
}

const char kFacts[] = "obstruction ellipse 47.5 47.5 14 14\nDIAM 250\nROC 2000\nLambda 632.8\n";

}  // namespace

TEST(WftWriter, AWrittenMapReadsBackWithItsFiguresAndFacts) {
  const TTaviWftData map = ReadText(ResultWftText(96, Surface, kFacts));
  ASSERT_EQ(map.GridSize, 96);  // the file's own sampling
  const std::string text = Written(map, TTaviWftNull::DoNotUseNull);
  EXPECT_EQ(Trailer(text),
            (std::vector<std::string>{"outside ellipse 47.5 47.5 47.5 47.5",
                                      "obstruction ellipse 47.5 47.5 14 14", "DIAM 250", "ROC 2000",
                                      "Lambda 632.8", "Do not use null"}));
  const TTaviWftData back = ReadText(text);
  EXPECT_EQ(back.Mask, map.Mask);
  for (size_t i = 0; i < map.Map.Size(); ++i)
    ASSERT_NEAR(back.Map.Data()[i], map.Map.Data()[i], 1e-4) << i;
  EXPECT_EQ(back.Wavelength, 632.8);
  EXPECT_EQ(back.Diameter, 250);
  EXPECT_EQ(back.Roc, 2000);
  EXPECT_NEAR(back.ObstructionRatio, map.ObstructionRatio, 1e-12);
  EXPECT_TRUE(back.DoNotUseNull);
  ExpectSameFigures(Figures(back), Figures(map), 0.01);

  // As DFTFringe writes its maps: a value on every sample inside the outline
  // and outside the obstruction (the rim the reader drops filled), 0 elsewhere.
  int n = 0;
  const std::vector<double> samples = Samples(text, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double r = std::hypot(x - 47.5, y - 47.5);
      EXPECT_EQ(samples[static_cast<size_t>(y) * n + x] != 0, r <= 47.5 && r > 14) << x << "," << y;
    }
}

TEST(WftWriter, TheRealDftFringeMapWrittenAgainKeepsItsLayoutAndFigures) {
  TAVI_FIXTURE(path, "wft/dftfringe-headless_result_final.wft");
  TTaviWftData map;
  std::string error;
  ASSERT_TRUE(ReadWftMap(path, kWftFileGrid, 6, map, error)) << error;
  ASSERT_EQ(map.GridSize, 640);
  EXPECT_EQ(WftNullState(map), TTaviWftNull::Raw);  // DIAM and ROC, no "Do not use null"
  const std::string text = Written(map, WftNullState(map));
  const std::string original = ReadAll(path);
  EXPECT_EQ(Trailer(text), Trailer(original));
  int n = 0, m = 0;
  const std::vector<double> ours = Samples(text, n), theirs = Samples(original, m);
  ASSERT_EQ(n, m);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const size_t k = static_cast<size_t>(y) * n + x;
      ASSERT_EQ(ours[k] != 0, theirs[k] != 0) << x << "," << y;
      // Inside the reader's rim the samples are the file's (single-precision
      // pupil coordinates move them by far less than a nanometre).
      if (std::hypot(x - 319.5, y - 319.5) < 317) {
        ASSERT_NEAR(ours[k], theirs[k], 1e-6);
      }
    }
  ExpectSameFigures(Figures(ReadText(text)), Figures(map), 0.01);
}

TEST(WftWriter, WritesTheNullStateAndRefusesARawMapWithoutItsOptics) {
  const std::string base = ResultWftText(32, Surface, "Lambda 550\n");
  struct Case {
    std::string trailer;
    TTaviWftNull state;
  } reads[] = {{"DIAM 200\nROC 1600\n", TTaviWftNull::Raw},
               {"DIAM 200\nROC 1600\nDo not use null\n", TTaviWftNull::DoNotUseNull},
               {"DIAM 200\n", TTaviWftNull::DoNotUseNull},
               {"", TTaviWftNull::DoNotUseNull}};
  for (const Case& c : reads) {
    const TTaviWftData map = ReadText(base + c.trailer);
    EXPECT_EQ(WftNullState(map), c.state) << c.trailer;
    for (TTaviWftNull written :
         {TTaviWftNull::Raw, TTaviWftNull::Nulled, TTaviWftNull::DoNotUseNull}) {
      std::string text, error;
      const bool ok = DftFringeText(map, written, text, error);
      if (written == TTaviWftNull::Raw && !(map.Diameter > 0 && map.Roc > 0)) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "a raw map needs its diameter and radius of curvature (DIAM, ROC)");
        continue;
      }
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(ReadText(text, 32, 0).DoNotUseNull, written != TTaviWftNull::Raw);
    }
  }
  EXPECT_EQ(WftNullText(TTaviWftNull::DoNotUseNull), "do not use null");

  const TTaviWftNull raw = TTaviWftNull::Raw, nulled = TTaviWftNull::Nulled,
                     none = TTaviWftNull::DoNotUseNull;
  EXPECT_EQ(DifferenceNullState(raw, none), raw);  // A's null is still in it
  EXPECT_EQ(DifferenceNullState(raw, raw), nulled);
  EXPECT_EQ(DifferenceNullState(none, raw), none);  // B's null taken out: shown as it is
  EXPECT_EQ(DifferenceNullState(nulled, none), nulled);
  EXPECT_EQ(DifferenceNullState(none, none), none);

  std::string text, error;
  EXPECT_FALSE(DftFringeText(TTaviWftData(), none, text, error));
  EXPECT_EQ(error, "there is no map to write");
}

TEST(MapSubtract, AMapLessItselfIsZeroEverywhere) {
  const TTaviWftData a = ReadText(ResultWftText(96, Surface, kFacts));
  TTaviWftData d;
  std::string error;
  ASSERT_TRUE(SubtractMaps(a, a, d, error, a.TermCount)) << error;
  EXPECT_EQ(d.Mask, a.Mask);
  for (double v : d.Map.Samples()) ASSERT_EQ(v, 0.0);
  const TTaviResult r = Figures(d);
  EXPECT_EQ(r.MapRms, 0);
  EXPECT_EQ(r.MapPv, 0);
  EXPECT_EQ(FmtNum(r.ZernikeRms, 1), "0.0");
  // Written and read back it is still nothing at all.
  EXPECT_EQ(FmtNum(Figures(ReadText(Written(d, TTaviWftNull::Nulled))).MapRms, 1), "0.0");
}

TEST(MapSubtract, AMapLessTheDifferenceGivesTheOther) {
  // B has an obstruction of its own: the difference holds where both have data.
  const TTaviWftData a = ReadText(ResultWftText(96, Surface, "DIAM 250\nROC 2000\nLambda 632.8\n"));
  auto other = [](double x, double y) {
    return 0.01 * ZernikeValue(5, x, y) + 0.05 * ZernikeValue(8, x, y) + 0.2 * x;
  };
  const TTaviWftData b = ReadText(ResultWftText(96, other, kFacts));
  TTaviWftData d;
  std::string error;
  ASSERT_TRUE(SubtractMaps(a, b, d, error, a.TermCount)) << error;
  for (size_t i = 0; i < d.Mask.Size(); ++i)
    ASSERT_EQ(d.Mask.Data()[i], a.Mask.Data()[i] && b.Mask.Data()[i]) << i;
  EXPECT_EQ(d.ObstructionRatio, b.ObstructionRatio);
  EXPECT_EQ(d.Diameter, 250);
  // The fit of the difference holds the difference of the terms (nm RMS).
  ASSERT_EQ(d.Coefficients.size(), 28u);
  EXPECT_NEAR(d.Coefficients[5], 0.03 * 632.8, 0.01);
  EXPECT_NEAR(d.Coefficients[7], 0.02 * 632.8, 0.01);
  EXPECT_NEAR(d.Coefficients[8], -0.05 * 632.8, 0.01);
  EXPECT_NEAR(d.Coefficients[12], 0.03 * 632.8, 0.01);

  // Through its file: A - (A - B) is B within 0.1 nm RMS where B has data.
  const TTaviWftData stored =
      ReadText(Written(d, DifferenceNullState(WftNullState(a), WftNullState(b))));
  TTaviWftData again;
  ASSERT_TRUE(SubtractMaps(a, stored, again, error)) << error;
  TByteMask common = again.Mask;
  for (size_t i = 0; i < common.Size(); ++i) common.Data()[i] &= b.Mask.Data()[i];
  EXPECT_LT(RmsOfDifference(again, b, common), 0.1);
  EXPECT_GT(std::count(common.Samples().begin(), common.Samples().end(), 1), 5000);
}

TEST(MapSubtract, RefusesMapsOfOtherGridsAndPupilsApart) {
  const TTaviWftData a = ReadText(ResultWftText(64, Surface), 64, 0);
  TTaviWftData d;
  std::string error;
  EXPECT_FALSE(SubtractMaps(a, ReadText(ResultWftText(64, Surface), 32, 0), d, error));
  EXPECT_EQ(error, "maps of different size");
  TTaviWftData apart = a;
  apart.Mask.Fill(0);
  EXPECT_FALSE(SubtractMaps(a, apart, d, error));
  EXPECT_EQ(error, "the pupils do not overlap");
  EXPECT_EQ(d, TTaviWftData());
}
