/*
 * Turns a plane of pixels into a list of measured stars, brightest first. EstimateBackground sets
 * the sky level and noise, FindCandidates turns them into thresholds and sorts the peaks it finds,
 * and DetectStars passes these peaks in batches to EvaluateCandidate. That calls MeasureStar three
 * times, each radius after the first coming from the previous half-flux radius, and then applies
 * the rejection tests. The threads share one read-only TDetectCtx, whose candidates must stay
 * sorted by falling value because the isolation test stops early on that order.
 */
#include "analysis/TaviStars.h"

#include <algorithm>
#include <cmath>

#include "analysis/TaviMedian.h"
#include "common/TaviParallel.h"

namespace {

// A perfectly flat frame has a median difference of 0. Without this floor the 5 noise and 2 noise
// thresholds would both fall on the background itself.
constexpr double kNoiseFloor = 1e-9;
constexpr int kMinFrameSide = 16;
// IsCandidateAt reads the pixels at x - 1, x + 1 and the rows above and below without bounds
// checks, so this must stay at least 1.
constexpr int kCandidateMargin = 3;

// Both ends are inclusive, so the default (0 to -1) is empty. A window clipped away entirely also
// ends with X1 < X0 or Y1 < Y0, and the loops over it do nothing.
struct TWindow {
  int X0 = 0, X1 = -1, Y0 = 0, Y1 = -1;
};

// The pixels of floor(c - r)..ceil(c + r) in both directions, clipped.
TWindow WindowAround(const TDoubleImage& img, double cx, double cy, double r) {
  TWindow win;
  // With cx = 10.4 and r = 8 the columns are 2 to 19. The corners of the box lie outside the
  // circle, so callers still test the distance of each pixel.
  win.X0 = std::max(0, static_cast<int>(std::floor(cx - r)));
  win.X1 = std::min(img.Width() - 1, static_cast<int>(std::ceil(cx + r)));
  win.Y0 = std::max(0, static_cast<int>(std::floor(cy - r)));
  win.Y1 = std::min(img.Height() - 1, static_cast<int>(std::ceil(cy + r)));
  return win;
}

// Takes the median of the ring from r to r + 4 pixels, so that a sky gradient is followed locally
// and a neighbour covering a small part of the ring hardly shifts the level.
double LocalBackground(const TDoubleImage& img, double global, double sx, double sy, double r) {
  std::vector<double> ring;
  TWindow win = WindowAround(img, sx, sy, r + 4);
  for (int y = win.Y0; y <= win.Y1; ++y) {
    const double* row = img[y];
    double dy = y - sy;
    for (int x = win.X0; x <= win.X1; ++x) {
      double dx = x - sx;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d >= r && d <= r + 4 && std::isfinite(row[x])) ring.push_back(row[x]);
    }
  }
  // Fewer than 8 finite ring pixels, as near a corner or in an area without values, are too few
  // for a median, and the frame's background is used.
  return ring.size() > 7 ? MedianInPlace(ring) : global;
}

// One flux-weighted centroid pass around (cx, cy); the window is returned
// for the flux sums that follow the last pass.
bool CentroidPass(const TDoubleImage& img, double b, double r, double& cx, double& cy,
                  TWindow& win) {
  win = WindowAround(img, cx, cy, r);
  double sw = 0, swx = 0, swy = 0;
  for (int y = win.Y0; y <= win.Y1; ++y) {
    const double* row = img[y];
    double dy = y - cy;
    for (int x = win.X0; x <= win.X1; ++x) {
      double dx = x - cx;
      if (std::sqrt(dx * dx + dy * dy) > r) continue;
      double w = row[x] - b;
      // Only pixels above the background pull the centre. Negative weights could move it outside
      // the star, and an infinite one would make it NaN.
      if (w > 0 && std::isfinite(w)) {
        sw += w;
        swx += w * x;
        swy += w * y;
      }
    }
  }
  // On failure cx and cy keep the values they came with.
  if (!(sw > 0)) return false;
  cx = swx / sw;
  cy = swy / sw;
  return true;
}

