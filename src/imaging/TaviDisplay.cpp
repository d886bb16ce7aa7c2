#include "imaging/TaviDisplay.h"

#include <algorithm>

#include "common/TaviFiles.h"
#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviImageStats.h"

namespace {

std::vector<std::string> StatisticsLines(const TTaviRawImage& image, const std::string& fileName,
                                         const TDoubleImage& plane) {
  std::vector<std::string> lines;
  lines.push_back(ExtractFileName(fileName));
  lines.push_back(image.Info);
  lines.push_back(Format("Size: %d x %d px, %s", image.Planes[0].Width(), image.Planes[0].Height(),
                         image.IsColour ? "colour" : "mono"));
  lines.push_back(Format("Full scale: %.1f", image.MaxValue));
  if (image.Facts.Exposure > 0) lines.push_back(Format("Exposure: %.4f s", image.Facts.Exposure));
  lines.push_back(Format("Percentile 0.5 %%: %.1f", Percentile(plane, 0.5)));
  lines.push_back(Format("Median: %.1f", Percentile(plane, 50)));
  lines.push_back(Format("Percentile 99.8 %%: %.1f", Percentile(plane, 99.8)));
  lines.push_back(Format("Maximum: %.1f", Percentile(plane, 100)));
  return lines;
}

}  // namespace

TTaviLoadOptions DisplayLoadOptions(bool hotPixels) {
  TTaviLoadOptions options;
  if (hotPixels) options.HotPixelSigmas = kViewerHotSigmas;
  return options;
}

bool PrepareDisplay(const TTaviRawImage& image, const std::string& fileName, int choice,
                    bool hotPixels, bool linked, TTaviDisplayPrep& prep) {
  prep = TTaviDisplayPrep();
  const bool rgbChoice = choice == kDisplayRgbColour;
  const TTaviChannel requested =
      rgbChoice ? lcLuminance : static_cast<TTaviChannel>(std::clamp(choice, 0, 4));
  TTaviDisplayPrep p;
  if (!ChannelPlane(image, requested, p.AnalysisPlane, p.Used)) return false;
  if (rgbChoice && image.IsColour)
    for (const TDoubleImage& plane : image.Planes) p.ColourPlanes.push_back(ParallelCopy(plane));
  if (hotPixels && image.MosaicHotPixels >= 0) {
    p.HotPixels = image.MosaicHotPixels;  // replaced on the mosaic, before debayering
  } else if (hotPixels) {
    p.HotPixels = ReplaceHotPixels(p.AnalysisPlane, kViewerHotSigmas);
    for (TDoubleImage& plane : p.ColourPlanes)
      p.HotPixels += ReplaceHotPixels(plane, kViewerHotSigmas);
  }
  if (!p.ColourPlanes.empty())
    p.InfoLines.push_back("Shown: RGB colour (" + std::string(linked ? "linked" : "per channel") +
                          " stretch), statistics: " + ChannelName(p.Used));
  else
    p.InfoLines.push_back("Channel used: " + ChannelName(p.Used));
  if (hotPixels) p.InfoLines.push_back("Hot pixels replaced: " + std::to_string(p.HotPixels));
  p.StatLines = StatisticsLines(image, fileName, p.AnalysisPlane);
  prep = std::move(p);
  return true;
}
