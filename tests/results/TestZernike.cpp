#include <cmath>
#include <set>

#include "TaviTestSupport.h"
#include "results/TaviZernike.h"

namespace {

TByteMask DiscMask(int n) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      double x = PupilX(c, n), y = PupilY(r, n);
      mask[r][c] = x * x + y * y <= 1;
    }
  return mask;
}

TDoubleImage ModeMap(int j, double scale, const TByteMask& mask) {
  int n = mask.Width();
  TDoubleImage map(n, n, 0.0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (mask[r][c]) map[r][c] = scale * ZernikeValue(j, PupilX(c, n), PupilY(r, n));
  return map;
}

}  // namespace

TEST(ZernikeModes, IndexAndNamesFollowTheAnsiOrder) {
  struct Case {
    int j, n, m;
    const char* name;
  } cases[] = {{0, 0, 0, "Piston"},
               {1, 1, -1, "Tilt Y"},
               {2, 1, 1, "Tilt X"},
               {3, 2, -2, "Astigmatism 45 deg"},
               {4, 2, 0, "Defocus"},
               {5, 2, 2, "Astigmatism 0 deg"},
               {6, 3, -3, "Trefoil Y"},
               {7, 3, -1, "Coma Y"},
               {8, 3, 1, "Coma X"},
               {9, 3, 3, "Trefoil X"},
               {12, 4, 0, "Spherical aberration"},
               {27, 6, 6, "Z(6,6)"},
               {119, 14, 14, "Z(14,14)"},
               {10, 4, -4, "Z(4,-4)"}};
  for (const Case& c : cases) {
    int n, m;
    ZernikeIndex(c.j, n, m);
    EXPECT_EQ(n, c.n) << c.j;
    EXPECT_EQ(m, c.m) << c.j;
    EXPECT_EQ(ZernikeName(c.j), c.name);
  }
  std::set<std::pair<int, int>> seen;
  for (int j = 0; j < kZernikeModeCount; ++j) {
    int n, m;
    ZernikeIndex(j, n, m);
    EXPECT_TRUE(std::abs(m) <= n && (n - std::abs(m)) % 2 == 0) << j;
    seen.insert({n, m});
  }
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_EQ(ZernikeValue(120, 0.3, 0.2), 0);
  EXPECT_EQ(ZernikeValue(-1, 0.3, 0.2), 0);
}

// Quadrature of the unit disc that is exact for these polynomials:
// Gauss-Legendre in the radius, uniform in the angle. Weights sum to 1.
struct TDiscQuadrature {
  TDoubleVector X, Y, W;
};

