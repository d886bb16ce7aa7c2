#pragma once
// The simulated evaluation of a set: it takes a while (watching the "stop"
// file of its output folder), then writes the wavefront map, the protocol
// and the result contract "result.ini". Environment variables let tests ask
// for the ways a real module can misbehave (see suite/README.md).

#include <functional>
#include <string>

#include "sim/TaviSimSet.h"

struct TSimBehaviour {
  int DelayMs = 800;          // TAVI_SIM_DELAY_MS: how long an evaluation takes
  int FailCode = 0;           // TAVI_SIM_FAIL: end with this code, leaving nothing
  bool Hang = false;          // TAVI_SIM_HANG: never end, ignore SIGTERM and "stop"
  bool NoContract = false;    // TAVI_SIM_NO_CONTRACT: map and protocol, no result.ini
  std::string Status = "ok";  // TAVI_SIM_STATUS: the contract's Status
  std::string Warnings;       // TAVI_SIM_WARNINGS
  int ExitCode = -1;          // TAVI_SIM_EXIT_CODE: the final code (-1: by outcome)
  bool Interactive = false;   // TAVI_SIM_INTERACTIVE: a scripted session instead of a window
  std::string Edits;          // TAVI_SIM_EDIT: "Section/Key=Value;..." saved into the set
  int Results = 1;            // TAVI_SIM_RESULTS: results written by the scripted session
};

TSimBehaviour SimBehaviourFromEnv();

// Exit codes of the simulated modules.
inline constexpr int kSimExitOk = 0;
inline constexpr int kSimExitFailed = 1;   // the evaluation failed (see result.ini)
inline constexpr int kSimExitUsage = 2;    // bad command line or unreadable set
inline constexpr int kSimExitStopped = 5;  // "stop" file or close request

// Called about every 20 ms with the progress in percent; returns a reason to
// stop ("" to go on).
using TSimProgress = std::function<std::string(int percent)>;

struct TSimOutcome {
  int ExitCode = kSimExitOk;
  std::string Summary;  // one line for the window or the console
};

// Evaluates set into outDir (created when missing).
TSimOutcome RunSimEvaluation(const TSimSet& set, const std::string& outDir, const TSimBehaviour& b,
                             const TSimProgress& progress);

// The file names the evaluation writes for a set (without folder).
std::string SimOutputBase(const TSimSet& set);
