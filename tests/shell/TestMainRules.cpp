// The main window's decisions: stored window bounds, the command line at
// first showing, the status bar, the user guide.

#include <filesystem>

#include "TaviFakeUserIo.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "config/TaviSettings.h"
#include "shell/TaviMainRules.h"

namespace {

// Fills the settings by hand as if an earlier session had stored them. The file name is only a
// placeholder, as nothing is loaded or saved, and WindowStored must be set or the bounds are
// refused.
TTaviSettings Stored(int left, int top, int width, int height, bool maximized = false) {
  TTaviSettings s("unused.cfg");
  s.WindowStored = true;
  s.Left = left;
  s.Top = top;
  s.Width = width;
  s.Height = height;
  s.Maximized = maximized;
  return s;
}

// Left, top, width and height, not right and bottom.
const TTaviRect kDesktop{0, 0, 1920, 1080};

}  // namespace

// The cases lie close to either side of each limit. With the left edge at 1821 only 1920 - 1821 =
// 99 pixels are on the desktop, which is refused; at 1819 there are 101. The minimum size does not
// apply to a maximised window.
TEST(WindowBounds, WhichStoredBoundsAreRestored) {
  struct TCase {
    const char* What;
    TTaviSettings S;
    bool Restored;
  } cases[] = {
      {"640 x 390 is too small", Stored(10, 10, 640, 390), false},
      {"641 x 390 is restored", Stored(10, 10, 641, 390), true},
      {"a small maximised window is restored", Stored(10, 10, 600, 300, true), true},
      {"nothing stored", TTaviSettings("unused.cfg"), false},
      {"on a monitor that is gone (right)", Stored(2100, 100, 800, 600), false},
      {"on a monitor that is gone (left)", Stored(-1000, 100, 800, 600), false},
      {"less than 100 pixels on the desktop", Stored(1821, 100, 800, 600), false},
      {"100 pixels and more", Stored(1819, 100, 800, 600), true},
      {"title bar above the desktop", Stored(100, -11, 800, 600), false},
      {"title bar 10 pixels above", Stored(100, -10, 800, 600), true},
      {"title bar below the desktop", Stored(100, 1031, 800, 600), false},
  };
  for (const TCase& c : cases) {
    TTaviRect r;
    EXPECT_EQ(BoundsToRestore(c.S, kDesktop, r), c.Restored) << c.What;
  }
  TTaviRect r;
  // Only the size is cut, from 2500 x 1200 to 1920 x 1080; the left edge stays at -50, since
  // enough of the window is still visible.
  ASSERT_TRUE(BoundsToRestore(Stored(-50, 0, 2500, 1200), kDesktop, r));
  EXPECT_EQ(r, (TTaviRect{-50, 0, 1920, 1080}));  // limited to the desktop
}

TEST(WindowBounds, StoredInDesignUnits) {
  TTaviSettings s("unused.cfg");
  TTaviWindowGeometry g;
  g.Frame = {100, 50, 1654, 934};  // border 4 x 34
  g.ClientWidth = 1650;
  g.ClientHeight = 900;
  // Only the client area is divided by the scale: 1650 / 1.25 = 1320 and 900 / 1.25 = 720. The
  // border, 1654 - 1650 = 4 and 934 - 900 = 34, is added unscaled, and the position is stored as
  // it is.
  StoreWindowBounds(s, g, 1.25);
  EXPECT_TRUE(s.WindowStored);
  EXPECT_FALSE(s.Maximized);
  EXPECT_EQ(s.Left, 100);
  EXPECT_EQ(s.Top, 50);
  EXPECT_EQ(s.Width, 4 + 1320);
  EXPECT_EQ(s.Height, 34 + 720);

  // Maximised: the bounds of the restored window are kept.
  g.Maximized = true;
  // The border still comes from Frame and the client size set above, so the stored size is 1000 +
  // 4 by 500 + 34.
  g.NormalLeft = 30;
  g.NormalTop = 40;
  g.NormalClientWidth = 1000;
  g.NormalClientHeight = 500;
  StoreWindowBounds(s, g, 1.0);
  EXPECT_TRUE(s.Maximized);
  EXPECT_EQ(s.Left, 30);
  EXPECT_EQ(s.Top, 40);
  EXPECT_EQ(s.Width, 1004);
  EXPECT_EQ(s.Height, 534);
}

// A window larger than the area is cut to it; one that merely sticks out is moved and keeps its
// size.
TEST(WindowBounds, KeptWithinTheAvailableArea) {
  // A screen of 1600 x 1000 whose task bar takes the bottom 40 pixels.
  const TTaviRect area{0, 0, 1600, 960};
  struct TCase {
    const char* What;
    TTaviRect Wanted, Placed;
  } cases[] = {
      {"inside stays", {100, 50, 1320, 760}, {100, 50, 1320, 760}},
      {"scaled by 1.25 runs off right and bottom", {200, 150, 1650, 950}, {0, 10, 1600, 950}},
      {"too tall for the area", {10, 10, 800, 1200}, {10, 0, 800, 960}},
      {"above and left of the area", {-300, -20, 800, 600}, {0, 0, 800, 600}},
  };
  // In the second case the width 1650 is cut to 1600, which leaves only 0 for the left edge; the
  // height 950 fits, so the top moves up to 960 - 950 = 10. On the second screen the right edge is
  // 1600 + 1280 = 2880, so the left edge becomes 2880 - 1000 = 1880.
  for (const TCase& c : cases) EXPECT_EQ(KeepWithinArea(c.Wanted, area), c.Placed) << c.What;
  // A second screen to the right keeps its own origin.
  EXPECT_EQ(KeepWithinArea({3000, 100, 1000, 700}, {1600, 0, 1280, 1024}),
            (TTaviRect{1880, 100, 1000, 700}));
}

