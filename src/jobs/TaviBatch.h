#pragma once
// Evaluating a job in one of the evaluation modules: opened in the module by
// hand (the saved set and any result are taken over when it closes), or as a
// batch that writes into a work folder, is watched against a time limit, can
// be stopped and finally ended, and whose outputs replace the module's output
// folder of the job. Driven by the job page's tick; the page (or tavi-tool)
// is the host that owns the job and shows what happens.

#include <cstdint>
#include <functional>
#include <string>

#include "jobs/TaviJob.h"
#include "jobs/TaviSetAdapters.h"
#include "modules/TaviModules.h"
#include "results/TaviRunResult.h"

class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

enum TTaviRunMode { rmIdle, rmInteractive, rmBatch };

struct TTaviRunState {
  TTaviRunMode RunMode = rmIdle;
  TTaviModuleId RunModule = lmRonchi;
  std::string RunSetPath;
  std::string RunDir;     // the "--out=" folder; after a batch the one holding the outputs
  std::string RunOutDir;  // the module's output folder of the job (batch)
  std::string SetStamp;   // of the set when the module was opened (interactive)
  std::string ResultStamp;
  uint64_t StartTick = 0;
  uint64_t StopTick = 0;  // first stop request; 0 = none
  bool Killed = false;
  bool HadResult = false;   // the job was "done" with a result when the batch started
  bool NewResult = false;   // this run has taken over a result that succeeded
  TTaviProfile RunProfile;  // the profile of the set the module was given
};

// What a run needs of its host (the job page, tavi-tool), which owns the job:
// besides the take-over context (the open job, its log, the job changed),
// the module chosen, the save of the job, and where the run's outcome goes.
class TTaviRunHost : public TTaviTakeOverContext {
 public:
  // False when no module is chosen.
  virtual bool ChosenModule(TTaviModuleId& module) = 0;
  // The job saved with what the host holds of it unsaved; not silent
  // reports its own errors.
  virtual bool SaveJob(bool silent) = 0;
  virtual void ImagesChanged() = 0;
  virtual void ResultChanged() = 0;
  // A run (or measurement) started or ended: what may be done now changed.
  virtual void RunChanged() = 0;
  // What the run does now, for the user.
  virtual void ShowStatus(const std::string& text) = 0;
};

class TTaviBatchRun {
 public:
  TTaviBatchRun(TTaviRunHost& host, TTaviSettings& settings, TTaviRunner& runner, TTaviUserIo& io);

  // Monotonic milliseconds; tests shorten time with their own clock.
  std::function<uint64_t()> Clock;
  // Renames a folder; tests make it refuse as a folder held open elsewhere would.
  std::function<bool(const std::string& from, const std::string& to)> MoveFolder;

  // Checks the job and writes the set; true when the module may be started.
  bool PrepareRun(TTaviModuleId& module, std::string& setPath);
  void OpenInModule(bool setup);
  // Starts a batch, or opens the module to complete a job without its set,
  // or stops the running batch.
  void EvaluateBatch();
  void StopRun();
  // One tick of the run: results of an interactive run, time limits, the end.
  void PollRun();
  void ModuleEnded();
  void BatchEnded(int code);
  void TakeOverResult(int code);
  // The program closes during a batch: the job keeps "done" when it had a
  // result, else becomes "interrupted" (in memory; the page saves it).
  void MarkInterrupted();

  const TTaviRunState& State() const { return state_; }
  TTaviRunMode Mode() const { return state_.RunMode; }
  bool IsBatch() const { return state_.RunMode == rmBatch; }

 private:
  std::string ModuleName() const;
  std::string ModuleCaption() const;
  void SaveJobQuietly(TTaviJob& job);
  bool StartModule(const std::vector<std::string>& args);
  void MoveOutputsIntoPlace();
  std::vector<std::string> ResultLines(int code, const TTaviRunResult& r) const;

  TTaviRunHost& host_;
  TTaviSettings& settings_;
  TTaviRunner& runner_;
  TTaviUserIo& io_;
  TTaviRunState state_;
};

// "0:42", "12:05", "1:02:03": a running time for the status line.
std::string ElapsedText(uint64_t ms);
// The status line of a running batch: the module, the time since its start
// and what the module does (runs; asked to stop, and when it is ended).
std::string BatchStatusText(const std::string& module, uint64_t elapsedMs, bool stopping,
                            uint64_t sinceStopMs, bool killed, int closeTimeoutSec);

// The "--parent-pid=" value: this process's id in decimal.
std::string OwnPidText();
// yyMMdd-HHmmss of a local date-time, for folders of outputs that could not
// be moved into place.
std::string FolderTimeStamp(double localTime);
