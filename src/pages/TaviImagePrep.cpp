/*
 * Carries out the image actions of the job page on the open job in place. Each action returns when
 * there is no job or a long action is running; otherwise it changes the job, saves it through the
 * page, reports and has the list shown again. Scoring and stacking hold a TBusyScope, because they
 * let the window's events run in between and busy_ then keeps a second action out. Stacking also
 * hands each group to a worker thread, which reads a copy; the job itself changes on the window's
 * thread.
 */
#include "pages/TaviImagePrep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "analysis/TaviFrameQuality.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"
#include "jobs/TaviJobCalib.h"
#include "jobs/TaviJobPrep.h"
#include "jobs/TaviJobStack.h"

// Busy, the busy cursor and a waiting preview for the length of a long
// action, reset also when it ends early; the buttons follow both ways.
class TTaviImagePrep::TBusyScope {
 public:
  // busy_ is set before UpdateButtons, which asks the page for Busy() to decide what is enabled.
  explicit TBusyScope(TTaviImagePrep& prep) : prep_(prep), cursor_(prep.page_.Io()) {
    prep_.busy_ = true;
    prep_.images_.PausePreview(true);
    prep_.page_.UpdateButtons();
  }
  // ShowPreview returns at once while the preview is paused, so an action must leave this scope
  // before it shows the preview.
  ~TBusyScope() {
    prep_.busy_ = false;
    prep_.images_.PausePreview(false);
    prep_.page_.UpdateButtons();
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TTaviImagePrep& prep_;
  TTaviBusyScope cursor_;
};

TTaviImagePrep::TTaviImagePrep(TTaviJobPageHost& page, TTaviJobImageList& images,
                               std::function<bool()> roddierChosen)
    : page_(page), images_(images), roddierChosen_(std::move(roddierChosen)) {}

void TTaviImagePrep::AfterChange() {
  page_.SaveJobFromPage(true);
  images_.Refresh();
  page_.UpdateButtons();
}

void TTaviImagePrep::Report(const std::string& line) {
  page_.Log(line);
  page_.SetRunState(line);
}

void TTaviImagePrep::ShowProgress(const std::string& text) {
  page_.SetRunState(text);
  // Handlers of the page can run inside this call; that is why the actions test busy_ first.
  page_.Io().ProcessEvents();
}

void TTaviImagePrep::EvaluateQuality() {
  TTaviJob* job = page_.Job();
  if (!job || job->Images.empty() || busy_) return;
  page_.ClearProblem();
  // Declared outside the block, so that the counts outlive the busy scope.
  TTaviQualityRun run;
  {
    TBusyScope busy(*this);
    run = EvaluateJobQuality(
        *job, [this](const std::string& line) { page_.Log(line); },
        [this](const std::string& line) { ShowProgress(line); });
  }
  page_.SaveJobFromPage(true);
  Report(QualityRunText(run.Evaluated, run.NotReadable));
  images_.Refresh();
  images_.ShowPreview();  // its caption shows the score
  page_.UpdateButtons();
}

void TTaviImagePrep::KeepBestImages() {
  TTaviJob* job = page_.Job();
  if (!job || busy_) return;
  page_.ClearProblem();
  const int percent = page_.View().KeepPercent();
  TTaviKeepRun run;
  // The leading :: is needed: a plain KeepBestImages would find this method, which takes no
  // arguments. On false nothing is saved and the user is asked to evaluate the quality first.
  if (!::KeepBestImages(*job, percent, run)) {
    page_.Io().Message(TTaviMessageKind::Information, "Job", kEvaluateQualityFirst);
    return;
  }
  page_.SaveJobFromPage(true);
  Report(KeepBestText(percent, run));
  images_.Refresh();
  images_.ShowPreview();
}

void TTaviImagePrep::ToggleUse() {
  TTaviJob* job = page_.Job();
  if (!job || busy_) return;
  page_.ClearProblem();
  const std::vector<int> selected = page_.View().SelectedImages();
  if (selected.empty()) return;
  ::ToggleUse(*job, selected);
  page_.SaveJobFromPage(true);
  images_.Refresh();
  // Refresh fills the rows anew and may lose the selection, so the images picked at the start are
  // selected again before the preview is drawn.
  page_.View().SelectImages(selected);
  images_.ShowPreview();
  page_.UpdateButtons();
}

// Plans all groups, asks once for the lot, then stacks one after the other. A group that fails is
// logged and the rest go on.
void TTaviImagePrep::StackGroups() {
  TTaviJob* job = page_.Job();
  if (!job || busy_) return;
  page_.ClearProblem();
  std::vector<TTaviStackPlan> plans;
  std::vector<std::string> sizes, stacked, stackedLines;
  for (TTaviStackPlan& p : PlanStackGroups(*job)) {
    // This test comes first, so a stacked group is set aside whatever its size. Of a group stacked
    // already, one of 5 frames and one of a single frame, only the 5 are planned; the single frame
    // is passed over silently.
    if (StackedAlready(p)) {
      stacked.push_back(StackNames(*job, p.Stacks));
      stackedLines.push_back("stack: " + StackedAlreadyText(*job, p));
    } else if (p.Frames.size() >= 2) {
      sizes.push_back(std::to_string(p.Frames.size()));
      plans.push_back(std::move(p));
    }
  }
  if (plans.empty()) {
    page_.Io().Message(
        TTaviMessageKind::Information, "Job",
        stacked.empty()
            ? "No group of at least 2 used images with the same settings of the method."
            : "No new images to stack: stacked already (" + JoinText(stacked, ", ") + ").");
    return;
  }
  const int methodIndex = page_.View().StackMethodIndex();
  TTaviStackOptions options = DefaultStackOptions();
  // Keeps the enum value and the lookup in StackMethodItems within 0 to 5; an index of -1 becomes
  // 0.
  options.Method = static_cast<TTaviStackMethod>(std::clamp(methodIndex, 0, 5));
  options.MaskTrails = page_.View().TrailsChecked();
  const int n = static_cast<int>(plans.size());
  const std::string question = Format(
      "Stack %d group(s) of images (%s) by %s? The stacks are added to the job and replace their "
      "images in the set (Use / reject returns them).",
      n, JoinText(sizes, ", "), StackMethodItems()[static_cast<size_t>(options.Method)]);
  if (page_.Io().Ask(TTaviMessageKind::Confirmation, "Job", question, TTaviQuestion::YesNo) !=
      TTaviAnswer::Yes)
    return;
  // Logged only after a Yes, so a declined question leaves nothing in the log.
  for (const std::string& line : stackedLines) page_.Log(line);
  // Asked once before the loop: the events run during stacking could change the chosen module, and
  // the groups must be treated alike. Without a callback it is false.
  const bool defocused = roddierChosen_ && roddierChosen_();
  int made = 0;
  {
    TBusyScope busy(*this);
    for (int g = 1; g <= n; ++g) {
      const std::string step = Format("stack %d / %d", g, n);
      ShowProgress(step);
      TTaviGroupStack result;
      std::string error;
      if (!StackOnWorker(*job, plans[static_cast<size_t>(g - 1)], options, defocused, step, result,
                         error)) {
        page_.Log(Format("stack of group %d not made: %s", g, error));
        continue;
      }
      // The worker has ended here, so the job may change. The next group's copy is taken after
      // this and contains the new stack.
      const int index = AddStackToJob(*job, result.Indices, result.FileName, result.Replaced);
      job->Images[static_cast<size_t>(index)].Quality = MeasureFrameQuality(result.Stack.Image, 0);
      ++made;
      page_.Log(Format("stack %s: %s", ExtractFileName(result.FileName), result.Message));
    }
  }
  AfterChange();
  images_.ShowPreview();  // its caption tells that the image is in a stack
  Report(Format("%d stack(s) added to the job", made));
}

// Returns what StackGroup returned, or throws here what it threw on the worker. The worker writes
// result and error, so the caller must not touch them before this returns.
bool TTaviImagePrep::StackOnWorker(const TTaviJob& job, const TTaviStackPlan& plan,
                                   const TTaviStackOptions& options, bool defocused,
                                   const std::string& step, TTaviGroupStack& result,
                                   std::string& error) {
  // The worker reads a copy: the window's thread may change the job meanwhile
  // (a profile field typed into), and the stack does not depend on that.
  const TTaviJob snapshot = job;
  std::mutex mutex;
  std::string line;  // the latest progress line, not shown yet
  // Only done and, under the mutex, line are shared while the worker runs. ok and failure are
  // plain variables, read after the join.
  std::atomic<bool> done{false};
  bool ok = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      ok = StackGroup(snapshot, plan, options, lsaAuto, defocused, result, error,
                      [&](const std::string& text) {
                        std::lock_guard<std::mutex> lock(mutex);
                        line = text;
                      });
    } catch (...) {
      // An exception that left the thread's function would end the program, so it is kept and
      // thrown again on the window's thread.
      failure = std::current_exception();
    }
    // Reached after success and after an exception alike; otherwise the loop below would wait
    // forever.
    done = true;
  });
  // Joined on every way out: an event handler that throws must not leave the
  // worker running over the copy that is about to go.
  struct TJoin {
    std::thread& Thread;
    ~TJoin() {
      // After the normal join below the thread is no longer joinable and nothing happens here. On
      // an early exit this runs before worker is destroyed, as destroying a joinable std::thread
      // ends the program.
      if (Thread.joinable()) Thread.join();
    }
  } join{worker};
  while (!done) {
    std::string shown;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The swap empties line, so a text is shown once. Of several lines written within one round
      // only the last appears.
      shown.swap(line);
    }
    if (!shown.empty()) page_.SetRunState(step + ": " + shown);
    page_.Io().ProcessEvents();
    // The pause keeps the waiting loop from using up a processor core, and the window still gets
    // its events up to about 50 times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return ok;
}

