#pragma once
// The viewer page's rules that need no widget: the display options and
// their state text for the undo history, the facts list of a wavefront map,
// which files are maps, and the texts of the open dialog and the
// placeholder.

#include <string>
#include <vector>

#include "results/TaviResult.h"
#include "results/TaviWftMap.h"

enum class TTaviViewKind { None, CameraImage, WavefrontMap };

// The four option controls: channel box index (0..4 the TTaviChannel
// values, 5 "RGB colour"), stretch box index (0 linear 0.5-99.8 %, 1 Auto
// STF), and the two check marks.
struct TTaviViewerOptions {
  int Channel = 5;
  int Stretch = 0;
  bool HotPixels = false;
  bool Linked = true;
  bool operator==(const TTaviViewerOptions&) const = default;
};

extern const char* const kViewerOpenFilter;
extern const char* const kViewerPlaceholder;  // "Open a camera image or a .wft map"

// The options as state text: "channel", "hot", "stretch" and "linked" pairs
// in this order, one per line.
std::string ViewerStateText(const TTaviViewerOptions& options);
// Unreadable numbers count as 0; hot is on only for "1", linked off only for "0".
TTaviViewerOptions ParseViewerState(const std::string& state);
// The facts list of a map (file name, size, lambda, pupil, what the map
// shown leaves out and its PV/RMS, the PV/RMS of the map as stored, Zernike
// terms).
std::vector<std::string> MapFacts(const std::string& fileName, const TTaviWftData& map,
                                  const TDoubleImage& figureMap, const TTaviMapRemoval& removed);
// A wavefront map by its extension ".wft" in any letter case.
bool IsMapFile(const std::string& fileName);
