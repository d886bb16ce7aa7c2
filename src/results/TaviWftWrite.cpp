#include "results/TaviWftWrite.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

// An exact 0 marks a point outside the pupil in DFTFringe's files.
constexpr double kInsideZero = 1e-9;

// The file's pupil: the whole grid, its outline through the outermost
// sample centres, as the reader maps a grid onto its own samples.
struct TFilePupil {
  int N = 0;
  double C = 0, R = 0;            // centre and radius of the outline, in samples
  double Ox = 0, Oy = 0, Or = 0;  // the obstruction; Or 0 = none
  bool Inside(int x, int y) const {
    const double dx = x - C, dy = y - C;
    if (dx * dx + dy * dy > R * R + 1e-9) return false;
    const double ex = x - Ox, ey = y - Oy;
    return !(Or > 0 && ex * ex + ey * ey <= Or * Or);
  }
};

TFilePupil PupilOf(const TTaviWftData& map) {
  TFilePupil p;
  p.N = map.GridSize;
  p.C = p.R = (p.N - 1) / 2.0;
  if (map.ObstructionRatio > 0) {
    p.Or = map.ObstructionRatio * p.R;
    p.Ox = p.C + map.ObstructionX * (p.R + 0.5);
    p.Oy = p.C + map.ObstructionY * (p.R + 0.5);
  }
  return p;
}

// The terms of the smooth surface the rim is extrapolated with: up to the
// fourth radial order, so that a steep defocus (a nulled map has the null's
// own) continues across the rim instead of levelling off there.
constexpr int kRimFitTerms = 15;

// The samples in waves, file row 0 at the bottom (the grid's last row). The
// points inside the outline without data take the mean of their neighbours
// ring by ring, of what the neighbours depart from the smooth fit.
std::vector<double> FileSamples(const TTaviWftData& map, const TFilePupil& p, double lambda) {
  const int n = p.N;
  std::vector<double> waves(static_cast<size_t>(n) * n, 0.0);
  enum : uint8_t { kOutside, kValue, kToFill };
  std::vector<uint8_t> state(waves.size(), kOutside);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const size_t k = static_cast<size_t>(y) * n + x;
      const int row = n - 1 - y;
      if (!p.Inside(x, y)) continue;  // 0 outside, as DFTFringe writes its maps
      if (map.Mask[row][x]) {
        waves[k] = map.Map[row][x] / lambda;
        state[k] = kValue;
      } else {
        state[k] = kToFill;
      }
    }
  TDoubleVector fit;
  if (!FitMapZernike(map.Map, map.Mask, kRimFitTerms, fit)) fit.clear();
  std::vector<double> smooth(waves.size(), kNaN);  // computed where the fill needs it
  auto smoothAt = [&](int x, int y) {
    double& v = smooth[static_cast<size_t>(y) * n + x];
    if (std::isnan(v))
      v = fit.empty() ? 0 : ZernikeSum(fit, PupilX(x, n), PupilY(n - 1 - y, n), 0) / lambda;
    return v;
  };
  std::vector<std::pair<size_t, double>> filled;
  // Ring by ring inwards from the data, until every point inside has a value.
  for (;;) {
    filled.clear();
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const size_t k = static_cast<size_t>(y) * n + x;
        if (state[k] != kToFill) continue;
        double sum = 0;
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= n || yy >= n) continue;
            const size_t kk = static_cast<size_t>(yy) * n + xx;
            if (state[kk] != kValue) continue;
            sum += waves[kk] - smoothAt(xx, yy);
            ++count;
          }
        if (count) filled.emplace_back(k, sum / count + smoothAt(x, y));
      }
    if (filled.empty()) break;
    for (const auto& [k, v] : filled) {
      waves[k] = v;
      state[k] = kValue;
    }
  }
  for (size_t k = 0; k < waves.size(); ++k)
    if (state[k] == kValue && waves[k] == 0) waves[k] = kInsideZero;
  return waves;
}

void AppendSample(std::string& text, double v) {
  char buf[32];
  auto res = v == 0 ? std::to_chars(buf, buf + sizeof buf, 0)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  text.append(buf, res.ptr);
  text += '\n';
}

bool OnItsGrid(const TTaviWftData& map) { return map.GridSize >= 4 && HasGridMap(map); }

double WrittenWavelength(const TTaviWftData& map) {
  return map.ScaleWavelength > 0 ? map.ScaleWavelength
         : map.Wavelength > 0    ? map.Wavelength
                                 : kWftDefaultWavelengthNm;
}

std::string Ellipse(double cx, double cy, double rx, double ry) {
  return FloatText(cx) + " " + FloatText(cy) + " " + FloatText(rx) + " " + FloatText(ry);
}

}  // namespace

std::string DftFringeFileText(const TTaviDftFringeFile& f) {
  std::string text;
  text.reserve(f.Waves.size() * 12 + 256);
  text += std::to_string(f.Width) + "\n" + std::to_string(f.Height) + "\n";
  for (double v : f.Waves) AppendSample(text, v);
  text += "outside ellipse " + Ellipse(f.Cx, f.Cy, f.Rx, f.Ry) + "\n";
  if (f.ObstructionRx > 0 && f.ObstructionRy > 0)
    text += "obstruction ellipse " +
            Ellipse(f.ObstructionX, f.ObstructionY, f.ObstructionRx, f.ObstructionRy) + "\n";
  if (f.DiameterMm > 0) text += "DIAM " + FloatText(f.DiameterMm) + "\n";
  if (f.RocMm > 0) text += "ROC " + FloatText(f.RocMm) + "\n";
  text += "Lambda " + FloatText(f.WavelengthNm) + "\n";
  if (f.DoNotUseNull) text += "Do not use null\n";
  return text;
}

std::string WrittenNullText(const TTaviWftData& map) {
  return map.Null.State == lnsRaw ? "raw" : "do not use null";
}

bool DftFringeText(const TTaviWftData& map, std::string& text, std::string& error) {
  text.clear();
  error.clear();
  if (!OnItsGrid(map)) {
    error = "there is no map to write";
    return false;
  }
  const bool raw = map.Null.State == lnsRaw;
  if (raw && !(map.Diameter > 0 && map.Roc > 0)) {
    error = "a raw map needs its diameter and radius of curvature (DIAM, ROC)";
    return false;
  }
  const double lambda = WrittenWavelength(map);
  const TFilePupil p = PupilOf(map);
  const std::vector<double> waves = FileSamples(map, p, lambda);
  TTaviDftFringeFile f;
  f.Width = f.Height = p.N;
  f.Waves = waves;
  f.Cx = f.Cy = f.Rx = f.Ry = p.C;
  f.ObstructionX = p.Ox;
  f.ObstructionY = p.Oy;
  f.ObstructionRx = f.ObstructionRy = p.Or;
  f.DiameterMm = map.Diameter;
  f.RocMm = map.Roc;
  f.WavelengthNm = lambda;
  f.DoNotUseNull = !raw;
  text = DftFringeFileText(f);
  return true;
}

double WrittenPvWithRim(const TTaviWftData& map) {
  if (!OnItsGrid(map)) return 0;
  const double lambda = WrittenWavelength(map);
  const TFilePupil p = PupilOf(map);
  std::vector<double> waves = FileSamples(map, p, lambda);
  return FilePupilPv({p.N, p.N, waves, p.C, p.C, p.R, p.R}) * lambda;
}

bool WriteDftFringeMap(const std::string& fileName, const TTaviWftData& map, std::string& error) {
  std::string text;
  if (!DftFringeText(map, text, error)) return false;
  return WriteFileThroughTemp(fileName, text, error);
}
