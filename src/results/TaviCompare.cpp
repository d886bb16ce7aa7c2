#include "results/TaviCompare.h"

#include <cmath>

#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

constexpr int kMinCommonPixels = 50;

bool SameGrid(const TTaviWftData& w) {
  int n = w.GridSize;
  return w.Map.Width() == n && w.Map.Height() == n && w.Mask.Width() == n && w.Mask.Height() == n;
}

}  // namespace

TTaviComparison CompareResults(const TTaviResult& a, const TTaviResult& b,
                               TTaviZernikeCache* cache) {
  TTaviComparison c;
  if (!a.Valid || !b.Valid) {
    c.Note = "two valid results are needed";
    return c;
  }
  int n = a.Wft.GridSize;
  if (b.Wft.GridSize != n || n < 8 || !SameGrid(a.Wft) || !SameGrid(b.Wft)) {
    c.Note = "maps of different size";
    return c;
  }
  c.DiffMap = TDoubleImage(n, n, 0.0);
  c.DiffMask = TByteMask(n, n, 0);
  int common = 0;
  for (size_t i = 0; i < c.DiffMap.Size(); ++i) {
    if (!a.Wft.Mask.Data()[i] || !b.Wft.Mask.Data()[i]) continue;
    c.DiffMask.Data()[i] = 1;
    c.DiffMap.Data()[i] = a.Wft.Map.Data()[i] - b.Wft.Map.Data()[i];
    ++common;
  }
  if (common < kMinCommonPixels) {
    c.Note = "the pupils do not overlap";
    return c;
  }
  TDoubleVector removed;
  if (!RemoveZernike(c.DiffMap, c.DiffMask, kAlignmentModes, removed, cache)) {
    c.Note = "fit of the difference failed";
    return c;
  }
  MapStats(c.DiffMap, c.DiffMask, c.DiffPv, c.DiffRms);
  if (std::fabs(a.Lambda - b.Lambda) > 0.5)
    c.Note = Format("different wavelengths %s / %s nm (maps in nm are compared)",
                    FmtNum(a.Lambda, 1), FmtNum(b.Lambda, 1));
  c.Valid = true;
  return c;
}
