#pragma once
// The one place through which the analyser starts, watches, closes and ends
// the suite's modules: one slot per catalogue entry, each with its located
// executable and its child process, so a module runs at most once at a time.
// Polled from the main thread (Poll every 500 ms); it reports what it does as
// log lines to OnLog.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules/TaviModules.h"
#include "modules/TaviProcess.h"

struct TTaviModuleSlot {
  TTaviModuleInfo Info;
  std::unique_ptr<TTaviProcess> Process;
  // The process state the runner last reported; an end that another caller's
  // IsRunning noticed first is still logged by the next Poll.
  TTaviProcessState Reported = psIdle;
  bool KillAsked = false;  // Kill was called since the last start (not the close deadline)
};

class TTaviRunner {
 public:
  TTaviRunner();
  ~TTaviRunner();  // children that still run keep running
  TTaviRunner(const TTaviRunner&) = delete;
  TTaviRunner& operator=(const TTaviRunner&) = delete;

  std::function<void(const std::string&)> OnLog;

  // Locates every module; modules is the settings' "name=value" list (or none).
  void LocateAll(const std::vector<std::string>* modules);
  void LocateAll(const std::vector<std::string>& modules) { LocateAll(&modules); }
  // Fills the slot's Info; a running process is not touched.
  void Locate(TTaviModuleId id, const std::string& settingsPath);
  TTaviModuleInfo ModuleInfo(TTaviModuleId id) const;

  // An empty working folder means the module's own folder.
  [[nodiscard]] bool Start(TTaviModuleId id, const std::vector<std::string>& arguments,
                           std::string& message, const std::string& workingFolder = std::string());
  bool IsRunning(TTaviModuleId id);
  // killAfterMs 0: never ended by force.
  void RequestClose(TTaviModuleId id, int killAfterMs);
  void Kill(TTaviModuleId id);
  int RunningCount();
  // The Captions of the running modules in id order, joined by ", ".
  std::string RunningNames();
  // True when any slot's state changed; logs the ends.
  bool Poll();
  std::string StateText(TTaviModuleId id);

  // The slot's process (exit code, pid) for callers that follow a run.
  const TTaviProcess& Process(TTaviModuleId id) const { return *Slot(id).Process; }
  TTaviModuleLocator& Locator() { return *locator_; }

 private:
  TTaviModuleSlot& Slot(TTaviModuleId id) { return slots_[static_cast<size_t>(id)]; }
  const TTaviModuleSlot& Slot(TTaviModuleId id) const { return slots_[static_cast<size_t>(id)]; }
  void Log(const std::string& line) const;

  std::array<TTaviModuleSlot, kModuleCount> slots_;
  std::unique_ptr<TTaviModuleLocator> locator_;
};
