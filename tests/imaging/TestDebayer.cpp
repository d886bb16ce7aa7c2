// Debayering: the bilinear 3 x 3 rule and VNG against literal
// implementations of their definitions, offsets, and refusals.

#include <cmath>
#include <random>
#include <string>

#include "TaviTestSupport.h"
#include "imaging/TaviDebayer.h"

namespace {

// Gives 0, 1 or 2 for red, green or blue. The pattern holds the 2 x 2 cell row by row: for GBRG at
// x 1, y 0 the index is 1, which is B and gives 2; with yoff 1 it becomes 3, which is G and gives
// 1. Coordinates must not be negative.
int ColourOf(const std::string& pattern, int x, int y, int xoff, int yoff) {
  const char c = pattern[2 * ((y + yoff) % 2) + (x + xoff) % 2];
  return c == 'R' ? 0 : c == 'B' ? 2 : 1;
}

// The fixed seed makes failures repeatable. Rounding to eighths gives values that a double holds
// exactly, so sums of a few samples do not depend on the order of adding and the bilinear results
// can be compared without a tolerance.
TDoubleImage RandomMosaic(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(0, 1000);
  TDoubleImage m(w, h);
  for (double& v : m.Samples()) v = std::round(d(rng) * 8) / 8;
  return m;
}

// The definition of the bilinear rule, pixel by pixel.
void ReferenceBilinear(const TDoubleImage& m, const std::string& p, int xoff, int yoff, int x,
                       int y, double out[3]) {
  double sum[3] = {0, 0, 0};
  int n[3] = {0, 0, 0};
  // The window is cut off at the edges, so border pixels average over fewer samples.
  for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, m.Height() - 1); ++yy)
    for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, m.Width() - 1); ++xx) {
      const int c = ColourOf(p, xx, yy, xoff, yoff);
      sum[c] += m[yy][xx];
      ++n[c];
    }
  const int c = ColourOf(p, x, y, xoff, yoff);
  // The pixel's own colour stays as measured; only the other two are averaged. From 2 x 2 upwards
  // even a corner window holds the three colours, so the fallback for an empty count matters only
  // for narrower mosaics.
  for (int k = 0; k < 3; ++k) out[k] = (k == c || n[k] == 0) ? m[y][x] : sum[k] / n[k];
}

// The definition of VNG for an interior pixel.
void ReferenceVng(const TDoubleImage& m, const std::string& pat, int x, int y, double out[3]) {
  // Column and row steps of the eight directions: up, right, down, left, then the four diagonals.
  const int A[8] = {0, 1, 0, -1, 1, 1, -1, -1}, B[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  auto p = [&](int r, int c) { return m[r][c]; };
  double g[8];
  for (int d = 0; d < 8; ++d) {
    const int a = A[d], b = B[d];
    // Each difference compares two samples that lie 2 * a columns and 2 * b rows apart, and so
    // have the same colour. On a diagonal the last terms reach three pixels from the centre, which
    // is why this function is valid only three or more pixels inside the edge.
    g[d] = std::fabs(p(y + 2 * b, x + 2 * a) - p(y, x)) +
           std::fabs(p(y + b, x + a) - p(y - b, x - a)) +
           0.5 * (std::fabs(p(y + b + a, x + a - b) - p(y - b + a, x - a - b)) +
                  std::fabs(p(y + b - a, x + a + b) - p(y - b - a, x - a + b))) +
           0.5 * (std::fabs(p(y + 2 * b + a, x + 2 * a - b) - p(y + a, x - b)) +
                  std::fabs(p(y + 2 * b - a, x + 2 * a + b) - p(y - a, x + b)));
  }
  // With lo 10 and hi 50 the threshold is 15 + 20 = 35. It never falls below lo, so at least one
  // direction is used and the division by used is defined.
  const double lo = *std::min_element(g, g + 8), hi = *std::max_element(g, g + 8);
  const double t = 1.5 * lo + 0.5 * (hi - lo);
  const int c = ColourOf(pat, x, y, 0, 0);
  double total[3] = {0, 0, 0};
  int used = 0;
  for (int d = 0; d < 8; ++d) {
    if (g[d] > t) continue;
    double sum[3] = {0, 0, 0};
    int n[3] = {0, 0, 0};
    // The centre sample is put in first and then met again in the window around the neighbour, so
    // it counts twice in the mean of its own colour.
    sum[c] = m[y][x];
    n[c] = 1;
    for (int yy = y + B[d] - 1; yy <= y + B[d] + 1; ++yy)
      for (int xx = x + A[d] - 1; xx <= x + A[d] + 1; ++xx) {
        sum[ColourOf(pat, xx, yy, 0, 0)] += m[yy][xx];
        ++n[ColourOf(pat, xx, yy, 0, 0)];
      }
    for (int k = 0; k < 3; ++k)
      if (n[k]) total[k] += sum[k] / n[k];
    ++used;
  }
  // Adds the mean colour difference to the centre sample: with a centre of 100, totals of 330 and
  // 300 and three directions, the result is 100 + 30 / 3 = 110.
  for (int k = 0; k < 3; ++k) out[k] = k == c ? m[y][x] : m[y][x] + (total[k] - total[c]) / used;
}

// Exact, or to within tolerance.
void ExpectPixel(const TDoubleImage rgb[3], int x, int y, const double want[3],
                 double tolerance = 0) {
  // A failed ASSERT leaves only this helper, so the calling loop goes on to the next pixel.
  for (int k = 0; k < 3; ++k) {
    if (tolerance == 0)
      ASSERT_DOUBLE_EQ(rgb[k][y][x], want[k]) << "k " << k << " at " << x << "," << y;
    else
      ASSERT_NEAR(rgb[k][y][x], want[k], tolerance) << "k " << k << " at " << x << "," << y;
  }
}

}  // namespace

