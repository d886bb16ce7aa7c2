/*
 * Paints graphs, polar plots, wavefront maps, PSFs and camera images, each on a new QImage that is
 * then handed to its control. A drawing function takes its surface from NewPicture, fills raw
 * pixels first where it has any, paints lines and text over them with QPainter, and passes the
 * image on through ShowPicture. Two units run side by side: layout and QPainter work in picture
 * pixels, the raw fills in device pixels, which are picture pixels times the device pixel ratio. A
 * painter has to be finished before its image is moved away.
 */
#include "results/TaviDraw.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <cmath>

#include "common/TaviError.h"
#include "common/TaviQtText.h"
#include "common/TaviRowLoop.h"
#include "common/TaviText.h"
#include "imaging/TaviStretch.h"
#include "results/TaviResult.h"

namespace {

// A colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in the lowest eight.
QColor ToQColor(TTaviColour c) { return QColor((c >> 16) & 255, (c >> 8) & 255, c & 255); }

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int Round(double v) { return static_cast<int>(std::lround(v)); }

// Font sizes are points at 96 pixels per inch, as the window system draws them.
QFont ArialFont(int size, bool bold = false) {
  QFont font("Arial");
  // Size 8 becomes 10.67, rounded to 11 pixels. A pixel size keeps the layout the same whatever
  // resolution the paint device reports.
  font.setPixelSize(std::max(1, Round(size * 96.0 / 72.0)));
  font.setBold(bold);
  return font;
}

int TextWidth(const QFont& font, const std::string& text) {
  return QFontMetrics(font).horizontalAdvance(QtText(text));
}

// Text with its top-left corner at (x, y).
void TextOut(QPainter& p, int x, int y, const std::string& text, const QFont& font,
             TTaviColour colour) {
  p.setFont(font);
  p.setPen(ToQColor(colour));
  // drawText expects the baseline, so the ascent is added to turn the top edge into one.
  p.drawText(x, y + QFontMetrics(font).ascent(), QtText(text));
}

void SetPen(QPainter& p, TTaviColour colour, int width, Qt::PenStyle style = Qt::SolidLine) {
  QPen pen(ToQColor(colour));
  pen.setWidth(width);
  pen.setStyle(style);
  pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::SquareCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
}

// The size of a surface in picture pixels (its device size ÷ its ratio).
int PictureW(const QImage& img) { return Round(img.width() / img.devicePixelRatio()); }
// For ratios of 1 and more the rounding brings back the size NewPicture started from: 101 at ratio
// 1.25 becomes 126 device pixels, and 126 / 1.25 = 100.8 rounds to 101 again.
int PictureH(const QImage& img) { return Round(img.height() / img.devicePixelRatio()); }

void PutDevicePixel(QImage& img, int x, int y, uchar r, uchar g, uchar b) {
  // Positions outside the surface are skipped, so the fill loops may run over the edge of a small
  // picture.
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return;
  // Relies on the Format_RGB888 of NewPicture: three bytes a pixel, in the order red, green, blue.
  uchar* px = img.scanLine(y) + 3 * x;
  px[0] = r;
  px[1] = g;
  px[2] = b;
}

// Colours picture pixel (x, y), the block of device pixels it covers, on
// the raw bits of a 24-bit surface (for workers of a row loop:
// the blocks of different picture rows never share a device row).
void PutPixelBits(uchar* bits, qsizetype stride, int deviceW, int deviceH, double ratio, int x,
                  int y, const uchar rgb[3]) {
  int x0 = x, x1 = x + 1, y0 = y, y1 = y + 1;
  if (ratio != 1.0) {
    // Both edges are rounded by the same formula, so neighbouring blocks meet without gap or
    // overlap. At ratio 1.5 pixel 0 covers device pixels 0 and 1, and pixel 1 covers device pixel
    // 2 alone.
    x0 = Round(x * ratio);
    x1 = Round((x + 1) * ratio);
    y0 = Round(y * ratio);
    y1 = Round((y + 1) * ratio);
  }
  for (int yy = std::max(0, y0); yy < std::min(deviceH, y1); ++yy) {
    uchar* line = bits + yy * stride;
    for (int xx = std::max(0, x0); xx < std::min(deviceW, x1); ++xx) {
      uchar* px = line + 3 * xx;
      px[0] = rgb[0];
      px[1] = rgb[1];
      px[2] = rgb[2];
    }
  }
}

void PutDevicePixel(QImage& img, int x, int y, TTaviColour c) {
  PutDevicePixel(img, x, y, (c >> 16) & 255, (c >> 8) & 255, c & 255);
}

// Map numbers are shown with one decimal whatever the locale.
std::string OneDecimal(double v) {
  std::string s = Format("%.1f", v);
  // A value such as -0.04 prints as "-0.0", and its sign would suggest a number that the text does
  // not show.
  return s == "-0.0" ? "0.0" : s;
}

// ---- graph ---------------------------------------------------------------

struct TGraphFrame {
  // The edges of the plot area in picture pixels, with T above B as y grows downwards; the line
  // below holds the data range shown between them.
  int L = 0, R = 0, T = 0, B = 0;
  double X0 = 0, X1 = 1, Y0 = 0, Y1 = 1;

