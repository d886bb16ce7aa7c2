#include "analysis/TaviTrails.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>

#include "common/TaviParallel.h"

namespace {

constexpr int kAngles = 360;      // half-degree steps over 0..180 degrees
constexpr int kProfileBins = 80;  // half-pixel bins, 40 on each side of the centre line
constexpr double kLineBand = 3;   // points within this distance belong to a line
constexpr double kProfileReach = 22;

struct TAngleTable {
  std::array<double, kAngles> Cos{}, Sin{};
  TAngleTable() {
    for (int i = 0; i < kAngles; ++i) {
      double theta = i * M_PI / kAngles;
      Cos[static_cast<size_t>(i)] = std::cos(theta);
      Sin[static_cast<size_t>(i)] = std::sin(theta);
    }
  }
};

const TAngleTable& Angles() {
  static const TAngleTable table;
  return table;
}

// Round to nearest, ties to even, for |x| < 2^51 (the default rounding mode
// does the work; no call into the maths library in the voting loop).
inline long RoundEven(double x) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return static_cast<long>((x + kShift) - kShift);
}

}  // namespace

TTaviRobustLevel RobustLevel(const TDoubleImage& plane) {
  TTaviRobustLevel level;
  const double step = std::sqrt(double(plane.Width()) * plane.Height() / 200000);
  const int s = static_cast<int>(std::max(1.0, std::nearbyint(step)));
  std::vector<double> v;
  for (int y = 0; y < plane.Height(); y += s)
    for (int x = 0; x < plane.Width(); x += s)
      if (!std::isnan(plane[y][x])) v.push_back(plane[y][x]);
  if (v.empty()) return level;
  auto mid = v.begin() + static_cast<long>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  level.Median = *mid;
  if (v.size() <= 9) return level;
  for (double& x : v) x = std::fabs(x - level.Median);
  std::nth_element(v.begin(), mid, v.end());
  level.Noise = 1.4826 * *mid;
  return level;
}

namespace {

// Rows per chunk so that a chunk holds enough pixels to pay for a thread.
int RowChunk(int width) { return std::max(16, 65536 / std::max(1, width)); }

struct TPoints {
  std::vector<int32_t> X, Y;
  std::vector<uint8_t> Active;
  size_t Size() const { return X.size(); }
};

// The vote space: angle-major cells of 2 Dmax + 1 distance bins. Votes are
// cast angle by angle in parallel: each angle owns its row of cells.
class THough {
 public:
  // The cells live in storage, cleared here, so that a caller searching many
  // frames reuses their memory.
  THough(int w, int h, std::vector<int32_t>& storage)
      : dmax_(static_cast<int>(std::ceil(std::hypot(double(w), double(h))))),
        nrho_(2 * dmax_ + 1),
        size_(static_cast<size_t>(kAngles) * static_cast<size_t>(nrho_)),
        cells_(Cleared(storage, size_)) {}

