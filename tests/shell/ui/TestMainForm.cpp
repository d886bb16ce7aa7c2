// The main window on the offscreen platform: menu routing and shortcuts,
// window bounds, status bar, first showing, closing, the update check.

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>

#include "ModuleTestSupport.h"
#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "TaviUiWait.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "modules/TaviRunner.h"
#include "pages/TaviJobPage.h"
#include "pages/ui/JobFrameUnit.h"
#include "pages/ui/ViewerFrameUnit.h"
#include "shell/TaviUpdate.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// A fresh configuration and home for each window.
class MainForm : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the paths below are formed from dir,
  // so it has to stay first.
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  TScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "home/.config").c_str()};
  // The window gets only the address of this object. Windows are locals of the test body, so they
  // are gone before the fixture's members are.
  TTaviFakeUserIo io;

  // Builds the window without showing it. Everything it reads at construction, such as settings
  // file, environment and PATH, has to be prepared before this call.
  std::unique_ptr<TTaviMainForm> Make(std::vector<std::string> args = {},
                                      const std::string& curl = "") {
    TTaviMainFormOptions o;
    o.Io = &io;
    o.Arguments = std::move(args);
    o.Curl = curl;
    return std::make_unique<TTaviMainForm>(std::move(o));
  }

  // Writes the settings file that the next Make reads, replacing any earlier one. The ASSERT
  // leaves only this helper, so a test goes on after a failed save.
  void StoreWindow(int left, int top, int width, int height) {
    TTaviIniFile ini;
    ini.WriteInteger("General", "Version", 1);
    ini.WriteInteger("Window", "Left", left);
    ini.WriteInteger("Window", "Top", top);
    ini.WriteInteger("Window", "Width", width);
    ini.WriteInteger("Window", "Height", height);
    ForceDirectories(dir / "cfg");
    std::string error;
    ASSERT_TRUE(ini.SaveFile(dir / "cfg/TaviAnalyser.cfg", error)) << error;
  }

  // Reads the log out of the widget itself, so a test sees the lines as the window displays them.
  std::string LogText(TTaviMainForm& form) {
    return Control<QPlainTextEdit>(form, "mmLog")->toPlainText().toStdString();
  }
};

// Shortcuts such as F9 and F1 reach a window's menu only while that window is active, so showing
// it is not enough before a key click.
void ShowActive(QWidget& w) {
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

}  // namespace

TEST_F(MainForm, F9RunsTheBatchCommandOnlyWhenItsButtonIsEnabled) {
  auto form = Make();
  auto* button = Control<QPushButton>(form->JobFrame(), "btRunBatch");
  ASSERT_FALSE(button->isEnabled());  // no job
  ShowActive(*form);
  // Start away from the Jobs page: the batch command belongs there, so a change of page would give
  // away that the key got through.
  Control<QTabWidget>(form, "PageMain")->setCurrentIndex(tpModules);
  form->SyncMenu();
  QTest::keyClick(form.get(), Qt::Key_F9);
  EXPECT_FALSE(form->RunCommand(cmRunBatch));  // also when the item itself were still enabled
  EXPECT_TRUE(io.Shown.empty());
  EXPECT_EQ(form->ActivePage(), tpModules);

  // The button is enabled by hand although there is still no job. The command then reaches the
  // page's own check, whose message proves that it ran.
  button->setEnabled(true);
  // Carries the button's new state to the menu item, which the shortcut depends on.
  form->SyncMenu();
  EXPECT_TRUE(form->MenuAction(cmRunBatch)->isEnabled());
  EXPECT_EQ(form->MenuAction(cmRunBatch)->toolTip(), button->toolTip());
  QTest::keyClick(form.get(), Qt::Key_F9);
  EXPECT_EQ(form->ActivePage(), tpJobs);
  // The batch's own refusal: it ran.
  ASSERT_EQ(io.Shown.size(), 1u);
  EXPECT_EQ(io.Last().Text, "Create or open a job first (New, Open, From set).");
}

