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

// Combines values[0..count-1] in place (the buffer is sorted); rejected
// receives the number of values left out. NaN when count < 1.
double CombineValues(double* values, int count, TTaviStackMethod method,
                     const TTaviStackOptions& options, int& rejected);

// The rules of CombineValues for the stacker: values already sorted when
// sorted is true, and the ESD critical values by remaining count (index =
// count, from EsdCriticalTable) instead of computing them per pixel.
double CombineValuesWith(double* values, int count, TTaviStackMethod method,
                         const TTaviStackOptions& options, const std::vector<double>* esdLambda,
                         bool sorted, int& rejected);
// The middle value, or the mean of the two middle ones; NaN for no values.
double MedianOfSorted(const double* values, int count);
std::vector<double> EsdCriticalTable(int maxCount, double alpha);

// Statistics of the generalized ESD test, exposed for their tests.
// The standard normal quantile of lower-tail probability p (Acklam).
double NormalQuantile(double p);
// Student's t quantile with upper-tail probability p and df degrees of
// freedom (Hill; closed forms for 1 and 2 degrees of freedom).
double StudentTQuantile(double p, int df);
// The critical value of step i (1-based) of the test on n values.
double EsdCriticalValue(int n, int i, double alpha);
