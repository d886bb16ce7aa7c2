#pragma once
// The job page's preparation row: the quality of every image scored within
// its Side group, keeping the best share, using or rejecting images by hand,
// stacking the groups of equal method settings and finding the job's
// calibration masters. The long actions (quality, stacking) make the page
// busy: its tick pauses, the window refuses to close, the buttons are off,
// the busy cursor shows and the status line tells the progress per image
// or group while the window keeps painting.

#include <functional>

#include "jobs/TaviJobStack.h"
#include "pages/TaviJobImageList.h"
#include "pages/TaviJobPageHost.h"

class TTaviImagePrep {
 public:
  // roddierChosen: the module chosen on the page evaluates defocused stars.
  TTaviImagePrep(TTaviJobPageHost& page, TTaviJobImageList& images,
                 std::function<bool()> roddierChosen);

  bool Busy() const { return busy_; }

  void EvaluateQuality();
  void KeepBestImages();
  void ToggleUse();
  void StackGroups();
  void FindCalibration();

 private:
  class TBusyScope;
  // Saved silently, the list and the buttons shown again.
  void AfterChange();
  // The outcome of an action: to the log, and to the status line, which
  // otherwise would go on showing the last step.
  void Report(const std::string& line);
  // Lets the window paint and take input between two steps of a long action.
  void ShowProgress(const std::string& text);
  // StackGroup on a worker thread while the window's events run here, with
  // the worker's progress lines shown after step.
  [[nodiscard]] bool StackOnWorker(const TTaviJob& job, const TTaviStackPlan& plan,
                                   const TTaviStackOptions& options, bool defocused,
                                   const std::string& step, TTaviGroupStack& result,
                                   std::string& error);

  TTaviJobPageHost& page_;
  TTaviJobImageList& images_;
  std::function<bool()> roddierChosen_;
  bool busy_ = false;
};