TEST_F(MainForm, MenuItemShowsItsPageAndRunsItsCommand) {
  auto form = Make();
  EXPECT_EQ(form->ActivePage(), tpJobs);
  // Triggered from the Jobs page, so both effects can be seen: the log line from the command and
  // the switch to its page.
  form->MenuAction(cmModRefresh)->trigger();
  EXPECT_NE(LogText(*form).find("  modules searched again"), std::string::npos);
  EXPECT_EQ(form->ActivePage(), tpModules);
  // Items whose page does not allow them now are disabled.
  form->SyncMenu();
  EXPECT_FALSE(form->MenuAction(cmResPrint)->isEnabled());  // nothing to print
  EXPECT_TRUE(form->MenuAction(cmSettings)->isEnabled());
}

// Each page command belongs to its page and follows its own button there.
TEST_F(MainForm, EveryPageCommandFollowsItsButtonOnItsPage) {
  auto form = Make();
  // Each command is paired with the object name of its button; the name is looked up below among
  // the children of the command's page.
  const std::pair<TTaviCommandId, const char*> buttons[] = {
      {cmJobNew, "btJobNew"},
      {cmJobOpen, "btJobOpen"},
      {cmJobFromSet, "btJobFromSet"},
      {cmJobSave, "btJobSave"},
      {cmProfileSave, "btProfileSave"},
      {cmProfileReference, "btProfileReference"},
      {cmRunOpen, "btRunOpen"},
      {cmRunBatch, "btRunBatch"},
      {cmRunTakeOver, "btRunTakeOver"},
      {cmMeasure, "btMeasure"},
      {cmCaptureDir, "btCaptureDir"},
      {cmCaptureStart, "btCaptureStart"},
      {cmImgAdd, "btImgAdd"},
      {cmImgRemove, "btImgRemove"},
      {cmImgClear, "btImgClear"},
      {cmImgRemap, "btImgRemap"},
      {cmImgCameras, "btImgCameras"},
      {cmImgQuality, "btImgQuality"},
      {cmImgKeep, "btImgKeep"},
      {cmImgUse, "btImgUse"},
      {cmImgStack, "btImgStack"},
      {cmImgCalib, "btImgCalib"},
      {cmResRefresh, "btResRefresh"},
      {cmResSave, "btResSave"},
      {cmResSaveMap, "btResSaveMap"},
      {cmResPrint, "btResPrint"},
      {cmImgOpen, "btImgOpen"},
      {cmImgSaveMap, "btImgSaveMap"},
      {cmImgUndo, "btImgUndo"},
      {cmModStart, "btModStart"},
      {cmModStartFiles, "btModStartFiles"},
      {cmModClose, "btModClose"},
      {cmModKill, "btModKill"},
      {cmModLocate, "btModLocate"},
      {cmModAuto, "btModAuto"},
      {cmModRefresh, "btModRefresh"}};
  int pageCommands = 0;
  // Walks the whole command range, not just the table. A new page command without a row here makes
  // the two counts differ, so the table cannot fall behind unnoticed.
  for (int i = 0; i < kCommandCount; ++i) {
    TTaviPageId page;
    // The return value tells whether the command belongs to a page at all; page is used only after
    // a true result.
    if (CommandPage(static_cast<TTaviCommandId>(i), page)) ++pageCommands;
  }
  EXPECT_EQ(pageCommands, static_cast<int>(std::size(buttons)));
  for (const auto& [command, name] : buttons) {
    TTaviPageId page;
    ASSERT_TRUE(CommandPage(command, page)) << name;
    // The search starts at the page, not at the form, so a button placed on another page is not
    // found and fails the test.
    auto* button = form->Page(page)->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    // Both states are set in turn, so an answer that is fixed or left over from before fails in
    // one of the two rounds.
    for (bool enabled : {false, true}) {
      button->setEnabled(enabled);
      EXPECT_EQ(form->Page(page)->CommandEnabled(command), enabled) << name;
    }
    EXPECT_EQ(form->Page(page)->CommandHint(command), button->toolTip().toStdString()) << name;
    // A command claimed by two pages would have no clear target, so the other pages must deny
    // having it.
    for (int other = 0; other < kPageCount; ++other) {
      if (other != page) {
        EXPECT_FALSE(form->Page(TTaviPageId(other))->HasCommand(command)) << name;
      }
    }
  }
}

