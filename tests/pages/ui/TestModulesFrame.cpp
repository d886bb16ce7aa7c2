// The modules page of the main window with the stand-in modules: rows,
// enabled buttons and notes, Start, End now, Choose exe and Automatic, and
// closing the window while modules run.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <csignal>

#include "../../shell/ui/TaviUiWait.h"
#include "ModuleTestSupport.h"
#include "TaviFakeUserIo.h"
#include "TaviFindControl.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "modules/TaviProcess.h"
#include "modules/TaviRunner.h"
#include "pages/ui/ModulesFrameUnit.h"
#include "shell/TaviCloseModules.h"
#include "shell/ui/TaviMainFormUnit.h"

namespace {

// Time for the form's waits that runs ahead of real time: Now moves by the full pause asked for,
// while the thread sleeps only 2 ms. A hundred pauses of 100 ms add 10 000 ms to Now and take
// about 0.2 s.
class TFastClock : public TTaviWaitClock {
 public:
  uint64_t Now = 1000;
  uint64_t NowMs() override { return Now; }
  // The short real sleep gives child processes a chance to run between two checks; a clock that
  // only counted would use up a timeout before they could react.
  void Pause(int ms) override {
    Now += static_cast<uint64_t>(ms);
    ::usleep(2000);
  }
};

class ModulesPage : public ::testing::Test {
 protected:
  // Stands first because the members below build their paths from it, and members are constructed
  // in the order of declaration.
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv home{"HOME", (dir / "home").c_str()};
  TTaviFakeUserIo io;
  TFastClock clock;
  // Declared after io and clock, whose addresses it holds, so that it is destroyed before them.
  std::unique_ptr<TTaviMainForm> form;
  std::vector<int> started;  // pids to end after the test

  void SetUp() override {
    TTaviMainFormOptions o;
    o.Io = &io;
    o.Clock = &clock;
    form = std::make_unique<TTaviMainForm>(std::move(o));
  }
  // The runner ends the modules it knows by id. A test can reset the form, hence the check for
  // null.
  void TearDown() override {
    if (form)
      for (int i = 0; i < kModuleCount; ++i) form->Runner().Kill(static_cast<TTaviModuleId>(i));
    // Also reaches the sky simulator, which is not one of the module ids in the loop above. For a
    // process that is already gone kill() merely fails, and the result is ignored.
    for (int pid : started) ::kill(pid, SIGKILL);
  }

  TModulesFrame& Page() { return *form->ModulesFrame(); }
  void Select(TTaviModuleId id) { Page().SelectModule(id); }
  // The module id serves as the row number, so the rows must stand in the order of the ids.
  // Columns: 0 caption, 1 kind, 2 state, 3 version, 4 where the executable was found, 5 its path.
  std::string Cell(TTaviModuleId id, int column) {
    return Control<QTreeWidget>(Page(), "lvModules")->topLevelItem(id)->text(column).toStdString();
  }
  std::string Log() { return Control<QPlainTextEdit>(form, "mmLog")->toPlainText().toStdString(); }
  bool Enabled(const char* button) { return form->findChild<QPushButton*>(button)->isEnabled(); }
  // Qt ignores click() on a disabled button, so the checks after a click also depend on the button
  // having been enabled.
  void Click(const char* button) { form->findChild<QPushButton*>(button)->click(); }
  // The row is selected first because the Start button acts on the selected module. A failed
  // ASSERT leaves only this helper, not the test that called it, and then no pid is recorded.
  void StartSelected(TTaviModuleId id, const std::string& args = "") {
    Select(id);
    Control<QLineEdit>(Page(), "edArgs")->setText(QString::fromStdString(args));
    Click("btModStart");
    ASSERT_TRUE(form->Runner().IsRunning(id)) << Log();
    started.push_back(form->Runner().Process(id).Pid());
  }
};

}  // namespace

