#include "imaging/TaviStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/TaviRowLoop.h"
#include "imaging/TaviImageStats.h"

namespace {

constexpr int kBins = 65536;
constexpr int kTopBin = kBins - 1;
constexpr double kTargetBackground = 0.25;
constexpr double kShadowsClipping = -2.8;
constexpr double kMadToSigma = 1.4826;

struct THistogram {
  std::vector<long long> Counts = std::vector<long long>(kBins, 0);
  long long N = 0;
};

THistogram Histogram(const std::vector<double>& samples, double lo, double hi) {
  THistogram h;
  const double scale = kTopBin / (hi - lo);
  for (double v : samples) {
    if (!std::isfinite(v)) continue;
    const double bin = std::clamp(std::round(scale * (v - lo)), 0.0, double(kTopBin));
    ++h.Counts[static_cast<size_t>(bin)];
    ++h.N;
  }
  return h;
}

// The first bin at which the running count exceeds limit; fallback if none
// up to the last bin searched.
int FirstBinAbove(const THistogram& h, double limit, int lastBin, int fallback) {
  long long run = 0;
  for (int i = 0; i <= lastBin; ++i) {
    run += h.Counts[static_cast<size_t>(i)];
    if (run > limit) return i;
  }
  return fallback;
}

// Half width (in bins, at least 1) of the window around b that holds more
// than half of the samples.
int MedianSpread(const THistogram& h, int b) {
  int lo = b, hi = b;
  long long sum = h.Counts[static_cast<size_t>(b)];
  while (sum <= h.N / 2.0 && (lo > 0 || hi < kTopBin)) {
    if (lo > 0) sum += h.Counts[static_cast<size_t>(--lo)];
    if (hi < kTopBin) sum += h.Counts[static_cast<size_t>(++hi)];
  }
  return std::max({b - lo, hi - b, 1});
}

long long CountFrom(const THistogram& h, long long bin) {
  long long n = 0;
  for (long long i = std::max(bin, 0LL); i < kBins; ++i) n += h.Counts[static_cast<size_t>(i)];
  return n;
}

// A bright object filling the top of the histogram would be burnt out by the
// midtones stretch: switch to a linear stretch clipped just above it.
void BrightObjectCheck(const THistogram& h, int b, int g, TTaviStf& stf) {
  const double e = stf.M == 0.5 ? 0.98 : MidtonesTransfer(1 - stf.M, 0.98);
  const long long f = static_cast<long long>(std::ceil(kTopBin * ((stf.C1 - stf.C0) * e + stf.C0)));
  const long long s = static_cast<long long>(std::ceil(b + 7.413 * g));
  if (s >= f) return;
  const long long below = CountFrom(h, s), above = CountFrom(h, f);
  if (above < 100 || !(above > 0.4 * below)) return;
  const int q = FirstBinAbove(h, std::round(0.9995 * h.N), kTopBin, kTopBin);
  const float c0 = static_cast<float>(stf.C0);
  const float c1 = std::max(c0 + 0.01f, (static_cast<float>(q) / kTopBin - c0) * 1.05f + c0);
  stf.C1 = std::min(1.0f, c1);
  stf.M = 0.5;
}

// The screen level of v; inlined into the per-pixel loop.
inline int StretchLevel(const TTaviStretch& s, double v) {
  double level;
  if (s.Auto) {
    const double x = (v - s.Lo) / (s.Hi - s.Lo);
    level = 255 * MidtonesTransfer(s.Stf.M, (x - s.Stf.C0) / std::max(1e-6, s.Stf.C1 - s.Stf.C0));
  } else {
    level = (v - s.Lo) * 255 / (s.Hi - s.Lo);
  }
  if (!(level > 0)) return 0;  // also NaN
  if (level >= 255) return 255;
  // Rounds half away from zero, as lround, without the library call:
  // level - its integer part is exact here.
  const int whole = static_cast<int>(level);
  return level - whole >= 0.5 ? whole + 1 : whole;
}

void StretchRows(const TDoubleImage& plane, const TTaviStretch& s, TByteMask& out) {
  const TTaviLevelMap levels(s);
  ForEachRowRange(0, plane.Height() - 1, 16, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y) levels.Row(plane[y], out[y], plane.Width());
  });
}

