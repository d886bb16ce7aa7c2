#include "analysis/TaviRegister.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/TaviStars.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"

namespace {

constexpr int kTriangleStars = 25;
constexpr double kMinSide = 10;  // pixels: shorter triangles are too uncertain
constexpr double kRatioTolerance = 0.006;
constexpr int kMaxHypotheses = 400;
constexpr uint32_t kSeed = 20261205;
constexpr int kRefinements = 3;
constexpr double kMinScale = 0.5, kMaxScale = 2;
// Stars the registration measures: every star of a field of usual density
// takes part in the refinement, while a hypothesis is scored on the
// brightest, which every frame of the field shares.
constexpr int kRegistrationStars = 300;
constexpr int kHypothesisStars = 100;
// Pixels: the least position error a star is trusted with.
constexpr double kPositionFloor = 0.01;
constexpr int kWarpChunk = 8;
// A centroid needs a region larger than hot pixels (3 x 3 once debayered)
// and the clusters of a few noise pixels above the threshold ever make.
constexpr long long kMinCentroidPixels = 16;

// A triangle of three stars: V1, V2, V3 opposite the shortest, middle and
// longest side; the ratios and the orientation do not change under a
// similarity that keeps the handedness.
struct TTri {
  int32_t V1 = 0, V2 = 0, V3 = 0;
  double Ratio1 = 0;  // middle / longest
  double Ratio2 = 0;  // shortest / longest
  int32_t Orient = 1;
};
using TTris = std::vector<TTri>;

struct TPair {
  int32_t Frame = 0;
  int32_t Reference = 0;
  int32_t Votes = 0;
};

struct TMatch {
  std::vector<TPair> Pairs;      // Votes unused
  std::vector<double> Distance;  // of each pair after the transform
  double Rms = kNaN;
};

double Distance(const TTaviPoint& p, const TTaviPoint& q) {
  return std::hypot(p.X - q.X, p.Y - q.Y);
}

TTaviPoints StarPoints(const TTaviStarMeasures& stars, bool negateY) {
  TTaviPoints points;
  points.reserve(stars.size());
  for (const TTaviStarMeasure& s : stars) points.push_back({s.X, negateY ? -s.Y : s.Y});
  return points;
}

TTris Triangles(const TTaviPoints& p) {
  TTris tris;
  const int n = std::min<int>(kTriangleStars, static_cast<int>(p.size()));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      for (int k = j + 1; k < n; ++k) {
        // Each side with the vertex opposite it, shortest first.
        std::pair<double, int> s[3] = {
            {Distance(p[j], p[k]), i}, {Distance(p[i], p[k]), j}, {Distance(p[i], p[j]), k}};
        std::sort(std::begin(s), std::end(s));
        const double a = s[0].first, b = s[1].first, c = s[2].first;
        if (c < kMinSide || a / c < 0.05 || b - a < 0.02 * c || c - b < 0.02 * c) continue;
        TTri t{s[0].second, s[1].second, s[2].second, b / c, a / c, 1};
        const TTaviPoint &p1 = p[t.V1], &p2 = p[t.V2], &p3 = p[t.V3];
        t.Orient = (p3.Y - p1.Y) * (p2.X - p1.X) - (p3.X - p1.X) * (p2.Y - p1.Y) >= 0 ? 1 : -1;
        tris.push_back(t);
      }
  return tris;
}

// Every pair of similar triangles votes for its three vertex correspondences.
std::vector<int32_t> VoteTable(const TTris& frame, TTris reference, int cols) {
  std::vector<int32_t> votes(static_cast<size_t>(kTriangleStars) * cols, 0);
  std::stable_sort(reference.begin(), reference.end(),
                   [](const TTri& a, const TTri& b) { return a.Ratio1 < b.Ratio1; });
  for (const TTri& f : frame) {
    auto it = std::lower_bound(reference.begin(), reference.end(), f.Ratio1 - kRatioTolerance,
                               [](const TTri& t, double v) { return t.Ratio1 < v; });
    for (; it != reference.end() && it->Ratio1 <= f.Ratio1 + kRatioTolerance; ++it) {
      if (std::fabs(it->Ratio2 - f.Ratio2) > kRatioTolerance || it->Orient != f.Orient) continue;
      ++votes[static_cast<size_t>(f.V1) * cols + it->V1];
      ++votes[static_cast<size_t>(f.V2) * cols + it->V2];
      ++votes[static_cast<size_t>(f.V3) * cols + it->V3];
    }
  }
  return votes;
}

std::vector<TPair> CandidatePairs(const std::vector<int32_t>& votes, int rows, int cols) {
  std::vector<TPair> pairs;
  for (int f = 0; f < rows; ++f) {
    int best = -1, bestVotes = 0;
    for (int r = 0; r < cols; ++r) {
      const int v = votes[static_cast<size_t>(f) * cols + r];
      if (v > bestVotes) {
        best = r;
        bestVotes = v;
      }
    }
    if (bestVotes > 1) pairs.push_back({f, best, bestVotes});
  }
  return pairs;
}

// Each frame point in order takes the nearest unused reference point closer
// than the tolerance (the first of equal distances).
TMatch MatchStars(const TTaviPoints& frame, const TTaviPoints& reference, const TTaviTransform& t,
                  double tolerance) {
  TMatch m;
  std::vector<uint8_t> used(reference.size(), 0);
  double sum2 = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    const TTaviPoint p = MapPoint(t, frame[i]);
    int best = -1;
    double best2 = tolerance * tolerance;
    for (size_t j = 0; j < reference.size(); ++j) {
      if (used[j]) continue;
      const double dx = p.X - reference[j].X, dy = p.Y - reference[j].Y;
      const double d2 = dx * dx + dy * dy;
      if (d2 < best2) {
        best2 = d2;
        best = static_cast<int>(j);
      }
    }
    if (best < 0) continue;
    used[static_cast<size_t>(best)] = 1;
    m.Pairs.push_back({static_cast<int32_t>(i), best, 0});
    m.Distance.push_back(std::sqrt(best2));
    sum2 += best2;
  }
  if (!m.Pairs.empty()) m.Rms = std::sqrt(sum2 / static_cast<double>(m.Pairs.size()));
  return m;
}

