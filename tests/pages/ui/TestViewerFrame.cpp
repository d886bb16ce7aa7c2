// The viewer page on the offscreen platform: wheel zoom and its limits, pan,
// the point under the mouse, the options with their undo, hot pixels, mono
// images in the RGB view, a failing file, and advanced mode.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "pages/ui/TaviPictureBox.h"
#include "pages/ui/ViewerFrameUnit.h"

namespace {

// Every test gets a new fixture, so zoom, undo steps and log start fresh. The members are built in
// the order they are declared and destroyed in reverse.
class ViewerFrame : public ::testing::Test {
 protected:
  // Hands out pointers into the fixture and a lambda that captures this, so the context is good
  // only while the fixture lives. It runs while the members are still being built, from the
  // initialiser of frame.
  TTaviPageContext Context() {
    TTaviPageContext context;
    context.Settings = &settings;
    context.Io = &io;
    context.Log = [this](const std::string& line) { log.push_back(line); };
    return context;
  }
  // Advanced mode comes first because the tests use the channel and hot pixel controls that simple
  // mode hides. The frame must be shown and its events handled before a test asks for sizes or
  // isVisible(), which Qt answers with false for children of a hidden window.
  void SetUp() override {
    frame.ApplyAdvanced(true);
    frame.resize(1000, 600);
    frame.show();
    QCoreApplication::processEvents();
  }

  template <typename T>
  T* Control(const char* name) {
    // The leading :: picks the free function; without it the name would find this one-argument
    // member and not compile.
    return ::Control<T>(frame, name);
  }
  TTaviPictureBox* Preview() { return Control<TTaviPictureBox>("ImagePreview"); }
  TTaviPictureBox* MapView() { return Control<TTaviPictureBox>("ImageMap"); }
  TImageZoomer& ImageZoomer() { return frame.Page()->ImageZoomer(); }
  std::string Info() { return Control<QPlainTextEdit>("mmImgInfo")->toPlainText().toStdString(); }
  // Compares whole lines, so a wanted "Hot pixels replaced: 2" is not met by "Hot pixels replaced:
  // 20".
  bool InfoHas(const std::string& line) {
    for (const std::string& l : SplitLines(Info()))
      if (l == line) return true;
    return false;
  }

  // One notch is 120 in Qt's units, and negative steps turn the wheel back. sendEvent delivers at
  // once, so the new zoom can be read on the next line.
  static void Wheel(QWidget* view, QPointF at, int steps) {
    QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &e);
  }

  // A 64 x 48 sky whose neighbouring pixels all differ, with two hot pixels.
  std::string Sky(const std::string& name = "sky.fits") {
    TDoubleImage plane(64, 48);
    // A step in x adds 7 modulo 17 and a step in y adds 13, neither of them 0, so levels from 1000
    // to 1640 change at every step: x = 0 to 1 in row 0 goes from 1000 to 1280.
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) plane[y][x] = 1000 + 40 * ((x * 7 + y * 13) % 17);
    plane[10][10] = plane[30][40] = 60000;
    return dir.Write(name, FitsUInt16File(plane));
  }

  // Two lines of size, then 1024 values row by row. Each row climbs from 0.000 to 0.031, so the
  // map changes along x only.
  std::string Map() {
    std::string text = "32\n32\n";
    for (int i = 0; i < 32 * 32; ++i) text += Format("%.3f\n", 0.001 * (i % 32));
    return dir.Write("tilt.wft", text);
  }

  TTempDir dir;
  TTaviSettings settings{dir / "TaviAnalyser.cfg"};
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  // Must stay the last member: Context() points at settings, io and log, which have to exist
  // before the frame and outlive it.
  TViewerFrame frame{Context()};
};

}  // namespace