TEST_F(MainForm, FirstStart) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), "Tavi Analyser " + OwnVersion());
  // The / of dir binds tighter than +, so the path is joined first and the text appended after it.
  // The folder lies under the HOME set by the fixture.
  EXPECT_EQ(form->StatusText(1), "Data folder: " + dir / "home/Documents/TaviAnalyser/" +
                                     " (will be created with the first job); settings file not "
                                     "found, defaults used");
  EXPECT_EQ(form->StatusText(0), "Version " + OwnVersion() + ", " + PlatformText());
  EXPECT_NE(LogText(*form).find("  TaviAnalyser " + OwnVersion() + " (" + PlatformText() +
                                "), 6 modules"),
            std::string::npos);
  EXPECT_EQ(form->ActivePage(), tpJobs);
  // With no settings file these are the defaults: advanced mode on, the check at start off. Later
  // tests toggle from these states.
  EXPECT_TRUE(form->MenuAction(cmAdvanced)->isChecked());
  EXPECT_FALSE(form->MenuAction(cmUpdateAtStart)->isChecked());
  // Every page has its object name and caption.
  const char* names[] = {"tsJobs", "tsResults", "tsViewer", "tsModules"};
  const char* captions[] = {"Jobs", "Results", "Viewer", "Modules"};
  // The tab order matters beyond the captions: other tests pass page ids such as tpModules
  // straight to setCurrentIndex.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Control<QTabWidget>(form, "PageMain")->widget(i)->objectName().toStdString(),
              names[i]);
    EXPECT_EQ(Control<QTabWidget>(form, "PageMain")->tabText(i).toStdString(), captions[i]);
  }
}

TEST_F(MainForm, SmallStoredWindowIsNotRestored) {
  // 640 is the largest width tested as too small. The second file differs by a single pixel, 641,
  // and is restored with both size and position.
  StoreWindow(10, 10, 640, 390);
  auto form = Make();
  EXPECT_GT(form->width(), 640);  // the design size
  StoreWindow(10, 10, 641, 390);
  auto restored = Make();
  EXPECT_EQ(restored->size(), QSize(641, 390));
  EXPECT_EQ(restored->pos(), QPoint(10, 10));
}

TEST_F(MainForm, WindowOffTheDesktopOpensCentred) {
  QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  // QRect::right() is the last column inside the rectangle, so 200 more puts the whole window
  // beyond every screen of the virtual desktop.
  StoreWindow(desktop.right() + 200, 100, 800, 500);
  auto form = Make();
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The max keeps a window larger than the area at its top left edge. With an area 800 wide and a
  // window 900 wide, half the difference is -50, which becomes 0.
  EXPECT_EQ(form->x(), area.x() + std::max(0, (area.width() - form->width()) / 2));
  EXPECT_EQ(form->y(), area.y() + std::max(0, (area.height() - form->height()) / 2));
}

TEST_F(MainForm, TheLogIsOfferedFromEveryPage) {
  auto form = Make();
  QToolButton* panel = Control<QToolButton>(form, "StatusLog");
  EXPECT_EQ(panel->text(), "Log");  // the start lines are not news
  // Two lines are logged, one on the Jobs page and one on the Results page. The count of 2 below
  // shows that changing between pages without the log does not reset it.
  form->Log("Job: job not saved: disk full");
  Control<QTabWidget>(form, "PageMain")->setCurrentIndex(tpResults);
  form->Log("Job: profile not taken over: diameter: not a number");
  EXPECT_EQ(panel->text(), "Log: 2 new lines");
  EXPECT_TRUE(panel->toolTip().contains("diameter: not a number"));
  form->show();
  // The 400 characters make the line wider than the log, so that there is something to scroll
  // sideways. The form is shown first because the scroll range comes from the laid-out widget.
  form->Log("Job: batch in TaviRonchi: " + std::string(400, 'x'));
  // The click leads to the page that holds the log, and thereby counts all lines as seen.
  panel->click();
  EXPECT_EQ(form->ActivePage(), tpModules);
  EXPECT_EQ(panel->text(), "Log");
  // The last line shows from its time on, not scrolled to its far end.
  QCoreApplication::processEvents();
  QScrollBar* across = Control<QPlainTextEdit>(form, "mmLog")->horizontalScrollBar();
  // Without a scroll range the value would be 0 in any case and the next check would prove
  // nothing.
  EXPECT_GT(across->maximum(), 0);
  EXPECT_EQ(across->value(), 0);
  EXPECT_TRUE(LogText(*form).find("job not saved: disk full") != std::string::npos);
  // The log is in view now, so a new line is not counted as news.
  form->Log("seen where it is written");
  EXPECT_EQ(panel->text(), "Log");
  Control<QTabWidget>(form, "PageMain")->setCurrentIndex(tpJobs);
  form->Log("one more");
  // The count starts again from zero after the visit, and a single line takes the singular.
  EXPECT_EQ(panel->text(), "Log: 1 new line");
}

