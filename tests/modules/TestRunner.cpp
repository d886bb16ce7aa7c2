// The module runner: slots, refusals, state texts and its log lines, with
// small scripts standing in for the modules.

#include "ModuleTestSupport.h"
#include "modules/TaviRunner.h"

namespace {

// A runner that searches only an empty temporary folder, with its log.
struct TTestRunner {
  explicit TTestRunner(const TTempDir& dir) {
    runner.Locator().ExeDir = dir / "app/";
    runner.Locator().DevRoot = dir / "no-tree/";
    runner.Locator().SearchInstalled = false;
    runner.Locator().SearchPath = false;
    runner.OnLog = [this](const std::string& line) { log.push_back(line); };
  }
  ~TTestRunner() {
    for (int i = 0; i < kModuleCount; ++i) runner.Kill(static_cast<TTaviModuleId>(i));
  }
  std::string TakeLog() {
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    log.clear();
    return all;
  }
  // Polls until the module no longer runs; returns what Poll logged.
  std::string PollUntilEnded(TTaviModuleId id) {
    uint64_t until = TickCountMs() + 15000;
    while (runner.IsRunning(id) && TickCountMs() < until) {
      runner.Poll();
      ::usleep(10000);
    }
    runner.Poll();
    return TakeLog();
  }

  TTaviRunner runner;
  std::vector<std::string> log;
};

std::string PidText(TTaviRunner& r, TTaviModuleId id) {
  return std::to_string(r.Process(id).Pid());
}

}  // namespace

TEST(Runner, FreshSlotsAndRefusals) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  for (int i = 0; i < kModuleCount; ++i) {
    auto id = static_cast<TTaviModuleId>(i);
    EXPECT_EQ(r.ModuleInfo(id).Note, "not searched yet");
    EXPECT_EQ(r.ModuleInfo(id).Name, ModuleDef(id).Name);
    EXPECT_EQ(r.StateText(id), "not found");
  }
  r.LocateAll(nullptr);
  std::string message;
  EXPECT_FALSE(r.Start(lmRonchi, {"--batch"}, message));
  EXPECT_EQ(message, "TaviRonchi (Ronchi test): not found");
  EXPECT_EQ(r.StateText(lmRonchi), "not found");
  EXPECT_EQ(r.RunningCount(), 0);
  EXPECT_EQ(r.RunningNames(), "");
  EXPECT_FALSE(r.Poll());
  // Closing or killing a module that does not run is silent.
  r.RequestClose(lmRonchi, 1000);
  r.Kill(lmRonchi);
  EXPECT_EQ(t.TakeLog(), "");
}

TEST(Runner, LocateAllTakesTheStoredPathsByName) {
  TTempDir dir;
  TTestRunner t(dir);
  std::string script = WriteScript(dir, "chosen/ifscript", "exit 0\n");
  WriteScript(dir, "app/modules/TaviRonchi/TaviRonchi", "exit 0\n");
  std::vector<std::string> modules = {"taviif=  " + script + "  ", "Other=x",
                                      "TaviRoddier=" + dir / "gone"};
  t.runner.LocateAll(modules);
  TTaviModuleInfo info = t.runner.ModuleInfo(lmIF);
  EXPECT_EQ(info.Path, script);
  EXPECT_EQ(info.Source, lsSettings);
  EXPECT_EQ(t.runner.ModuleInfo(lmRonchi).Source, lsProgramFolder);
  EXPECT_EQ(t.runner.StateText(lmRonchi), "ready");
  EXPECT_EQ(t.runner.ModuleInfo(lmRoddier).Note,
            "path from the settings not found: " + dir / "gone");
  EXPECT_EQ(t.runner.ModuleInfo(lmSH).Note, "not found");
}