TDiscQuadrature DiscQuadrature() {
  const int nr = 16, nt = 64;
  TDiscQuadrature q;
  for (int i = 0; i < nr; ++i) {
    // Node and weight of Gauss-Legendre on [-1, 1] by Newton's method.
    double x = std::cos(M_PI * (i + 0.75) / (nr + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = x;
      for (int k = 2; k <= nr; ++k) {
        double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = nr * (x * p1 - p0) / (x * x - 1);
      x -= p1 / dp;
    }
    double w = 2 / ((1 - x * x) * dp * dp), rho = (x + 1) / 2;
    for (int t = 0; t < nt; ++t) {
      double theta = 2 * M_PI * t / nt;
      q.X.push_back(rho * std::cos(theta));
      q.Y.push_back(rho * std::sin(theta));
      q.W.push_back(w / 2 * rho * 2 / nt);  // (w / 2) rho drho (2 pi / nt) dtheta / pi
    }
  }
  return q;
}

TEST(ZernikeModes, HaveUnitRmsAndAreOrthogonalOverTheDisc) {
  TDiscQuadrature q = DiscQuadrature();
  std::vector<TDoubleVector> z(kZernikeModeCount);
  for (int j = 0; j < kZernikeModeCount; ++j)
    for (size_t i = 0; i < q.X.size(); ++i) z[j].push_back(ZernikeValue(j, q.X[i], q.Y[i]));
  for (int a = 0; a < kZernikeModeCount; ++a)
    for (int b = a; b < kZernikeModeCount; ++b) {
      double mean = 0;
      for (size_t i = 0; i < q.W.size(); ++i) mean += q.W[i] * z[a][i] * z[b][i];
      ASSERT_NEAR(mean, a == b ? 1 : 0, 1e-9) << a << " " << b;
    }
}

// On a sampled disc of 200 points across, as the fits see it, the modes of
// the protocol (radial orders up to 6) are orthonormal to 1 %.
TEST(ZernikeModes, AreNearlyOrthonormalOnTheSampledDisc) {
  const int n = 200, count = 28;
  TByteMask mask = DiscMask(n);
  std::vector<TDoubleVector> modes(count);  // one contiguous row per mode
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      if (!mask[r][c]) continue;
      for (int j = 0; j < count; ++j)
        modes[j].push_back(ZernikeValue(j, PupilX(c, n), PupilY(r, n)));
    }
  for (int a = 0; a < count; ++a)
    for (int b = a; b < count; ++b) {
      double sum = 0;
      for (size_t i = 0; i < modes[a].size(); ++i) sum += modes[a][i] * modes[b][i];
      EXPECT_NEAR(sum / static_cast<double>(modes[a].size()), a == b ? 1 : 0, 0.01)
          << a << " " << b;
    }
}

TEST(ZernikeModes, SumAgreesWithTheSingleModes) {
  TDoubleVector c(45, 0.0);
  for (int j = 0; j < 45; ++j) c[j] = (j % 3 == 0) ? 0.0 : 0.1 * (j + 1) * ((j % 2) ? -1 : 1);
  for (double x : {-0.7, 0.0, 0.31}) {
    for (double y : {-0.5, 0.0, 0.62}) {
      double expected = 0, fromFive = 0;
      for (int j = 0; j < 45; ++j) {
        expected += c[j] * ZernikeValue(j, x, y);
        if (j >= 5) fromFive += c[j] * ZernikeValue(j, x, y);
      }
      EXPECT_NEAR(ZernikeSum(c, x, y, 0), expected, 1e-9);
      EXPECT_NEAR(ZernikeSum(c, x, y, 5), fromFive, 1e-9);
    }
  }
  EXPECT_EQ(ZernikeSum(c, 0.1, 0.1, 45), 0);
  EXPECT_EQ(ZernikeSum({}, 0.1, 0.1, 0), 0);
}

// ANSI signs: the angle runs counter-clockwise from +x with y up, so the sine
// terms grow towards the top of the map (grid row 0).
TEST(ZernikeModes, SineTermsFollowTheAnsiSigns) {
  struct Case {
    int j;
    double x, y, expected;
  } cases[] = {
      {1, 0, 0.5, 1.0},                                    // tilt Y: 2 rho sin
      {2, 0.5, 0, 1.0},                                    // tilt X: 2 rho cos
      {3, 0.5, 0.5, std::sqrt(6.0) * 0.5},                 // astigmatism 45: sqrt 6 * 2xy
      {6, 0, 0.5, std::sqrt(8.0) * -0.125},                // trefoil Y: sqrt 8 (3x^2 y - y^3)
      {6, 0.5, 0.5, std::sqrt(8.0) * 0.25},                //
      {7, 0, 0.5, std::sqrt(8.0) * (3 * 0.25 - 2) * 0.5},  // coma Y: sqrt 8 (3 rho^2 - 2) y
  };
  for (const Case& c : cases) EXPECT_NEAR(ZernikeValue(c.j, c.x, c.y), c.expected, 1e-12) << c.j;
  // A grid map that rises towards its top row fits a positive tilt Y.
  TByteMask mask = DiscMask(64);
  TDoubleImage map(64, 64, 0.0);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) map[r][c] = 63 - r;
  TDoubleVector k;
  ASSERT_TRUE(FitMapZernike(map, mask, 3, k));
  EXPECT_GT(k[1], 0);
  EXPECT_NEAR(k[2], 0, 1e-9);
}