TEST_F(MainForm, RestoredWindowStaysWithinTheScreen) {
  // Stored near the bottom right and larger than the screen (as a window
  // stored at a smaller font comes back larger): shown whole, status bar too.
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // On a screen area 800 wide starting at 0, right() is 799, so the window is stored at left 499
  // with width 1000 and would reach far past the edge. The height is treated likewise.
  StoreWindow(area.right() - 300, area.bottom() - 200, area.width() + 200, area.height() + 100);
  auto form = Make();
  form->show();
  // The frame, not just the client area, has to fit. Its geometry may settle only after showing,
  // hence the wait instead of a single check.
  EXPECT_TRUE(WaitUntil([&] { return area.contains(form->frameGeometry()); }, 3000))
      << form->frameGeometry().x() << "," << form->frameGeometry().y() << " "
      << form->frameGeometry().width() << "x" << form->frameGeometry().height();
}

TEST_F(MainForm, WindowStateSurvivesARestart) {
  int frameW = 0, frameH = 0;
  {
    StoreWindow(20, 30, 900, 500);
    auto form = Make();
    form->show();
    // The size is changed after the restore, so the values found in the file must come from
    // closing and not from StoreWindow.
    form->resize(700, 450);
    Control<QTabWidget>(form, "PageMain")->setCurrentIndex(tpModules);
    // The frame's share has to be measured while the window is still shown. It may be 0 where the
    // platform draws no frame.
    frameW = form->frameGeometry().width() - form->width();
    frameH = form->frameGeometry().height() - form->height();
    form->close();
  }
  // Stored as the outer size: the client plus the window frame.
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(dir / "cfg/TaviAnalyser.cfg"));
  EXPECT_EQ(ini.ReadInteger("Window", "Width", 0), 700 + frameW);
  EXPECT_EQ(ini.ReadInteger("Window", "Height", 0), 450 + frameH);
  // The fallback -1 is no page, so a missing key cannot pass for a stored one.
  EXPECT_EQ(ini.ReadInteger("Window", "ActivePage", -1), tpModules);
  auto again = Make();
  again->show();
  // The client size comes back as 700 x 450 although the file holds the outer size: the frame is
  // taken off again, otherwise the window would grow with each restart.
  EXPECT_TRUE(WaitUntil([&] { return again->size() == QSize(700, 450); }, 3000))
      << again->width() << "x" << again->height();
  EXPECT_EQ(again->ActivePage(), tpJobs);  // always opens on the Jobs page
}

TEST_F(MainForm, ClosingWithNoModuleRunningNeverAsks) {
  auto form = Make();
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(io.Shown.empty());
  // Closing writes the file even if there was none before and nothing was changed.
  EXPECT_TRUE(FileExists(dir / "cfg/TaviAnalyser.cfg"));
}

// A user who takes a while to answer: the window's timer runs meanwhile.
class TSlowAnswers : public TTaviFakeUserIo {
 public:
  TTaviAnswer Ask(TTaviMessageKind kind, const std::string& title, const std::string& text,
                  TTaviQuestion buttons) override {
    // qWait keeps the event loop turning, as a real dialog does, so the form's timers fire before
    // the answer is returned.
    QTest::qWait(1600);
    return TTaviFakeUserIo::Ask(kind, title, text, buttons);
  }
};