  // With L = 60, R = 460 and a range of 0 to 10, x = 2.5 lands on 60 + 100 = 160. The range must
  // not be empty; WidenNarrow sees to that before anything is mapped.
  int MapX(double x) const { return L + Round((R - L) * (x - X0) / (X1 - X0)); }
  // Counts upwards from the bottom edge, so that larger values stand higher in the picture.
  int MapY(double y) const { return B - Round((B - T) * (y - Y0) / (Y1 - Y0)); }
};

// Finds the range of the finite points, error bars included. It returns false and leaves f as it
// was when no series has such a point.
bool DataRange(const std::vector<TGraphSeries>& series, TGraphFrame& f) {
  bool any = false;
  for (const TGraphSeries& s : series) {
    // Where X and Y differ in length, the surplus values have no partner and are ignored. Err may
    // be shorter still and is checked point by point.
    size_t n = std::min(s.X.size(), s.Y.size());
    for (size_t i = 0; i < n; ++i) {
      double x = s.X[i], y = s.Y[i];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      double lo = y, hi = y;
      if (i < s.Err.size() && std::isfinite(s.Err[i])) {
        lo = y - s.Err[i];
        hi = y + s.Err[i];
      }
      if (!any) {
        f.X0 = f.X1 = x;
        f.Y0 = lo;
        f.Y1 = hi;
        any = true;
      }
      f.X0 = std::min(f.X0, x);
      f.X1 = std::max(f.X1, x);
      // Both ends of the bar go into both bounds, because a negative Err would put lo above hi.
      f.Y0 = std::min({f.Y0, lo, hi});
      f.Y1 = std::max({f.Y1, lo, hi});
    }
  }
  return any;
}

void WidenNarrow(double& lo, double& hi) {
  // Identical or reversed bounds would make the mapping divide by zero or run backwards. A
  // constant curve at 5 gets the range 4 to 6.
  if (hi - lo < 1e-12) {
    double mid = (lo + hi) / 2;
    lo = mid - 1;
    hi = mid + 1;
  }
}

void ApplyRangeOptions(const TGraphOptions& o, TGraphFrame& f) {
  if (o.IncludeZero) {
    // The narrowing to float may shift a bound by a minute fraction of its size. The range
    // includes zero here, so the margin of 6 percent added below is far wider than that shift.
    f.Y0 = static_cast<float>(std::min(f.Y0, 0.0));
    f.Y1 = static_cast<float>(std::max(f.Y1, 0.0));
  }
  // Comes after IncludeZero so that a fixed range wins over it.
  if (o.FixedY) {
    f.Y0 = o.YMin;
    f.Y1 = o.YMax;
  }
  if (o.FixedX) {
    f.X0 = o.XMin;
    f.X1 = o.XMax;
  }
  WidenNarrow(f.X0, f.X1);
  WidenNarrow(f.Y0, f.Y1);
  // A range of 0 to 10 grows to -0.6 to 10.6, which keeps the curve off the frame. A fixed range
  // is shown exactly as given.
  if (!o.FixedY) {
    double margin = 0.06 * (f.Y1 - f.Y0);
    f.Y0 -= margin;
    f.Y1 += margin;
  }
}

// Tick values of the step inside lo .. hi (at most 200).
TDoubleVector Ticks(double lo, double hi, double step) {
  TDoubleVector ticks;
  // Ticks lie on multiples of the step, not at lo itself: from 1.3 with step 0.5 the first is 3 *
  // 0.5 = 1.5.
  double first = std::ceil(lo / step);
  for (int k = 0; k < 200; ++k) {
    // Multiplying afresh, instead of adding the step again and again, keeps rounding errors from
    // piling up along the axis.
    double t = (first + k) * step;
    // The small allowance saves a last tick that belongs exactly on hi but comes out a hair above
    // it.
    if (t > hi + step * 1e-9) break;
    ticks.push_back(t);
  }
  return ticks;
}

double XTickStep(const TGraphFrame& f) {
  // Aims at one label for about 70 pixels: a plot 350 pixels wide has 5 intervals, so a range of
  // 10 gets the step 2.
  return NiceStep(f.X1 - f.X0, std::max(2.0, (f.R - f.L) / 70.0));
}

// The right edge of the plot area: 10 pixels inside the picture, or further
// in where the label of the last x tick, centred under it, would not fit.
int PlotRight(const TGraphFrame& frame, int width) {
  TGraphFrame f = frame;
  // The step depends on the plot width, so the ticks are worked out for the widest plot allowed. L
  // and the x range have to be set by then.
  f.R = width - 10;
  const double step = XTickStep(f);
  const TDoubleVector ticks = Ticks(f.X0, f.X1, step);
  const double at = ticks.empty() ? 0 : (ticks.back() - f.X0) / (f.X1 - f.X0);
  // A last tick at the left edge stays there however far R moves, so there is nothing to gain. The
  // negated test also catches NaN.
  if (!(at > 0)) return f.R;
  const int label = TextWidth(ArialFont(8), TickText(ticks.back(), step));
  const int centre = width - 2 - (label - label / 2);  // the furthest the label's centre may lie
  // The label's centre lies at L + (R - L) * at, and this solves for the largest R that keeps it
  // within the limit. With width 400, L = 60, at = 1 and a label of 30 pixels the centre may reach
  // 383, so R becomes 383 instead of 390.
  return std::min(f.R, f.L + static_cast<int>(std::floor((centre - f.L) / at)));
}

void DrawGraphGrid(QPainter& p, const TGraphFrame& f) {
  QFont font = ArialFont(8);
  QFontMetrics fm(font);
  double xStep = XTickStep(f);
  for (double t : Ticks(f.X0, f.X1, xStep)) {
    int x = f.MapX(t);
    SetPen(p, kLightGrid, 1);
    p.drawLine(x, f.T, x, f.B);
    std::string label = TickText(t, xStep);
    TextOut(p, x - TextWidth(font, label) / 2, f.B + 3, label, font, kGrey);
  }
  // Labels on the y axis need less room than those on the x axis, so one interval for about 40
  // pixels is enough.
  double yStep = NiceStep(f.Y1 - f.Y0, std::max(2.0, (f.B - f.T) / 40.0));
  for (double t : Ticks(f.Y0, f.Y1, yStep)) {
    int y = f.MapY(t);
    SetPen(p, kLightGrid, 1);
    p.drawLine(f.L, y, f.R, y);
    std::string label = TickText(t, yStep);
    TextOut(p, f.L - 4 - TextWidth(font, label), y - 7, label, font, kGrey);
  }
}

void DrawGraphFrame(QPainter& p, const TGraphFrame& f, const TGraphOptions& o) {
  SetPen(p, kGrey, 1);
  p.setBrush(Qt::NoBrush);
  // With a pen one pixel wide drawRect reaches one pixel past the given size, so the right and
  // bottom lines fall on R and B, where the ends of the ranges are mapped.
  p.drawRect(f.L, f.T, f.R - f.L, f.B - f.T);
  // Zero has to lie strictly inside the range, since on an edge the line would coincide with the
  // frame.
  if (o.ZeroLine && f.Y0 < 0 && 0 < f.Y1) p.drawLine(f.L, f.MapY(0), f.R, f.MapY(0));
  SetPen(p, kMarkerColour, 1, Qt::DotLine);
  for (double m : o.XMarkers)
    if (m > f.X0 && m < f.X1) p.drawLine(f.MapX(m), f.T, f.MapX(m), f.B);
  QFont font = ArialFont(8);
  if (!o.XLabel.empty())
    TextOut(p, (f.L + f.R - TextWidth(font, o.XLabel)) / 2, f.B + 17, o.XLabel, font, kBlack);
  if (!o.YLabel.empty()) TextOut(p, f.R - TextWidth(font, o.YLabel), 4, o.YLabel, font, kGrey);
}

void DrawOneSeries(QPainter& p, const TGraphFrame& f, const TGraphSeries& s) {
  size_t n = std::min(s.X.size(), s.Y.size());
  double range = f.Y1 - f.Y0;
  auto point = [&](size_t i) {
    // A fixed range can leave a value far outside the plot. Holding it within ten ranges keeps the
    // pixel number small enough for an int, while the line still leaves the plot at nearly its
    // true slope; the clipping in DrawGraph hides the rest.
    double y = std::clamp(s.Y[i], f.Y0 - 10 * range, f.Y1 + 10 * range);
    return QPoint(f.MapX(s.X[i]), f.MapY(y));
  };
  auto finite = [&](size_t i) { return std::isfinite(s.X[i]) && std::isfinite(s.Y[i]); };
  bool dashed = s.Style == kSeriesDashed;
  SetPen(p, s.Colour, dashed ? 1 : 2, dashed ? Qt::DashLine : Qt::SolidLine);
  p.setBrush(Qt::NoBrush);
  if (s.Style != kSeriesMarkers) {
    QPolygon run;
    // Runs one step past the last point so that the final run is drawn by the same code that ends
    // a run at a gap.
    for (size_t i = 0; i <= n; ++i) {
      if (i < n && finite(i)) {
        run << point(i);
        continue;
      }
      // A non-finite point breaks the curve instead of being bridged. A run of one point has no
      // line; it shows up where the style has markers.
      if (run.size() > 1) p.drawPolyline(run);
      run.clear();
    }
  }
  if (s.Style != kSeriesMarkers && s.Style != kSeriesLineMarkers) return;
  SetPen(p, s.Colour, 1);
  p.setBrush(ToQColor(s.Colour));
  for (size_t i = 0; i < n; ++i) {
    if (!finite(i)) continue;
    QPoint c = point(i);
    p.drawEllipse(QRect(c.x() - 3, c.y() - 3, 7, 7));
    // The comparison is false for NaN and zero, so such points get a marker without a bar.
    if (i < s.Err.size() && s.Err[i] > 0) {
      int top = f.MapY(std::clamp(s.Y[i] + s.Err[i], f.Y0 - 10 * range, f.Y1 + 10 * range));
      int bottom = f.MapY(std::clamp(s.Y[i] - s.Err[i], f.Y0 - 10 * range, f.Y1 + 10 * range));
      p.drawLine(c.x(), top, c.x(), bottom);
      p.drawLine(c.x() - 3, top, c.x() + 3, top);
      p.drawLine(c.x() - 3, bottom, c.x() + 3, bottom);
    }
  }
  p.setBrush(Qt::NoBrush);
}

// How many drawn points of the series fall into the box: the lines sampled
// pixel by pixel, the markers as points.
int PointsInBox(const TGraphFrame& f, const std::vector<TGraphSeries>& series, const QRect& box) {
  // The margin of 3 pixels matches the reach of a marker around its centre, so a curve that just
  // brushes the legend counts too.
  QRect near = box.adjusted(-3, -3, 3, 3);
  int hits = 0;
  for (const TGraphSeries& s : series) {
    size_t n = std::min(s.X.size(), s.Y.size());
    double range = f.Y1 - f.Y0;
    bool havePrev = false;
    QPoint prev;
    for (size_t i = 0; i < n; ++i) {
      if (!std::isfinite(s.X[i]) || !std::isfinite(s.Y[i])) {
        havePrev = false;
        continue;
      }
      // The same limits as in DrawOneSeries, so that the path tested here is the path drawn there.
      double y = std::clamp(s.Y[i], f.Y0 - 10 * range, f.Y1 + 10 * range);
      QPoint pt(f.MapX(s.X[i]), f.MapY(y));
      if (near.contains(pt)) ++hits;
      if (havePrev && s.Style != kSeriesMarkers) {
        // Takes the longer of the two distances, which leaves no pixel gap between samples: from
        // (10, 10) to (20, 13) there are 10 steps and 9 points in between. The cap bounds the work
        // for segments that run far outside the plot.
        int steps =
            std::min(4000, std::max(std::abs(pt.x() - prev.x()), std::abs(pt.y() - prev.y())));
        for (int k = 1; k < steps; ++k) {
          double t = static_cast<double>(k) / steps;
          QPoint q(Round(prev.x() + t * (pt.x() - prev.x())),
                   Round(prev.y() + t * (pt.y() - prev.y())));
          if (near.contains(q)) ++hits;
        }
      }
      prev = pt;
      havePrev = true;
    }
  }
  return hits;
}

// The legend stands in the first corner of the plot where no curve runs
// (top left, top right, bottom right, bottom left), else where the fewest do.
QRect LegendBox(const TGraphFrame& f, const std::vector<TGraphSeries>& series, int w, int h) {
  // The order of the corners is their order of preference, as a tie does not replace an earlier
  // box.
  const QRect corners[] = {QRect(f.L + 2, f.T + 2, w, h), QRect(f.R - 2 - w, f.T + 2, w, h),
                           QRect(f.R - 2 - w, f.B - 2 - h, w, h),
                           QRect(f.L + 2, f.B - 2 - h, w, h)};
  QRect best = corners[0];
  int fewest = -1;
  for (const QRect& box : corners) {
    int hits = PointsInBox(f, series, box);
    if (fewest < 0 || hits < fewest) {
      best = box;
      fewest = hits;
    }
    // No later corner can do better than zero hits, so the remaining curves need not be sampled.
    if (hits == 0) break;
  }
  return best;
}

void DrawLegend(QPainter& p, const TGraphFrame& f, const std::vector<TGraphSeries>& series) {
  QFont font = ArialFont(7);
  int entries = 0, widest = 0;
  for (const TGraphSeries& s : series) {
    // A series without a name is drawn but takes no row, here and in the drawing loop below; the
    // two loops must agree or the box has the wrong height.
    if (s.Name.empty()) continue;
    ++entries;
    widest = std::max(widest, TextWidth(font, s.Name));
  }
  if (entries == 0) return;
  // The width holds the 24 pixels before the text and 7 after it. Two entries with a widest name
  // of 50 pixels make a box of 81 x 30.
  QRect box = LegendBox(f, series, widest + 31, 13 * entries + 4);
  p.fillRect(box, Qt::white);
  SetPen(p, kLegendFrame, 1);
  p.setBrush(Qt::NoBrush);
  // One pixel less on each axis, because the pen's line would otherwise fall outside the white
  // area.
  p.drawRect(box.adjusted(0, 0, -1, -1));
  int x = box.left(), y = box.top() + 2;
  for (const TGraphSeries& s : series) {
    if (s.Name.empty()) continue;
    SetPen(p, s.Colour, 2);
    p.drawLine(x + 4, y + 6, x + 20, y + 6);
    TextOut(p, x + 24, y, s.Name, font, s.Colour);
    y += 13;
  }
}

// ---- map and PSF -----------------------------------------------------------

struct TMapRange {
  bool Any = false;
  double DataMin = 0, DataMax = 0;  // of the finite values under the mask
  double Min = -1, Max = 1;         // shown
};

TMapRange MapRange(const TDoubleImage& map, const TByteMask& mask, bool symmetric) {
  TMapRange r;
  // Walks map and mask with one index, so both must have the same size; DrawMap checks this before
  // the call.
  for (size_t i = 0; i < map.Size(); ++i) {
    double v = map.Data()[i];
    if (!mask.Data()[i] || !std::isfinite(v)) continue;
    if (!r.Any) r.DataMin = r.DataMax = v;
    r.DataMin = std::min(r.DataMin, v);
    r.DataMax = std::max(r.DataMax, v);
    r.Any = true;
  }
  // Without a value under the mask the shown range stays at -1 to 1, and Any tells the caption
  // that there is no PV.
  if (r.Any) {
    r.Min = r.DataMin;
    r.Max = r.DataMax;
  }
  // Data from -3 to 5 are shown from -5 to 5, which puts zero in the middle of the colour scale.
  if (symmetric) {
    double m = std::max(std::fabs(r.Min), std::fabs(r.Max));
    r.Min = -m;
    r.Max = m;
  }
  // Guards the division in FillMapPixels when the map is flat. DataMin and DataMax are left alone,
  // so the PV in the caption is still that of the data.
  if (r.Max - r.Min < 1e-9) {
    double mid = (r.Min + r.Max) / 2;
    r.Min = mid - 1;
    r.Max = mid + 1;
  }
  return r;
}

// The device pixels that a rectangle of picture pixels covers.
struct TDeviceRect {
  int X0, Y0, W, H;
};
TDeviceRect DeviceRect(const QImage& img, int x, int y, int w, int h) {
  double ratio = img.devicePixelRatio();
  int x0 = Round(x * ratio), y0 = Round(y * ratio);
  // The far edge is rounded and the near one taken off, rather than the size being rounded by
  // itself. With x = 6, w = 100 and ratio 1.25 the edges are 8 and 133, so W is 125, and a
  // rectangle starting at 106 joins on without a gap.
  return {x0, y0, Round((x + w) * ratio) - x0, Round((y + h) * ratio) - y0};
}

// The map area of a map picture: where the whole map is shown, in picture pixels.
constexpr int kMapLeft = 6, kMapTop = 22;

// The map index of each device pixel along one side of the map area, or -1
// where a zoomed view shows none: picture pixel p of the view shows the
// point (p - half) / zoom + centre of the whole picture.
std::vector<int> MapIndices(int devices, int count, int start, int shown, double ratio, double half,
                            const TMapView& view, double centre) {
  std::vector<int> index(static_cast<size_t>(std::max(devices, 0)));
  const bool zoomed = view.Zoom > 1.0001;
  const int first = Round(start * ratio);
  for (int k = 0; k < devices; ++k) {
    if (!zoomed) {
      // The product is formed in long long so that large sizes do not overflow an int. With 100
      // map columns on 300 device pixels, pixel 4 shows column 1 and pixel 299 column 99.
      index[k] = std::min(count - 1, static_cast<int>(static_cast<long long>(k) * count / devices));
      continue;
    }
    // The middle of the device pixel, measured in picture pixels from the edge of the whole
    // picture.
    const double p = (first + k + 0.5) / ratio;
    // Goes from the zoomed view back to a fraction of the map's side. With zoom 2, half and centre
    // 200, start 6 and shown 388, p = 100 leads to point 150 and to t = 144 / 388 = 0.37.
    const double t = ((p - half) / view.Zoom + centre - start) / shown;
    index[k] = t >= 0 && t < 1 ? std::min(count - 1, static_cast<int>(t * count)) : -1;
  }
  return index;
}

// The map sampled at the surface's device resolution, so that a picture
// drawn for paper shows the map's own detail, not enlarged screen pixels.
void FillMapPixels(QImage& img, const TDoubleImage& map, const TByteMask& mask, int scale,
                   const TMapRange& range, int shownW, int shownH, const TMapView& view) {
  const double ratio = img.devicePixelRatio();
  TDeviceRect d = DeviceRect(img, kMapLeft, kMapTop, shownW, shownH);
  // Row and column indices are independent of each other, so they are worked out once per axis and
  // the pixel loop just looks them up.
  const std::vector<int> rows = MapIndices(d.H, map.Height(), kMapTop, shownH, ratio,
                                           PictureH(img) / 2.0, view, view.CenterY);
  const std::vector<int> cols = MapIndices(d.W, map.Width(), kMapLeft, shownW, ratio,
                                           PictureW(img) / 2.0, view, view.CenterX);
  for (int u = 0; u < d.H; ++u) {
    const int r = rows[u];
    for (int v = 0; v < d.W; ++v) {
      const int c = cols[v];
      TTaviColour colour = kWhite;
      // The index test has to come first, as -1 must not reach the mask. Points outside the view
      // or the mask and non-finite values stay white like the paper.
      if (r >= 0 && c >= 0 && mask[r][c] && std::isfinite(map[r][c]))
        colour = ColourScale(scale, (map[r][c] - range.Min) / (range.Max - range.Min));
      PutDevicePixel(img, d.X0 + v, d.Y0 + u, colour);
    }
  }
}

void DrawColourBar(QImage& img, int scale, const TMapRange& range, int left, int shownH,
                   const std::string& unit) {
  TDeviceRect d = DeviceRect(img, left, 22, 12, shownH);
  for (int r = 0; r < d.H; ++r) {
    // The top row has t = 1 and the bottom row t = 0, so the largest value is at the top. A bar
    // one row high would divide by zero and takes the top colour.
    double t = d.H > 1 ? 1 - static_cast<double>(r) / (d.H - 1) : 1;
    TTaviColour colour = ColourScale(scale, t);
    for (int x = 0; x < d.W; ++x) PutDevicePixel(img, d.X0 + x, d.Y0 + r, colour);
  }
  // Opened after the raw pixels are written, so that direct access to the image and painting do
  // not overlap.
  QPainter p(&img);
  QFont font = ArialFont(7);
  int x = left + 15;
  TextOut(p, x, 20, OneDecimal(range.Max), font, kBlack);
  // The middle label is the centre of the shown range, which need not be the mean of the map.
  TextOut(p, x, shownH / 2 + 16, OneDecimal((range.Min + range.Max) / 2), font, kBlack);
  TextOut(p, x, 22 + shownH - 12, OneDecimal(range.Min), font, kBlack);
  TextOut(p, x, 22 + shownH + 2, unit, font, kBlack);
}

// ---- camera image --------------------------------------------------------

// Where the image lies on the control: its top-left corner and the screen
// pixels per image pixel.
struct TImagePlacement {
  double Left = 0, Top = 20, Scale = 1;
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // the drawn area, end exclusive
};

// Fits the image into the control below a caption strip of 20 pixels, then applies zoom and pan.
// An image of 400 x 300 in a control of 804 x 622 gets the scale 2, Left 2 and Top 20.
TImagePlacement PlaceImage(int width, int height, int cols, int rows, double zoom, double panX,
                           double panY) {
  TImagePlacement p;
  double s = std::min((height - 22.0) / rows, (width - 4.0) / cols);
  int shownW = std::max(1, Round(cols * s)), shownH = std::max(1, Round(rows * s));
  // The integer division is harmless for the layout: it starts the unzoomed image on a whole
  // pixel.
  p.Left = (width - shownW) / 2;
  p.Scale = s;
  p.X0 = static_cast<int>(p.Left);
  p.Y0 = 20;
  p.X1 = p.X0 + shownW;
  p.Y1 = p.Y0 + shownH;
  if (zoom > 1.0001) {
    // The point (panX, panY) of the unzoomed picture moves to the middle of the control. In the
    // example, zoom 2 about (402, 311) gives Left = 402 + (2 - 402) * 2 = -398.
    p.Left = width / 2.0 + (p.Left - panX) * zoom;
    p.Top = height / 2.0 + (20 - panY) * zoom;
    p.Scale = s * zoom;
    // Rounded outwards so that image pixels cut by the edge of the area are drawn as well.
    p.X0 = static_cast<int>(std::floor(p.Left));
    p.Y0 = static_cast<int>(std::floor(p.Top));
    p.X1 = static_cast<int>(std::ceil(p.Left + cols * p.Scale));
    p.Y1 = static_cast<int>(std::ceil(p.Top + rows * p.Scale));
  }
  p.X0 = std::clamp(p.X0, 0, width);
  p.Y0 = std::clamp(p.Y0, 0, height);
  // Limiting the end from below by the start lets the area become empty when the image is panned
  // out of sight, but not negative; FillImagePixels uses the difference as a vector size.
  p.X1 = std::clamp(p.X1, p.X0, width);
  p.Y1 = std::clamp(p.Y1, p.Y0, height);
  return p;
}

// Mean of the finite values of a b x b block (clipped to the plane).
double BlockMean(const TDoubleImage& plane, int x, int y, int b, bool logarithmic) {
  double sum = 0;
  int n = 0;
  int x1 = std::min(plane.Width(), x + b), y1 = std::min(plane.Height(), y + b);
  for (int yy = y; yy < y1; ++yy) {
    const double* row = plane[yy];
    for (int xx = x; xx < x1; ++xx) {
      // The logarithm is taken per value, so the mean is one of logarithms. The test for finite
      // numbers follows it and thus also drops values whose logarithm is not finite.
      double v = logarithmic ? LogDisplayValue(row[xx]) : row[xx];
      if (!std::isfinite(v)) continue;
      sum += v;
      ++n;
    }
  }
  // A block without a finite value gives NaN instead of a false zero.
  return n ? sum / n : kNaN;
}

// Adds a finite value to a block's sum.
inline void AddFinite(double v, double& sum, int& n) {
  if (!std::isfinite(v)) return;
  sum += v;
  ++n;
}

// BlockMean of every block of one screen row (block columns from source,
// block rows from iy), four blocks side by side at a time: their sums do not
// wait for each other, and each adds its values in BlockMean's order, to the
// same mean.
void RowBlockMeans(const TDoubleImage& plane, const std::vector<int>& source, int iy, int b,
                   bool logarithmic, double* means) {
  const int count = static_cast<int>(source.size());
  const int y1 = std::min(plane.Height(), iy + b);
  int i = 0;
  // The fast path reads b columns without clipping, so the fourth block has to end inside the
  // plane. The columns in source do not decrease, which means the other three then fit too.
  for (; !logarithmic && i + 4 <= count && source[i + 3] + b <= plane.Width(); i += 4) {
    const int c0 = source[i], c1 = source[i + 1], c2 = source[i + 2], c3 = source[i + 3];
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int n0 = 0, n1 = 0, n2 = 0, n3 = 0;
    for (int yy = iy; yy < y1; ++yy) {
      const double* row = plane[yy];
      for (int j = 0; j < b; ++j) {
        AddFinite(row[c0 + j], s0, n0);
        AddFinite(row[c1 + j], s1, n1);
        AddFinite(row[c2 + j], s2, n2);
        AddFinite(row[c3 + j], s3, n3);
      }
    }
    means[i] = n0 ? s0 / n0 : kNaN;
    means[i + 1] = n1 ? s1 / n1 : kNaN;
    means[i + 2] = n2 ? s2 / n2 : kNaN;
    means[i + 3] = n3 ? s3 / n3 : kNaN;
  }
  // Takes the blocks left over, those that reach past the right edge, which BlockMean clips, and
  // the whole row when logarithms are wanted.
  for (; i < count; ++i) means[i] = BlockMean(plane, source[i], iy, b, logarithmic);
}

void FillImagePixels(QImage& img, const std::vector<const TDoubleImage*>& planes,
                     const std::vector<TTaviStretch>& stretches, const TImagePlacement& p,
                     bool logarithmic) {
  int cols = planes[0]->Width(), rows = planes[0]->Height();
  std::vector<TTaviLevelMap> levels;
  for (const TTaviStretch& s : stretches) levels.emplace_back(s);
  // At scale 0.25 one screen pixel covers 4 camera pixels, so 4 x 4 blocks are averaged and fine
  // detail does not flicker in or out. From scale 1 upwards b is 1 and the single pixel is shown;
  // the limit of 8 bounds the cost of a very large image.
  int b = std::clamp(static_cast<int>(std::floor(1 / p.Scale)), 1, 8);
  std::vector<int> source(p.X1 - p.X0);
  for (int x = p.X0; x < p.X1; ++x)
    source[x - p.X0] =
        std::clamp(static_cast<int>(std::floor((x - p.Left) / p.Scale)), 0, cols - 1);
  // An empty area leaves no rows to share out.
  if (p.Y1 <= p.Y0) return;
  // Rows are independent; the bits are taken once so no worker detaches the image.
  uchar* bits = img.bits();
  const qsizetype stride = img.bytesPerLine();
  const double ratio = img.devicePixelRatio();
  const int deviceW = img.width(), deviceH = img.height();
  const size_t shownW = source.size();
  // Both ends of a range are included, which is why the last row passed is Y1 - 1.
  ForEachRowRange(p.Y0, p.Y1 - 1, 16, [&](int y0, int y1) {
    // Belongs to one call of the worker, so that threads do not write into each other's means. It
    // holds the planes one after the other, shownW values apiece.
    std::vector<double> means(planes.size() * shownW);
    for (int y = y0; y <= y1; ++y) {
      int iy = std::clamp(static_cast<int>(std::floor((y - p.Top) / p.Scale)), 0, rows - 1);
      for (size_t k = 0; k < planes.size(); ++k)
        RowBlockMeans(*planes[k], source, iy, b, logarithmic, means.data() + k * shownW);
      for (int x = p.X0; x < p.X1; ++x) {
        // Three places are enough because PlanesFit lets through one plane or three; a single
        // plane is repeated in red, green and blue below.
        int level[3] = {0, 0, 0};
        for (size_t k = 0; k < planes.size(); ++k)
          level[k] = levels[k](means[k * shownW + static_cast<size_t>(x - p.X0)]);
        bool colour = planes.size() == 3;
        const uchar rgb[3] = {static_cast<uchar>(level[0]),
                              static_cast<uchar>(colour ? level[1] : level[0]),
                              static_cast<uchar>(colour ? level[2] : level[0])};
        PutPixelBits(bits, stride, deviceW, deviceH, ratio, x, y, rgb);
      }
    }
  });
}

void DrawOverlay(QPainter& painter, const TGrayOverlay& overlay, const TImagePlacement& p) {
  // Overlay coordinates count camera pixels from the centre of the first one, hence the half. With
  // scale 4 and Left 2, x = 10 goes to 10.5 * 4 + 2 = 44.
  auto mapX = [&](double x) { return Round((x + 0.5) * p.Scale + p.Left); };
  auto mapY = [&](double y) { return Round((y + 0.5) * p.Scale + p.Top); };
  painter.setBrush(Qt::NoBrush);
  for (const TGrayOverlay::TCircle& c : overlay.Circles) {
    SetPen(painter, c.Colour, 1);
    painter.drawEllipse(QRect(QPoint(mapX(c.X - c.Radius), mapY(c.Y - c.Radius)),
                              QPoint(mapX(c.X + c.Radius), mapY(c.Y + c.Radius))));
  }
  for (const TGrayOverlay::TCross& c : overlay.Crosses) {
    SetPen(painter, c.Colour, 1);
    int x = mapX(c.X), y = mapY(c.Y);
    // The arms are 5 screen pixels long at whatever zoom, while the circles above grow with the
    // image.
    painter.drawLine(x - 5, y, x + 5, y);
    painter.drawLine(x, y - 5, x, y + 5);
  }
}

// Accepts one grey plane or three colour planes of equal size that are not empty. The pixel fill
// and ImageStretches index the planes on the strength of this test.
bool PlanesFit(const std::vector<const TDoubleImage*>& planes) {
  if ((planes.size() != 1 && planes.size() != 3) || planes[0]->Empty()) return false;
  for (const TDoubleImage* p : planes)
    if (!p->SameSize(*planes[0])) return false;
  return true;
}

std::vector<const TDoubleImage*> PlaneRefs(const std::vector<TDoubleImage>& planes) {
  std::vector<const TDoubleImage*> refs;
  // The pointers refer to the caller's vector, which must stay alive and unchanged while they are
  // in use.
  for (const TDoubleImage& p : planes) refs.push_back(&p);
  return refs;
}

// ---- PSF -------------------------------------------------------------------

// The PSF value at a fractional pixel position, bilinear between the four
// neighbours (negative values count as 0).
double PsfAt(const TDoubleImage& psf, double x, double y) {
  int n = psf.Width(), m = psf.Height();
  // Positions in the outer half of an edge pixel fall outside the grid and take the edge value.
  x = std::clamp(x, 0.0, n - 1.0);
  y = std::clamp(y, 0.0, m - 1.0);
  int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  int x1 = std::min(n - 1, x0 + 1), y1 = std::min(m - 1, y0 + 1);
  double fx = x - x0, fy = y - y0;
  auto v = [&](int yy, int xx) {
    // The zero stands first in std::max, so a NaN also counts as 0. Without the limit a negative
    // sample could reach the square root in FillPsfPixels.
    return std::max(0.0, static_cast<double>(static_cast<float>(psf[yy][xx])));
  };
  // Weights the two rows by fy and, within them, the columns by fx: neighbours of 2 and 6 at fx =
  // 0.25 give 3.
  return (1 - fy) * ((1 - fx) * v(y0, x0) + fx * v(y0, x1)) +
         fy * ((1 - fx) * v(y1, x0) + fx * v(y1, x1));
}

// The PSF resampled smoothly into the e x e square at (6, 22), at the
// surface's device resolution, as grey of the square root of the intensity.
void FillPsfPixels(QImage& img, const TDoubleImage& psf, int e) {
  double peak = 0;
  for (double v : psf.Samples())
    if (v > peak) peak = v;
  // A PSF without a positive value is drawn dark instead of dividing by zero.
  if (!(peak > 0)) peak = 1;
  double ratio = img.devicePixelRatio();
  int left = Round(6 * ratio), top = Round(22 * ratio), size = Round(e * ratio);
  // PSF pixels per device pixel, separately for both axes, so a PSF that is not square is
  // stretched to fill the square.
  double sx = static_cast<double>(psf.Width()) / size,
         sy = static_cast<double>(psf.Height()) / size;
  for (int u = 0; u < size; ++u) {
    // Matches the centres of the pixels, not their corners. With 100 PSF pixels on 400 device
    // pixels the first row lies at 0.5 * 0.25 - 0.5 = -0.375, which PsfAt moves to 0.
    double y = (u + 0.5) * sy - 0.5;
    for (int v = 0; v < size; ++v) {
      double value = PsfAt(psf, (v + 0.5) * sx - 0.5, y);
      // The root lifts the faint rings: a quarter of the peak gives 127.5, shown as grey 128
      // instead of 64.
      int g = std::clamp(Round(255 * std::sqrt(value / peak)), 0, 255);
      // Twenty more in blue give the dark background a bluish tint.
      PutDevicePixel(img, left + v, top + u, static_cast<uchar>(g), static_cast<uchar>(g),
                     static_cast<uchar>(std::min(g + 20, 255)));
    }
  }
}

}  // namespace

