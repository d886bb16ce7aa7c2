#include <cmath>

#include "TaviGuiTestApp.h"
#include "TaviTestSupport.h"
#include "results/TaviDraw.h"

namespace {

class Draw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureGuiApplication(); }
};

TTaviColour Pixel(const QImage& img, int x, int y) {
  QRgb c = img.pixel(x, y);
  return TaviRgb(qRed(c), qGreen(c), qBlue(c));
}

bool IsGreyLevel(TTaviColour c) {
  return ((c >> 16) & 255) == ((c >> 8) & 255) && ((c >> 8) & 255) == (c & 255);
}

// Pixels of the rectangle that are not white.
int Inked(const QImage& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += Pixel(img, x, y) != kWhite;
  return n;
}

// A control that hands its finished pictures on, as a zoomed view does.
class TPassingControl : public TTaviMemoryPicture {
 public:
  using TTaviMemoryPicture::TTaviMemoryPicture;
  void DeliverPicture(const QImage& picture, bool zoomedRender) override {
    Delivered = picture;
    Zoomed = zoomedRender;
    ++Deliveries;
  }
  QImage Delivered;
  bool Zoomed = true;
  int Deliveries = 0;
};

// The first column of a row, from the left, that has the colour.
int FirstColumnOf(const QImage& img, int y, TTaviColour colour) {
  for (int x = 0; x < img.width(); ++x)
    if (Pixel(img, x, y) == colour) return x;
  return -1;
}

}  // namespace

TEST_F(Draw, PicturesAreWhiteAndAtLeast40Square) {
  struct Case {
    int w, h, outW, outH;
  } cases[] = {{20, 10, 40, 40}, {0, -5, 40, 40}, {39, 41, 40, 41}, {300, 200, 300, 200}};
  for (const Case& c : cases) {
    TTaviMemoryPicture control(c.w, c.h);
    QImage img = NewPicture(control);
    EXPECT_EQ(img.width(), c.outW);
    EXPECT_EQ(img.height(), c.outH);
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(Inked(img, 0, 0, img.width(), img.height()), 0);
  }
}

TEST_F(Draw, EveryFinishedPictureGoesToItsControlsDelivery) {
  TPassingControl passing(100, 60);
  ShowMessagePicture(passing, "nothing to show");
  EXPECT_EQ(passing.Deliveries, 1);
  EXPECT_FALSE(passing.Zoomed);
  EXPECT_EQ(passing.Delivered.size(), QSize(100, 60));
  EXPECT_EQ(passing.ShowCount, 0);  // handed on, not shown
  // A plain control shows what it is delivered.
  TTaviMemoryPicture control(100, 60);
  ShowMessagePicture(control, "nothing to show");
  EXPECT_EQ(control.ShowCount, 1);
  EXPECT_EQ(control.Picture, passing.Delivered);
}

// A text wider than the picture goes on in lines below, broken at blanks,
// and a word wider than a line is cut; nothing reaches the right margin.
TEST_F(Draw, LongMessagesAreWrappedToThePicture) {
  TTaviMemoryPicture control(200, 120);
  ShowMessagePicture(control, "unsupported XISF compression \"bzip2\" (zlib, lz4, lz4hc and zstd)");
  EXPECT_GT(Inked(control.Picture, 8, 26, 192, 44), 20);  // a second line
  EXPECT_EQ(Inked(control.Picture, 193, 0, 200, 120), 0);
  TTaviMemoryPicture narrow(200, 120);
  ShowMessagePicture(narrow, "a_very_long_file_name_without_any_blank_in_it.xisf\nError: x");
  EXPECT_GT(Inked(narrow.Picture, 8, 26, 192, 44), 20);
  EXPECT_GT(Inked(narrow.Picture, 8, 44, 192, 62), 0);  // "Error: x" on a third line
  EXPECT_EQ(Inked(narrow.Picture, 193, 0, 200, 120), 0);
}

TEST_F(Draw, MessagePicturesAreGreyTextAtTheTopLeft) {
  TTaviMemoryPicture control(200, 80);
  ShowMessagePicture(control, "no PSF");
  const QImage& img = control.Picture;
  EXPECT_GT(Inked(img, 8, 8, 60, 24), 20);
  EXPECT_EQ(Inked(img, 0, 0, 200, 7), 0);
  EXPECT_EQ(Inked(img, 0, 26, 200, 80), 0);
  EXPECT_EQ(Inked(img, 70, 0, 200, 80), 0);
  bool grey = true;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) grey = grey && IsGreyLevel(Pixel(img, x, y));
  EXPECT_TRUE(grey);
}

