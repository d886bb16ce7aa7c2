#include "imaging/TaviVng.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// The row loops below are plain array arithmetic; let GCC use vector
// instructions for them (clang does at its usual optimisation level).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize")
#endif

namespace {

// Directions (column step A, row step B): N, E, S, W, NE, SE, SW, NW.
constexpr int kDirA[8] = {0, 1, 0, -1, 1, 1, -1, -1};
constexpr int kDirB[8] = {-1, 0, 1, 0, -1, 1, 1, -1};

// Every term of a direction's gradient is an absolute difference of two
// samples two steps apart along the direction, |p(r + B, c + A) - p(r - B,
// c - A)|, taken at their midpoint (r, c); opposite directions share them.
// The four axes of these differences, and the axis of each direction:
constexpr int kAxisA[4] = {0, 1, 1, 1}, kAxisB[4] = {1, 0, -1, 1};
constexpr int kDirAxis[8] = {0, 1, 0, 1, 2, 3, 2, 3};

constexpr int kDiffRows = 5;      // rows y - 2 .. y + 2
constexpr int kCategoryRows = 3;  // rows y - 1 .. y + 1
// Sums around each position: the left and right neighbours, the upper and
// lower ones, the four corners, the four edge neighbours, and the centre
// with the corners.
enum { kPairH, kPairV, kCorners, kEdges, kCentreCorners, kCategories };

constexpr int Other(int c) { return 2 - c; }

// value when keep, else +0.0, without a branch (the choice is unpredictable).
inline double KeepIf(double value, bool keep) {
  const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(keep);
  return std::bit_cast<double>(std::bit_cast<uint64_t>(value) & mask);
}

}  // namespace

double* TVngRows::Slot(std::vector<double>& buf, int kinds, int kind, int r, int rows) {
  if (buf.empty()) buf.resize(static_cast<size_t>(kinds) * rows * job_.W);
  return buf.data() + static_cast<size_t>((r % rows) * kinds + kind) * job_.W;
}

void TVngRows::FillDifferences(int r) {
  for (int axis = 0; axis < 4; ++axis) {
    const double* __restrict plus = job_.Row(r + kAxisB[axis]) + kAxisA[axis];
    const double* __restrict minus = job_.Row(r - kAxisB[axis]) - kAxisA[axis];
    double* __restrict out = Slot(diff_, 4, axis, r, kDiffRows);
    for (int c = 1; c < job_.W - 1; ++c) out[c] = std::fabs(plus[c] - minus[c]);
  }
}

void TVngRows::FillCategories(int r) {
  const double* __restrict up = job_.Row(r - 1);
  const double* __restrict mid = job_.Row(r);
  const double* __restrict down = job_.Row(r + 1);
  double* cat[kCategories];
  for (int kind = 0; kind < kCategories; ++kind)
    cat[kind] = Slot(category_, kCategories, kind, r, kCategoryRows);
  double* __restrict h = cat[kPairH];
  double* __restrict v = cat[kPairV];
  double* __restrict k = cat[kCorners];
  double* __restrict edges = cat[kEdges];
  double* __restrict centreCorners = cat[kCentreCorners];
  for (int c = 1; c < job_.W - 1; ++c) {
    h[c] = mid[c - 1] + mid[c + 1];
    v[c] = up[c] + down[c];
    k[c] = up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1];
    edges[c] = h[c] + v[c];
    centreCorners[c] = mid[c] + k[c];
  }
}

// Gradient of each direction, T1 + T2 + (T3a + T3b) / 2 + (T4a + T4b) / 2,
// and the threshold 1.5 min + 0.5 (max - min), for pixels x0..x1.
void TVngRows::FillGradients(int x0, int x1) {
  if (grad_.empty()) grad_.resize(10 * static_cast<size_t>(job_.W));
  for (int d = 0; d < 8; ++d) {
    const int a = kDirA[d], b = kDirB[d];
    const double* const* rows = d_[kDirAxis[d]];
    auto at = [&](int dy, int dx) { return rows[dy + 2] + dx; };
    const double* __restrict t1 = at(b, a);
    const double* __restrict t2 = at(0, 0);
    const double* __restrict t3a = at(a, -b);
    const double* __restrict t3b = at(-a, b);
    const double* __restrict t4a = at(b + a, a - b);
    const double* __restrict t4b = at(b - a, a + b);
    double* __restrict g = grad_.data() + static_cast<size_t>(d) * job_.W;
    for (int x = x0; x <= x1; ++x)
      g[x] = t1[x] + t2[x] + 0.5 * (t3a[x] + t3b[x]) + 0.5 * (t4a[x] + t4b[x]);
  }
  const size_t w = static_cast<size_t>(job_.W);
  double* __restrict lo = grad_.data() + 8 * w;  // becomes the threshold
  double* __restrict hi = grad_.data() + 9 * w;
  const double* __restrict g0 = grad_.data();
  for (int x = x0; x <= x1; ++x) lo[x] = hi[x] = g0[x];
  for (size_t d = 1; d < 8; ++d) {
    const double* __restrict g = grad_.data() + d * w;
    for (int x = x0; x <= x1; ++x) {
      lo[x] = g[x] < lo[x] ? g[x] : lo[x];
      hi[x] = g[x] > hi[x] ? g[x] : hi[x];
    }
  }
  for (int x = x0; x <= x1; ++x) lo[x] = 1.5 * lo[x] + 0.5 * (hi[x] - lo[x]);
}