// The pairs the refit uses: a star whose centroid was pulled by a hot pixel
// or a neighbour lies far beyond the scatter of the others and would tilt
// the fit, so pairs beyond 3 times the median distance are left out.
std::vector<TPair> ConsistentPairs(const TMatch& m) {
  std::vector<double> d = m.Distance;
  std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
  const double limit = 3 * d[d.size() / 2];
  std::vector<TPair> kept;
  for (size_t i = 0; i < m.Pairs.size(); ++i)
    if (m.Distance[i] <= limit) kept.push_back(m.Pairs[i]);
  return kept.size() >= 3 ? kept : m.Pairs;
}

// Weights per pair (none: equal).
bool FitPairs(const TTaviPoints& frame, const TTaviPoints& reference,
              const std::vector<TPair>& pairs, TTaviTransform& t,
              const std::vector<double>& weights = {}) {
  TTaviPoints p, q;
  for (const TPair& pair : pairs) {
    p.push_back(frame[static_cast<size_t>(pair.Frame)]);
    q.push_back(reference[static_cast<size_t>(pair.Reference)]);
  }
  return FitSimilarity(p, q, weights, t.A, t.B, t.Tx, t.Ty);
}

// The variance of each star's position: its error from the sky noise and a
// floor for what that leaves out (the star's own photon noise, sampling). A
// star without a known error (its windowed centroid failed) counts as the
// least certain of the others.
std::vector<double> PositionVariances(const TTaviStarMeasures& stars) {
  double largest = 0;
  for (const TTaviStarMeasure& s : stars) largest = std::max(largest, s.PositionError);
  std::vector<double> v;
  v.reserve(stars.size());
  for (const TTaviStarMeasure& s : stars) {
    const double e = s.PositionError > 0 ? s.PositionError : largest;
    v.push_back(e * e + kPositionFloor * kPositionFloor);
  }
  return v;
}

