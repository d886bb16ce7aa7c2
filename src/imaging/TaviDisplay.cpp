/*
 * Turns a loaded image and the viewer's choices into the planes to draw, their percentiles and the
 * text lines. PrepareDisplay settles the channel, wraps the planes as borrowed or owned, replaces
 * hot pixels if asked, and only then computes the statistics, so these describe the corrected
 * analysis plane. The result is built in a local object and moved to prep at the end; on failure
 * prep is left freshly reset.
 */
#include "imaging/TaviDisplay.h"

#include <algorithm>

#include "common/TaviFiles.h"
#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviImageStats.h"

namespace {

// StatisticsLines reads the results by position, q[0] to q[3], so order and count must match
// there.
const std::vector<double> kStatPercentiles = {0.5, 50, 99.8, 100};

std::vector<std::string> StatisticsLines(const TTaviRawImage& image, const std::string& fileName,
                                         const std::vector<double>& q) {
  std::vector<std::string> lines;
  lines.push_back(ExtractFileName(fileName));
  lines.push_back(image.Info);
  lines.push_back(Format("Size: %d x %d px, %s", image.Planes[0].Width(), image.Planes[0].Height(),
                         image.IsColour ? "colour" : "mono"));
  lines.push_back(Format("Full scale: %.1f", image.MaxValue));
  // A NaN or zero exposure fails this comparison and gets no line.
  if (image.Facts.Exposure > 0) lines.push_back(Format("Exposure: %.4f s", image.Facts.Exposure));
  lines.push_back(Format("Percentile 0.5 %%: %.1f", q[0]));
  lines.push_back(Format("Median: %.1f", q[1]));
  lines.push_back(Format("Percentile 99.8 %%: %.1f", q[2]));
  lines.push_back(Format("Maximum: %.1f", q[3]));
  return lines;
}

}  // namespace

TTaviLoadOptions DisplayLoadOptions(bool hotPixels) {
  TTaviLoadOptions options;
  if (hotPixels) options.HotPixelSigmas = kViewerHotSigmas;
  return options;
}

TTaviShownPlane TTaviShownPlane::Borrowed(const TDoubleImage& plane) {
  TTaviShownPlane p;
  p.borrowed_ = &plane;
  return p;
}

TTaviShownPlane TTaviShownPlane::Owned(TDoubleImage plane) {
  TTaviShownPlane p;
  p.own_ = std::move(plane);
  return p;
}

int TTaviShownPlane::ReplaceHotPixels(double k) {
  const std::vector<TTaviPixelFix> fixes = HotPixelFixes(**this, k);
  if (fixes.empty()) return 0;
  if (borrowed_) {
    // The copy comes first because borrowed_ is its source; once that is null, operator* gives
    // own_. The fixes stay valid, as the copy has the same samples.
    own_ = ParallelCopy(*borrowed_);
    borrowed_ = nullptr;
  }
  for (const TTaviPixelFix& f : fixes) own_[f.Y][f.X] = f.Value;
  return static_cast<int>(fixes.size());
}

std::vector<const TDoubleImage*> TTaviDisplayPrep::Shown() const {
  std::vector<const TDoubleImage*> planes;
  // These pointers may lead to planes owned by this object, so they must not be used after it is
  // destroyed or reassigned.
  for (const TTaviShownPlane& p : ColourPlanes) planes.push_back(&*p);
  if (planes.empty()) planes.push_back(&*AnalysisPlane);
  return planes;
}

bool PrepareDisplay(const TTaviRawImage& image, const std::string& fileName, int choice,
                    bool hotPixels, bool linked, TTaviDisplayPrep& prep) {
  prep = TTaviDisplayPrep();
  const bool rgbChoice = choice == kDisplayRgbColour;
  // Out-of-range choices are clamped: -1 becomes 0 and 9 becomes 4. The RGB choice, 5, asks for
  // luminance instead.
  const TTaviChannel requested =
      rgbChoice ? lcLuminance : static_cast<TTaviChannel>(std::clamp(choice, 0, 4));
  TTaviDisplayPrep p;
  if (!AnalysisChannel(image, requested, p.Used)) return false;
  const TDoubleImage* own = ChannelPlaneOf(image, p.Used);
  const bool rgbView = rgbChoice && image.IsColour;
  // A negative MosaicHotPixels means there is no count from the mosaic, so the planes are cleaned
  // here.
  const bool hotOnPlanes = hotPixels && image.MosaicHotPixels < 0;
  if (own)
    p.AnalysisPlane = TTaviShownPlane::Borrowed(*own);
  else if (!rgbView || hotOnPlanes)
    p.AnalysisPlane = TTaviShownPlane::Owned(LuminancePlane(image));
  if (rgbView)
    for (const TDoubleImage& plane : image.Planes)
      p.ColourPlanes.push_back(TTaviShownPlane::Borrowed(plane));
  if (hotPixels && image.MosaicHotPixels >= 0) {
    p.HotPixels = image.MosaicHotPixels;  // replaced on the mosaic, before debayering
  } else if (hotPixels) {
    // The count adds up over planes: a pixel replaced in both red and green counts twice, and the
    // analysis plane adds its own.
    p.HotPixels = p.AnalysisPlane.ReplaceHotPixels(kViewerHotSigmas);
    for (TTaviShownPlane& plane : p.ColourPlanes)
      p.HotPixels += plane.ReplaceHotPixels(kViewerHotSigmas);
  }
  if (!p.ColourPlanes.empty())
    p.InfoLines.push_back("Shown: RGB colour (" + std::string(linked ? "linked" : "per channel") +
                          " stretch), statistics: " + ChannelName(p.Used));
  else
    p.InfoLines.push_back("Channel used: " + ChannelName(p.Used));
  if (hotPixels) p.InfoLines.push_back("Hot pixels replaced: " + std::to_string(p.HotPixels));
  const TDoubleImage& analysis = *p.AnalysisPlane;
  const int width = image.Planes[0].Width(), height = image.Planes[0].Height();
  // The analysis plane is empty in an RGB view that needed no luminance plane; the percentiles
  // then come from luminance samples on a grid, with the size taken from Planes[0].
  p.Percentiles = analysis.Empty() ? SamplePercentiles(
                                         LuminanceGridSamples(image, PercentileStep(width, height)),
                                         kStatPercentiles)
                                   : Percentiles(analysis, kStatPercentiles);
  p.StatLines = StatisticsLines(image, fileName, p.Percentiles);
  // analysis refers into p, so it must not be used past this move.
  prep = std::move(p);
  return true;
}
