#include "imaging/TaviVng.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The row loops below are plain array arithmetic; let GCC use vector
// instructions for them (clang does at its usual optimisation level). The
// program never looks at floating-point exception flags, so selects may be
// computed on both sides (results are the same).
#if defined(__clang__)
#define TAVI_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#pragma GCC optimize("tree-vectorize", "no-trapping-math")
#define TAVI_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define TAVI_INDEPENDENT_ITERATIONS
#endif

namespace {

// Calls f.operator()<D>() for the eight directions D = 0..7, unrolled at
// compile time so every direction's arrays are known constants.
template <typename F>
inline void ForEachDirection(F& f) {
  [&]<int... D>(std::integer_sequence<int, D...>) { (f.template operator()<D>(), ...); }
  (std::make_integer_sequence<int, 8>{});
}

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
// and the threshold 1.5 min + 0.5 (max - min), for pixels x0..x1, in one
// pass over the row.
void TVngRows::FillGradients(int x0, int x1) {
  const size_t w = static_cast<size_t>(job_.W);
  if (grad_.empty()) grad_.resize(9 * w);
  struct TTerms {  // the six difference arrays of a direction, shifted
    const double *T1, *T2, *T3a, *T3b, *T4a, *T4b;
    double* Out;
  } terms[8];
  for (int d = 0; d < 8; ++d) {
    const int a = kDirA[d], b = kDirB[d];
    const double* const* rows = d_[kDirAxis[d]];
    auto at = [&](int dy, int dx) { return rows[dy + 2] + dx; };
    terms[d] = {at(b, a),
                at(0, 0),
                at(a, -b),
                at(-a, b),
                at(b + a, a - b),
                at(b - a, a + b),
                grad_.data() + static_cast<size_t>(d) * w};
  }
  double* __restrict threshold = grad_.data() + 8 * w;
  TAVI_INDEPENDENT_ITERATIONS
  for (int x = x0; x <= x1; ++x) {
    double lo = 0, hi = 0;
    auto direction = [&]<int D>() {
      const TTerms& t = terms[D];
      const double g =
          t.T1[x] + t.T2[x] + 0.5 * (t.T3a[x] + t.T3b[x]) + 0.5 * (t.T4a[x] + t.T4b[x]);
      t.Out[x] = g;
      if constexpr (D == 0) {
        lo = hi = g;
      } else {
        lo = g < lo ? g : lo;
        hi = g > hi ? g : hi;
      }
    };
    ForEachDirection(direction);
    threshold[x] = 1.5 * lo + 0.5 * (hi - lo);
  }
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
//
// One class of pixels of a row at a time (every second pixel), so that the
// loop has no branch and the compiler can work on several pixels at once.
template <bool Green>
void TVngRows::RunClass(int y, int xs, int x1, double* __restrict outA, double* __restrict outB,
                        double* __restrict outOwn) const {
  const size_t w = static_cast<size_t>(job_.W);
  const double* __restrict mid = job_.Row(y);
  const double* __restrict threshold = grad_.data() + 8 * w;
  struct TNeighbour {  // the arrays at the neighbour of each pixel
    const double *Grad, *Centre, *Sum[kCategories];
  } nb[8];
  for (int d = 0; d < 8; ++d) {
    const int dx = kDirA[d], dy = kDirB[d];
    nb[d].Grad = grad_.data() + static_cast<size_t>(d) * w;
    nb[d].Centre = job_.Row(y + dy) + dx;
    for (int kind = 0; kind < kCategories; ++kind) nb[d].Sum[kind] = cat_[kind][dy + 1] + dx;
  }
  const int count = x1 >= xs ? (x1 - xs) / 2 + 1 : 0;
  TAVI_INDEPENDENT_ITERATIONS
  for (int j = 0; j < count; ++j) {
    const int x = xs + 2 * j;
    const double v = mid[x], t = threshold[x];
    double sumA = 0, sumB = 0, used = 0;
    auto direction = [&]<int D>() {
      constexpr bool orthogonal = D < 4, vertical = D == 0 || D == 2;
      const TNeighbour& q = nb[D];
      auto at = [&](int kind) { return q.Sum[kind][x]; };
      double own, a, b;
      if constexpr (Green && orthogonal) {
        own = (v + at(kEdges)) * (1.0 / 5);
        a = vertical ? at(kCorners) * 0.25 : q.Centre[x];
        b = vertical ? q.Centre[x] : at(kCorners) * 0.25;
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
        b = q.Centre[x];
      }
      // Computed whatever the choice, so that choosing is a plain select.
      const double da = a - own, db = b - own;
      const bool use = q.Grad[x] <= t;
      used += use ? 1.0 : 0.0;
      sumA += use ? da : 0.0;
      sumB += use ? db : 0.0;
    };
    ForEachDirection(direction);
    outOwn[x] = v;
    outA[x] = v + sumA / used;  // NaN when no direction was taken (0 / 0)
    outB[x] = v + sumB / used;
  }
}

// Pixels x0..x1 of a row whose colours alternate between green and Own.
template <int Own>
void TVngRows::RunRow(int y, int x0, int x1) {
  constexpr int kThird = Other(Own);
  const int greenParity = job_.Colours[y][0] == kGreen ? 0 : 1;
  double* out[3] = {job_.OutAt(0, 0, y), job_.OutAt(1, 0, y), job_.OutAt(2, 0, y)};
  // Green pixels: left/right neighbours have the row's colour, upper/lower
  // the third. The others: green and the third colour.
  const int firstGreen = (x0 & 1) == greenParity ? x0 : x0 + 1;
  const int firstOther = (x0 & 1) == greenParity ? x0 + 1 : x0;
  RunClass<true>(y, firstGreen, x1, out[Own], out[kThird], out[kGreen]);
  RunClass<false>(y, firstOther, x1, out[kGreen], out[kThird], out[Own]);
  // Gradients that compare with nothing (NaN samples) choose no direction.
  const double* mosaic = job_.Row(y);
  for (int x = x0; x <= x1; ++x)
    if (std::isnan(out[kThird][x]) && !std::isnan(mosaic[x])) {
      double rgb[3];
      BilinearClipped(job_, x, y, rgb);
      StorePixel(job_, x, y, rgb);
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
