#pragma once
// The per-pixel combination rules of stacking: the five methods, their
// options, and the statistics of the generalized ESD test.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/TaviTrails.h"

enum TTaviStackMethod { lsmAuto, lsmMean, lsmMedian, lsmSigmaClip, lsmWinsorized, lsmESD };

struct TTaviStackOptions {
  TTaviStackMethod Method = lsmAuto;
  int32_t Normalize = 1;  // 0 none, 1 additive (offsets), 2 multiplicative (factors)
  double KappaLow = 3.0;  // rejection bounds in standard deviations
  double KappaHigh = 3.0;
  int32_t MaxIterations = 10;   // of sigma and Winsorized clipping
  double EsdAlpha = 0.05;       // significance of the generalized ESD test
  double EsdMaxOutliers = 0.3;  // largest fraction of values the ESD test may reject
  bool MaskTrails = false;      // detect and mask trails before combining
  TTaviTrailOptions Trails;
};

// "auto", "mean", "median", "sigma-clip", "winsorized", "esd".
std::string StackMethodName(TTaviStackMethod method);
// Case-insensitive; false (method unchanged) for an unknown name.
bool StackMethodFromName(std::string_view name, TTaviStackMethod& method);

TTaviStackOptions DefaultStackOptions();

// The method for n frames: mean up to 2, median up to 5, sigma clipping up
// to 14, Winsorized up to 24, generalized ESD from 25 on.
TTaviStackMethod AutoStackMethod(int count);

// Combines values[0..count-1] in place (the buffer is reordered); rejected
// receives the number of values left out. Values that are not finite are
// no values. NaN when no value is left.
double CombineValues(double* values, int count, TTaviStackMethod method,
                     const TTaviStackOptions& options, int& rejected);

// The constants of the rejection rules by value count (index = count), for
// counts up to the frames of one stack, so that no pixel computes them.
struct TTaviCombineTables {
  std::vector<double> EsdLambda;  // the ESD critical value of the first step
  std::vector<double> ClipLow;    // SigmaClipLimit of KappaLow
  std::vector<double> ClipHigh;   // SigmaClipLimit of KappaHigh
};
TTaviCombineTables CombineTables(int maxCount, const TTaviStackOptions& options);

// The rules of CombineValues for the stacker: finite values only, already
// sorted when sorted is true, and the constants from tables (computed for
// counts beyond them).
double CombineValuesWith(double* values, int count, TTaviStackMethod method,
                         const TTaviStackOptions& options, const TTaviCombineTables* tables,
                         bool sorted, int& rejected);
// The middle value, or the mean of the two middle ones; NaN for no values.
double MedianOfSorted(const double* values, int count);

// Sigma clipping tests the lowest and the highest value of a range of count
// values against the mean m and standard deviation s of the other values
// and rejects it beyond m -+ limit * s. The limit is the Student t quantile
// of that test (count - 2 degrees of freedom, scaled by sqrt(count / (count
// - 1))) at the Gaussian tail beyond kappa, so that pure noise loses the
// share of values a kappa-sigma cut takes (0.27 % at kappa 3) at any count;
// it approaches kappa for many values.
double SigmaClipLimit(double kappa, int count);

// Statistics of the generalized ESD test, exposed for their tests.
// The standard normal quantile of lower-tail probability p (Acklam).
double NormalQuantile(double p);
// Student's t quantile with upper-tail probability p and df degrees of
// freedom (Hill; closed forms for 1 and 2 degrees of freedom).
double StudentTQuantile(double p, int df);
// The critical value of step i (1-based) of the test on n values.
double EsdCriticalValue(int n, int i, double alpha);