TEST(FirstShow, CommandLine) {
  TTempDir dir;
  // The file only has to exist; its content is no real image.
  std::string image = dir.Write("frame.fits", "x");
  using K = TTaviStartAction;
  // "--test-results=" anywhere wins over a file and never checks for updates.
  K a = DecideFirstShow({image, "--x", "--test-results=a;b;out"}, true, false);
  EXPECT_EQ(a.Kind, K::TestResults);
  // The text after the equals sign is handed on whole, not split at the semicolons.
  EXPECT_EQ(a.Text, "a;b;out");
  EXPECT_FALSE(a.CheckUpdate);

  a = DecideFirstShow({image}, true, false);
  EXPECT_EQ(a.Kind, K::ViewFile);
  EXPECT_EQ(a.Text, image);
  EXPECT_FALSE(a.CheckUpdate);

  // Not a file: no viewer, and no silent check either (there are arguments).
  a = DecideFirstShow({dir / "missing.fits"}, true, false);
  EXPECT_EQ(a.Kind, K::None);
  EXPECT_FALSE(a.CheckUpdate);
  a = DecideFirstShow({dir.Path()}, false, false);  // a folder is not a file
  EXPECT_EQ(a.Kind, K::None);

  // Without arguments the check depends on the two flags: the second parameter must be true and
  // the third, for a packaged program, false.
  EXPECT_TRUE(DecideFirstShow({}, true, false).CheckUpdate);
  EXPECT_FALSE(DecideFirstShow({}, false, false).CheckUpdate);
  EXPECT_FALSE(DecideFirstShow({}, true, true).CheckUpdate);  // packaged
}

TEST(FirstShow, RelativeFileIsMadeAbsolute) {
  TTempDir dir;
  dir.Write("map.wft", "x");
  std::string old = std::filesystem::current_path().string();
  // The current folder belongs to the whole process, so it is put back right after the call,
  // before the tests that follow.
  std::filesystem::current_path(dir.Path());
  TTaviStartAction a = DecideFirstShow({"map.wft"}, false, false);
  std::filesystem::current_path(old);
  EXPECT_EQ(a.Text, dir / "map.wft");
}

TEST(StatusBar, FirstStartTexts) {
  TTempDir dir;
  TTaviSettings s(dir / "cfg/TaviAnalyser.cfg");
  // There is no settings file yet, so Load leaves the note that ends the status text below.
  s.Load();
  s.DataDir = dir / "data/";
  EXPECT_EQ(StatusPanel1Text(s), "Data folder: " + dir / "data/" +
                                     " (will be created with the first job); settings file not "
                                     "found, defaults used");
  // Each step takes away one part of the text: the existing folder the remark about the first job,
  // the cleared note the one about the settings file.
  ForceDirectories(dir / "data");
  s.LoadNote.clear();
  EXPECT_EQ(StatusPanel1Text(s), "Data folder: " + dir / "data/");
  // Only the start is compared, so the test holds for any version number.
  EXPECT_EQ(StatusPanel0Text().rfind("Version ", 0), 0u);
}

TEST(UserGuide, MissingGuideAndMissingPdfProgram) {
  TTempDir dir;
  TTaviFakeUserIo io;
  EXPECT_FALSE(OpenUserGuideFile(dir / "Help/TaviAnalyser-UserGuide.pdf", io));
  // Stops the test here if nothing was shown, before Last is used.
  ASSERT_EQ(io.Shown.size(), 1u);
  EXPECT_EQ(io.Last().Title, "User guide");
  EXPECT_EQ(io.Last().Text, "User guide not found:\r\n" + dir / "Help/TaviAnalyser-UserGuide.pdf");

  std::string guide = dir.Write("Help/TaviAnalyser-UserGuide.pdf", "%PDF-1.4");
  // The guide now exists but the fake refuses to open it, as on a system without a PDF program;
  // the message must differ from that of a missing file.
  io.OpenDocumentResult = false;
  EXPECT_FALSE(OpenUserGuideFile(guide, io));
  // Says where the guide is and what to do.
  EXPECT_NE(io.Last().Text.find("\r\n" + guide + "\r\n"), std::string::npos) << io.Last().Text;
  EXPECT_NE(io.Last().Text.find("PDF viewer"), std::string::npos);
  io.OpenDocumentResult = true;
  EXPECT_TRUE(OpenUserGuideFile(guide, io));
  EXPECT_EQ(io.OpenedDocuments.back(), guide);
}