std::string PsfAngleText(const TPsfScale& s, double lambdaD) {
  if (!(s.WavelengthNm > 0) || !(s.DiameterMm > 0)) return "";
  // The factor 1e-6 turns nm into mm, the unit of the diameter. For 1.22 λ/D at 550 nm and 200 mm
  // this is 3.355e-6 rad, which is 0.69 arc seconds, or 3.4 µm at a focal length of 1000 mm.
  double radians = lambdaD * s.WavelengthNm * 1e-6 / s.DiameterMm;
  std::string text = Format(" = %.2f\"", radians * 206264.806);
  if (s.FocalMm > 0) text += Format(" = %.1f \u00b5m", radians * s.FocalMm * 1000);
  return text;
}

namespace {

// The Airy ring of the perfect pupil and a scale bar over the PSF square of
// e pixels that shows n PSF pixels.
void DrawPsfScale(QPainter& p, const TPsfScale& s, int n, int e) {
  // Without the size of a PSF pixel in λ/D neither the ring's label nor the bar can be worked out,
  // so nothing is drawn.
  if (!(s.PixelLambdaD > 0) || n <= 0) return;
  double perPixel = static_cast<double>(e) / n;  // screen pixels per PSF pixel
  p.setRenderHint(QPainter::Antialiasing, true);
  QFont font = ArialFont(7);
  if (s.AiryRadius > 0) {
    // The zero of the PSF lies on pixel n / 2.
    QPointF centre(6 + (n / 2 + 0.5) * perPixel, 22 + (n / 2 + 0.5) * perPixel);
    double r = s.AiryRadius * perPixel;
    SetPen(p, kAiryColour, 1, Qt::DashLine);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    double airy = s.AiryRadius * s.PixelLambdaD;
    TextOut(p, 10, 25, Format("Airy r %.2f \u03bb/D", airy) + PsfAngleText(s, airy), font,
            kAiryColour);
  }
  double field = n * s.PixelLambdaD;
  // The bar is a round length near a sixth of the field. For 128 pixels of 0.25 λ/D the field is
  // 32, a sixth is 5.33, and NiceStep makes it 10; at 2 screen pixels per PSF pixel the bar is 80
  // pixels long.
  double bar = NiceStep(field, 6);
  int barPx = Round(bar / s.PixelLambdaD * perPixel);
  int y = 22 + e - 8, x = 12;
  SetPen(p, kWhite, 2);
  p.drawLine(x, y, x + barPx, y);
  p.drawLine(x, y - 3, x, y + 3);
  p.drawLine(x + barPx, y - 3, x + barPx, y + 3);
  TextOut(p, x, y - 15, TickText(bar, bar) + " \u03bb/D" + PsfAngleText(s, bar), font, kWhite);
}

void RequireGuiApplication() {
  // Text and fonts in Qt need a QGuiApplication, and a plain QCoreApplication fails the cast as
  // well. NewPicture asks this first, so a program without one gets an exception before a font is
  // touched.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw TTaviError("drawing needs a running QGuiApplication");
}

void Title(QImage& img, const std::string& title) {
  // Opens a painter of its own, and Qt allows one painter at a time on an image, so callers must
  // not have another one active here.
  QPainter p(&img);
  TextOut(p, 6, 4, title, ArialFont(8, true), kBlack);
}

}  // namespace

