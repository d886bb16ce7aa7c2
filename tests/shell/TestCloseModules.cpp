// Closing the main window with running modules: the question, the close
// requests, the wait and what is ended, with small scripts as modules.

#include "ModuleTestSupport.h"
#include "TaviFakeUserIo.h"
#include "config/TaviSettings.h"
#include "modules/TaviRunner.h"
#include "shell/TaviCloseModules.h"

namespace {

// Virtual time: each pause moves it on without waiting long.
class TFastClock : public TTaviWaitClock {
 public:
  uint64_t Now = 1000;
  int Pauses = 0;
  uint64_t NowMs() override { return Now; }
  void Pause(int ms) override {
    // Virtual time jumps by the whole pause, while the thread really sleeps only 2 ms, which gives
    // the script processes a moment to react to signals. A wait of 6 s in steps of 50 ms is 120
    // pauses and takes about a quarter of a second.
    Now += static_cast<uint64_t>(ms);
    ++Pauses;
    ::usleep(2000);
  }
};

struct TClosing {
  explicit TClosing(const TTempDir& dir) : settings(dir / "TaviAnalyser.cfg") {
    // Neither folder is set up by this fixture, and both searches are off, so the modules come
    // from the paths that Run sets.
    runner.Locator().ExeDir = dir / "app/";
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    runner.OnLog = [this](const std::string& line) { log.push_back(line); };
    settings.CloseTimeoutSec = 1;
  }
  // Some scripts outlast a close request, so they are killed here. In the tests this object is
  // declared after the temporary folder and is therefore destroyed before it.
  ~TClosing() {
    for (int i = 0; i < kModuleCount; ++i) runner.Kill(static_cast<TTaviModuleId>(i));
  }
  // The path must be in the settings before LocateAll reads them, and Start follows the locating.
  // A failed ASSERT leaves only this method; the calling test goes on.
  void Run(TTaviModuleId id, const std::string& script) {
    settings.SetModulePath(ModuleDef(id).Name, script);
    runner.LocateAll(settings.Modules);
    std::string message;
    ASSERT_TRUE(runner.Start(id, {}, message)) << message;
    // A script still starting up might not yet handle the close request in the way its test relies
    // on.
    ASSERT_TRUE(WaitForReady(script));
  }
  bool Query() {
    // Drops the lines logged by Run or by an earlier query, so the log holds this query only.
    log.clear();
    return QueryCloseModules(
        runner, settings, io, [this](const std::string& l) { log.push_back(l); }, clock);
  }
  // Compares whole lines, so a changed word or number in a message fails the test.
  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  TTaviSettings settings;
  TTaviRunner runner;
  TTaviFakeUserIo io;
  TFastClock clock;
  std::vector<std::string> log;
};

}  // namespace

TEST(CloseModules, NothingRunningNeverAsks) {
  TTempDir dir;
  TClosing t(dir);
  EXPECT_TRUE(t.Query());
  EXPECT_TRUE(t.io.Shown.empty());
  EXPECT_TRUE(t.log.empty());
}

TEST(CloseModules, LeftRunningWhenTheSettingIsOff) {
  TTempDir dir;
  TClosing t(dir);
  t.Run(lmRonchi, WriteScript(dir, "a/ronchi", kScriptIgnoreTerm));
  t.Run(lmRoddier, WriteScript(dir, "b/roddier", kScriptIgnoreTerm));
  t.settings.CloseModulesOnExit = false;
  EXPECT_TRUE(t.Query());
  EXPECT_TRUE(t.io.Shown.empty());
  // Comparing the whole log also shows that no close request was logged.
  EXPECT_EQ(t.log,
            std::vector<std::string>{
                "modules left running: TaviRonchi (Ronchi test), TaviRoddier (Roddier test)"});
  EXPECT_EQ(t.runner.RunningCount(), 2);
}

