// Child processes: start rules, the state machine with real children,
// arguments as the child sees them, and the instance-file check.

#include <csignal>
#include <limits>

#include "ModuleTestSupport.h"
#include "common/TaviText.h"
#include "modules/TaviProcess.h"

namespace {

// Each record ends with a NUL, so two NULs in a row give an empty record and an empty argument
// stays visible. Bytes after the last NUL are dropped, so a record that was cut off does not
// count.
std::vector<std::string> DumpedRecords(const std::string& file) {
  std::string bytes = ReadAll(file);
  std::vector<std::string> records;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    records.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  return records;
}

}  // namespace

TEST(CommandLine, SplitFollowsTheQuotingRules) {
  // Quotes may open in the middle of a word: x"y z" gives the single argument xy z. Inside quotes
  // a doubled quote stands for one, an unclosed quote runs to the end of the line, and backslashes
  // are ordinary characters.
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"--job=\"C:\\my sets\\a.ronchiset\" --batch", {"--job=C:\\my sets\\a.ronchiset", "--batch"}},
      {"\"\"", {""}},
      {"  ", {}},
      {"", {}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"one\ttwo   three", {"one", "two", "three"}},
      {"\"tab\tinside\" x\"y z\"", {"tab\tinside", "xy z"}},
      {"-sequence \"unclosed quote", {"-sequence", "unclosed quote"}},
  };
  for (const Case& c : cases) {
    // The old entry must be gone afterwards, even for an empty line: the list is replaced, not
    // added to.
    std::vector<std::string> list = {"stale"};
    SplitCommandLine(c.line, list);
    EXPECT_EQ(list, c.args) << c.line;
  }
}

TEST(CommandLine, QuotingForLogAndForCommand) {
  // The two forms differ on an inner quote. For a"b the log form doubles it and can be split back,
  // while the command form drops it and gives "ab", so that form does not bring every argument
  // back.
  struct Case {
    const char* arg;
    const char* log;
    const char* command;
  } cases[] = {
      {"--batch", "--batch", "--batch"},
      {"", "\"\"", "\"\""},
      {"my file.fits", "\"my file.fits\"", "\"my file.fits\""},
      {"a\"b", "\"a\"\"b\"", "\"ab\""},
      {"tab\there", "\"tab\there\"", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteForLog(c.arg), c.log) << c.arg;
    EXPECT_EQ(QuoteForCommand(c.arg), c.command) << c.arg;
  }
  // A logged argument splits back into itself.
  for (std::string a : {"", "x y", "q\"uote", "\"\"", "plain"}) {
    std::vector<std::string> back;
    SplitCommandLine(QuoteForLog(a), back);
    EXPECT_EQ(back, std::vector<std::string>{a}) << a;
  }
}

TEST(Process, StartRefusesWhatCannotRun) {
  TTempDir dir;
  std::string text = dir.Write("notes.txt", "not a program");
  std::string script = WriteScript(dir, "ok.sh", "exit 0\n");
  // The last row has a working executable, so its error can come from the working folder alone.
  struct Case {
    std::string exe, folder, error;
  } cases[] = {
      {dir / "missing", "", "not an executable file: " + dir / "missing"},
      {dir.Path(), "", "not an executable file: " + dir.Path()},
      {text, "", "not an executable file: " + text},
      {script, dir / "no-such-folder", "working folder not found: " + dir / "no-such-folder"},
  };
  for (const Case& c : cases) {
    TTaviProcess p;
    EXPECT_FALSE(p.Start(c.exe, {"--x"}, c.folder)) << c.exe;
    EXPECT_EQ(p.State(), psStartFailed);
    EXPECT_EQ(p.LastError(), c.error);
    EXPECT_EQ(p.Pid(), 0);
    // The arguments are recorded even when the start fails, while Pid stays 0.
    EXPECT_EQ(p.Args(), std::vector<std::string>{"--x"});
    EXPECT_FALSE(p.IsRunning());
  }
  EXPECT_FALSE(IsExecutableFile(""));
  EXPECT_FALSE(IsExecutableFile(text));
  EXPECT_TRUE(IsExecutableFile(script));
}