QImage NewPicture(const TTaviPictureControl& control) {
  RequireGuiApplication();
  double ratio = control.PictureRatio() > 0 ? control.PictureRatio() : 1.0;
  // The lower limit of 40 keeps the later layout sums workable for a control that is tiny or has
  // no size yet.
  int w = std::max(40, control.PictureWidth()), h = std::max(40, control.PictureHeight());
  QImage img(Round(w * ratio), Round(h * ratio), QImage::Format_RGB888);
  // From here on QPainter takes coordinates in picture pixels and scales them itself, while the
  // raw pixel functions have to apply the ratio themselves.
  img.setDevicePixelRatio(ratio);
  img.fill(Qt::white);
  return img;
}

void ShowPicture(TTaviPictureControl& control, QImage surface, bool zoomedRender) {
  control.DeliverPicture(surface, zoomedRender);
}

namespace {

// The lines of a text (its own line breaks kept) that fit the width: broken
// at the last blank that fits, inside a word only when it alone is wider.
std::vector<QString> WrappedLines(const QString& text, const QFontMetrics& metrics, int width) {
  std::vector<QString> lines;
  for (QString rest : text.split('\n')) {
    // Stops at a single character even if that is too wide, as otherwise a very narrow control
    // would keep the loop running for ever.
    while (metrics.horizontalAdvance(rest) > width && rest.size() > 1) {
      qsizetype fit = 1, over = rest.size();  // the longest start that fits, at least one
      // Halves the interval between a length that fits and one that does not, until they are
      // neighbours. This counts on a longer text being at least as wide.
      while (over - fit > 1) {
        const qsizetype mid = (fit + over) / 2;
        (metrics.horizontalAdvance(rest.left(mid)) <= width ? fit : over) = mid;
      }
      // The search starts at index fit, the first character that no longer fits, so a word that
      // ends exactly there stays whole. If 7 characters of "hello world" fit, the blank at 5 is
      // found and the lines are "hello" and "world".
      const qsizetype blank = rest.lastIndexOf(' ', fit);
      // A blank at the very start is no use as a break, since the line before it would be empty.
      const qsizetype cut = blank > 0 ? blank : fit;
      lines.push_back(rest.left(cut));
      rest = rest.mid(cut).trimmed();
    }
    lines.push_back(rest);
  }
  return lines;
}

}  // namespace

