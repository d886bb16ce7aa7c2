// The zoomer on a memory view: clamping, the point under the mouse, the
// enlarged copy without a renderer, the renderer's calls, Source changes,
// cursors, and the view that hands its pictures to its zoomer.

#include <gtest/gtest.h>

#include <QPainter>
#include <memory>

#include "TaviGuiTestApp.h"
#include "pages/TaviZoom.h"

namespace {

// Every pixel has its own colour: red = x, green = y.
QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x % 256, y % 256, 0));
  return img;
}

class Zoom : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApplication(); }
  TTaviMemoryZoomView view{200, 150};
};

}  // namespace

TEST_F(Zoom, WheelStepsMultiplyByAQuarterAndStopAtTheLimits) {
  TImageZoomer zoomer(view, 8);
  zoomer.SetSource(Gradient(200, 150));
  const int shows = view.ShowCount;
  zoomer.WheelZoom(100, 75, -1);  // below the whole picture: nothing to draw
  EXPECT_EQ(zoomer.Zoom(), 1);
  EXPECT_EQ(view.ShowCount, shows);
  zoomer.WheelZoom(100, 75, 1);
  EXPECT_DOUBLE_EQ(zoomer.Zoom(), 1.25);
  for (int i = 0; i < 17; ++i) zoomer.WheelZoom(100, 75, 1);
  EXPECT_DOUBLE_EQ(zoomer.Zoom(), 8);
  EXPECT_EQ(TImageZoomer(view, 0.5).MaxZoom(), 1);
}

TEST_F(Zoom, ThePointUnderTheMouseStaysWhileTheRegionFitsInThePicture) {
  TImageZoomer zoomer(view, 40);
  const QImage source = Gradient(200, 150);
  zoomer.SetSource(source);
  for (QPoint at : {QPoint(0, 0), QPoint(3, 5), QPoint(199, 149), QPoint(120, 40)}) {
    zoomer.ResetZoom();
    for (int step = 0; step < 6; ++step) {
      zoomer.WheelZoom(at.x() + 0.5, at.y() + 0.5, 1);
      const QColor shown = view.Picture.pixelColor(at);
      EXPECT_NEAR(shown.red(), source.pixelColor(at).red(), 1) << at.x() << "," << at.y();
      EXPECT_NEAR(shown.green(), source.pixelColor(at).green(), 1) << at.x() << "," << at.y();
    }
  }
  // The region never leaves the picture: a step at the centre after a corner
  // zoom keeps the centre inside the clamped range.
  const double half = 100 / zoomer.Zoom();
  EXPECT_GE(zoomer.CenterX(), half - 1e-9);
  EXPECT_LE(zoomer.CenterX(), 200 - half + 1e-9);
}

TEST_F(Zoom, WithoutARendererTheCopyIsEnlargedAndMarked) {
  QImage source(200, 150, QImage::Format_RGB888);
  source.fill(Qt::white);
  {
    QPainter p(&source);
    p.fillRect(QRect(100, 75, 1, 1), Qt::black);  // one pixel at the centre
  }
  TImageZoomer zoomer(view, 8);
  zoomer.SetSource(source);
  EXPECT_EQ(view.Picture, source);
  for (int i = 0; i < 10; ++i) zoomer.WheelZoom(100, 75, 1);
  ASSERT_EQ(zoomer.Zoom(), 8);
  int black = 0, grey = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      const QColor c = view.Picture.pixelColor(x, y);
      if (c == Qt::black) ++black;
      if (y < 20 && x > 120 && c.red() < 200) ++grey;  // the "zoom 8.0x" note
    }
  EXPECT_GE(black, 7 * 7);
  EXPECT_LE(black, 9 * 9);
  EXPECT_GT(grey, 0);
}

TEST_F(Zoom, APictureAtADevicePixelRatioZoomsAboutThePointUnderTheMouse) {
  // A view of 200 x 150 on a screen of ratio 2: the picture has 400 x 300 pixels.
  QImage source = Gradient(400, 300);
  source.setDevicePixelRatio(2);
  TImageZoomer zoomer(view, 8);
  zoomer.SetSource(source);
  zoomer.WheelZoom(50.5, 40.5, 1);  // the mouse over device pixel (101, 81)
  ASSERT_DOUBLE_EQ(zoomer.Zoom(), 1.25);
  EXPECT_EQ(view.Picture.size(), QSize(400, 300));
  EXPECT_EQ(view.Picture.devicePixelRatio(), 2.0);  // covers the control, not twice it
  const QColor under = view.Picture.pixelColor(101, 81);
  EXPECT_NEAR(under.red(), 101, 1);
  EXPECT_NEAR(under.green(), 81, 1);
  int note = 0;  // "zoom 1.2x" at the top right of the control
  for (int y = 0; y < 40; ++y)
    for (int x = 240; x < 400; ++x) note += view.Picture.pixelColor(x, y) == QColor(128, 128, 128);
  EXPECT_GT(note, 0);
}