TEST(ZernikeFit, RecoversTheModesOfAMap) {
  TByteMask mask = DiscMask(128);
  TDoubleImage map = ModeMap(4, 10, mask);
  TDoubleVector c;
  ASSERT_TRUE(FitMapZernike(map, mask, 28, c));
  ASSERT_EQ(c.size(), 28u);
  for (int j = 0; j < 28; ++j) EXPECT_NEAR(c[j], j == 4 ? 10 : 0, 1e-9) << j;

  TDoubleVector removed;
  ASSERT_TRUE(RemoveZernike(map, mask, {4}, removed));
  ASSERT_EQ(removed.size(), 5u);
  EXPECT_NEAR(removed[4], 10, 1e-9);
  double pv, rms;
  MapStats(map, mask, pv, rms);
  EXPECT_LT(pv, 1e-9);

  // A mixture, fitted with a list of modes out of order.
  TDoubleImage mix = ModeMap(7, 3, mask);
  TDoubleImage sph = ModeMap(12, -2, mask);
  for (size_t i = 0; i < mix.Size(); ++i) mix.Data()[i] += sph.Data()[i] + 5 * mask.Data()[i];
  ASSERT_TRUE(RemoveZernike(mix, mask, {12, 0, 7}, removed));
  ASSERT_EQ(removed.size(), 13u);
  EXPECT_NEAR(removed[0], 5, 1e-9);
  EXPECT_NEAR(removed[7], 3, 1e-9);
  EXPECT_NEAR(removed[12], -2, 1e-9);
  MapStats(mix, mask, pv, rms);
  EXPECT_LT(pv, 1e-9);
}

TEST(ZernikeFit, BuildsTheMapOfItsCoefficients) {
  TByteMask mask = DiscMask(64);
  TDoubleVector c = {7, 0, 0, 0, 2.5, 0, 0, -1};
  TDoubleImage map = ZernikeMap(c, 64, mask, 1);  // without the piston
  TDoubleImage expected = ModeMap(4, 2.5, mask);
  TDoubleImage coma = ModeMap(7, -1, mask);
  for (size_t i = 0; i < map.Size(); ++i)
    EXPECT_NEAR(map.Data()[i], expected.Data()[i] + coma.Data()[i], 1e-12);
  EXPECT_EQ(map[0][0], 0);  // outside the mask
  TDoubleVector back;
  ASSERT_TRUE(FitMapZernike(map, mask, 8, back));
  EXPECT_NEAR(back[0], 0, 1e-9);
  EXPECT_NEAR(back[4], 2.5, 1e-9);
}

TEST(ZernikeFit, FailsOnBadInput) {
  TDoubleVector c;
  // 28 modes need at least 29 samples.
  TByteMask mask(16, 16, 0);
  TDoubleImage map(16, 16, 1.0);
  for (int i = 0; i < 28; ++i) mask.Data()[i * 3] = 1;
  EXPECT_FALSE(FitMapZernike(map, mask, 28, c));
  mask.Data()[200] = 1;
  EXPECT_TRUE(FitMapZernike(map, mask, 1, c));
  // Mode indices out of range, and a mask of another size.
  TDoubleVector x = {0, 0.1, 0.2}, y = {0, 0.1, 0.2}, v = {1, 2, 3};
  EXPECT_FALSE(ZernikeFit(x, y, v, {120}, c));
  EXPECT_FALSE(ZernikeFit(x, y, v, {-1}, c));
  EXPECT_TRUE(ZernikeFit(x, y, v, {0}, c));
  EXPECT_FALSE(FitMapZernike(map, TByteMask(8, 8, 1), 1, c));
  // An empty list of modes leaves the map as it is.
  TDoubleImage before = map;
  EXPECT_TRUE(RemoveZernike(map, mask, {}, c));
  EXPECT_EQ(map, before);
}

TEST(MapStats, MeasuresOverTheMaskOnly) {
  TDoubleImage map(3, 1, 0.0);
  map[0][0] = 1;
  map[0][1] = 3;
  map[0][2] = 1000;
  TByteMask mask(3, 1, 1);
  mask[0][2] = 0;
  double pv, rms;
  MapStats(map, mask, pv, rms);
  EXPECT_DOUBLE_EQ(pv, 2);
  EXPECT_DOUBLE_EQ(rms, 1);
  MapStats(map, TByteMask(3, 1, 0), pv, rms);
  EXPECT_EQ(pv, 0);
  EXPECT_EQ(rms, 0);
}