// The error bound of TTaviLevelMap, in levels, u the unit roundoff. Linear:
// both forms round three times near |level| <= 256. STF: the reciprocals
// move x = (v - lo) / range by 3u |x| and t = (x - c0) / width by
// u (3 |x| / width + 6) where t matters (0..1, so |x| <= |c0| + width); the
// midtones transfer passes that on at most with its steepest slope,
// max(m, 1 - m) / min(m, 1 - m), and the roundings of its two forms (a
// division; a reciprocal shared by two samples) stay below
// u (9 + 4 / (1 - m)) relative together (for m > 0.5 the denominator
// cancels, by 1 / (1 - m)).
double LevelErrorBound(const TTaviStretch& s) {
  constexpr double u = std::numeric_limits<double>::epsilon() / 2;
  if (!s.Auto) return 4 * u * 256;
  const double m = s.Stf.M, c0 = std::fabs(s.Stf.C0);
  const double width = std::max(1e-6, s.Stf.C1 - s.Stf.C0);
  const double slope = m == 0.5 ? 1 : std::max(m, 1 - m) / std::min(m, 1 - m);
  const double dt = u * (3 * (c0 + width + 1) / width + 6);
  return 255 * (slope * dt + u * (12 + 6 / std::fabs(1 - m)));
}

// Every finite sample of the planes has one value (and there is one);
// stops at the first other value.
bool AllOneValue(const std::vector<const TDoubleImage*>& planes) {
  bool found = false;
  double value = 0;
  for (const TDoubleImage* p : planes)
    for (double v : p->Samples()) {
      if (!std::isfinite(v)) continue;
      if (found && v != value) return false;
      value = v;
      found = true;
    }
  return found;
}

// A window around the value, wider than the rounding of large values.
TTaviStretch FlatStretch(double value, bool automatic) {
  TTaviStretch s;
  s.Auto = automatic;
  const double half = std::max(0.5, std::fabs(value) * 1e-9);
  s.Lo = value - half;
  s.Hi = value + half;
  return s;
}

}  // namespace

TTaviStf ComputeStf(const std::vector<double>& samples, double lo, double hi) {
  TTaviStf stf;
  if (!(hi > lo)) hi = lo + 1;
  const THistogram h = Histogram(samples, lo, hi);
  if (h.N == 0) return stf;
  const int b = FirstBinAbove(h, h.N / 2.0, kTopBin - 1, 0);
  const int g = MedianSpread(h, b);
  const double median = static_cast<double>(b) / kTopBin;
  stf.C0 = std::clamp(median + kShadowsClipping * kMadToSigma * g / kTopBin, 0.0, 1.0);
  stf.C1 = 1;
  const double x = stf.C0 < 1 ? (median - stf.C0) / (1 - stf.C0) : 1;
  const double m = x <= 0 ? 0 : x >= 1 ? 1 : MidtonesTransfer(kTargetBackground, x);
  stf.M = std::clamp(m, 0.0001, 0.9999);
  BrightObjectCheck(h, b, g, stf);
  return stf;
}

int TTaviStretch::Level(double v) const { return StretchLevel(*this, v); }

TTaviLevelMap::TTaviLevelMap(const TTaviStretch& stretch) : s_(stretch) {
  const double range = s_.Hi - s_.Lo;
  invRange_ = 1 / range;
  invWidth_ = 1 / std::max(1e-6, s_.Stf.C1 - s_.Stf.C0);
  scale_ = 255 / range;
  if (s_.Stf.M != 0.5) {  // the operations of MidtonesTransfer
    a_ = s_.Stf.M - 1;
    b_ = 2 * s_.Stf.M - 1;
    c_ = s_.Stf.M;
  }
  margin_ = 4 * LevelErrorBound(s_);
  // Constants the bound does not cover (an empty or vanishing range, a
  // midtones balance outside 0..1) leave every sample to Level.
  const bool usable =
      s_.Auto ? std::isfinite(invRange_) && std::isfinite(invWidth_) && s_.Stf.M > 0 && s_.Stf.M < 1
              : std::isfinite(scale_);
  exactOnly_ = !usable || !(range > 0) || !(margin_ < 0.25);
}

