#pragma once
// One wavefront map less another on the same grid: the difference where
// both have data. The comparison of two results, a result less its
// profile's reference map, and a difference saved as a map of its own all
// subtract this way.

#include <string>
#include <vector>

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

// A map file and the wavelength its samples are in when it gives none.
struct TTaviMapFile {
  std::string File;
  double DefaultWavelengthNm = kWftDefaultWavelengthNm;
};
// The maps of the files on one grid: the file sampling of the coarsest of
// them, so that a difference of them, written, reads back on its own pupil;
// zernikeOrder as ReadWftMap. False with the file's name and the reason.
[[nodiscard]] bool ReadMapsOnOneGrid(const std::vector<TTaviMapFile>& files, int zernikeOrder,
                                     std::vector<TTaviWftData>& maps, std::string& error);
