#include "imaging/TaviImageStats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/TaviRowLoop.h"

namespace {

// Grid step for about `target` samples of a plane, in single precision.
int GridStep(int width, int height, float target) {
  const float s = std::sqrt(static_cast<float>(width) * static_cast<float>(height) / target);
  return std::max(1, static_cast<int>(std::lround(s)));
}

double KthSmallest(std::vector<double>& values, size_t k) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
  return values[k];
}

// Puts the values of the given ranks (0 = the smallest) at their places, as
// sorting would, by splitting the range at the middle rank and each half in
// turn.
void SelectRanks(std::vector<double>& values, std::vector<size_t> ranks) {
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  struct TPart {
    size_t First, Last, RankFirst, RankLast;  // values [First, Last), ranks [RankFirst, RankLast)
  };
  std::vector<TPart> parts{{0, values.size(), 0, ranks.size()}};
  while (!parts.empty()) {
    const TPart p = parts.back();
    parts.pop_back();
    if (p.RankFirst >= p.RankLast) continue;
    const size_t mid = (p.RankFirst + p.RankLast) / 2, k = ranks[mid];
    std::nth_element(values.begin() + static_cast<long>(p.First),
                     values.begin() + static_cast<long>(k),
                     values.begin() + static_cast<long>(p.Last));
    parts.push_back({p.First, k, p.RankFirst, mid});
    parts.push_back({k + 1, p.Last, mid + 1, p.RankLast});
  }
}

constexpr size_t kBuckets = size_t(1) << 16;
// Below this many values a selection beats a counting pass.
constexpr size_t kSelectDirectly = 4096;

struct TRankWanted {
  size_t Rank;    // among the values of the pass
  size_t Output;  // index into the result
};

void SelectWanted(std::vector<double>& values, const std::vector<TRankWanted>& wanted,
                  std::vector<double>& out) {
  std::vector<size_t> ranks;
  for (const TRankWanted& w : wanted) ranks.push_back(w.Rank);
  SelectRanks(values, ranks);
  for (const TRankWanted& w : wanted) out[w.Output] = values[w.Rank];
}

// The wanted ranks of the values: counted into buckets of equal width
// between the smallest and the largest value (the bucket of a value never
// falls as the value grows, so the buckets keep the order), then each wanted
// rank is looked for among the values of its bucket alone; a bucket that
// holds nearly all values (a far outlier widens the buckets) is selected in.
void SelectByBuckets(std::vector<double>& values, std::vector<TRankWanted> wanted,
                     std::vector<double>& out) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double low = *lo, scale = (kBuckets - 1) / (*hi - *lo);
  if (values.size() <= kSelectDirectly || !(scale > 0) || !std::isfinite(scale) ||
      wanted.size() >= 65535) {
    SelectWanted(values, wanted, out);
    return;
  }
  auto bucket = [&](double v) {
    return std::min(static_cast<size_t>((v - low) * scale), kBuckets - 1);
  };
  std::vector<uint32_t> counts(kBuckets, 0);
  for (double v : values) ++counts[bucket(v)];
  std::sort(wanted.begin(), wanted.end(),
            [](const TRankWanted& a, const TRankWanted& b) { return a.Rank < b.Rank; });
  // The buckets that hold wanted ranks, each with its ranks within it.
  struct TPart {
    std::vector<double> Values;
    std::vector<TRankWanted> Wanted;
  };
  std::vector<TPart> parts;
  std::vector<uint16_t> partOf(kBuckets, 0);  // 1 + index into parts, 0: none
  size_t below = 0, b = 0;
  for (const TRankWanted& w : wanted) {
    while (below + counts[b] <= w.Rank) below += counts[b++];
    if (partOf[b] == 0) {
      parts.emplace_back();
      parts.back().Values.reserve(counts[b]);
      partOf[b] = static_cast<uint16_t>(parts.size());
    }
    parts[partOf[b] - 1u].Wanted.push_back({w.Rank - below, w.Output});
  }
  for (double v : values)
    if (const uint16_t p = partOf[bucket(v)]) parts[p - 1u].Values.push_back(v);
  for (TPart& p : parts)
    if (p.Values.size() > values.size() / 16 * 15)
      SelectWanted(p.Values, p.Wanted, out);
    else
      SelectByBuckets(p.Values, std::move(p.Wanted), out);
}

