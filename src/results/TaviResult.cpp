#include "results/TaviResult.h"

#include <algorithm>
#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

// Pixels of the n x n grid whose centres lie in the unit circle and outside
// the obstruction.
TByteMask WholePupil(int n, const TTaviWftData& wft) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r) {
    double y = PupilY(r, n);
    for (int c = 0; c < n; ++c) {
      double x = PupilX(c, n);
      if (std::sqrt(x * x + y * y) > 1) continue;
      // (hypot is slow and never below a ratio of 0)
      if (wft.ObstructionRatio > 0 &&
          std::hypot(x - wft.ObstructionX, y - wft.ObstructionY) < wft.ObstructionRatio)
        continue;
      mask[r][c] = 1;
    }
  }
  return mask;
}

}  // namespace

TDoubleImage AlignedMap(const TDoubleImage& map, const TByteMask& mask, TTaviZernikeCache* cache) {
  TDoubleImage aligned = map;
  TDoubleVector removed;
  if (!RemoveZernike(aligned, mask, kAlignmentModes, removed, cache)) {
    // Too few pixels for the four terms: at least the piston goes.
    aligned = map;
    RemoveZernike(aligned, mask, {0}, removed, cache);
  }
  return aligned;
}

void ComputeMapFigures(TTaviResult& result, TTaviResultCache* cache) {
  TTaviZernikeCache* zernike = cache ? &cache->Zernike : nullptr;
  const TTaviWftData& wft = result.Wft;
  result.Lambda = wft.ScaleWavelength > 0 ? wft.ScaleWavelength
                  : wft.Wavelength > 0    ? wft.Wavelength
                                          : result.Profile.WavelengthNm;
  TDoubleImage aligned = AlignedMap(wft.Map, wft.Mask, zernike);
  MapStats(aligned, wft.Mask, result.MapPv, result.MapRms);

  // The optics and the RMS of the Zernike part need nothing of each other:
  // they are computed side by side, each with its own part of the cache.
  ParallelForThreads(2, 0, 1, [&](int from, int to) {
    for (int part = from; part <= to; ++part) {
      if (part == 0) {
        result.Optics =
            ComputeOpticsResult(aligned, wft.Mask, result.Lambda, cache ? &cache->Optics : nullptr);
        continue;
      }
      TDoubleVector c = wft.Coefficients;
      for (int mode : kAlignmentModes)
        if (mode < static_cast<int>(c.size())) c[static_cast<size_t>(mode)] = 0;
      TByteMask pupil = WholePupil(wft.GridSize, wft);
      double pv;
      MapStats(AlignedMap(ZernikeMap(c, wft.GridSize, pupil, 0, zernike), pupil, zernike), pupil,
               pv, result.ZernikeRms);
    }
  });
}

std::string FmtNum(double value, int decimals) {
  if (!std::isfinite(value)) return "-";  // an unknown figure
  decimals = std::clamp(decimals, 0, 18);
  // Past 15 digits before the point a fixed form would show invented digits.
  if (std::fabs(value) >= 1e15) return Format("%.14E", value);
  std::string text = Format("%.*f", decimals, value);
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
    text.erase(0, 1);  // a value that rounds to zero shows no sign
  size_t comma = text.find(',');
  if (comma != std::string::npos) text[comma] = '.';
  return text;
}
