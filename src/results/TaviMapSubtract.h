#pragma once
// One wavefront map less another on the same grid: the difference where
// both have data. The comparison of two results, a result less its
// profile's reference map, and a difference saved as a map of its own all
// subtract this way.

#include <string>

#include "results/TaviWftMap.h"

// A - B where both masks are set, 0 elsewhere; the mask is their
// intersection. The difference keeps A's facts (wavelength, diameter, ROC,
// file size) and the obstruction that hides more of the pupil; with
// zernikeTerms > 0 it is fitted with that many Zernike terms. False with
// "maps of different size" (the grids differ or are smaller than 8), "the
// pupils do not overlap" (fewer than 50 common points) or "fit of the
// difference failed".
[[nodiscard]] bool SubtractMaps(const TTaviWftData& a, const TTaviWftData& b,
                                TTaviWftData& difference, std::string& error, int zernikeTerms = 0);
