#pragma once
// The star detector: sky background and noise from sparse samples, peak
// candidates, and the measurement of one star (centroid, half-flux radius,
// FWHM, eccentricity). Frame quality, registration and the choice of
// alignment in job stacking all use it.

#include <cstdint>
#include <vector>

#include "common/TaviTypes.h"

// One measured star. X, Y: flux-weighted centroid, pixel centres at integers,
// x to the right and y down.
struct TTaviStarMeasure {
  double X = 0;
  double Y = 0;
  double Flux = 0;  // background-subtracted sum inside the measuring radius
  double Hfr = 0;   // half-flux radius, pixels (at least 0.1)
  double Fwhm = 0;  // pixels
  double Ecc = 0;   // eccentricity 0..1
  double Peak = 0;  // raw value of the peak pixel that seeded the star
};
using TTaviStarMeasures = std::vector<TTaviStarMeasure>;

// A peak candidate: pixel position and value.
struct TCand {
  int32_t X = 0;
  int32_t Y = 0;
  double Value = 0;
};

// Background: median of a sparse grid in the border frame (5 % of the
// shorter side); noise: one standard deviation from the 4-neighbour
// difference on a grid of about 200 000 pixels (1e-9 when not positive).
void EstimateBackground(const TDoubleImage& plane, double& background, double& noise);
// The median of the finite values of the 3 x 3 neighbourhood of (x, y)
// (clipped at the edges), with or without the pixel itself; NaN for none.
double NeighbourhoodMedian(const TDoubleImage& plane, int x, int y, bool withCentre);

// Local maxima above background + 5 noise with bright enough edge
// neighbours, at least 3 pixels from the edges, brightest first (equal
// values in reading order).
std::vector<TCand> FindCandidates(const TDoubleImage& plane, double background, double noise);

// Measures one star from (x, y) within radius; false when it cannot be
// measured (no positive flux around the position).
bool MeasureStar(const TDoubleImage& plane, double background, double x, double y, double radius,
                 TTaviStarMeasure& star);

// At most maxCount isolated, unsaturated stars, brightest first. Frames
// smaller than 16 x 16 give none. saturation <= 0 switches the saturation
// test off (floating-point files).
TTaviStarMeasures DetectStars(const TDoubleImage& plane, double saturation, int maxCount,
                              double& background, double& noise);
TTaviStarMeasures DetectStars(const TDoubleImage& plane, double saturation, int maxCount);

// Rounding of the detector: to the nearest integer, ties to even.
long long RoundHalfEven(double v);