TEST(ColourScale, FollowsItsThreeScales) {
  struct Case {
    int scale;
    double v;
    TTaviColour colour;
  } cases[] = {
      {0, 0, TaviRgb(0, 0, 255)},      {0, 0.125, TaviRgb(0, 128, 255)},
      {0, 0.25, TaviRgb(0, 255, 255)}, {0, 0.5, TaviRgb(0, 255, 0)},
      {0, 0.75, TaviRgb(255, 255, 0)}, {0, 1, TaviRgb(255, 0, 0)},
      {0, -3, TaviRgb(0, 0, 255)},     {0, 7, TaviRgb(255, 0, 0)},
      {1, 0, TaviRgb(33, 64, 153)},    {1, 0.5, TaviRgb(255, 255, 255)},
      {1, 1, TaviRgb(166, 25, 31)},    {1, 0.25, TaviRgb(144, 159, 204)},
      {2, 0, TaviRgb(0, 0, 0)},        {2, 0.5, TaviRgb(128, 128, 128)},
      {2, 1, TaviRgb(255, 255, 255)},  {0, kNaN, TaviRgb(0, 0, 255)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ColourScale(c.scale, c.v), c.colour) << c.scale << " " << c.v;
}

TEST(NiceStep, ChoosesOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double range, steps, step;
  } cases[] = {{1, 5, 0.2},  {1.12, 5, 0.5},  {0, 5, 1},       {-3, 5, 1},  {7, 3, 5},
               {100, 4, 50}, {0.03, 3, 0.01}, {1000, 0, 1000}, {kNaN, 5, 1}};
  for (const Case& c : cases) EXPECT_NEAR(NiceStep(c.range, c.steps), c.step, c.step * 1e-12);
  struct Label {
    double value, step;
    const char* text;
  } labels[] = {
      {0.2, 0.2, "0.2"},          {0, 0.2, "0.0"},       {-1e-9, 0.2, "0.0"}, {150, 50, "150"},
      {0.00012, 5e-5, "0.00012"}, {1, 1e-8, "1.000000"}, {-0.4, 0.2, "-0.4"}};
  for (const Label& l : labels) EXPECT_EQ(TickText(l.value, l.step), l.text);
}

// A 20 x 20 map drawn at ten screen pixels per map pixel: map pixel (r, c)
// shows at (6 + 10 c + 5, 22 + 10 r + 5).
TEST_F(Draw, MapsUseTheirRangeAndMask) {
  TDoubleImage map(20, 20, 0.0);
  TByteMask mask(20, 20, 1);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) map[r][c] = c < 5 ? -30 : (c < 10 ? 0 : 10);
  mask[0][0] = 0;
  map[19][19] = kNaN;
  TTaviMemoryPicture control(276, 242);
  auto at = [&](int r, int c) { return Pixel(control.Picture, 6 + 10 * c + 5, 22 + 10 * r + 5); };

  DrawMap(control, map, mask, "A - B", 1, "nm", true);  // range -30 .. 30
  EXPECT_EQ(at(5, 2), ColourScale(1, 0));
  EXPECT_EQ(at(5, 7), kWhite);  // 0 in the middle of the diverging scale
  EXPECT_EQ(at(5, 15), ColourScale(1, 40.0 / 60));
  EXPECT_EQ(at(0, 0), kWhite);    // outside the mask
  EXPECT_EQ(at(19, 19), kWhite);  // not a number
  // The colour bar, 8 pixels right of the map: maximum on top, minimum below.
  EXPECT_EQ(Pixel(control.Picture, 6 + 200 + 8 + 6, 22), ColourScale(1, 1));
  EXPECT_EQ(Pixel(control.Picture, 6 + 200 + 8 + 6, 22 + 199), ColourScale(1, 0));
  EXPECT_EQ(Pixel(control.Picture, 6 + 200 + 8 + 13, 120), kWhite);
  EXPECT_GT(Inked(control.Picture, 6, 0, 120, 20), 10);              // the title
  EXPECT_GT(Inked(control.Picture, 6, 22 + 200 + 2, 100, 242), 10);  // "PV 40.0 nm" as well

  DrawMap(control, map, mask, "A", 0, "nm", false);  // range -30 .. 10
  EXPECT_EQ(at(5, 2), ColourScale(0, 0));
  EXPECT_EQ(at(5, 7), ColourScale(0, 0.75));
  EXPECT_EQ(at(5, 15), ColourScale(0, 1));
  EXPECT_GT(Inked(control.Picture, 6, 22 + 200 + 2, 100, 242), 10);  // "PV 40.0 nm"

  // A flat map is drawn with its value +- 1.
  TDoubleImage flat(20, 20, 5.0);
  DrawMap(control, flat, mask, "flat", 0, "nm", false);
  EXPECT_EQ(at(5, 5), ColourScale(0, 0.5));
  // A mask of another size leaves the picture blank.
  DrawMap(control, map, TByteMask(10, 10, 1), "A", 0, "nm", false);
  EXPECT_EQ(Inked(control.Picture, 0, 0, 276, 242), 0);
}

