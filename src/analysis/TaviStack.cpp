#include "analysis/TaviStack.h"

#include "analysis/TaviFrameQuality.h"
#include "analysis/TaviParallel.h"
#include "analysis/TaviSortNet.h"
#include "common/TaviText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr std::array<const char*, 6> kMethodNames = {"auto",       "mean",       "median",
                                                     "sigma-clip", "winsorized", "esd"};
constexpr int kRowChunk = 8;
constexpr int kEsdMaxSteps = 64;
constexpr int kWinsorRounds = 20;

// What the per-pixel combination needs besides the values: the ESD critical
// values by remaining count, computed once per stack.
struct TCombineScratch {
  const std::vector<double>* EsdLambda = nullptr;
};

// Neumaier's compensated sum.
double CompensatedMean(const double* v, int g, int f) {
  double sum = 0, c = 0;
  for (int i = g; i <= f; ++i) {
    double t = sum + v[i];
    c += std::fabs(sum) >= std::fabs(v[i]) ? (sum - t) + v[i] : (v[i] - t) + sum;
    sum = t;
  }
  return (sum + c) / (f - g + 1);
}

// Mean and sample standard deviation (divisor count - 1) of v[g..f] in one
// pass, on the values less a centre among them, so that the squares lose
// nothing and identical values give exactly 0.
struct TMoments {
  double Mean = 0, StdDev = 0;
};

TMoments FromShiftedSums(double centre, double s1, double s2, int n) {
  double var = (s2 - s1 * s1 / n) / (n - 1);
  return {centre + s1 / n, std::sqrt(std::max(0.0, var))};
}

TMoments Moments(const double* v, int g, int f, double centre) {
  double s1 = 0, s2 = 0;
  for (int i = g; i <= f; ++i) {
    double d = v[i] - centre;
    s1 += d;
    s2 += d * d;
  }
  return FromShiftedSums(centre, s1, s2, f - g + 1);
}