// Robust noise sigma from differences of horizontal neighbours on a grid;
// false when there are too few of them to judge.
bool NoiseSigma(const TDoubleImage& plane, double& sigma) {
  const int step = GridStep(plane.Width(), plane.Height(), 200000.0f);
  std::vector<double> diffs;
  for (int y = 0; y < plane.Height(); y += step) {
    const double* row = plane[y];
    for (int x = 0; x < plane.Width() - 1; x += step) {
      const double d = std::fabs(row[x + 1] - row[x]);
      if (std::isfinite(d)) diffs.push_back(d);
    }
  }
  if (diffs.size() <= 15) return false;
  sigma = 1.4826 * KthSmallest(diffs, diffs.size() / 2) / std::sqrt(2.0);
  if (!(sigma > 0)) sigma = 1e-9;
  return true;
}

// The replacement of pixel (x, y), read from the uncorrected plane, or false.
bool HotPixelFix(const TDoubleImage& plane, int x, int y, double h, double& value) {
  const int w = plane.Width(), ht = plane.Height();
  const double* row = plane[y];
  const double v = row[x];
  if (x > 0 && !(v - row[x - 1] > h)) return false;
  if (x < w - 1 && !(v - row[x + 1] > h)) return false;
  double n[8];
  int i = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0)
        n[i++] = plane[std::clamp(y + dy, 0, ht - 1)][std::clamp(x + dx, 0, w - 1)];
  std::sort(n, n + 8);
  const double lo = n[0], hi = n[7];
  if (!(v - hi > h && v - hi > 0.8 * (v - lo))) return false;
  value = (n[3] + n[4]) / 2;
  return true;
}

// The pixels of one site of the 2 x 2 cell: one colour of a mosaic.
TDoubleImage SitePlane(const TDoubleImage& mosaic, int ox, int oy) {
  const int w = (mosaic.Width() - ox + 1) / 2, h = (mosaic.Height() - oy + 1) / 2;
  TDoubleImage site(std::max(w, 0), std::max(h, 0), TPlaneNoFill{});
  for (int y = 0; y < site.Height(); ++y)
    for (int x = 0; x < site.Width(); ++x) site[y][x] = mosaic[2 * y + oy][2 * x + ox];
  return site;
}

// A star lights the adjacent pixels of every colour; a hot pixel stands above
// all eight of its mosaic neighbours as above its own colour's.
bool StandsOutOfTheMosaic(const TDoubleImage& mosaic, int x, int y, double h) {
  const int w = mosaic.Width(), ht = mosaic.Height();
  const double v = mosaic[y][x];
  double lo = v, hi = -std::numeric_limits<double>::infinity();
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) {
        const double n = mosaic[std::clamp(y + dy, 0, ht - 1)][std::clamp(x + dx, 0, w - 1)];
        lo = std::min(lo, n);
        hi = std::max(hi, n);
      }
  return v - hi > h && v - hi > 0.8 * (v - lo);
}

}  // namespace

