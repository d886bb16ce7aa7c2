// tavi-tool evaluate: a job evaluated in batch from a script, through the
// job page's run code, against the module stand-ins.

#include <signal.h>

#include <filesystem>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviSetAdapters.h"

namespace {

int Evaluate(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", BinDir() + "tavi-tool", "evaluate"};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, &output);
}

// Processes whose command line names the folder: a module left running for a job.
std::vector<int> ProcessesNaming(const std::string& folder) {
  std::vector<int> pids;
  // With an error code passed, a /proc that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = 0;
    std::string cmdline;
    // Entries without a number are not processes, and a process may end between the listing and
    // the read; both are skipped.
    if (!TryParseInt(entry.path().filename().string(), pid) ||
        !ReadFileBytes(entry.path().string() + "/cmdline", cmdline))
      continue;
    // The arguments in cmdline are separated by zero bytes; find() on a std::string searches past
    // them.
    if (cmdline.find(folder) != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

std::string LastLine(const std::string& output) {
  std::vector<std::string> lines = SplitLines(output);
  return lines.empty() ? std::string() : lines.back();
}

struct TToolJob {
  TToolJob() {
    std::string error;
    // EXPECT, not ASSERT: the ASSERT macros return from the function, which a constructor does not
    // allow.
    EXPECT_TRUE(job.CreateFolder(dir / "data", "scripted", error)) << error;
    job.Module = "TaviIF";
    job.AddImage(dir.Write("img/a.png", "a"), {});
    job.AddImage(dir.Write("img/b.png", "b"), {});
    EXPECT_TRUE(job.Save(error)) << error;
  }
  // The job holds the module's stored set, as after "From set".
  void HoldSetOf(TTaviModuleId module) {
    std::string path, error;
    ASSERT_TRUE(WriteJobSet(job, module, path, error)) << error;
    // The set is read into a copy and only its module and sections are taken over, so whatever
    // else the reading changes stays out of the job. A failed ASSERT here leaves only this method;
    // the calling test goes on.
    TTaviJob read = job;
    ASSERT_TRUE(ReadSet(read, path, error)) << error;
    job.SetModule = read.SetModule;
    job.SetSections = read.SetSections;
    ASSERT_TRUE(job.Save(error)) << error;
  }
  // Must stay ahead of config, which builds its path from dir: members are initialised in the
  // order they are declared.
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv quick{"TAVI_SIM_DELAY_MS", "20"};
  TTaviJob job;
};

}  // namespace

TEST(ToolEvaluate, EvaluatesTheJobInItsModule) {
  TToolJob t;
  t.HoldSetOf(lmIF);
  std::string output;
  EXPECT_EQ(Evaluate({t.job.Folder, "--settings", t.dir / "cfg/none.cfg"}, output), 0) << output;
  EXPECT_EQ(LastLine(output), "state=done") << output;
  EXPECT_NE(output.find("Job: batch in TaviIF (interferograms): " + t.job.Folder +
                        "sets/job.ifset -> " + t.job.Folder + "out/TaviIF/"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("status: Done: RMS "), std::string::npos) << output;
  TTaviJob saved;
  std::string error;
  // The tool is another process and writes to disk, so t.job still holds the old state; the result
  // has to be loaded afresh.
  ASSERT_TRUE(saved.Load(t.job.Folder, error));
  EXPECT_EQ(saved.State, "done");
  EXPECT_TRUE(FileExists(saved.ResultPath("Wft")));
}

TEST(ToolEvaluate, FailuresAndRefusalsEndWithTheirState) {
  TToolJob t;
  std::string output;
  // A job made by New has no settings of the method: refused, nothing started.
  EXPECT_EQ(Evaluate({t.job.Folder}, output), 1) << output;
  EXPECT_EQ(LastLine(output), "state=new");
  EXPECT_NE(output.find("\nrun=not started\nstate=new"), std::string::npos) << output;
  EXPECT_NE(output.find("has no settings of the method"), std::string::npos) << output;

  t.HoldSetOf(lmIF);
  // Another module than the set's: the question is answered No.
  EXPECT_EQ(Evaluate({t.job.Folder, "--module", "TaviRoddier"}, output), 1) << output;
  EXPECT_NE(output.find("question: Evaluate: The job has the settings of the method of TaviIF, "
                        "not of TaviRoddier."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Continue? -> No"), std::string::npos);
  EXPECT_EQ(LastLine(output), "state=new");

  {
    // The inner block limits the forced failure to this one run.
    TScopedEnv failed("TAVI_SIM_STATUS", "failed");
    EXPECT_EQ(Evaluate({t.job.Folder}, output), 1) << output;
    EXPECT_EQ(LastLine(output), "state=failed") << output;
  }
  EXPECT_EQ(Evaluate({t.job.Folder, "--module", "TaviCapture"}, output), 2);
  EXPECT_NE(output.find("not an evaluation module: TaviCapture"), std::string::npos) << output;
  EXPECT_EQ(Evaluate({t.job.Folder, "--timeout", "soon"}, output), 2);
  EXPECT_EQ(Evaluate({t.dir / "no-job"}, output), 2);
}

TEST(ToolEvaluate, CtrlCStopsTheModuleAndTheCloseTimeEndsIt) {
  TToolJob t;
  t.HoldSetOf(lmIF);
  // Ctrl+C asks the module to stop; one that hangs is ended after the close
  // time of the settings (the time limit itself is the batch code's, tested there).
  std::string settingsFile = t.dir / "cfg/fast.cfg";
  TTaviSettings settings(settingsFile);
  // This value returns in the expected message below, "within 1 s"; change both together.
  settings.CloseTimeoutSec = 1;
  std::string error;
  ASSERT_TRUE(settings.Save(error)) << error;
  TScopedEnv hang("TAVI_SIM_HANG", "1");
  std::string output;
  // The sleep gives the tool time to start its module before the signal, and the final wait makes
  // the tool's exit code that of the shell. A shell without job control starts background commands
  // with SIGINT ignored, so the tool reacts only if it installs its own handler.
  std::vector<std::string> shell = {
      "-c", "\"$0\" evaluate \"$1\" --settings \"$2\" 2>&1 & p=$!; sleep 1; kill -INT $p; wait $p",
      BinDir() + "tavi-tool", t.job.Folder, settingsFile};
  EXPECT_EQ(RunProgram("/bin/sh", shell, &output), 1) << output;
  EXPECT_NE(output.find("Job: stop requested: "), std::string::npos) << output;
  EXPECT_NE(output.find("did not stop within 1 s - ended"), std::string::npos) << output;
  EXPECT_EQ(LastLine(output), "state=failed") << output;
}

TEST(ToolEvaluate, ExitCodeSaysWhetherThisRunProducedAResult) {
  TToolJob t;
  t.HoldSetOf(lmIF);
  std::string output;
  // Both cases below need this first success: they expect "done" to survive a run that gives no
  // result.
  ASSERT_EQ(Evaluate({t.job.Folder}, output), 0) << output;
  EXPECT_NE(output.find("\nrun=new result\nstate=done"), std::string::npos) << output;
  struct TCase {
    const char* Status;
    std::vector<std::string> Args;
    const char* Run;
  } cases[] = {
      // A failed re-run keeps the earlier result and the job's "done".
      {"failed", {t.job.Folder}, "run=failed - the previous result kept"},
      // The question is answered No: nothing runs.
      {"ok", {t.job.Folder, "--module", "TaviRoddier"}, "run=not started"},
  };
  for (const TCase& c : cases) {
    TScopedEnv status("TAVI_SIM_STATUS", c.Status);
    EXPECT_EQ(Evaluate(c.Args, output), 1) << output;
    // The leading line break ties the match to a whole run= line with the state directly after it.
    EXPECT_NE(output.find(std::string("\n") + c.Run + "\nstate=done"), std::string::npos) << output;
  }
}

TEST(ToolEvaluate, EverySignalStopsTheModuleAndEndsTheRunAsFailed) {
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    // A new job for each signal: with an earlier result in the folder, a failed run would leave
    // the state at "done".
    TToolJob t;
    t.HoldSetOf(lmIF);
    // Replaces the fixture's 20, so that the module is still busy when the signal comes after one
    // second.
    TScopedEnv slow("TAVI_SIM_DELAY_MS", "60000");
    std::string output;
    std::vector<std::string> shell = {
        "-c", "\"$0\" evaluate \"$1\" 2>&1 & p=$!; sleep 1; kill -$2 $p; wait $p",
        BinDir() + "tavi-tool", t.job.Folder, signal};
    EXPECT_EQ(RunProgram("/bin/sh", shell, &output), 1) << signal << "\n" << output;
    EXPECT_NE(output.find("Job: stop requested: "), std::string::npos) << signal << output;
    // Here the module ends by itself on the stop file, unlike the hanging one above, which is
    // ended by the tool.
    EXPECT_NE(output.find("status: Failed (exit code 5): stopped (stop file)"), std::string::npos)
        << signal << output;
    EXPECT_EQ(LastLine(output), "state=failed") << signal << output;
    TTaviJob saved;
    std::string error;
    ASSERT_TRUE(saved.Load(t.job.Folder, error)) << error;
    EXPECT_EQ(saved.State, "failed") << signal;
    std::vector<int> left = ProcessesNaming(t.job.Folder);
    EXPECT_TRUE(left.empty()) << signal << ": a module is still running";
    // The check before is an EXPECT so that this line is still reached and a leftover module does
    // not outlive the test.
    for (int pid : left) ::kill(pid, SIGKILL);
  }
}
