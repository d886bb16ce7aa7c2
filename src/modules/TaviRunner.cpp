/*
 * Runs one child process per catalogue entry and turns its state changes into log lines. A slot
 * joins the located executable with its process: Locate fills Info, and Start refuses while
 * Info.Path is empty. Start, RequestClose and Kill write the resulting state to Reported, so Poll
 * logs just what has changed since. Poll has to be called again and again, because a close
 * deadline is enforced nowhere else.
 */
#include "modules/TaviRunner.h"

#include "common/TaviText.h"

namespace {

// The trimmed value stored for name in a "name=value" list; empty when none.
std::string StoredPath(const std::vector<std::string>* modules, const std::string& name) {
  if (!modules) return std::string();
  // The first line with a matching name decides, even when its value is empty; later duplicates
  // are not looked at.
  for (const std::string& line : *modules)
    if (SameText(Trim(NameOfLine(line)), name)) return Trim(ValueOfLine(line));
  return std::string();
}

}  // namespace

TTaviRunner::TTaviRunner() : locator_(std::make_unique<TTaviModuleLocator>()) {
  for (int i = 0; i < kModuleCount; ++i) {
    TTaviModuleSlot& slot = slots_[static_cast<size_t>(i)];
    // Slot() uses the id as array index, so slot i must hold the row of id i.
    slot.Info = ModuleInfoOf(static_cast<TTaviModuleId>(i));
    slot.Info.Note = "not searched yet";
    slot.Process = std::make_unique<TTaviProcess>();
  }
}

// No signal is sent: a child still running is left to a detached thread that waits for its end.
TTaviRunner::~TTaviRunner() = default;

void TTaviRunner::Log(const std::string& line) const {
  if (OnLog) OnLog(line);
}

void TTaviRunner::LocateAll(const std::vector<std::string>* modules) {
  for (int i = 0; i < kModuleCount; ++i) {
    auto id = static_cast<TTaviModuleId>(i);
    Locate(id, StoredPath(modules, ModuleDef(id).Name));
  }
}

void TTaviRunner::Locate(TTaviModuleId id, const std::string& settingsPath) {
  // Trimmed again for direct callers, as the locator expects a trimmed path.
  locator_->Locate(Slot(id).Info, id, Trim(settingsPath));
}

TTaviModuleInfo TTaviRunner::ModuleInfo(TTaviModuleId id) const { return Slot(id).Info; }

bool TTaviRunner::Start(TTaviModuleId id, const std::vector<std::string>& arguments,
                        std::string& message, const std::string& workingFolder) {
  message.clear();
  TTaviModuleSlot& slot = Slot(id);
  if (slot.Info.Path.empty()) {
    message = slot.Info.Caption + ": " + slot.Info.Note;
    return false;
  }
  // Checked before Process->Start, because the lines after it would clear KillAsked of a run that
  // is still being killed.
  if (slot.Process->IsRunning()) {
    message = Format("%s is already running (pid %d)", slot.Info.Caption, slot.Process->Pid());
    return false;
  }
  bool ok = slot.Process->Start(slot.Info.Path, arguments, workingFolder);
  // Taken over on failure too, so that Poll does not count psStartFailed as a fresh change.
  slot.Reported = slot.Process->State();
  slot.KillAsked = false;
  if (!ok) {
    message = slot.Info.Caption + ": " + slot.Process->LastError();
    Log("start failed: " + message);
    return false;
  }
  std::string args;
  for (const std::string& a : arguments) args += " " + QuoteForLog(a);
  Log(Format("%s started (pid %d): %s%s", slot.Info.Caption, slot.Process->Pid(),
             QuoteForLog(slot.Info.Path), args));
  return true;
}

bool TTaviRunner::IsRunning(TTaviModuleId id) { return Slot(id).Process->IsRunning(); }

void TTaviRunner::RequestClose(TTaviModuleId id, int killAfterMs) {
  TTaviModuleSlot& slot = Slot(id);
  if (!slot.Process->IsRunning()) return;
  // A repeated request sends SIGTERM again but keeps the first deadline. The log shows whole
  // seconds: 1500 ms appears as 1 s.
  int n = slot.Process->RequestClose(killAfterMs);
  slot.Reported = slot.Process->State();
  // Only a request: how the module ended is logged by Poll when it has.
  if (killAfterMs > 0)
    Log(Format("%s: asked to close; it is ended after %d s if still running", slot.Info.Caption,
               killAfterMs / 1000));
  else
    Log(Format("%s: close requested (%d), not killed", slot.Info.Caption, n));
}

void TTaviRunner::Kill(TTaviModuleId id) {
  TTaviModuleSlot& slot = Slot(id);
  if (!slot.Process->IsRunning()) return;
  slot.Process->Kill();
  // This is psClosing, as the child's end is not known yet; Poll later finds psKilled or psEnded,
  // and KillAsked picks the wording.
  slot.Reported = slot.Process->State();
  slot.KillAsked = true;
  Log(slot.Info.Caption + ": ended now (SIGKILL sent)");
}

int TTaviRunner::RunningCount() {
  int count = 0;
  // IsRunning also reaps a child that has ended; Reported stays behind, so Poll still logs that
  // end.
  for (TTaviModuleSlot& slot : slots_)
    if (slot.Process->IsRunning()) ++count;
  return count;
}

std::string TTaviRunner::RunningNames() {
  std::vector<std::string> names;
  for (TTaviModuleSlot& slot : slots_)
    if (slot.Process->IsRunning()) names.push_back(slot.Info.Caption);
  return JoinText(names, ", ");
}

bool TTaviRunner::Poll() {
  bool changed = false;
  for (TTaviModuleSlot& slot : slots_) {
    TTaviProcess& p = *slot.Process;
    // With a deadline of 15000, the first Poll at tick 15000 or later sends SIGKILL. The state
    // stays psClosing until the child is reaped, perhaps by the IsRunning below, and only then is
    // the end logged. The result of p.Poll is ignored because it misses ends noticed between two
    // polls.
    p.Poll();
    p.IsRunning();
    if (p.State() == slot.Reported) continue;
    slot.Reported = p.State();
    changed = true;
    if (p.State() == psEnded)
      Log(Format("%s ended (exit code %d)", slot.Info.Caption, p.ExitCode()));
    else if (p.State() == psKilled && slot.KillAsked)
      Log(slot.Info.Caption + ": killed");
    else if (p.State() == psKilled)
      Log(Format("%s killed after the time limit", slot.Info.Caption));
  }
  return changed;
}

std::string TTaviRunner::StateText(TTaviModuleId id) {
  TTaviModuleSlot& slot = Slot(id);
  TTaviProcess& p = *slot.Process;
  // Asked before the path, so a running module is shown as running even if a new search has
  // emptied its path.
  if (p.IsRunning())
    return Format(p.State() == psClosing ? "closing (pid %d)" : "running (pid %d)", p.Pid());
  if (slot.Info.Path.empty()) return "not found";
  // IsRunning has already moved a finished child to psEnded or psKilled, so default is left with
  // psIdle.
  switch (p.State()) {
    case psEnded: return Format("ended (code %d)", p.ExitCode());
    case psKilled: return "killed";
    case psStartFailed: return "start failed";
    default: return "ready";
  }
}
