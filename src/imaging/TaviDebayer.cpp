/*
 * Rebuilds full red, green and blue planes from a mosaic with one colour sample per pixel. Debayer
 * checks the input, gathers the colour map and the output pointers in a TDebayerJob, and hands out
 * ranges of rows. DebayerRow then splits each row by distance from the border: BilinearClipped on
 * the outermost pixels, BilinearInterior further in, and VNG in the middle when it was asked for.
 * The job must be complete before the first row starts.
 */
#include "imaging/TaviDebayer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviDebayerJob.h"
#include "imaging/TaviVng.h"

namespace {

// VNG needs three pixels of margin on every side.
constexpr int kVngMargin = 3;

// A letter other than R and B counts as green, so the pattern has to be validated and upper-cased
// before it gets here.
int ColourIndex(char letter) {
  switch (letter) {
    case 'R': return 0;
    case 'B': return 2;
    default: return kGreen;
  }
}

TByteMask BuildColourMap(const std::string& pattern, int xoff, int yoff, int w, int h) {
  TByteMask map(w, h, TPlaneNoFill{});
  // The remainder of a negative number is negative or zero in C++, hence the added 2: an offset of
  // -1 gives -1, then 1, and the parity 1.
  const int px = ((xoff % 2) + 2) % 2, py = ((yoff % 2) + 2) % 2;
  // The two kinds of rows, then copies of them.
  std::vector<uint8_t> rows[2];
  for (int parity = 0; parity < 2; ++parity) {
    // r is the position of the pattern row's first letter. For RGGB with yoff 1 and xoff 0, image
    // row 0 gets r = 2 and alternates G, B.
    const int r = 2 * ((parity + py) % 2);
    const uint8_t even = static_cast<uint8_t>(ColourIndex(pattern[r + px]));
    const uint8_t odd = static_cast<uint8_t>(ColourIndex(pattern[r + (1 - px)]));
    rows[parity].resize(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) rows[parity][static_cast<size_t>(x)] = (x & 1) ? odd : even;
  }
  ForEachRowRange(0, h - 1, 64, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) std::copy(rows[y & 1].begin(), rows[y & 1].end(), map[y]);
  });
  return map;
}

// The same 3 x 3 rule for pixels off the image border, where each row holds
// green and one other colour in turn: sums are taken in reading order, as
// above, with the output planes of a row fixed once.
void BilinearInterior(const TDebayerJob& job, int y, int x0, int x1) {
  const double* up = job.Row(y - 1);
  const double* mid = job.Row(y);
  const double* down = job.Row(y + 1);
  const uint8_t* colours = job.Colours[y];
  // Row 0 of RGGB starts with red, so green sits on odd x, own is 0 and 2 - own is blue; row 1
  // starts with green, own is 2 and the third colour is red.
  const int greenParity = colours[0] == kGreen ? 0 : 1;
  const int own = colours[1 - greenParity];  // the row's other colour
  double* g = job.OutAt(kGreen, 0, y);
  double* c = job.OutAt(own, 0, y);
  double* o = job.OutAt(2 - own, 0, y);
  int x = x0;
  if ((x & 1) != greenParity) {  // start on a green pixel
    c[x] = mid[x];
    g[x] = (up[x] + mid[x - 1] + mid[x + 1] + down[x]) / 4;
    o[x] = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) / 4;
    ++x;
  }
  // x is on a green pixel here; each turn handles it together with its right neighbour of the
  // row's other colour.
  for (; x + 1 <= x1; x += 2) {
    g[x] = mid[x];
    c[x] = (mid[x - 1] + mid[x + 1]) / 2;
    o[x] = (up[x] + down[x]) / 2;
    const int n = x + 1;
    c[n] = mid[n];
    g[n] = (up[n] + mid[n - 1] + mid[n + 1] + down[n]) / 4;
    o[n] = (up[n - 1] + up[n + 1] + down[n - 1] + down[n + 1]) / 4;
  }
  if (x == x1) {  // a last green pixel
    g[x] = mid[x];
    c[x] = (mid[x - 1] + mid[x + 1]) / 2;
    o[x] = (up[x] + down[x]) / 2;
  }
}

