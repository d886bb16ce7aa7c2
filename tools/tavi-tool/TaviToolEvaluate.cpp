// tavi-tool evaluate: a job evaluated in batch without a window, through the
// same run code as the job page; questions are answered "No", boxes, the
// status line and the log are printed.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iterator>

#include "TaviToolCommands.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviBatch.h"
#include "modules/TaviRunner.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// Ctrl+C, a closing terminal and a plain kill end an evaluation alike: the
// module is asked to stop and ended after the close time, so that none is
// left running without its job hearing of it.
class TStopSignals {
 public:
  TStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
  }
  ~TStopSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
      ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[std::size(kSignals)]{};
};

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* KindText(TTaviMessageKind kind) {
  switch (kind) {
    case TTaviMessageKind::Information: return "information";
    case TTaviMessageKind::Warning: return "warning";
    case TTaviMessageKind::Error: return "error";
    case TTaviMessageKind::Confirmation: return "question";
  }
  return "message";
}

// No dialogs: every box is printed, every question answered "No".
class TConsoleIo : public TTaviUserIo {
 public:
  void Message(TTaviMessageKind kind, const std::string& title, const std::string& text) override {
    Print(std::string(KindText(kind)) + ": " + title + ": " + text);
  }
  TTaviAnswer Ask(TTaviMessageKind kind, const std::string& title, const std::string& text,
                  TTaviQuestion) override {
    Print(std::string(KindText(kind)) + ": " + title + ": " + text + " -> No");
    return TTaviAnswer::No;
  }
  bool OpenFiles(const TTaviFileDialog&, std::vector<std::string>&) override { return false; }
  bool SaveFile(const TTaviFileDialog&, std::string&) override { return false; }
  bool SelectFolder(const std::string&, const std::string&, std::string&) override { return false; }
  void Status(const std::string& text) override { Print("status: " + text); }
  void Busy(bool) override {}
  void ProcessEvents() override {}
  bool OpenDocument(const std::string&) override { return false; }
};

// The job page's part of a run, for one loaded job and one module.
class TConsoleHost : public TTaviRunHost {
 public:
  TConsoleHost(TTaviJob& job, TTaviModuleId module) : job_(job), module_(module) {}
  TTaviJob* OpenJob() override { return &job_; }
  void Log(const std::string& line) override { Print("Job: " + line); }
  void JobChanged() override {}
  bool ChosenModule(TTaviModuleId& module) override {
    module = module_;
    return true;
  }
  bool SaveJob(bool) override {
    job_.Module = ModuleDef(module_).Name;
    std::string error;
    if (job_.Save(error)) return true;
    Print("error: Job: The job was not saved: " + error);
    return false;
  }
  void ImagesChanged() override {}
  void ResultChanged() override {}
  void RunChanged() override {}
  void ShowStatus(const std::string& text) override { Print("status: " + text); }

 private:
  TTaviJob& job_;
  TTaviModuleId module_;
};

bool ParseModule(const std::string& name, TTaviModuleId& id) {
  return ModuleIdFromName(name, id) && id >= lmRonchi && id <= lmRoddier;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "tavi-tool evaluate: %s\n", text.c_str());
  return 2;
}

// Runs the batch to its end; a stop signal asks the module to stop (it is
// ended after the close time limit like on the page).
void RunToEnd(TTaviBatchRun& batch, TTaviRunner& runner) {
  bool stopAsked = false;
  while (batch.Mode() != rmIdle) {
    if (gInterrupted && !stopAsked && batch.IsBatch()) {
      stopAsked = true;
      batch.StopRun();
    }
    runner.Poll();
    batch.PollRun();
    if (batch.Mode() != rmIdle) ::usleep(100 * 1000);
  }
}

// What this run did, beside the job's state (a failed re-run leaves "done").
std::string RunOutcome(bool started, const TTaviRunState& run, const TTaviJob& job) {
  if (!started) return "not started";
  if (run.NewResult) return "new result";
  if (run.HadResult && job.State == "done") return "failed - the previous result kept";
  return "failed";
}

int RunEvaluate(const std::vector<std::string>& argList) {
  TTaviToolArgs args(argList);
  std::string settingsFile = SettingsFileName(), moduleName, timeout;
  args.TakeOption("--settings", settingsFile);
  bool hasModule = args.TakeOption("--module", moduleName);
  bool hasTimeout = args.TakeOption("--timeout", timeout);
  std::vector<std::string> rest;
  std::string error;
  if (!args.Positional(rest, error)) return Fail(error);
  if (rest.size() != 1) return Fail("give one job folder");

  TTaviSettings settings(settingsFile);
  settings.Load();
  int minutes = 0;
  if (hasTimeout) {
    if (!TryParseInt(timeout, minutes) || minutes < 0)
      return Fail("--timeout: not a number of minutes: " + timeout);
    settings.BatchTimeoutMin = minutes;
  }
  TTaviJob job;
  if (!job.Load(IncludeTrailingSeparator(ExpandFileName(rest[0])), error)) return Fail(error);
  TTaviModuleId module = lmRonchi;
  std::string name = hasModule ? moduleName : job.Module;
  if (!ParseModule(name, module))
    return Fail(name.empty() ? "the job names no module: give --module NAME"
                             : "not an evaluation module: " + name);
  // Without a window the module could not be opened to complete a job that
  // has no settings of the method yet; such a job is refused.
  if (job.SetSections.empty()) {
    Print("error: Evaluate: the job has no settings of the method (made by New) - open it in " +
          ModuleDef(module).Name + " once on the job page (Evaluate completes them there)");
    Print("run=not started");
    Print("state=" + job.State);
    return 1;
  }

  TTaviRunner runner;
  runner.OnLog = [](const std::string& line) { Print(line); };
  runner.LocateAll(settings.Modules);
  TConsoleHost host(job, module);
  TConsoleIo io;
  TTaviBatchRun batch(host, settings, runner, io);
  TStopSignals stopSignals;
  bool started = false;
  if (!gInterrupted) {
    batch.EvaluateBatch();
    started = batch.IsBatch();
    RunToEnd(batch, runner);
  }
  Print("run=" + RunOutcome(started, batch.State(), job));
  Print("state=" + job.State);
  return batch.State().NewResult ? 0 : 1;
}

const TTaviToolCommand kEvaluate(
    "evaluate", "JOBDIR [--module NAME] [--timeout MIN] [--settings FILE]",
    "Evaluates the job in batch in its module (or NAME) as the job page does: the set is "
    "written, the module runs with the time limit (MIN minutes, else the settings'), the result "
    "is taken over into the job; Ctrl+C, SIGTERM and SIGHUP stop the module like the Stop "
    "button. Prints the log, then run=<new result | failed - the previous result kept | failed "
    "| not started> and last state=<the job's state>; exit code 0 only when this run produced "
    "a new result.",
    RunEvaluate);

}  // namespace