TEST(Process, SystemRefusalIsReported) {
  TTempDir dir;
  // Executable bits but no "#!" line: the system refuses, and no shell steps in.
  std::string bogus = dir.Write("bogus", "touch " + dir / "ran" + "\n");
  ::chmod(bogus.c_str(), 0755);
  TTaviProcess p;
  // The refusal comes from the system when it tries to run the file, past the check for an
  // executable file, yet Start itself already returns false with the system's text.
  EXPECT_FALSE(p.Start(bogus, {}, ""));
  EXPECT_EQ(p.State(), psStartFailed);
  EXPECT_EQ(p.LastError(), "Exec format error");
  // The file would exist if a shell had taken over and run the content as a script, as execvp does
  // after this error.
  EXPECT_FALSE(FileExists(dir / "ran"));
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  TTempDir dir;
  std::string out = dir / "argv.bin";
  // The first argument tells the helper where to write, and the rest are the ones under test:
  // spaces, an empty one, quotes, backslashes, shell characters and a line break.
  std::vector<std::string> args = {out,
                                   "my file.fits",
                                   "",
                                   "\"quoted\"",
                                   "a\"b",
                                   "tab\tx",
                                   "--job=C:\\x y\\s.set",
                                   "' $HOME `id` ;|&",
                                   "\n"};
  TTaviProcess p;
  ASSERT_TRUE(p.Start(BinDir() + "tavi_test_argv_dump", args, dir.Path())) << p.LastError();
  EXPECT_GT(p.Pid(), 0);
  EXPECT_GT(p.StartTime(), 0);
  ASSERT_TRUE(WaitUntilEnded(p));
  EXPECT_EQ(p.State(), psEnded);
  EXPECT_EQ(p.ExitCode(), 0);
  std::vector<std::string> records = DumpedRecords(out);
  // This must stop the test when nothing was dumped, because records.begin() + 1 below needs at
  // least one record.
  ASSERT_FALSE(records.empty());
  // Record 0 is the child's working folder and not an argument. That is why both lists are
  // compared from their second element on: the output path is skipped on one side, the folder on
  // the other.
  EXPECT_EQ(IncludeTrailingSeparator(records[0]), dir.Path());
  EXPECT_EQ(std::vector<std::string>(records.begin() + 1, records.end()),
            std::vector<std::string>(args.begin() + 1, args.end()));
}

TEST(Process, DefaultWorkingFolderIsTheExecutablesFolder) {
  TTempDir dir;
  std::string script = WriteScript(dir, "bin/where.sh", "pwd > \"$1\"\n");
  TTaviProcess p;
  ASSERT_TRUE(p.Start(script, {dir / "pwd.txt"}, ""));
  ASSERT_TRUE(WaitUntilEnded(p));
  // pwd ends its output with a line break, which Trim removes before the comparison.
  EXPECT_EQ(Trim(ReadAll(dir / "pwd.txt")), dir / "bin");
}

TEST(Process, AlreadyRunningThenKillThenStartAgain) {
  TTempDir dir;
  std::string script = WriteScript(dir, "loop.sh", kScriptIgnoreTerm);
  TTaviProcess p;
  ASSERT_TRUE(p.Start(script, {"a"}, ""));
  int pid = p.Pid();
  EXPECT_TRUE(p.IsRunning());
  EXPECT_EQ(p.State(), psRunning);

  // A start refused because a child is running changes nothing but LastError; Pid, Args and State
  // still describe that child. This differs from a failed first start, which does store the new
  // arguments.
  EXPECT_FALSE(p.Start(script, {"b"}, ""));
  EXPECT_EQ(p.LastError(), "the process is already running");
  EXPECT_EQ(p.Pid(), pid);
  EXPECT_EQ(p.Args(), std::vector<std::string>{"a"});
  EXPECT_EQ(p.State(), psRunning);

  // Kill does not wait for the end (its caller is the window's thread): the
  // next look at the child finds it killed.
  p.Kill();
  // Kill leaves the object in psClosing with a deadline of 0. It becomes psKilled once a later
  // look finds that the child has ended.
  EXPECT_EQ(p.State(), psClosing);
  EXPECT_EQ(p.CloseDeadline(), 0u);
  ASSERT_TRUE(WaitUntilEnded(p));
  EXPECT_EQ(p.State(), psKilled);
  // A child ended by Kill gets the exit code 1, not 128 plus the signal number as with other
  // signal deaths.
  EXPECT_EQ(p.ExitCode(), 1);
  EXPECT_TRUE(WaitUntilReaped(pid));

  ASSERT_TRUE(p.Start(script, {"c"}, ""));
  EXPECT_EQ(p.State(), psRunning);
  // The new start clears the exit code 1 left by the killed child, so an object can be used again.
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_NE(p.Pid(), 0);
  p.Kill();
  ASSERT_TRUE(WaitUntilEnded(p));
  EXPECT_EQ(p.State(), psKilled);
}

