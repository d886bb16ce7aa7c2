// The guided tour's course over pages and dialogs, its log and findings.

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "shell/TaviTourSteps.h"

namespace {

// Stands in for the main window and its dialogs, so that the tour can be stepped without widgets
// or a timer. The step object asks this host for pages, dialogs and audit results, and each show,
// open, page or close request is appended to Calls. The clock, caption and window size are
// constants, which lets the tests compare whole log lines. Changing the lists or flags before a
// run selects the course that is tested.
class TFakeTour : public TTaviTourHost {
 public:
  std::vector<std::string> Pages{"/PageMain:Jobs", "/PageMain:Results", "/PageMain:Viewer",
                                 "/PageMain:Modules"};
  std::vector<std::string> Dialogs{"About", "Settings"};
  // When this is empty, a dialog takes one step of its own; each name adds a further step after
  // it.
  std::vector<std::string> DialogPageNames;  // pages of every dialog
  // Main window and dialog audits return the same list, so one entry is reported again at later
  // steps. The test for duplicates depends on that.
  std::vector<std::string> Findings;         // what each audit reports
  bool FailCreation = false;
  std::vector<std::string> Calls;
  bool Finished = false;

  std::string TimeText() override { return "12:00:00.000"; }
  std::string MainCaption() override { return "Tavi Analyser 1.0.0.1"; }
  int MainWidth() override { return 1320; }
  int MainHeight() override { return 760; }
  std::vector<std::string> MainPages() override { return Pages; }
  void ShowMainPage(size_t i) override { Calls.push_back("show " + Pages[i]); }
  std::vector<std::string> AuditMain() override { return Findings; }
  size_t DialogCount() override { return Dialogs.size(); }
  std::string DialogName(size_t i) override { return Dialogs[i]; }
  bool OpenDialog(size_t i, std::vector<std::string>& pages) override {
    // The attempt is recorded and the pages are filled in even when creation is set to fail; only
    // the return value tells the tour about it.
    Calls.push_back("open " + Dialogs[i]);
    pages = DialogPageNames;
    return !FailCreation;
  }
  void ShowDialogPage(size_t i) override { Calls.push_back("page " + DialogPageNames[i]); }
  std::vector<std::string> AuditDialog() override { return Findings; }
  void CloseDialog() override { Calls.push_back("close"); }
  void Finish() override { Finished = true; }
};

std::vector<std::string> RunTour(TFakeTour& host, const std::string& log,
                                 const std::string& findings) {
  TTaviTourSteps steps(host, log, findings);
  // The bound of 50 ends the loop if the tour never reports that it is done, so the test fails
  // instead of hanging. The longest course here needs far fewer steps.
  for (int i = 0; i < 50 && !steps.Done(); ++i) steps.Step();
  EXPECT_TRUE(steps.Done());
  EXPECT_TRUE(host.Finished);
  return SplitLines(ReadAll(log));
}

}  // namespace

TEST(GuiTour, LogOverPagesAndDialogs) {
  TTempDir dir;
  TFakeTour host;
  std::vector<std::string> log = RunTour(host, dir / "tour.log", "");
  // One start line, four pages, two dialogs and the end give eight lines, numbered 0 to 7.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "0 12:00:00.000 Tavi Analyser 1.0.0.1 (start, 1320x760)",
                     "1 12:00:00.000 /PageMain:Jobs", "2 12:00:00.000 /PageMain:Results",
                     "3 12:00:00.000 /PageMain:Viewer", "4 12:00:00.000 /PageMain:Modules",
                     "5 12:00:00.000 dialog About", "6 12:00:00.000 dialog Settings",
                     "7 12:00:00.000 end"}));
  EXPECT_EQ(host.Calls.back(), "close");
  // Without TAVI_LAYOUT_AUDIT no findings file is made.
  EXPECT_FALSE(FileExists(dir / "findings.txt"));
}

TEST(GuiTour, DialogPagesAndFailedCreation) {
  TTempDir dir;
  TFakeTour host;
  host.Pages = {"/PageMain:Jobs"};
  host.Dialogs = {"Options"};
  host.DialogPageNames = {"/pcOptions:General", "/pcOptions:Paths"};
  std::vector<std::string> log = RunTour(host, dir / "tour.log", "");
  // Start, one main page, the dialog itself, its two pages and the end make six lines.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], "2 12:00:00.000 dialog Options");
  EXPECT_EQ(log[3], "3 12:00:00.000 Options/pcOptions:General");
  EXPECT_EQ(log[4], "4 12:00:00.000 Options/pcOptions:Paths");
  EXPECT_EQ(log[5], "5 12:00:00.000 end");

  TFakeTour broken;
  // A dialog that cannot be created still uses up its step number, and the tour goes on to the
  // next one. After the four default pages the two failures are therefore steps 5 and 6, and the
  // end is step 7.
  broken.FailCreation = true;
  log = RunTour(broken, dir / "broken.log", "");
  EXPECT_EQ(log[5], "5 12:00:00.000 dialog About: not created");
  EXPECT_EQ(log[6], "6 12:00:00.000 dialog Settings: not created");
  EXPECT_EQ(log.back(), "7 12:00:00.000 end");
}

TEST(GuiTour, EachFindingWrittenOnceWithItsFirstStep) {
  TTempDir dir;
  TFakeTour host;
  host.Findings = {"TaviMainForm: OVERLAP a (0,0 5x5) x b (1,1 5x5)"};
  RunTour(host, dir / "tour.log", dir / "findings.txt");
  // Every audit reports this finding, but only the first step, start, is named, and the closing
  // line counts it once.
  EXPECT_EQ(SplitLines(ReadAll(dir / "findings.txt")),
            (std::vector<std::string>{"TaviMainForm: OVERLAP a (0,0 5x5) x b (1,1 5x5)   [start]",
                                      "1 finding(s)"}));
}

TEST(GuiTour, Interval) {
  // A missing value, a text that is no number and a negative number all fall back to 2500 ms.
  EXPECT_EQ(TourIntervalMs(nullptr), 2500);
  EXPECT_EQ(TourIntervalMs("fast"), 2500);
  EXPECT_EQ(TourIntervalMs("200"), 200);
  EXPECT_EQ(TourIntervalMs("-5"), 2500);
}