// The refit weighs each pair by the inverse variance of its offset, so that
// the faint stars add what they know without drowning the bright ones.
std::vector<double> PairWeights(const std::vector<double>& frameVariance,
                                const std::vector<double>& referenceVariance,
                                const std::vector<TPair>& pairs) {
  std::vector<double> w;
  w.reserve(pairs.size());
  for (const TPair& p : pairs)
    w.push_back(1 / (frameVariance[static_cast<size_t>(p.Frame)] +
                     referenceVariance[static_cast<size_t>(p.Reference)]));
  return w;
}

// The hypotheses of step 6: all pairs of candidate pairs when there are few,
// else a fixed sequence of random draws.
std::vector<std::pair<int, int>> Hypotheses(int count) {
  std::vector<std::pair<int, int>> out;
  if (count * count <= kMaxHypotheses) {
    for (int l = 0; l < count * count; ++l)
      if (l / count < l % count) out.emplace_back(l / count, l % count);
    return out;
  }
  uint32_t state = kSeed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(count));
  };
  for (int k = 0; k < kMaxHypotheses; ++k) {
    const int h = next(), g = next();
    if (h != g) out.emplace_back(h, g);
  }
  return out;
}

bool ScaleAcceptable(const TTaviTransform& t) {
  const double s = TransformScale(t);
  return s >= kMinScale && s <= kMaxScale;
}

TTaviPoints Brightest(const TTaviPoints& points) {
  return {points.begin(), points.begin() + std::min<long>(kHypothesisStars, std::ssize(points))};
}

// The best transform over the hypotheses and its match count.
int BestHypothesis(const TTaviPoints& frame, const TTaviPoints& reference,
                   const std::vector<TPair>& pairs, double tolerance, TTaviTransform& best) {
  int bestCount = 0;
  for (const auto& [h, g] : Hypotheses(static_cast<int>(pairs.size()))) {
    const TPair &ph = pairs[static_cast<size_t>(h)], &pg = pairs[static_cast<size_t>(g)];
    if (Distance(frame[static_cast<size_t>(ph.Frame)], frame[static_cast<size_t>(pg.Frame)]) <
        kMinSide)
      continue;
    TTaviTransform t;
    if (!FitPairs(frame, reference, {ph, pg}, t) || !ScaleAcceptable(t)) continue;
    const int count = static_cast<int>(MatchStars(frame, reference, t, tolerance).Pairs.size());
    if (count > bestCount) {
      bestCount = count;
      best = t;
    }
  }
  return bestCount;
}