void TTaviLevelMap::Row(const double* v, uint8_t* out, int n, TTaviLevelCode code) const {
  const TLevelConstants k{s_, invRange_, invWidth_, scale_, a_, b_, c_, margin_, s_.Auto};
  int x = exactOnly_ ? 0 : VectorLevels(k, v, out, n, code);
  for (; x < n; ++x) out[x] = static_cast<uint8_t>((*this)(v[x]));
}

#if defined(__x86_64__)
namespace {

// The operations of Unrounded and Rounded in vector code, SSE2 (part of
// every x86-64 processor) two samples per vector, AVX2 four where the
// processor has it; a NaN becomes 0 as in Rounded (the vector maximum takes
// its second operand then). In the STF two vectors share one division:
// q = n / d and q' = n' / d' are n d' / (d d') and n' d / (d d'), whose few
// more roundings the error bound holds.

// The rounded levels of two samples; the ones near a boundary from Level.
[[gnu::always_inline]] inline void StorePair(const TLevelConstants& k, __m128d level,
                                             const double* v, uint8_t* out) {
  const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(255), half = _mm_set1_pd(0.5);
  level = _mm_min_pd(_mm_max_pd(level, zero), top);
  const __m128i whole = _mm_cvttpd_epi32(level);
  const __m128d fraction = _mm_sub_pd(level, _mm_cvtepi32_pd(whole));
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d near =
      _mm_cmple_pd(_mm_and_pd(_mm_sub_pd(fraction, half), absMask), _mm_set1_pd(k.Margin));
  // The compare fills both 32-bit halves of each lane; the wholes sit in
  // lanes 0 and 1 of 32 bits, so the lanes 0 and 2 of the compare go there.
  const __m128i up = _mm_srli_epi32(_mm_castpd_si128(_mm_cmpgt_pd(fraction, half)), 31);
  const __m128i rounded = _mm_add_epi32(whole, _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0)));
  out[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(rounded));
  out[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(rounded, 4)));
  if (const int m = _mm_movemask_pd(near)) {
    if (m & 1) out[0] = static_cast<uint8_t>(k.S.Level(v[0]));
    if (m & 2) out[1] = static_cast<uint8_t>(k.S.Level(v[1]));
  }
}

int VectorLevelsSse2(const TLevelConstants& k, const double* v, uint8_t* out, int n) {
  const __m128d lo = _mm_set1_pd(k.S.Lo), zero = _mm_setzero_pd(), one = _mm_set1_pd(1);
  const __m128d top = _mm_set1_pd(255);
  auto clampedT = [&](__m128d d) {
    const __m128d t =
        _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d, _mm_set1_pd(k.InvRange)), _mm_set1_pd(k.S.Stf.C0)),
                   _mm_set1_pd(k.InvWidth));
    return _mm_min_pd(_mm_max_pd(t, zero), one);
  };
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m128d d0 = _mm_sub_pd(_mm_loadu_pd(v + x), lo);
    const __m128d d1 = _mm_sub_pd(_mm_loadu_pd(v + x + 2), lo);
    __m128d level0, level1;
    if (k.Stf) {
      const __m128d t0 = clampedT(d0), t1 = clampedT(d1);
      const __m128d n0 = _mm_mul_pd(_mm_set1_pd(k.A), t0), n1 = _mm_mul_pd(_mm_set1_pd(k.A), t1);
      const __m128d e0 = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(k.B), t0), _mm_set1_pd(k.C));
      const __m128d e1 = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(k.B), t1), _mm_set1_pd(k.C));
      const __m128d r = _mm_div_pd(one, _mm_mul_pd(e0, e1));
      level0 = _mm_mul_pd(top, _mm_mul_pd(_mm_mul_pd(n0, e1), r));
      level1 = _mm_mul_pd(top, _mm_mul_pd(_mm_mul_pd(n1, e0), r));
    } else {
      level0 = _mm_mul_pd(d0, _mm_set1_pd(k.Scale));
      level1 = _mm_mul_pd(d1, _mm_set1_pd(k.Scale));
    }
    StorePair(k, level0, v + x, out + x);
    StorePair(k, level1, v + x + 2, out + x + 2);
  }
  return x;
}