TEST(CloseModules, TheQuestionAndItsAnswers) {
  TTempDir dir;
  TClosing t(dir);
  t.Run(lmIF, WriteScript(dir, "if/TaviIF", kScriptIgnoreTerm));
  // Differs from the fixture's 1 s, so the "7 s" in the text must come from the settings.
  t.settings.CloseTimeoutSec = 7;
  // The answers are used up in order, one for each query: Cancel forbids the exit, No allows it.
  t.io.Answers = {TTaviAnswer::Cancel, TTaviAnswer::No};
  EXPECT_FALSE(t.Query());
  EXPECT_EQ(t.io.Last().Title, "Exit");
  EXPECT_EQ(t.io.Last().Buttons, TTaviQuestion::YesNoCancel);
  EXPECT_EQ(t.io.Last().Text,
            "Running modules: TaviIF (interferograms).\r\n\r\n"
            "Yes - close them (a module not ended within 7 s is ended; unsaved data in it are "
            "lost; TaviCapture is only asked to close, it is never ended - a running sequence "
            "would be lost)\r\n"
            "No - leave them running (a module evaluating a job of TaviAnalyser ends anyway - its "
            "result is not taken over; TaviCapture keeps running)\r\n"
            "Cancel - do not exit");
  EXPECT_TRUE(t.Query());  // No: the module keeps running
  EXPECT_TRUE(t.runner.IsRunning(lmIF));
  EXPECT_TRUE(t.log.empty());
}

TEST(CloseModules, YesEndsAModuleThatDoesNotCloseAndSparesTheCapture) {
  TTempDir dir;
  TClosing t(dir);
  // Both scripts ignore the request to close, so the different outcomes come from the rule for the
  // module, not from the script.
  t.Run(lmTaviCapture, WriteScript(dir, "cap/tavicapture", kScriptIgnoreTerm));
  t.Run(lmSH, WriteScript(dir, "sh/TaviSHartman", kScriptIgnoreTerm));
  t.io.Answers = {TTaviAnswer::Yes};
  // True although the capture still runs: it does not hold up the exit.
  EXPECT_TRUE(t.Query());
  EXPECT_TRUE(t.Logged("TaviCapture (capture): close requested (1), not killed")) << t.log[0];
  EXPECT_TRUE(t.Logged(
      "TaviSHartman (Shack-Hartmann): asked to close; it is ended after 1 s if still running"));
  EXPECT_TRUE(t.Logged("TaviSHartman (Shack-Hartmann): ended now (SIGKILL sent)"));
  EXPECT_TRUE(t.Logged("TaviSHartman (Shack-Hartmann): killed"));
  EXPECT_TRUE(
      t.Logged("TaviCapture left running (it was asked to close; a running sequence asks first)"));
  EXPECT_FALSE(t.runner.IsRunning(lmSH));
  EXPECT_TRUE(t.runner.IsRunning(lmTaviCapture));
  // The wait lasted the time limit plus 5 s, with the busy cursor, then a
  // moment for the kill to show.
  EXPECT_GE(t.clock.Pauses, (1000 + 5000) / 50);
  // At 50 ms a pause, 6000 ms make at least 120 pauses; the extra second for the kill to show
  // allows at most 140.
  EXPECT_LE(t.clock.Pauses, (1000 + 5000 + 1000) / 50);
  // Back at 0, each start of the busy cursor has been matched by its end.
  EXPECT_EQ(t.io.BusyDepth, 0);
  EXPECT_GE(t.io.BusyCalls, 2);
}

TEST(CloseModules, YesWaitsOnlyUntilTheModulesHaveEnded) {
  TTempDir dir;
  TClosing t(dir);
  t.Run(lmFoucault, WriteScript(dir, "f/TaviFoucault", kScriptExit3OnTerm));
  t.io.Answers = {TTaviAnswer::Yes};
  EXPECT_TRUE(t.Query());
  EXPECT_FALSE(t.runner.IsRunning(lmFoucault));
  // The exit code 3 is the script's own, which tells a module that closed itself from a killed
  // one.
  EXPECT_TRUE(t.Logged("TaviFoucault (Foucault test) ended (exit code 3)"))
      << testing::PrintToString(t.log);
  EXPECT_FALSE(t.Logged("TaviFoucault (Foucault test): killed"));
  // 120 pauses would be the full limit of 1 s plus 5 s.
  EXPECT_LT(t.clock.Pauses, 120);
}
