/*
 * Turns the viewer's display options into state text and back, builds the lines of facts shown
 * beside a wavefront map, and tells map files by their extension. ViewerStateText writes the text
 * that ParseViewerState reads through StateValue and StateInt, so both ends must use the same key
 * names. MapFacts only formats what it is given and takes both sets of figures under the map's own
 * mask. Nothing is kept between calls.
 */
#include "pages/TaviViewerPageRules.h"

#include <algorithm>
#include <charconv>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviZernike.h"

namespace {

constexpr int kMapFactTerms = 15;

// The whole text must be one number: "12" gives 12, while "12x", " 12", an empty text and a value
// too large for int give 0.
int StateInt(const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  return ec == std::errc() && p == end ? v : 0;
}

std::string StateValue(const std::string& state, const std::string& name) {
  for (const std::string& line : SplitLines(state)) {
    const size_t eq = line.find('=');
    // Comparing the eq characters before the sign with the whole name demands equal lengths, so
    // "hot" does not match "hotter=1". The first matching line wins.
    if (eq != std::string::npos && line.compare(0, eq, name) == 0) return line.substr(eq + 1);
  }
  return {};
}

// One decimal without a minus sign on a value that rounds to zero.
std::string OneDecimal(double v) {
  std::string text = Format("%.1f", v);
  return text == "-0.0" ? "0.0" : text;
}

}  // namespace

const char* const kViewerOpenFilter =
    "Images and maps|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;"
    "*.nef;*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw;*.wft|Camera images (FITS, XISF, PNG, TIFF, "
    "JPEG, BMP, RAW)|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;"
    "*.nef;*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw|Wavefront maps (*.wft)|*.wft|All files|*";
const char* const kViewerPlaceholder = "Open a camera image or a .wft map";

std::string ViewerStateText(const TTaviViewerOptions& o) {
  return Format("channel=%d\nhot=%d\nstretch=%d\nlinked=%d", o.Channel, o.HotPixels ? 1 : 0,
                o.Stretch, o.Linked ? 1 : 0);
}

TTaviViewerOptions ParseViewerState(const std::string& state) {
  TTaviViewerOptions o;
  // A missing key gives an empty text and so index 0, not the struct's default: a state without a
  // channel line yields channel 0, not 5.
  o.Channel = StateInt(StateValue(state, "channel"));
  o.HotPixels = StateValue(state, "hot") == "1";
  o.Stretch = StateInt(StateValue(state, "stretch"));
  o.Linked = StateValue(state, "linked") != "0";
  return o;
}

std::vector<std::string> MapFacts(const std::string& fileName, const TTaviWftData& map,
                                  const TDoubleImage& figureMap, const TTaviMapRemoval& removed) {
  std::vector<std::string> lines;
  lines.push_back(ExtractFileName(fileName));
  lines.push_back(Format("DFTFringe map %d x %d, shown %d x %d", map.FileWidth, map.FileHeight,
                         map.GridSize, map.GridSize));
  lines.push_back(map.Wavelength > 0 ? Format("Lambda: %.1f nm", map.Wavelength)
                                     : std::string("Lambda: not given (550 nm)"));
  if (map.Diameter > 0) lines.push_back(Format("Diameter: %.1f mm", map.Diameter));
  if (map.Roc > 0) lines.push_back(Format("ROC: %.1f mm", map.Roc));
  if (map.ObstructionRatio > 0) lines.push_back(Format("Obstruction: %.3f", map.ObstructionRatio));
  auto figures = [&](const TDoubleImage& shown, const std::string& what) {
    double pv = 0, rms = 0;
    MapStats(shown, map.Mask, pv, rms);
    lines.push_back("PV: " + OneDecimal(pv) + " nm, RMS: " + OneDecimal(rms) + " nm" + what);
  };
  // The map shown, then the map as the file holds it; short lines for the narrow panel.
  lines.push_back("Shown: " + MapRemovalText(removed));
  figures(figureMap, "");
  figures(map.Map, " (map as stored)");
  if (map.TermCount > 0) {
    lines.push_back("");
    lines.push_back("Zernike (ANSI, nm RMS):");
    // The smallest of three limits keeps j inside Coefficients: a TermCount of 36 with 10 stored
    // coefficients lists 10 terms, with 36 stored it lists 15.
    const int terms =
        std::min({map.TermCount, kMapFactTerms, static_cast<int>(map.Coefficients.size())});
    for (int j = 0; j < terms; ++j)
      lines.push_back(
          Format("  %2d  %-22s %9s", j, ZernikeName(j), OneDecimal(map.Coefficients[j])));
  }
  return lines;
}

bool IsMapFile(const std::string& fileName) {
  return LowerCase(ExtractFileExt(fileName)) == ".wft";
}