void TTaviImagePrep::FindCalibration() {
  TTaviJob* job = page_.Job();
  if (!job || busy_) return;
  page_.ClearProblem();
  if (job->HasMasters()) {
    const int answer = page_.Io().AskButtons(
        TTaviMessageKind::Confirmation, "Calibration",
        "The job has calibration masters:\r\n" + job->CalibInfo +
            "\r\n\r\nFind the calibration frames again, or remove the calibration of the job?",
        {"Find again", "Remove", "Cancel"});
    if (answer == 1) {
      job->Masters = {};
      job->CalibInfo.clear();
      page_.SaveJobFromPage(true);
      Report("calibration of the job removed");
      images_.ShowPreview();
      return;
    }
    // The answer is the button's index: 0 searches again, 1 was handled above, and anything else
    // leaves the job as it is.
    if (answer != 0) return;
  }
  TTaviCalibSearch search;
  {
    TTaviBusyScope cursor(page_.Io());
    search = RunJobCalibration(*job, page_.Settings().DataDir);
  }
  for (const std::string& line : SplitLines(search.Report)) page_.Log("calibration: " + line);
  // Without a single master the job is not saved. The report's lines are in the log already, hence
  // the false for ShowProblem.
  if (!search.AnyMaster()) {
    page_.ShowProblem("no calibration masters found", false);
    page_.Io().Message(TTaviMessageKind::Information, "Calibration", search.Report);
    return;
  }
  page_.SaveJobFromPage(true);
  Report("calibration masters set - evaluate the quality again to measure the calibrated images");
  // Some masters can be found while others fail. The problem comes after Report because both write
  // the status line and the later text stays.
  if (!search.Failed.empty()) page_.ShowProblem(search.FailureText(), true);
  images_.ShowPreview();
}