// The radius is the flux-weighted mean distance from the centroid. A centre pixel of 6 with four
// neighbours of 1 at distance 1 gives flux 10 and radius 4 / 10 = 0.4. Pixels below the background
// count with their negative sign, unlike in CentroidPass, so that sky noise averages out of the
// sum instead of adding to it.
bool FluxAndHfr(const TDoubleImage& img, double b, double r, double cx, double cy,
                const TWindow& win, double& flux, double& hfr) {
  double sum = 0, sumD = 0;
  for (int y = win.Y0; y <= win.Y1; ++y) {
    const double* row = img[y];
    double dy = y - cy;
    for (int x = win.X0; x <= win.X1; ++x) {
      double dx = x - cx;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d > r || !std::isfinite(row[x])) continue;
      double w = row[x] - b;
      sum += w;
      sumD += w * d;
    }
  }
  if (!(sum > 0)) return false;
  flux = sum;
  // A star of a single pixel has distance 0 throughout. The lower limit keeps the radii derived
  // from Hfr above zero.
  hfr = std::max(0.1, sumD / sum);
  return true;
}

// Second moments within 3 Hfr give the eccentricity (and the fallback FWHM);
// the peak level within 2 Hfr + 1 bounds the Gaussian fit.
struct TShape {
  // The variances along the long and short axes of the star, in square pixels.
  double LambdaMax = 0;
  float LambdaMin = 0;
  float Ecc = 0;
  double PeakLevel = 0;
};

bool MeasureShape(const TDoubleImage& img, double b, double cx, double cy, double hfr,
                  TShape& shape) {
  double r2Moments = (3 * hfr) * (3 * hfr);
  double r2Peak = (2 * hfr + 1) * (2 * hfr + 1);
  // One window serves both circles. The peak circle is the larger one for Hfr below 1: at 0.5 it
  // reaches 2 pixels, the moments only 1.5.
  TWindow win = WindowAround(img, cx, cy, std::max(3 * hfr, 2 * hfr + 1));
  double sw = 0, sxx = 0, syy = 0, sxy = 0, peak = 0;
  for (int y = win.Y0; y <= win.Y1; ++y) {
    const double* row = img[y];
    double dy = y - cy;
    for (int x = win.X0; x <= win.X1; ++x) {
      double dx = x - cx;
      double d2 = dx * dx + dy * dy;
      double w = row[x] - b;
      if (!std::isfinite(w)) continue;
      if (d2 <= r2Peak && w > peak) peak = w;
      if (d2 <= r2Moments && w > 0) {
        sw += w;
        sxx += w * dx * dx;
        syy += w * dy * dy;
        sxy += w * dx * dy;
      }
    }
  }
  if (!(sw > 0)) return false;
  double mxx = sxx / sw, myy = syy / sw, mxy = sxy / sw;
  // u + t and u - t are the eigenvalues of the matrix of second moments. With mxx = 5, myy = 3 and
  // mxy = 0, u is 4 and t is 1, giving 5 and 3 and an eccentricity of sqrt(1 - 3 / 5) = 0.63. The
  // limits at 0 catch rounding for very thin shapes.
  double t = std::sqrt(mxy * mxy + (mxx - myy) * (mxx - myy) / 4);
  double u = (mxx + myy) / 2;
  shape.LambdaMin = static_cast<float>(std::max(0.0, u - t));
  shape.LambdaMax = u + t;
  shape.Ecc =
      shape.LambdaMax > 0
          ? static_cast<float>(std::sqrt(std::max(0.0, 1 - shape.LambdaMin / shape.LambdaMax)))
          : 0.0f;
  shape.PeakLevel = peak;
  return true;
}

