/*
 * Subtracts one wavefront map from another point by point, with an optional Zernike fit of the
 * result, and reads map files onto a common grid. SubtractMaps accepts only square maps of equal
 * size, which is why ReadMapsOnOneGrid asks for one grid for every file. Both return false with a
 * text in error when they fail.
 */
#include "results/TaviMapSubtract.h"

#include "common/TaviFiles.h"
#include "results/TaviZernike.h"

namespace {

constexpr int kMinCommonPoints = 50;

bool OnItsGrid(const TTaviWftData& w) {
  const int n = w.GridSize;
  return w.Map.Width() == n && w.Map.Height() == n && w.Mask.Width() == n && w.Mask.Height() == n;
}

}  // namespace

bool SubtractMaps(const TTaviWftData& a, const TTaviWftData& b, TTaviWftData& difference,
                  std::string& error, int zernikeTerms) {
  error.clear();
  const int n = a.GridSize;
  if (b.GridSize != n || n < 8 || !OnItsGrid(a) || !OnItsGrid(b)) {
    error = "maps of different size";
    return false;
  }
  // Working on a copy leaves difference untouched on failure and lets it be the same object as a
  // or b.
  TTaviWftData d = a;
  d.Coefficients.clear();
  d.TermCount = 0;
  int common = 0;
  for (size_t i = 0; i < d.Map.Size(); ++i) {
    const bool both = a.Mask.Data()[i] && b.Mask.Data()[i];
    d.Mask.Data()[i] = both ? 1 : 0;
    d.Map.Data()[i] = both ? a.Map.Data()[i] - b.Map.Data()[i] : 0.0;
    common += both;
  }
  if (common < kMinCommonPoints) {
    error = "the pupils do not overlap";
    return false;
  }
  // Ratio and centre move together; ratios 0.2 in a and 0.3 in b give 0.3 with b's centre.
  if (b.ObstructionRatio > a.ObstructionRatio) {
    d.ObstructionRatio = b.ObstructionRatio;
    d.ObstructionX = b.ObstructionX;
    d.ObstructionY = b.ObstructionY;
  }
  if (zernikeTerms > 0) {
    if (!FitMapZernike(d.Map, d.Mask, zernikeTerms, d.Coefficients)) {
      error = "fit of the difference failed";
      return false;
    }
    d.TermCount = static_cast<int32_t>(d.Coefficients.size());
  }
  difference = std::move(d);
  return true;
}

bool ReadMapsOnOneGrid(const std::vector<TTaviMapFile>& files, int zernikeOrder,
                       std::vector<TTaviWftData>& maps, std::string& error) {
  maps.assign(files.size(), TTaviWftData());
  auto read = [&](size_t i, int grid, int order) {
    if (ReadWftMap(files[i].File, grid, order, maps[i], error, files[i].DefaultWavelengthNm))
      return true;
    error = ExtractFileName(files[i].File) + ": " + error;
    return false;
  };
  int grid = 0;
  // Finds the smallest grid: sizes 512, 256 and 400 give 256.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!read(i, kWftFileGrid, 0)) return false;
    if (grid == 0 || maps[i].GridSize < grid) grid = maps[i].GridSize;
  }
  // Rereads maps of another size, or all of them when zernikeOrder is positive, since the first
  // pass requested order 0.
  for (size_t i = 0; i < files.size(); ++i)
    if ((maps[i].GridSize != grid || zernikeOrder > 0) && !read(i, grid, zernikeOrder))
      return false;
  return true;
}
