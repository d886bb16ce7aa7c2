#pragma once
// Optics of a wavefront map computed by the analyser itself: the point
// spread function by Fourier transform of the pupil, its Strehl ratio
// against the perfect aperture, and the modulation transfer function.

#include <memory>
#include <vector>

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

// The perfect aperture's part of the optics, for the few masks used last
// (it depends on the mask alone), and the transforms' work buffers: whoever
// computes the optics of maps of the same pupils again and again (the
// results page) keeps one. One thread at a time.
class TTaviOpticsCache {
 public:
  explicit TTaviOpticsCache(size_t masks = 4);
  ~TTaviOpticsCache();
  TTaviOpticsCache(const TTaviOpticsCache&) = delete;
  TTaviOpticsCache& operator=(const TTaviOpticsCache&) = delete;
  struct TPerfect {
    TByteMask Mask;
    double Peak = 0;  // of the perfect intensity
    TDoubleImage Psf;
    TDoubleVector Mtf;
  };
  // The mask's entry, computed when missing (the map gives the grid).
  const TPerfect& Perfect(const TDoubleImage& map, const TByteMask& mask);
  size_t Masks() const { return entries_.size(); }

  struct TBuffers;
  TBuffers& Buffers();

 private:
  size_t capacity_;
  std::vector<TPerfect> entries_;  // the most recently used last
  std::unique_ptr<TBuffers> buffers_;
};

// Nothing is computed (Valid false) for a map of 7 rows or fewer, a mask of
// another size, or a wavelength that is not positive. With a cache the
// perfect aperture's PSF and MTF come from there.
TOpticsResult ComputeOpticsResult(const TDoubleImage& map, const TByteMask& mask, double lambdaNm,
                                  TTaviOpticsCache* cache = nullptr);

// 512 x 512 intensity with the zero frequency at (256, 256); the perfect
// aperture takes the mask with a flat phase.
TDoubleImage ComputePsf(const TDoubleImage& map, const TByteMask& mask, double lambdaNm,
                        bool perfect);
// Radially binned |OTF| of a 512 x 512 intensity, normalised at 0; 129 values.
TDoubleVector ComputeMtf(const TDoubleImage& intensity);
