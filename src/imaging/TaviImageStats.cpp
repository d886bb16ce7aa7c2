#include "imaging/TaviImageStats.h"

#include <algorithm>
#include <cmath>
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

struct THotFix {
  int X;
  double Value;
};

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

double Percentile(const TDoubleImage& plane, double p) {
  if (plane.Empty()) return 0;
  const int step = GridStep(plane.Width(), plane.Height(), 200000.0f);
  std::vector<double> samples;
  for (int y = 0; y < plane.Height(); y += step) {
    const double* row = plane[y];
    for (int x = 0; x < plane.Width(); x += step)
      if (std::isfinite(row[x])) samples.push_back(row[x]);
  }
  if (samples.empty()) return 0;
  const double n1 = static_cast<double>(samples.size() - 1);
  const double pos = std::clamp(std::round(n1 * p / 100), 0.0, n1);
  return KthSmallest(samples, static_cast<size_t>(pos));
}

int ReplaceHotPixels(TDoubleImage& plane, double k) {
  if (plane.Width() <= 2 || plane.Height() <= 2) return 0;
  double sigma = 0;
  if (!NoiseSigma(plane, sigma)) return 0;
  const double h = k * sigma;
  std::vector<std::vector<THotFix>> fixes(static_cast<size_t>(plane.Height()));
  ForEachRowRange(0, plane.Height() - 1, 16, [&](int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = 0; x < plane.Width(); ++x) {
        double value = 0;
        if (HotPixelFix(plane, x, y, h, value)) fixes[static_cast<size_t>(y)].push_back({x, value});
      }
  });
  int count = 0;
  for (int y = 0; y < plane.Height(); ++y)
    for (const THotFix& f : fixes[static_cast<size_t>(y)]) {
      plane[y][f.X] = f.Value;
      ++count;
    }
  return count;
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
  struct TMosaicFix {
    int X, Y;
    double Value;
  };
  std::vector<TMosaicFix> fixes;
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
  for (const TMosaicFix& f : fixes) mosaic[f.Y][f.X] = f.Value;
  return static_cast<int>(fixes.size());
}