void ShowMessagePicture(TTaviPictureControl& control, const std::string& text) {
  QImage img = NewPicture(control);
  {
    // The painter lives in this block so that it is destroyed before the image is moved to
    // ShowPicture.
    QPainter p(&img);
    const QFont font = ArialFont(9);
    const QFontMetrics metrics(font);
    int y = 8;
    for (const QString& line : WrappedLines(QtText(text), metrics, PictureW(img) - 16)) {
      TextOut(p, 8, y, line.toStdString(), font, kGrey);
      y += metrics.lineSpacing();
    }
  }
  ShowPicture(control, std::move(img), false);
}

void DrawGraph(TTaviPictureControl& control, const std::vector<TGraphSeries>& series,
               const TGraphOptions& options) {
  TGraphFrame f;
  // Looks for data before a surface is made, as the message picture creates its own.
  if (!DataRange(series, f)) {
    ShowMessagePicture(control, options.Title + ": no data");
    return;
  }
  ApplyRangeOptions(options, f);
  QImage img = NewPicture(control);
  {
    QPainter p(&img);
    // Leaves room for a long tick label on the y axis. It has to be set before PlotRight, which
    // measures from L.
    f.L = TextWidth(ArialFont(8), "-00000.0") + 14;
    f.R = PlotRight(f, PictureW(img));
    f.T = 22;
    // The 34 pixels below hold the tick labels, 3 pixels under the frame, and the axis label at
    // 17.
    f.B = PictureH(img) - 34;
    TextOut(p, f.L, 4, options.Title, ArialFont(8, true), kBlack);
    DrawGraphGrid(p, f);
    DrawGraphFrame(p, f, options);
    // Needed because curves are limited to ten ranges, not to the plot. A QRect made of two
    // corners includes the second one, so points on R and B are still drawn.
    p.setClipRect(QRect(QPoint(f.L, f.T), QPoint(f.R, f.B)));
    for (const TGraphSeries& s : series) DrawOneSeries(p, f, s);
    p.setClipping(false);
    // Comes last so that its white box lies over grid and curves, and after the clipping has been
    // lifted.
    DrawLegend(p, f, series);
  }
  ShowPicture(control, std::move(img), false);
}

