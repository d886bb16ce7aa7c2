// A simulated evaluation module of the suite (one program per module, chosen
// with TAVI_SIM_MODULE at build time). With --batch it evaluates its set
// without questions; otherwise it opens its window.

#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdio>

#include "common/TaviFiles.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviTermSignals.h"
#include "modules/TaviModules.h"
#include "sim/TaviSimArgs.h"
#include "sim/TaviSimEval.h"
#include "sim/TaviSimEvalWindow.h"

namespace {

constexpr TTaviModuleId kModule = TAVI_SIM_MODULE;

// The set file's folder wins, then the first image's, then the current directory. The name is
// appended without a separator, so the chosen folder must already end in one: "/data/" gives
// "/data/", the module's name and "-out".
std::string DefaultOut(const TSimSet& set) {
  std::string dir = !set.Path.empty()     ? ExtractFilePath(set.Path)
                    : !set.Images.empty() ? ExtractFilePath(set.Images.front().File)
                                          : IncludeTrailingSeparator(ExpandFileName("."));
  return dir + ModuleDef(kModule).Name + "-out";
}

// The callback ignores its argument and returns an empty string until a termination signal has
// been noted, then the reason for stopping.
TSimProgress StopOnTermSignal() {
  return
      [](int) { return TermSignalled() ? std::string("stopped (close request)") : std::string(); };
}

int Batch(const TSimSet& set, const TSimEvalArgs& args, const TSimBehaviour& b) {
  // Watching has to start before the run, because the stop callback only sees signals noted from
  // here on.
  WatchTermSignals();
  TSimOutcome outcome = RunSimEvaluation(set, args.Out, b, StopOnTermSignal());
  std::printf("%s\n", outcome.Summary.c_str());
  return outcome.ExitCode;
}

// The scripted stand-in of a session by hand: edit and save the set, write
// the result(s), end.
int ScriptedSession(TSimSet& set, const TSimEvalArgs& args, const TSimBehaviour& b) {
  WatchTermSignals();
  if (!set.Path.empty()) {
    // Without scripted edits a counter is raised instead, so the saved set still differs from the
    // one read: a missing "Saves" counts as 0 and becomes 1, then 2 in the next session.
    if (b.Edits.empty())
      set.Ini.WriteInteger("Simulator", "Saves", set.Ini.ReadInteger("Simulator", "Saves", 0) + 1);
    else
      ApplySimEdits(set, b.Edits);
    // The edits went into the set's Ini, so it is parsed again before the evaluations below use
    // the set.
    ParseSimSet(set.Module, set);
    std::string error;
    if (!SaveSimSet(set, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kSimExitFailed;
    }
  }
  std::string out = args.Out.empty() ? DefaultOut(set) : args.Out;
  int code = kSimExitOk;
  // Every round uses the same output folder, and the last one started decides the exit code. With
  // Results = 3 and a signal during the second, the third never starts and the second's code is
  // returned; with 0 the code stays kSimExitOk.
  for (int i = 0; i < b.Results && !TermSignalled(); ++i) {
    TSimOutcome outcome = RunSimEvaluation(set, out, b, StopOnTermSignal());
    std::printf("%s\n", outcome.Summary.c_str());
    code = outcome.ExitCode;
  }
  return code;
}

// A batch run whose set cannot be read still leaves a contract saying why.
int SetUnreadable(const TSimEvalArgs& args, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", ModuleDef(kModule).Name.c_str(), error.c_str());
  if (args.Batch && !args.Out.empty()) {
    TTaviIniFile ini;
    ini.WriteInteger("Result", "Contract", 1);
    ini.WriteString("Result", "Module", ModuleDef(kModule).Name);
    ini.WriteString("Result", "Status", "failed");
    ini.WriteString("Result", "Warnings", error);
    ini.WriteString("Result", "Set", ExpandFileName(args.Job));
    std::string out = IncludeTrailingSeparator(ExpandFileName(args.Out));
    std::string saveError;
    if (ForceDirectories(out) && !ini.SaveFile(out + "result.ini", saveError))
      std::fprintf(stderr, "result.ini not written: %s\n", saveError.c_str());
  }
  // The usage code is returned whether or not a result.ini was written.
  return kSimExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> argList(argv + 1, argv + argc);
  TSimEvalArgs args;
  std::string error;
  if (!ParseSimEvalArgs(kModule, argList, args, error)) {
    std::fprintf(stderr, "%s: %s\n", ModuleDef(kModule).Name.c_str(), error.c_str());
    return kSimExitUsage;
  }
  TSimBehaviour behaviour = SimBehaviourFromEnv();
  if (behaviour.Hang) {
    std::signal(SIGTERM, SIG_IGN);                      // a module that hangs
    if (!args.Out.empty()) ForceDirectories(args.Out);  // as a batch begins
    // pause() returns after a handled signal, hence the endless loop.
    for (;;) ::pause();
  }
  TSimSet set;
  set.Module = kModule;
  if (!args.Job.empty()) {
    if (!ReadSimSet(kModule, args.Job, set, error)) return SetUnreadable(args, error);
  } else {
    SetSimImages(set, args.Images);
  }
  // Batch is tested first and so wins over a scripted session; both return before QApplication
  // exists.
  if (args.Batch) return Batch(set, args, behaviour);
  if (behaviour.Interactive) return ScriptedSession(set, args, behaviour);

  QApplication app(argc, argv);
  // Declared after app, so the window is destroyed before it, as Qt requires of widgets.
  TSimEvalWindow window(set, args, behaviour);
  CloseOnTermSignals([&window] { window.close(); });
  window.show();
  return app.exec();
}