// A note under the PV (which terms the map leaves out) takes a line of its
// own; zoomed, the map area shows the region about the centre enlarged and
// the title, colour bar and captions stay.
TEST_F(Draw, MapNotesAndZoomedMaps) {
  TDoubleImage map(20, 20, 0.0);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) map[r][c] = c;
  TByteMask mask(20, 20, 1);
  TPassingControl control(276, 262);
  TMapView view;
  view.Note = "piston, tilt and defocus removed";
  DrawMap(control, map, mask, "A", 0, "nm", false, view);
  const QImage whole = control.Delivered;
  EXPECT_FALSE(control.Zoomed);
  // The map keeps ten pixels per map pixel; the note is written under the PV.
  EXPECT_EQ(Pixel(whole, 6 + 10 * 19 + 5, 22 + 100), ColourScale(0, 1));
  const int pvTop = 22 + 200 + 2;
  EXPECT_GT(Inked(whole, 6, pvTop, 100, pvTop + 11), 10);
  EXPECT_GT(Inked(whole, 6, pvTop + 11, 200, 262), 30);
  EXPECT_EQ(Inked(whole, 200, pvTop + 11, 276, 262), 0);

  // Twice the size, the map's centre (106, 122) at the picture's (138, 131):
  // view pixel x shows x' = (x + 0.5 - 138) / 2 + 106, so the map area's
  // pixel 18 shows map column 4 and its pixel 194 column 12.
  view.Zoom = 2;
  view.CenterX = 106;
  view.CenterY = 122;
  DrawMap(control, map, mask, "A", 0, "nm", false, view);
  const QImage& zoomed = control.Delivered;
  EXPECT_TRUE(control.Zoomed);
  EXPECT_EQ(Pixel(zoomed, 18, 122), ColourScale(0, 4.0 / 19));
  EXPECT_EQ(Pixel(zoomed, 194, 122), ColourScale(0, 12.0 / 19));
  int moved = 0;
  for (int y = 20; y < 262; ++y)
    for (int x = 0; x < 276; ++x)
      if (x > 6 + 200 || y > 22 + 200) moved += Pixel(zoomed, x, y) != Pixel(whole, x, y);
  EXPECT_EQ(moved, 0);
  EXPECT_GT(Inked(zoomed, 30, 0, 276, 20), Inked(whole, 30, 0, 276, 20));  // "[zoom 2.0x]"
}

TEST_F(Draw, PsfShowsTheSquareRootOfTheIntensity) {
  TDoubleImage psf(4, 4, 0.0);
  psf[1][2] = 4;
  psf[2][1] = 1;
  psf[3][3] = -2;
  TTaviMemoryPicture control(112, 126);  // display size 100: 25 screen pixels per PSF pixel
  DrawPsf(control, psf, "PSF (Strehl 0.950)");
  auto at = [&](int r, int c) { return Pixel(control.Picture, 6 + 25 * c + 12, 22 + 25 * r + 12); };
  EXPECT_EQ(at(1, 2), TaviRgb(255, 255, 255));
  EXPECT_EQ(at(2, 1), TaviRgb(128, 128, 148));
  EXPECT_EQ(at(0, 0), TaviRgb(0, 0, 20));
  EXPECT_EQ(at(3, 3), TaviRgb(0, 0, 20));
  EXPECT_EQ(Pixel(control.Picture, 6 + 100, 60), kWhite);
  EXPECT_GT(Inked(control.Picture, 6, 0, 100, 20), 10);
  // Between two PSF pixels the intensity is interpolated, not repeated.
  TTaviColour between = Pixel(control.Picture, 6 + 25 + 12 + 13, 22 + 25 + 12);
  EXPECT_GT((between >> 8) & 255, 100u);
  EXPECT_LT((between >> 8) & 255, 230u);
}