  // Adds delta to the cells of the given points in every angle.
  void Vote(const TPoints& pts, const std::vector<size_t>& which, int delta) {
    const TAngleTable& a = Angles();
    ParallelFor(
        0, kAngles - 1,
        [&](int from, int to) {
          for (int i = from; i <= to; ++i) {
            const auto k = static_cast<size_t>(i);
            int32_t* row = cells_ + k * static_cast<size_t>(nrho_);
            const double c = a.Cos[k], s = a.Sin[k];
            for (size_t p : which) row[RoundEven(pts.X[p] * c + pts.Y[p] * s + dmax_)] += delta;
          }
        },
        which.size() < 2000 ? kAngles : 8);
    total_ += static_cast<long long>(delta) * kAngles * static_cast<long long>(which.size());
    if (delta > 0) rowMax_.clear();  // counts went up: every row is searched again
  }
  // The largest cell, the first in angle-major order on ties. Each angle's
  // first maximum is kept: votes only go down after the first count, so a
  // row whose maximum cell kept its count keeps its maximum.
  size_t PeakCell() {
    rowMax_.resize(kAngles, SIZE_MAX);
    ParallelFor(
        0, kAngles - 1,
        [&](int from, int to) {
          for (int i = from; i <= to; ++i) {
            size_t& best = rowMax_[static_cast<size_t>(i)];
            if (best != SIZE_MAX && cells_[best] == rowMaxCount_[static_cast<size_t>(i)]) continue;
            const int32_t* row = cells_ + static_cast<size_t>(i) * static_cast<size_t>(nrho_);
            best = static_cast<size_t>(std::max_element(row, row + nrho_) - cells_);
            rowMaxCount_[static_cast<size_t>(i)] = cells_[best];
          }
        },
        nrho_ < 2000 ? kAngles : 8);
    size_t peak = rowMax_[0];
    for (size_t cell : rowMax_)
      if (cells_[cell] > cells_[peak]) peak = cell;
    return peak;
  }
  int Count(size_t cell) const { return cells_[cell]; }
  void Clear(size_t cell) {
    total_ -= cells_[cell];
    cells_[cell] = 0;
  }
  double MeanCount() const { return double(total_) / double(size_); }
  double Theta(size_t cell) const {
    return double(cell / static_cast<size_t>(nrho_)) * M_PI / kAngles;
  }
  double Rho(size_t cell) const { return double(cell % static_cast<size_t>(nrho_)) - dmax_; }

 private:
  static int32_t* Cleared(std::vector<int32_t>& storage, size_t size) {
    storage.assign(size, 0);
    return storage.data();
  }

  int dmax_, nrho_;
  size_t size_;
  int32_t* cells_;
  long long total_ = 0;
  std::vector<size_t> rowMax_;  // first maximum of each angle's row
  std::array<int32_t, kAngles> rowMaxCount_{};
};

// Pixels of a box, clipped to the plane.
struct TBox {
  int X0, X1, Y0, Y1;
};

TBox ClippedBox(double x0, double y0, double x1, double y1, double widen, int w, int h) {
  TBox b;
  b.X0 = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - widen)));
  b.X1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(x0, x1) + widen)));
  b.Y0 = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - widen)));
  b.Y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(y0, y1) + widen)));
  return b;
}

// A line through (Mx, My) along (Cos, Sin): along-line and signed normal
// coordinates of a point.
struct TAxis {
  double Mx = 0, My = 0, Cos = 1, Sin = 0;
  double Along(double x, double y) const { return (x - Mx) * Cos + (y - My) * Sin; }
  double Across(double x, double y) const { return -(x - Mx) * Sin + (y - My) * Cos; }
  double PointX(double t) const { return Mx + t * Cos; }
  double PointY(double t) const { return My + t * Sin; }
};

// 1 where a median-stack pixel brighter than the star level lies within
// +-radius in both directions (a separable square dilation).
std::vector<uint8_t> ExcludedSquares(const TDoubleImage& stack, const TTaviTrailOptions& opt) {
  const int w = stack.Width(), h = stack.Height();
  std::vector<uint8_t> out;
  TTaviRobustLevel level = RobustLevel(stack);
  if (!(level.Noise > 0)) return out;
  const double bright = level.Median + opt.StarSigma * level.Noise;
  const int r = std::max(0, opt.StarRadius);
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h, 0);
  std::vector<uint8_t> rowHas(static_cast<size_t>(h), 0);
  ParallelFor(
      0, h - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
          const double* s = stack[y];
          uint8_t* o = &rows[static_cast<size_t>(y) * w];
          int last = -1;  // bright pixels are marked forward and backward within r
          for (int x = 0; x < w; ++x) {
            if (s[x] > bright) last = x;  // NaN is never bright
            if (last >= 0 && x - last <= r) o[x] = 1;
          }
          last = -1;
          for (int x = w - 1; x >= 0; --x) {
            if (s[x] > bright) last = x;
            if (last >= 0 && last - x <= r) o[x] = 1;
          }
          rowHas[static_cast<size_t>(y)] = last >= 0;
        }
      },
      RowChunk(w));
  if (std::find(rowHas.begin(), rowHas.end(), 1) == rowHas.end()) return out;
  out.assign(rows.size(), 0);
  ParallelFor(
      0, w - 1,
      [&](int from, int to) {
        for (int x = from; x <= to; ++x) {
          int last = -1;
          for (int y = 0; y < h; ++y) {
            if (rows[static_cast<size_t>(y) * w + x]) last = y;
            if (last >= 0 && y - last <= r) out[static_cast<size_t>(y) * w + x] = 1;
          }
          last = -1;
          for (int y = h - 1; y >= 0; --y) {
            if (rows[static_cast<size_t>(y) * w + x]) last = y;
            if (last >= 0 && last - y <= r) out[static_cast<size_t>(y) * w + x] = 1;
          }
        }
      },
      RowChunk(h));
  return out;
}

