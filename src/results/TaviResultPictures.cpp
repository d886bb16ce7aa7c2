/*
 * Draws one result, or two results and their difference, into three picture controls, and renders
 * the same three pictures into memory for the protocol. DrawResultPictures chooses the content
 * from the count and the pointers it is given, and DrawProtocolPictures calls it with memory
 * controls, so page and paper share one drawing path. The pixel ratio has to be set on those
 * controls before the drawing, and the printed resolution is marked on the finished images.
 */
#include "results/TaviResultPictures.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "common/TaviQtText.h"
#include "common/TaviText.h"
#include "results/TaviProtocolLayout.h"

namespace {

// A figure of a picture title, with the decimal separator of the user's locale.
std::string LocaleNumber(double value, int decimals) {
  if (std::isnan(value)) return "-";
  std::string text = Format("%.*f", decimals, value);
  // With a decimal comma in the user's locale, 0.951 is shown as 0,951.
  QString point = QLocale().decimalPoint();
  size_t dot = text.find('.');
  if (dot != std::string::npos && point != ".") text.replace(dot, 1, StdText(point));
  return text;
}

void DrawMtf(TTaviPictureControl& control, const TOpticsResult& optics) {
  TGraphSeries perfect{optics.MtfFreq, optics.PerfectMtf, {}, kGrey, kSeriesLine, "perfect"};
  TGraphSeries measured{optics.MtfFreq,     optics.Mtf,  {},
                        TaviRgb(0, 0, 255), kSeriesLine, "measured"};
  TGraphOptions options;
  options.Title = "MTF";
  options.XLabel = "frequency / cut-off";
  // The fixed axis from 0 to 1 keeps the curves of different results comparable by eye.
  options.FixedY = true;
  options.YMin = 0;
  options.YMax = 1;
  DrawGraph(control, {perfect, measured}, options);
}

// The map whose figures the protocol gives, and what it leaves out.
void DrawMapOf(TTaviPictureControl& control, const TTaviResult& r, const char* side) {
  DrawMap(control, r.FigureMap, r.Wft.Mask, std::string(side) + ": " + r.Module + " [nm]", 0, "nm",
          false, TMapView{MapRemovalText(r.Removed)});
}

}  // namespace

void DrawResultPictures(const TTaviShownResults& shown,
                        const std::array<TTaviPictureControl*, 3>& pictures) {
  TTaviPictureControl &p1 = *pictures[0], &p2 = *pictures[1], &p3 = *pictures[2];
  // Each path from here on fills all three controls, so no picture of an earlier selection stays
  // behind.
  if (shown.Count <= 0 || !shown.A) {
    ShowMessagePicture(p1, "Select a result");
    ShowMessagePicture(p2, "");
    ShowMessagePicture(p3, "");
    return;
  }
  const TTaviResult& a = *shown.A;
  DrawMapOf(p1, a, "A");
  if (shown.Count == 1 || !shown.B) {
    if (!a.Optics.Valid) {
      ShowMessagePicture(p2, "no PSF");
      ShowMessagePicture(p3, "no MTF");
      return;
    }
    DrawPsf(p2, a.Optics.Psf, "PSF (Strehl " + LocaleNumber(a.Optics.Strehl, 3) + ")",
            PsfScaleOf(a));
    DrawMtf(p3, a.Optics);
    return;
  }
  DrawMapOf(p2, *shown.B, "B");
  // Comparison must be set whenever the count is above 1 and B is given; it is read without a
  // test.
  const TTaviComparison& c = *shown.Comparison;
  if (c.Valid)
    DrawMap(p3, c.DiffMap, c.DiffMask, "A - B, RMS " + LocaleNumber(c.DiffRms, 1) + " nm", 1, "nm",
            true, TMapView{MapRemovalText(c.Removed)});
  else
    ShowMessagePicture(p3, c.Note);
}

double ProtocolPictureRatio(int width, int height) {
  double widthMm, heightMm;
  ProtocolPictureSize(width, height, widthMm, heightMm);
  // Dots needed across the printed width, per picture pixel: 220 pixels printed 80 mm wide need
  // 150 * 80 / 25.4 = 472.4 dots, or 2.15 per pixel, which rounds up to a ratio of 3.
  const double needed = kProtocolPictureDpi * widthMm / 25.4 / width;
  // The small subtraction keeps a ratio that is whole but for rounding error from going up by one.
  return std::max(1.0, std::ceil(needed - 1e-9));
}

std::vector<QImage> DrawProtocolPictures(const TTaviShownResults& shown, int width, int height) {
  const double ratio = ProtocolPictureRatio(width, height);
  std::array<TTaviMemoryPicture, 3> controls = {TTaviMemoryPicture(width, height),
                                                TTaviMemoryPicture(width, height),
                                                TTaviMemoryPicture(width, height)};
  for (TTaviMemoryPicture& c : controls) c.Ratio = ratio;
  DrawResultPictures(shown, {&controls[0], &controls[1], &controls[2]});
  std::vector<QImage> pictures;
  for (TTaviMemoryPicture& c : controls) {
    QImage& picture = c.Picture;
    double widthMm, heightMm;
    ProtocolPictureSize(picture.width(), picture.height(), widthMm, heightMm);
    // QImage takes its resolution in dots per metre: 660 pixels over 80 mm give 8250.
    const int perMetre = static_cast<int>(std::lround(picture.width() / widthMm * 1000));
    picture.setDotsPerMeterX(perMetre);
    picture.setDotsPerMeterY(perMetre);
    pictures.push_back(picture);
  }
  return pictures;
}