TEST(Runner, StartLogsTheQuotedCommandAndRefusesASecondStart) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  std::string script = WriteScript(dir, "my modules/ronchi.sh", kScriptExit3OnTerm);
  r.Locate(lmRonchi, script);
  std::string message;
  ASSERT_TRUE(r.Start(lmRonchi, {"my file.fits", "--batch"}, message)) << message;
  ASSERT_TRUE(WaitForReady(script));
  EXPECT_EQ(message, "");
  EXPECT_EQ(t.TakeLog(), "TaviRonchi (Ronchi test) started (pid " + PidText(r, lmRonchi) + "): \"" +
                             script + "\" \"my file.fits\" --batch\n");
  EXPECT_EQ(r.StateText(lmRonchi), "running (pid " + PidText(r, lmRonchi) + ")");

  EXPECT_FALSE(r.Start(lmRonchi, {}, message));
  EXPECT_EQ(message,
            "TaviRonchi (Ronchi test) is already running (pid " + PidText(r, lmRonchi) + ")");
  EXPECT_EQ(t.TakeLog(), "");

  // Searching again keeps the running process.
  r.LocateAll(std::vector<std::string>{"TaviRonchi=" + script});
  EXPECT_TRUE(r.IsRunning(lmRonchi));

  r.Locate(lmIF, script);
  ASSERT_TRUE(r.Start(lmIF, {}, message));
  EXPECT_EQ(r.RunningCount(), 2);
  EXPECT_EQ(r.RunningNames(), "TaviRonchi (Ronchi test), TaviIF (interferograms)");
  t.TakeLog();

  r.RequestClose(lmRonchi, 0);
  EXPECT_EQ(t.TakeLog(), "TaviRonchi (Ronchi test): close requested (1), not killed\n");
  EXPECT_EQ(r.StateText(lmRonchi), "closing (pid " + PidText(r, lmRonchi) + ")");
  EXPECT_EQ(t.PollUntilEnded(lmRonchi), "TaviRonchi (Ronchi test) ended (exit code 3)\n");
  EXPECT_EQ(r.StateText(lmRonchi), "ended (code 3)");
  EXPECT_EQ(r.RunningNames(), "TaviIF (interferograms)");
}

TEST(Runner, CloseDeadlineKillsInPoll) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  std::string script = WriteScript(dir, "stubborn.sh", kScriptIgnoreTerm);
  r.Locate(lmFoucault, script);
  std::string message;
  ASSERT_TRUE(r.Start(lmFoucault, {}, message));
  ASSERT_TRUE(WaitForReady(script));
  t.TakeLog();
  r.RequestClose(lmFoucault, 10000);
  EXPECT_EQ(t.TakeLog(),
            "TaviFoucault (Foucault test): asked to close; it is ended after 10 s if still "
            "running\n");
  EXPECT_FALSE(r.Poll());
  // Shorten the wait: a second request keeps the first deadline, so start over.
  r.Kill(lmFoucault);
  t.PollUntilEnded(lmFoucault);
  ASSERT_TRUE(r.Start(lmFoucault, {}, message));
  ASSERT_TRUE(WaitForReady(script));
  t.TakeLog();
  r.RequestClose(lmFoucault, 1500);
  EXPECT_EQ(t.TakeLog(),
            "TaviFoucault (Foucault test): asked to close; it is ended after 1 s if still "
            "running\n");
  EXPECT_EQ(t.PollUntilEnded(lmFoucault),
            "TaviFoucault (Foucault test) killed after the time limit\n");
  EXPECT_EQ(r.StateText(lmFoucault), "killed");
  EXPECT_EQ(r.Process(lmFoucault).ExitCode(), 1);
}

TEST(Runner, CloseWithoutKillThenTheModuleQuitsByItself) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  std::string script = WriteScript(dir, "quits.sh", kScriptQuitOnFile);
  r.Locate(lmSH, script);
  std::string message;
  ASSERT_TRUE(r.Start(lmSH, {dir / "quit"}, message));
  ASSERT_TRUE(WaitForReady(script));
  t.TakeLog();
  r.RequestClose(lmSH, 0);
  EXPECT_EQ(t.TakeLog(), "TaviSHartman (Shack-Hartmann): close requested (1), not killed\n");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.Poll());
  dir.Write("quit", "");
  EXPECT_EQ(t.PollUntilEnded(lmSH), "TaviSHartman (Shack-Hartmann) ended (exit code 0)\n");
  EXPECT_EQ(r.StateText(lmSH), "ended (code 0)");
}

