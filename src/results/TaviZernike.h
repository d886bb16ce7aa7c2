#pragma once
// Zernike circle polynomials in the ANSI (OSA) single-index order and signs
// (the angle counter-clockwise from +x with y up; m < 0 the sine terms),
// normalised to unit RMS over the unit disc, so a coefficient is the RMS
// contribution of its mode in the map's unit. Least-squares fits of sampled maps, removal of
// fitted modes, maps built from coefficients, and map statistics.

#include <memory>
#include <string>
#include <vector>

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

// The mode values at the pixels of a mask and the normal equations of fits
// on it, for the few masks used last (least recently used goes first).
// Whoever fits maps of the same pupil again and again (the results page, on
// every selection) keeps one and hands it to the fits and maps below, which
// then evaluate no mode and sum no normal matrix twice; their results are bit
// for bit those without it. One thread at a time.
class TTaviZernikeCache {
 public:
  explicit TTaviZernikeCache(size_t masks = 4);
  ~TTaviZernikeCache();
  TTaviZernikeCache(const TTaviZernikeCache&) = delete;
  TTaviZernikeCache& operator=(const TTaviZernikeCache&) = delete;

  // The masks held.
  size_t Masks() const;

  struct TBasis;
  // The entry of the mask with at least modes 0 .. count - 1, built when
  // missing.
  TBasis& Basis(const TByteMask& mask, int count);

 private:
  size_t capacity_;
  std::vector<std::unique_ptr<TBasis>> entries_;  // the most recently used last
};

// Least-squares fit of the listed modes to the samples. The coefficients
// have length (largest mode + 1), zero except at the fitted modes.
bool ZernikeFit(const TDoubleVector& x, const TDoubleVector& y, const TDoubleVector& values,
                const TTaviIndexArray& modes, TDoubleVector& coefficients);
// Fit of modes 0 .. count - 1 (count clamped to 1 .. 120) to the masked map.
bool FitMapZernike(const TDoubleImage& map, const TByteMask& mask, int count,
                   TDoubleVector& coefficients, TTaviZernikeCache* cache = nullptr);
// Fits the modes and subtracts them from every mask pixel of the map.
bool RemoveZernike(TDoubleImage& map, const TByteMask& mask, const TTaviIndexArray& modes,
                   TDoubleVector& coefficients, TTaviZernikeCache* cache = nullptr);
// The terms that depend only on how a test was aligned: piston, tilt Y,
// tilt X and defocus.
inline const TTaviIndexArray kAlignmentModes = {0, 1, 2, 4};
// The ANSI indices of the terms a mirror's figure is told by.
inline constexpr int kAstigmatism45Mode = 3;  // Z(2,-2)
inline constexpr int kAstigmatism0Mode = 5;   // Z(2,2)
inline constexpr int kSphericalMode = 12;     // Z(4,0), Wyant's Z8

// An n x n map, zero outside the mask, of the modes from first on.
TDoubleImage ZernikeMap(const TDoubleVector& coefficients, int n, const TByteMask& mask, int first,
                        TTaviZernikeCache* cache = nullptr);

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