TEST_F(ModulesPage, RowsOfTheStandIns) {
  ASSERT_EQ(Control<QTreeWidget>(Page(), "lvModules")->topLevelItemCount(), 6);
  for (int i = 0; i < kModuleCount; ++i) {
    auto id = static_cast<TTaviModuleId>(i);
    EXPECT_EQ(Cell(id, 0), ModuleDef(id).Caption);
    EXPECT_EQ(Cell(id, 2), "ready");
    // The expected version is read from the very file named in column 5, so the test needs no
    // fixed version number.
    EXPECT_EQ(Cell(id, 3), FileVersionOf(Cell(id, 5)));
    EXPECT_TRUE(EndsWithText(Cell(id, 3), ".0")) << Cell(id, 3);  // a simulator
    EXPECT_EQ(Cell(id, 4), "bundled");
    // For TaviRonchi this gives modules/TaviRonchi/TaviRonchi below the program's folder.
    EXPECT_EQ(Cell(id, 5),
              BinDir() + "modules/" + ModuleDef(id).Name + "/" + ModuleExeName(ModuleDef(id)));
  }
  EXPECT_EQ(Cell(lmTaviCapture, 1), "capture");
  EXPECT_EQ(Cell(lmRoddier, 1), "analysis");
  // The first row is selected at a first start.
  TTaviModuleId id;
  // Must hold before id is read, since id has no value until SelectedModule fills it.
  ASSERT_TRUE(Page().SelectedModule(id));
  EXPECT_EQ(id, lmTaviCapture);
}

TEST_F(ModulesPage, EnabledButtonsAndNotes) {
  // A new form starts with its first row selected, so the state without a selection has to be made
  // here.
  Control<QTreeWidget>(Page(), "lvModules")->clearSelection();
  for (const char* b :
       {"btModStart", "btModStartFiles", "btModClose", "btModKill", "btModLocate", "btModAuto"})
    EXPECT_FALSE(Enabled(b)) << b;
  EXPECT_TRUE(Enabled("btModRefresh"));
  EXPECT_EQ(Control<QLabel>(Page(), "lbModuleNote")->text(), "");

  Select(lmTaviCapture);
  EXPECT_TRUE(Enabled("btModStart"));
  // Starting with files depends on the module: it is off for the capture and on for lmRoddier
  // below, although both are ready.
  EXPECT_FALSE(Enabled("btModStartFiles"));
  EXPECT_EQ(Control<QLabel>(Page(), "lbModuleNote")->text(),
            "Command line: -profile NAME, -connect CAMERA, -sequence FILE, -live ...");
  Select(lmRoddier);
  EXPECT_TRUE(Enabled("btModStartFiles"));
  // Automatic only has something to undo when the settings hold a path for the module, and here
  // they hold none.
  EXPECT_FALSE(Enabled("btModAuto"));
  EXPECT_EQ(Control<QLabel>(Page(), "lbModuleNote")->text(),
            "Command line: a set (.roddierset); batch: --job=set --out=folder --batch");
  // The menu follows the buttons.
  form->SyncMenu();
  // The actions take over the state of the buttons in SyncMenu, so it has to run before they are
  // read. End now is off because the selected module is not running.
  EXPECT_FALSE(form->MenuAction(cmModKill)->isEnabled());
  EXPECT_TRUE(form->MenuAction(cmModStart)->isEnabled());
}