// Weighted fit of ln(v - b) = a + c d^2 over the core of the star.
double GaussianFwhm(const TDoubleImage& img, double b, double cx, double cy, double hfr,
                    const TShape& shape) {
  double r2 = (3 * hfr + 1) * (3 * hfr + 1);
  // Pixels under 40 % of the peak are left out, as the wings of a star depart from a Gaussian and
  // their logarithms are noisy.
  double floorLevel = 0.4 * shape.PeakLevel;
  TWindow win = WindowAround(img, cx, cy, 3 * hfr + 1);
  double W = 0, P = 0, Q = 0, L = 0, M = 0;
  for (int y = win.Y0; y <= win.Y1; ++y) {
    const double* row = img[y];
    double dy = y - cy;
    for (int x = win.X0; x <= win.X1; ++x) {
      double dx = x - cx;
      double d2 = dx * dx + dy * dy;
      double v = row[x] - b;
      // The negated comparison also drops NaN, and v > 0 protects the logarithm when PeakLevel is
      // 0.
      if (d2 > r2 || !(v >= floorLevel) || !(v > 0) || !std::isfinite(v)) continue;
      // An error in v becomes an error of about 1 / v in ln v, so the squared weight v * v evens
      // the pixels out.
      double w = v * v, lv = std::log(v);
      W += w;
      P += w * d2;
      Q += w * d2 * d2;
      L += w * lv;
      M += w * d2 * lv;
    }
  }
  double F = W * Q - P * P;
  // F is the determinant of the normal equations. It vanishes when the pixels used all have the
  // same distance, for example when there is only one, and no slope can then be solved.
  if (W > 0 && std::fabs(F) > Q * W * 1e-12) {
    double c = (W * M - P * L) / F;
    // For a Gaussian c = -1 / (2 sigma^2), and the FWHM is 2.3548 sigma: c = -0.125 gives sigma 2
    // and FWHM 4.71. A slope of zero or more is no falling profile and goes on to the fallback
    // from the moments.
    if (c < 0) return 2.3548 * std::sqrt(-1 / (2 * c));
  }
  return 2.3548 * std::sqrt((shape.LambdaMax + shape.LambdaMin) / 2);
}

struct TDetectCtx {
  const TDoubleImage& Img;
  double Background, Noise;
  const std::vector<TCand>& Cands;
};

// Halo: the ring [r - 1.5, r] around the star must stay near the background.
bool HaloIsDark(const TDoubleImage& img, const TTaviStarMeasure& s, double r, double background,
                double peak) {
  TWindow win = WindowAround(img, s.X, s.Y, r);
  double sum = 0;
  int n = 0;
  for (int y = win.Y0; y <= win.Y1; ++y) {
    const double* row = img[y];
    double dy = y - s.Y;
    for (int x = win.X0; x <= win.X1; ++x) {
      double dx = x - s.X;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d >= r - 1.5 && d <= r && std::isfinite(row[x])) {
        sum += row[x];
        ++n;
      }
    }
  }
  double mean = n > 0 ? sum / n : 0;
  // With background 100 and peak 1100 the ring may average at most 250. A nebula or galaxy core
  // that stays bright out to r fails here.
  return mean - background <= 0.15 * (peak - background);
}

bool IsIsolated(const TDetectCtx& ctx, size_t self, const TTaviStarMeasure& s, double r) {
  double v = ctx.Cands[self].Value;
  // Only neighbours reaching 30 % of this candidate's height above the background count: for
  // background 100 and value 1100, those above 400.
  double level = ctx.Background + 0.3 * (v - ctx.Background);
  for (size_t j = 0; j < ctx.Cands.size(); ++j) {
    const TCand& c = ctx.Cands[j];
    // Relies on the candidates being sorted brightest first: all later ones are fainter still.
    // Saturated candidates are in the list too, so they also rule out stars close to them.
    if (!(c.Value > level)) break;
    if (j == self) continue;
    double dx = c.X - s.X, dy = c.Y - s.Y;
    if (std::sqrt(dx * dx + dy * dy) < r) return false;
  }
  return true;
}

