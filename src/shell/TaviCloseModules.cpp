/*
 * Decides at exit whether the main window may close and, if the user agrees, brings the running
 * modules to an end. QueryCloseModules asks first, sends the close requests, polls until nothing
 * runs or the deadline passes, and then kills the evaluation modules that remain. The capture
 * module takes another path: it is asked to close but left out of the kill. Both waits read the
 * time from the TTaviWaitClock passed in.
 */
#include "shell/TaviCloseModules.h"

#include <unistd.h>

#include "common/TaviDateTime.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "modules/TaviRunner.h"

namespace {

constexpr int kExtraWaitMs = 5000;
constexpr int kPauseMs = 50;
constexpr int kKillLookMs = 1000;  // SIGKILL acts at once; long enough to see the ends

void CloseAll(TTaviRunner& runner, int closeTimeoutMs) {
  for (int i = 0; i < kModuleCount; ++i) {
    auto id = static_cast<TTaviModuleId>(i);
    // The capture module gets 0 instead of the time limit, in line with the question's promise
    // that it is never ended.
    if (runner.IsRunning(id)) runner.RequestClose(id, id == lmTaviCapture ? 0 : closeTimeoutMs);
  }
}

bool AnyEvaluationModuleRuns(TTaviRunner& runner) {
  for (int i = 0; i < kModuleCount; ++i) {
    auto id = static_cast<TTaviModuleId>(i);
    if (id != lmTaviCapture && runner.IsRunning(id)) return true;
  }
  return false;
}

}  // namespace

uint64_t TTaviWaitClock::NowMs() { return TickCountMs(); }
void TTaviWaitClock::Pause(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

std::string CloseModulesQuestion(const std::string& runningNames, int closeTimeoutSec) {
  return "Running modules: " + runningNames +
         ".\r\n\r\nYes - close them (a module not ended within " + std::to_string(closeTimeoutSec) +
         " s is ended; unsaved data in it are lost; TaviCapture is only asked to close, "
         "it is never ended - a running sequence would be lost)\r\n"
         "No - leave them running (a module evaluating a job of TaviAnalyser ends anyway - its "
         "result is not taken over; TaviCapture keeps running)\r\n"
         "Cancel - do not exit";
}

bool QueryCloseModules(TTaviRunner& runner, const TTaviSettings& settings, TTaviUserIo& io,
                       const std::function<void(const std::string&)>& log, TTaviWaitClock& clock) {
  if (runner.RunningCount() == 0) return true;
  if (!settings.CloseModulesOnExit) {
    log("modules left running: " + runner.RunningNames());
    return true;
  }
  TTaviAnswer answer = io.Ask(TTaviMessageKind::Confirmation, "Exit",
                              CloseModulesQuestion(runner.RunningNames(), settings.CloseTimeoutSec),
                              TTaviQuestion::YesNoCancel);
  if (answer == TTaviAnswer::Cancel) return false;
  // No also lets the window close, with the modules left running; only Cancel keeps it open.
  if (answer != TTaviAnswer::Yes) return true;

  const int timeoutMs = settings.CloseTimeoutSec * 1000;
  CloseAll(runner, timeoutMs);
  TTaviBusyScope busy(io);
  // With a limit of 10 s the wait lasts up to 10000 + 5000 = 15000 ms, so a module has some time
  // beyond its own limit before the kill below.
  const uint64_t deadline = clock.NowMs() + static_cast<uint64_t>(timeoutMs + kExtraWaitMs);
  // Capture counts here too, so a sequence that keeps it open uses up the whole wait.
  while (runner.RunningCount() > 0 && clock.NowMs() < deadline) {
    runner.Poll();
    io.ProcessEvents();
    clock.Pause(kPauseMs);
  }
  runner.Poll();  // logs the ends that the count noticed first
  if (AnyEvaluationModuleRuns(runner)) {
    for (int i = 0; i < kModuleCount; ++i)
      if (i != lmTaviCapture) runner.Kill(static_cast<TTaviModuleId>(i));
    const uint64_t look = clock.NowMs() + kKillLookMs;
    while (AnyEvaluationModuleRuns(runner) && clock.NowMs() < look) {
      runner.Poll();
      io.ProcessEvents();
      clock.Pause(kPauseMs);
    }
    runner.Poll();  // logs how they ended
  }
  if (runner.IsRunning(lmTaviCapture))
    log("TaviCapture left running (it was asked to close; a running sequence asks first)");
  return true;
}