bool HasValues(const TDoubleImage& plane) {
  const auto& v = plane.Samples();
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

std::vector<double> GridSamples(const TDoubleImage& plane, int step) {
  step = std::max(1, step);
  const int gridRows = (plane.Height() + step - 1) / step;
  // Each sample lies on a cache line of its own: the rows are read by the
  // workers, each into its own list, and joined in order.
  std::vector<std::vector<double>> rows(static_cast<size_t>(std::max(gridRows, 0)));
  ForEachRowRange(0, gridRows - 1, 8, [&](int r0, int r1) {
    for (int r = r0; r <= r1; ++r) {
      const double* row = plane[r * step];
      std::vector<double>& out = rows[static_cast<size_t>(r)];
      out.reserve(static_cast<size_t>((plane.Width() + step - 1) / step));
      for (int x = 0; x < plane.Width(); x += step)
        if (std::isfinite(row[x])) out.push_back(row[x]);
    }
  });
  size_t count = 0;
  for (const std::vector<double>& r : rows) count += r.size();
  std::vector<double> samples;
  samples.reserve(count);
  for (const std::vector<double>& r : rows) samples.insert(samples.end(), r.begin(), r.end());
  return samples;
}

double Percentile(const TDoubleImage& plane, double p) { return Percentiles(plane, {p})[0]; }

std::vector<double> Percentiles(const TDoubleImage& plane, const std::vector<double>& ps) {
  if (plane.Empty()) return std::vector<double>(ps.size(), 0.0);
  return SamplePercentiles(GridSamples(plane, PercentileStep(plane.Width(), plane.Height())), ps);
}

int PercentileStep(int width, int height) { return GridStep(width, height, 200000.0f); }

std::vector<double> SamplePercentiles(std::vector<double> samples, const std::vector<double>& ps) {
  std::vector<double> out(ps.size(), 0.0);
  if (samples.empty()) return out;
  const double n1 = static_cast<double>(samples.size() - 1);
  std::vector<size_t> ranks;
  for (double p : ps)
    ranks.push_back(static_cast<size_t>(std::clamp(std::round(n1 * p / 100), 0.0, n1)));
  return OrderStatistics(std::move(samples), ranks);
}

std::vector<double> OrderStatistics(std::vector<double> values, const std::vector<size_t>& ranks) {
  std::vector<double> out(ranks.size(), 0.0);
  std::vector<TRankWanted> wanted;
  for (size_t i = 0; i < ranks.size(); ++i)
    if (ranks[i] < values.size()) wanted.push_back({ranks[i], i});
  if (!wanted.empty()) SelectByBuckets(values, std::move(wanted), out);
  return out;
}

std::vector<TTaviPixelFix> HotPixelFixes(const TDoubleImage& plane, double k) {
  if (plane.Width() <= 2 || plane.Height() <= 2) return {};
  double sigma = 0;
  if (!NoiseSigma(plane, sigma)) return {};
  const double h = k * sigma;
  std::vector<std::vector<TTaviPixelFix>> rows(static_cast<size_t>(plane.Height()));
  ForEachRowRange(0, plane.Height() - 1, 16, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = 0; x < plane.Width(); ++x) {
        double value = 0;
        if (HotPixelFix(plane, x, y, h, value))
          rows[static_cast<size_t>(y)].push_back({x, y, value});
      }
  });
  std::vector<TTaviPixelFix> fixes;
  for (const std::vector<TTaviPixelFix>& row : rows)
    fixes.insert(fixes.end(), row.begin(), row.end());
  return fixes;
}

int ReplaceHotPixels(TDoubleImage& plane, double k) {
  const std::vector<TTaviPixelFix> fixes = HotPixelFixes(plane, k);
  for (const TTaviPixelFix& f : fixes) plane[f.Y][f.X] = f.Value;
  return static_cast<int>(fixes.size());
}

int BinFactor(int width, int height, int maximum) {
  if (maximum < 16) return 1;
  const long long side = std::max({width, height, 0});
  return static_cast<int>(std::max(1LL, (side + maximum - 1) / maximum));
}

TDoubleImage BinPlane(const TDoubleImage& plane, int d) {
  if (d <= 1) return plane;
  const int w = plane.Width() / d, h = plane.Height() / d;
  TDoubleImage out(w, h, TPlaneNoFill{});
  const double scale = static_cast<float>(1.0 / (static_cast<double>(d) * d));
  ForEachRowRange(0, h - 1, 8, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int yy = y * d; yy < (y + 1) * d; ++yy) {
          const double* row = plane[yy];
          for (int xx = x * d; xx < (x + 1) * d; ++xx) sum += row[xx];
        }
        out[y][x] = sum * scale;
      }
  });
  return out;
}

int ReplaceMosaicHotPixels(TDoubleImage& mosaic, double k) {
  std::vector<TTaviPixelFix> fixes;
  for (int oy = 0; oy < 2; ++oy)
    for (int ox = 0; ox < 2; ++ox) {
      const TDoubleImage site = SitePlane(mosaic, ox, oy);
      double sigma = 0;
      if (site.Width() <= 2 || site.Height() <= 2 || !NoiseSigma(site, sigma)) continue;
      const double h = k * sigma;
      for (int y = 0; y < site.Height(); ++y)
        for (int x = 0; x < site.Width(); ++x) {
          double value = 0;
          if (HotPixelFix(site, x, y, h, value) &&
              StandsOutOfTheMosaic(mosaic, 2 * x + ox, 2 * y + oy, h))
            fixes.push_back({2 * x + ox, 2 * y + oy, value});
        }
    }
  for (const TTaviPixelFix& f : fixes) mosaic[f.Y][f.X] = f.Value;
  return static_cast<int>(fixes.size());
}
