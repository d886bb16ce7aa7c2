// Trail detection on residual planes: what is found and masked, and what
// must not be.

#include <gtest/gtest.h>

#include <cmath>

#include "TaviSynthFrames.h"
#include "analysis/TaviTrails.h"

namespace {

// Adds a straight trail with a Gaussian cross-section (sigma 1.3 px) from
// (x1, y1) to (x2, y2), left out where gaps holds [from, to] along-line runs.
void AddTrail(TDoubleImage& img, double x1, double y1, double x2, double y2, double peak,
              std::vector<std::pair<double, double>> gaps = {}) {
  double len = std::hypot(x2 - x1, y2 - y1), ux = (x2 - x1) / len, uy = (y2 - y1) / len;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) {
      double t = (x - x1) * ux + (y - y1) * uy, p = -(x - x1) * uy + (y - y1) * ux;
      if (t < 0 || t > len || std::fabs(p) > 6) continue;
      bool inGap = false;
      for (auto [a, b] : gaps) inGap = inGap || (t >= a && t <= b);
      if (!inGap) img[y][x] += peak * std::exp(-p * p / (2 * 1.3 * 1.3));
    }
}

TDoubleImage NoisePlane(int w, int h, uint32_t seed) {
  TDoubleImage img(w, h, 0);
  AddSynthNoise(img, 10, seed);
  return img;
}

size_t MaskedCount(const TTaviTrailMask& m) { return std::count(m.begin(), m.end(), 1); }

}  // namespace

TEST(RobustLevel, MedianAndNoiseOfASparseGrid) {
  TDoubleImage img = NoisePlane(300, 200, 3);
  for (double& v : img.Samples()) v += 50;
  img[0][0] = kNaN;
  TTaviRobustLevel l = RobustLevel(img);
  EXPECT_NEAR(l.Median, 50, 0.5);
  EXPECT_NEAR(l.Noise, 10, 0.5);
  TTaviRobustLevel few = RobustLevel(TDoubleImage(3, 3, 2));
  EXPECT_EQ(few.Median, 2);
  EXPECT_EQ(few.Noise, 0);  // nine samples are not enough for a noise figure
}

TEST(DetectTrails, ZeroResidualGivesNothingAndAllocatesTheMask) {
  TTaviTrailMask mask;
  TDoubleImage zero(120, 90, 0);
  EXPECT_TRUE(DetectTrails(zero, TTaviTrailOptions(), zero, mask).empty());
  EXPECT_EQ(mask.size(), 120u * 90u);
  EXPECT_EQ(MaskedCount(mask), 0u);
  EXPECT_TRUE(DetectTrails(TDoubleImage(500, 7, 1), TTaviTrailOptions(), {}, mask).empty());
}

TEST(DetectTrails, LongTrailWithGapsIsFoundAndMasked) {
  TDoubleImage res = NoisePlane(320, 240, 5);
  AddTrail(res, 40, 30, 230, 92, 40, {{50, 85}, {120, 150}});  // 200 px, gaps of 35 and 30
  TTaviTrailMask mask;
  TTaviTrailLines lines = DetectTrails(res, TTaviTrailOptions(), {}, mask);
  ASSERT_EQ(lines.size(), 1u);
  const TTaviTrailLine& l = lines[0];
  double len = std::hypot(l.X2 - l.X1, l.Y2 - l.Y1);
  // Extended by half-width and margin at both ends; noise points within the
  // largest gap may lengthen the run a little.
  EXPECT_NEAR(len - 2 * (l.HalfWidth + 2), 200, 15);
  EXPECT_NEAR(std::atan2(l.Y2 - l.Y1, l.X2 - l.X1), std::atan2(62, 190), 0.02);
  EXPECT_GT(l.Fill, 0.35);
  EXPECT_GT(l.Level, 2);
  EXPECT_GE(l.HalfWidth, 3);
  EXPECT_EQ(static_cast<size_t>(l.Masked), MaskedCount(mask));
  // The mask covers the trail's centre line, also inside the gaps, and not far from it.
  EXPECT_EQ(mask[static_cast<size_t>(61) * 320 + 135], 1);
  EXPECT_EQ(mask[static_cast<size_t>(36) * 320 + 60], 1);  // in the first gap
  EXPECT_EQ(mask[static_cast<size_t>(200) * 320 + 40], 0);
}

TEST(DetectTrails, ShortTrailIsRefused) {
  TDoubleImage res = NoisePlane(320, 240, 6);
  AddTrail(res, 100, 100, 150, 100, 60);  // 50 px, bright
  TTaviTrailMask mask;
  EXPECT_TRUE(DetectTrails(res, TTaviTrailOptions(), {}, mask).empty());
  EXPECT_EQ(MaskedCount(mask), 0u);
}

TEST(DetectTrails, StarsOfTheMedianStackAreExcluded) {
  // A star that did not cancel fully (another seeing in this frame) leaves a
  // bright residual; the median stack marks its square as a star.
  TDoubleImage stack(200, 160, 100);
  AddSynthNoise(stack, 2, 7);
  TDoubleImage res = NoisePlane(200, 160, 8);
  for (int i = 0; i < 12; ++i) {
    double x = 20 + i * 14, y = 80;
    AddSynthStar(stack, {x, y, 5000, 3});
    AddSynthStar(res, {x, y, 300, 2});  // a row of residual peaks
  }
  TTaviTrailMask mask;
  EXPECT_TRUE(DetectTrails(res, TTaviTrailOptions(), stack, mask).empty());
  // Without the median stack the same row of peaks passes as a dotted trail.
  EXPECT_FALSE(DetectTrails(res, TTaviTrailOptions(), {}, mask).empty());
}

TEST(DetectTrails, ExistingMarksStayAndTheSearchBudgetHolds) {
  TDoubleImage res = NoisePlane(400, 400, 9);
  for (int i = 0; i < 8; ++i) AddTrail(res, 10, 20 + 45 * i, 390, 40 + 45 * i, 40);
  TTaviTrailMask mask(400 * 400, 0);
  mask[5] = 1;
  TTaviTrailLines lines = DetectTrails(res, TTaviTrailOptions(), {}, mask);
  EXPECT_EQ(lines.size(), 6u);  // found + examined < 8 + 4
  EXPECT_EQ(mask[5], 1);
  TTaviTrailOptions wide;
  wide.MaxLines = 14;
  EXPECT_EQ(DetectTrails(res, wide, {}, mask).size(), 8u);
}

TEST(DetectTrails, BroadBrightAreaIsNoTrail) {
  // A sky gradient that differs in this frame leaves a broad brighter band in
  // the residual; its profile never falls back within the window.
  TDoubleImage res = NoisePlane(400, 300, 12);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      double p = std::fabs((x - 50) * 0.6 - (y - 20) * 0.8);  // distance from a line
      if (p < 25) res[y][x] += 17;
    }
  TTaviTrailMask mask;
  EXPECT_TRUE(DetectTrails(res, TTaviTrailOptions(), {}, mask).empty());
  AddTrail(res, 20, 280, 380, 250, 40);  // a real trail across it is still found
  TTaviTrailLines lines = DetectTrails(res, TTaviTrailOptions(), {}, mask);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].HalfWidth, 10);
}