// Mean of the known residual values of the 3 x 3 neighbourhood minus the
// residual's median; NaN where none is known or a star is excluded. Sums of
// three along each row first, then of three such sums down the columns.
void SmoothResidual(const TDoubleImage& res, double median, const std::vector<uint8_t>& excluded,
                    TDoubleImage& s) {
  const int w = res.Width(), h = res.Height();
  if (!s.SameSize(res)) s = TDoubleImage(w, h, TPlaneNoFill{});  // every sample is written below
  auto rowSums = [&](int y, double* sum, int* count) {
    const double* r = res[y];
    for (int x = 0; x < w; ++x) {
      double t = 0;
      int n = 0;
      for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx)
        if (!std::isnan(r[xx])) {
          t += r[xx];
          ++n;
        }
      sum[x] = t;
      count[x] = n;
    }
  };
  ParallelFor(
      0, h - 1,
      [&](int from, int to) {
        // Three rows of row sums, rotated as the window moves down.
        std::vector<double> sums(3 * static_cast<size_t>(w));
        std::vector<int> counts(3 * static_cast<size_t>(w));
        auto slot = [&](int y) { return static_cast<size_t>(y % 3) * static_cast<size_t>(w); };
        for (int y = std::max(0, from - 1); y <= std::min(h - 1, from); ++y)
          rowSums(y, &sums[slot(y)], &counts[slot(y)]);
        for (int y = from; y <= to; ++y) {
          if (y + 1 < h) rowSums(y + 1, &sums[slot(y + 1)], &counts[slot(y + 1)]);
          const int y0 = std::max(0, y - 1), y1 = std::min(h - 1, y + 1);
          const double* s0 = &sums[slot(y0)];
          const double* s1 = &sums[slot(y)];
          const double* s2 = &sums[slot(y1)];
          const int* c0 = &counts[slot(y0)];
          const int* c1 = &counts[slot(y)];
          const int* c2 = &counts[slot(y1)];
          const bool three = y0 < y && y1 > y;
          double* out = s[y];
          const uint8_t* ex = excluded.empty() ? nullptr : &excluded[static_cast<size_t>(y) * w];
          for (int x = 0; x < w; ++x) {
            out[x] = kNaN;
            if (ex && ex[x]) continue;
            double t;
            int n;
            if (three) {
              t = s0[x] + s1[x] + s2[x];
              n = c0[x] + c1[x] + c2[x];
            } else {  // top or bottom row: two rows only
              t = (y0 < y ? s0[x] : 0) + s1[x] + (y1 > y ? s2[x] : 0);
              n = (y0 < y ? c0[x] : 0) + c1[x] + (y1 > y ? c2[x] : 0);
            }
            if (n > 0) out[x] = t / n - median;
          }
        }
      },
      RowChunk(w));
}

long long CountAbove(const TDoubleImage& s, double t) {
  std::vector<long long> rows(static_cast<size_t>(s.Height()), 0);
  ParallelFor(
      0, s.Height() - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
          long long n = 0;
          for (int x = 0; x < s.Width(); ++x)
            if (std::isfinite(s[y][x]) && s[y][x] > t) ++n;
          rows[static_cast<size_t>(y)] = n;
        }
      },
      RowChunk(s.Width()));
  return std::accumulate(rows.begin(), rows.end(), 0LL);
}