// Hfr 2 gives 8 pixels; below 1.5 the radius stays at 6, above 10 at 40.
double MeasuringRadius(double hfr) { return std::clamp(4 * hfr, 6.0, 40.0); }

// Measures candidate i three times with growing radius and applies the
// isolation, border and halo tests; true when it is a star.
bool EvaluateCandidate(const TDetectCtx& ctx, size_t i, TTaviStarMeasure& star) {
  const TCand& c = ctx.Cands[i];
  TTaviStarMeasure m1, m2;
  if (!MeasureStar(ctx.Img, ctx.Background, c.X, c.Y, 8, m1)) return false;
  if (!MeasureStar(ctx.Img, ctx.Background, c.X, c.Y, MeasuringRadius(m1.Hfr), m2)) return false;
  double r = MeasuringRadius(m2.Hfr);
  if (!MeasureStar(ctx.Img, ctx.Background, m2.X, m2.Y, r, star)) return false;
  if (!IsIsolated(ctx, i, star, r)) return false;
  int w = ctx.Img.Width(), h = ctx.Img.Height();
  // The whole measuring circle must lie inside the frame, otherwise part of the flux would be cut
  // off.
  if (!(star.X >= r && star.X <= w - 1 - r && star.Y >= r && star.Y <= h - 1 - r)) return false;
  if (!HaloIsDark(ctx.Img, star, r, ctx.Background, c.Value)) return false;
  star.Peak = c.Value;
  return true;
}

bool IsCandidateAt(const double* up, const double* row, const double* down, int x, double thr5,
                   double thr2) {
  double v = row[x];
  if (!(v > thr5) || !std::isfinite(v)) return false;
  // Equal values earlier in reading order win, so a flat peak gives one candidate.
  if (up[x - 1] >= v || up[x] >= v || up[x + 1] >= v || row[x - 1] >= v) return false;
  if (row[x + 1] > v || down[x - 1] > v || down[x] > v || down[x + 1] > v) return false;
  // The four edge neighbours must rise above the sky as well, which rejects single hot pixels. A
  // NaN among them fails the comparison too.
  return up[x] >= thr2 && down[x] >= thr2 && row[x - 1] >= thr2 && row[x + 1] >= thr2;
}

