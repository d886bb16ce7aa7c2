#pragma once
// The program's own pictures: wavefront maps with a colour scale, point
// spread functions, x-y graphs, camera images with a display stretch, zoom
// and overlay, and grey message texts. Every drawing is made on a fresh
// off-screen 24-bit surface of the control's size and handed over once, so
// a control always shows a finished picture. The surfaces use QtGui, so a
// QGuiApplication must exist (the window's, or one made by a command-line
// program).

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "common/TaviTypes.h"
#include "imaging/TaviStretch.h"

using TTaviColour = uint32_t;  // 0xRRGGBB

constexpr TTaviColour TaviRgb(int r, int g, int b) {
  return (static_cast<uint32_t>(r & 255) << 16) | (static_cast<uint32_t>(g & 255) << 8) |
         static_cast<uint32_t>(b & 255);
}
inline constexpr TTaviColour kGrey = TaviRgb(128, 128, 128);
inline constexpr TTaviColour kLightGrid = TaviRgb(232, 232, 232);
inline constexpr TTaviColour kMarkerColour = TaviRgb(192, 192, 192);
inline constexpr TTaviColour kLegendFrame = TaviRgb(208, 208, 208);
inline constexpr TTaviColour kWhite = TaviRgb(255, 255, 255);
inline constexpr TTaviColour kBlack = TaviRgb(0, 0, 0);
inline constexpr TTaviColour kAiryColour = TaviRgb(255, 170, 0);

// A place that shows pictures: a widget in the window, a memory target in
// tests, command-line runs and protocols.
class TTaviPictureControl {
 public:
  virtual ~TTaviPictureControl() = default;
  virtual int PictureWidth() const = 0;
  virtual int PictureHeight() const = 0;
  // Device pixels per picture pixel: pictures are drawn at this ratio so
  // that their text and lines stay sharp on scaled screens and on paper.
  virtual double PictureRatio() const { return 1.0; }
  // Shows the picture.
  virtual void SetPicture(const QImage& picture) = 0;
  // A finished drawing (zoomedRender: of a zoomed region). It is shown,
  // unless the control hands it on: a zoomed view gives whole pictures to
  // its zoomer.
  virtual void DeliverPicture(const QImage& picture, bool zoomedRender) {
    (void)zoomedRender;
    SetPicture(picture);
  }
};

// A control of a given size that keeps the last picture it was given.
class TTaviMemoryPicture : public TTaviPictureControl {
 public:
  TTaviMemoryPicture(int width, int height) : width_(width), height_(height) {}
  int PictureWidth() const override { return width_; }
  int PictureHeight() const override { return height_; }
  double PictureRatio() const override { return Ratio; }
  void SetPicture(const QImage& picture) override {
    Picture = picture;
    ++ShowCount;
  }
  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
  }

  QImage Picture;
  int ShowCount = 0;
  double Ratio = 1.0;

 private:
  int width_, height_;
};

struct TGraphOptions {
  std::string Title;   // bold, top left
  std::string XLabel;  // under the x axis, centred
  std::string YLabel;  // top right
  bool IncludeZero = true;
  bool FixedY = false;
  double YMin = 0, YMax = 0;
  bool FixedX = false;
  double XMin = 0, XMax = 0;
  bool ZeroLine = true;
  TDoubleVector XMarkers;  // dotted vertical lines
};

enum : int32_t { kSeriesLine = 0, kSeriesMarkers = 1, kSeriesLineMarkers = 2, kSeriesDashed = 3 };

struct TGraphSeries {
  TDoubleVector X, Y;
  TDoubleVector Err;  // optional half-lengths of error bars
  TTaviColour Colour = kBlack;
  int32_t Style = kSeriesLine;
  std::string Name;  // legend text; no entry when empty
};

struct TGrayOverlay {
  struct TCircle {
    double X, Y, Radius;  // image pixels
    TTaviColour Colour;
  };
  struct TCross {
    double X, Y;
    TTaviColour Colour;
  };
  std::vector<TCircle> Circles;
  std::vector<TCross> Crosses;
};

// A white 24-bit surface of the control's size, at least 40 x 40, with the
// control's device pixel ratio (its painters draw in picture pixels).
QImage NewPicture(const TTaviPictureControl& control);
// Hands the finished surface to the control (DeliverPicture).
void ShowPicture(TTaviPictureControl& control, QImage surface, bool zoomedRender);
void ShowMessagePicture(TTaviPictureControl& control, const std::string& text);

