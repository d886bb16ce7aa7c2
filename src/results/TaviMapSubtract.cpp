#include "results/TaviMapSubtract.h"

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
