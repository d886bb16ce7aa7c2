#pragma once
// Trail masking: finds straight bright trails (satellites, aircraft) in the
// residual of one frame (the frame minus the median stack of all frames, so
// sky, object and stars cancel) with a Hough transform, measures each
// candidate (length, fill, width, brightness) and masks the accepted ones
// with a margin so that the stacker leaves their pixels out.

#include <cstdint>
#include <vector>

#include "common/TaviTypes.h"

struct TTaviTrailOptions {
  double Threshold = 2.5;   // detection threshold, noise units of the smoothed residual
  double MinLength = 60.0;  // shortest accepted trail, pixels
  double MinFill = 0.35;    // smallest covered fraction of the trail's length
  int32_t MinPoints = 30;   // fewest points of a candidate and votes of a Hough peak
  double MaxGap = 40.0;     // largest gap along a trail, pixels
  double Margin = 2.0;      // mask margin across and along the trail, pixels
  int32_t MaxLines = 8;     // search budget: lines found + peaks examined < MaxLines + 4
  double StarSigma = 5.0;   // median-stack pixels above median + StarSigma noise are stars
  int32_t StarRadius = 3;   // half-size of the square left out around each star pixel
};

struct TTaviTrailLine {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // end points of the masked segment
  double HalfWidth = 0;                   // half-width of the mask, margin included
  double Fill = 0;
  double Level = 0;    // mean brightness on the centre line, noise units
  int32_t Masked = 0;  // pixels newly set in the mask by this line
};
using TTaviTrailLines = std::vector<TTaviTrailLine>;

// One byte per pixel (index y * width + x); 1 = left out of the stack.
using TTaviTrailMask = std::vector<uint8_t>;

struct TTaviRobustLevel {
  double Median = 0;
  double Noise = 0;  // 1.4826 x median absolute deviation; 0 with 9 samples or fewer
};

// Median and noise of a sparse grid of about 200 000 pixels (NaN skipped).
TTaviRobustLevel RobustLevel(const TDoubleImage& plane);

// Finds the trails of one residual plane and sets their pixels in mask. The
// mask is allocated and cleared when its size is not width x height; an
// existing mask keeps its earlier marks. medianStack (of the frame's size)
// excludes the stars; an empty one excludes nothing.
TTaviTrailLines DetectTrails(const TDoubleImage& residual, const TTaviTrailOptions& options,
                             const TDoubleImage& medianStack, TTaviTrailMask& mask);

// The squares around the stars of a median stack (1 = left out); empty when
// the stack has no noise figure or no star. The same for every frame of a
// stack, so the stacker computes it once.
using TTaviStarExclusion = std::vector<uint8_t>;
TTaviStarExclusion StarExclusion(const TDoubleImage& medianStack, const TTaviTrailOptions& options);

// The planes of a trail search, kept by a caller that searches many frames
// of one size so that their memory is reused.
struct TTaviTrailWorkspace {
  TDoubleImage Smooth;
  std::vector<int32_t> Votes;
};

// DetectTrails with the exclusion already computed (empty, or one byte per
// pixel of the residual).
TTaviTrailLines DetectTrailsExcluding(const TDoubleImage& residual,
                                      const TTaviTrailOptions& options,
                                      const TTaviStarExclusion& excluded, TTaviTrailMask& mask,
                                      TTaviTrailWorkspace& work);

// Bytes a DetectTrails call holds on a plane of this size (for callers that
// bound the memory of several calls at once).
size_t TrailDetectionBytes(int width, int height);