// The same rounding on four levels, for the AVX2 loop: the rounded levels
// as 32-bit integers, and in near the lanes that Level must give.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i RoundFour(const TLevelConstants& k,
                                                                     __m256d level, int& near) {
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255), half = _mm256_set1_pd(0.5);
  level = _mm256_min_pd(_mm256_max_pd(level, zero), top);
  const __m256d whole = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(level));
  const __m256d fraction = _mm256_sub_pd(level, whole);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  near = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(fraction, half), absMask),
                                          _mm256_set1_pd(k.Margin), _CMP_LE_OQ));
  const __m256d up = _mm256_and_pd(_mm256_cmp_pd(fraction, half, _CMP_GT_OQ), _mm256_set1_pd(1));
  return _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));  // whole numbers: exact
}

// Eight levels rounded and stored at once; the ones near a boundary from Level.
[[gnu::target("avx2"), gnu::always_inline]] inline void StoreEight(const TLevelConstants& k,
                                                                   __m256d level0, __m256d level1,
                                                                   const double* v, uint8_t* out) {
  int near0 = 0, near1 = 0;
  const __m128i r0 = RoundFour(k, level0, near0), r1 = RoundFour(k, level1, near1);
  const __m128i words = _mm_packus_epi32(r0, r1);  // 0 .. 255 throughout: no saturation
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  if (const int near = near0 | near1 << 4)
    for (int i = 0; i < 8; ++i)
      if (near & (1 << i)) out[i] = static_cast<uint8_t>(k.S.Level(v[i]));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d ClampedT(const TLevelConstants& k,
                                                                    __m256d d) {
  const __m256d t = _mm256_mul_pd(
      _mm256_sub_pd(_mm256_mul_pd(d, _mm256_set1_pd(k.InvRange)), _mm256_set1_pd(k.S.Stf.C0)),
      _mm256_set1_pd(k.InvWidth));
  return _mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), _mm256_set1_pd(1));
}

[[gnu::target("avx2")]] int VectorLevelsAvx2(const TLevelConstants& k, const double* v,
                                             uint8_t* out, int n) {
  const __m256d lo = _mm256_set1_pd(k.S.Lo), one = _mm256_set1_pd(1);
  const __m256d top = _mm256_set1_pd(255);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(v + x), lo);
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(v + x + 4), lo);
    __m256d level0, level1;
    if (k.Stf) {
      const __m256d t0 = ClampedT(k, d0), t1 = ClampedT(k, d1);
      const __m256d a = _mm256_set1_pd(k.A), b = _mm256_set1_pd(k.B), c = _mm256_set1_pd(k.C);
      const __m256d n0 = _mm256_mul_pd(a, t0), n1 = _mm256_mul_pd(a, t1);
      const __m256d e0 = _mm256_sub_pd(_mm256_mul_pd(b, t0), c);
      const __m256d e1 = _mm256_sub_pd(_mm256_mul_pd(b, t1), c);
      const __m256d r = _mm256_div_pd(one, _mm256_mul_pd(e0, e1));
      level0 = _mm256_mul_pd(top, _mm256_mul_pd(_mm256_mul_pd(n0, e1), r));
      level1 = _mm256_mul_pd(top, _mm256_mul_pd(_mm256_mul_pd(n1, e0), r));
    } else {
      level0 = _mm256_mul_pd(d0, _mm256_set1_pd(k.Scale));
      level1 = _mm256_mul_pd(d1, _mm256_set1_pd(k.Scale));
    }
    StoreEight(k, level0, level1, v + x, out + x);
  }
  return x;
}

}  // namespace

bool LevelCodeRuns(TTaviLevelCode code) {
  // The library's test also asks whether the system saves the AVX registers;
  // initialised here too, should a static constructor be the first to ask.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return code != TTaviLevelCode::Avx2 || avx2;
}