TEST_F(MainForm, WhileTheCloseQuestionIsOpenTheJobPageStartsNothing) {
  // Declared before the form, which keeps a pointer to it, so that it is destroyed after the form.
  // Make cannot be used here because it always passes the fixture's io.
  TSlowAnswers slow;
  TTaviMainFormOptions o;
  o.Io = &slow;
  auto form = std::make_unique<TTaviMainForm>(std::move(o));
  form->show();
  Control<QLineEdit>(*form, "edJobName")->setText("Closing");
  Control<QPushButton>(*form, "btJobNew")->click();
  ASSERT_NE(form->JobFrame()->Logic()->Job(), nullptr);
  // A copy of the folder, because the job is read back from disk at the end, independently of the
  // form's own object.
  const std::string job = form->JobFrame()->Logic()->Job()->Folder;
  ASSERT_TRUE(ForceDirectories(dir / "capture"));
  Control<QLineEdit>(*form, "edCaptureDir")->setText(QString::fromStdString(dir / "capture"));
  Control<QCheckBox>(*form, "cbWatch")->setChecked(true);
  ASSERT_TRUE(form->JobFrame()->Logic()->Watch().Active()) << LogText(*form);
  // A module runs, so closing asks; a new frame arrives meanwhile.
  std::string script = WriteScript(dir, "if/TaviIF", kScriptIgnoreTerm);
  // Makes the runner start the script in place of the real module. The script loops until killed,
  // so the module is sure to be running when the form closes.
  form->Runner().Locate(lmIF, script);
  std::string message;
  ASSERT_TRUE(form->Runner().Start(lmIF, {}, message)) << message;
  // Written last, directly before close(): no events are processed in between, so the first chance
  // to pick up the frame comes while the question is open.
  dir.Write("capture/frame_0001.fits", FitsUInt16File(TDoubleImage(8, 8, 100.0)));
  slow.Answers = {TTaviAnswer::No};  // leave it running
  EXPECT_TRUE(form->close());
  // The stored job is loaded afresh. An empty image list shows that the watched frame was neither
  // taken in nor saved while the question was open.
  TTaviJob stored;
  std::string error;
  ASSERT_TRUE(stored.Load(job, error)) << error;
  EXPECT_TRUE(stored.Images.empty());
  // The form left the module running, and the script ignores SIGTERM, so it would outlive the test
  // if it were not killed.
  form->Runner().Kill(lmIF);
}

TEST_F(MainForm, FailedSaveAtCloseIsReported) {
  // A plain file now has the name of the configuration folder, so no settings file can be created
  // below it.
  dir.Write("cfg", "a file where the folder should be");
  auto form = Make();
  form->show();
  EXPECT_TRUE(form->close());  // closes anyway
  ASSERT_EQ(io.Shown.size(), 1u);
  EXPECT_EQ(io.Last().Title, "Settings");
  // rfind with position 0 is a starts-with test; the reason that follows the line break is left
  // open.
  EXPECT_EQ(io.Last().Text.rfind("The settings cannot be saved:\r\n", 0), 0u);
}

TEST_F(MainForm, AdvancedModeIsSavedAtOnce) {
  auto form = Make();
  form->MenuAction(cmAdvanced)->trigger();
  EXPECT_FALSE(form->Settings().Advanced);
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(dir / "cfg/TaviAnalyser.cfg"));
  // The fallback is the opposite of the expected value, here and for CheckAtStart below, so a key
  // that was never written fails the test.
  EXPECT_FALSE(ini.ReadBool("View", "Advanced", true));
  form->MenuAction(cmUpdateAtStart)->trigger();
  ASSERT_TRUE(ini.LoadFile(dir / "cfg/TaviAnalyser.cfg"));
  EXPECT_TRUE(ini.ReadBool("Update", "CheckAtStart", false));
}

TEST_F(MainForm, FileArgumentShowsTheViewer) {
  // The content is only the word SIMPLE, not a complete image; the test looks at the page and the
  // file name, not at a picture.
  std::string image = dir.Write("images/frame.fits", "SIMPLE");
  auto form = Make({image});
  form->show();
  // The argument is acted on once events run after showing, so the page change has to be waited
  // for.
  ASSERT_TRUE(WaitUntil([&] { return form->ActivePage() == tpViewer; }));
  EXPECT_EQ(form->ViewerFrame()->CurrentFile(), image);
  EXPECT_FALSE(form->UpdateCheckRunning());
}

