/*
 * Turns a resampled map in nanometres back into DFTFringe text and saves it. The grid is flipped
 * so that its last row comes first, divided by the wavelength into waves, and holes inside the
 * pupil are filled from their neighbours, because an exact 0 means "outside" to a reader. After
 * the samples come the outline, the obstruction, the mirror data and the wavelength. The null
 * state picks whether the "Do not use null" line closes the text, which decides if a later read
 * may subtract the conic null.
 */
#include "results/TaviWftWrite.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// An exact 0 marks a point outside the pupil in DFTFringe's files.
constexpr double kInsideZero = 1e-9;

// The file's pupil: the whole grid, its outline through the outermost
// sample centres, as the reader maps a grid onto its own samples.
struct TFilePupil {
  int N = 0;
  double C = 0, R = 0;            // centre and radius of the outline, in samples
  double Ox = 0, Oy = 0, Or = 0;  // the obstruction; Or 0 = none
  // Takes file coordinates. The tolerance keeps samples exactly on the outline despite rounding; a
  // point on the obstruction's edge counts as outside.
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
  // For N = 5 both are 2: the outline runs through samples 0 and 4, (0, 2) is inside and the
  // corner (0, 0) is not.
  p.C = p.R = (p.N - 1) / 2.0;
  if (map.ObstructionRatio > 0) {
    p.Or = map.ObstructionRatio * p.R;
    p.Ox = p.C + map.ObstructionX * (p.R + 0.5);
    p.Oy = p.C + map.ObstructionY * (p.R + 0.5);
  }
  return p;
}

// The samples in waves, file row 0 at the bottom (the grid's last row).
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
        // Inside the outline but without data: left at 0 it would read as a hole in the pupil.
        state[k] = kToFill;
      }
    }
  std::vector<std::pair<size_t, double>> filled;
  // Ring by ring inwards from the data, until every point inside has a value.
  for (;;) {
    // New values are collected first and stored after the scan, so each pass averages only values
    // of earlier passes and the result does not depend on scan direction.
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
            sum += waves[kk];
            ++count;
          }
        if (count) filled.emplace_back(k, sum / count);
      }
    // Also ends the loop when the mask is empty or a gap touches no data; such points stay 0.
    if (filled.empty()) break;
    for (const auto& [k, v] : filled) {
      waves[k] = v;
      state[k] = kValue;
    }
  }
  // Done after the filling, since an average can also come out as exactly 0.
  for (size_t k = 0; k < waves.size(); ++k)
    if (state[k] == kValue && waves[k] == 0) waves[k] = kInsideZero;
  return waves;
}

void AppendSample(std::string& text, double v) {
  char buf[32];
  // A plain 0 is written for -0 too; kInsideZero keeps its exponent form (1e-09) and so stays
  // nonzero in the text.
  auto res = v == 0 ? std::to_chars(buf, buf + sizeof buf, 0)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  text.append(buf, res.ptr);
  text += '\n';
}

}  // namespace

std::string WftNullText(TTaviWftNull null) {
  switch (null) {
    case TTaviWftNull::Raw: return "raw";
    case TTaviWftNull::Nulled: return "nulled";
    default: return "do not use null";
  }
}

// Never answers Nulled: the record's DIAM, ROC and note cannot tell that a null was removed.
TTaviWftNull WftNullState(const TTaviWftData& map) {
  const bool raw = map.Diameter > 0 && map.Roc > 0 && !map.DoNotUseNull;
  return raw ? TTaviWftNull::Raw : TTaviWftNull::DoNotUseNull;
}

TTaviWftNull DifferenceNullState(TTaviWftNull a, TTaviWftNull b) {
  const bool rawA = a == TTaviWftNull::Raw, rawB = b == TTaviWftNull::Raw;
  if (rawA && !rawB) return TTaviWftNull::Raw;
  // Reached with A raw only if B is raw too, where the two nulls cancel.
  if (rawA || a == TTaviWftNull::Nulled || b == TTaviWftNull::Nulled) return TTaviWftNull::Nulled;
  return TTaviWftNull::DoNotUseNull;
}

bool DftFringeText(const TTaviWftData& map, TTaviWftNull null, std::string& text,
                   std::string& error) {
  text.clear();
  error.clear();
  const int n = map.GridSize;
  if (n < 4 || map.Map.Width() != n || map.Map.Height() != n || map.Mask.Width() != n ||
      map.Mask.Height() != n) {
    error = "there is no map to write";
    return false;
  }
  if (null == TTaviWftNull::Raw && !(map.Diameter > 0 && map.Roc > 0)) {
    error = "a raw map needs its diameter and radius of curvature (DIAM, ROC)";
    return false;
  }
  // The wavelength the samples were converted with comes first, so dividing restores the file's
  // waves: 275 nm at 550 nm gives 0.5.
  const double lambda = map.ScaleWavelength > 0 ? map.ScaleWavelength
                        : map.Wavelength > 0    ? map.Wavelength
                                                : kWftDefaultWavelengthNm;
  const TFilePupil p = PupilOf(map);
  const std::vector<double> waves = FileSamples(map, p, lambda);
  text.reserve(waves.size() * 12 + 256);
  text += std::to_string(n) + "\n" + std::to_string(n) + "\n";
  for (double v : waves) AppendSample(text, v);
  const std::string c = FloatText(p.C), r = FloatText(p.R);
  text += "outside ellipse " + c + " " + c + " " + r + " " + r + "\n";
  if (p.Or > 0)
    text += "obstruction ellipse " + FloatText(p.Ox) + " " + FloatText(p.Oy) + " " +
            FloatText(p.Or) + " " + FloatText(p.Or) + "\n";
  if (map.Diameter > 0) text += "DIAM " + FloatText(map.Diameter) + "\n";
  if (map.Roc > 0) text += "ROC " + FloatText(map.Roc) + "\n";
  text += "Lambda " + FloatText(lambda) + "\n";
  // Written for Nulled as well, otherwise DIAM and ROC would make the map read as raw and lose the
  // null twice.
  if (null != TTaviWftNull::Raw) text += "Do not use null\n";
  return true;
}

bool WriteDftFringeMap(const std::string& fileName, const TTaviWftData& map, TTaviWftNull null,
                       std::string& error) {
  std::string text;
  // The text is complete before any file is touched, so a rejected map leaves an existing file as
  // it was.
  if (!DftFringeText(map, null, text, error)) return false;
  return WriteFileThroughTemp(fileName, text, error);
}
