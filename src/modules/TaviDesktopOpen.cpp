#include "modules/TaviDesktopOpen.h"

#include <chrono>
#include <thread>

#include "common/TaviFiles.h"
#include "modules/TaviModules.h"
#include "modules/TaviProcess.h"

TTaviOpenOutcome OpenWithDesktop(const std::string& pathOrUrl, const std::function<void()>& idle,
                                 int waitMs) {
  const std::string opener = FindOnSearchPath("xdg-open");
  if (opener.empty()) return TTaviOpenOutcome::NoOpener;
  // The opener runs in its own folder: a relative path is made absolute first.
  const bool url = pathOrUrl.find("://") != std::string::npos;
  TTaviProcess process;
  if (!process.Start(opener, {url ? pathOrUrl : ExpandFileName(pathOrUrl)}, std::string()))
    return TTaviOpenOutcome::Failed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (process.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    if (idle) idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: the viewer runs under it; the process is reaped when it ends.
  if (process.IsRunning()) return TTaviOpenOutcome::Opened;
  return process.State() == psEnded && process.ExitCode() == 0 ? TTaviOpenOutcome::Opened
                                                               : TTaviOpenOutcome::Failed;
}
