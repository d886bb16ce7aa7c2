// The per-pixel combination rules and the statistics of the ESD test.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/TaviCombine.h"

namespace {

struct TCombined {
  double Value;
  int Rejected;
};

TCombined Combined(std::vector<double> v, TTaviStackMethod m, TTaviStackOptions o = {}) {
  int rejected = -1;
  double value = CombineValues(v.data(), static_cast<int>(v.size()), m, o, rejected);
  return {value, rejected};
}

std::vector<double> WithOutlier(int n, double outlier) {
  std::vector<double> v;
  for (int i = 0; i < n - 1; ++i) v.push_back(100 + ((i * 7) % 5) - 2);  // 98..102
  v.push_back(outlier);
  return v;
}

// Rosner's (1983) example of 54 values, as the NIST/SEMATECH e-Handbook of
// Statistical Methods works it through: three outliers at the top.
const std::vector<double> kRosner = {
    -0.25, 0.68, 0.94, 1.15, 1.20, 1.26, 1.26, 1.34, 1.38, 1.43, 1.49, 1.49, 1.55, 1.56,
    1.58,  1.65, 1.69, 1.70, 1.76, 1.77, 1.81, 1.91, 1.94, 1.96, 1.99, 2.06, 2.09, 2.10,
    2.14,  2.15, 2.23, 2.24, 2.26, 2.35, 2.37, 2.40, 2.47, 2.54, 2.62, 2.64, 2.90, 2.92,
    2.92,  2.93, 3.21, 3.26, 3.30, 3.59, 3.68, 4.30, 4.64, 5.34, 5.42, 6.01};

}  // namespace

TEST(CombineValues, SigmaClippingTestsEachExtremeAgainstTheOthers) {
  // The 100 is tested against 1, 1, 1, 1 (deviation 0), not against a
  // deviation it inflates itself.
  TCombined gone = Combined({1, 100, 1, 1, 1}, lsmSigmaClip);
  EXPECT_EQ(gone.Value, 1);
  EXPECT_EQ(gone.Rejected, 1);
  TTaviStackOptions low;
  low.KappaLow = 0.5;  // the low bound alone cuts into the values
  TCombined cut = Combined(WithOutlier(16, 100), lsmSigmaClip, low);
  EXPECT_GT(cut.Rejected, 0);
  EXPECT_GT(cut.Value, 100);  // only low values went
  // Two outliers on one side: the first is tested with the second among
  // the others, and with 20 values both still go.
  std::vector<double> twenty = WithOutlier(20, 3000);
  twenty[0] = 3000;
  EXPECT_EQ(Combined(twenty, lsmSigmaClip).Rejected, 2);
}

TEST(CombineValues, ALoneOutlierGoesAtEveryCount) {
  // A cosmic ray among dark values of 498..502, for each clipping method at
  // every count it can test (ESD from 4 values on).
  for (TTaviStackMethod m : {lsmSigmaClip, lsmWinsorized, lsmESD})
    for (int n = m == lsmESD ? 4 : 3; n <= 40; ++n) {
      std::vector<double> v = WithOutlier(n, 60000);
      for (double& x : v)
        if (x < 1000) x += 400;
      TCombined r = Combined(v, m);
      EXPECT_EQ(r.Rejected, 1) << StackMethodName(m) << " of " << n;
      EXPECT_NEAR(r.Value, 500, 2) << StackMethodName(m) << " of " << n;
    }
  // The largest finite float goes like any other outlier.
  std::vector<double> huge = WithOutlier(6, 3e38);
  EXPECT_EQ(Combined(huge, lsmSigmaClip).Rejected, 1);
  EXPECT_NEAR(Combined(WithOutlier(6, -3e38), lsmSigmaClip).Value, 100, 2);
}

TEST(CombineValues, PureNoiseLosesWhatAKappaSigmaCutTakes) {
  // The share of Gaussian values beyond 3 sigma is 0.270 %; the clipping
  // keeps that rate whatever the count (against the range's own deviation
  // nothing would go up to 9 values: a lone value among n cannot lie beyond
  // (n - 1) / sqrt(n) of it).
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0, 1);
  const TTaviStackOptions o;
  const TTaviCombineTables tables = CombineTables(30, o);
  for (int n : {3, 6, 9, 14, 30}) {
    long long rejected = 0, values = 0;
    std::vector<double> v(static_cast<size_t>(n));
    for (int pixel = 0; pixel < 400000 / n; ++pixel) {
      for (double& x : v) x = gauss(rng);
      int r = 0;
      CombineValuesWith(v.data(), n, lsmSigmaClip, o, &tables, false, r);
      rejected += r;
      values += n;
    }
    EXPECT_NEAR(100.0 * double(rejected) / double(values), 0.27, 0.05) << n;
  }
}