TEST_F(Draw, PsfScaleInArcsecondsAndMicrometres) {
  // 550 nm, 200 mm aperture, focal 1000 mm (f/5): the Airy radius of
  // 1.22 λ/D is 0.69" and 1.22 λ N = 3.4 µm in the focal plane.
  TPsfScale s{0.25, 4.88, 550, 200, 1000};
  EXPECT_EQ(PsfAngleText(s, 1.22), " = 0.69\" = 3.4 \u00b5m");
  s.FocalMm = 0;
  EXPECT_EQ(PsfAngleText(s, 5), " = 2.84\"");
  s.DiameterMm = 0;
  EXPECT_EQ(PsfAngleText(s, 5), "");
}

TEST_F(Draw, PsfWithScaleShowsTheAiryRingAndAScaleBar) {
  const int n = 96;
  TDoubleImage psf(n, n, 0.0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      psf[y][x] = std::exp(-((x - 48) * (x - 48) + (y - 48) * (y - 48)) / 8.0);
  TTaviMemoryPicture control(212, 226);  // a square of 200 pixels
  DrawPsf(control, psf, "PSF", TPsfScale{0.25, 4.88, 550, 200, 1000});
  const QImage& img = control.Picture;
  const double per = 200.0 / n, cx = 6 + 48.5 * per, cy = 22 + 48.5 * per;
  auto airyLike = [](TTaviColour c) {
    return ((c >> 16) & 255) > 170 && ((c >> 8) & 255) > 90 && ((c >> 8) & 255) < 210 &&
           (c & 255) < 110;
  };
  auto onRing = [&](double radius) {
    int hits = 0;
    for (int k = 0; k < 360; ++k) {
      double a = k * M_PI / 180;
      hits += airyLike(Pixel(img, static_cast<int>(std::lround(cx + radius * std::cos(a))),
                             static_cast<int>(std::lround(cy + radius * std::sin(a)))));
    }
    return hits;
  };
  EXPECT_GT(onRing(4.88 * per), 60);  // dashed: many, not all
  EXPECT_EQ(onRing(2.5 * 4.88 * per), 0);
  // The scale bar: 5 λ/D of a field of 24 λ/D, white on the dark background.
  int barY = 22 + 200 - 8, barPx = static_cast<int>(std::lround(5 / 0.25 * per));
  for (int x = 13; x < 12 + barPx; x += 4) EXPECT_EQ(Pixel(img, x, barY), kWhite) << x;
  EXPECT_NE(Pixel(img, 12 + barPx + 8, barY), kWhite);
}

TEST_F(Draw, PicturesAreDrawnAtTheDevicePixelRatio) {
  TTaviMemoryPicture control(200, 120);
  control.Ratio = 2;
  TDoubleImage map(10, 10, 0.0);
  map[0][0] = 1;
  DrawMap(control, map, TByteMask(10, 10, 1), "Wavefront [nm]", 0, "nm", false);
  const QImage& img = control.Picture;
  ASSERT_EQ(img.size(), QSize(400, 240));
  EXPECT_EQ(img.devicePixelRatio(), 2.0);
  // Shown 7.8 picture pixels per map pixel: map row 9 (value 0, blue) at
  // picture row 22 + 74, found at device row 2 x 96 (and 2 x 96 + 1).
  EXPECT_EQ(Pixel(img, 2 * 7, 2 * 96), ColourScale(0, 0));
  EXPECT_EQ(Pixel(img, 2 * 7 + 1, 2 * 96 + 1), ColourScale(0, 0));
  EXPECT_EQ(Pixel(img, 2 * 7, 2 * 23), ColourScale(0, 1));  // row 0, value 1, red
  // The title is drawn at device resolution: neighbouring device pixels of
  // one picture pixel differ somewhere (an enlarged picture would not).
  int differing = 0;
  for (int y = 8; y < 40; ++y)
    for (int x = 12; x < 200; x += 2) differing += Pixel(img, x, y) != Pixel(img, x + 1, y);
  EXPECT_GT(differing, 10);
}

TEST_F(Draw, GraphsPlaceTicksSeriesAndLegend) {
  // An MTF graph whose plot area is 350 pixels wide shows ticks 0, 0.2 .. 1.
  TTaviMemoryPicture probe(400, 250);
  TGraphSeries flat{{0, 1}, {0.5, 0.5}, {}, TaviRgb(0, 0, 255), kSeriesLine, "measured"};
  TGraphSeries perfect{{0, 0.5, 1}, {1, 0.5, 0}, {}, kGrey, kSeriesLine, "perfect"};
  TGraphOptions o;
  o.Title = "MTF";
  o.XLabel = "frequency / cut-off";
  o.FixedY = true;
  o.YMin = 0;
  o.YMax = 1;
  DrawGraph(probe, {perfect, flat}, o);
  int mid = 160;                                        // a row clear of the tick labels
  int left = FirstColumnOf(probe.Picture, mid, kGrey);  // the frame
  ASSERT_GT(left, 20);
  TTaviMemoryPicture control(left + 350 + 10, 250);
  DrawGraph(control, {perfect, flat}, o);
  const QImage& img = control.Picture;
  int top = 22, bottom = 250 - 34;
  ASSERT_EQ(Pixel(img, left, mid), kGrey);
  ASSERT_EQ(Pixel(img, left + 350, mid), kGrey);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(Pixel(img, left + 70 * k, bottom - 5), kLightGrid) << k;
  EXPECT_EQ(Pixel(img, left + 35, bottom - 5), kWhite);
  for (int k = 0; k <= 5; ++k)
    EXPECT_GT(Inked(img, left + 70 * k - 9, bottom + 3, left + 70 * k + 10, bottom + 15), 3) << k;
  EXPECT_GT(Inked(img, left + 100, bottom + 17, left + 250, bottom + 30), 30);  // the x label
  // The measured series at y = 0.5, in blue, width 2.
  int y = bottom - static_cast<int>(std::lround((bottom - top) * 0.5));
  EXPECT_EQ(Pixel(img, left + 300, y), TaviRgb(0, 0, 255));
  // The perfect curve starts at the top left: the legend leaves it visible
  // and stands in the free top right corner, ending 2 pixels inside the frame.
  int right = left + 350;
  EXPECT_NE(Pixel(img, left + 2, top + 10), kLegendFrame);
  bool curveSeen = false;
  for (int yy = top; yy < top + 12; ++yy) curveSeen |= Pixel(img, left + 10, yy) == kGrey;
  EXPECT_TRUE(curveSeen);
  EXPECT_EQ(Pixel(img, right - 3, top + 10), kLegendFrame);
  int boxLeft = FirstColumnOf(img, top + 2, kLegendFrame);
  ASSERT_GT(boxLeft, left + 175);
  EXPECT_EQ(Pixel(img, boxLeft + 10, top + 4 + 6), kGrey);                // "perfect"
  EXPECT_EQ(Pixel(img, boxLeft + 10, top + 17 + 6), TaviRgb(0, 0, 255));  // "measured"
}

// The label of the last x tick is centred under it and whole: the plot ends
// further left where the label needs the room, on screens of 96 and 144 dpi.
TEST_F(Draw, TheLastTickLabelFitsInThePicture) {
  struct TCase {
    double xMax, ratio;
  } cases[] = {{1, 1}, {1, 1.5}, {1000, 1}, {1000, 1.5}, {1000, 2}};
  for (const TCase& c : cases) {
    TGraphSeries s{{0, c.xMax}, {1, 0}, {}, kBlack, kSeriesLine, ""};
    TGraphOptions o;
    o.FixedY = true;
    o.YMin = 0;
    o.YMax = 1;
    TTaviMemoryPicture control(220, 250);
    control.Ratio = c.ratio;
    DrawGraph(control, {s}, o);
    const QImage& img = control.Picture;
    // The tick labels stand from 3 pixels under the plot (at 250 - 34).
    int right = -1;
    for (int y = static_cast<int>((250 - 34 + 2) * c.ratio); y < (250 - 34 + 16) * c.ratio; ++y)
      for (int x = 0; x < img.width(); ++x)
        if (Pixel(img, x, y) != kWhite) right = std::max(right, x);
    EXPECT_LT(right, img.width() - 1) << c.xMax << " at " << c.ratio;
    EXPECT_GT(right, img.width() - 8 * c.ratio) << c.xMax << " at " << c.ratio;
  }
}

TEST_F(Draw, LegendTakesTheCornerNoCurveRuns) {
  // Curves through three corners leave the bottom left one.
  TGraphSeries rising{{0, 1}, {0.5, 1}, {}, TaviRgb(255, 0, 0), kSeriesLine, "rising"};
  TGraphSeries falling{{0, 1}, {1, 0}, {}, TaviRgb(0, 0, 255), kSeriesLine, "falling"};
  TGraphOptions o;
  o.FixedY = true;
  o.YMin = 0;
  o.YMax = 1;
  TTaviMemoryPicture control(400, 250);
  DrawGraph(control, {rising, falling}, o);
  const QImage& img = control.Picture;
  int left = FirstColumnOf(img, 160, kGrey), bottom = 250 - 34;
  ASSERT_GT(left, 20);
  EXPECT_EQ(Pixel(img, left + 2, bottom - 10), kLegendFrame);
  EXPECT_EQ(Pixel(img, left + 10, bottom - 2 - 30 + 2 + 6), TaviRgb(255, 0, 0));
}

TEST_F(Draw, GraphsWithoutDataSayNoData) {
  TTaviMemoryPicture control(300, 200);
  TGraphSeries none{{0, 1}, {kNaN, kNaN}, {}, kBlack, kSeriesLine, "x"};
  TGraphOptions o;
  o.Title = "MTF";
  DrawGraph(control, {none}, o);
  EXPECT_GT(Inked(control.Picture, 8, 8, 100, 24), 20);
  EXPECT_EQ(Inked(control.Picture, 0, 26, 300, 200), 0);
  DrawGraph(control, {}, o);
  EXPECT_EQ(Inked(control.Picture, 0, 26, 300, 200), 0);
}

TEST_F(Draw, GraphMarkersErrorBarsAndBrokenLines) {
  TTaviMemoryPicture control(300, 200);
  TGraphSeries s{{0, 1, 2, 3, 4},    {1, 2, kNaN, 2, 1}, {0, 0.5, 0, 0, 0},
                 TaviRgb(255, 0, 0), kSeriesLineMarkers, ""};
  TGraphOptions o;
  o.ZeroLine = false;
  o.XMarkers = {2};
  DrawGraph(control, {s}, o);
  const QImage& img = control.Picture;
  int mid = 130;  // a row clear of the tick labels
  int left = FirstColumnOf(img, mid, kGrey), right = 290, top = 22, bottom = 166;
  ASSERT_GT(left, 0);
  // y range 0 .. 2.5 widened by 6 %: -0.15 .. 2.65.
  auto mapX = [&](double x) {
    return left + static_cast<int>(std::lround((right - left) * x / 4));
  };
  auto mapY = [&](double v) {
    return bottom - static_cast<int>(std::lround((bottom - top) * (v + 0.15) / 2.8));
  };
  EXPECT_EQ(Pixel(img, mapX(1), mapY(2)), TaviRgb(255, 0, 0));        // marker
  EXPECT_EQ(Pixel(img, mapX(1), mapY(2.4)), TaviRgb(255, 0, 0));      // error bar
  EXPECT_EQ(Pixel(img, mapX(1) + 3, mapY(2.5)), TaviRgb(255, 0, 0));  // its cap
  // No line across the missing point: the middle of 1 .. 3 at y 2 is empty.
  EXPECT_NE(Pixel(img, mapX(1.6), mapY(2)), TaviRgb(255, 0, 0));
  EXPECT_EQ(Pixel(img, mapX(0.5), mapY(1.5)), TaviRgb(255, 0, 0));  // a joined segment
  // The dotted marker at x = 2, no legend without names.
  int dots = 0;
  for (int yy = top + 1; yy < bottom; ++yy) dots += Pixel(img, mapX(2), yy) == kMarkerColour;
  EXPECT_GT(dots, 20);
  EXPECT_NE(Pixel(img, left + 2, top + 8), kLegendFrame);
}

namespace {

// A 100 x 50 image on a 104 x 72 control is drawn 1:1 at (2, 20).
TDoubleImage Ramp() {
  TDoubleImage plane(100, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) plane[y][x] = x;
  return plane;
}

int Red(TTaviColour c) { return (c >> 16) & 255; }

}  // namespace

TEST_F(Draw, ImagesAreStretchedBetweenPercentiles) {
  TTaviMemoryPicture control(104, 72);
  DrawImage(control, {Ramp()}, "ramp", {}, 0, 100, false, 1, 0, 0, false, false);
  const QImage& img = control.Picture;
  EXPECT_EQ(Pixel(img, 2, 20), TaviRgb(0, 0, 0));
  EXPECT_EQ(Pixel(img, 2 + 99, 20 + 49), TaviRgb(255, 255, 255));
  EXPECT_EQ(Pixel(img, 2 + 33, 40), TaviRgb(85, 85, 85));
  EXPECT_EQ(Pixel(img, 1, 40), kWhite);  // left of the picture
  EXPECT_EQ(Pixel(img, 2 + 100, 40), kWhite);
  EXPECT_GT(Inked(img, 4, 3, 40, 17), 10);  // the caption

  // The 10th and 90th percentiles clip both ends.
  DrawImage(control, {Ramp()}, "", {}, 10, 90, false, 1, 0, 0, false, false);
  EXPECT_EQ(Red(Pixel(img, 2 + 5, 40)), 0);
  EXPECT_EQ(Red(Pixel(img, 2 + 95, 40)), 255);
  EXPECT_NEAR(Red(Pixel(img, 2 + 50, 40)), 128, 2);

  // Logarithmic: 0, 9 and 99 become 0, ln 10 and ln 100.
  TDoubleImage steps(100, 50, 0.0);
  for (int y = 0; y < 50; ++y)
    for (int x = 50; x < 100; ++x) steps[y][x] = x < 75 ? 9 : 99;
  DrawImage(control, {steps}, "", {}, 0, 100, true, 1, 0, 0, false, false);
  EXPECT_EQ(Red(Pixel(img, 2 + 60, 40)), 128);
  EXPECT_EQ(Red(Pixel(img, 2 + 80, 40)), 255);
}

TEST_F(Draw, ImagesAverageBlocksWhenShownSmaller) {
  // 800 x 400 pixels at 1/8: each screen pixel is the mean of an 8 x 8 block
  // of a checkerboard, a mid grey (nearest pixels would give black or white).
  TDoubleImage board(800, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 800; ++x) board[y][x] = (x + y) % 2;
  TTaviMemoryPicture control(104, 72);
  DrawImage(control, {board}, "", {}, 0, 100, false, 1, 0, 0, false, false);
  for (int x : {2, 30, 101})
    for (int y : {20, 45, 69}) EXPECT_EQ(Pixel(control.Picture, x, y), TaviRgb(128, 128, 128));
}

TEST_F(Draw, ColourImagesStretchLinkedOrPerChannel) {
  TDoubleImage red = Ramp(), green = Ramp(), blue = Ramp();
  for (double& v : green.Samples()) v *= 2;  // 0 .. 198
  for (double& v : blue.Samples()) v += 1000;
  TTaviMemoryPicture control(104, 72);
  DrawImage(control, {red, green, blue}, "", {}, 0, 100, false, 1, 0, 0, false, false);
  EXPECT_EQ(Pixel(control.Picture, 2 + 99, 40), TaviRgb(255, 255, 255));
  EXPECT_EQ(Pixel(control.Picture, 2, 40), TaviRgb(0, 0, 0));
  // Linked: one stretch over 0 .. 1099, so blue is bright and red dark.
  DrawImage(control, {red, green, blue}, "", {}, 0, 100, false, 1, 0, 0, false, true);
  TTaviColour c = Pixel(control.Picture, 2 + 50, 40);
  EXPECT_EQ(c & 255, static_cast<uint32_t>(std::lround(1050 * 255.0 / 1099)));
  EXPECT_EQ(Red(c), static_cast<int>(std::lround(50 * 255.0 / 1099)));
}

TEST_F(Draw, AutomaticStretchLiftsTheBackground) {
  TDoubleImage sky(100, 50);
  uint32_t seed = 12345;
  for (double& v : sky.Samples()) {
    seed = seed * 1664525u + 1013904223u;
    v = 1000 + (seed >> 24) / 16.0;  // 1000 .. 1016
  }
  sky[25][50] = 60000;  // a star
  TTaviMemoryPicture control(104, 72);
  DrawImage(control, {sky}, "", {}, 0, 100, false, 1, 0, 0, true, false);
  std::vector<int> levels;
  for (int y = 20; y < 70; ++y)
    for (int x = 2; x < 102; ++x) levels.push_back(Red(Pixel(control.Picture, x, y)));
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  EXPECT_NEAR(levels[levels.size() / 2], 64, 12);  // the target background 0.25
  EXPECT_EQ(Red(Pixel(control.Picture, 2 + 50, 20 + 25)), 255);
  // A linear stretch of the same image leaves the background black.
  DrawImage(control, {sky}, "", {}, 0, 100, false, 1, 0, 0, false, false);
  EXPECT_LT(Red(Pixel(control.Picture, 2 + 10, 30)), 2);
}

TEST_F(Draw, OverlayMarksImagePixels) {
  TGrayOverlay overlay;
  overlay.Circles.push_back({50, 25, 10, TaviRgb(0, 255, 0)});
  overlay.Crosses.push_back({20, 10, TaviRgb(255, 0, 0)});
  TTaviMemoryPicture control(104, 72);
  DrawImage(control, {TDoubleImage(100, 50, 0.0)}, "", overlay, 0, 100, false, 1, 0, 0, false,
            false);
  const QImage& img = control.Picture;
  // Image x maps to round(x + 0.5 + 2), y to round(y + 0.5 + 20).
  for (int d = -5; d <= 5; ++d) {
    EXPECT_EQ(Pixel(img, 23 + d, 31), TaviRgb(255, 0, 0)) << d;
    EXPECT_EQ(Pixel(img, 23, 31 + d), TaviRgb(255, 0, 0)) << d;
  }
  EXPECT_EQ(Pixel(img, 23 + 7, 31), TaviRgb(128, 128, 128));  // a flat image shows grey
  auto green = [&](int x0, int y0) {
    int n = 0;
    for (int y = y0 - 1; y <= y0 + 1; ++y)
      for (int x = x0 - 1; x <= x0 + 1; ++x) n += Pixel(img, x, y) == TaviRgb(0, 255, 0);
    return n;
  };
  EXPECT_GT(green(43, 46), 0);  // left of the circle at x 40.5 + 2
  EXPECT_GT(green(63, 46), 0);  // right
  EXPECT_GT(green(53, 36), 0);  // top
  EXPECT_EQ(green(53, 46), 0);  // no fill
}

TEST_F(Draw, ZoomedImagesShowTheirScaleOnAWhiteBand) {
  TDoubleImage dark(100, 50, 0.0);
  dark[30][60] = 10;  // the pan point's pixel
  TPassingControl control(400, 300);
  // Fitted: s = min(278 / 50, 396 / 100) = 3.96, picture at left 2, top 20;
  // pan to the centre of image pixel (60, 30).
  double s = 3.96, panX = 2 + 60.5 * s, panY = 20 + 30.5 * s;
  DrawImage(control, {dark}, "img", {}, 0, 100, false, 4, panX, panY, false, false);
  EXPECT_TRUE(control.Zoomed);
  const QImage& img = control.Delivered;
  EXPECT_EQ(Pixel(img, 200, 150), TaviRgb(255, 255, 255));  // the bright pixel, 16 px wide
  EXPECT_EQ(Pixel(img, 200 + 7, 150 - 7), TaviRgb(255, 255, 255));
  EXPECT_EQ(Pixel(img, 200 + 9, 150), TaviRgb(0, 0, 0));
  EXPECT_EQ(Pixel(img, 1, 1), kWhite);  // the band
  EXPECT_EQ(Pixel(img, 1, 17), kWhite);
  EXPECT_EQ(Pixel(img, 1, 19), TaviRgb(0, 0, 0));   // the image under it
  EXPECT_EQ(Pixel(img, 395, 2), TaviRgb(0, 0, 0));  // right of the band
  EXPECT_GT(Inked(img, 150, 3, 300, 16), 30);       // "[zoom 4.0x, 1 camera px = 15.8 screen px]"

  // Not zoomed: delivered as a plain picture; an empty image shows its caption.
  DrawImage(control, {}, "no image", {}, 0, 100, false, 1, 0, 0, false, false);
  EXPECT_FALSE(control.Zoomed);
  EXPECT_GT(Inked(control.Delivered, 8, 8, 80, 22), 10);
  EXPECT_EQ(Inked(control.Delivered, 0, 30, 400, 300), 0);
}