void TVngRows::MoveTo(int y) {
  for (int r = std::max(y - 2, lastDiff_ + 1); r <= y + 2; ++r) FillDifferences(r);
  for (int r = std::max(y - 1, lastCategory_ + 1); r <= y + 1; ++r) FillCategories(r);
  lastDiff_ = y + 2;
  lastCategory_ = y + 1;
  for (int axis = 0; axis < 4; ++axis)
    for (int k = 0; k < kDiffRows; ++k) d_[axis][k] = Slot(diff_, 4, axis, y - 2 + k, kDiffRows);
  for (int kind = 0; kind < kCategories; ++kind)
    for (int k = 0; k < kCategoryRows; ++k)
      cat_[kind][k] = Slot(category_, kCategories, kind, y - 1 + k, kCategoryRows);
}

// VNG of one pixel as differences to its own colour: for each direction the
// means of the two other colours minus the mean of its own colour, from the
// pixel and the 3 x 3 block around its neighbour q; the directions whose
// gradient is within the threshold are averaged, without branches.
//
// A green pixel whose left/right neighbours have colour Hc and upper/lower
// ones Vc (A: colour Hc, B: Vc):
//   N, S: own (v + edges) / 5, Hc corners / 4, Vc centre
//   E, W: own (v + edges) / 5, Hc centre, Vc corners / 4
//   diagonals: own (v + centre + corners) / 6, Hc upper/lower / 2,
//   Vc left/right / 2
// A pixel of another colour (A: green, B: the third colour):
//   N, S: own (v + upper/lower) / 3, green (centre + corners) / 5, third left/right / 2
//   E, W: own (v + left/right) / 3, green (centre + corners) / 5, third upper/lower / 2
//   diagonals: own (v + corners) / 5, green edges / 4, third centre
// Means are sums times reciprocals, exact for 1, 2 and 4 samples.
template <bool Green>
void TVngRows::Pixel(int x, int y, double& outA, double& outB) const {
  const size_t w = static_cast<size_t>(job_.W);
  const double v = job_.Row(y)[x];
  const double threshold = grad_[8 * w + x];
  double sumA = 0, sumB = 0;
  int used = 0;
  auto direction = [&]<int D>() {
    constexpr int dx = kDirA[D], dy = kDirB[D];
    constexpr bool orthogonal = D < 4, vertical = D == 0 || D == 2;
    auto at = [&](int kind) { return cat_[kind][dy + 1][x + dx]; };
    const double centre = job_.Row(y + dy)[x + dx];
    double own, a, b;
    if constexpr (Green && orthogonal) {
      own = (v + at(kEdges)) * (1.0 / 5);
      a = vertical ? at(kCorners) * 0.25 : centre;
      b = vertical ? centre : at(kCorners) * 0.25;
    } else if constexpr (Green) {
      own = (v + at(kCentreCorners)) * (1.0 / 6);
      a = at(kPairV) * 0.5;
      b = at(kPairH) * 0.5;
    } else if constexpr (orthogonal) {
      own = (v + at(vertical ? kPairV : kPairH)) * (1.0 / 3);
      a = at(kCentreCorners) * (1.0 / 5);
      b = at(vertical ? kPairH : kPairV) * 0.5;
    } else {
      own = (v + at(kCorners)) * (1.0 / 5);
      a = at(kEdges) * 0.25;
      b = centre;
    }
    const bool use = grad_[D * w + x] <= threshold;
    used += use;
    sumA += KeepIf(a - own, use);
    sumB += KeepIf(b - own, use);
  };
  direction.template operator()<0>();
  direction.template operator()<1>();
  direction.template operator()<2>();
  direction.template operator()<3>();
  direction.template operator()<4>();
  direction.template operator()<5>();
  direction.template operator()<6>();
  direction.template operator()<7>();
  if (used == 0) {  // gradients that compare with nothing (NaN samples)
    outA = outB = kNaN;
    return;
  }
  outA = v + sumA / used;
  outB = v + sumB / used;
}

// Pixels x0..x1 of a row whose colours alternate between green and Own.
template <int Own>
void TVngRows::RunRow(int y, int x0, int x1) {
  constexpr int kThird = Other(Own);
  const int greenParity = job_.Colours[y][0] == kGreen ? 0 : 1;
  const double* mosaic = job_.Row(y);
  double* out[3] = {job_.OutAt(0, 0, y), job_.OutAt(1, 0, y), job_.OutAt(2, 0, y)};
  for (int x = x0; x <= x1; ++x) {
    if ((x & 1) == greenParity) {
      // Left/right neighbours have the row's colour, upper/lower the third.
      Pixel<true>(x, y, out[Own][x], out[kThird][x]);
      out[kGreen][x] = mosaic[x];
    } else {
      Pixel<false>(x, y, out[kGreen][x], out[kThird][x]);
      out[Own][x] = mosaic[x];
    }
    if (std::isnan(out[kThird][x]) && !std::isnan(mosaic[x])) {
      double rgb[3];
      BilinearClipped(job_, x, y, rgb);
      StorePixel(job_, x, y, rgb);
    }
  }
}

void TVngRows::Run(int y, int x0, int x1) {
  MoveTo(y);
  FillGradients(x0, x1);
  const uint8_t* colours = job_.Colours[y];
  const int own = colours[0] == kGreen ? colours[1] : colours[0];
  if (own == 0)
    RunRow<0>(y, x0, x1);
  else
    RunRow<2>(y, x0, x1);
}
