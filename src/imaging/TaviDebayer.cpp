#include "imaging/TaviDebayer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/TaviText.h"
#include "imaging/TaviRowLoop.h"

namespace {

constexpr int kGreen = 1;
// VNG needs three pixels of margin on every side.
constexpr int kVngMargin = 3;

int ColourIndex(char letter) {
  switch (letter) {
    case 'R': return 0;
    case 'B': return 2;
    default: return kGreen;
  }
}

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

TByteMask BuildColourMap(const std::string& pattern, int xoff, int yoff, int w, int h) {
  TByteMask map(w, h, TPlaneNoFill{});
  const int px = ((xoff % 2) + 2) % 2, py = ((yoff % 2) + 2) % 2;
  ForEachRowRange(0, h - 1, 64, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) {
      const int r = 2 * ((y + py) % 2);
      const uint8_t even = static_cast<uint8_t>(ColourIndex(pattern[r + px]));
      const uint8_t odd = static_cast<uint8_t>(ColourIndex(pattern[r + (1 - px)]));
      uint8_t* row = map[y];
      for (int x = 0; x < w; ++x) row[x] = (x & 1) ? odd : even;
    }
  });
  return map;
}

// Mean of each colour over the 3 x 3 neighbourhood clipped to the image; the
// pixel keeps its own sample in its own colour.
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
  for (int k = 0; k < 3; ++k) out[k] = (k == c || count[k] == 0) ? v : sum[k] / count[k];
}

void StorePixel(const TDebayerJob& job, int x, int y, const double out[3]) {
  for (int k = 0; k < 3; ++k) *job.OutAt(k, x, y) = out[k];
}

// The same 3 x 3 rule for pixels off the image border, where the
// neighbourhood is known: sums are taken in reading order, as above.
void BilinearInterior(const TDebayerJob& job, int y, int x0, int x1) {
  const double* up = job.Row(y - 1);
  const double* mid = job.Row(y);
  const double* down = job.Row(y + 1);
  const uint8_t* colours = job.Colours[y];
  const uint8_t* below = job.Colours[y + 1];
  double* out[3] = {job.OutAt(0, 0, y), job.OutAt(1, 0, y), job.OutAt(2, 0, y)};
  for (int x = x0; x <= x1; ++x) {
    const int c = colours[x];
    const double v = mid[x];
    out[c][x] = v;
    if (c == kGreen) {
      out[colours[x + 1]][x] = (mid[x - 1] + mid[x + 1]) / 2;
      out[below[x]][x] = (up[x] + down[x]) / 2;
    } else {
      out[kGreen][x] = (up[x] + mid[x - 1] + mid[x + 1] + down[x]) / 4;
      out[2 - c][x] = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) / 4;
    }
  }
}

// ---- VNG --------------------------------------------------------------------

// Directions (column step A, row step B): N, E, S, W, NE, SE, SW, NW.
constexpr int kDirA[8] = {0, 1, 0, -1, 1, 1, -1, -1};
constexpr int kDirB[8] = {-1, 0, 1, 0, -1, 1, 1, -1};

// Adds the 3 x 3 block centred on (qx, qy) to the per-colour sums, in
// reading order.
void AddBlock(const TDebayerJob& job, int qx, int qy, double sum[3], int count[3]) {
  const double* r0 = job.Row(qy - 1) + qx;
  const double* r1 = job.Row(qy) + qx;
  const double* r2 = job.Row(qy + 1) + qx;
  const int cq = job.Colours[qy][qx];
  if (cq == kGreen) {
    const int ch = job.Colours[qy][qx + 1], cv = job.Colours[qy + 1][qx];
    sum[kGreen] += r0[-1];
    sum[kGreen] += r0[1];
    sum[kGreen] += r1[0];
    sum[kGreen] += r2[-1];
    sum[kGreen] += r2[1];
    sum[ch] += r1[-1];
    sum[ch] += r1[1];
    sum[cv] += r0[0];
    sum[cv] += r2[0];
    count[kGreen] += 5;
    count[ch] += 2;
    count[cv] += 2;
  } else {
    const int co = 2 - cq;
    sum[kGreen] += r0[0];
    sum[kGreen] += r1[-1];
    sum[kGreen] += r1[1];
    sum[kGreen] += r2[0];
    sum[cq] += r1[0];
    sum[co] += r0[-1];
    sum[co] += r0[1];
    sum[co] += r2[-1];
    sum[co] += r2[1];
    count[kGreen] += 4;
    count[cq] += 1;
    count[co] += 4;
  }
}