TEST(Debayer, TwoByTwoCellSharesItsColours) {
  TDoubleImage m(2, 2);
  m[0][0] = 10;  // R
  m[0][1] = 20;  // G
  m[1][0] = 30;  // G
  m[1][1] = 40;  // B
  TDoubleImage rgb[3];
  ASSERT_TRUE(Debayer(m, "rggb", 0, 0, ldmBilinear, rgb[0], rgb[1], rgb[2]));
  // Each window covers the whole cell, so green at the red and blue sites is (20 + 30) / 2 = 25,
  // while the two green sites keep 20 and 30.
  const double want[4][3] = {{10, 25, 40}, {10, 20, 40}, {10, 30, 40}, {10, 25, 40}};
  for (int i = 0; i < 4; ++i) ExpectPixel(rgb, i % 2, i / 2, want[i]);
}

TEST(Debayer, BilinearFollowsTheRuleForEveryPatternAndOffset) {
  const TDoubleImage m = RandomMosaic(9, 7, 1);
  for (const std::string pattern : {"RGGB", "BGGR", "GRBG", "GBRG"})
    for (int off = 0; off < 4; ++off) {
      TDoubleImage rgb[3];
      ASSERT_TRUE(Debayer(m, pattern, off % 2, off / 2, ldmBilinear, rgb[0], rgb[1], rgb[2]));
      for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x) {
          double want[3];
          ReferenceBilinear(m, pattern, off % 2, off / 2, x, y, want);
          ExpectPixel(rgb, x, y, want);
        }
    }
}

TEST(Debayer, VngFollowsItsDefinitionInsideABilinearBorder) {
  // Tall enough that the rows are shared out among several threads.
  const TDoubleImage m = RandomMosaic(14, 160, 2);
  for (const std::string pattern : {"RGGB", "GBRG"}) {
    TDoubleImage rgb[3];
    ASSERT_TRUE(Debayer(m, pattern, 0, 0, ldmVNG, rgb[0], rgb[1], rgb[2]));
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x) {
        double want[3];
        // The margin of three matches the reach of the gradients. At width 14 the columns 3 to 10
        // are VNG.
        const bool inner = x >= 3 && y >= 3 && x <= m.Width() - 4 && y <= m.Height() - 4;
        if (inner)
          ReferenceVng(m, pattern, x, y, want);
        else
          ReferenceBilinear(m, pattern, 0, 0, x, y, want);
        ExpectPixel(rgb, x, y, want, inner ? 1e-9 : 0);  // VNG means: sums times reciprocals
      }
  }
}

// A pixel would need x of at least 3 and at most 2 to count as interior, so no VNG pixel exists
// and both methods must agree exactly.
TEST(Debayer, SixBySixUnderVngIsEntirelyBilinear) {
  const TDoubleImage m = RandomMosaic(6, 6, 3);
  TDoubleImage a[3], b[3];
  Debayer(m, "GRBG", 0, 0, ldmVNG, a[0], a[1], a[2]);
  Debayer(m, "GRBG", 0, 0, ldmBilinear, b[0], b[1], b[2]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]);
}

TEST(Debayer, UniformMosaicStaysUniform) {
  // In a flat mosaic the gradients and the threshold are all 0, so a direction equal to the
  // threshold has to be accepted.
  const TDoubleImage m(12, 10, 321.5);
  for (TTaviDebayerMethod method : {ldmBilinear, ldmVNG}) {
    TDoubleImage rgb[3];
    ASSERT_TRUE(Debayer(m, "BGGR", 1, 0, method, rgb[0], rgb[1], rgb[2]));
    for (const TDoubleImage& p : rgb) EXPECT_EQ(p, m);
  }
}

TEST(Debayer, RefusesBadPatternsAndTooSmallMosaics) {
  // The planes start out filled, so finding them empty shows that a refusal clears them.
  TDoubleImage r(3, 3, 1.0), g = r, b = r;
  EXPECT_FALSE(Debayer(TDoubleImage(1, 8, 1.0), "RGGB", 0, 0, ldmBilinear, r, g, b));
  EXPECT_TRUE(r.Empty() && g.Empty() && b.Empty());
  // RGBG has the right letters, but its greens share a column instead of a diagonal.
  EXPECT_FALSE(Debayer(TDoubleImage(4, 4, 1.0), "RGBG", 0, 0, ldmBilinear, r, g, b));
  EXPECT_FALSE(Debayer(TDoubleImage(4, 4, 1.0), "", 0, 0, ldmVNG, r, g, b));
  EXPECT_TRUE(IsValidPattern("gbrg"));
  EXPECT_FALSE(IsValidPattern("RGB"));
}

TEST(Debayer, AnOutputPlaneMayBeTheInput) {
  TDoubleImage m = RandomMosaic(8, 8, 4), g, b;
  TDoubleImage expect[3];
  // Computed first, because the next call overwrites m with the red plane. That call must not lose
  // samples which later pixels still need.
  Debayer(m, "RGGB", 0, 0, ldmVNG, expect[0], expect[1], expect[2]);
  ASSERT_TRUE(Debayer(m, "RGGB", 0, 0, ldmVNG, m, g, b));
  EXPECT_EQ(m, expect[0]);
  EXPECT_EQ(b, expect[2]);
}