// The bright points of the smoothed residual, in reading order; none when
// fewer than MinPoints remain.
TPoints BrightPoints(const TDoubleImage& s, const TTaviRobustLevel& level,
                     const TTaviTrailOptions& opt) {
  TPoints pts;
  const long long limit = static_cast<long long>(s.Width()) * s.Height() / 20;
  double t = level.Median + opt.Threshold * level.Noise;
  long long n = CountAbove(s, t);
  while (n > limit) {
    t += level.Noise;
    n = CountAbove(s, t);
  }
  if (n < opt.MinPoints) return pts;
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(s.Height()));
  ParallelFor(
      0, s.Height() - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y)
          for (int x = 0; x < s.Width(); ++x)
            if (std::isfinite(s[y][x]) && s[y][x] > t) rows[static_cast<size_t>(y)].push_back(x);
      },
      RowChunk(s.Width()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (int32_t x : rows[y]) {
      pts.X.push_back(x);
      pts.Y.push_back(static_cast<int32_t>(y));
    }
  pts.Active.assign(pts.Size(), 1);
  return pts;
}

// The principal axis of the active points near the Hough line; false when
// too few lie near it.
bool AxisOfPeak(const TPoints& pts, double theta, double rho, int minPoints, TAxis& axis) {
  const double c = std::cos(theta), s = std::sin(theta);
  std::vector<size_t> near;
  for (size_t i = 0; i < pts.Size(); ++i)
    if (pts.Active[i] && std::fabs(pts.X[i] * c + pts.Y[i] * s - rho) <= kLineBand)
      near.push_back(i);
  if (static_cast<long long>(near.size()) < minPoints) return false;
  double mx = 0, my = 0;
  for (size_t i : near) {
    mx += pts.X[i];
    my += pts.Y[i];
  }
  mx /= double(near.size());
  my /= double(near.size());
  double sxx = 0, syy = 0, sxy = 0;
  for (size_t i : near) {
    double dx = pts.X[i] - mx, dy = pts.Y[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  double phi = std::atan2(2 * sxy, sxx - syy) / 2;
  axis = {mx, my, std::cos(phi), std::sin(phi)};
  return true;
}

// The densest run of points along the axis (gaps up to MaxGap): start D,
// end C and the covered fraction of its length.
struct TRun {
  double D = 0, C = 0, Fill = 0;
};

bool RunAlongAxis(const TPoints& pts, const TAxis& axis, const TTaviTrailOptions& opt, TRun& run) {
  std::vector<double> t;
  for (size_t i = 0; i < pts.Size(); ++i)
    if (pts.Active[i] && std::fabs(axis.Across(pts.X[i], pts.Y[i])) <= kLineBand)
      t.push_back(axis.Along(pts.X[i], pts.Y[i]));
  if (static_cast<long long>(t.size()) < opt.MinPoints) return false;
  std::sort(t.begin(), t.end());
  size_t bestStart = 0, bestEnd = 0, start = 0;
  for (size_t i = 1; i <= t.size(); ++i) {
    if (i < t.size() && t[i] - t[i - 1] <= opt.MaxGap) continue;
    if (i - start > bestEnd - bestStart) {
      bestStart = start;
      bestEnd = i;
    }
    start = i;
  }
  run.D = t[bestStart];
  run.C = t[bestEnd - 1];
  double length = run.C - run.D;
  std::vector<uint8_t> seen(static_cast<size_t>(std::floor(length)) + 1, 0);
  size_t distinct = 0;
  for (size_t i = bestStart; i < bestEnd; ++i) {
    auto k = static_cast<size_t>(std::floor(t[i] - run.D));
    if (k < seen.size() && !seen[k]) {
      seen[k] = 1;
      ++distinct;
    }
  }
  run.Fill = double(distinct) / (double(std::nearbyint(length)) + 1);
  return true;
}

// The residual across the segment in half-pixel bins: the level on the
// centre line and the half-width where the profile still stands out.
void WidthProfile(const TDoubleImage& res, const TDoubleImage& smooth, const TAxis& axis,
                  const TRun& run, const TTaviRobustLevel& level, double& halfWidth,
                  double& brightness) {
  struct TBins {
    std::array<double, kProfileBins> Sum{};
    std::array<long long, kProfileBins> Count{};
  };
  TBox b = ClippedBox(axis.PointX(run.D), axis.PointY(run.D), axis.PointX(run.C),
                      axis.PointY(run.C), kProfileReach, res.Width(), res.Height());
  // Rows are binned in parallel and added in row order.
  std::vector<TBins> rows(static_cast<size_t>(std::max(0, b.Y1 - b.Y0 + 1)));
  ParallelFor(
      b.Y0, b.Y1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
          TBins& bins = rows[static_cast<size_t>(y - b.Y0)];
          for (int x = b.X0; x <= b.X1; ++x) {
            double t = axis.Along(x, y);
            // A known residual whose smoothed value is unknown lies in a star's square.
            if (t < run.D || t > run.C || std::isnan(res[y][x]) || std::isnan(smooth[y][x]))
              continue;
            double p = axis.Across(x, y);
            double k = std::floor(2 * std::fabs(p));
            if (k >= kProfileBins / 2) continue;
            auto bin = static_cast<size_t>(p >= 0 ? 40 + k : 39 - k);
            bins.Sum[bin] += res[y][x] - level.Median;
            ++bins.Count[bin];
          }
        }
      },
      RowChunk(b.X1 - b.X0 + 1));
  TBins total;
  for (const TBins& r : rows)
    for (size_t i = 0; i < kProfileBins; ++i) {
      total.Sum[i] += r.Sum[i];
      total.Count[i] += r.Count[i];
    }
  const auto& sum = total.Sum;
  const auto& cnt = total.Count;
  long long centre = cnt[39] + cnt[40];
  brightness = centre > 0 ? (sum[39] + sum[40]) / double(centre) / level.Noise : 0;
  halfWidth = 0.5;
  for (int k = 0; k < kProfileBins / 2; ++k) {
    auto hi = static_cast<size_t>(40 + k), lo = static_cast<size_t>(39 - k);
    long long n = cnt[hi] + cnt[lo];
    if (n < 1) break;
    double mean = (sum[hi] + sum[lo]) / double(n);
    if (!(mean > 2 * level.Noise / std::sqrt(double(n)))) break;
    halfWidth = (k + 1) / 2.0;
  }
}

