#pragma once
// Small child programs for the process, runner and stand-in tests.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TaviTestSupport.h"
#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "modules/TaviProcess.h"

// A shell script below dir, made executable; returns its path.
inline std::string WriteScript(const TTempDir& dir, const std::string& name,
                               const std::string& body) {
  std::string path = dir.Write(name, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Scripts of the kinds the tests need. Each writes script + ".ready" once its
// trap is set (see WaitForReady); the short sleeps let a trap run soon.
inline const char* kScriptExit3OnTerm =
    "trap 'exit 3' TERM\n: > \"$0.ready\"\nwhile :; do sleep 0.02; done\n";
inline const char* kScriptIgnoreTerm =
    "trap '' TERM\n: > \"$0.ready\"\nwhile :; do sleep 0.02; done\n";
// Ignores SIGTERM and ends with 0 once the file named by $1 exists.
inline const char* kScriptQuitOnFile =
    "trap '' TERM\n: > \"$0.ready\"\nwhile [ ! -e \"$1\" ]; do sleep 0.02; done\nexit 0\n";

// Waits until the script started from that path has set its trap (and
// removes the mark for the next start); false after timeoutMs.
inline bool WaitForReady(const std::string& script, int timeoutMs = 10000) {
  uint64_t until = TickCountMs() + static_cast<uint64_t>(timeoutMs);
  while (!FileExists(script + ".ready")) {
    if (TickCountMs() > until) return false;
    ::usleep(2000);
  }
  DeleteFileIfExists(script + ".ready");
  return true;
}

// Polls until the process no longer runs; false after timeoutMs.
inline bool WaitUntilEnded(TTaviProcess& process, int timeoutMs = 10000) {
  uint64_t until = TickCountMs() + static_cast<uint64_t>(timeoutMs);
  while (process.IsRunning()) {
    if (TickCountMs() > until) return false;
    ::usleep(5000);
  }
  return true;
}

// Whether the kernel still keeps an entry (running or zombie) for pid.
inline bool ProcessEntryExists(int pid) { return DirectoryExists("/proc/" + std::to_string(pid)); }

// Waits until pid's entry is gone (reaped); false after timeoutMs.
inline bool WaitUntilReaped(int pid, int timeoutMs = 10000) {
  uint64_t until = TickCountMs() + static_cast<uint64_t>(timeoutMs);
  while (ProcessEntryExists(pid)) {
    if (TickCountMs() > until) return false;
    ::usleep(5000);
  }
  return true;
}
