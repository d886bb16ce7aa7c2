#pragma once
// What the viewer shows of a loaded camera image: the analysis plane (or the
// three colour planes), optional hot-pixel replacement, and the statistics
// and info lines beside the picture.

#include <string>
#include <vector>

#include "imaging/TaviImageLoad.h"

// The viewer's channel box: the TTaviChannel values 0..4, then "RGB colour".
inline constexpr int kDisplayRgbColour = 5;
// Noise sigmas above which the viewer takes a pixel for a hot one.
inline constexpr double kViewerHotSigmas = 8;

// How the viewer loads an image: with hot pixels on, a mosaic has them
// replaced before it is debayered.
TTaviLoadOptions DisplayLoadOptions(bool hotPixels);

// A plane the display shows: one of the image's own (borrowed, so the image
// must outlive it) or one made for the display (the luminance, a plane with
// its hot pixels replaced). The display copies no plane it does not change.
class TTaviShownPlane {
 public:
  TTaviShownPlane() = default;
  static TTaviShownPlane Borrowed(const TDoubleImage& plane);
  static TTaviShownPlane Owned(TDoubleImage plane);

  const TDoubleImage& operator*() const { return borrowed_ ? *borrowed_ : own_; }
  const TDoubleImage* operator->() const { return &**this; }
  // ReplaceHotPixels on the plane; a borrowed one is copied first, and only
  // when there is a pixel to replace.
  int ReplaceHotPixels(double k);

 private:
  const TDoubleImage* borrowed_ = nullptr;
  TDoubleImage own_;
};

struct TTaviDisplayPrep {
  // The luminance in the RGB view, made only when its hot pixels are
  // replaced (the statistics take it at their grid points otherwise).
  TTaviShownPlane AnalysisPlane;
  std::vector<TTaviShownPlane> ColourPlanes;  // red, green, blue in the RGB view; else empty
  TTaviChannel Used = lcAuto;                 // channel of the analysis plane
  int HotPixels = 0;                          // replaced, over all shown planes
  std::vector<double> Percentiles;            // 0.5, 50, 99.8 and 100 % of the analysis plane
  std::vector<std::string> StatLines;         // file, Info, size, scale, exposure, percentiles
  std::vector<std::string> InfoLines;         // channel shown, hot pixels

  // The planes drawn: the colour planes, else the analysis plane.
  std::vector<const TDoubleImage*> Shown() const;
};

// False when the image has no analysis plane. fileName gives the first
// statistics line; the exposure line is the image's own. With hot pixels on, an
// image loaded with DisplayLoadOptions(true) whose mosaic was cleaned keeps
// that count; other images are cleaned here. The planes of prep may be the
// image's own: the image must outlive prep and stay unchanged.
bool PrepareDisplay(const TTaviRawImage& image, const std::string& fileName, int choice,
                    bool hotPixels, bool linked, TTaviDisplayPrep& prep);
