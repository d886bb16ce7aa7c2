#include "pages/TaviViewerPageRules.h"

#include <algorithm>
#include <charconv>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "results/TaviDftFringe.h"
#include "results/TaviZernike.h"

namespace {

constexpr int kMapFactTerms = 15;
constexpr int kMapFactFringeTerms = 16;  // Z0 .. Z15, up to the secondary spherical term

int StateInt(const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  return ec == std::errc() && p == end ? v : 0;
}

std::string StateValue(const std::string& state, const std::string& name) {
  for (const std::string& line : SplitLines(state)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, eq, name) == 0) return line.substr(eq + 1);
  }
  return {};
}

// The facts panel shows about 40 characters: a longer fact goes on in lines
// indented by two blanks, broken at blanks.
constexpr size_t kFactChars = 40;

void AddFact(std::vector<std::string>& lines, const std::string& fact) {
  std::string rest = fact;
  std::string indent;
  while (rest.size() + indent.size() > kFactChars) {
    const size_t room = kFactChars - indent.size();
    size_t cut = rest.rfind(' ', room);
    if (cut == std::string::npos || cut == 0) break;  // a word longer than the panel
    lines.push_back(indent + rest.substr(0, cut));
    rest = rest.substr(cut + 1);
    indent = std::string(indent.empty() ? fact.find_first_not_of(' ') + 2 : indent.size(), ' ');
  }
  lines.push_back(indent + rest);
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
  const std::string null = NullText(map.Null);
  if (!null.empty()) AddFact(lines, "Null: " + null);
  double pv = 0, rms = 0;
  MapStats(figureMap, map.Mask, pv, rms);
  // The map shown, then the map as the file holds it.
  AddFact(lines, "Shown: " + MapRemovalText(removed));
  lines.push_back("PV: " + OneDecimal(pv) + " nm, RMS: " + OneDecimal(rms) + " nm");
  double storedPv = 0, storedRms = 0;
  MapStats(map.Map, map.Mask, storedPv, storedRms);
  const std::string stored = "PV: " + OneDecimal(storedPv) + " nm, RMS: " + OneDecimal(storedRms);
  AddFact(lines, stored + (removed.ConicNull ? " nm (map as stored, less the null)"
                                             : " nm (map as stored)"));
  const TTaviDftFringeFigures dftFringe =
      DftFringeFigures(map, rms, pv, map.ScaleWavelength, removed);
  lines.push_back("");
  for (const std::string& line : DftFringeFactLines(dftFringe)) AddFact(lines, line);
  if (map.TermCount > 0) {
    lines.push_back("");
    lines.push_back("Zernike (ANSI, nm RMS):");
    const int terms =
        std::min({map.TermCount, kMapFactTerms, static_cast<int>(map.Coefficients.size())});
    for (int j = 0; j < terms; ++j)
      lines.push_back(
          Format("  %2d  %-22s %9s", j, ZernikeName(j), OneDecimal(map.Coefficients[j])));
    lines.push_back("");
    lines.push_back("Zernike (Fringe, waves at 550 nm):");
    std::vector<std::string> fringe(kMapFactFringeTerms);
    for (int j = 0; j < static_cast<int>(map.Coefficients.size()); ++j) {
      const int index = FringeIndex(j);
      if (index >= 0 && index < kMapFactFringeTerms)
        fringe[static_cast<size_t>(index)] =
            Format("  Z%-2d %-22s %8s", index, ZernikeName(j),
                   FmtNum(dftFringe.Fringe[static_cast<size_t>(index)], 4));
    }
    for (const std::string& line : fringe)
      if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool IsMapFile(const std::string& fileName) {
  return LowerCase(ExtractFileExt(fileName)) == ".wft";
}
