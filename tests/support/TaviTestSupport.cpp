/*
 * Supports the tests with throwaway folders, restored environment variables, a decimal-comma
 * locale, and child programs started with posix_spawn. Cleanup sits in destructors, so it also
 * happens when a test leaves early. RunProgram blocks until its child has ended and serves
 * HaveTool's companion ToolOutput and the locale builder, while TTestChild leaves the child
 * running so that a test can signal it and poll for its end. Both report a child killed by a
 * signal as the negative signal number.
 */
#include "TaviTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/TaviFiles.h"

extern char** environ;

TTempDir::TTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and path_ is taken only afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TTempDir::~TTempDir() {
  // The error_code overloads keep the cleanup from throwing out of a destructor.
  std::error_code ec;
  // Folders a test made read-only must become writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TTempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = path_ + name;
  ForceDirectories(ExtractFilePath(path));
  if (!WriteFileBytes(path, bytes)) throw std::runtime_error("cannot write " + path);
  return path;
}

TScopedEnv::TScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* v = std::getenv(name)) {
    // had_ tells a variable that was set to an empty text from one that was not set. The value is
    // copied because setenv may invalidate the pointer from getenv.
    had_ = true;
    old_ = v;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

TScopedEnv::~TScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

bool UseDecimalCommaLocale(const TTempDir& dir) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) return true;
  std::string folder = dir / "locales";
  ForceDirectories(folder);
  if (RunProgram("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"}) !=
      0)
    return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // glibc looks LOCPATH up while setlocale loads the locale, so the variable is needed for this
  // call only.
  bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return ok;
}

std::string FixturesDir() {
  // An empty TAVI_FIXTURES counts as unset and falls back to the folder compiled in.
  if (const char* env = std::getenv("TAVI_FIXTURES"); env && *env)
    return IncludeTrailingSeparator(env);
  std::string dir = TAVI_FIXTURES_DIR;
  return DirectoryExists(dir) ? IncludeTrailingSeparator(ExpandFileName(dir)) : std::string();
}

bool FixtureExists(const std::string& path) { return FileExists(path); }

std::string BinDir() { return IncludeTrailingSeparator(TAVI_BIN_DIR); }
std::string SourceDir() { return IncludeTrailingSeparator(TAVI_SOURCE_DIR); }

std::string ReadAll(const std::string& path) {
  std::string bytes;
  ReadFileBytes(path, bytes);
  return bytes;
}

// Returns -1000 when the program could not be started, which no negated signal number reaches.
// With output, only standard output is captured; standard error stays the parent's.
int RunProgram(const std::string& exe, const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (::pipe(pipeFd) != 0) return -1000;
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed first, or read would never see the end of the data.
  // Reading to the end before waitpid keeps a child with much output from blocking on a full pipe.
  if (output) {
    ::close(pipeFd[1]);
    output->clear();
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
      output->append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
  }
  if (rc != 0) return -1000;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

TTestChild::TTestChild(const std::string& exe, const std::vector<std::string>& args,
                       const TOptions& options) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& add : options.Env) {
    // The name keeps its "=", so adding "PATH=x" replaces "PATH=..." but leaves "PATHEXT=..."
    // alone.
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(add);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A signal mask survives exec, so the child begins with both signals blocked and they stay
  // pending until it unblocks them.
  if (options.BlockTermSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    posix_spawnattr_setsigmask(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  pid_ = pid;
  if (pid_ < 0) throw std::runtime_error("cannot start " + exe);
}

// SIGKILL cannot be blocked, so this also ends a child started with BlockTermSignals; waitpid then
// reaps it.
TTestChild::~TTestChild() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void TTestChild::Signal(int sig) const {
  // Once the child is reaped its pid may belong to another process, hence the check of ended_.
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

// Polls every 10 ms and looks at least once, even with a timeout of 0; 25 ms gives looks at 0, 10,
// 20 and 30. Returning true reaps the child, so its exit code can be collected only once.
bool TTestChild::Wait(int timeoutMs, int& exitCode) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return true;
    }
    if (waited >= timeoutMs) return false;
    ::usleep(10000);
  }
}

bool HaveTool(const std::string& name) { return FileExists("/usr/bin/" + name); }

std::string ToolOutput(const std::string& tool, const std::vector<std::string>& args, int& code) {
  // With sh -c the first word after the script becomes $0 and the others "$@", so the arguments
  // reach the tool unchanged, without quoting.
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", "/usr/bin/" + tool};
  shell.insert(shell.end(), args.begin(), args.end());
  std::string out;
  code = RunProgram("/bin/sh", shell, &out);
  return out;
}
