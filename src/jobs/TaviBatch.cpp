/*
 * Runs a module as a separate process on the open job and brings its settings and results back
 * into the job. OpenInModule starts it for interactive work and EvaluateBatch starts it
 * unattended; both go through PrepareRun and then record the run in state_. From there PollRun has
 * to be called repeatedly: it notices new results, enforces the time limits and, once the process
 * is gone, hands over to ModuleEnded. A batch writes into a work folder of its own, which replaces
 * the output folder only after success, so a failed run leaves earlier outputs alone.
 */
#include "jobs/TaviBatch.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/TaviDateTime.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJobResults.h"
#include "modules/TaviRunner.h"

namespace fs = std::filesystem;

namespace {

const char* const kCreateOrOpen = "Create or open a job first (New, Open, From set).";

// Reports failure through the return value instead of an exception. A rename does not copy, so it
// fails between different file systems.
bool RenameFolder(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(fs::path(from), fs::path(to), ec);
  return !ec;
}

// A folder that does not exist counts as removed, since remove_all does not treat that as an
// error.
bool RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::path(ExcludeTrailingSeparator(path)), ec);
  return !ec && !PathExists(ExcludeTrailingSeparator(path));
}

// The job holds the stored set of that module.
bool HoldsSetOf(const TTaviJob& job, const std::string& name) {
  return SameText(job.SetModule, name) && !job.SetSections.empty();
}

}  // namespace

std::string OwnPidText() { return std::to_string(static_cast<long>(::getpid())); }