// The median of nine values by the exchange network of Paeth (Graphics
// Gems, 1990): 19 exchanges instead of a selection.
double MedianOfNine(double* p) {
  constexpr int kExchanges[19][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                                     {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                                     {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
  // The order of the pairs matters, and so does the order within a pair: {4, 2} leaves the smaller
  // value in p[4]. Only p[4] is meaningful afterwards; the other slots are not sorted.
  for (const auto& [a, b] : kExchanges) {  // without branches: minimum and maximum
    const double low = std::min(p[a], p[b]), high = std::max(p[a], p[b]);
    p[a] = low;
    p[b] = high;
  }
  return p[4];
}

}  // namespace

// Relies on the default rounding mode of the floating-point environment: 2.5 gives 2 and 3.5 gives
// 4.
long long RoundHalfEven(double v) { return static_cast<long long>(std::nearbyint(v)); }

void EstimateBackground(const TDoubleImage& img, double& background, double& noise) {
  const int w = img.Width(), h = img.Height();
  // Set before the early return, so an empty plane yields a NaN background and the noise floor.
  background = kNaN;
  noise = kNoiseFloor;
  if (img.Empty()) return;
  // For 4000 x 3000 pixels the border is 150 wide and the step sqrt(42) rounds to 6, which leaves
  // about 58 000 samples.
  const int f = static_cast<int>(std::max(2LL, RoundHalfEven(0.05 * std::min(w, h))));
  const int s =
      static_cast<int>(std::max(1LL, RoundHalfEven(std::sqrt(2.0 * f * (w + h) / 50000))));
  std::vector<double> samples;
  for (int y = 0; y < h; y += s) {
    const double* row = img[y];
    bool borderRow = y < f || y >= h - f;
    for (int x = 0; x < w; x += s) {
      if (!borderRow && x >= f && x < w - f) {
        // Lands one step before the first grid column at or beyond w - f, as the loop adds s
        // again. With w - f = 95 and s = 4 this sets 92, and the loop goes on at 96.
        x = ((w - f + s - 1) / s) * s - s;  // on to the right border strip
        continue;
      }
      if (std::isfinite(row[x])) samples.push_back(row[x]);
    }
  }
  background = MedianInPlace(samples);

  const int t = static_cast<int>(std::max(1LL, RoundHalfEven(std::sqrt(double(w) * h / 200000))));
  samples.clear();
  for (int y = 1; y < h - 1; y += t) {
    const double *up = img[y - 1], *row = img[y], *down = img[y + 1];
    for (int x = 1; x < w - 1; x += t) {
      // Subtracting the mean of the four neighbours cancels the sky level and a linear gradient,
      // leaving pixel noise.
      const double d = row[x] - (row[x - 1] + row[x + 1] + up[x] + down[x]) / 4;
      if (std::isfinite(d)) samples.push_back(std::fabs(d));
    }
  }
  // The factor 1.4826 turns a median absolute deviation into a standard deviation for normal
  // noise. The difference has variance 1 + 1/4 of a pixel's, hence the division by sqrt(1.25).
  double n = MedianInPlace(samples) * 1.4826 / 1.118033988749895;
  noise = n > 0 ? n : kNoiseFloor;
}

double NeighbourhoodMedian(const TDoubleImage& img, int x, int y, bool withCentre) {
  double v[9] = {};
  int n = 0;
  for (int yy = std::max(0, y - 1); yy <= std::min(img.Height() - 1, y + 1); ++yy)
    for (int xx = std::max(0, x - 1); xx <= std::min(img.Width() - 1, x + 1); ++xx)
      if ((withCentre || xx != x || yy != y) && std::isfinite(img[yy][xx])) v[n++] = img[yy][xx];
  if (n == 9) return MedianOfNine(v);
  if (n == 0) return kNaN;
  std::nth_element(v, v + n / 2, v + n);
  const double upper = v[n / 2];
  // After nth_element the lower half stands before n / 2, so its maximum is the lower of the two
  // middle values.
  return n % 2 ? upper : (*std::max_element(v, v + n / 2) + upper) / 2;
}

std::vector<TCand> FindCandidates(const TDoubleImage& img, double background, double noise) {
  const int w = img.Width(), h = img.Height();
  const int y0 = kCandidateMargin, y1 = h - 1 - kCandidateMargin;
  const int x0 = kCandidateMargin, x1 = w - 1 - kCandidateMargin;
  std::vector<TCand> all;
  if (y1 < y0 || x1 < x0) return all;
  const double thr5 = background + 5 * noise, thr2 = background + 2 * noise;
  // Each row has its own list, so threads share none, and joining them by row restores reading
  // order however the work was split.
  std::vector<std::vector<TCand>> rows(static_cast<size_t>(y1 - y0 + 1));
  ParallelFor(
      y0, y1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
          auto& out = rows[static_cast<size_t>(y - y0)];
          const double *up = img[y - 1], *row = img[y], *down = img[y + 1];
          for (int x = x0; x <= x1; ++x)
            if (IsCandidateAt(up, row, down, x, thr5, thr2)) out.push_back({x, y, row[x]});
        }
      },
      16);
  for (auto& r : rows) all.insert(all.end(), r.begin(), r.end());
  // The sort must be stable, or equal values would lose their reading order and the result could
  // vary.
  std::stable_sort(all.begin(), all.end(),
                   [](const TCand& a, const TCand& b) { return a.Value > b.Value; });
  return all;
}