TEST(Process, CloseRequestEndsAChildThatExitsWithThree) {
  TTempDir dir;
  TTaviProcess p;
  std::string script = WriteScript(dir, "exit3.sh", kScriptExit3OnTerm);
  ASSERT_TRUE(p.Start(script, {}, ""));
  // The script must be ready before it is asked to close; a request that came before its signal
  // handling was in place would end it without the exit code 3.
  ASSERT_TRUE(WaitForReady(script));
  EXPECT_EQ(p.RequestClose(0), 1);
  EXPECT_EQ(p.ClosedWindows(), 1);
  EXPECT_EQ(p.State(), psClosing);
  // A time of 0 means no forced end, which is kept as the largest possible deadline.
  EXPECT_EQ(p.CloseDeadline(), std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(WaitUntilEnded(p));
  // A child that ends by itself after a close request counts as ended, not as killed, and keeps
  // its own exit code.
  EXPECT_EQ(p.State(), psEnded);
  EXPECT_EQ(p.ExitCode(), 3);
  // Nothing left to ask.
  EXPECT_EQ(p.RequestClose(1000), 0);
  // Kill after the end must change nothing: the child is gone, and the system may give its number
  // to another process.
  p.Kill();
  EXPECT_EQ(p.State(), psEnded);
}

TEST(Process, DeadlinePassingInPollKills) {
  TTempDir dir;
  TTaviProcess p;
  std::string script = WriteScript(dir, "stubborn.sh", kScriptIgnoreTerm);
  ASSERT_TRUE(p.Start(script, {}, ""));
  ASSERT_TRUE(WaitForReady(script));
  // Taken before the request, so the deadline cannot be earlier than this time plus 1000 ms.
  uint64_t before = TickCountMs();
  EXPECT_EQ(p.RequestClose(1000), 1);
  EXPECT_GE(p.CloseDeadline(), before + 1000);
  // A second request keeps the first deadline.
  uint64_t deadline = p.CloseDeadline();
  // If this request moved the deadline to 60 seconds, the loop below would give up after 15 and
  // the test would fail.
  p.RequestClose(60000);
  EXPECT_EQ(p.CloseDeadline(), deadline);

  bool changed = false;
  uint64_t until = TickCountMs() + 15000;
  while (!changed && TickCountMs() < until) {
    // Poll is what carries out the deadline. It returns true on the call that finds the child
    // ended, and until then the state stays psClosing.
    changed = p.Poll();
    if (!changed) {
      EXPECT_EQ(p.State(), psClosing);
      ::usleep(20000);
    }
  }
  ASSERT_TRUE(changed);
  // Shows that the child was not killed early, before its time was up.
  EXPECT_GE(TickCountMs(), deadline);
  EXPECT_EQ(p.State(), psKilled);
  EXPECT_EQ(p.ExitCode(), 1);
  // The change is reported once; a further poll has nothing new to tell.
  EXPECT_FALSE(p.Poll());
}

TEST(Process, CloseWithoutKillWaitsForTheChild) {
  TTempDir dir;
  std::string quit = dir / "quit";
  TTaviProcess p;
  std::string script = WriteScript(dir, "quits.sh", kScriptQuitOnFile);
  ASSERT_TRUE(p.Start(script, {quit}, ""));
  ASSERT_TRUE(WaitForReady(script));
  EXPECT_EQ(p.RequestClose(0), 1);
  // Five polls over about 50 ms must leave the child alone, since the request set no time limit.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(p.Poll());
    ::usleep(10000);
  }
  EXPECT_EQ(p.State(), psClosing);
  // The script ends by itself when this file appears, so the exit code below is its own 0.
  dir.Write("quit", "");
  ASSERT_TRUE(WaitUntilEnded(p));
  EXPECT_EQ(p.State(), psEnded);
  EXPECT_EQ(p.ExitCode(), 0);
}

TEST(Process, SignalDeathAndExitCodesAreRecorded) {
  TTempDir dir;
  struct Case {
    const char* body;
    // A death by signal is recorded as 128 plus the signal number, as shells do: SIGSEGV is 11 on
    // Linux, which gives 139. The state is still psEnded, because the signal did not come from
    // Kill.
    int code;
  } cases[] = {{"exit 7\n", 7}, {"kill -SEGV $$\n", 128 + SIGSEGV}, {"exit 0\n", 0}};
  for (const Case& c : cases) {
    TTaviProcess p;
    ASSERT_TRUE(p.Start(WriteScript(dir, "end.sh", c.body), {}, ""));
    ASSERT_TRUE(WaitUntilEnded(p));
    EXPECT_EQ(p.State(), psEnded) << c.body;
    EXPECT_EQ(p.ExitCode(), c.code) << c.body;
  }
}