double Gradient(const TDebayerJob& job, int x, int y, int a, int b) {
  auto p = [&](int row, int col) { return job.Row(row)[col]; };
  return std::fabs(p(y + 2 * b, x + 2 * a) - p(y, x)) +
         std::fabs(p(y + b, x + a) - p(y - b, x - a)) +
         0.5 * (std::fabs(p(y + b + a, x + a - b) - p(y - b + a, x - a - b)) +
                std::fabs(p(y + b - a, x + a + b) - p(y - b - a, x - a + b))) +
         0.5 * (std::fabs(p(y + 2 * b + a, x + 2 * a - b) - p(y + a, x - b)) +
                std::fabs(p(y + 2 * b - a, x + 2 * a + b) - p(y - a, x + b)));
}

void VngPixel(const TDebayerJob& job, int x, int y, double out[3]) {
  double grad[8];
  double lo = 0, hi = 0;
  for (int d = 0; d < 8; ++d) {
    grad[d] = Gradient(job, x, y, kDirA[d], kDirB[d]);
    lo = d == 0 ? grad[d] : std::min(lo, grad[d]);
    hi = d == 0 ? grad[d] : std::max(hi, grad[d]);
  }
  const double threshold = 1.5 * lo + 0.5 * (hi - lo);
  const double v = job.Row(y)[x];
  const int c = job.Colours[y][x];
  double total[3] = {0, 0, 0};
  int used = 0;
  for (int d = 0; d < 8; ++d) {
    if (!(grad[d] <= threshold)) continue;
    double sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    sum[c] = v;
    count[c] = 1;
    AddBlock(job, x + kDirA[d], y + kDirB[d], sum, count);
    for (int k = 0; k < 3; ++k)
      if (count[k] > 0) total[k] += sum[k] / count[k];
    ++used;
  }
  if (used == 0) {  // gradients that compare with nothing (NaN samples)
    BilinearClipped(job, x, y, out);
    return;
  }
  for (int k = 0; k < 3; ++k) out[k] = k == c ? v : v + (total[k] - total[c]) / used;
}

void DebayerRow(const TDebayerJob& job, int y) {
  double out[3];
  const bool borderRow = y == 0 || y == job.H - 1;
  const bool vngRow = job.Vng && y >= kVngMargin && y <= job.H - 1 - kVngMargin;
  for (int x : {0, job.W - 1}) {
    BilinearClipped(job, x, y, out);
    StorePixel(job, x, y, out);
  }
  if (job.W < 3) return;
  if (borderRow) {
    for (int x = 1; x < job.W - 1; ++x) {
      BilinearClipped(job, x, y, out);
      StorePixel(job, x, y, out);
    }
    return;
  }
  if (!vngRow || job.W <= 2 * kVngMargin) {
    BilinearInterior(job, y, 1, job.W - 2);
    return;
  }
  BilinearInterior(job, y, 1, kVngMargin - 1);
  for (int x = kVngMargin; x <= job.W - 1 - kVngMargin; ++x) {
    VngPixel(job, x, y, out);
    StorePixel(job, x, y, out);
  }
  BilinearInterior(job, y, job.W - kVngMargin, job.W - 2);
}

void Reshape(TDoubleImage& plane, int w, int h) {
  if (plane.Width() != w || plane.Height() != h) plane = TDoubleImage(w, h, TPlaneNoFill{});
}

}  // namespace

bool IsValidPattern(std::string_view text) {
  const std::string p = UpperCase(text);
  return p == "RGGB" || p == "BGGR" || p == "GRBG" || p == "GBRG";
}

bool Debayer(const TDoubleImage& mosaic, std::string_view pattern, int xoff, int yoff,
             TTaviDebayerMethod method, TDoubleImage& red, TDoubleImage& green,
             TDoubleImage& blue) {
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
    Reshape(*planes[k], w, h);
    job.Out[k] = planes[k]->Data();
  }
  ForEachRowRange(0, h - 1, 8, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) DebayerRow(job, y);
  });
  return true;
}