void WithdrawPoints(TPoints& pts, THough& hough, const TAxis& axis, const TRun& run,
                    double halfWidth, double maxGap) {
  std::vector<size_t> gone;
  for (size_t i = 0; i < pts.Size(); ++i) {
    if (!pts.Active[i]) continue;
    double t = axis.Along(pts.X[i], pts.Y[i]);
    if (std::fabs(axis.Across(pts.X[i], pts.Y[i])) <= halfWidth + kLineBand &&
        t >= run.D - maxGap && t <= run.C + maxGap) {
      gone.push_back(i);
      pts.Active[i] = 0;
    }
  }
  hough.Vote(pts, gone, -1);
}

TTaviTrailLine MaskSegment(const TAxis& axis, const TRun& run, double halfWidth,
                           const TTaviTrailOptions& opt, int w, int h, TTaviTrailMask& mask) {
  TTaviTrailLine line;
  const double hw = halfWidth + opt.Margin;
  const double t1 = run.D - hw - opt.Margin, t2 = run.C + hw + opt.Margin;
  line.X1 = axis.PointX(t1);
  line.Y1 = axis.PointY(t1);
  line.X2 = axis.PointX(t2);
  line.Y2 = axis.PointY(t2);
  line.HalfWidth = hw;
  line.Fill = run.Fill;
  TBox b = ClippedBox(line.X1, line.Y1, line.X2, line.Y2, hw + 1, w, h);
  long long masked = 0;
  for (int y = b.Y0; y <= b.Y1; ++y)
    for (int x = b.X0; x <= b.X1; ++x) {
      double t = axis.Along(x, y);
      if (t < t1 || t > t2 || std::fabs(axis.Across(x, y)) > hw) continue;
      uint8_t& m = mask[static_cast<size_t>(y) * w + x];
      if (!m) ++masked;
      m = 1;
    }
  line.Masked = static_cast<int32_t>(std::min<long long>(masked, INT32_MAX));
  return line;
}

}  // namespace

