#include "modules/TaviProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include "common/TaviDateTime.h"
#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

extern char** environ;

namespace {

constexpr uint64_t kNeverKill = std::numeric_limits<uint64_t>::max();

// Signals whose handling the child must not inherit (an ignored signal stays
// ignored across exec).
constexpr int kDefaultSignals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE,
                                   SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

// Spawns path with argv = path + arguments in folder dir. The child gets its
// own process group (a Ctrl+C in the analyser's terminal does not reach the
// modules), stdin from /dev/null, no descriptors beyond 0..2, and default
// signal handling with nothing blocked.
bool SpawnChild(const std::string& path, const std::vector<std::string>& arguments,
                const std::string& dir, int& pid, std::string& error) {
  std::vector<std::string> all{path};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t child = 0;
  int rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  pid = child;
  return true;
}

// A child whose object goes away while it runs is waited for by a small
// detached thread, so that it does not stay a zombie once it ends.
void ReapLater(int pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

TTaviProcess::~TTaviProcess() { ReleaseChild(); }

void TTaviProcess::ReleaseChild() {
  if (!hasChild_) return;
  hasChild_ = false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) ReapLater(pid_);
}

bool TTaviProcess::Start(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& workingFolder) {
  lastError_.clear();
  if (IsRunning()) {
    lastError_ = "the process is already running";
    return false;
  }
  ReleaseChild();
  args_ = arguments;
  executable_ = executable;
  pid_ = 0;
  exitCode_ = 0;
  closeDeadline_ = 0;
  closedWindows_ = 0;

  std::string resolved = ResolveAppBundle(executable);
  if (!IsExecutableFile(resolved)) {
    lastError_ = "not an executable file: " + resolved;
    state_ = psStartFailed;
    return false;
  }
  // Absolute, because the child changes its folder before the program is loaded.
  resolved = ExpandFileName(resolved);
  std::string dir = workingFolder.empty() ? ExtractFilePath(resolved) : workingFolder;
  if (!DirectoryExists(dir)) {
    lastError_ = "working folder not found: " + dir;
    state_ = psStartFailed;
    return false;
  }
  int pid = 0;
  if (!SpawnChild(resolved, arguments, dir, pid, lastError_)) {
    state_ = psStartFailed;
    return false;
  }
  pid_ = pid;
  hasChild_ = true;
  startTime_ = NowLocal();
  state_ = psRunning;
  return true;
}

bool TTaviProcess::IsRunning() {
  if (!hasChild_ || (state_ != psRunning && state_ != psClosing)) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return true;
  hasChild_ = false;
  // r < 0 otherwise means the child was reaped elsewhere: its code is unknown.
  MarkEnded(r == pid_ ? status : -1);
  return false;
}

// status: a waitpid status, or -1 when it is unknown.
void TTaviProcess::MarkEnded(int status) {
  bool killUnderWay = state_ == psClosing && closeDeadline_ == 0;
  // A child that ended by itself while the kill was on its way ended, it
  // was not killed.
  bool killed = killUnderWay;
  if (status == -1) {
    exitCode_ = -1;
  } else if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
    killed = false;
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    killed = killUnderWay && sig == SIGKILL;
    // Our own kill counts as "terminated with exit code 1"; other signals get
    // the shell's convention.
    exitCode_ = killed ? 1 : 128 + sig;
  }
  state_ = killed ? psKilled : psEnded;
}

int TTaviProcess::RequestClose(int killAfterMs) {
  if (!IsRunning()) return 0;
  int count = ::kill(pid_, SIGTERM) == 0 ? 1 : 0;
  closedWindows_ = count;
  if (state_ == psRunning) {
    state_ = psClosing;
    if (killAfterMs > 0) {
      closeDeadline_ = TickCountMs() + static_cast<uint64_t>(killAfterMs);
      if (closeDeadline_ == 0) closeDeadline_ = 1;
    } else {
      closeDeadline_ = kNeverKill;
    }
  }
  return count;
}

void TTaviProcess::Kill() {
  if (!IsRunning()) return;
  closeDeadline_ = 0;
  state_ = psClosing;
  // No wait here: the caller is the window's thread. State stays psClosing
  // with deadline 0, and the IsRunning that finds the child gone tells
  // whether it was killed or had ended by itself.
  ::kill(pid_, SIGKILL);
}

bool TTaviProcess::Poll() {
  TTaviProcessState old = state_;
  if (IsRunning() && state_ == psClosing && closeDeadline_ != 0 && TickCountMs() >= closeDeadline_)
    Kill();
  return state_ != old;
}

void SplitCommandLine(const std::string& text, std::vector<std::string>& list) {
  list.clear();
  std::string current;
  bool begun = false;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      begun = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (begun) list.push_back(current);
      current.clear();
      begun = false;
    } else {
      current += c;
      begun = true;
    }
  }
  if (begun) list.push_back(current);
}

std::string QuoteForLog(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \"\t") == std::string::npos) return a;
  std::string out = "\"";
  for (char c : a) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string QuoteForCommand(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \"\t") == std::string::npos) return a;
  std::string out = "\"";
  for (char c : a)
    if (c != '"') out += c;
  return out + "\"";
}

std::string ResolveAppBundle(const std::string& path) {
  std::string p = ExcludeTrailingSeparator(path);
  if (!EndsWithText(p, ".app") || !DirectoryExists(p)) return path;
  std::string name = ExtractFileName(p);
  return p + "/Contents/MacOS/" + name.substr(0, name.size() - 4);
}

bool IsExecutableFile(const std::string& path) {
  std::string r = ResolveAppBundle(path);
  return !r.empty() && FileExists(r) && ::access(r.c_str(), X_OK) == 0;
}

bool IsProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // The state letter follows the last ")" of /proc/<pid>/stat; "Z" and "X"
  // are processes that have ended and wait to be reaped.
  std::string stat;
  if (!ReadFileBytes("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
  size_t p = stat.rfind(')');
  if (p == std::string::npos || p + 2 >= stat.size()) return true;
  char state = stat[p + 2];
  return state != 'Z' && state != 'X';
}

std::string ProcessImagePath(int pid) {
  if (pid <= 0) return std::string();
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted))
    path.erase(path.size() - deleted.size());
  return path;
}

bool IsProgramRunning(const std::string& instanceFile, const std::string& name, int& pid) {
  pid = 0;
  if (!FileExists(instanceFile)) return false;
  std::vector<std::string> lines;
  try {
    LoadTextUtf8(instanceFile, lines);
  } catch (const TTaviError&) {
    return false;
  }
  if (lines.empty() || !TryParseInt(Trim(lines[0]), pid)) pid = 0;
  if (pid <= 0 || pid == ::getpid() || !IsProcessAlive(pid)) return false;
  std::string image = ProcessImagePath(pid);
  if (image.empty()) return true;
  return SameText(BaseNameWithoutExt(image), name);
}