TEST(Process, DestroyedObjectLeavesTheChildRunningAndItIsReapedLater) {
  TTempDir dir;
  std::string quit = dir / "quit";
  int pid = 0;
  {
    TTaviProcess p;
    ASSERT_TRUE(p.Start(WriteScript(dir, "quits.sh", kScriptQuitOnFile), {quit}, ""));
    // The number is copied because the object is destroyed at the end of this block while its
    // child still waits for the file.
    pid = p.Pid();
  }
  EXPECT_TRUE(IsProcessAlive(pid));
  dir.Write("quit", "");
  // Once it ends nobody holds its object, yet it must not stay a zombie.
  EXPECT_TRUE(WaitUntilReaped(pid));
}

TEST(Process, EndedChildIsReapedByIsRunning) {
  TTempDir dir;
  TTaviProcess p;
  ASSERT_TRUE(p.Start(WriteScript(dir, "quick.sh", "exit 0\n"), {}, ""));
  ASSERT_TRUE(WaitUntilEnded(p));
  // A child that has ended keeps its process entry until its exit status is collected, so a
  // missing entry proves that this was done.
  EXPECT_FALSE(ProcessEntryExists(p.Pid()));
}

TEST(ProcessInfo, AliveImagePathAndInstanceFiles) {
  TTempDir dir;
  // To kill() 0 and negative numbers mean process groups, not a single process, so neither may
  // count as alive.
  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_FALSE(IsProcessAlive(-5));
  EXPECT_TRUE(IsProcessAlive(::getpid()));
  EXPECT_EQ(ProcessImagePath(::getpid()), ExpandFileName(BinDir() + "tests_modules"));
  EXPECT_EQ(ProcessImagePath(0), "");

  // A child that ended but was not reaped yet is a zombie: not alive.
  {
    TTestChild zombie(WriteScript(dir, "z.sh", "exit 0\n"), {});
    uint64_t until = TickCountMs() + 10000;
    while (IsProcessAlive(zombie.Pid()) && TickCountMs() < until) ::usleep(5000);
    EXPECT_FALSE(IsProcessAlive(zombie.Pid()));
    // The entry still exists although the process is not alive, so the two checks answer different
    // questions. Wait then collects the child.
    EXPECT_TRUE(ProcessEntryExists(zombie.Pid()));
    int code = -1;
    EXPECT_TRUE(zombie.Wait(1000, code));
  }

  TTaviProcess child;
  ASSERT_TRUE(child.Start(WriteScript(dir, "tavicapture", kScriptIgnoreTerm), {}, ""));
  // A script's image is its interpreter, not the script's name.
  struct Case {
    std::string content, name;
    bool running;
    int pid;
  } cases[] = {
      {std::to_string(::getpid()) + "\n", "tests_modules", false, ::getpid()},
      {" " + std::to_string(child.Pid()) + " \r\nmore\n", "sh", false, child.Pid()},
      {std::to_string(child.Pid()), "TaviCapture", false, child.Pid()},
      {"garbage\n", "TaviCapture", false, 0},
      {"", "TaviCapture", false, 0},
  };
  std::string image = ProcessImagePath(child.Pid());
  ASSERT_FALSE(image.empty());
  // Which program stands behind sh differs between systems, so the second row's name is filled in
  // from the running child. Upper case shows that the comparison ignores case.
  cases[1].name = UpperCase(BaseNameWithoutExt(image));
  cases[1].running = true;
  for (const Case& c : cases) {
    std::string file = dir.Write("instance.pid", c.content);
    // Starting from -1 shows that the number is written in every case, and set to 0 when the file
    // gives none.
    int pid = -1;
    EXPECT_EQ(IsProgramRunning(file, c.name, pid), c.running) << c.content << " " << c.name;
    EXPECT_EQ(pid, c.pid) << c.content;
  }
  int pid = -1;
  EXPECT_FALSE(IsProgramRunning(dir / "none.pid", "TaviCapture", pid));
  EXPECT_EQ(pid, 0);
  // The child has to be ended here, because destroying its object would leave it running.
  child.Kill();
}