int VectorLevels(const TLevelConstants& k, const double* v, uint8_t* out, int n,
                 TTaviLevelCode code) {
  if (code == TTaviLevelCode::Best)
    code = LevelCodeRuns(TTaviLevelCode::Avx2) ? TTaviLevelCode::Avx2 : TTaviLevelCode::Sse2;
  switch (code) {
    case TTaviLevelCode::Sse2: return VectorLevelsSse2(k, v, out, n);
    case TTaviLevelCode::Avx2: return LevelCodeRuns(code) ? VectorLevelsAvx2(k, v, out, n) : 0;
    default: return 0;
  }
}
#else
bool LevelCodeRuns(TTaviLevelCode code) {
  return code == TTaviLevelCode::Scalar || code == TTaviLevelCode::Best;
}

int VectorLevels(const TLevelConstants&, const double*, uint8_t*, int, TTaviLevelCode) { return 0; }
#endif

int StretchSampleStep(int width, int height) {
  const float s = std::sqrt(static_cast<float>(width) * static_cast<float>(height) / 100000.0f);
  return std::max(1, static_cast<int>(std::lround(s)));
}

void AddStretchSamples(const TDoubleImage& plane, int step, std::vector<double>& samples) {
  const std::vector<double> grid = GridSamples(plane, step);
  samples.insert(samples.end(), grid.begin(), grid.end());
}

TTaviStretch LinearStretch(std::vector<double> samples, double lowPct, double highPct) {
  TTaviStretch s;
  if (samples.empty()) return s;
  const double n1 = static_cast<double>(samples.size() - 1);
  auto rank = [&](double pct) {
    return static_cast<size_t>(std::clamp(std::round(pct / 100 * n1), 0.0, n1));
  };
  const std::vector<double> q = OrderStatistics(std::move(samples), {rank(lowPct), rank(highPct)});
  s.Lo = q[0];
  s.Hi = q[1];
  if (!(s.Hi > s.Lo)) s.Hi = s.Lo + 1;
  return s;
}

TTaviStretch AutoStretch(const std::vector<double>& samples) {
  TTaviStretch s;
  s.Auto = true;
  if (samples.empty()) return s;
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  s.Lo = *lo;
  s.Hi = *hi;
  if (!(s.Hi > s.Lo)) s.Hi = s.Lo + 1;
  s.Stf = ComputeStf(samples, s.Lo, s.Hi);
  return s;
}

TTaviStretch PlanesStretch(const std::vector<const TDoubleImage*>& planes, double lowPct,
                           double highPct, bool logarithmic, bool automatic) {
  std::vector<double> samples;
  for (const TDoubleImage* p : planes)
    AddStretchSamples(*p, StretchSampleStep(p->Width(), p->Height()), samples);
  if (logarithmic)
    for (double& v : samples) v = LogDisplayValue(v);
  if (!samples.empty()) {
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    if (*lo == *hi && AllOneValue(planes)) return FlatStretch(*lo, automatic);
  }
  return automatic ? AutoStretch(samples) : LinearStretch(std::move(samples), lowPct, highPct);
}

std::vector<TTaviStretch> DisplayStretches(const std::vector<const TDoubleImage*>& planes,
                                           TTaviDisplayStretch mode, bool linked) {
  const bool automatic = mode == ldsAutoStf;
  if (linked && planes.size() > 1)
    return std::vector<TTaviStretch>(planes.size(),
                                     PlanesStretch(planes, 0.5, 99.8, false, automatic));
  std::vector<TTaviStretch> out;
  for (const TDoubleImage* p : planes)
    out.push_back(PlanesStretch({p}, 0.5, 99.8, false, automatic));
  return out;
}

std::vector<TByteMask> StretchToLevels(const std::vector<const TDoubleImage*>& planes,
                                       TTaviDisplayStretch mode, bool linked) {
  const std::vector<TTaviStretch> stretches = DisplayStretches(planes, mode, linked);
  std::vector<TByteMask> levels;
  for (size_t k = 0; k < planes.size(); ++k) {
    TByteMask out(planes[k]->Width(), planes[k]->Height(), TPlaneNoFill{});
    StretchRows(*planes[k], stretches[k], out);
    levels.push_back(std::move(out));
  }
  return levels;
}