// 3,725,000 ms gives "1:02:05" and 65,000 ms gives "1:05"; the hours appear only from one hour on.
std::string ElapsedText(uint64_t ms) {
  uint64_t s = ms / 1000;
  if (s >= 3600) return Format("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return Format("%d:%02d", s / 60, s % 60);
}

// The killed state is tested before the countdown, so no remaining time is shown once the module
// has been ended.
std::string BatchStatusText(const std::string& module, uint64_t elapsedMs, bool stopping,
                            uint64_t sinceStopMs, bool killed, int closeTimeoutSec) {
  std::string elapsed = ElapsedText(elapsedMs);
  if (!stopping) return Format("Evaluating in %s ... %s - the module runs", module, elapsed);
  if (killed) return Format("Stopping %s ... %s - ended, waiting for it to go", module, elapsed);
  // With a limit of 30 s and 12,500 ms since the request, 30 - 12 = 18 s are left. The signed
  // types let the difference go below zero, where it is then held at 0.
  long long left = std::max<long long>(0, static_cast<long long>(std::max(closeTimeoutSec, 0)) -
                                              static_cast<long long>(sinceStopMs / 1000));
  return Format("Stopping %s ... %s - asked to stop; ended in %d s unless it stops", module,
                elapsed, left);
}

// Two digits for each part, the year included, so the text has a fixed width and sorts by time
// within a century.
std::string FolderTimeStamp(double localTime) {
  TTaviDateParts p = DecodeDateTime(localTime);
  return Format("%02d%02d%02d-%02d%02d%02d", p.Year % 100, p.Month, p.Day, p.Hour, p.Minute,
                p.Second);
}

TTaviBatchRun::TTaviBatchRun(TTaviRunHost& host, TTaviSettings& settings, TTaviRunner& runner,
                             TTaviUserIo& io)
    : Clock(TickCountMs),
      MoveFolder(RenameFolder),
      host_(host),
      settings_(settings),
      runner_(runner),
      io_(io) {}

// The name and caption follow state_.RunModule, so they fit the current run only after the
// starting method has set it.
std::string TTaviBatchRun::ModuleName() const { return ModuleDef(state_.RunModule).Name; }
std::string TTaviBatchRun::ModuleCaption() const { return ModuleDef(state_.RunModule).Caption; }

// A failed save is only logged, so the end of a run is still carried through.
void TTaviBatchRun::SaveJobQuietly(TTaviJob& job) {
  std::string error;
  if (!job.Save(error)) host_.Log("job not saved: " + error);
}

// Checks in turn that a job is open, a module is chosen, the job is saved, its images are in order
// and the module is installed and not running; only then is the set written. It returns false at
// the first obstacle and starts nothing itself. When it returns true, setPath names the set that
// was written.
bool TTaviBatchRun::PrepareRun(TTaviModuleId& module, std::string& setPath) {
  setPath.clear();
  TTaviJob* job = host_.OpenJob();
  if (!job) {
    io_.Message(TTaviMessageKind::Information, "Job", kCreateOrOpen);
    return false;
  }
  if (!host_.ChosenModule(module)) return false;
  if (!host_.SaveJob(false)) return false;
  if (job->CheckImages() != 0) {
    host_.ImagesChanged();
    if (io_.Ask(TTaviMessageKind::Warning, "Job", "Some images are missing or changed. Continue?",
                TTaviQuestion::YesNo) != TTaviAnswer::Yes)
      return false;
  }
  const std::string caption = ModuleDef(module).Caption;
  if (runner_.ModuleInfo(module).Path.empty()) {
    io_.Message(TTaviMessageKind::Error, "Job", caption + " was not found (page Modules).");
    return false;
  }
  if (runner_.IsRunning(module)) {
    io_.Message(TTaviMessageKind::Information, "Job", caption + " is running - close it first.");
    return false;
  }
  std::string error;
  if (!WriteJobSet(*job, module, setPath, error)) {
    io_.Message(TTaviMessageKind::Error, "Job", "Set not written: " + error);
    return false;
  }
  // Kept from the moment the set is written, so the result is recorded with the profile it was
  // computed from even if the job's profile changes during the run.
  state_.RunProfile = job->Profile;
  return true;
}

// Starts state_.RunModule, so callers set that first. On failure it has already shown the message,
// and the callers return before they change RunMode.
bool TTaviBatchRun::StartModule(const std::vector<std::string>& args) {
  std::string message;
  if (runner_.Start(state_.RunModule, args, message)) return true;
  io_.Message(TTaviMessageKind::Error, "Job", message);
  return false;
}

// With setup the module is asked to complete settings the job lacks. In both cases the changed set
// comes back in ModuleEnded, when the module is closed.
void TTaviBatchRun::OpenInModule(bool setup) {
  TTaviModuleId module = lmRonchi;
  std::string setPath;
  if (!PrepareRun(module, setPath)) return;
  TTaviJob& job = *host_.OpenJob();
  const TTaviModuleDef& def = ModuleDef(module);
  std::string out = job.OutFolder(def.Name);
  ForceDirectories(out);
  // ResultStamp is cleared below, so PollRun would take a result.ini left from an earlier run for
  // a new one.
  DeleteFileIfExists(out + "result.ini");
  DeleteFileIfExists(out + "stop");
  std::vector<std::string> args = {"--job=" + setPath, "--out=" + ExcludeTrailingSeparator(out),
                                   "--parent-pid=" + OwnPidText()};
  if (setup) args.push_back("--setup");
  state_.RunModule = module;
  if (!StartModule(args)) return;
  state_.RunMode = rmInteractive;
  state_.NewResult = false;
  state_.RunSetPath = setPath;
  state_.RunDir = out;
  // Taken after PrepareRun has written the set; a different stamp at the end means that the set
  // was saved again in the meantime.
  state_.SetStamp = FileStamp(setPath);
  state_.ResultStamp.clear();
  if (setup) {
    host_.ShowStatus("Complete the test parameters in " + def.Name +
                     " and Analyze there - the set is taken over when the module is closed");
    host_.Log("the job has no settings of the method: " + def.Caption +
              " opened to complete them: " + setPath);
  } else {
    host_.ShowStatus("Open in " + def.Name + " (Save set there to keep the changes)");
    host_.Log("opened in " + def.Caption + ": " + setPath);
  }
  host_.RunChanged();
}

// Works as a switch: during a batch a second call asks it to stop. If the job does not hold the
// settings of the chosen module, the module is opened for setup instead of running a batch.
void TTaviBatchRun::EvaluateBatch() {
  if (state_.RunMode == rmBatch) {
    StopRun();
    return;
  }
  TTaviJob* job = host_.OpenJob();
  TTaviModuleId chosen = lmRonchi;
  // Without a job or a chosen module this is skipped, and PrepareRun below deals with it.
  if (job && host_.ChosenModule(chosen)) {
    const std::string name = ModuleDef(chosen).Name;
    if (!HoldsSetOf(*job, name)) {
      // The question is asked only when settings of another module would be replaced; a job
      // without settings goes straight to setup.
      if (!job->SetSections.empty()) {
        std::string question = Format(
            "The job has the settings of the method of %s, not of %s. %s opens to complete its "
            "settings (they replace those of %s when the module is closed). Continue?",
            job->SetModule, name, name, job->SetModule);
        if (io_.Ask(TTaviMessageKind::Confirmation, "Evaluate", question, TTaviQuestion::YesNo) !=
            TTaviAnswer::Yes)
          return;
      }
      OpenInModule(true);
      return;
    }
  }
  TTaviModuleId module = lmRonchi;
  std::string setPath;
  if (!PrepareRun(module, setPath)) return;
  job = host_.OpenJob();
  const TTaviModuleDef& def = ModuleDef(module);
  std::string out = job->OutFolder(def.Name);
  // A sibling of the output folder: "a/b/" gives "a/b.run/". Renaming it is then enough to put the
  // outputs in place.
  std::string work = ExcludeTrailingSeparator(out) + ".run/";
  // The old work folder has to be gone completely, or BatchEnded could read a result.ini from an
  // earlier run.
  if ((PathExists(ExcludeTrailingSeparator(work)) && !RemoveTree(work)) ||
      !ForceDirectories(work)) {
    io_.Message(TTaviMessageKind::Error, "Job", "cannot create the work folder " + work);
    return;
  }
  state_.RunModule = module;
  if (!StartModule({"--job=" + setPath, "--out=" + ExcludeTrailingSeparator(work), "--batch",
                    "--parent-pid=" + OwnPidText()}))
    return;
  state_.RunMode = rmBatch;
  state_.StartTick = Clock();
  state_.StopTick = 0;
  state_.Killed = false;
  state_.NewResult = false;
  state_.RunSetPath = setPath;
  state_.RunDir = work;
  state_.RunOutDir = out;
  // Has to be read before State is overwritten in the next line. BatchEnded and MarkInterrupted
  // use it to decide whether the job goes back to "done".
  state_.HadResult = job->State == "done" && !job->Result.empty();
  job->State = "running";
  host_.ShowStatus("Evaluating in " + def.Name + " ...");
  host_.Log("batch in " + def.Caption + ": " + setPath + " -> " + out);
  host_.RunChanged();
}

// Asks the module to stop by means of a file in its run folder; nothing is killed here. Even if
// the file cannot be written the deadline starts, so PollRun ends the module later. Repeated calls
// write the file again but do not extend the deadline.
void TTaviBatchRun::StopRun() {
  std::string stopFile = state_.RunDir + "stop";
  std::string error;
  const std::string problem = WriteFileProblem(stopFile, "stop\n");
  if (!problem.empty()) host_.Log("stop file not written: " + problem);
  // The kill deadline counts from the first request; a tick of 0 would read as none.
  if (state_.StopTick == 0) state_.StopTick = std::max<uint64_t>(Clock(), 1);
  host_.ShowStatus("Stopping ...");
  host_.Log("stop requested: " + stopFile);
}

// One step of watching the run, without waiting. For a running batch each call does one of three
// things: request a stop at the time limit, kill after the grace period, or refresh the status.
void TTaviBatchRun::PollRun() {
  if (state_.RunMode == rmIdle) return;
  if (state_.RunMode == rmInteractive) {
    std::string stamp = FileStamp(state_.RunDir + "result.ini");
    if (!stamp.empty() && stamp != state_.ResultStamp) {
      // Remembered so that the same file is not taken over again at the next poll, while a later
      // result from the still open module is.
      state_.ResultStamp = stamp;
      TakeOverResult(0);
    }
  } else if (runner_.IsRunning(state_.RunModule)) {
    uint64_t now = Clock();
    int limitMin = settings_.BatchTimeoutMin;
    // A limit below 1 minute switches this off; 5 minutes are 300,000 ms. The test of StopTick
    // makes the request go out once.
    if (state_.StopTick == 0 && limitMin >= 1 &&
        now - state_.StartTick > static_cast<uint64_t>(limitMin) * 60000) {
      host_.Log(Format("batch: time limit %d min exceeded", limitMin));
      StopRun();
    } else if (state_.StopTick != 0 && !state_.Killed &&
               now - state_.StopTick >
                   static_cast<uint64_t>(std::max(settings_.CloseTimeoutSec, 0)) * 1000) {
      host_.Log(ModuleCaption() + " did not stop within " +
                std::to_string(settings_.CloseTimeoutSec) + " s - ended");
      runner_.Kill(state_.RunModule);
      // Keeps later polls from killing again while the process is still going away.
      state_.Killed = true;
    } else {
      // Long work shows itself: the time and what the module does.
      host_.ShowStatus(BatchStatusText(ModuleName(), now - state_.StartTick, state_.StopTick != 0,
                                       state_.StopTick ? now - state_.StopTick : 0, state_.Killed,
                                       settings_.CloseTimeoutSec));
    }
  }
  // Asked after the steps above, so a module that went away during this poll is handled at once.
  if (state_.RunMode != rmIdle && !runner_.IsRunning(state_.RunModule)) ModuleEnded();
}

// Closes the run in either mode. RunMode becomes idle only after the results have been dealt with.
void TTaviBatchRun::ModuleEnded() {
  if (state_.RunMode == rmInteractive) {
    // The set is read back only if its stamp has changed since the start. This comes before the
    // result, which is then recorded with the new profile.
    const bool setTaken =
        FileStamp(state_.RunSetPath) != state_.SetStamp && TakeOverSet(host_, state_.RunSetPath);
    TTaviJob* job = host_.OpenJob();
    // The set saved in the module is what its later results were computed with.
    if (setTaken && job) state_.RunProfile = job->Profile;
    // Catches a result written after the last poll. One already seen is taken again if the job
    // holds no result by now.
    std::string stamp = FileStamp(state_.RunDir + "result.ini");
    if (job && !stamp.empty() && (stamp != state_.ResultStamp || job->Result.empty()))
      TakeOverResult(0);
    host_.ShowStatus(ModuleName() + " closed");
  } else if (state_.RunMode == rmBatch) {
    BatchEnded(runner_.Process(state_.RunModule).ExitCode());
  }
  state_.RunMode = rmIdle;
  host_.RunChanged();
}

// Success needs exit code 0 and a result that says Ok. After a failure an earlier result stays in
// the job and its state returns to "done"; without one the failure itself is recorded. The failed
// outputs stay in the work folder until the next batch in this module clears it.
void TTaviBatchRun::BatchEnded(int code) {
  TTaviRunResult r = ReadRunResult(state_.RunDir);
  if (code == 0 && !r.ContractRead) {
    host_.Log(ModuleName() + ": the batch ended without result.ini - taken as failed");
    // Exit code 0 without a readable result.ini must not pass as success, so the code is changed
    // before it is tested and reported.
    code = 1;
  }
  if (code != 0 || !r.Ok) {
    TTaviJob* job = host_.OpenJob();
    if (state_.HadResult && job) {
      job->State = "done";
      SaveJobQuietly(*job);
      std::string status = Format("Failed (exit code %d): ", code) + RunResultText(r) +
                           " - the previous result kept";
      host_.ShowStatus(status);
      host_.Log(ModuleName() + ": " + status + " (outputs in " + state_.RunDir + ")");
      host_.ResultChanged();
    } else {
      TakeOverResult(code);
    }
    return;
  }
  // The move comes first because it may change state_.RunDir, from which TakeOverResult reads the
  // result and its file paths.
  MoveOutputsIntoPlace();
  TakeOverResult(code);
}

// Sets the present output folder aside as ".old", renames the work folder to its name and then
// deletes the old one. If a step fails the old folder is put back and the new outputs get a folder
// with a time stamp. If that fails too, RunDir still names the work folder, and the result is read
// there.
void TTaviBatchRun::MoveOutputsIntoPlace() {
  const std::string run = ExcludeTrailingSeparator(state_.RunDir);
  const std::string out = ExcludeTrailingSeparator(state_.RunOutDir);
  const std::string old = out + ".old";
  // A leftover ".old" folder with files in it would make the rename below fail.
  if (PathExists(old)) RemoveTree(old);
  bool outAway = !PathExists(out) || MoveFolder(out, old);
  bool moved = outAway && MoveFolder(run, out);
  if (moved) {
    state_.RunDir = state_.RunOutDir;
    if (PathExists(old)) RemoveTree(old);
    return;
  }
  // Undoes the first rename, but only if the output folder was really moved and nothing has taken
  // its place.
  if (outAway && PathExists(old) && !PathExists(out)) MoveFolder(old, out);
  std::string alt = out + "-" + FolderTimeStamp(NowLocal());
  if (MoveFolder(run, alt)) state_.RunDir = IncludeTrailingSeparator(alt);
  host_.Log("outputs not moved into " + state_.RunOutDir + " - taken over from " + state_.RunDir);
}

// Builds the job's result as "key=value" lines. An open job is required, which TakeOverResult has
// checked.
std::vector<std::string> TTaviBatchRun::ResultLines(int code, const TTaviRunResult& r) const {
  const TTaviJob& job = *host_.OpenJob();
  std::vector<std::string> lines;
  auto add = [&](const std::string& key, const std::string& value) {
    if (!value.empty()) lines.push_back(key + "=" + value);
  };
  // A value that is NaN or infinite gives no line at all, just as an empty text does.
  auto number = [&](const std::string& key, double value) {
    if (std::isfinite(value)) add(key, FloatText(value));
  };
  add("Module", ModuleName());
  add("Time", DateTimeText(NowLocal()));
  add("ExitCode", std::to_string(code));
  add("Summary", RunResultText(r));
  if (r.ContractRead) {
    add("Status", r.Status);
    add("Reliability", r.Reliability);
  }
  number("RmsNm", r.RmsNm);
  number("PvNm", r.PvNm);
  number("Strehl", r.Strehl);
  add("Wft", job.JobRelativePath(r.WftFile));
  add("Protocol", job.JobRelativePath(r.ProtocolFile));
  // Numbers start at 1 and follow the position in ValueLines: "a", "", "b" gives Line1 and Line3,
  // because the empty one is left out by add.
  for (size_t i = 0; i < r.ValueLines.size(); ++i)
    add("Line" + std::to_string(i + 1), r.ValueLines[i]);
  for (const std::string& line : ResultProfileLines(state_.RunProfile)) lines.push_back(line);
  return lines;
}

// Replaces the job's result with what the run folder holds now, for failures too, and does nothing
// when no job is open. Result and state are both set before the save, so they reach the file
// together.
void TTaviBatchRun::TakeOverResult(int code) {
  TTaviJob* job = host_.OpenJob();
  if (!job) return;
  TTaviRunResult r = ReadRunResult(state_.RunDir);
  job->Result = ResultLines(code, r);
  bool failed = code != 0 || !r.Ok;
  job->State = failed ? "failed" : "done";
  // Set only on success; a failed take-over leaves the flag as it was.
  if (!failed) state_.NewResult = true;
  SaveJobQuietly(*job);
  std::string status = failed ? Format("Failed (exit code %d): ", code) + RunResultText(r)
                              : "Done: " + RunResultText(r);
  host_.ShowStatus(status);
  host_.Log(ModuleName() + ": " + status);
  host_.ResultChanged();
}

// Affects only a job whose batch is still under way, and changes the state in memory without
// saving. An earlier result makes it "done" again, since that result is still in the job.
void TTaviBatchRun::MarkInterrupted() {
  TTaviJob* job = host_.OpenJob();
  if (job && state_.RunMode == rmBatch) job->State = state_.HadResult ? "done" : "interrupted";
}
