/*
 * Subtracts the map of b from that of a, takes the alignment modes out of the difference and
 * measures what is left. A failing step returns early with Valid still false.
 */
#include "results/TaviCompare.h"

#include <cmath>

#include "common/TaviText.h"
#include "results/TaviMapSubtract.h"
#include "results/TaviZernike.h"

TTaviComparison CompareResults(const TTaviResult& a, const TTaviResult& b,
                               TTaviZernikeCache* cache) {
  TTaviComparison c;
  if (!a.Valid || !b.Valid) {
    c.Note = "two valid results are needed";
    return c;
  }
  TTaviWftData difference;
  if (!SubtractMaps(a.Wft, b.Wft, difference, c.Note)) return c;
  c.DiffMap = std::move(difference.Map);
  c.DiffMask = std::move(difference.Mask);
  TDoubleVector removed;
  if (!RemoveZernike(c.DiffMap, c.DiffMask, kAlignmentModes, removed, cache)) {
    c.Note = "fit of the difference failed";
    return c;
  }
  MapStats(c.DiffMap, c.DiffMask, c.DiffPv, c.DiffRms);
  // A gap above 0.5 nm, such as 632.8 against 635, adds a remark but the comparison stays valid.
  if (std::fabs(a.Lambda - b.Lambda) > 0.5)
    c.Note = Format("different wavelengths %s / %s nm (maps in nm are compared)",
                    FmtNum(a.Lambda, 1), FmtNum(b.Lambda, 1));
  c.Valid = true;
  return c;
}
