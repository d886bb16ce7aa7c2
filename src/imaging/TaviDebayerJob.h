#pragma once
// What the demosaicing steps share: the mosaic, its colour map and the output
// planes, and the bilinear rule for single pixels.

#include <cstddef>
#include <cstdint>

#include "common/TaviTypes.h"

inline constexpr int kGreen = 1;  // colour indices: 0 red, 1 green, 2 blue

struct TDebayerJob {
  const TDoubleImage& Mosaic;
  TByteMask Colours;  // colour index of every pixel, built once
  double* Out[3];     // red, green, blue samples
  int W, H;
  bool Vng;

  const double* Row(int y) const { return Mosaic[y]; }
  double* OutAt(int k, int x, int y) const {
    return Out[k] + static_cast<size_t>(y) * static_cast<size_t>(W) + x;
  }
};

// Mean of each colour over the 3 x 3 neighbourhood clipped to the image; the
// pixel keeps its own sample in its own colour.
void BilinearClipped(const TDebayerJob& job, int x, int y, double out[3]);
inline void StorePixel(const TDebayerJob& job, int x, int y, const double out[3]) {
  for (int k = 0; k < 3; ++k) *job.OutAt(k, x, y) = out[k];
}