TTaviRegResult TryRegister(const TTaviStarMeasures& frameStars,
                           const TTaviStarMeasures& referenceStars, double tolerance,
                           bool mirrored) {
  TTaviRegResult r;
  const int nf = static_cast<int>(frameStars.size()), nr = static_cast<int>(referenceStars.size());
  if (nf < 3 || nr < 3) {
    r.Message = Format("too few stars (frame %d, reference %d)", nf, nr);
    return r;
  }
  const TTaviPoints frame = StarPoints(frameStars, mirrored);
  const TTaviPoints reference = StarPoints(referenceStars, false);
  const TTris ft = Triangles(frame), rt = Triangles(reference);
  if (ft.empty() || rt.empty()) {
    r.Message = "no usable triangles";
    return r;
  }
  const int rows = std::min(kTriangleStars, nf), cols = std::min(kTriangleStars, nr);
  const std::vector<TPair> pairs = CandidatePairs(VoteTable(ft, rt, cols), rows, cols);
  if (pairs.size() < 2) {
    r.Message = "no matching triangles";
    return r;
  }
  TTaviTransform t;
  if (BestHypothesis(Brightest(frame), Brightest(reference), pairs, tolerance, t) <= 2) {
    r.Message = Format("no consistent model (%d candidate pairs)", static_cast<int>(pairs.size()));
    return r;
  }
  const std::vector<double> fv = PositionVariances(frameStars);
  const std::vector<double> rv = PositionVariances(referenceStars);
  for (int k = 0; k < kRefinements; ++k) {
    const TMatch m = MatchStars(frame, reference, t, tolerance);
    TTaviTransform refit;
    if (m.Pairs.size() < 3) break;
    const std::vector<TPair> kept = ConsistentPairs(m);
    if (!FitPairs(frame, reference, kept, refit, PairWeights(fv, rv, kept))) break;
    t = refit;
  }
  const TMatch m = MatchStars(frame, reference, t, tolerance);
  static_cast<TTaviTransform&>(r) = t;
  r.Mirrored = mirrored;
  r.Matched = static_cast<int32_t>(m.Pairs.size());
  r.Rms = m.Rms;
  const int fewer = std::min(nf, nr);
  r.Ok = r.Matched >= 4 && r.Matched >= 0.3 * fewer && ScaleAcceptable(r);
  if (r.Ok)
    r.Message = Format(
        "%d stars, rms %.2f px, scale %.4f, rotation %.2f deg, shift %.1f, %.1f px%s", r.Matched,
        r.Rms, TransformScale(r), TransformRotation(r), r.Tx, r.Ty, mirrored ? ", mirrored" : "");
  else
    r.Message = Format("only %d of %d stars matched", r.Matched, fewer);
  return r;
}

// Weights of the four samples around a position with fraction f in [0, 1)
// under the bicubic kernel k (a = -0.5): k(1 + f), k(f), k(1 - f), k(2 - f),
// written as the kernel's polynomials on those intervals.
inline void CubicWeights(double f, double w[4]) {
  w[0] = ((-0.5 * f + 1) * f - 0.5) * f;
  w[1] = (1.5 * f - 2.5) * f * f + 1;
  w[2] = ((-1.5 * f + 2) * f + 0.5) * f;
  w[3] = (0.5 * f - 0.5) * f * f;
}

// Rows First .. First + Count - 1 of a frame of Width x Height.
struct TWarpSource {
  const double* Rows = nullptr;
  int First = 0, Count = 0, Width = 0, Height = 0;
  const double* Row(int y) const {
    return Rows + static_cast<size_t>(y - First) * static_cast<size_t>(Width);
  }
};

// One output pixel from frame position (sx, sy), already known to lie
// inside: at least -0.5, so that truncating sx + 1 floors it.
inline double Bicubic(const TWarpSource& src, double sx, double sy) {
  const int w = src.Width, h = src.Height;
  const int ix = static_cast<int>(sx + 1) - 1, iy = static_cast<int>(sy + 1) - 1;
  double wx[4], wy[4];
  CubicWeights(sx - ix, wx);
  CubicWeights(sy - iy, wy);
  double sum = 0;
  if (ix >= 1 && ix + 2 < w && iy >= 1 && iy + 2 < h) {
    for (int j = 0; j < 4; ++j) {
      const double* row = src.Row(iy - 1 + j) + (ix - 1);
      sum += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
    }
    return sum;
  }
  for (int j = 0; j < 4; ++j) {
    const double* row = src.Row(std::clamp(iy - 1 + j, 0, h - 1));
    double r = 0;
    for (int i = 0; i < 4; ++i) r += wx[i] * row[std::clamp(ix - 1 + i, 0, w - 1)];
    sum += wy[j] * r;
  }
  return sum;
}

// The inverse transform as sx = Ax x + Bx, sy = Ay x + By along row y.
struct TInverseRow {
  TInverseRow(const TTaviTransform& t, int y) {
    const double d = t.A * t.A + t.B * t.B;
    const double a = t.A / d, b = t.B / d, sign = t.Mirrored ? -1 : 1;
    const double dy = y - t.Ty;
    Ax = a;
    Bx = a * -t.Tx + b * dy;
    Ay = sign * -b;
    By = sign * (a * dy - b * -t.Tx);
  }
  double Ax, Bx, Ay, By;
};