TEST(CombineValues, ValuesThatAreNotFiniteAreNoValues) {
  TCombined r = Combined({1, INFINITY, 2, kNaN, 3, -INFINITY}, lsmMean);
  EXPECT_EQ(r.Value, 2);
  EXPECT_EQ(r.Rejected, 0);
  EXPECT_EQ(Combined({5, 1, INFINITY, 4}, lsmMedian).Value, 4);
  EXPECT_TRUE(std::isnan(Combined({kNaN, INFINITY}, lsmSigmaClip).Value));
}

TEST(SigmaClipLimit, IsTheStudentTQuantileOfTheLeaveOneOutTest) {
  // t quantiles from the regularized incomplete beta function (numpy, by
  // bisection), at the Gaussian tail beyond kappa, times sqrt(n / (n - 1)).
  struct TCase {
    double Kappa;
    int Count;
    double Limit;
  } cases[] = {
      {3, 3, 288.796675},    {3, 4, 22.1780379},  {3, 6, 7.25207229},   {3, 10, 4.50796652},
      {3, 14, 3.90637452},   {3, 30, 3.34756539}, {3, 200, 3.04594712}, {2.5, 6, 4.73546052},
      {2.5, 14, 3.04884829}, {4, 8, 10.5238485},
  };
  for (const TCase& c : cases)
    EXPECT_NEAR(SigmaClipLimit(c.Kappa, c.Count) / c.Limit, 1, 1e-6) << c.Kappa << " " << c.Count;
  EXPECT_NEAR(SigmaClipLimit(3, 1000000), 3, 1e-4);  // many values: the plain kappa cut
  EXPECT_TRUE(std::isnan(SigmaClipLimit(3, 2)));
  const TTaviCombineTables t = CombineTables(10, TTaviStackOptions());
  EXPECT_EQ(t.ClipHigh[6], SigmaClipLimit(3, 6));
  EXPECT_EQ(t.EsdLambda[10], EsdCriticalValue(10, 1, 0.05));
}

TEST(CombineValues, EveryMethodOnSimpleCases) {
  struct TCase {
    std::vector<double> V;
    TTaviStackMethod M;
    double Value;
    int Rejected;
  } cases[] = {
      {{}, lsmMean, kNaN, 0},
      {{4}, lsmESD, 4, 0},
      {{1, 3}, lsmSigmaClip, 2, 0},  // two values: the mean
      {{1, 3}, lsmWinsorized, 2, 0},
      {{5, 1, 4}, lsmMedian, 4, 0},
      {{5, 1, 4, 2}, lsmMedian, 3, 0},
      {{7, 7, 7, 7, 7, 7}, lsmSigmaClip, 7, 0},  // s = 0 rejects nothing
      {{7, 7, 7, 7, 7, 7}, lsmWinsorized, 7, 0},
      {{7, 7, 7, 7, 7, 7}, lsmESD, 7, 0},
      {{1e16, 1, -1e16, 1}, lsmMean, 0.5, 0},  // compensated sum
      {{1, 2, 3}, lsmAuto, 2, 0},              // auto: median for 3 values
  };
  for (const TCase& c : cases) {
    TCombined r = Combined(c.V, c.M);
    if (std::isnan(c.Value)) {
      EXPECT_TRUE(std::isnan(r.Value));
    } else {
      EXPECT_DOUBLE_EQ(r.Value, c.Value) << StackMethodName(c.M) << " of " << c.V.size();
    }
    EXPECT_EQ(r.Rejected, c.Rejected) << StackMethodName(c.M) << " of " << c.V.size();
  }
}

TEST(CombineValues, WinsorizedAndEsdRejectALoneOutlier) {
  for (TTaviStackMethod m : {lsmWinsorized, lsmESD}) {
    TCombined r = Combined(WithOutlier(20, 5000), m);
    EXPECT_GE(r.Rejected, 1) << StackMethodName(m);
    EXPECT_NEAR(r.Value, 100, 0.6) << StackMethodName(m);
  }
  // Even 8 values: the Winsorized deviation is not inflated by the outlier.
  EXPECT_EQ(Combined(WithOutlier(8, 5000), lsmWinsorized).Rejected, 1);
  EXPECT_EQ(Combined({1, 2, 3}, lsmESD).Rejected, 0);  // fewer than 4 values: no test
}

