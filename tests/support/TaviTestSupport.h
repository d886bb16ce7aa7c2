#pragma once
// Shared test helpers: temporary folders, the real sample files, paths of
// the built programs, and running a child program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A fresh folder (with trailing "/") that is removed with the object.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  // Writes a file below the folder (creating subfolders); returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const char* value);  // nullptr unsets
  ~TScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Switches the C locale to a decimal-comma locale (compiled into dir with
// localedef when the system has none); false when none can be had. The
// caller restores "C" with std::setlocale.
bool UseDecimalCommaLocale(const TTempDir& dir);

// The folder of real sample files ("" when it is absent).
std::string FixturesDir();
// A file of that folder; skips the test when it is missing.
#define TAVI_FIXTURE(var, relative)                                                     \
  std::string var = FixturesDir().empty() ? std::string() : FixturesDir() + (relative); \
  if (var.empty() || !::FixtureExists(var)) GTEST_SKIP() << "fixture missing: " << (relative)
bool FixtureExists(const std::string& path);

// The folder of the built programs (with trailing "/").
std::string BinDir();
std::string SourceDir();

std::string ReadAll(const std::string& path);

// Runs a program to its end; returns its exit code (-signal when killed).
int RunProgram(const std::string& exe, const std::vector<std::string>& args,
               std::string* output = nullptr);
// Whether a tool of the system (/usr/bin: qpdf, pdftotext, ...) is installed.
bool HaveTool(const std::string& name);
// The output of such a tool, with its error output, and its exit code.
std::string ToolOutput(const std::string& tool, const std::vector<std::string>& args, int& code);

// A child program started for a test, independent of the program's own
// process code (so that code can be tested against it).
class TTestChild {
 public:
  struct TOptions {
    std::vector<std::string> Env;   // "NAME=value" added to the environment
    bool BlockTermSignals = false;  // start with SIGTERM and SIGINT blocked
  };
  TTestChild(const std::string& exe, const std::vector<std::string>& args, const TOptions& options);
  TTestChild(const std::string& exe, const std::vector<std::string>& args)
      : TTestChild(exe, args, TOptions{}) {}
  ~TTestChild();  // kills a child that still runs

  int Pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits up to timeoutMs; true when it ended (exit code, or -signal).
  bool Wait(int timeoutMs, int& exitCode);

 private:
  int pid_ = -1;
  bool ended_ = false;
};