TEST_F(ModulesPage, StartLogsAndEndNowKills) {
  StartSelected(lmRonchi, "   ");  // blanks only: no arguments
  const std::string path = BinDir() + "modules/TaviRonchi/TaviRonchi";
  // The line must end with the quoted path: blanks passed on as arguments would follow it and fail
  // the test. The start of the line is left open.
  EXPECT_TRUE(EndsWithText(SplitLines(Log()).back(),
                           "  TaviRonchi (Ronchi test) started (pid " +
                               std::to_string(form->Runner().Process(lmRonchi).Pid()) +
                               "): " + QuoteForLog(path)))
      << Log();
  // rfind with position 0 tests for a prefix, which leaves the changing pid out of the comparison.
  EXPECT_EQ(Cell(lmRonchi, 2).rfind("running (pid ", 0), 0u);
  EXPECT_FALSE(Enabled("btModStart"));
  EXPECT_FALSE(Enabled("btModStartFiles"));
  EXPECT_TRUE(Enabled("btModClose"));
  EXPECT_TRUE(Enabled("btModKill"));
  EXPECT_EQ(form->StatusText(1).find("Starting"), std::string::npos);  // filled again
  EXPECT_EQ(io.BusyDepth, 0);

  // A double click on the running row does nothing.
  size_t lines = SplitLines(Log()).size();
  // The signal is emitted directly, without a mouse. An unchanged number of log lines and no
  // dialog show that neither a second start nor a message came of it.
  emit Control<QTreeWidget>(Page(), "lvModules")
      ->itemDoubleClicked(Control<QTreeWidget>(Page(), "lvModules")->topLevelItem(lmRonchi), 0);
  EXPECT_EQ(SplitLines(Log()).size(), lines);
  EXPECT_TRUE(io.Shown.empty());

  // The answers are used up in order: the first click on End now gets No and must leave the module
  // running, the second gets Yes.
  io.Answers = {TTaviAnswer::No, TTaviAnswer::Yes};
  Click("btModKill");
  EXPECT_EQ(io.Last().Title, "End now");
  EXPECT_EQ(io.Last().Text,
            "End TaviRonchi (Ronchi test) at once?\r\nUnsaved data in the module are lost.");
  EXPECT_TRUE(form->Runner().IsRunning(lmRonchi));  // answered No
  Click("btModKill");
  // This line is written by the click itself; the line with "killed" follows only when a later
  // poll notices the end, so the test has to wait for that one.
  EXPECT_NE(Log().find("TaviRonchi (Ronchi test): ended now (SIGKILL sent)"), std::string::npos);
  // The poll timer sees the end and logs it.
  ASSERT_TRUE(WaitUntil([&] {
    return Log().find("TaviRonchi (Ronchi test): killed") != std::string::npos;
  })) << Log();
  EXPECT_EQ(Cell(lmRonchi, 2), "killed");
  EXPECT_FALSE(form->Runner().IsRunning(lmRonchi));
  EXPECT_TRUE(Enabled("btModStart"));
}

TEST_F(ModulesPage, CloseAsksTheModuleToEnd) {
  // A module that ends with 3 when asked to close, once it is ready for it.
  std::string script = WriteScript(dir, "if/TaviIF", kScriptExit3OnTerm);
  // One entry per open dialog, each a list of the files chosen in it.
  io.OpenAnswers = {{script}};
  Select(lmIF);
  Click("btModLocate");
  StartSelected(lmIF);
  // The script must have set up its handling of the signal first. A request that came earlier
  // would end it by the signal itself, and the exit code 3 would never appear.
  ASSERT_TRUE(WaitForReady(script));
  Click("btModClose");
  EXPECT_NE(Log().find("TaviIF (interferograms): asked to close; it is ended after 10 s if still "
                       "running"),
            std::string::npos)
      << Log();
  // The poll timer notices the end and refreshes the row.
  ASSERT_TRUE(WaitUntil([&] { return Cell(lmIF, 2) == "ended (code 3)"; })) << Cell(lmIF, 2);
  EXPECT_NE(Log().find("TaviIF (interferograms) ended (exit code 3)"), std::string::npos) << Log();
  EXPECT_TRUE(Enabled("btModStart"));
}

TEST_F(ModulesPage, StartFailureShowsTheRunnersMessage) {
  std::string script = WriteScript(dir, "bin/TaviFoucault", "exit 0\n");
  io.OpenAnswers = {{script}};
  Select(lmFoucault);
  // The script is chosen while it can still be executed, because the page refuses other files.
  // Taking the right away afterwards makes the start itself fail, with the button still enabled.
  Click("btModLocate");
  ::chmod(script.c_str(), 0644);  // no longer executable
  Click("btModStart");
  EXPECT_EQ(io.Last().Title, "Start");
  EXPECT_EQ(io.Last().Text.rfind("TaviFoucault (Foucault test): ", 0), 0u) << io.Last().Text;
  EXPECT_NE(Log().find("start failed: TaviFoucault (Foucault test): "), std::string::npos);
}