TEST(CombineValues, EsdFindsRosnersThreeOutliers) {
  TCombined r = Combined(kRosner, lsmESD);
  EXPECT_EQ(r.Rejected, 3);
  double sum = 0;
  for (size_t i = 0; i + 3 < kRosner.size(); ++i) sum += kRosner[i];
  EXPECT_NEAR(r.Value, sum / 51, 1e-12);
  TTaviStackOptions strict;
  strict.EsdMaxOutliers = 0.02;  // one step only: R1 = 3.118 < 3.159
  EXPECT_EQ(Combined(kRosner, lsmESD, strict).Rejected, 0);
}

TEST(EsdStatistics, CriticalValuesMatchThePublishedTable) {
  // n = 54, alpha = 0.05 (NIST/SEMATECH e-Handbook, Rosner's example).
  const double table[10] = {3.159, 3.151, 3.144, 3.136, 3.128, 3.120, 3.112, 3.103, 3.094, 3.085};
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(EsdCriticalValue(54, i, 0.05), table[i - 1], 5e-4) << i;
}

TEST(EsdStatistics, QuantilesMatchAReferenceImplementation) {
  // Upper-tail quantiles from scipy.stats.t.isf (SciPy 1.10).
  struct TCase {
    int Df;
    double P, T;
  } cases[] = {
      {3, 0.025, 3.1824463052842638},   {3, 0.001, 10.214531852405337},
      {3, 0.0001, 22.203742266779802},  {5, 0.005, 4.032142983557536},
      {5, 0.0001, 9.677566300886278},   {10, 0.025, 2.2281388519649385},
      {10, 0.001, 4.143700494046624},   {30, 0.005, 2.7499956535670305},
      {30, 0.0001, 4.233985956584173},  {100, 0.001, 3.1737394889844106},
      {200, 0.025, 1.9718962236316093}, {200, 0.0001, 3.789120787853336},
  };
  for (const TCase& c : cases)
    EXPECT_NEAR(StudentTQuantile(c.P, c.Df) / c.T, 1, 1e-6) << c.Df << " " << c.P;
  // Closed forms for one and two degrees of freedom.
  EXPECT_NEAR(StudentTQuantile(0.025, 1), 12.706204736174707, 1e-9);
  EXPECT_NEAR(StudentTQuantile(0.025, 2), 4.302652729749464, 1e-9);
  EXPECT_NEAR(StudentTQuantile(0.975, 4), -StudentTQuantile(0.025, 4), 1e-12);
  // Normal quantiles (Acklam, relative error about 1e-9), across the breakpoints.
  EXPECT_NEAR(NormalQuantile(0.001), -3.090232306167813, 1e-8);
  EXPECT_NEAR(NormalQuantile(0.1), -1.2815515655446004, 1e-8);
  EXPECT_NEAR(NormalQuantile(0.99), 2.3263478740408408, 1e-8);
  EXPECT_EQ(NormalQuantile(0.5), 0);
  EXPECT_TRUE(std::isnan(StudentTQuantile(0, 5)));
}

TEST(StackMethods, NamesAndAutomaticChoice) {
  for (TTaviStackMethod m : {lsmAuto, lsmMean, lsmMedian, lsmSigmaClip, lsmWinsorized, lsmESD}) {
    TTaviStackMethod back = lsmAuto;
    EXPECT_TRUE(StackMethodFromName(StackMethodName(m), back));
    EXPECT_EQ(back, m);
  }
  TTaviStackMethod m = lsmMean;
  EXPECT_TRUE(StackMethodFromName("Sigma-Clip", m));
  EXPECT_EQ(m, lsmSigmaClip);
  EXPECT_FALSE(StackMethodFromName("kappa", m));
  EXPECT_EQ(m, lsmSigmaClip);
  const std::pair<int, TTaviStackMethod> choice[] = {
      {1, lsmMean},      {2, lsmMean},       {3, lsmMedian},      {5, lsmMedian},
      {6, lsmSigmaClip}, {14, lsmSigmaClip}, {15, lsmWinsorized}, {24, lsmWinsorized},
      {25, lsmESD},      {200, lsmESD}};
  for (auto [n, method] : choice) EXPECT_EQ(AutoStackMethod(n), method) << n;
  TTaviStackOptions d = DefaultStackOptions();
  EXPECT_EQ(d.Method, lsmAuto);
  EXPECT_EQ(d.Normalize, 1);
  EXPECT_EQ(d.KappaLow, 3.0);
  EXPECT_EQ(d.MaxIterations, 10);
  EXPECT_EQ(d.EsdAlpha, 0.05);
  EXPECT_EQ(d.EsdMaxOutliers, 0.3);
  EXPECT_FALSE(d.MaskTrails);
  EXPECT_EQ(d.Trails.MinLength, 60.0);
}
