#pragma once
// One child process of the analyser (a module or the sky simulator), and the
// rules for parameter lines, quoting and instance files.
//
// The child is started without a shell: every argument reaches it as one argv
// entry, exactly as given. It is watched by polling from the caller's thread
// (waitpid with WNOHANG); a close request is SIGTERM, a kill is SIGKILL and is
// recorded with exit code 1. Destroying the object leaves a running child
// running; it is still reaped when it ends.

#include <cstdint>
#include <string>
#include <vector>

enum TTaviProcessState { psIdle, psRunning, psClosing, psEnded, psKilled, psStartFailed };

class TTaviProcess {
 public:
  TTaviProcess() = default;
  ~TTaviProcess();
  TTaviProcess(const TTaviProcess&) = delete;
  TTaviProcess& operator=(const TTaviProcess&) = delete;

  // An empty working folder means the executable's own folder.
  bool Start(const std::string& executable, const std::vector<std::string>& arguments,
             const std::string& workingFolder);
  bool IsRunning();
  // Asks the child to close; after killAfterMs (0 = never) Poll ends it by
  // force. Returns the number of windows the request reached (1 when the
  // signal was delivered).
  int RequestClose(int killAfterMs);
  // Sends SIGKILL and returns at once; IsRunning or Poll sees the end.
  void Kill();
  // True when State changed during the call.
  bool Poll();

  TTaviProcessState State() const { return state_; }
  const std::string& Executable() const { return executable_; }
  const std::vector<std::string>& Args() const { return args_; }
  int Pid() const { return pid_; }
  int ExitCode() const { return exitCode_; }
  const std::string& LastError() const { return lastError_; }
  double StartTime() const { return startTime_; }
  uint64_t CloseDeadline() const { return closeDeadline_; }
  int ClosedWindows() const { return closedWindows_; }

 private:
  void ReleaseChild();
  void MarkEnded(int status);

  bool hasChild_ = false;  // a child was spawned and is not reaped yet
  TTaviProcessState state_ = psIdle;
  std::string executable_;
  std::vector<std::string> args_;
  int pid_ = 0;
  int exitCode_ = 0;
  std::string lastError_;
  double startTime_ = 0;
  uint64_t closeDeadline_ = 0;
  int closedWindows_ = 0;
};

// The arguments of a parameter line: blanks and tabs separate, double quotes
// group, a doubled quote inside quotes is one literal quote, "" alone is an
// empty argument.
void SplitCommandLine(const std::string& text, std::vector<std::string>& list);
// The form of an argument in log lines (quotes doubled inside quotes).
std::string QuoteForLog(const std::string& a);
// The form of an argument on a single command-line text (inner quotes dropped).
// The child's real arguments are never built from it on this system.
std::string QuoteForCommand(const std::string& a);

// A macOS bundle folder "X.app" gives its inner executable; any other path is
// returned unchanged.
std::string ResolveAppBundle(const std::string& path);
// An existing regular file (not a folder) that may be executed.
bool IsExecutableFile(const std::string& path);

// A process of that id exists and has not ended (a zombie has ended).
bool IsProcessAlive(int pid);
// The full path of the process's executable; empty when it cannot be read.
std::string ProcessImagePath(int pid);
// Whether the program whose pid is the first line of instanceFile runs
// (the analyser's own pid never counts).
bool IsProgramRunning(const std::string& instanceFile, const std::string& name, int& pid);