// The state the warp's row workers share: read-only except for the rows
// each worker writes (output rows From .. of Out, Width wide).
struct TWarpCtx {
  TWarpSource Source;
  double* Out = nullptr;
  int From = 0;
  TTaviTransform Transform;
  int Width = 0;
};

void WarpRows(const TWarpCtx& ctx, int from, int to) {
  const TTaviTransform& t = ctx.Transform;
  const double limX = ctx.Source.Width - 0.5, limY = ctx.Source.Height - 0.5;
  for (int y = from; y <= to; ++y) {
    double* out = ctx.Out + static_cast<size_t>(y - ctx.From) * static_cast<size_t>(ctx.Width);
    const TInverseRow r(t, y);
    for (int x = 0; x < ctx.Width; ++x) {
      const double sx = r.Ax * x + r.Bx;
      const double sy = r.Ay * x + r.By;
      // NaN positions fail both comparisons and stay NaN; a sample without a
      // value (not finite) leaves the outputs that reach it without one.
      const double v =
          sx >= -0.5 && sx <= limX && sy >= -0.5 && sy <= limY ? Bicubic(ctx.Source, sx, sy) : kNaN;
      out[x] = std::isfinite(v) ? v : kNaN;
    }
  }
}

// A run of pixels above the level in one row.
struct TRun {
  int32_t X0 = 0, X1 = 0;
};

std::vector<TRun> RowRuns(const double* row, int width, double level) {
  std::vector<TRun> runs;
  auto above = [&](int x) { return row[x] > level && row[x] < INFINITY; };  // NaN fails too
  for (int x = 0; x < width; ++x) {
    if (!above(x)) continue;
    TRun r{x, x};
    while (r.X1 + 1 < width && above(r.X1 + 1)) ++r.X1;
    x = r.X1;
    runs.push_back(r);
  }
  return runs;
}

int FindRoot(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

// The runs of the 8-connected region of pixels above the level that has the
// most pixels, by row (empty rows where it has none). Runs of neighbouring
// rows that touch, diagonally too, are joined by union-find.
std::vector<std::vector<TRun>> LargestRegion(const TDoubleImage& plane, double level) {
  const int h = plane.Height(), w = plane.Width();
  std::vector<std::vector<TRun>> rows(static_cast<size_t>(h));
  ParallelFor(
      0, h - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) rows[static_cast<size_t>(y)] = RowRuns(plane[y], w, level);
      },
      kWarpChunk);
  std::vector<size_t> first(rows.size() + 1, 0);
  for (size_t y = 0; y < rows.size(); ++y) first[y + 1] = first[y] + rows[y].size();
  std::vector<int> parent(first.back());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  for (size_t y = 1; y < rows.size(); ++y) {
    const std::vector<TRun>&up = rows[y - 1], &row = rows[y];
    for (size_t i = 0, j = 0; i < row.size() && j < up.size();) {
      if (row[i].X0 <= up[j].X1 + 1 && up[j].X0 <= row[i].X1 + 1) {
        const int a = FindRoot(parent, static_cast<int>(first[y] + i));
        const int b = FindRoot(parent, static_cast<int>(first[y - 1] + j));
        parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      }
      // The run that ends first touches no later run of the other row.
      if (row[i].X1 < up[j].X1)
        ++i;
      else
        ++j;
    }
  }
  std::vector<long long> pixels(parent.size(), 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t i = 0; i < rows[y].size(); ++i)
      pixels[static_cast<size_t>(FindRoot(parent, static_cast<int>(first[y] + i)))] +=
          rows[y][i].X1 - rows[y][i].X0 + 1;
  const auto best =
      static_cast<int>(std::max_element(pixels.begin(), pixels.end()) - pixels.begin());
  for (size_t y = 0; y < rows.size(); ++y) {
    std::vector<TRun> kept;
    for (size_t i = 0; i < rows[y].size(); ++i)
      if (FindRoot(parent, static_cast<int>(first[y] + i)) == best) kept.push_back(rows[y][i]);
    rows[y] = std::move(kept);
  }
  return rows;
}

}  // namespace

