#pragma once
// Frame quality: sky background and noise, stars (centroid, half-flux
// radius, FWHM, eccentricity), sharpness for frames without stars,
// saturation, and the relative scores that choose the frames to keep.
// All work is on one plane; the saturation level is the image's MaxValue.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/TaviStars.h"
#include "common/TaviTypes.h"

// The measurement of one frame. A fresh record is not valid, has no stars
// and every number unknown (NaN).
struct TTaviFrameQuality {
  bool Valid = false;
  int32_t Stars = 0;  // accepted stars
  double Hfr = kNaN;  // medians over the stars
  double Fwhm = kNaN;
  double Ecc = kNaN;
  double Sharp = kNaN;  // sharpness, for frames without stars
  double Bg = kNaN;     // background level
  double Noise = kNaN;  // one standard deviation
  double Peak = kNaN;   // largest pixel value
  double Sat = kNaN;    // fraction of pixels at or above 0.999 x saturation
  double Score = kNaN;  // relative score within its group (ScoreFrames)

  // Unknown numbers compare equal to each other, so a text round trip compares.
  bool operator==(const TTaviFrameQuality& o) const;
};
using TTaviFrameQualities = std::vector<TTaviFrameQuality>;
using TTaviKeepFlags = std::vector<uint8_t>;  // 1 = keep

// The one line of a quality record in the job file; "" for an invalid record.
std::string QualityToText(const TTaviFrameQuality& q);
TTaviFrameQuality QualityFromText(std::string_view text);

// "used", "reference", "rejected-quality", "rejected-manual", "stacked".
std::string ImageUseName(TTaviImageUse use);
// Case-insensitive; liuUsed for any other text.
TTaviImageUse ImageUseFromName(std::string_view text);

// Measures one frame (Score left unknown). Frames smaller than 16 x 16 stay
// invalid. stars, when given, receives the accepted stars.
TTaviFrameQuality MeasureFrameQuality(const TDoubleImage& plane, double saturation,
                                      TTaviStarMeasures* stars = nullptr);

// Sharpness: the noise-corrected variance of the Laplacian of the smoothed
// plane relative to the squared 99.5 % level above the background; NaN for
// frames too small to measure.
double FrameSharpness(const TDoubleImage& plane, double background, double noise);

// Fills Score of every valid record relative to the group: by half-flux
// radius, eccentricity and star count when the median frame has at least 3
// stars, else by sharpness; saturation lowers the score.
void ScoreFrames(TTaviFrameQualities& group);

// 1 for the best percent of the scored frames (at least one) and for every
// frame without score; equal scores keep their order.
TTaviKeepFlags KeepBest(const TTaviFrameQualities& qualities, double percent);