TEST_F(MainForm, TheOpenImageMenuItemLeadsToTheViewer) {
  TDoubleImage plane(32, 32, 500.0);
  const std::string image = dir.Write("images/sky.fits", FitsUInt16File(plane));
  auto form = Make();
  form->show();
  form->SyncMenu();
  // Queues the reply to the coming file dialog. The dialog itself is recorded in Shown, which is
  // why exactly one entry is expected below.
  io.OpenAnswers.push_back({image});
  form->MenuAction(cmImgOpen)->trigger();
  EXPECT_EQ(form->ActivePage(), tpViewer);
  EXPECT_EQ(form->ViewerFrame()->CurrentFile(), image);
  ASSERT_EQ(io.Shown.size(), 1u);
  EXPECT_EQ(io.Shown[0].Dialog.Title, "Open image");
  EXPECT_EQ(form->ViewerFrame()->Page()->ViewKind(), TTaviViewKind::CameraImage);
  // The viewer's options go to the settings when the window closes.
  form->findChild<QComboBox*>("cbImgStretch")->setCurrentIndex(1);
  form->close();
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(dir / "cfg/TaviAnalyser.cfg"));
  EXPECT_EQ(ini.ReadInteger("Viewer", "Stretch", 0), 1);
  EXPECT_EQ(ini.ReadString("Paths", "LastImageDir", ""), dir / "images/");
}

TEST_F(MainForm, UserGuideOpensWithF1) {
  auto form = Make();
  ShowActive(*form);
  QTest::keyClick(form.get(), Qt::Key_F1);
  // The build puts the guide beside the programs.
  EXPECT_TRUE(io.Shown.empty()) << io.Last().Text;
  EXPECT_EQ(io.OpenedDocuments, std::vector<std::string>{UserGuideFile("TaviAnalyser")});
}

namespace {

// curl's stand-in on PATH: records each call, waits a little, answers.
class UpdateCheck : public MainForm {
 protected:
  // Empty until StubCurl changes PATH; tests of this fixture that need a stub call it before the
  // window is made.
  std::unique_ptr<TScopedEnv> path;

  // Each call appends a line to calls.txt, so calls can be counted. The sleep keeps a check
  // running long enough to be observed, and the quoted 'EOF' stops the shell from expanding
  // anything in the answer.
  void StubCurl(const std::string& answer, int exitCode = 0) {
    std::string script = "#!/bin/sh\necho call >> \"" + dir / "calls.txt" +
                         "\"\nsleep 0.2\ncat <<'EOF'\n" + answer + "\nEOF\nexit " +
                         std::to_string(exitCode) + "\n";
    std::string stub = dir.Write("stub/curl", script);
    ::chmod(stub.c_str(), 0755);
    // A missing PATH gives a null pointer, which must not reach std::string. The stub's folder
    // goes in front of the old value, so the shell's search order finds the stub before an
    // installed curl.
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    path = std::make_unique<TScopedEnv>("PATH", (dir / "stub:" + old).c_str());
  }

  // Runs one check to its end and returns the log, since the form is gone afterwards. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value.
  std::string Run(bool silent = false) {
    auto form = Make({}, "curl");
    form->CheckUpdate(silent);
    EXPECT_TRUE(form->UpdateCheckRunning());
    EXPECT_TRUE(WaitUntil([&] { return !form->UpdateCheckRunning(); }));
    return LogText(*form);
  }
};

}  // namespace

TEST_F(UpdateCheck, NewerReleaseAsksToOpenItsPage) {
  StubCurl("{\"tag_name\":\"v99.0.0\",\"html_url\":\"" +
           std::string(TTaviReleaseService::PagePrefix()) + "TaviAnalyser/releases/tag/v99.0.0\"}");
  // The answer has to be queued before the run, because the question comes up while Run waits.
  io.Answers = {TTaviAnswer::No};
  std::string log = Run();
  EXPECT_NE(log.find("Check for updates ..."), std::string::npos);
  EXPECT_NE(log.find("Check for updates: latest release v99.0.0, running "), std::string::npos);
  EXPECT_EQ(io.Last().Text.rfind("A newer release v99.0.0 is available", 0), 0u);
  EXPECT_TRUE(io.OpenedDocuments.empty());  // answered No
}

TEST_F(UpdateCheck, SameRelease) {
  // No release can be older than v0.0.0, so the running version is never behind it and no question
  // is asked.
  StubCurl("{\"tag_name\":\"v0.0.0\"}");
  Run();
  // An ends-with test: the phrase searched for is 38 characters long, so it has to begin 38 before
  // the end of the text.
  EXPECT_EQ(io.Last().Text.find("is up to date (latest release v0.0.0)."),
            io.Last().Text.size() - 38);
}