namespace {

// The largest distance from the origin the plot must show.
double PolarExtent(const TPolarPlot& plot) {
  double e = 0;
  for (const TPolarPoint& pt : plot.Points) e = std::max(e, std::hypot(pt.X, pt.Y));
  if (plot.Circle) {
    // The circle is given by its centre and a point on its rim, so the radius is the distance
    // between the two.
    const double r = std::hypot(plot.RadiusToX - plot.CentreX, plot.RadiusToY - plot.CentreY);
    // The farthest point of the circle lies beyond its centre as seen from the origin: a centre at
    // (3, 4) with radius 2 needs 5 + 2 = 7.
    e = std::max(e, std::hypot(plot.CentreX, plot.CentreY) + r);
  }
  // Falls back to 1 when there are no points or they sit at the origin, because the scale divides
  // by this value.
  return std::isfinite(e) && e > 0 ? e : 1;
}

// The legend in rows under the plot, from y down; the y below it.
int DrawPolarLegend(QPainter& p, const TPolarPlot& plot, int left, int right, int y) {
  const QFont font = ArialFont(7);
  const int rowHeight = QFontMetrics(font).height() + 2;
  int x = left;
  for (const auto& [name, colour] : plot.Legend) {
    const int width = 12 + TextWidth(font, name) + 10;
    // An entry wider than the row is drawn where it is; moving it on would just leave an empty row
    // above it.
    if (x > left && x + width > right) {
      x = left;
      y += rowHeight;
    }
    SetPen(p, colour, 1);
    p.setBrush(ToQColor(colour));
    p.drawEllipse(QRect(x, y + rowHeight / 2 - 4, 7, 7));
    TextOut(p, x + 11, y, name, font, kBlack);
    x += width;
  }
  return plot.Legend.empty() ? y : y + rowHeight;
}

}  // namespace

