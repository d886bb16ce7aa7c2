// The program itself on the offscreen platform: the guided tour ends it by
// itself and finds no layout fault, at the design font and with the font
// fit; "--test-results=" ends it with the run's exit code.

#include <QSize>
#include <regex>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

struct TTourRun {
  int ExitCode = -1;
  std::vector<std::string> Log;
  std::vector<std::string> Findings;
  bool FindingsWritten = false;
};

// The screen of the offscreen platform and what the environment adds.
struct TTourScreen {
  int Width = 1920, Height = 1080;  // a desktop-sized screen
  std::vector<std::string> Env;
};

TTourRun RunTour(const TTempDir& dir, const std::string& fontFit, bool audit,
                 const TTourScreen& screenSize = {}) {
  std::string screen = dir.Write(
      "screen.json", Format(R"({"screens":[{"name":"s","x":0,"y":0,"width":%d,"height":%d,)"
                            R"("logicalDpi":96,"dpr":1}]})",
                            screenSize.Width, screenSize.Height));
  TTestChild::TOptions options;
  options.Env = {"TAVI_CONFIG_DIR=" + dir / "cfg",
                 "HOME=" + dir / "home",
                 "XDG_CONFIG_HOME=" + dir / "home/.config",
                 "QT_QPA_PLATFORM=offscreen:configfile=" + screen,
                 "TAVI_GUI_TOUR=" + dir / "tour.log",
                 "TAVI_GUI_TOUR_MS=200",
                 "TAVI_FONT_FIT=" + fontFit,
                 "TAVI_LAYOUT_AUDIT=" + (audit ? dir / "findings.txt" : std::string())};
  options.Env.insert(options.Env.end(), screenSize.Env.begin(), screenSize.Env.end());
  TTestChild child(BinDir() + "TaviAnalyser", {}, options);
  TTourRun run;
  EXPECT_TRUE(child.Wait(60000, run.ExitCode)) << "the tour did not end the program";
  run.Log = SplitLines(ReadAll(dir / "tour.log"));
  run.FindingsWritten = FileExists(dir / "findings.txt");
  if (run.FindingsWritten) run.Findings = SplitLines(ReadAll(dir / "findings.txt"));
  return run;
}

void ExpectCompleteTour(const TTourRun& run) {
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Log.size(), 8u);
  EXPECT_TRUE(std::regex_match(
      run.Log[0], std::regex(R"(0 \d\d:\d\d:\d\d\.\d{3} Tavi Analyser \S+ \(start, \d+x\d+\))")))
      << run.Log[0];
  const char* steps[] = {"/PageMain:Jobs",
                         "/PageMain:Results",
                         "/PageMain:Viewer",
                         "/PageMain:Modules",
                         "dialog About",
                         "dialog Settings",
                         "end"};
  for (int i = 1; i < 8; ++i) {
    std::string expected = std::to_string(i) + " ";
    EXPECT_EQ(run.Log[i].rfind(expected, 0), 0u) << run.Log[i];
    EXPECT_EQ(run.Log[i].substr(run.Log[i].find(' ', expected.size()) + 1), steps[i - 1]);
  }
}

}  // namespace

TEST(GuiTourRun, DesignFontHasNoLayoutFault) {
  TTempDir dir;
  TTourRun run = RunTour(dir, "", true);
  ExpectCompleteTour(run);
  EXPECT_EQ(run.Findings, std::vector<std::string>{"0 finding(s)"});
  EXPECT_TRUE(FileExists(dir / "cfg/TaviAnalyser.cfg"));  // closed like a user would
}

TEST(GuiTourRun, FontFitHasNoLayoutFault) {
  TTempDir dir;
  TTourRun run = RunTour(dir, "1.25", true);
  ExpectCompleteTour(run);
  EXPECT_EQ(run.Findings, std::vector<std::string>{"0 finding(s)"});
  // The window was enlarged by the factor.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.Log[0], m, std::regex(R"(start, (\d+)x(\d+))")));
  EXPECT_GE(std::stoi(m[1]), 1320 * 5 / 4);
}

// The window's outer size from the tour log's first line.
QSize StartSize(const TTourRun& run) {
  std::smatch m;
  if (run.Log.empty() || !std::regex_search(run.Log[0], m, std::regex(R"(start, (\d+)x(\d+))")))
    return {};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// A screen as small as the window may be: the window opens at its minimum
// size, and every page stays usable there.
TEST(GuiTourRun, MinimumWindowSizeHasNoLayoutFault) {
  TTempDir dir;
  TTourRun run = RunTour(dir, "", true, {625, 375, {}});
  ExpectCompleteTour(run);
  EXPECT_EQ(run.Findings, std::vector<std::string>{"0 finding(s)"});
  EXPECT_LE(StartSize(run).width(), 625 + 8);  // the minimum client size and a frame
}

// A 1.5 x font: 144 pixels per inch, as a larger system font gives without
// the toolkit's own scaling; the windows scale their design with it.
TEST(GuiTourRun, LargerFontHasNoLayoutFault) {
  const std::vector<std::string> font = {"QT_FONT_DPI=144", "QT_ENABLE_HIGHDPI_SCALING=0"};
  for (TTourScreen screen : {TTourScreen{1920, 1080, font}, TTourScreen{937, 562, font}}) {
    TTempDir dir;
    TTourRun run = RunTour(dir, "", true, screen);
    ExpectCompleteTour(run);
    EXPECT_EQ(run.Findings, std::vector<std::string>{"0 finding(s)"}) << screen.Width;
    // Within the screen, however large the design became.
    EXPECT_LE(StartSize(run).width(), screen.Width + 8);
    EXPECT_LE(StartSize(run).height(), screen.Height + 8);
  }
}

TEST(GuiTourRun, WithoutAuditNoFindingsFile) {
  TTempDir dir;
  TTourRun run = RunTour(dir, "", false);
  ExpectCompleteTour(run);
  EXPECT_FALSE(run.FindingsWritten);
}

TEST(StartArguments, TestResultsEndsTheProgramWithTheRunsCode) {
  TTempDir dir;
  TTestChild::TOptions options;
  options.Env = {"TAVI_CONFIG_DIR=" + dir / "cfg", "HOME=" + dir / "home",
                 "QT_QPA_PLATFORM=offscreen"};
  std::string image = dir.Write("frame.fits", "x");
  // Also when the first argument names an existing file.
  TTestChild child(BinDir() + "TaviAnalyser",
                   {image, "--test-results=" + dir / "job;" + dir / "out"}, options);
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, code));
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(FileExists(dir / "cfg/TaviAnalyser.cfg"));  // ends without the closing steps
}