void StoreBilinearClipped(const TDebayerJob& job, int x, int y) {
  double out[3];
  BilinearClipped(job, x, y, out);
  StorePixel(job, x, y, out);
}

// One row; vng serves the rows demosaiced by VNG.
void DebayerRow(const TDebayerJob& job, TVngRows& vng, int y) {
  StoreBilinearClipped(job, 0, y);
  StoreBilinearClipped(job, job.W - 1, y);
  if (job.W < 3) return;
  if (y == 0 || y == job.H - 1) {
    for (int x = 1; x < job.W - 1; ++x) StoreBilinearClipped(job, x, y);
    return;
  }
  const bool vngRow = job.Vng && y >= kVngMargin && y <= job.H - 1 - kVngMargin;
  if (!vngRow || job.W <= 2 * kVngMargin) {
    BilinearInterior(job, y, 1, job.W - 2);
    return;
  }
  // For W = 10 the columns divide into 0, 1..2, 3..6 by VNG, 7..8 and 9, without gap or overlap.
  BilinearInterior(job, y, 1, kVngMargin - 1);
  vng.Run(y, kVngMargin, job.W - 1 - kVngMargin);
  BilinearInterior(job, y, job.W - kVngMargin, job.W - 2);
}

}  // namespace

void BilinearClipped(const TDebayerJob& job, int x, int y, double out[3]) {
  double sum[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, job.H - 1); ++yy) {
    const double* row = job.Row(yy);
    const uint8_t* colours = job.Colours[yy];
    for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, job.W - 1); ++xx) {
      sum[colours[xx]] += row[xx];
      ++count[colours[xx]];
    }
  }
  const double v = job.Row(y)[x];
  const int c = job.Colours[y][x];
  // Pixel (0, 0) of RGGB keeps its red, averages two greens and takes the single blue in its
  // clipped window. A colour without a sample there falls back to v, which avoids dividing by
  // zero.
  for (int k = 0; k < 3; ++k) out[k] = (k == c || count[k] == 0) ? v : sum[k] / count[k];
}

bool IsValidPattern(std::string_view text) {
  const std::string p = UpperCase(text);
  return p == "RGGB" || p == "BGGR" || p == "GRBG" || p == "GBRG";
}

bool Debayer(const TDoubleImage& mosaic, std::string_view pattern, int xoff, int yoff,
             TTaviDebayerMethod method, TDoubleImage& red, TDoubleImage& green,
             TDoubleImage& blue) {
  // Neighbours are still read while outputs are written, so a shared plane would lose samples that
  // later pixels need.
  if (&mosaic == &red || &mosaic == &green || &mosaic == &blue) {
    const TDoubleImage copy = mosaic;  // an output plane is the input
    return Debayer(copy, pattern, xoff, yoff, method, red, green, blue);
  }
  const int w = mosaic.Width(), h = mosaic.Height();
  if (!IsValidPattern(pattern) || w < 2 || h < 2) {
    red = green = blue = TDoubleImage();
    return false;
  }
  TDebayerJob job{mosaic,          BuildColourMap(UpperCase(pattern), xoff, yoff, w, h), {}, w, h,
                  method == ldmVNG};
  TDoubleImage* planes[3] = {&red, &green, &blue};
  for (int k = 0; k < 3; ++k) {
    planes[k]->Reshape(w, h);
    job.Out[k] = planes[k]->Data();
  }
  ForEachRowRange(0, h - 1, 16, [&](int y0, int y1) {
    // Each range has its own TVngRows, so rows of different ranges do not share one.
    TVngRows vng(job);
    for (int y = y0; y <= y1; ++y) DebayerRow(job, vng, y);
  });
  return true;
}