double SortedMedian(const double* v, int g, int f) {
  int n = f - g + 1, mid = g + n / 2;
  return n % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Moves g up past values below m - kLow s and f down past values above
// m + kHigh s; true when either moved.
bool ClipRange(const double* v, int& g, int& f, double m, double s, const TTaviStackOptions& o) {
  bool moved = false;
  while (v[g] < m - o.KappaLow * s && g < f) {
    ++g;
    moved = true;
  }
  while (v[f] > m + o.KappaHigh * s && f > g) {
    --f;
    moved = true;
  }
  return moved;
}

void SigmaClip(const double* v, int n, const TTaviStackOptions& o, int& g, int& f) {
  g = 0;
  f = n - 1;
  for (int it = 0; it < std::max(1, o.MaxIterations) && f - g > 1; ++it) {
    double m = SortedMedian(v, g, f);
    double s = Moments(v, g, f, m).StdDev;
    if (!(s > 0)) break;
    if (!ClipRange(v, g, f, m, s, o)) break;
  }
}

void WinsorizedClip(const double* v, int n, const TTaviStackOptions& o, int& g, int& f) {
  g = 0;
  f = n - 1;
  for (int it = 0; it < std::max(1, o.MaxIterations) && f - g >= 2; ++it) {
    const int cnt = f - g + 1;
    double m = SortedMedian(v, g, f);
    double s = Moments(v, g, f, m).StdDev;
    double previous = 0;
    for (int round = 0; round < kWinsorRounds && s > 0; ++round) {
      if (round > 0 && !(std::fabs(s - previous) > 0.0005 * s)) break;
      // Moments of the values clamped into m +- 1.5 s, taken about m.
      const double reach = 1.5 * s;
      double s1 = 0, s2 = 0;
      for (int i = g; i <= f; ++i) {
        double d = std::clamp(v[i] - m, -reach, reach);
        s1 += d;
        s2 += d * d;
      }
      TMoments clamped = FromShiftedSums(m, s1, s2, cnt);
      previous = s;
      m = clamped.Mean;
      s = 1.134 * clamped.StdDev;
    }
    if (!(s > 0)) break;
    if (!ClipRange(v, g, f, m, s, o)) break;
  }
}

double LambdaFor(int remaining, double alpha, const std::vector<double>* table) {
  if (table && remaining < static_cast<int>(table->size())) return (*table)[static_cast<size_t>(remaining)];
  return EsdCriticalValue(remaining, 1, alpha);
}

// Generalized ESD on sorted values: the range without the outliers.
void EsdRange(const double* v, int n, const TTaviStackOptions& o,
              const std::vector<double>* lambda, int& g, int& f) {
  g = 0;
  f = n - 1;
  if (n < 4) return;
  double fraction = std::isfinite(o.EsdMaxOutliers) ? o.EsdMaxOutliers : 0;
  int r = static_cast<int>(std::clamp(std::floor(n * fraction), 1.0, double(kEsdMaxSteps)));
  std::array<bool, kEsdMaxSteps + 1> low{};
  int j = 0, i = n - 1, outliers = 0;
  // Sums about the middle value, updated as the extreme values leave.
  const double centre = v[n / 2];
  double s1 = 0, s2 = 0;
  for (int k = 0; k < n; ++k) {
    s1 += v[k] - centre;
    s2 += (v[k] - centre) * (v[k] - centre);
  }
  for (int k = 1; k <= r && i - j + 1 > 2; ++k) {
    TMoments mo = FromShiftedSums(centre, s1, s2, i - j + 1);
    double c = mo.Mean, s = mo.StdDev;
    if (!(s > 0)) break;
    double rl = (c - v[j]) / s, rh = (v[i] - c) / s;
    low[static_cast<size_t>(k)] = rl > rh;
    double R = low[static_cast<size_t>(k)] ? rl : rh;
    if (R > LambdaFor(n - k + 1, o.EsdAlpha, lambda)) outliers = k;
    const double leaving = (low[static_cast<size_t>(k)] ? v[j++] : v[i--]) - centre;
    s1 -= leaving;
    s2 -= leaving * leaving;
  }
  for (int k = 1; k <= outliers; ++k) low[static_cast<size_t>(k)] ? ++g : --f;
}

// The combination of values already sorted ascending (all methods but the mean).
double CombineSorted(double* v, int n, TTaviStackMethod method, const TTaviStackOptions& o,
                     TCombineScratch& scratch, int& rejected) {
  rejected = 0;
  if (method == lsmMedian) return SortedMedian(v, 0, n - 1);
  if (n <= 2) return CompensatedMean(v, 0, n - 1);
  int g = 0, f = n - 1;
  if (method == lsmSigmaClip) SigmaClip(v, n, o, g, f);
  else if (method == lsmWinsorized) WinsorizedClip(v, n, o, g, f);
  else EsdRange(v, n, o, scratch.EsdLambda, g, f);
  rejected = n - (f - g + 1);
  return CompensatedMean(v, g, f);
}

double Combine(double* v, int n, TTaviStackMethod method, const TTaviStackOptions& o,
               TCombineScratch& scratch, int& rejected) {
  rejected = 0;
  if (n < 1) return kNaN;
  if (method == lsmAuto) method = AutoStackMethod(n);
  if (method == lsmMean || (n <= 2 && method != lsmMedian)) return CompensatedMean(v, 0, n - 1);
  std::sort(v, v + n);
  return CombineSorted(v, n, method, o, scratch, rejected);
}

// Acklam's rational approximation of the normal quantile.
constexpr double kA[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                          1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                          6.680131188771972e+01, -1.328068155288572e+01};
constexpr double kC[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                          -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                          3.754408661907416e+00};
constexpr double kPLow = 0.02425, kPHigh = 0.97575;

double AcklamTail(double q) {
  return (((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
         ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1);
}

// Upper-tail probability of Student's t for t >= 0 and integer df, from the
// finite series in the angle atan(t / sqrt(df)).
double StudentUpperTail(double t, int df) {
  const double theta = std::atan(t / std::sqrt(double(df)));
  const double c2 = std::cos(theta) * std::cos(theta), s = std::sin(theta);
  double inside;  // P(|T| < t)
  if (df % 2 == 1) {
    double sum = 0;
    if (df > 1) {
      double term = 1;
      sum = 1;
      for (int k = 1; k <= (df - 3) / 2; ++k) {
        term *= 2.0 * k / (2.0 * k + 1) * c2;
        sum += term;
      }
      sum *= s * std::cos(theta);
    }
    inside = 2 / M_PI * (theta + sum);
  } else {
    double term = 1, sum = 1;
    for (int k = 1; k <= (df - 2) / 2; ++k) {
      term *= (2.0 * k - 1) / (2.0 * k) * c2;
      sum += term;
    }
    inside = s * sum;
  }
  return (1 - inside) / 2;
}

double StudentDensity(double t, int df) {
  const double n = df;
  double logNorm = std::lgamma((n + 1) / 2) - std::lgamma(n / 2) - 0.5 * std::log(n * M_PI);
  return std::exp(logNorm - (n + 1) / 2 * std::log1p(t * t / n));
}

}  // namespace

std::string StackMethodName(TTaviStackMethod method) {
  int i = static_cast<int>(method);
  return (i >= 0 && i < static_cast<int>(kMethodNames.size())) ? kMethodNames[i] : kMethodNames[0];
}

bool StackMethodFromName(std::string_view name, TTaviStackMethod& method) {
  std::string t = Trim(name);
  for (size_t i = 0; i < kMethodNames.size(); ++i)
    if (SameText(t, kMethodNames[i])) {
      method = static_cast<TTaviStackMethod>(i);
      return true;
    }
  return false;
}

TTaviStackOptions DefaultStackOptions() { return TTaviStackOptions(); }

TTaviStackMethod AutoStackMethod(int count) {
  if (count <= 2) return lsmMean;
  if (count <= 5) return lsmMedian;
  if (count <= 14) return lsmSigmaClip;
  if (count <= 24) return lsmWinsorized;
  return lsmESD;
}

double CombineValues(double* values, int count, TTaviStackMethod method,
                     const TTaviStackOptions& options, int& rejected) {
  TCombineScratch scratch;
  return Combine(values, count, method, options, scratch, rejected);
}

double NormalQuantile(double p) {
  if (!(p > 0 && p < 1)) return p == 0 ? -INFINITY : p == 1 ? INFINITY : kNaN;
  if (p < kPLow) return AcklamTail(std::sqrt(-2 * std::log(p)));
  if (p > kPHigh) return -AcklamTail(std::sqrt(-2 * std::log(1 - p)));
  double q = p - 0.5, r = q * q;
  return (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q /
         (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1);
}

double StudentTQuantile(double p, int df) {
  if (!(p > 0 && p < 1) || df < 1) return kNaN;
  if (p > 0.5) return -StudentTQuantile(1 - p, df);
  if (df == 1) return 1 / std::tan(M_PI * p);
  if (df == 2) return std::sqrt(2 / ((2 - 2 * p) * 2 * p) - 2);
  // G. W. Hill, Algorithm 396 (1970), on the two-tailed probability.
  const double n = df, P = 2 * p;
  const double a = 1 / (n - 0.5);
  const double b = 48 / (a * a);
  double c = ((20700 * a / b - 98) * a - 16) * a + 96.36;
  const double d = ((94.5 / (b + c) - 3) / b + 1) * std::sqrt(a * M_PI / 2) * n;
  double y = std::pow(d * P, 2 / n);
  if (y > 0.05 + a) {
    // Expansion about the normal quantile.
    double x = NormalQuantile(0.5 * P);
    y = x * x;
    if (df < 5) c += 0.3 * (n - 4.5) * (x + 0.6);
    c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c;
    y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x;
    y = std::expm1(a * y * y);
  } else {
    y = ((1 / (((n + 6) / (n * y) - 0.089 * d - 0.822) * (n + 2) * 3) + 0.5 / (n + 4)) * y - 1) *
            (n + 1) / (n + 2) +
        1 / y;
  }
  double q = std::sqrt(n * y);
  // The approximation is good to about 1e-5 at few degrees of freedom; Hill's
  // (1981) two-term Taylor steps on the exact tail make it good to 1e-9.
  for (int it = 0; it < 4 && df <= 100000; ++it) {
    double f = StudentDensity(q, df);
    if (!(f > 0)) break;
    double x = (StudentUpperTail(q, df) - p) / f;
    if (!std::isfinite(x) || std::fabs(x) <= 1e-14 * std::fabs(q)) break;
    q += x * (1 + x * q * (n + 1) / (2 * (q * q + n)));
  }
  return q;
}

double EsdCriticalValue(int n, int i, double alpha) {
  const double N = n - i + 1;
  if (N < 3) return kNaN;
  double t = StudentTQuantile(alpha / (2 * N), static_cast<int>(N) - 2);
  return (N - 1) * t / std::sqrt(N * (t * t + N - 2));
}

namespace {

// The state of one stacking run shared by the row workers. Frames, offsets,
// scales and options are read-only inside the loops; each worker writes only
// its rows of the result and of the row counters (or its frame's mask).
class TStackCtx {
public:
  TStackCtx(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& options,
            TTaviStackResult& result)
      : Frames(frames), Options(options), Result(result), N(static_cast<int>(frames.size())),
        W(frames[0].Width()), H(frames[0].Height()) {}

  const std::vector<TDoubleImage>& Frames;
  const TTaviStackOptions& Options;
  TTaviStackResult& Result;
  const int N, W, H;
  std::vector<double> Offsets, Scales;
  std::vector<double> EsdLambda;  // by remaining value count
  TDoubleImage MedianStack;
  std::vector<TTaviTrailMask> Masks;  // empty: no trail in that frame
  std::vector<long long> RowRejected, RowUsed, RowMasked;

  double Normalised(int k, double v) const {
    return v * Scales[static_cast<size_t>(k)] + Offsets[static_cast<size_t>(k)];
  }
};

double SampledMedian(const TDoubleImage& img) {
  const double step = std::sqrt(double(img.Width()) * img.Height() / 100000);
  const int s = static_cast<int>(std::max(1.0, std::nearbyint(step)));
  std::vector<double> v;
  for (int y = 0; y < img.Height(); y += s)
    for (int x = 0; x < img.Width(); x += s)
      if (!std::isnan(img[y][x])) v.push_back(img[y][x]);
  return v.empty() ? 0.0 : MedianInPlace(v);
}

void Normalise(TStackCtx& ctx) {
  ctx.Offsets.assign(static_cast<size_t>(ctx.N), 0.0);
  ctx.Scales.assign(static_cast<size_t>(ctx.N), 1.0);
  if (ctx.Options.Normalize == 0) return;
  std::vector<double> medians(static_cast<size_t>(ctx.N));
  ParallelFor(0, ctx.N - 1, [&](int from, int to) {
    for (int k = from; k <= to; ++k) medians[static_cast<size_t>(k)] = SampledMedian(ctx.Frames[static_cast<size_t>(k)]);
  });
  const double m0 = medians[0];
  for (size_t k = 0; k < medians.size(); ++k) {
    if (ctx.Options.Normalize == 2) {
      if (m0 > 0 && medians[k] > 0) ctx.Scales[k] = m0 / medians[k];
    } else {
      ctx.Offsets[k] = m0 - medians[k];
    }
  }
}

// One row of normalised values in tiles of neighbouring pixels: row k of a
// tile holds frame k; missing values (NaN, masked by a trail) are +infinity so
// that they sort last, and Count gives the known values of each pixel.
class TRowTiles {
public:
  explicit TRowTiles(const TStackCtx& ctx)
      : ctx_(ctx), sorter_(ctx.N),
        tile_(static_cast<size_t>(ctx.N) * TTaviColumnSorter::kTile),
        column_(static_cast<size_t>(ctx.N)) {}

  // Fills the tile of pixels x0.. of row y; masked values are counted.
  int Load(int y, int x0, bool useMasks, long long& masked) {
    constexpr int T = TTaviColumnSorter::kTile;
    const int n = std::min(T, ctx_.W - x0);
    // Unsorted columns mark missing values as NaN, so Column can skip them.
    const double missing = CanSort() ? INFINITY : kNaN;
    std::fill(Count.begin(), Count.end(), 0);
    for (int k = 0; k < ctx_.N; ++k) {
      const double* row = ctx_.Frames[static_cast<size_t>(k)][y] + x0;
      const uint8_t* mask = nullptr;
      if (useMasks && !ctx_.Masks[static_cast<size_t>(k)].empty())
        mask = ctx_.Masks[static_cast<size_t>(k)].data() + static_cast<size_t>(y) * ctx_.W + x0;
      double* out = &tile_[static_cast<size_t>(k) * T];
      for (int i = 0; i < T; ++i) {
        if (i >= n || std::isnan(row[i])) {
          out[i] = missing;
        } else if (mask && mask[i]) {
          out[i] = missing;
          ++masked;
        } else {
          out[i] = ctx_.Normalised(k, row[i]);
          ++Count[static_cast<size_t>(i)];
        }
      }
    }
    return n;
  }

  bool CanSort() const { return sorter_.Usable(); }
  void Sort() { sorter_.Sort(tile_.data()); }
  // The known values of pixel i of the tile, sorted when Sort was called.
  double* Column(int i) {
    constexpr size_t T = TTaviColumnSorter::kTile;
    const auto x = static_cast<size_t>(i);
    if (CanSort()) {
      for (int k = 0; k < Count[x]; ++k) column_[static_cast<size_t>(k)] = tile_[static_cast<size_t>(k) * T + x];
    } else {
      size_t l = 0;
      for (size_t k = 0; k < static_cast<size_t>(ctx_.N); ++k)
        if (!std::isnan(tile_[k * T + x])) column_[l++] = tile_[k * T + x];
    }
    return column_.data();
  }

  std::array<int, TTaviColumnSorter::kTile> Count{};

private:
  const TStackCtx& ctx_;
  TTaviColumnSorter sorter_;
  std::vector<double> tile_;
  std::vector<double> column_;
};

void BuildMedianStack(TStackCtx& ctx) {
  ctx.MedianStack = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  ParallelFor(
      0, ctx.H - 1,
      [&](int from, int to) {
        TRowTiles tiles(ctx);
        std::vector<double> buf(static_cast<size_t>(ctx.N));
        long long masked = 0;
        for (int y = from; y <= to; ++y)
          for (int x0 = 0; x0 < ctx.W; x0 += TTaviColumnSorter::kTile) {
            const int n = tiles.Load(y, x0, false, masked);
            if (tiles.CanSort()) tiles.Sort();
            for (int i = 0; i < n; ++i) {
              const int l = tiles.Count[static_cast<size_t>(i)];
              ctx.MedianStack[y][x0 + i] = kNaN;
              if (l < 1) continue;
              double* v = tiles.Column(i);
              if (!tiles.CanSort()) std::sort(v, v + l);
              ctx.MedianStack[y][x0 + i] = SortedMedian(v, 0, l - 1);
            }
          }
      },
      kRowChunk);
}

// How many frames may be searched for trails at once: each search holds a
// residual and the detector's planes, and together they stay below a third
// of the memory of the frames themselves.
int TrailWorkers(const TStackCtx& ctx) {
  size_t pixels = static_cast<size_t>(ctx.W) * static_cast<size_t>(ctx.H);
  size_t perWorker = pixels * sizeof(double) + TrailDetectionBytes(ctx.W, ctx.H);
  size_t budget = pixels * sizeof(double) * static_cast<size_t>(ctx.N) / 3;
  size_t byMemory = std::max<size_t>(1, budget / std::max<size_t>(1, perWorker));
  return static_cast<int>(std::min<size_t>(byMemory, static_cast<size_t>(LoopThreadCount())));
}

void MaskTrails(TStackCtx& ctx) {
  BuildMedianStack(ctx);
  ctx.Masks.assign(static_cast<size_t>(ctx.N), TTaviTrailMask());
  ctx.Result.TrailCounts.assign(static_cast<size_t>(ctx.N), 0);
  const TTaviStarExclusion stars = StarExclusion(ctx.MedianStack, ctx.Options.Trails);
  // Each worker takes every W-th frame and reuses one residual plane.
  const int workers = TrailWorkers(ctx);
  ParallelForThreads(workers, 0, workers - 1, [&](int from, int to) {
    for (int group = from; group <= to; ++group) {
      TDoubleImage residual(ctx.W, ctx.H, TPlaneNoFill{});
      for (int k = group; k < ctx.N; k += workers) {
        const TDoubleImage& frame = ctx.Frames[static_cast<size_t>(k)];
        ParallelFor(0, ctx.H - 1, [&](int y0, int y1) {
          for (int y = y0; y <= y1; ++y) {
            const double* f = frame[y];
            const double* m = ctx.MedianStack[y];
            double* r = residual[y];
            for (int x = 0; x < ctx.W; ++x)
              r[x] = (std::isnan(f[x]) || std::isnan(m[x])) ? kNaN : ctx.Normalised(k, f[x]) - m[x];
          }
        }, kRowChunk);
        TTaviTrailMask& mask = ctx.Masks[static_cast<size_t>(k)];
        TTaviTrailLines lines = DetectTrailsExcluding(residual, ctx.Options.Trails, stars, mask);
        if (lines.empty()) mask = TTaviTrailMask();
        ctx.Result.TrailCounts[static_cast<size_t>(k)] = static_cast<int32_t>(lines.size());
      }
    }
  });
  for (int32_t c : ctx.Result.TrailCounts) ctx.Result.TrailLines += c;
  ctx.MedianStack = TDoubleImage();
}

// The mean needs no order: each pixel's values are summed in frame order with
// the same compensation as CompensatedMean, one frame row after the other.
struct TMeanRow {
  std::vector<double> Sum, Comp;
  std::vector<int> Count;
};

void MeanRow(TStackCtx& ctx, int y, TMeanRow& acc, long long& used, long long& masked) {
  const auto w = static_cast<size_t>(ctx.W);
  acc.Sum.assign(w, 0.0);
  acc.Comp.assign(w, 0.0);
  acc.Count.assign(w, 0);
  for (int k = 0; k < ctx.N; ++k) {
    const double* row = ctx.Frames[static_cast<size_t>(k)][y];
    const uint8_t* mask = nullptr;
    if (!ctx.Masks.empty() && !ctx.Masks[static_cast<size_t>(k)].empty())
      mask = ctx.Masks[static_cast<size_t>(k)].data() + static_cast<size_t>(y) * w;
    const double scale = ctx.Scales[static_cast<size_t>(k)], offset = ctx.Offsets[static_cast<size_t>(k)];
    for (size_t x = 0; x < w; ++x) {
      if (std::isnan(row[x])) continue;
      if (mask && mask[x]) {
        ++masked;
        continue;
      }
      const double v = row[x] * scale + offset, sum = acc.Sum[x], t = sum + v;
      acc.Comp[x] += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
      acc.Sum[x] = t;
      ++acc.Count[x];
    }
  }
  double* out = ctx.Result.Image[y];
  double* rej = ctx.Result.Rejected[y];
  double* cov = ctx.Result.Coverage[y];
  for (size_t x = 0; x < w; ++x) {
    cov[x] = acc.Count[x];
    rej[x] = 0;
    out[x] = acc.Count[x] > 0 ? (acc.Sum[x] + acc.Comp[x]) / acc.Count[x] : kNaN;
    used += acc.Count[x];
  }
}

void CombineRows(TStackCtx& ctx, int from, int to) {
  const TTaviStackMethod fixed = ctx.Options.Method;
  TMeanRow meanRow;
  TRowTiles tiles(ctx);
  TCombineScratch scratch;
  scratch.EsdLambda = &ctx.EsdLambda;
  for (int y = from; y <= to; ++y) {
    long long rejected = 0, used = 0, masked = 0;
    if (fixed == lsmMean) {
      MeanRow(ctx, y, meanRow, used, masked);
    } else {
      double* out = ctx.Result.Image[y];
      double* rej = ctx.Result.Rejected[y];
      double* cov = ctx.Result.Coverage[y];
      for (int x0 = 0; x0 < ctx.W; x0 += TTaviColumnSorter::kTile) {
        const int n = tiles.Load(y, x0, !ctx.Masks.empty(), masked);
        if (tiles.CanSort()) tiles.Sort();
        for (int i = 0; i < n; ++i) {
          const int l = tiles.Count[static_cast<size_t>(i)];
          cov[x0 + i] = l;
          if (l < 1) {
            out[x0 + i] = kNaN;
            rej[x0 + i] = 0;
            continue;
          }
          double* v = tiles.Column(i);
          const TTaviStackMethod m = fixed == lsmAuto ? AutoStackMethod(l) : fixed;
          int r = 0;
          if (!tiles.CanSort() || m == lsmMean) {
            out[x0 + i] = Combine(v, l, m, ctx.Options, scratch, r);  // a mean sums sorted values
          } else {
            out[x0 + i] = CombineSorted(v, l, m, ctx.Options, scratch, r);
          }
          rej[x0 + i] = r;
          rejected += r;
          used += l;
        }
      }
    }
    ctx.RowRejected[static_cast<size_t>(y)] = rejected;
    ctx.RowUsed[static_cast<size_t>(y)] = used;
    ctx.RowMasked[static_cast<size_t>(y)] = masked;
  }
}

bool CheckFrames(const std::vector<TDoubleImage>& frames, std::string& error) {
  if (frames.empty()) {
    error = "no frames";
    return false;
  }
  const TDoubleImage& first = frames[0];
  for (size_t k = 1; k < frames.size(); ++k)
    if (!frames[k].SameSize(first)) {
      error = Format("frame %d has another size (%dx%d, the first %dx%d)", static_cast<int>(k) + 1,
                     frames[k].Width(), frames[k].Height(), first.Width(), first.Height());
      return false;
    }
  return true;
}

}  // namespace

bool StackFrames(const std::vector<TDoubleImage>& frames, const TTaviStackOptions& options,
                 TTaviStackResult& result, std::string& error) {
  error.clear();
  result = TTaviStackResult();
  if (!CheckFrames(frames, error)) return false;
  TStackCtx ctx(frames, options, result);
  Normalise(ctx);
  result.Method = options.Method == lsmAuto ? AutoStackMethod(ctx.N) : options.Method;
  result.Frames = ctx.N;
  result.TrailCounts.assign(static_cast<size_t>(ctx.N), 0);
  ctx.EsdLambda.assign(static_cast<size_t>(ctx.N) + 1, kNaN);
  for (int remaining = 3; remaining <= ctx.N; ++remaining)
    ctx.EsdLambda[static_cast<size_t>(remaining)] = EsdCriticalValue(remaining, 1, options.EsdAlpha);
  if (options.MaskTrails && ctx.N > 2) MaskTrails(ctx);
  // Allocated after the trail search, whose planes are gone by now.
  // Every sample is written by the row workers, which also touch the memory first.
  result.Image = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  result.Rejected = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});
  result.Coverage = TDoubleImage(ctx.W, ctx.H, TPlaneNoFill{});

  ctx.RowRejected.assign(static_cast<size_t>(ctx.H), 0);
  ctx.RowUsed.assign(static_cast<size_t>(ctx.H), 0);
  ctx.RowMasked.assign(static_cast<size_t>(ctx.H), 0);
  ParallelFor(0, ctx.H - 1, [&](int from, int to) { CombineRows(ctx, from, to); }, kRowChunk);

  long long rejected = 0, used = 0, masked = 0;
  for (int y = 0; y < ctx.H; ++y) {
    rejected += ctx.RowRejected[static_cast<size_t>(y)];
    used += ctx.RowUsed[static_cast<size_t>(y)];
    masked += ctx.RowMasked[static_cast<size_t>(y)];
  }
  result.RejectedFraction = used > 0 ? double(rejected) / double(used) : 0.0;
  result.TrailValues = static_cast<int32_t>(std::min<long long>(masked, INT32_MAX));
  return true;
}
