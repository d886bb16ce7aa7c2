#include "results/TaviResult.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviParallel.h"
#include "common/TaviText.h"
#include "results/TaviMapSubtract.h"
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

std::string MapRemovalText(const TTaviMapRemoval& removal) {
  const TTaviIndexArray& modes = removal.Modes;
  auto has = [&](int mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
  std::vector<std::string> names;
  for (int mode : modes) {
    if ((mode == 1 || mode == 2) && has(1) && has(2)) {
      if (mode == 1) names.push_back("tilt");  // both tilts are said once
      continue;
    }
    std::string name = ZernikeName(mode);
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    names.push_back(name);
  }
  if (removal.ConicNull) names.push_back("the conic null");
  if (removal.Reference) names.push_back("reference map");
  if (names.empty()) return "map as stored";
  std::string text = names[0];
  for (size_t i = 1; i < names.size(); ++i)
    text += (i + 1 == names.size() ? " and " : ", ") + names[i];
  return text + " removed";
}

TDoubleImage AlignedMap(const TDoubleImage& map, const TByteMask& mask, TTaviMapRemoval* removed,
                        TTaviZernikeCache* cache) {
  TDoubleImage aligned = map;
  TDoubleVector fitted;
  TTaviMapRemoval done{kAlignmentModes};
  if (!RemoveZernike(aligned, mask, done.Modes, fitted, cache)) {
    // Too few pixels for the four terms: at least the piston goes.
    aligned = map;
    done.Modes = {0};
    if (!RemoveZernike(aligned, mask, done.Modes, fitted, cache)) done.Modes.clear();
  }
  if (removed) *removed = done;
  return aligned;
}

TDoubleImage AlignedMap(const TTaviWftData& wft, TTaviMapRemoval* removed,
                        TTaviZernikeCache* cache) {
  TDoubleImage aligned = AlignedMap(wft.Map, wft.Mask, removed, cache);
  if (removed) removed->ConicNull = wft.Null.State == lnsNulled && wft.Null.Z8Waves != 0;
  return aligned;
}

void ComputeMapFigures(TTaviResult& result, TTaviResultCache* cache) {
  TTaviZernikeCache* zernike = cache ? &cache->Zernike : nullptr;
  const TTaviWftData& wft = result.Wft;
  result.Lambda = wft.ScaleWavelength > 0 ? wft.ScaleWavelength
                  : wft.Wavelength > 0    ? wft.Wavelength
                                          : result.Profile.WavelengthNm;
  result.FigureMap = AlignedMap(wft, &result.Removed, zernike);
  const TDoubleImage& aligned = result.FigureMap;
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
      MapStats(AlignedMap(ZernikeMap(c, wft.GridSize, pupil, 0, zernike), pupil, nullptr, zernike),
               pupil, pv, result.ZernikeRms);
    }
  });
}

void SubtractReference(TTaviResult& result, const TTaviWftData& reference,
                       TTaviResultCache* cache) {
  TTaviResultReference& ref = result.Reference;
  double pv;
  MapStats(AlignedMap(reference.Map, reference.Mask, nullptr, cache ? &cache->Zernike : nullptr),
           reference.Mask, pv, ref.Rms);
  TTaviWftData corrected;
  if (!SubtractMaps(result.Wft, reference, corrected, ref.Problem, result.Wft.TermCount)) return;
  ref.RawMapRms = result.MapRms;
  ref.RawMapPv = result.MapPv;
  ref.RawZernikeRms = result.ZernikeRms;
  ref.RawStrehl = result.Optics.Strehl;
  result.Wft = std::move(corrected);
  ComputeMapFigures(result, cache);
  result.Removed.Reference = true;
  ref.Subtracted = true;
}

namespace {

// The result's map as its figures take it, on the grid of maps[at]: less
// its reference map (the next entry) when one was subtracted.
bool ShownMapOf(const TTaviResult& r, std::vector<TTaviWftData>& maps, size_t& at,
                TTaviWftData& map, std::string& error) {
  map = std::move(maps[at++]);
  if (!r.Reference.Subtracted) return true;
  TTaviWftData corrected;
  if (!SubtractMaps(map, maps[at++], corrected, error)) return false;
  map = std::move(corrected);
  return true;
}

}  // namespace

bool ResultDifferenceMap(const TTaviResult& a, const TTaviResult& b, TTaviWftData& difference,
                         std::string& error) {
  // From the files again, on the sampling of the coarsest of them: written,
  // the difference then reads back on the pupil where it has data.
  std::vector<TTaviMapFile> files;
  for (const TTaviResult* r : {&a, &b}) {
    // Each map and its reference in the wavelength and the conic null of its evaluation.
    const TTaviMapFile file{r->WftFile, r->Profile.WavelengthNm, r->Profile.ConicTarget};
    files.push_back(file);
    if (r->Reference.Subtracted)
      files.push_back({r->Reference.File, file.DefaultWavelengthNm, file.NullConic});
  }
  std::vector<TTaviWftData> maps;
  if (!ReadMapsOnOneGrid(files, 0, maps, error)) return false;
  size_t at = 0;
  TTaviWftData mapA, mapB;
  if (!ShownMapOf(a, maps, at, mapA, error) || !ShownMapOf(b, maps, at, mapB, error) ||
      !SubtractMaps(mapA, mapB, difference, error))
    return false;
  if (!(difference.Diameter > 0)) difference.Diameter = a.Profile.DiameterMm;
  if (!(difference.Roc > 0)) difference.Roc = EffectiveRocMm(a.Profile);
  return true;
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
