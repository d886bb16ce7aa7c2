#pragma once
// Stacking: combines equally sized, aligned planes pixel by pixel, with
// optional normalisation of the frames' levels, one of five combination
// methods (three with outlier rejection) and optional trail masking. It
// reports per pixel how many values were used (coverage) and rejected.

#include "analysis/TaviTrails.h"
#include "common/TaviTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct TTaviStackResult {
  TDoubleImage Image;     // NaN where no value was available
  TDoubleImage Rejected;  // values rejected per pixel
  TDoubleImage Coverage;  // values used per pixel, before rejection
  TTaviStackMethod Method = lsmAuto;  // resolved for the frame count
  double RejectedFraction = 0;        // rejected values / all values used
  int32_t Frames = 0;
  int32_t TrailLines = 0;   // trails found in all frames
  int32_t TrailValues = 0;  // pixel values left out because of trail masks
  std::vector<int32_t> TrailCounts;  // trails per frame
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

// Stacks the frames; false with error for no frames or frames of another size.
bool StackFrames(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& options,
                 TTaviStackResult& result, std::string& error);

// Statistics of the generalized ESD test, exposed for their tests.
// The standard normal quantile of lower-tail probability p (Acklam).
double NormalQuantile(double p);
// Student's t quantile with upper-tail probability p and df degrees of
// freedom (Hill; closed forms for 1 and 2 degrees of freedom).
double StudentTQuantile(double p, int df);
// The critical value of step i (1-based) of the test on n values.
double EsdCriticalValue(int n, int i, double alpha);