TEST_F(UpdateCheck, NoPublicRelease) {
  // A reply with a message but no tag_name. The log keeps the service's own words, while the user
  // is shown a plain sentence.
  StubCurl("{\"message\":\"Not Found\"}");
  std::string log = Run();
  EXPECT_NE(log.find("Check for updates: Not Found"), std::string::npos);
  EXPECT_EQ(io.Last().Text.rfind("No public release of TaviAnalyser is available yet.", 0), 0u);
}

TEST_F(UpdateCheck, InvalidAnswerAndCurlFailing) {
  StubCurl("<html>rate limited</html>");
  Run();
  EXPECT_EQ(io.Last().Text, "The latest release could not be found: invalid answer");
  StubCurl("", 7);
  Run();
  EXPECT_EQ(io.Last().Text, "The latest release could not be found: curl failed (no connection?)");
  // Taken right before the silent run, so only a message from that run could change the count.
  size_t shown = io.Shown.size();
  std::string log = Run(true);  // silent: the log only
  EXPECT_EQ(io.Shown.size(), shown);
  EXPECT_NE(log.find("Check for updates: curl failed (no connection?)"), std::string::npos);
}

TEST_F(UpdateCheck, TwoQuickClicksStartOneCheck) {
  StubCurl("{\"tag_name\":\"v0.0.0\"}");
  auto form = Make({}, "curl");
  form->MenuAction(cmCheckUpdate)->trigger();
  // Follows the first trigger with no events in between, while the stub is still in its 0.2 second
  // sleep, so it meets a check that is already running.
  form->MenuAction(cmCheckUpdate)->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !form->UpdateCheckRunning(); }));
  EXPECT_EQ(SplitLines(ReadAll(dir / "calls.txt")).size(), 1u);
  EXPECT_EQ(io.Shown.size(), 1u);
}

TEST_F(UpdateCheck, ClosingDetachesFromARunningCheck) {
  StubCurl("{\"tag_name\":\"v99.0.0\"}");
  {
    auto form = Make({}, "curl");
    // The form is closed and destroyed while the stub still sleeps. The answer names a newer
    // release, so a check still tied to the window would have something to ask.
    form->CheckUpdate(false);
    form->close();
  }
  // 600 ms leaves ample room for the stub's 0.2 seconds, so the late result arrives within the
  // wait.
  QTest::qWait(600);  // the check ends after the window is gone
  EXPECT_TRUE(io.Shown.empty());
}

TEST_F(MainForm, PackagedApplicationOffersNoUpdateCheck) {
  // Set before the window is made. The settings below ask for a check at start, so its absence is
  // due to this variable alone.
  TScopedEnv flatpak("FLATPAK_ID", "org.tavi.Analyser");
  TTaviIniFile ini;
  ini.WriteInteger("General", "Version", 1);
  ini.WriteBool("Update", "CheckAtStart", true);
  ForceDirectories(dir / "cfg");
  std::string error;
  ASSERT_TRUE(ini.SaveFile(dir / "cfg/TaviAnalyser.cfg", error));
  // This curl does not exist, so a check that did start would leave a line in the log, as the next
  // test shows; the log search below relies on that.
  auto form = Make({}, dir / "no/curl");
  EXPECT_FALSE(form->MenuAction(cmCheckUpdate)->isVisible());
  EXPECT_FALSE(form->MenuAction(cmUpdateAtStart)->isVisible());
  form->show();
  QTest::qWait(50);
  EXPECT_FALSE(form->UpdateCheckRunning());
  EXPECT_EQ(LogText(*form).find("Check for updates"), std::string::npos);
}

TEST_F(MainForm, SilentCheckAtStart) {
  TTaviIniFile ini;
  ini.WriteInteger("General", "Version", 1);
  ini.WriteBool("Update", "CheckAtStart", true);
  ForceDirectories(dir / "cfg");
  std::string error;
  ASSERT_TRUE(ini.SaveFile(dir / "cfg/TaviAnalyser.cfg", error));
  auto form = Make({}, dir / "no/curl");  // curl missing: only the log says so
  EXPECT_TRUE(form->MenuAction(cmUpdateAtStart)->isChecked());
  form->show();
  // Waits for the log line rather than for UpdateCheckRunning, which is also false before the
  // check has begun.
  ASSERT_TRUE(WaitUntil([&] {
    return LogText(*form).find("Check for updates: curl not available: ") != std::string::npos;
  }));
  EXPECT_TRUE(io.Shown.empty());
}