TEST_F(ViewerFrame, WheelStepsZoomByAQuarterUpToTheLimitOfEachView) {
  frame.OpenViewerFile(Sky());
  const QPointF centre(Preview()->width() / 2.0, Preview()->height() / 2.0);
  // The cache key changes whenever the image is drawn anew, even with the same pixels, so an equal
  // key proves that no redraw took place.
  const qint64 whole = Preview()->Picture().cacheKey();
  Wheel(Preview(), centre, -1);  // below the whole picture: nothing is drawn
  EXPECT_EQ(ImageZoomer().Zoom(), 1);
  EXPECT_EQ(Preview()->Picture().cacheKey(), whole);
  Wheel(Preview(), centre, 1);
  EXPECT_DOUBLE_EQ(ImageZoomer().Zoom(), 1.25);
  EXPECT_NE(Preview()->Picture().cacheKey(), whole);
  // With the notch above these make 17. 1.25^16 is about 35.5 and 1.25^17 about 44.4, so the last
  // one is cut to 40.
  for (int i = 0; i < 16; ++i) Wheel(Preview(), centre, 1);
  EXPECT_DOUBLE_EQ(ImageZoomer().Zoom(), 40);
  EXPECT_EQ(Preview()->cursor().shape(), Qt::OpenHandCursor);
  QTest::mouseDClick(Preview(), Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(ImageZoomer().Zoom(), 1);

  frame.OpenViewerFile(Map());
  ASSERT_TRUE(MapView()->isVisible());
  EXPECT_FALSE(Preview()->isVisible());
  // The map's limit is reached sooner: 1.25^9 is about 7.5 and 1.25^10 about 9.3, so the tenth
  // notch already stops at 8. The image's own zoom must not follow.
  for (int i = 0; i < 17; ++i) Wheel(MapView(), centre, 1);
  EXPECT_DOUBLE_EQ(frame.Page()->MapZoomer().Zoom(), 8);
  EXPECT_EQ(ImageZoomer().Zoom(), 1);
}

TEST_F(ViewerFrame, ADragPansOnlyAZoomedView) {
  frame.OpenViewerFile(Sky());
  const qint64 whole = Preview()->Picture().cacheKey();
  QTest::mousePress(Preview(), Qt::LeftButton, {}, QPoint(300, 200));
  QTest::mouseMove(Preview(), QPoint(350, 260));
  QTest::mouseRelease(Preview(), Qt::LeftButton, {}, QPoint(350, 260));
  EXPECT_EQ(Preview()->Picture().cacheKey(), whole);
  EXPECT_FALSE(Preview()->testAttribute(Qt::WA_SetCursor));  // still the default cursor

  // A single event of six notches. The drag below reads the zoom back, so it does not depend on
  // the exact factor.
  Wheel(Preview(), QPointF(300, 200), 6);
  const double cx = ImageZoomer().CenterX();
  QTest::mousePress(Preview(), Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(Preview()->cursor().shape(), Qt::SizeAllCursor);
  // Built by hand so that the left button counts as held during the move, which is what makes it a
  // drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(290, 200), Preview()->mapToGlobal(QPointF(290, 200)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Preview(), &move);
  // The picture follows the mouse: 10 screen pixels to the left move the centre right by 10 /
  // zoom, for example 2.5 at a zoom of 4.
  EXPECT_NEAR(ImageZoomer().CenterX(), cx + 10 / ImageZoomer().Zoom(), 1e-9);
  QTest::mouseRelease(Preview(), Qt::LeftButton, {}, QPoint(290, 200));
  EXPECT_EQ(Preview()->cursor().shape(), Qt::OpenHandCursor);
}

// The camera pixel at the picture's top-left corner stays under the mouse
// while the view zooms in there.
TEST_F(ViewerFrame, AZoomAtTheCornerKeepsTheCornerPixel) {
  frame.OpenViewerFile(Sky());
  const int w = Preview()->width(), h = Preview()->height();
  // The scale that fits 64 x 48 camera pixels into the widget less 4 columns and 22 rows. A widget
  // of 804 x 502 gives min(10, 12.5) = 10, a picture 640 wide, and a corner at x = (804 - 640) / 2
  // + 1 = 83.
  const double s = std::min((h - 22.0) / 48, (w - 4.0) / 64);
  const QPoint corner((w - static_cast<int>(std::lround(64 * s))) / 2 + 1, 21);
  const QColor first = Preview()->Picture().pixelColor(corner);
  // A white pixel would mean that the point missed the picture, and the loop below would then
  // compare background.
  ASSERT_NE(first, QColor(Qt::white));
  for (int i = 0; i < 12; ++i) {
    // The half pixel aims at the middle of the screen pixel that is read back.
    Wheel(Preview(), QPointF(corner) + QPointF(0.5, 0.5), 1);
    ASSERT_EQ(Preview()->Picture().pixelColor(corner), first) << "step " << i;
  }
  // 1.25^12 is about 14.6, so one camera pixel now covers some 14.6 s screen pixels and a point 10
  // s to the right is still inside it.
  EXPECT_GT(ImageZoomer().Zoom(), 14);
  // The neighbour of the corner pixel is now many screen pixels away.
  EXPECT_EQ(Preview()->Picture().pixelColor(corner + QPoint(int(s * 10), 0)), first);
}

TEST_F(ViewerFrame, ThreeChangesAndThreeUndosRestoreTheFirstOptions) {
  frame.OpenViewerFile(Sky());
  auto* channel = Control<QComboBox>("cbImgChannel");
  auto* stretch = Control<QComboBox>("cbImgStretch");
  auto* hot = Control<QCheckBox>("cbImgHotPixels");
  auto* undo = Control<QPushButton>("btImgUndo");
  // A copy, not a reference: it keeps the first pixels while the preview is redrawn.
  const QImage first = Preview()->Picture();
  EXPECT_FALSE(undo->isEnabled());
  channel->setCurrentIndex(1);
  stretch->setCurrentIndex(1);
  hot->click();
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_TRUE(InfoHas("Hot pixels replaced: 2"));
  // Each click takes back one change, the newest first: hot pixels, then stretch, then channel.
  for (int i = 0; i < 3; ++i) undo->click();
  EXPECT_EQ(channel->currentIndex(), 5);
  EXPECT_EQ(stretch->currentIndex(), 0);
  EXPECT_FALSE(hot->isChecked());
  EXPECT_FALSE(undo->isEnabled());
  // Compares pixels rather than cache keys, since the undos draw the picture again.
  EXPECT_EQ(Preview()->Picture(), first);
  undo->click();  // nothing left: nothing happens
  EXPECT_EQ(channel->currentIndex(), 5);
}

// Switching off must bring back the pixels as loaded, so the replacement may not alter the image
// that later redraws start from.
TEST_F(ViewerFrame, HotPixelsOnAndOffReturnTheFirstPicture) {
  frame.OpenViewerFile(Sky());
  auto* hot = Control<QCheckBox>("cbImgHotPixels");
  const QImage first = Preview()->Picture();
  hot->click();
  EXPECT_TRUE(InfoHas("Hot pixels replaced: 2"));
  EXPECT_NE(Preview()->Picture(), first);
  hot->click();
  EXPECT_FALSE(InfoHas("Hot pixels replaced: 2"));
  EXPECT_EQ(Preview()->Picture(), first);
}

TEST_F(ViewerFrame, AMonoImageInTheRgbViewIsGreyWithLinkedDisabled) {
  // The test rests on this start value; with another channel selected, grey would say nothing
  // about the RGB view.
  ASSERT_EQ(Control<QComboBox>("cbImgChannel")->currentText(), "RGB colour");
  frame.OpenViewerFile(Sky());
  EXPECT_TRUE(InfoHas("Channel used: luminance"));
  EXPECT_FALSE(Control<QCheckBox>("cbImgLinked")->isEnabled());
  const QImage& p = Preview()->Picture();
  // Starts at row 30, below the strip above the picture, and samples with coarse steps instead of
  // reading every pixel.
  for (int y = 30; y < p.height(); y += 37)
    for (int x = 0; x < p.width(); x += 41) {
      const QColor c = p.pixelColor(x, y);
      ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << x << "," << y;
    }
  EXPECT_EQ(Control<QLabel>("lbImgFile")->toolTip().toStdString(), dir / "sky.fits");
}

// Each kind shows the controls that act on it: a map its Save map and the
// conic of its null, a camera image its channel, hot pixels and stretch.
TEST_F(ViewerFrame, OnlyTheControlsOfTheShownKindAreEnabled) {
  const std::vector<const char*> mapControls = {"btImgSaveMap", "seImgConic"};
  const std::vector<const char*> imageControls = {"cbImgChannel", "cbImgHotPixels",
                                                  "cbImgStretch"};
  // The third round returns to a map, so both directions of the switch are checked, with controls
  // enabled again after being disabled.
  for (bool map : {true, false, true}) {
    frame.OpenViewerFile(map ? Map() : Sky());
    for (const char* name : mapControls)
      EXPECT_EQ(Control<QWidget>(name)->isEnabled(), map) << name << " map " << map;
    for (const char* name : imageControls)
      EXPECT_EQ(Control<QWidget>(name)->isEnabled(), !map) << name << " map " << map;
    if (map) {
      // Asked for maps only: the sky is mono, which disables this box as well, so it cannot be
      // compared with map.
      EXPECT_FALSE(Control<QCheckBox>("cbImgLinked")->isEnabled());
    }
  }
}

TEST_F(ViewerFrame, AFailingFileShowsTheErrorAndLogsIt) {
  // Far too short for a FITS header, which comes in blocks of 2880 bytes.
  const std::string bad = dir.Write("broken.fits", "SIMPLE  = T");
  frame.OpenViewerFile(bad);
  EXPECT_EQ(SplitLines(Info()).size(), 2u);
  EXPECT_NE(Info().find("\nError: "), std::string::npos) << Info();
  ASSERT_EQ(log.size(), 1u);
  // rfind from position 0 tests the start of the line only; the reason after the path is left
  // open.
  EXPECT_EQ(log[0].rfind("preview: " + bad + ": ", 0), 0u);
  EXPECT_TRUE(io.Shown.empty());
  EXPECT_TRUE(Preview()->isVisible());
}

TEST_F(ViewerFrame, SimpleModeHidesTheChannelAndHotPixelControls) {
  frame.ApplyAdvanced(false);
  for (const char* name : {"lbImgChannel", "cbImgChannel", "cbImgHotPixels"})
    EXPECT_FALSE(Control<QWidget>(name)->isVisible()) << name;
  for (const char* name : {"btImgOpen", "cbImgStretch", "cbImgLinked", "btImgUndo", "lbImgFile"})
    EXPECT_TRUE(Control<QWidget>(name)->isVisible()) << name;
  // Going back shows the channel again, so hiding is not final.
  frame.ApplyAdvanced(true);
  EXPECT_TRUE(Control<QWidget>("cbImgChannel")->isVisible());
}