void DrawPolarPlot(TTaviPictureControl& control, const TPolarPlot& plot) {
  QImage img = NewPicture(control);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = PictureW(img), h = PictureH(img);
    const QFont small = ArialFont(7);
    const int text = QFontMetrics(small).height();
    TextOut(p, 6, 4, plot.Title, ArialFont(8, true), kBlack);
    TextOut(p, w - 6 - TextWidth(small, plot.Unit), 6, plot.Unit, small, kGrey);
    // Room under the plot for the legend's rows and the note.
    const int below = text * (2 + (plot.Legend.size() + 2) / 3) + (plot.Note.empty() ? 0 : text);
    // What the title, the direction names and the legend leave over, taken as a square so that
    // circles stay round.
    const int side = std::max(20, std::min(w - 2 * (text + 8), h - 24 - below - 2 * text));
    const int cx = w / 2, cy = 22 + text + side / 2;
    // The factor 1.08 keeps the outermost point off the edge. With an extent of 5 and a side of
    // 216 pixels the scale is 108 / 5.4 = 20 pixels per unit.
    const double extent = PolarExtent(plot), scale = side / 2.0 / (1.08 * extent);
    // Plot y points up and picture y down, hence the minus sign.
    auto at = [&](double x, double y) { return QPointF(cx + x * scale, cy - y * scale); };
    // Rings at round values, the axes and their directions.
    const double step = NiceStep(extent, 3);
    p.setBrush(Qt::NoBrush);
    // For an extent of 5 the step is 2, so rings stand at 2 and 4, the next one being past 5.4.
    // The small allowance keeps a ring that falls exactly on the limit.
    for (double r = step; r <= 1.08 * extent + 1e-9 * step; r += step) {
      SetPen(p, kLightGrid, 1);
      p.drawEllipse(at(0, 0), r * scale, r * scale);
      // 0.7071 is the cosine of 45 degrees: the label sits on the diagonal, clear of both axes.
      TextOut(p, Round(cx + r * scale * 0.7071) + 2, Round(cy - r * scale * 0.7071) - text,
              TickText(r, step), small, kGrey);
    }
    const int half = side / 2;
    SetPen(p, kMarkerColour, 1);
    p.drawLine(cx - half, cy, cx + half, cy);
    p.drawLine(cx, cy - half, cx, cy + half);
    // Four names in the order right, top, left, bottom, counter-clockwise from +x.
    const std::string* d = plot.Directions;
    TextOut(p, cx + half + 2, cy - text / 2, d[0], small, kGrey);
    TextOut(p, cx - TextWidth(small, d[1]) / 2, cy - half - text, d[1], small, kGrey);
    TextOut(p, cx - half - 2 - TextWidth(small, d[2]), cy - text / 2, d[2], small, kGrey);
    TextOut(p, cx - TextWidth(small, d[3]) / 2, cy + half, d[3], small, kGrey);
    if (plot.Circle) {
      const TTaviColour red = TaviRgb(200, 0, 0);
      const QPointF centre = at(plot.CentreX, plot.CentreY),
                    to = at(plot.RadiusToX, plot.RadiusToY);
      const double r = std::hypot(to.x() - centre.x(), to.y() - centre.y());
      SetPen(p, red, 2);
      p.drawEllipse(centre, r, r);
      SetPen(p, red, 1, Qt::DashLine);
      p.drawLine(centre, to);
      SetPen(p, red, 2);
      p.drawLine(centre + QPointF(-4, -4), centre + QPointF(4, 4));
      p.drawLine(centre + QPointF(-4, 4), centre + QPointF(4, -4));
      // The radius's name beyond its end, the centre's beside the cross on
      // the other side, so that the two never meet whatever the fit.
      const double ux = r > 0 ? (to.x() - centre.x()) / r : 1,
                   uy = r > 0 ? (to.y() - centre.y()) / r : 0;
      auto name = [&](QPointF from, double dx, double dy, const std::string& what) {
        const int width = TextWidth(small, what);
        // Text is placed by its left edge, so a name that points left is moved back by its full
        // width to end beside the point.
        TextOut(p, Round(from.x() + dx * 8 - (dx < 0 ? width : 0)),
                Round(from.y() + dy * 8 - text / 2.0), what, small, red);
      };
      name(to, ux, uy, plot.RadiusName);
      name(centre, -ux, -uy, plot.CentreName);
    }
    for (const TPolarPoint& pt : plot.Points) {
      // Such a point has no place in the plot; it is left out of the picture but does not stop the
      // others.
      if (!std::isfinite(pt.X) || !std::isfinite(pt.Y)) continue;
      SetPen(p, pt.Colour, pt.Hollow ? 2 : 1);
      p.setBrush(pt.Hollow ? QBrush(Qt::NoBrush) : QBrush(ToQColor(pt.Colour)));
      // Hollow points are drawn a pixel larger in radius, so their ring stays visible around a
      // filled point at the same place.
      p.drawEllipse(at(pt.X, pt.Y), pt.Hollow ? 4.5 : 3.5, pt.Hollow ? 4.5 : 3.5);
    }
    p.setBrush(Qt::NoBrush);
    int y = DrawPolarLegend(p, plot, 6, w - 6, cy + half + text + 2);
    if (!plot.Note.empty()) TextOut(p, 6, y, plot.Note, small, kGrey);
  }
  ShowPicture(control, std::move(img), false);
}

void DrawMap(TTaviPictureControl& control, const TDoubleImage& map, const TByteMask& mask,
             const std::string& title, int scale, const std::string& unit, bool symmetric,
             const TMapView& view) {
  const bool zoomed = view.Zoom > 1.0001;
  QImage img = NewPicture(control);
  // MapRange and FillMapPixels read the mask by the map's indices, so a mask of another size must
  // not get past here. The control then shows an empty picture rather than an old one.
  if (map.Empty() || map.Width() != mask.Width() || map.Height() != mask.Height()) {
    ShowPicture(control, std::move(img), zoomed);
    return;
  }
  TMapRange range = MapRange(map, mask, symmetric);
  const QFont captionFont = ArialFont(7);
  // The captions under the map: the PV, and the note on a line of its own.
  const int noteHeight = view.Note.empty() ? 0 : QFontMetrics(captionFont).height();
  int rows = map.Height(), cols = map.Width();
  double f = std::max(
      0.001, std::min((PictureH(img) - 42.0 - noteHeight) / rows, (PictureW(img) - 76.0) / cols));
  // The map keeps its proportions, as one factor serves both sides. A picture of 476 x 442 without
  // a note leaves 400 x 400, so a map of 200 x 200 is drawn at factor 2.
  int shownW = std::max(10, Round(cols * f)), shownH = std::max(10, Round(rows * f));
  FillMapPixels(img, map, mask, scale, range, shownW, shownH, view);
  DrawColourBar(img, scale, range, kMapLeft + shownW + 8, shownH, unit);
  Title(img, zoomed ? title + Format("  [zoom %.1fx]", view.Zoom) : title);
  // The PV of the values themselves: a flat map has none, whatever range it is drawn with.
  std::string pv = range.Any ? OneDecimal(range.DataMax - range.DataMin) : "-";
  QPainter p(&img);
  const int captionY = kMapTop + shownH + 2;
  TextOut(p, kMapLeft, captionY, "PV " + pv + " " + unit, captionFont, kBlack);
  if (!view.Note.empty())
    TextOut(p, kMapLeft, captionY + noteHeight, view.Note, captionFont, kBlack);
  // This painter is still in scope when the image is moved in the next line, so it has to be ended
  // by hand.
  p.end();
  ShowPicture(control, std::move(img), zoomed);
}

