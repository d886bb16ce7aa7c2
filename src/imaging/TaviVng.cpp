#include "imaging/TaviVng.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// The row loops below are plain array arithmetic; let the compiler use
// vector instructions for them.
#pragma GCC optimize("tree-vectorize")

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
enum { kPairH, kPairV, kCorners };

constexpr int Other(int c) { return 2 - c; }

// value when keep, else +0.0, without a branch (the choice is unpredictable).
inline double KeepIf(double value, bool keep) {
  const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(keep);
  return std::bit_cast<double>(std::bit_cast<uint64_t>(value) & mask);
}
constexpr int DiagonalOf(int c) { return c == kGreen ? kGreen : Other(c); }

// The means of one direction by colour: the pixel itself (value v, colour
// C) and the 3 x 3 block around its neighbour q, whose centre (cq), left and
// right pair (h), upper and lower pair (vp) and corners (k) have the colours
// CQ, HQ, VQ and KQ. Multiplying by the reciprocal of the count is exact for
// 1, 2 and 4 samples and within one rounding otherwise.
template <int C, int CQ, int HQ, int VQ, int KQ>
inline void DirectionMeans(double v, double cq, double h, double vp, double k, double mean[3]) {
  double s[3] = {0, 0, 0};
  s[C] = v;
  s[CQ] += cq;
  s[HQ] += h;
  s[VQ] += vp;
  s[KQ] += k;
  constexpr double kInverse[7] = {0, 1, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6};
  for (int i = 0; i < 3; ++i) {
    const int n = (i == C) + (i == CQ) + 2 * (i == HQ) + 2 * (i == VQ) + 4 * (i == KQ);
    mean[i] = s[i] * kInverse[n];
  }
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
  double* __restrict h = Slot(category_, 3, kPairH, r, kCategoryRows);
  double* __restrict v = Slot(category_, 3, kPairV, r, kCategoryRows);
  double* __restrict k = Slot(category_, 3, kCorners, r, kCategoryRows);
  for (int c = 1; c < job_.W - 1; ++c) {
    h[c] = mid[c - 1] + mid[c + 1];
    v[c] = up[c] + down[c];
    k[c] = up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1];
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
  for (int kind = 0; kind < 3; ++kind)
    for (int k = 0; k < kCategoryRows; ++k)
      cat_[kind][k] = Slot(category_, 3, kind, y - 1 + k, kCategoryRows);
}

// One pixel of colour C whose left/right neighbours have colour CH and
// upper/lower ones CV. The directions are taken without branches: one whose
// gradient is above the threshold adds nothing.
template <int C, int CH, int CV>
void TVngRows::Pixel(int x, int y, double out[3]) const {
  constexpr int CD = DiagonalOf(C);
  const size_t w = static_cast<size_t>(job_.W);
  const double v = job_.Row(y)[x];
  const double threshold = grad_[8 * w + x];
  double total[3] = {0, 0, 0};
  int used = 0;
  // Adds the means of direction d when its gradient is within the threshold.
  auto take = [&](int d, const double mean[3]) {
    const bool use = grad_[static_cast<size_t>(d) * w + x] <= threshold;
    used += use;
    for (int k = 0; k < 3; ++k) total[k] += KeepIf(mean[k], use);
  };
  // The block around the neighbour in direction D, whose centre has colour
  // CQ, left/right pair HQ, upper/lower pair VQ and corners KQ.
  auto direction = [&]<int D, int CQ, int HQ, int VQ, int KQ>() {
    constexpr int dx = kDirA[D], dy = kDirB[D];
    double mean[3];
    DirectionMeans<C, CQ, HQ, VQ, KQ>(v, job_.Row(y + dy)[x + dx], cat_[kPairH][dy + 1][x + dx],
                                      cat_[kPairV][dy + 1][x + dx], cat_[kCorners][dy + 1][x + dx],
                                      mean);
    take(D, mean);
  };
  direction.template operator()<0, CV, CD, C, CH>();  // N
  direction.template operator()<1, CH, C, CD, CV>();  // E
  direction.template operator()<2, CV, CD, C, CH>();  // S
  direction.template operator()<3, CH, C, CD, CV>();  // W
  direction.template operator()<4, CD, CV, CH, C>();  // NE
  direction.template operator()<5, CD, CV, CH, C>();  // SE
  direction.template operator()<6, CD, CV, CH, C>();  // SW
  direction.template operator()<7, CD, CV, CH, C>();  // NW
  if (used == 0) {  // gradients that compare with nothing (NaN samples)
    BilinearClipped(job_, x, y, out);
    return;
  }
  for (int k = 0; k < 3; ++k) out[k] = k == C ? v : v + (total[k] - total[C]) / used;
}

// Pixels x0..x1 of a row whose colours alternate between green and Own.
template <int Own>
void TVngRows::RunRow(int y, int x0, int x1) {
  constexpr int kOther = Other(Own);
  const int greenParity = job_.Colours[y][0] == kGreen ? 0 : 1;
  double out[3];
  for (int x = x0; x <= x1; ++x) {
    if ((x & 1) == greenParity)
      Pixel<kGreen, Own, kOther>(x, y, out);
    else
      Pixel<Own, kGreen, kGreen>(x, y, out);
    StorePixel(job_, x, y, out);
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
