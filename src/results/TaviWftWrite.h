#pragma once
// Writer of wavefront maps in DFTFringe's text format, so that a map of any
// test of the suite, or the difference of two, opens in DFTFringe and here
// alike: the width and the height on a line each, the samples in waves row
// by row with the first row at the bottom of the pupil, then the pupil
// outline, the obstruction, DIAM, ROC, Lambda and the null state.

#include <string>

#include "results/TaviWftMap.h"

// What a map's samples are to DFTFringe, which removes the spherical term
// of the target conic (its null) from a raw map when it computes figures.
enum class TTaviWftNull {
  Raw,           // the measured wavefront with the null still in it
  Nulled,        // the null was removed from the samples already
  DoNotUseNull,  // never to be nulled: the file said so, or it is no raw map
};

// "raw", "nulled", "do not use null".
std::string WftNullText(TTaviWftNull null);
// The null state of a map as read, by DFTFringe's rules: raw when its file
// gave DIAM and ROC and no "Do not use null" line.
TTaviWftNull WftNullState(const TTaviWftData& map);
// The null state of A - B: raw when only A is raw (A's null is still in
// it); both raw, their nulls cancel. A difference with B's null taken out
// of it is no raw map either: DFTFringe must show it as it is.
TTaviWftNull DifferenceNullState(TTaviWftNull a, TTaviWftNull b);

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
[[nodiscard]] bool DftFringeText(const TTaviWftData& map, TTaviWftNull null, std::string& text,
                                 std::string& error);
// The same into a file, written completely before it replaces an older one.
[[nodiscard]] bool WriteDftFringeMap(const std::string& fileName, const TTaviWftData& map,
                                     TTaviWftNull null, std::string& error);