void DrawPsf(TTaviPictureControl& control, const TDoubleImage& psf, const std::string& title) {
  DrawPsf(control, psf, title, TPsfScale{});
}

void DrawPsf(TTaviPictureControl& control, const TDoubleImage& psf, const std::string& title,
             const TPsfScale& scale) {
  QImage img = NewPicture(control);
  // The square starts at (6, 22) and leaves 6 pixels on the right and 4 at the bottom.
  int e = std::max(20, std::min(PictureW(img) - 12, PictureH(img) - 26));
  if (!psf.Empty()) {
    FillPsfPixels(img, psf, e);
    QPainter p(&img);
    // The Airy ring of a finely sampled PSF can be larger than the square and would otherwise run
    // over the title and the margin.
    p.setClipRect(QRect(6, 22, e, e));
    DrawPsfScale(p, scale, psf.Width(), e);
  }
  Title(img, title);
  ShowPicture(control, std::move(img), false);
}

void DrawImage(TTaviPictureControl& control, const std::vector<TDoubleImage>& planes,
               const std::string& caption, const TGrayOverlay& overlay, double lowPercent,
               double highPercent, bool logarithmic, double zoom, double panX, double panY,
               bool automaticStretch, bool linkedChannels) {
  const std::vector<const TDoubleImage*> refs = PlaneRefs(planes);
  // Works out the stretches from the planes and leaves the drawing to DrawImageStretched, which a
  // caller can use directly with stretches it already has.
  DrawImageStretched(
      control, refs,
      ImageStretches(refs, lowPercent, highPercent, logarithmic, automaticStretch, linkedChannels),
      caption, overlay, logarithmic, zoom, panX, panY);
}

void DrawImageStretched(TTaviPictureControl& control,
                        const std::vector<const TDoubleImage*>& planes,
                        const std::vector<TTaviStretch>& stretches, const std::string& caption,
                        const TGrayOverlay& overlay, bool logarithmic, double zoom, double panX,
                        double panY) {
  bool zoomed = zoom > 1.0001;
  QImage img = NewPicture(control);
  // ImageStretches returns an empty list for planes that do not fit, so that case ends here as
  // well, with the caption alone.
  if (!PlanesFit(planes) || stretches.size() != planes.size()) {
    QPainter painter(&img);
    TextOut(painter, 8, 8, caption, ArialFont(8), kGrey);
    painter.end();
    ShowPicture(control, std::move(img), zoomed);
    return;
  }
  TImagePlacement place = PlaceImage(PictureW(img), PictureH(img), planes[0]->Width(),
                                     planes[0]->Height(), zoom, panX, panY);
  FillImagePixels(img, planes, stretches, place, logarithmic);
  {
    QPainter painter(&img);
    DrawOverlay(painter, overlay, place);
    QFont font = ArialFont(8);
    std::string text = caption;
    if (zoomed) {
      text += Format("  [zoom %.1fx, 1 camera px = %.1f screen px]", zoom, place.Scale);
      // A zoomed image can reach up behind the caption, which the unzoomed one, starting at 20,
      // does not; the white strip keeps the text readable.
      painter.fillRect(QRect(QPoint(0, 0), QPoint(TextWidth(font, text) + 8, 18)), Qt::white);
    }
    TextOut(painter, 4, 3, text, font, kBlack);
  }
  ShowPicture(control, std::move(img), zoomed);
}

TPsfScale PsfScaleOf(const TTaviResult& result) {
  TPsfScale s;
  const TOpticsResult& o = result.Optics;
  if (!o.Valid || !(o.AiryRadius > 0)) return s;
  s.AiryRadius = o.AiryRadius;
  // The radius counts PSF pixels: at 4.88 pixels one pixel is 1.22 / 4.88 = 0.25 λ/D.
  s.PixelLambdaD = 1.22 / o.AiryRadius;  // the first dark ring lies at 1.22 λ/D
  s.WavelengthNm = result.Lambda;
  s.DiameterMm = result.Profile.DiameterMm;
  s.FocalMm = result.Profile.FocalMm;
  return s;
}

TTaviColour ColourScale(int scale, double value) {
  // NaN is caught before the clamp, which would pass it on to the integer conversion.
  double v = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
  auto c = [](double x) { return std::clamp(Round(x), 0, 255); };
  // Runs from blue through white to red. Both halves give white at 0.5, so on a symmetric range
  // zero has no colour.
  if (scale == 1) {
    if (v < 0.5) {
      double t = 2 * v;
      return TaviRgb(c(255 * (0.13 + 0.87 * t)), c(255 * (0.25 + 0.75 * t)),
                     c(255 * (0.6 + 0.4 * t)));
    }
    double d = 2 * (v - 0.5);
    return TaviRgb(c(255 * (1 - 0.35 * d)), c(255 * (1 - 0.9 * d)), c(255 * (1 - 0.88 * d)));
  }
  if (scale == 2) {
    int g = c(255 * v);
    return TaviRgb(g, g, g);
  }
  // Other scale numbers give a rainbow from blue over cyan, green and yellow to red. Neighbouring
  // quarters meet in the same colour, for example cyan at 0.25; a value of 0.6 gives (102, 255,
  // 0).
  if (v < 0.25) return TaviRgb(0, c(4 * v * 255), 255);
  if (v < 0.5) return TaviRgb(0, 255, c(255 * (1 - 4 * (v - 0.25))));
  if (v < 0.75) return TaviRgb(c(4 * (v - 0.5) * 255), 255, 0);
  return TaviRgb(255, c(255 * (1 - 4 * (v - 0.75))), 0);
}

double NiceStep(double range, double steps) {
  // Returns a usable step for an empty, negative or non-finite range, since callers divide by the
  // result.
  if (!(range > 0) || !std::isfinite(range)) return 1;
  double x = range / std::max(steps, 1.0);
  double p = std::pow(10.0, std::floor(std::log10(x)));
  double ratio = x / p;
  // Rounds up to 1, 2, 5 or 10 times a power of ten, so there are no more intervals than asked
  // for. A range of 0.9 in 3 steps gives 0.3, which is 3 times 0.1 and becomes 0.5.
  if (ratio <= 1) return p;
  if (ratio <= 2) return 2 * p;
  if (ratio <= 5) return 5 * p;
  return 10 * p;
}

std::string TickText(double value, double step) {
  // As many decimals as the step needs: 0.5 gives one and 20 gives none. The tiny addend keeps a
  // step of 0.01 at two decimals if its logarithm comes out just below -2.
  int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  // A tick meant to be zero can come out as -1e-17 and would print with a minus sign.
  if (std::fabs(value) < step * 1e-6) value = 0;
  return Format("%.*f", decimals, value);
}

std::vector<TTaviStretch> ImageStretches(const std::vector<const TDoubleImage*>& planes,
                                         double lowPct, double highPct, bool logarithmic,
                                         bool automatic, bool linked) {
  if (!PlanesFit(planes)) return {};
  // One stretch taken from the three planes together keeps the balance between the colours;
  // separate ones below set each channel by its own values.
  if (linked && planes.size() == 3)
    return std::vector<TTaviStretch>(
        3, PlanesStretch(planes, lowPct, highPct, logarithmic, automatic));
  std::vector<TTaviStretch> stretches;
  for (const TDoubleImage* p : planes)
    stretches.push_back(PlanesStretch({p}, lowPct, highPct, logarithmic, automatic));
  return stretches;
}
