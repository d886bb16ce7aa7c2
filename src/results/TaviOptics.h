#pragma once
// Optics of a wavefront map computed by the analyser itself: the point
// spread function by Fourier transform of the pupil, its Strehl ratio
// against the perfect aperture, and the modulation transfer function.

#include "common/TaviTypes.h"

inline constexpr int kPsfGrid = 512;         // Fourier grid
inline constexpr int kPsfPupil = 128;        // pupil samples across (a quarter of the grid)
inline constexpr int kPsfWindow = 96;        // PSF window kept around the centre
inline constexpr int kMtfPoints = 129;       // frequencies k / 128, k = 0 .. 128
inline constexpr double kAiryRadius = 4.88;  // first dark ring in PSF pixels (1.22 x 4)

struct TOpticsResult {
  bool Valid = false;
  TDoubleImage Psf;         // 96 x 96 around the centre, over the perfect peak
  TDoubleImage PerfectPsf;  // 96 x 96, over its own peak
  double Strehl = kNaN;     // peak of the PSF / peak of the perfect PSF
  TDoubleVector MtfFreq;    // fractions of the cut-off frequency
  TDoubleVector Mtf;
  TDoubleVector PerfectMtf;
  double AiryRadius = 0;
};

// Nothing is computed (Valid false) for a map of 7 rows or fewer, a mask of
// another size, or a wavelength that is not positive.
TOpticsResult ComputeOpticsResult(const TDoubleImage& map, const TByteMask& mask, double lambdaNm);

// 512 x 512 intensity with the zero frequency at (256, 256); the perfect
// aperture takes the mask with a flat phase.
TDoubleImage ComputePsf(const TDoubleImage& map, const TByteMask& mask, double lambdaNm,
                        bool perfect);
// Radially binned |OTF| of a 512 x 512 intensity, normalised at 0; 129 values.
TDoubleVector ComputeMtf(const TDoubleImage& intensity);