size_t TrailDetectionBytes(int width, int height) {
  size_t pixels =
      static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height));
  size_t rho = 2 * static_cast<size_t>(std::ceil(std::hypot(double(width), double(height)))) + 1;
  // smoothed residual, the vote space, the points (the exclusion is shared)
  return pixels * 8 + rho * kAngles * 4 + pixels / 20 * 9;
}

TTaviStarExclusion StarExclusion(const TDoubleImage& medianStack, const TTaviTrailOptions& opt) {
  return ExcludedSquares(medianStack, opt);
}

TTaviTrailLines DetectTrails(const TDoubleImage& residual, const TTaviTrailOptions& opt,
                             const TDoubleImage& medianStack, TTaviTrailMask& mask) {
  TTaviStarExclusion excluded;
  if (residual.Height() >= 8 && medianStack.SameSize(residual))
    excluded = ExcludedSquares(medianStack, opt);
  TTaviTrailWorkspace work;
  return DetectTrailsExcluding(residual, opt, excluded, mask, work);
}

TTaviTrailLines DetectTrailsExcluding(const TDoubleImage& residual, const TTaviTrailOptions& opt,
                                      const TTaviStarExclusion& excluded, TTaviTrailMask& mask,
                                      TTaviTrailWorkspace& work) {
  TTaviTrailLines lines;
  const int w = residual.Width(), h = residual.Height();
  if (mask.size() != residual.Size()) mask.assign(residual.Size(), 0);
  if (h < 8) return lines;
  const TTaviRobustLevel resLevel = RobustLevel(residual);
  if (!(resLevel.Noise > 0)) return lines;

  const bool useExclusion = excluded.size() == residual.Size();
  SmoothResidual(residual, resLevel.Median, useExclusion ? excluded : TTaviStarExclusion(),
                 work.Smooth);
  const TDoubleImage& smooth = work.Smooth;
  const TTaviRobustLevel smoothLevel = RobustLevel(smooth);
  if (!(smoothLevel.Noise > 0)) return lines;
  TPoints pts = BrightPoints(smooth, smoothLevel, opt);
  if (pts.Size() == 0) return lines;

  THough hough(w, h, work.Votes);
  std::vector<size_t> all(pts.Size());
  std::iota(all.begin(), all.end(), size_t(0));
  hough.Vote(pts, all, +1);
  int examined = 0;
  while (static_cast<int>(lines.size()) + examined < opt.MaxLines + 4) {
    const size_t cell = hough.PeakCell();
    const int m = hough.Count(cell);
    const double a = hough.MeanCount();
    if (m < opt.MinPoints || m < a + 10 * std::sqrt(std::max(1.0, a))) break;
    ++examined;
    TAxis axis;
    TRun run;
    if (!AxisOfPeak(pts, hough.Theta(cell), hough.Rho(cell), opt.MinPoints, axis) ||
        !RunAlongAxis(pts, axis, opt, run)) {
      hough.Clear(cell);
      continue;
    }
    double halfWidth = 0.5, level = 0;
    WidthProfile(residual, smooth, axis, run, resLevel, halfWidth, level);
    WithdrawPoints(pts, hough, axis, run, halfWidth, opt.MaxGap);
    if (run.C - run.D < opt.MinLength || run.Fill < opt.MinFill) continue;
    // A profile that stands out across the whole window has no edges: a broad
    // brighter area (a sky gradient that differs from frame to frame), not a trail.
    if (halfWidth >= kProfileBins / 4) continue;
    TTaviTrailLine line = MaskSegment(axis, run, halfWidth, opt, w, h, mask);
    line.Level = level;
    lines.push_back(line);
  }
  return lines;
}
