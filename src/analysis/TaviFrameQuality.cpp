#include "analysis/TaviFrameQuality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/TaviMedian.h"
#include "analysis/TaviStars.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"

namespace {

constexpr int kMinFrameSide = 16;
constexpr int kQualityStars = 200;
constexpr double kTaps[5] = {0.0625, 0.25, 0.375, 0.25, 0.0625};
constexpr int kSharpBandRows = 32;
// Isolated outliers: beyond 8 noise from the neighbours' median and 10 times
// the neighbours' own distance from it.
constexpr double kOutlierNoise = 8, kOutlierSpread = 10;
// A frame whose smoothed plane stays within 5 noise of the background has no
// detail to be sharp (the smoothed noise keeps within about 1.5 noise).
constexpr double kSignalNoise = 5;

constexpr std::array<const char*, 5> kImageUseNames = {"used", "reference", "rejected-quality",
                                                       "rejected-manual", "stacked"};

bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// General format, 7 significant digits; unknown and infinite values stay empty.
std::string QualityNumber(double v) { return std::isfinite(v) ? Format("%.7g", v) : std::string(); }

int32_t RoundedCount(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);
  return static_cast<int32_t>(std::clamp(r, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

bool TTaviFrameQuality::operator==(const TTaviFrameQuality& o) const {
  return Valid == o.Valid && Stars == o.Stars && SameNumber(Hfr, o.Hfr) &&
         SameNumber(Fwhm, o.Fwhm) && SameNumber(Ecc, o.Ecc) && SameNumber(Sharp, o.Sharp) &&
         SameNumber(Bg, o.Bg) && SameNumber(Noise, o.Noise) && SameNumber(Peak, o.Peak) &&
         SameNumber(Sat, o.Sat) && SameNumber(Score, o.Score);
}

std::string QualityToText(const TTaviFrameQuality& q) {
  if (!q.Valid) return std::string();
  return Format("Stars=%d;Hfr=%s;Fwhm=%s;Ecc=%s;Sharp=%s;Bg=%s;Noise=%s;Peak=%s;Sat=%s;Score=%s",
                q.Stars, QualityNumber(q.Hfr), QualityNumber(q.Fwhm), QualityNumber(q.Ecc),
                QualityNumber(q.Sharp), QualityNumber(q.Bg), QualityNumber(q.Noise),
                QualityNumber(q.Peak), QualityNumber(q.Sat), QualityNumber(q.Score));
}

TTaviFrameQuality QualityFromText(std::string_view text) {
  TTaviFrameQuality q;
  if (Trim(text).empty()) return q;
  for (const std::string& part : SplitText(text, ';')) {
    size_t eq = part.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = LowerCase(Trim(part.substr(0, eq)));
    double v = ParseFloatText(part.substr(eq + 1), kNaN);
    if (key == "stars")
      q.Stars = RoundedCount(v);
    else if (key == "hfr")
      q.Hfr = v;
    else if (key == "fwhm")
      q.Fwhm = v;
    else if (key == "ecc")
      q.Ecc = v;
    else if (key == "sharp")
      q.Sharp = v;
    else if (key == "bg")
      q.Bg = v;
    else if (key == "noise")
      q.Noise = v;
    else if (key == "peak")
      q.Peak = v;
    else if (key == "sat")
      q.Sat = v;
    else if (key == "score")
      q.Score = v;
  }
  q.Valid = true;
  return q;
}

std::string ImageUseName(TTaviImageUse use) {
  int i = static_cast<int>(use);
  return (i >= 0 && i < static_cast<int>(kImageUseNames.size())) ? kImageUseNames[i]
                                                                 : kImageUseNames[0];
}

TTaviImageUse ImageUseFromName(std::string_view text) {
  std::string t = Trim(text);
  for (size_t i = 0; i < kImageUseNames.size(); ++i)
    if (SameText(t, kImageUseNames[i])) return static_cast<TTaviImageUse>(i);
  return liuUsed;
}

namespace {

// Sum of the squared coefficients of the 5 x 5 binomial smoothing followed by
// the 4-neighbour Laplacian: the gain of white noise through the sharpness
// filter.
double SharpnessNoiseGain() {
  double k[7][7] = {};
  const int taps[5][3] = {{0, 0, -4}, {-1, 0, 1}, {1, 0, 1}, {0, -1, 1}, {0, 1, 1}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (const auto& t : taps) k[i + 1 + t[0]][j + 1 + t[1]] += t[2] * kTaps[i] * kTaps[j];
  double sum = 0;
  for (const auto& row : k)
    for (double c : row) sum += c * c;
  return sum;
}

// Smoothing along a row, edges clamped.
void SmoothRow(const double* in, int w, double* out) {
  auto at = [&](int x) { return in[std::clamp(x, 0, w - 1)]; };
  for (int x = 0; x < w; ++x) {
    if (x >= 2 && x < w - 2) {
      out[x] = kTaps[0] * in[x - 2] + kTaps[1] * in[x - 1] + kTaps[2] * in[x] +
               kTaps[3] * in[x + 1] + kTaps[4] * in[x + 2];
    } else {
      out[x] = kTaps[0] * at(x - 2) + kTaps[1] * at(x - 1) + kTaps[2] * at(x) +
               kTaps[3] * at(x + 1) + kTaps[4] * at(x + 2);
    }
  }
}

struct TRowSums {
  double Sum = 0, Sum2 = 0;
  long long Count = 0;
  double Peak = 0;  // largest distance of the smoothed plane from the background
};

// The replacement of one pixel of a row.
struct TFix {
  int X = 0;
  double Value = 0;
};

// What the sharpness measures against: the background and the noise, and
// the pixels that are left out, by row.
struct TSharpCtx {
  const TDoubleImage& Img;
  double Background = 0;
  double Noise = 0;
  std::vector<std::vector<TFix>> Fixes;
};

// An isolated single-pixel outlier (a hot pixel, a cosmic ray) stands out
// from the median of its neighbours by more than 8 noise and by ten times
// more than the neighbours differ from it themselves; a star's peak has
// neighbours that fall off with it and never does.
bool IsIsolatedOutlier(const TSharpCtx& ctx, int x, int y, double median) {
  const double step = std::fabs(ctx.Img[y][x] - median);
  if (!(step > kOutlierNoise * ctx.Noise)) return false;
  double spread = 0;
  for (int yy = std::max(0, y - 1); yy <= std::min(ctx.Img.Height() - 1, y + 1); ++yy)
    for (int xx = std::max(0, x - 1); xx <= std::min(ctx.Img.Width() - 1, x + 1); ++xx)
      if ((xx != x || yy != y) && std::isfinite(ctx.Img[yy][xx]))
        spread = std::max(spread, std::fabs(ctx.Img[yy][xx] - median));
  return step > kOutlierSpread * spread;
}

// Whether v lies beyond both row neighbours, on the same side, by more than
// reach, or has no value: the cheap test that almost every pixel fails (on
// a star's flank one neighbour is brighter and the other fainter).
inline bool MayStandOut(double left, double v, double right, double reach) {
  const double a = v - left, b = v - right;
  return ((a > reach) & (b > reach)) | ((a < -reach) & (b < -reach)) | (v != v);
}

// The isolated single-pixel outliers and the values that are not finite of
// row y, each replaced by the median of its neighbours: such pixels are no
// image detail. Only pixels beyond both row neighbours by 0.9 x 8 noise can
// be outliers.
std::vector<TFix> RowFixes(const TSharpCtx& ctx, int y) {
  const int w = ctx.Img.Width();
  const double* row = ctx.Img[y];
  std::vector<TFix> fixes;
  auto examine = [&](int x) {
    const double median = NeighbourhoodMedian(ctx.Img, x, y, false);
    if (!std::isfinite(row[x]))
      fixes.push_back({x, std::isfinite(median) ? median : ctx.Background});
    else if (IsIsolatedOutlier(ctx, x, y, median))
      fixes.push_back({x, median});
  };
  const double reach = 0.9 * kOutlierNoise * ctx.Noise;
  if (MayStandOut(row[1], row[0], row[1], reach)) examine(0);
  int x = 1;
#if defined(__SSE2__)
  // The same test on two pixels at once, four per round.
  const __m128d up = _mm_set1_pd(reach), down = _mm_set1_pd(-reach);
  auto pair = [&](int at) {
    const __m128d v = _mm_loadu_pd(row + at);
    const __m128d a = _mm_sub_pd(v, _mm_loadu_pd(row + at - 1));
    const __m128d b = _mm_sub_pd(v, _mm_loadu_pd(row + at + 1));
    const __m128d above = _mm_and_pd(_mm_cmpgt_pd(a, up), _mm_cmpgt_pd(b, up));
    const __m128d below = _mm_and_pd(_mm_cmplt_pd(a, down), _mm_cmplt_pd(b, down));
    return _mm_or_pd(_mm_or_pd(above, below), _mm_cmpunord_pd(v, v));
  };
  for (; x + 4 < w; x += 4) {
    const __m128d first = pair(x), second = pair(x + 2);
    if (_mm_movemask_pd(_mm_or_pd(first, second))) [[unlikely]] {
      const int hits = _mm_movemask_pd(first) | _mm_movemask_pd(second) << 2;
      for (int i = 0; i < 4; ++i)
        if (hits >> i & 1) examine(x + i);
    }
  }
#endif
  for (; x + 1 < w; ++x)
    if (MayStandOut(row[x - 1], row[x], row[x + 1], reach)) examine(x);
  if (MayStandOut(row[w - 2], row[w - 1], row[w - 2], reach)) examine(w - 1);
  return fixes;
}

// Row y with its fixes: the plane's own row when there are none.
const double* FixedRow(const TSharpCtx& ctx, int y, std::vector<double>& buffer) {
  const double* row = ctx.Img[y];
  const std::vector<TFix>& fixes = ctx.Fixes[static_cast<size_t>(y)];
  if (fixes.empty()) return row;
  buffer.assign(row, row + ctx.Img.Width());
  for (const TFix& f : fixes) buffer[static_cast<size_t>(f.X)] = f.Value;
  return buffer.data();
}

// Laplacian sums of the smoothed plane for rows from..to (all within
// 3..height-4, so no clamping across rows is needed), in bands that keep
// the smoothed rows small.
void LaplacianRows(const TSharpCtx& ctx, int from, int to, std::vector<TRowSums>& sums) {
  const int w = ctx.Img.Width();
  std::vector<double> clean, hs, vs;
  for (int a = from; a <= to; a += kSharpBandRows) {
    const int b = std::min(to, a + kSharpBandRows - 1);
    const int h0 = a - 3, nh = b - a + 7;  // rows smoothed along x
    const int v0 = a - 1, nv = b - a + 3;  // rows smoothed along both
    hs.resize(static_cast<size_t>(nh) * w);
    vs.resize(static_cast<size_t>(nv) * w);
    for (int i = 0; i < nh; ++i)
      SmoothRow(FixedRow(ctx, h0 + i, clean), w, &hs[static_cast<size_t>(i) * w]);
    for (int i = 0; i < nv; ++i) {
      const double* r[5];
      for (int k = 0; k < 5; ++k) r[k] = &hs[static_cast<size_t>(i + k) * w];
      double* out = &vs[static_cast<size_t>(i) * w];
      for (int x = 0; x < w; ++x)
        out[x] = kTaps[0] * r[0][x] + kTaps[1] * r[1][x] + kTaps[2] * r[2][x] + kTaps[3] * r[3][x] +
                 kTaps[4] * r[4][x];
    }
    for (int y = a; y <= b; ++y) {
      const double* up = &vs[static_cast<size_t>(y - 1 - v0) * w];
      const double* row = &vs[static_cast<size_t>(y - v0) * w];
      const double* down = &vs[static_cast<size_t>(y + 1 - v0) * w];
      TRowSums s;
      // The smoothed plane changes little from one pixel to the next: its
      // peak on a grid of every second pixel.
      for (int x = 3; y % 2 == 0 && x <= w - 4; x += 2)
        s.Peak = std::max(s.Peak, std::fabs(row[x] - ctx.Background));
      for (int x = 3; x <= w - 4; ++x) {
        double d = row[x - 1] + row[x + 1] + up[x] + down[x] - 4 * row[x];
        if (!std::isfinite(d)) continue;
        s.Sum += d;
        s.Sum2 += d * d;
        ++s.Count;
      }
      sums[static_cast<size_t>(y)] = s;
    }
  }
}

int SampleStep(const TDoubleImage& img) {
  double n = std::sqrt(double(img.Width()) * img.Height() / 200000);
  return static_cast<int>(std::max(1LL, RoundHalfEven(n)));
}

// The 99.5 % level of a sparse grid of the plane.
double HighLevel(const TDoubleImage& img) {
  const int t = SampleStep(img);
  std::vector<double> v;
  for (int y = 0; y < img.Height(); y += t)
    for (int x = 0; x < img.Width(); x += t)
      if (std::isfinite(img[y][x])) v.push_back(img[y][x]);
  if (v.empty()) return kNaN;
  auto k = static_cast<long>(RoundHalfEven((double(v.size()) - 1) * 0.995));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[static_cast<size_t>(k)];
}

void PeakAndSaturation(const TDoubleImage& img, double saturation, TTaviFrameQuality& q) {
  const int h = img.Height(), w = img.Width();
  std::vector<double> rowMax(static_cast<size_t>(h), -INFINITY);
  std::vector<long long> rowSat(static_cast<size_t>(h), 0);
  const double level = 0.999 * saturation;
  ParallelFor(
      0, h - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) {
          const double* row = img[y];
          double m = -INFINITY;
          long long n = 0;
          for (int x = 0; x < w; ++x) {
            if (row[x] > m) m = row[x];
            if (row[x] >= level) ++n;
          }
          // NaN and -infinity fail both tests; a row with +infinity, which is
          // no value either, is counted again without it.
          if (m == INFINITY) {
            m = -INFINITY;
            n = 0;
            for (int x = 0; x < w; ++x)
              if (row[x] < INFINITY) {
                m = std::max(m, row[x]);
                n += row[x] >= level;
              }
          }
          rowMax[static_cast<size_t>(y)] = m;
          rowSat[static_cast<size_t>(y)] = n;
        }
      },
      16);
  double peak = *std::max_element(rowMax.begin(), rowMax.end());
  q.Peak = peak == -INFINITY ? kNaN : peak;
  long long sat = std::accumulate(rowSat.begin(), rowSat.end(), 0LL);
  q.Sat = saturation > 0 ? double(sat) / (double(w) * h) : 0.0;
}

double MedianOf(const TTaviStarMeasures& stars, double TTaviStarMeasure::*field) {
  std::vector<double> v;
  v.reserve(stars.size());
  for (const TTaviStarMeasure& s : stars) v.push_back(s.*field);
  return MedianInPlace(v);
}

}  // namespace

double FrameSharpness(const TDoubleImage& img, double background, double noise) {
  const int w = img.Width(), h = img.Height();
  if (w < kMinFrameSide || h < kMinFrameSide) return kNaN;
  TSharpCtx ctx{img, background, noise, std::vector<std::vector<TFix>>(static_cast<size_t>(h))};
  ParallelFor(
      0, h - 1,
      [&](int from, int to) {
        for (int y = from; y <= to; ++y) ctx.Fixes[static_cast<size_t>(y)] = RowFixes(ctx, y);
      },
      16);
  std::vector<TRowSums> sums(static_cast<size_t>(h));
  ParallelFor(
      3, h - 4, [&](int from, int to) { LaplacianRows(ctx, from, to, sums); }, 16);
  TRowSums total;
  for (const TRowSums& s : sums) {
    total.Sum += s.Sum;
    total.Sum2 += s.Sum2;
    total.Count += s.Count;
    total.Peak = std::max(total.Peak, s.Peak);
  }
  if (total.Count < 10) return kNaN;
  // Nothing stands out of the noise: no detail whose sharpness could count.
  if (!(total.Peak > kSignalNoise * ctx.Noise)) return 0.0;
  double n = double(total.Count), mean = total.Sum / n;
  static const double gain = SharpnessNoiseGain();
  float var = static_cast<float>(total.Sum2 / n - mean * mean - noise * noise * gain);
  if (!std::isfinite(var)) return kNaN;  // values beyond any image's range
  if (!(var > 0)) var = 0;
  double range = HighLevel(img) - background;
  return range > 0 ? var / (range * range) * 10000 : 0.0;
}

TTaviFrameQuality MeasureFrameQuality(const TDoubleImage& plane, double saturation,
                                      TTaviStarMeasures* starsOut) {
  TTaviFrameQuality q;
  if (starsOut) starsOut->clear();
  if (plane.Width() < kMinFrameSide || plane.Height() < kMinFrameSide) return q;
  double bg = 0, noise = 0;
  TTaviStarMeasures stars = DetectStars(plane, saturation, kQualityStars, bg, noise);
  q.Valid = true;
  q.Bg = bg;
  q.Noise = noise;
  q.Stars = static_cast<int32_t>(stars.size());
  q.Hfr = MedianOf(stars, &TTaviStarMeasure::Hfr);
  q.Fwhm = MedianOf(stars, &TTaviStarMeasure::Fwhm);
  q.Ecc = MedianOf(stars, &TTaviStarMeasure::Ecc);
  q.Sharp = FrameSharpness(plane, bg, noise);
  PeakAndSaturation(plane, saturation, q);
  if (starsOut) *starsOut = std::move(stars);
  return q;
}

void ScoreFrames(TTaviFrameQualities& group) {
  std::vector<double> counts, refs;
  for (const TTaviFrameQuality& q : group)
    if (q.Valid) counts.push_back(q.Stars);
  const double m = MedianInPlace(counts);
  const bool starMode = m >= 3;
  for (const TTaviFrameQuality& q : group)
    if (q.Valid) refs.push_back(starMode ? q.Hfr : q.Sharp);
  const double r = MedianInPlace(refs);  // unknown values are left out
  for (TTaviFrameQuality& q : group) {
    q.Score = kNaN;  // a score of an earlier scoring never survives
    if (!q.Valid || std::isnan(r)) continue;
    if (!starMode) {
      q.Score = (!std::isnan(q.Sharp) && r > 0) ? q.Sharp / r : 0.0;
    } else if (std::isnan(q.Hfr) || q.Hfr <= 0) {
      q.Score = 0;
    } else {
      double quality = r / q.Hfr;
      if (q.Ecc > 0.5) quality *= 1 - (q.Ecc - 0.5);
      float c = static_cast<float>(std::max(1.0, 0.8 * m));
      float k = static_cast<float>(std::min(1.0, q.Stars / double(c)));
      q.Score = quality * k;
    }
    if (!std::isnan(q.Sat)) q.Score *= 1 - std::min(0.5, 50 * q.Sat);
  }
}

TTaviKeepFlags KeepBest(const TTaviFrameQualities& qualities, double percent) {
  TTaviKeepFlags flags(qualities.size(), 1);
  std::vector<size_t> order;
  for (size_t i = 0; i < qualities.size(); ++i)
    if (!std::isnan(qualities[i].Score)) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return qualities[a].Score > qualities[b].Score; });
  const size_t n = order.size();
  double p = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  size_t k = static_cast<size_t>(std::max(1.0, std::ceil(p * double(n) / 100 - 1e-9)));
  for (size_t i = std::min(k, n); i < n; ++i) flags[order[i]] = 0;
  return flags;
}