double TransformScale(const TTaviTransform& t) { return std::hypot(t.A, t.B); }

double TransformRotation(const TTaviTransform& t) {
  return std::atan2(t.B, t.A) * 180 / std::numbers::pi;
}

TTaviTransform ShiftTransform(double tx, double ty) {
  TTaviTransform t;
  t.Tx = tx;
  t.Ty = ty;
  return t;
}

TTaviPoint MapPoint(const TTaviTransform& t, TTaviPoint p) {
  const double y = t.Mirrored ? -p.Y : p.Y;
  return {t.A * p.X - t.B * y + t.Tx, t.B * p.X + t.A * y + t.Ty};
}

TTaviPoint UnmapPoint(const TTaviTransform& t, TTaviPoint p) {
  const double d = t.A * t.A + t.B * t.B;
  if (d == 0) return {kNaN, kNaN};
  const double dx = p.X - t.Tx, dy = p.Y - t.Ty;
  const double x = (t.A * dx + t.B * dy) / d, y = (t.A * dy - t.B * dx) / d;
  return {x, t.Mirrored ? -y : y};
}

bool FitSimilarity(const TTaviPoints& frame, const TTaviPoints& reference, double& a, double& b,
                   double& tx, double& ty) {
  return FitSimilarity(frame, reference, {}, a, b, tx, ty);
}

bool FitSimilarity(const TTaviPoints& frame, const TTaviPoints& reference,
                   const std::vector<double>& weights, double& a, double& b, double& tx,
                   double& ty) {
  const size_t n = std::min(frame.size(), reference.size());
  if (n < 2 || (!weights.empty() && weights.size() < n)) return false;
  auto weight = [&](size_t i) { return weights.empty() ? 1.0 : weights[i]; };
  double sw = 0, px = 0, py = 0, qx = 0, qy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = weight(i);
    sw += w;
    px += w * frame[i].X;
    py += w * frame[i].Y;
    qx += w * reference[i].X;
    qy += w * reference[i].Y;
  }
  if (!(sw > 0)) return false;
  px /= sw;
  py /= sw;
  qx /= sw;
  qy /= sw;
  double e = 0, sa = 0, sb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = weight(i);
    const double ux = frame[i].X - px, uy = frame[i].Y - py;
    const double vx = reference[i].X - qx, vy = reference[i].Y - qy;
    e += w * (ux * ux + uy * uy);
    sa += w * (ux * vx + uy * vy);
    sb += w * (ux * vy - uy * vx);
  }
  if (!(e > 0)) return false;
  a = sa / e;
  b = sb / e;
  tx = qx - (a * px - b * py);
  ty = qy - (a * py + b * px);
  return true;
}

TTaviRegResult RegisterStars(const TTaviStarMeasures& frame, const TTaviStarMeasures& reference,
                             double tolerance) {
  if (!(tolerance > 0)) tolerance = 2;
  TTaviRegResult plain = TryRegister(frame, reference, tolerance, false);
  if (plain.Ok) return plain;
  TTaviRegResult mirrored = TryRegister(frame, reference, tolerance, true);
  return mirrored.Ok ? mirrored : plain;
}

TTaviStarMeasures RegistrationStars(const TDoubleImage& plane) {
  double background = 0, noise = 0;
  TTaviStarMeasures stars = DetectStars(plane, 0, kRegistrationStars, background, noise);
  const double sigma = WindowSigma(stars);
  ParallelFor(
      0, static_cast<int>(stars.size()) - 1,
      [&](int from, int to) {
        for (int i = from; i <= to; ++i)
          WindowedCentroid(plane, background, noise, sigma, stars[static_cast<size_t>(i)]);
      },
      16);
  return stars;
}

TTaviRegResult RegisterPlanes(const TDoubleImage& reference, const TDoubleImage& frame,
                              double tolerance) {
  return RegisterStars(RegistrationStars(frame), RegistrationStars(reference), tolerance);
}