TEST(Runner, EndNowSendsTheKillAndPollLogsTheEnd) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  r.Locate(lmTaviCapture, WriteScript(dir, "capture.sh", kScriptIgnoreTerm));
  std::string message;
  ASSERT_TRUE(r.Start(lmTaviCapture, {"-connect", "sim"}, message));
  t.TakeLog();
  // No wait for the end on the caller's (the window's) thread.
  r.Kill(lmTaviCapture);
  EXPECT_EQ(t.TakeLog(), "TaviCapture (capture): ended now (SIGKILL sent)\n");
  EXPECT_EQ(r.Process(lmTaviCapture).State(), psClosing);
  EXPECT_EQ(t.PollUntilEnded(lmTaviCapture), "TaviCapture (capture): killed\n");
  EXPECT_EQ(r.StateText(lmTaviCapture), "killed");
  EXPECT_FALSE(r.Poll());
  EXPECT_EQ(t.TakeLog(), "");
}

TEST(Runner, AModuleThatEndsWhenAskedIsLoggedAsEnded) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  std::string script = WriteScript(dir, "ronchi.sh", kScriptExit3OnTerm);
  r.Locate(lmRonchi, script);
  std::string message;
  ASSERT_TRUE(r.Start(lmRonchi, {}, message));
  ASSERT_TRUE(WaitForReady(script));
  t.TakeLog();
  r.RequestClose(lmRonchi, 10000);
  EXPECT_EQ(t.PollUntilEnded(lmRonchi),
            "TaviRonchi (Ronchi test): asked to close; it is ended after 10 s if still running\n"
            "TaviRonchi (Ronchi test) ended (exit code 3)\n");
}

TEST(Runner, FailedStartIsLoggedAndShownInTheState) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  std::string script = WriteScript(dir, "roddier.sh", "exit 0\n");
  r.Locate(lmRoddier, script);
  ::chmod(script.c_str(), 0644);  // no longer executable since it was found
  std::string message;
  EXPECT_FALSE(r.Start(lmRoddier, {}, message));
  EXPECT_EQ(message, "TaviRoddier (Roddier test): not an executable file: " + script);
  EXPECT_EQ(t.TakeLog(), "start failed: " + message + "\n");
  EXPECT_EQ(r.StateText(lmRoddier), "start failed");

  // A module that is not found says so, even after its failed start.
  r.Locate(lmRoddier, "");
  EXPECT_EQ(r.StateText(lmRoddier), "not found");
}

TEST(Runner, DestroyingTheRunnerLeavesModulesRunning) {
  TTempDir dir;
  int pid = 0;
  {
    TTaviRunner r;
    r.Locate(lmIF, WriteScript(dir, "quits.sh", kScriptQuitOnFile));
    std::string message;
    ASSERT_TRUE(r.Start(lmIF, {dir / "quit"}, message, dir.Path()));
    pid = r.Process(lmIF).Pid();
  }
  EXPECT_TRUE(IsProcessAlive(pid));
  dir.Write("quit", "");
  EXPECT_TRUE(WaitUntilReaped(pid));
}

TEST(Runner, AnEndNoticedOutsidePollIsStillLoggedByPoll) {
  TTempDir dir;
  TTestRunner t(dir);
  TTaviRunner& r = t.runner;
  r.Locate(lmIF, WriteScript(dir, "seven.sh", "exit 7\n"));
  std::string message;
  ASSERT_TRUE(r.Start(lmIF, {}, message));
  t.TakeLog();
  // The batch run asks IsRunning on its own ticks, the modules page StateText.
  uint64_t until = TickCountMs() + 10000;
  while (r.IsRunning(lmIF) && TickCountMs() < until) ::usleep(5000);
  EXPECT_EQ(r.StateText(lmIF), "ended (code 7)");
  EXPECT_TRUE(r.Poll());
  EXPECT_EQ(t.TakeLog(), "TaviIF (interferograms) ended (exit code 7)\n");
  EXPECT_FALSE(r.Poll());
}
