#pragma once
// Writer of wavefront maps in DFTFringe's text format, so that a map of any
// test of the suite, or the difference of two, opens in DFTFringe and here
// alike: the width and the height on a line each, the samples in waves row
// by row with the first row at the bottom of the pupil, then the pupil
// outline, the obstruction, DIAM, ROC, Lambda and the null state.

#include <span>
#include <string>

#include "results/TaviWftMap.h"

// A file in DFTFringe's text format as it stands: samples in waves, row 0 at
// the bottom, 0 outside the pupil; the outline and the obstruction (radii 0:
// none) in samples.
struct TTaviDftFringeFile {
  int Width = 0, Height = 0;
  std::span<const double> Waves;
  double Cx = 0, Cy = 0, Rx = 0, Ry = 0;
  double ObstructionX = 0, ObstructionY = 0, ObstructionRx = 0, ObstructionRy = 0;
  double DiameterMm = 0, RocMm = 0;  // written when above 0
  double WavelengthNm = 0;
  bool DoNotUseNull = true;
};
// The text of such a file; every writer of the format goes through it.
std::string DftFringeFileText(const TTaviDftFringeFile& file);

// DFTFringe removes the conic null from a raw map when it computes figures,
// so a map is written raw (without "Do not use null") only when its samples
// still hold the null (Null.State lnsRaw). Every other state is written with
// the line: a nulled map's samples lost the null when they were read, a map
// that looks nulled holds none, and the suite's own maps are never nulled.

// "raw" or "do not use null": how the map is written.
std::string WrittenNullText(const TTaviWftData& map);

// The map's grid as the file's samples, in waves of its ScaleWavelength (its
// Wavelength, else 550 nm), with the outline of the grid, the obstruction,
// DIAM and ROC (when known, above 0), Lambda, and "Do not use null" unless
// raw. DFTFringe takes every sample inside the outline: the points there
// that the map leaves out (the rim of 1.5 samples this program's reader
// drops) take the mean of their neighbours ring by ring, so that DFTFringe
// sees no false zeros, while this program's reader leaves the rim out again
// (a map whose data ends further in, such as a map resampled onto a finer
// grid, reads back with the filled ring). False with the
// reason when there is no map on the grid, or a raw map lacks DIAM or ROC.
[[nodiscard]] bool DftFringeText(const TTaviWftData& map, std::string& text, std::string& error);
// The same into a file, written completely before it replaces an older one.
[[nodiscard]] bool WriteDftFringeMap(const std::string& fileName, const TTaviWftData& map,
                                     std::string& error);
// The PV (nm) over the whole pupil of the map as written, its filled rim
// included: what DFTFringe and this reader (PvWithRim) give it read back.
// 0 when there is no map on the grid.
double WrittenPvWithRim(const TTaviWftData& map);