void DrawGraph(TTaviPictureControl& control, const std::vector<TGraphSeries>& series,
               const TGraphOptions& options);
// What a map picture shows besides the map: a note under its PV (which terms
// the map leaves out), and a zoom of the map area about a centre (in picture
// pixels of the whole picture) that keeps the title, the colour bar and the
// captions in place.
struct TMapView {
  std::string Note;
  double Zoom = 1;
  double CenterX = 0, CenterY = 0;
};
// A plane of 2-vectors at one scale on both axes about the origin: points in
// their colours (hollow ones for where a fit puts them), a circle with its
// centre marked and a radius drawn to one of its points, names for the four
// directions of the axes, a legend of the colours and a note under the plot.
struct TPolarPoint {
  double X = 0, Y = 0;
  TTaviColour Colour = kBlack;
  bool Hollow = false;
};
struct TPolarPlot {
  std::string Title, Unit;
  std::vector<TPolarPoint> Points;
  std::vector<std::pair<std::string, TTaviColour>> Legend;
  bool Circle = false;
  double CentreX = 0, CentreY = 0, RadiusToX = 0, RadiusToY = 0;
  std::string CentreName, RadiusName;
  std::string Directions[4];  // at +x, +y, -x and -y
  std::string Note;
};
void DrawPolarPlot(TTaviPictureControl& control, const TPolarPlot& plot);
// scale: 0 rainbow, 1 diverging, 2 grey; symmetric centres the range on 0.
// Captioned with the PV of the values drawn.
void DrawMap(TTaviPictureControl& control, const TDoubleImage& map, const TByteMask& mask,
             const std::string& title, int scale, const std::string& unit, bool symmetric,
             const TMapView& view = {});
// What a PSF picture shows of its scale: the angle of one PSF pixel in λ/D
// (0 = no scale), the Airy radius of the perfect pupil in PSF pixels (0 = no
// ring), and, as far as known, the wavelength, the aperture and the focal
// length, which add arcseconds and micrometres in the focal plane.
struct TPsfScale {
  double PixelLambdaD = 0;
  double AiryRadius = 0;
  double WavelengthNm = 0, DiameterMm = 0, FocalMm = 0;
};

// The PSF resampled smoothly into the largest square that fits, as grey of
// the square root of the intensity; with a scale, the Airy ring and a scale bar.
void DrawPsf(TTaviPictureControl& control, const TDoubleImage& psf, const std::string& title);
void DrawPsf(TTaviPictureControl& control, const TDoubleImage& psf, const std::string& title,
             const TPsfScale& scale);
// " = 0.69\" = 3.4 µm": an angle of lambdaD λ/D in arcseconds and in
// micrometres of the focal plane, as far as the scale knows the optics.
std::string PsfAngleText(const TPsfScale& scale, double lambdaD);
// The scale of a result's PSF: its Airy radius, its wavelength and the
// aperture and focal length of its profile.
struct TTaviResult;
TPsfScale PsfScaleOf(const TTaviResult& result);
// One or three planes of one size; percentiles in %, zoom 1 = fitted, pan in
// control coordinates of the fitted picture.
void DrawImage(TTaviPictureControl& control, const std::vector<TDoubleImage>& planes,
               const std::string& caption, const TGrayOverlay& overlay, double lowPercent,
               double highPercent, bool logarithmic, double zoom, double panX, double panY,
               bool automaticStretch, bool linkedChannels);
// The stretch of each plane that DrawImage applies, from the sampled values
// (pooled when linked and three planes).
std::vector<TTaviStretch> ImageStretches(const std::vector<const TDoubleImage*>& planes,
                                         double lowPercent, double highPercent, bool logarithmic,
                                         bool automaticStretch, bool linkedChannels);
// DrawImage of planes held elsewhere with the stretches given (one per
// plane), so that a caller that draws the same planes again at other zooms
// and centres computes them once.
void DrawImageStretched(TTaviPictureControl& control,
                        const std::vector<const TDoubleImage*>& planes,
                        const std::vector<TTaviStretch>& stretches, const std::string& caption,
                        const TGrayOverlay& overlay, bool logarithmic, double zoom, double panX,
                        double panY);

TTaviColour ColourScale(int scale, double value);
double NiceStep(double range, double steps);
// A tick value with the decimals its step needs.
std::string TickText(double value, double step);