TEST_F(Zoom, TheRendererDrawsZoomedViewsAndANewSizeStartsOver) {
  int renders = 0;
  TImageZoomer zoomer(view, 40, [&](TImageZoomer& z) {
    ++renders;
    EXPECT_TRUE(z.Rendering());
  });
  zoomer.SetSource(Gradient(200, 150));
  EXPECT_EQ(renders, 0);
  zoomer.WheelZoom(50, 50, 3);
  EXPECT_EQ(renders, 1);
  const double zoom = zoomer.Zoom(), cx = zoomer.CenterX();
  // A display change delivers a new whole picture of the same size: zoom and
  // centre stay, and the region is drawn again.
  zoomer.SetSource(Gradient(200, 150));
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(zoomer.Zoom(), zoom);
  EXPECT_EQ(zoomer.CenterX(), cx);
  zoomer.SetSource(Gradient(300, 150));
  EXPECT_EQ(zoomer.Zoom(), 1);
  EXPECT_EQ(zoomer.CenterX(), 150);
  EXPECT_EQ(renders, 2);
}

TEST_F(Zoom, DragPansOnlyWhenZoomedAndTheCursorFollows) {
  TImageZoomer zoomer(view, 40);
  zoomer.SetSource(Gradient(200, 150));
  zoomer.MouseDown(TTaviMouseButton::Left, 100, 75);
  zoomer.MouseMove(150, 100);
  zoomer.MouseUp();
  EXPECT_FALSE(zoomer.Dragging());
  EXPECT_EQ(zoomer.CenterX(), 100);
  EXPECT_EQ(view.CursorSets, 0);  // the default cursor was never touched

  zoomer.WheelZoom(100, 75, 4);  // zoom about 2.44
  EXPECT_EQ(view.Cursor, TTaviViewCursor::Hand);
  zoomer.MouseDown(TTaviMouseButton::Right, 100, 75);
  EXPECT_FALSE(zoomer.Dragging());
  zoomer.MouseDown(TTaviMouseButton::Middle, 100, 75);
  EXPECT_EQ(view.Cursor, TTaviViewCursor::Move);
  zoomer.MouseMove(80, 65);  // 20 view pixels left = 20 / zoom source pixels right
  EXPECT_NEAR(zoomer.CenterX(), 100 + 20 / zoomer.Zoom(), 1e-9);
  EXPECT_NEAR(zoomer.CenterY(), 75 + 10 / zoomer.Zoom(), 1e-9);
  zoomer.MouseMove(-5000, 75);  // far past the edge: clamped
  EXPECT_NEAR(zoomer.CenterX(), 200 - 100 / zoomer.Zoom(), 1e-9);
  zoomer.MouseUp();
  EXPECT_EQ(view.Cursor, TTaviViewCursor::Hand);
  zoomer.DoubleClick();
  EXPECT_EQ(zoomer.Zoom(), 1);
  EXPECT_EQ(view.Cursor, TTaviViewCursor::Default);
  const int sets = view.CursorSets;
  zoomer.RenderView();
  EXPECT_EQ(view.CursorSets, sets);  // set back once only
}

TEST_F(Zoom, AViewGivesWholePicturesToItsZoomer) {
  TTaviMemoryZoomView other(200, 150);
  int renders = 0;
  auto zoomer = std::make_unique<TImageZoomer>(view, 40, [&](TImageZoomer&) { ++renders; });
  ShowMessagePicture(view, "placeholder");
  EXPECT_EQ(zoomer->Source().size(), QSize(200, 150));
  ShowMessagePicture(other, "not zoomed");
  EXPECT_EQ(other.ShowCount, 1);
  zoomer->WheelZoom(10, 10, 2);
  // A zoomed render of the view goes past the zoomer into the view.
  const QImage source = zoomer->Source();
  DrawImage(view, {TDoubleImage(40, 40, 1.0)}, "img", TGrayOverlay(), 0.5, 99.8, false, 2, 100, 75,
            false, false);
  EXPECT_EQ(zoomer->Source(), source);
  EXPECT_NE(view.Picture, source);
  // A view without a zoomer (no longer served) shows what it is given.
  zoomer.reset();
  ShowMessagePicture(view, "direct");
  ShowMessagePicture(other, "direct");
  EXPECT_EQ(view.Picture, other.Picture);
}
