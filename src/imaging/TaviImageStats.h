#pragma once
// Statistics on image planes: the sampled percentile used across the
// program, hot-pixel replacement, and binning for previews.

#include <vector>

#include "common/TaviTypes.h"

// The finite samples at rows 0, step, 2 step, ... and columns 0, step, ...,
// row by row.
std::vector<double> GridSamples(const TDoubleImage& plane, int step);

// Percentile p (0..100) over a sparse grid of the finite samples (every s-th
// row and column, s chosen for about 200,000 samples); 0 when there is none.
double Percentile(const TDoubleImage& plane, double p);
// The same for several p at once, from one pass over the grid.
std::vector<double> Percentiles(const TDoubleImage& plane, const std::vector<double>& ps);
// The step of that grid on a width x height plane.
int PercentileStep(int width, int height);
// The percentiles of finite samples in any order (0 for none), as Percentiles
// takes them of the grid's samples.
std::vector<double> SamplePercentiles(std::vector<double> samples, const std::vector<double>& ps);
// The values of the given ranks (0 = the smallest) among values that are not
// NaN, as sorting them would give (0 for a rank past the end); by counting
// the bits of the values rather than by comparing them.
std::vector<double> OrderStatistics(std::vector<double> values, const std::vector<size_t>& ranks);
// False when no sample is a finite number; stops at the first that is.
bool HasValues(const TDoubleImage& plane);

// Isolated pixels that stand more than k noise sigmas above all their
// neighbours, each with the median of its 8 neighbours, row by row.
struct TTaviPixelFix {
  int X = 0, Y = 0;
  double Value = 0;
};
std::vector<TTaviPixelFix> HotPixelFixes(const TDoubleImage& plane, double k);
// Replaces them in the plane; returns the count.
int ReplaceHotPixels(TDoubleImage& plane, double k);
// The same on a colour-filter mosaic, before debayering: a pixel is hot when
// it stands out of its own colour (each of the four sites of the 2 x 2 cell
// taken as one plane, with that plane's noise) and also above its eight
// mosaic neighbours of other colours, which a star would light as well; it
// takes the median of its eight same-colour neighbours.
int ReplaceMosaicHotPixels(TDoubleImage& mosaic, double k);

// The smallest factor d >= 1 that brings the larger side to at most
// maximum pixels; 1 when maximum < 16.
int BinFactor(int width, int height, int maximum);
// Means of d x d blocks; d <= 1 returns the plane.
TDoubleImage BinPlane(const TDoubleImage& plane, int d);