TEST_F(ModulesPage, ChooseExeAndAutomaticRoundTrip) {
  Select(lmRoddier);
  EXPECT_FALSE(Enabled("btModAuto"));
  std::string script = WriteScript(dir, "elsewhere/TaviRoddier", "exit 0\n");
  // Two dialogs: the first returns a folder, which is refused and leaves the settings as they
  // were, the second the script.
  io.OpenAnswers = {{dir / "elsewhere"}, {script}};
  Click("btModLocate");  // a folder
  EXPECT_EQ(io.Last().Text, "Not an executable file:\r\n" + dir / "elsewhere");
  EXPECT_EQ(form->Settings().ModulePath("TaviRoddier"), "");
  Click("btModLocate");
  const TTaviFakeUserIo::TShown& dialog = io.Shown[io.Shown.size() - 1];
  EXPECT_EQ(dialog.Title, "Executable of the module");
  // The dialog opens in the folder of the executable found so far, here the bundled one.
  EXPECT_EQ(dialog.Dialog.InitialDir, BinDir() + "modules/TaviRoddier/");
  EXPECT_EQ(dialog.Dialog.Filter,
            "TaviRoddier (Roddier test) (TaviRoddier)|TaviRoddier|All files|*");
  EXPECT_EQ(form->Settings().ModulePath("TaviRoddier"), script);
  EXPECT_EQ(Cell(lmRoddier, 4), "settings");
  EXPECT_EQ(Cell(lmRoddier, 5), script);
  EXPECT_TRUE(Enabled("btModAuto"));
  // The script carries no version, so the brackets end with a blank and nothing after it.
  EXPECT_NE(Log().find("TaviRoddier (Roddier test): executable chosen " + script + " (version )"),
            std::string::npos);
  // The choice is in the file at once, without the window being closed.
  EXPECT_NE(ReadAll(dir / "cfg/TaviAnalyser.cfg").find("TaviRoddier=" + script), std::string::npos);

  Click("btModAuto");
  EXPECT_EQ(form->Settings().ModulePath("TaviRoddier"), "");
  EXPECT_EQ(Cell(lmRoddier, 4), "bundled");
  EXPECT_FALSE(Enabled("btModAuto"));
  EXPECT_NE(Log().find("TaviRoddier (Roddier test): automatic search - bundled " + BinDir() +
                       "modules/TaviRoddier/TaviRoddier"),
            std::string::npos);
  // Automatic removes the whole entry; an empty "TaviRoddier=" left behind would fail here.
  EXPECT_EQ(ReadAll(dir / "cfg/TaviAnalyser.cfg").find("TaviRoddier="), std::string::npos);
}

TEST_F(ModulesPage, StalePathKeepsItsNote) {
  // Set directly in the settings, since the dialog would not accept a missing file. The page only
  // takes notice of it with the Refresh below.
  form->Settings().SetModulePath("TaviSHartman", dir / "gone/TaviSHartman");
  Click("btModRefresh");
  EXPECT_NE(Log().find("modules searched again"), std::string::npos);
  Select(lmSH);
  EXPECT_EQ(Cell(lmSH, 4), "bundled");  // found elsewhere
  // The note on the stale path takes the place of the command line help, although a bundled
  // executable was found and can be started.
  EXPECT_EQ(Control<QLabel>(Page(), "lbModuleNote")->text().toStdString(),
            "path from the settings not found: " + dir / "gone/TaviSHartman");
  // The settings still hold the stale path, and Automatic is the way to drop it.
  EXPECT_TRUE(Enabled("btModAuto"));
  EXPECT_TRUE(Enabled("btModStart"));
}

