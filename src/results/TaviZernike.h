#pragma once
// Zernike circle polynomials in the ANSI (OSA) single-index order and signs
// (the angle counter-clockwise from +x with y up; m < 0 the sine terms),
// normalised to unit RMS over the unit disc, so a coefficient is the RMS
// contribution of its mode in the map's unit. Least-squares fits of sampled maps, removal of
// fitted modes, maps built from coefficients, and map statistics.

#include <string>

#include "common/TaviTypes.h"

inline constexpr int kZernikeModeCount = 120;  // radial orders 0 .. 14
inline constexpr int kZernikeMaxOrder = 14;

// Radial order n and azimuthal frequency m of mode j (0, 0 outside 0 .. 119).
void ZernikeIndex(int j, int& n, int& m);
std::string ZernikeName(int j);
std::string ZernikeName(int n, int m);

// Mode j at pupil point (x right, y up); 0 for j outside 0 .. 119.
double ZernikeValue(int j, double x, double y);
// Sum of c[j] * Z_j(x, y) for j from first; zero coefficients are skipped.
double ZernikeSum(const TDoubleVector& coefficients, double x, double y, int first);

// Least-squares fit of the listed modes to the samples. The coefficients
// have length (largest mode + 1), zero except at the fitted modes.
bool ZernikeFit(const TDoubleVector& x, const TDoubleVector& y, const TDoubleVector& values,
                const TTaviIndexArray& modes, TDoubleVector& coefficients);
// Fit of modes 0 .. count - 1 (count clamped to 1 .. 120) to the masked map.
bool FitMapZernike(const TDoubleImage& map, const TByteMask& mask, int count,
                   TDoubleVector& coefficients);
// Fits the modes and subtracts them from every mask pixel of the map.
bool RemoveZernike(TDoubleImage& map, const TByteMask& mask, const TTaviIndexArray& modes,
                   TDoubleVector& coefficients);
// The terms that depend only on how a test was aligned: piston, tilt Y,
// tilt X and defocus.
inline const TTaviIndexArray kAlignmentModes = {0, 1, 2, 4};

// An n x n map, zero outside the mask, of the modes from first on.
TDoubleImage ZernikeMap(const TDoubleVector& coefficients, int n, const TByteMask& mask, int first);

// Peak-to-valley and RMS about the mean over the mask (0 and 0 for none).
void MapStats(const TDoubleImage& map, const TByteMask& mask, double& pv, double& rms);

// Gaussian elimination with partial pivoting; false when A is singular.
bool SolveLinear(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x);

// Pupil coordinate of grid column c (or row r) of an n-point grid, in single
// precision as every map grid of the program uses it.
inline double PupilX(int c, int n) {
  return static_cast<float>((static_cast<float>(c) + 0.5f) / static_cast<float>(n) * 2.0f - 1.0f);
}
inline double PupilY(int r, int n) {
  return static_cast<float>(1.0f - (static_cast<float>(r) + 0.5f) / static_cast<float>(n) * 2.0f);
}