TDoubleImage WarpPlane(const TDoubleImage& frame, const TTaviTransform& t, int width, int height) {
  TDoubleImage out;
  WarpPlaneInto(frame, t, width, height, out);
  return out;
}

void WarpPlaneInto(const TDoubleImage& frame, const TTaviTransform& t, int width, int height,
                   TDoubleImage& out) {
  out.Reshape(width, height);
  if (out.Empty()) return;
  if (frame.Empty() || !(t.A * t.A + t.B * t.B > 0)) {
    out.Fill(kNaN);
    return;
  }
  WarpFrameRows(frame.Data(), 0, frame.Height(), frame.Width(), frame.Height(), t, 0, height, width,
                out.Data());
}

void WarpSourceRows(const TTaviTransform& t, int frameHeight, int y0, int rows, int width,
                    int& first, int& last) {
  double lo = INFINITY, hi = -INFINITY;
  for (int y : {y0, y0 + rows - 1})
    for (int x : {0, width - 1}) {
      const TInverseRow r(t, y);
      const double sy = r.Ay * x + r.By;
      lo = std::min(lo, sy);
      hi = std::max(hi, sy);
    }
  // The four rows around each position, one more on each side for rounding
  // between the corners and the pixels inside; the positions outside the
  // frame read nothing.
  lo = std::max(lo, -0.5);
  hi = std::min(hi, frameHeight - 0.5);
  if (!(lo <= hi)) {
    first = 0;
    last = -1;
    return;
  }
  first = std::clamp(static_cast<int>(std::floor(lo)) - 2, 0, frameHeight - 1);
  last = std::clamp(static_cast<int>(std::floor(hi)) + 3, 0, frameHeight - 1);
}

void WarpFrameRows(const double* frameRows, int first, int count, int frameWidth, int frameHeight,
                   const TTaviTransform& t, int y0, int rows, int width, double* out) {
  if (rows <= 0 || width <= 0) return;
  if (frameWidth <= 0 || frameHeight <= 0 || !(t.A * t.A + t.B * t.B > 0)) {
    std::fill(out, out + static_cast<size_t>(rows) * static_cast<size_t>(width), kNaN);
    return;
  }
  const TWarpCtx ctx{{frameRows, first, count, frameWidth, frameHeight}, out, y0, t, width};
  ParallelFor(
      y0, y0 + rows - 1, [&](int from, int to) { WarpRows(ctx, from, to); }, kWarpChunk);
}

bool PlaneCentroid(const TDoubleImage& plane, double& cx, double& cy) {
  cx = cy = 0;
  if (plane.Empty()) return false;
  double background = 0, noise = 0;
  EstimateBackground(plane, background, noise);
  const std::vector<std::vector<TRun>> region = LargestRegion(plane, background + 3 * noise);
  // Per-row sums, added in row order afterwards: the same result however the
  // rows are split over the workers.
  const auto h = static_cast<size_t>(plane.Height());
  std::vector<double> sw(h, 0), swx(h, 0), swy(h, 0);
  std::vector<long long> pixels(h, 0);
  ParallelFor(
      0, plane.Height() - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
          const auto i = static_cast<size_t>(y);
          for (const TRun& r : region[i])
            for (int x = r.X0; x <= r.X1; ++x) {
              // The 3 x 3 median: a hot pixel inside the star weighs like its neighbours.
              const double w = NeighbourhoodMedian(plane, x, y, true) - background;
              ++pixels[i];
              if (!(w > 0)) continue;
              sw[i] += w;
              swx[i] += w * x;
            }
          swy[i] = sw[i] * y;
        }
      },
      kWarpChunk);
  double w = 0, wx = 0, wy = 0;
  long long count = 0;
  for (size_t y = 0; y < h; ++y) {
    w += sw[y];
    wx += swx[y];
    wy += swy[y];
    count += pixels[y];
  }
  if (count < kMinCentroidPixels || !(w > 0)) return false;
  cx = wx / w;
  cy = wy / w;
  return true;
}
