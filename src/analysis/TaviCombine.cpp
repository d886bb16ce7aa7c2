#include "analysis/TaviCombine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "common/TaviText.h"

namespace {

constexpr std::array<const char*, 6> kMethodNames = {"auto",       "mean",       "median",
                                                     "sigma-clip", "winsorized", "esd"};
constexpr int kEsdMaxSteps = 64;
constexpr int kWinsorRounds = 20;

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

// Sums of d and d^2 over v[g..f] with d = shift(v[i]), in two interleaved
// halves so that the additions do not wait for each other.
template <typename TShift>
void ShiftedSums(const double* v, int g, int f, TShift shift, double& s1, double& s2) {
  double a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  int i = g;
  for (; i + 1 <= f; i += 2) {
    const double d = shift(v[i]), e = shift(v[i + 1]);
    a1 += d;
    a2 += d * d;
    b1 += e;
    b2 += e * e;
  }
  if (i <= f) {
    const double d = shift(v[i]);
    a1 += d;
    a2 += d * d;
  }
  s1 = a1 + b1;
  s2 = a2 + b2;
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

// A per-count constant from the table, or computed for counts beyond it.
template <typename TCompute>
double TableValue(const std::vector<double>* table, int count, TCompute compute) {
  if (table && count < static_cast<int>(table->size())) return (*table)[static_cast<size_t>(count)];
  return compute();
}

// Whether an extreme lies beyond limit standard deviations of the other m
// values from their mean, on its own side (side +1 high, -1 low): d is the
// extreme and s1, s2 the sums of the others, all about the same centre.
// Compared in squares, with the variance times m - 1.
inline bool BeyondOthers(double d, double s1, double s2, int m, double inverseM, double limit,
                         double side) {
  const double outward = side * (d - s1 * inverseM);
  const double spread = std::max(0.0, s2 - s1 * s1 * inverseM);
  return outward > 0 && outward * outward * (m - 1) > limit * limit * spread;
}

// Leave-one-out clipping: each extreme of the range is tested against the
// mean and deviation of the other values, so that an outlier cannot widen
// its own limit (with the range's own deviation a lone value among n can
// never lie more than (n - 1) / sqrt(n) deviations out). The sums come from
// the values between the extremes, so that a huge extreme never enters a
// sum it is then taken out of again.
void SigmaClip(const double* v, int n, const TTaviStackOptions& o, const TTaviCombineTables* t,
               int& g, int& f) {
  g = 0;
  f = n - 1;
  for (int it = 0; it < std::max(1, o.MaxIterations) && f - g > 1; ++it) {
    const int k = f - g + 1;
    const double centre = v[g + (k - 1) / 2];
    double s1 = 0, s2 = 0;
    ShiftedSums(
        v, g + 1, f - 1, [centre](double x) { return x - centre; }, s1, s2);
    const double low =
        TableValue(t ? &t->ClipLow : nullptr, k, [&] { return SigmaClipLimit(o.KappaLow, k); });
    const double high =
        TableValue(t ? &t->ClipHigh : nullptr, k, [&] { return SigmaClipLimit(o.KappaHigh, k); });
    const double dLow = v[g] - centre, dHigh = v[f] - centre, inverse = 1.0 / (k - 1);
    const bool cutLow = BeyondOthers(dLow, s1 + dHigh, s2 + dHigh * dHigh, k - 1, inverse, low, -1);
    const bool cutHigh = BeyondOthers(dHigh, s1 + dLow, s2 + dLow * dLow, k - 1, inverse, high, 1);
    if (!cutLow && !cutHigh) break;
    g += cutLow;
    f -= cutHigh;
  }
}

// Running sums of (v - centre) and its square over sorted values: the sums
// of any run of them in two look-ups.
class TPrefixSums {
 public:
  TPrefixSums(const double* v, int g, int f, double centre) : centre_(centre) {
    const auto n = static_cast<size_t>(f - g + 1);
    if (n + 1 > kInline) {  // more values than frames usually are
      heap_.resize(2 * (n + 1));
      s1_ = heap_.data();
    } else {
      s1_ = inline_;
    }
    s2_ = s1_ + n + 1;
    s1_[0] = s2_[0] = 0;
    for (size_t i = 0; i < n; ++i) {
      const double d = v[g + static_cast<int>(i)] - centre;
      s1_[i + 1] = s1_[i] + d;
      s2_[i + 1] = s2_[i] + d * d;
    }
  }
  double Centre() const { return centre_; }
  // Sums of (v - c) and (v - c)^2 over run [a, b] of the values, about another centre c.
  void About(double c, int a, int b, double& sum1, double& sum2) const {
    const double k = b - a + 1, shift = c - centre_;
    const double t1 = s1_[static_cast<size_t>(b) + 1] - s1_[static_cast<size_t>(a)];
    const double t2 = s2_[static_cast<size_t>(b) + 1] - s2_[static_cast<size_t>(a)];
    sum1 = t1 - k * shift;
    sum2 = t2 - 2 * shift * t1 + k * shift * shift;
  }

 private:
  static constexpr size_t kInline = 130;
  double centre_;
  double inline_[2 * kInline];
  std::vector<double> heap_;
  double* s1_;
  double* s2_;
};

// Moments of v[g..f] clamped into m +- reach, taken about m. The values are
// sorted, so the clamped ones are a few at either end and the run between
// them comes from the running sums.
TMoments ClampedMoments(const double* v, int g, int f, const TPrefixSums& sums, double m,
                        double reach) {
  const int cnt = f - g + 1;
  int a = 0, b = cnt - 1;
  while (a < cnt && v[g + a] - m < -reach) ++a;
  while (b >= a && v[g + b] - m > reach) --b;
  double s1 = 0, s2 = 0;
  if (b >= a) sums.About(m, a, b, s1, s2);
  const int clamped = a + (cnt - 1 - b);
  s1 += (cnt - 1 - b - a) * reach;
  s2 += clamped * reach * reach;
  return FromShiftedSums(m, s1, s2, cnt);
}

// With fewer than 5 values the clamped outlier drags the winsorized centre
// along and stays inside its own limit; such ranges are sigma clipped.
constexpr int kWinsorMinValues = 5;

void WinsorizedClip(const double* v, int n, const TTaviStackOptions& o, const TTaviCombineTables* t,
                    int& g, int& f) {
  if (n < kWinsorMinValues) return SigmaClip(v, n, o, t, g, f);
  g = 0;
  f = n - 1;
  for (int it = 0; it < std::max(1, o.MaxIterations) && f - g >= 2; ++it) {
    double m = SortedMedian(v, g, f);
    const TPrefixSums sums(v, g, f, m);
    double s1 = 0, s2 = 0;
    sums.About(m, 0, f - g, s1, s2);
    double s = FromShiftedSums(m, s1, s2, f - g + 1).StdDev;
    double previous = 0;
    for (int round = 0; round < kWinsorRounds && s > 0; ++round) {
      if (round > 0 && !(std::fabs(s - previous) > 0.0005 * s)) break;
      TMoments clamped = ClampedMoments(v, g, f, sums, m, 1.5 * s);
      previous = s;
      m = clamped.Mean;
      s = 1.134 * clamped.StdDev;
    }
    if (!(s > 0)) break;
    if (!ClipRange(v, g, f, m, s, o)) break;
  }
}

// Generalized ESD on sorted values: the range without the outliers.
void EsdRange(const double* v, int n, const TTaviStackOptions& o, const TTaviCombineTables* t,
              int& g, int& f) {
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
  ShiftedSums(
      v, 0, n - 1, [centre](double x) { return x - centre; }, s1, s2);
  for (int k = 1; k <= r && i - j + 1 > 2; ++k) {
    TMoments mo = FromShiftedSums(centre, s1, s2, i - j + 1);
    double c = mo.Mean, s = mo.StdDev;
    if (!(s > 0)) break;
    double rl = (c - v[j]) / s, rh = (v[i] - c) / s;
    low[static_cast<size_t>(k)] = rl > rh;
    double R = low[static_cast<size_t>(k)] ? rl : rh;
    const int remaining = n - k + 1;
    const double lambda = TableValue(t ? &t->EsdLambda : nullptr, remaining,
                                     [&] { return EsdCriticalValue(remaining, 1, o.EsdAlpha); });
    if (R > lambda) outliers = k;
    const double leaving = (low[static_cast<size_t>(k)] ? v[j++] : v[i--]) - centre;
    s1 -= leaving;
    s2 -= leaving * leaving;
  }
  for (int k = 1; k <= outliers; ++k) low[static_cast<size_t>(k)] ? ++g : --f;
}

// Acklam's rational approximation of the normal quantile.
constexpr double kA[6] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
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
  const int known = static_cast<int>(std::partition(values, values + std::max(0, count),
                                                    [](double v) { return std::isfinite(v); }) -
                                     values);
  return CombineValuesWith(values, known, method, options, nullptr, false, rejected);
}

double CombineValuesWith(double* v, int n, TTaviStackMethod method, const TTaviStackOptions& o,
                         const TTaviCombineTables* tables, bool sorted, int& rejected) {
  rejected = 0;
  if (n < 1) return kNaN;
  if (method == lsmAuto) method = AutoStackMethod(n);
  if (method == lsmMean || (n <= 2 && method != lsmMedian)) return CompensatedMean(v, 0, n - 1);
  if (!sorted) std::sort(v, v + n);
  if (method == lsmMedian) return SortedMedian(v, 0, n - 1);
  int g = 0, f = n - 1;
  if (method == lsmSigmaClip)
    SigmaClip(v, n, o, tables, g, f);
  else if (method == lsmWinsorized)
    WinsorizedClip(v, n, o, tables, g, f);
  else
    EsdRange(v, n, o, tables, g, f);
  rejected = n - (f - g + 1);
  return CompensatedMean(v, g, f);
}

double MedianOfSorted(const double* values, int count) {
  return count < 1 ? kNaN : SortedMedian(values, 0, count - 1);
}

TTaviCombineTables CombineTables(int maxCount, const TTaviStackOptions& options) {
  const auto size = static_cast<size_t>(std::max(0, maxCount)) + 1;
  TTaviCombineTables t{std::vector<double>(size, kNaN), std::vector<double>(size, kNaN),
                       std::vector<double>(size, kNaN)};
  for (int count = 3; count <= maxCount; ++count) {
    const auto i = static_cast<size_t>(count);
    t.EsdLambda[i] = EsdCriticalValue(count, 1, options.EsdAlpha);
    t.ClipLow[i] = SigmaClipLimit(options.KappaLow, count);
    t.ClipHigh[i] = SigmaClipLimit(options.KappaHigh, count);
  }
  return t;
}

double SigmaClipLimit(double kappa, int count) {
  if (count < 3 || std::isnan(kappa)) return kNaN;
  const double tail = 0.5 * std::erfc(kappa / std::sqrt(2.0));
  if (!(tail > 0)) return INFINITY;  // beyond any value a double can tell apart
  return StudentTQuantile(tail, count - 2) * std::sqrt(count / (count - 1.0));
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
