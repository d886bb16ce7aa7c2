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

// A colour of its own for the tests of each angle.
TTaviColour GroupColour(size_t group) {
  static const TTaviColour colours[] = {TaviRgb(0, 0, 255),   TaviRgb(0, 150, 0),
                                        TaviRgb(230, 120, 0), TaviRgb(150, 0, 170),
                                        TaviRgb(0, 150, 160), TaviRgb(140, 90, 40)};
  return colours[group % std::size(colours)];
}

size_t GroupOf(const TTaviAstigFit& fit, double angleDeg) {
  size_t best = 0;
  for (size_t g = 0; g < fit.Groups.size(); ++g) {
    double c, s;
    CosSinDeg(fit.Groups[g].AngleDeg - angleDeg, c, s);
    if (c > 1 - 1e-9) best = g;
  }
  return best;
}

}  // namespace

TPolarPlot AstigPolarPlot(const TTaviAverageFacts& f) {
  const TTaviAstigFit& fit = f.Astig;
  TPolarPlot plot;
  plot.Title = "Astigmatism of the tests";
  plot.Unit = "nm";
  // The vector's direction is twice the axis: +x is an axis at 0, +y at 45 deg.
  const char* directions[] = {"0\u00b0", "45\u00b0", "90\u00b0", "135\u00b0"};
  for (int i = 0; i < 4; ++i) plot.Directions[i] = directions[i];
  bool free = false;
  for (const TTaviAverageSource& s : f.Sources) {
    if (!s.LeftOut.empty() || !std::isfinite(s.AstigX)) continue;
    free = free || s.StandFree;
    plot.Points.push_back({s.AstigX, s.AstigY,
                           s.StandFree ? kGrey : GroupColour(GroupOf(fit, s.RotationDeg)), false});
  }
  for (size_t g = 0; g < fit.Groups.size(); ++g)
    plot.Legend.push_back(
        {"turned " + DegreesText(fit.Groups[g].AngleDeg) + "\u00b0", GroupColour(g)});
  if (free) plot.Legend.push_back({"average", kGrey});
  if (!fit.Valid) {
    plot.Note = "stand and mirror not told apart: one angle";
    return plot;
  }
  plot.Circle = true;
  plot.CentreX = fit.Stand.X;
  plot.CentreY = fit.Stand.Y;
  plot.RadiusToX = fit.Stand.X + fit.Mirror.X;
  plot.RadiusToY = fit.Stand.Y + fit.Mirror.Y;
  plot.CentreName = "stand";
  plot.RadiusName = "mirror";
  // Where the fit puts the tests of each angle.
  for (size_t g = 0; g < fit.Groups.size(); ++g) {
    double x, y;
    TurnAstig(fit.Mirror.X, fit.Mirror.Y, fit.Groups[g].AngleDeg, x, y);
    plot.Points.push_back({fit.Stand.X + x, fit.Stand.Y + y, GroupColour(g), true});
  }
  plot.Note = "o: the fit; centre: the stand, radius: the mirror";
  return plot;
}

void DrawResultPictures(const TTaviShownResults& shown,
                        const std::array<TTaviPictureControl*, 3>& pictures) {
  TTaviPictureControl &p1 = *pictures[0], &p2 = *pictures[1], &p3 = *pictures[2];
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
    // An average shows its tests' astigmatism where a single test its MTF.
    if (a.Average.Averaged)
      DrawPolarPlot(p3, AstigPolarPlot(a.Average));
    else
      DrawMtf(p3, a.Optics);
    return;
  }
  DrawMapOf(p2, *shown.B, "B");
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
  const double needed = kProtocolPictureDpi * widthMm / 25.4 / width;
  return std::max(1.0, std::ceil(needed - 1e-9));
}

std::vector<QImage> DrawProtocolPictures(const TTaviShownResults& shown, int width, int height) {
  const double ratio = ProtocolPictureRatio(width, height);
  std::array<TTaviMemoryPicture, 3> controls = {TTaviMemoryPicture(width, height),
                                                TTaviMemoryPicture(width, height),
                                                TTaviMemoryPicture(width, height)};
  for (TTaviMemoryPicture& c : controls) c.Ratio = ratio;
  DrawResultPictures(shown, {&controls[0], &controls[1], &controls[2]});
  std::vector<TTaviMemoryPicture*> drawn = {&controls[0], &controls[1], &controls[2]};
  // The protocol of an average has its MTF after its polar plot.
  TTaviMemoryPicture mtf(width, height);
  mtf.Ratio = ratio;
  if (shown.Count == 1 && shown.A && shown.A->Average.Averaged && shown.A->Optics.Valid) {
    DrawMtf(mtf, shown.A->Optics);
    drawn.push_back(&mtf);
  }
  std::vector<QImage> pictures;
  for (TTaviMemoryPicture* control : drawn) {
    TTaviMemoryPicture& c = *control;
    QImage& picture = c.Picture;
    double widthMm, heightMm;
    ProtocolPictureSize(picture.width(), picture.height(), widthMm, heightMm);
    const int perMetre = static_cast<int>(std::lround(picture.width() / widthMm * 1000));
    picture.setDotsPerMeterX(perMetre);
    picture.setDotsPerMeterY(perMetre);
    pictures.push_back(picture);
  }
  return pictures;
}