TEST_F(ModulesPage, StartWithFilesRemembersTheFolder) {
  std::string set = dir.Write("sets/job.shset", "[Sensor]\n");
  io.OpenAnswers = {{set}};
  Select(lmSH);
  Click("btModStartFiles");
  ASSERT_TRUE(form->Runner().IsRunning(lmSH)) << Log();
  // This start does not go through StartSelected, so the pid is noted by hand for TearDown.
  started.push_back(form->Runner().Process(lmSH).Pid());
  EXPECT_EQ(io.Shown[0].Title, "Files for the module");
  EXPECT_TRUE(io.Shown[0].Dialog.MultiSelect);
  EXPECT_EQ(io.Shown[0].Dialog.Filter.rfind("Set (*.shset)|*.shset|", 0), 0u);
  // The folder is cut from the chosen file and keeps its trailing slash: sets/job.shset gives
  // sets/.
  EXPECT_EQ(form->Settings().LastImageDir, dir / "sets/");
  EXPECT_NE(Log().find("): " + QuoteForLog(BinDir() + "modules/TaviSHartman/TaviSHartman") + " " +
                       QuoteForLog(set)),
            std::string::npos);
}

TEST_F(ModulesPage, ClosingWithTheSettingOffLeavesTwoModulesRunning) {
  StartSelected(lmRonchi);
  StartSelected(lmIF);
  form->Settings().CloseModulesOnExit = false;
  // close() hides the window but does not destroy the form, so its log can still be read.
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(io.Shown.empty());
  EXPECT_NE(Log().find("modules left running: TaviRonchi (Ronchi test), TaviIF (interferograms)"),
            std::string::npos);
  // Checked by pid, in the order of the two starts; TearDown ends both processes afterwards.
  EXPECT_TRUE(IsProcessAlive(started[0]));
  EXPECT_TRUE(IsProcessAlive(started[1]));
}

TEST_F(ModulesPage, YesWithTheCaptureStandInAsksItOnly) {
  StartSelected(lmTaviCapture);
  io.Answers = {TTaviAnswer::Yes};
  EXPECT_TRUE(form->close());
  EXPECT_EQ(io.Last().Title, "Exit");
  EXPECT_NE(Log().find("TaviCapture (capture): close requested (1), not killed"), std::string::npos)
      << Log();
  // The stand-in honours the request.
  EXPECT_NE(Log().find("TaviCapture (capture) ended (exit code "), std::string::npos) << Log();
  EXPECT_EQ(Log().find("left running"), std::string::npos);
}

TEST_F(ModulesPage, YesWithACaptureThatStaysLeavesItRunning) {
  std::string capture = WriteScript(dir, "cap/tavicapture", kScriptIgnoreTerm);
  io.OpenAnswers = {{capture}};
  Select(lmTaviCapture);
  Click("btModLocate");
  StartSelected(lmTaviCapture);
  // Without this wait the request could arrive before the script ignores the signal and would end
  // it after all.
  ASSERT_TRUE(WaitForReady(capture));
  io.Answers = {TTaviAnswer::Yes};
  EXPECT_TRUE(form->close());
  EXPECT_NE(Log().find("TaviCapture (capture): close requested (1), not killed"),
            std::string::npos);
  EXPECT_NE(Log().find("TaviCapture left running (it was asked to close; a running sequence asks "
                       "first)"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(form->Runner().IsRunning(lmTaviCapture));
}

TEST_F(ModulesPage, LastModuleIsStoredAndSelectedAgain) {
  Select(lmFoucault);
  form->close();
  // The first form is gone before the second is built, so the selection can only come back through
  // the stored settings.
  form.reset();
  TTaviMainFormOptions o;
  o.Io = &io;
  form = std::make_unique<TTaviMainForm>(std::move(o));
  TTaviModuleId id;
  ASSERT_TRUE(Page().SelectedModule(id));
  // Differs from lmTaviCapture, the row of a first start, so a selection that was not stored would
  // show.
  EXPECT_EQ(id, lmFoucault);
}

TEST_F(ModulesPage, SkySimulatorStartsMinimized) {
  form->MenuAction(cmSkySim)->trigger();
  // The pid comes from the locator, as the simulator has no module id to ask the runner for.
  std::vector<int> pids = form->Runner().Locator().SkySimPids();
  ASSERT_EQ(pids.size(), 1u) << Log();
  started.push_back(pids[0]);
  EXPECT_NE(Log().find("Sky simulator TaviSkySim: started minimized (" + BinDir() + "TaviSkySim)"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(io.Shown.empty());
}
