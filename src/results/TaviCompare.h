#pragma once
// Comparison of the wavefront maps of two results: the difference A - B
// where both pupils have data, with piston, tilt and defocus (which depend
// only on each measurement's alignment) removed.

#include <string>

#include "common/TaviTypes.h"
#include "results/TaviResult.h"

struct TTaviComparison {
  bool Valid = false;
  TDoubleImage DiffMap;  // nm, 0 outside the common pupil
  TByteMask DiffMask;    // 1 where both maps have data
  double DiffRms = kNaN;
  double DiffPv = kNaN;
  TTaviMapRemoval Removed;  // what DiffMap leaves out of A - B: the alignment terms
  std::string Note;         // the failure message, or a remark on a valid comparison
};

// The fit of the difference takes the mode values of the cache's masks when
// there is one.
TTaviComparison CompareResults(const TTaviResult& a, const TTaviResult& b,
                               TTaviZernikeCache* cache = nullptr);