TEST(SolveLinear, SolvesWithPivotingAndRefusesSingularSystems) {
  TDoubleVector x;
  ASSERT_TRUE(SolveLinear({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}, {7, 6, 4}, x));
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  EXPECT_NEAR(x[2], 3, 1e-12);
  EXPECT_FALSE(SolveLinear({{1, 2}, {2, 4}}, {1, 2}, x));
  EXPECT_FALSE(SolveLinear({{0, 0}, {0, 0}}, {1, 2}, x));
  EXPECT_FALSE(SolveLinear({{1, 2}}, {1}, x));
}

// Through a cache the fits, removals and maps are bit for bit those without
// it: masks of every pixel a sample and of a sparser sample grid (more than
// 60000 pixels), an obstructed one, mode lists in any order, more modes
// after fewer, and again once the cache is warm.
TEST(ZernikeCache, FitsAndMapsAreThoseWithoutIt) {
  TByteMask obstructed = DiscMask(96);
  for (int r = 36; r < 60; ++r)
    for (int c = 36; c < 60; ++c) obstructed[r][c] = 0;
  TTaviZernikeCache cache;
  for (const TByteMask& mask : {DiscMask(128), DiscMask(300), obstructed}) {
    TDoubleImage map = ModeMap(4, 10, mask), coma = ModeMap(7, -3, mask),
                 sph = ModeMap(12, 2, mask);
    for (size_t i = 0; i < map.Size(); ++i)
      map.Data()[i] += coma.Data()[i] + sph.Data()[i] + 0.01 * ((i * 7919) % 101) * mask.Data()[i];
    for (int round = 0; round < 2; ++round) {
      for (int count : {5, 28, 15}) {
        TDoubleVector plain, cached;
        ASSERT_TRUE(FitMapZernike(map, mask, count, plain));
        ASSERT_TRUE(FitMapZernike(map, mask, count, cached, &cache));
        EXPECT_EQ(cached, plain) << mask.Width() << " count " << count;
      }
      for (const TTaviIndexArray& modes : {kAlignmentModes, TTaviIndexArray{12, 0, 7}}) {
        TDoubleImage plainMap = map, cachedMap = map;
        TDoubleVector plain, cached;
        ASSERT_TRUE(RemoveZernike(plainMap, mask, modes, plain));
        ASSERT_TRUE(RemoveZernike(cachedMap, mask, modes, cached, &cache));
        EXPECT_EQ(cached, plain);
        EXPECT_EQ(cachedMap, plainMap);
      }
      const TDoubleVector c = {0, 0.5, 0, -2, 3, 0, 0, 1.5, 0, 0, 0, 0, -0.25};
      EXPECT_EQ(ZernikeMap(c, mask.Width(), mask, 1, &cache), ZernikeMap(c, mask.Width(), mask, 1));
    }
  }
  EXPECT_EQ(cache.Masks(), 3u);
}

// The cache keeps the masks used last, and what it cannot fit it refuses as
// the fit without it does.
TEST(ZernikeCache, KeepsTheMasksUsedLast) {
  TTaviZernikeCache cache(2);
  TDoubleVector c;
  for (int n : {32, 48, 64, 48}) {
    const TByteMask mask = DiscMask(n);
    ASSERT_TRUE(FitMapZernike(ModeMap(4, 1, mask), mask, 10, c, &cache));
    EXPECT_NEAR(c[4], 1, 1e-9);
  }
  EXPECT_EQ(cache.Masks(), 2u);
  TByteMask few(16, 16, 0);
  for (int i = 0; i < 28; ++i) few.Data()[i * 3] = 1;
  EXPECT_FALSE(FitMapZernike(TDoubleImage(16, 16, 1.0), few, 28, c, &cache));
  EXPECT_FALSE(FitMapZernike(TDoubleImage(16, 16, 1.0), TByteMask(8, 8, 1), 1, c, &cache));
  TDoubleImage map(16, 16, 1.0);
  EXPECT_FALSE(RemoveZernike(map, few, {200}, c, &cache));
}