bool MeasureStar(const TDoubleImage& img, double background, double x, double y, double radius,
                 TTaviStarMeasure& star) {
  if (!std::isfinite(x) || !std::isfinite(y) || !(radius > 0) || radius > 1e6) return false;
  // The local background is taken once, around the starting position, and serves all later steps.
  double b = LocalBackground(img, background, x, y, radius);
  double cx = x, cy = y;
  TWindow win;
  // The second pass starts from the centre found by the first, so an off-centre seed pixel biases
  // the result less.
  if (!CentroidPass(img, b, radius, cx, cy, win) || !CentroidPass(img, b, radius, cx, cy, win))
    return false;
  double flux = 0, hfr = 0;
  if (!FluxAndHfr(img, b, radius, cx, cy, win, flux, hfr)) return false;
  TShape shape;
  if (!MeasureShape(img, b, cx, cy, hfr, shape)) return false;
  // The output is written only from here on, so a failed measurement leaves star as it was.
  star.X = cx;
  star.Y = cy;
  star.Flux = flux;
  star.Hfr = hfr;
  star.Ecc = shape.Ecc;
  star.Fwhm = GaussianFwhm(img, b, cx, cy, hfr, shape);
  star.Peak = b + shape.PeakLevel;  // DetectStars puts the seeding pixel's value here
  return true;
}

TTaviStarMeasures DetectStars(const TDoubleImage& img, double saturation, int maxCount,
                              double& background, double& noise) {
  // Comes before the size test, so the caller gets background and noise even when no stars are
  // searched for.
  EstimateBackground(img, background, noise);
  TTaviStarMeasures stars;
  if (img.Width() < kMinFrameSide || img.Height() < kMinFrameSide || maxCount < 1) return stars;
  const std::vector<TCand> cands = FindCandidates(img, background, noise);
  const TDetectCtx ctx{img, background, noise, cands};
  // Bounds the work on frames full of peaks that are not stars: for maxCount 100 the search ends
  // once more than 600 candidates have been counted.
  const long long measureLimit = 4LL * maxCount + 200;
  const double satLevel = 0.999 * saturation;
  auto saturated = [&](const TCand& c) { return saturation > 0 && c.Value >= satLevel; };

  // Candidates are measured in parallel batches and then accepted in their
  // sorted order, so the stop rules give the same stars as a serial walk.
  std::vector<TTaviStarMeasure> measured;
  // Bytes rather than vector<bool>, whose packed bits could not be written from several threads at
  // once.
  std::vector<uint8_t> ok;
  long long measuredCount = 0;
  size_t next = 0;
  while (next < cands.size() && static_cast<int>(stars.size()) < maxCount &&
         measuredCount <= measureLimit) {
    size_t end = std::min(cands.size(), next + 256);
    measured.assign(end - next, TTaviStarMeasure());
    ok.assign(end - next, 0);
    ParallelFor(
        static_cast<int>(next), static_cast<int>(end) - 1,
        [&](int from, int to) {
          for (int i = from; i <= to; ++i) {
            size_t k = static_cast<size_t>(i) - next;
            if (!saturated(cands[static_cast<size_t>(i)]))
              ok[k] = EvaluateCandidate(ctx, static_cast<size_t>(i), measured[k]);
          }
        },
        4);
    for (size_t i = next; i < end; ++i) {
      // Repeats the stop rules for each candidate, as a batch may hold more results than are still
      // wanted; the surplus is dropped.
      if (static_cast<int>(stars.size()) >= maxCount || measuredCount > measureLimit) break;
      // Saturated candidates were not measured and do not count towards the limit.
      if (saturated(cands[i])) continue;
      ++measuredCount;
      if (ok[i - next]) stars.push_back(measured[i - next]);
    }
    next = end;
  }
  return stars;
}

TTaviStarMeasures DetectStars(const TDoubleImage& img, double saturation, int maxCount) {
  double background = 0, noise = 0;
  return DetectStars(img, saturation, maxCount, background, noise);
}
