#pragma once
// The job page as its parts (the profile panel, the image list and the
// preparation row) see it: its widgets, settings and boxes, the one open
// job, and the page's own log, save, buttons and status line.

#include <string>

#include "pages/TaviJobPageView.h"

class TTaviSettings;
class TTaviUserIo;

class TTaviJobPageHost {
 public:
  virtual ~TTaviJobPageHost() = default;

  virtual TTaviJobPageView& View() = 0;
  virtual TTaviSettings& Settings() = 0;
  virtual TTaviUserIo& Io() = 0;
  // The open job; nullptr when none is open.
  virtual TTaviJob* Job() = 0;
  // "Job: " + text to the main window's log.
  virtual void Log(const std::string& text) = 0;
  // The page's save with the fields' values; not silent reports its own errors.
  virtual bool SaveJobFromPage(bool silent) = 0;
  virtual void UpdateButtons() = 0;
  // The status line; the page keeps what it shows for the main window.
  virtual void SetRunState(const std::string& text) = 0;
  // A problem of the page's own (a refused save or profile value, a failed
  // preview): logged when log is set, and shown in the status line with its
  // time until the next action.
  virtual void ShowProblem(const std::string& text, bool log) = 0;
  // The problem shown was solved: it leaves the status line.
  virtual void ClearProblem() = 0;
  // Shows the module as the chosen one (the change handler does nothing).
  virtual void SelectModule(TTaviModuleId id) = 0;
  // The map of the job's result drawn again (with the profile's reference map).
  virtual void ShowResultMap() = 0;
};

// Sets a flag for the lifetime of the object: while a part fills its
// widgets, their change handlers do nothing.
class TTaviUpdatingScope {
 public:
  explicit TTaviUpdatingScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TTaviUpdatingScope() { flag_ = old_; }
  TTaviUpdatingScope(const TTaviUpdatingScope&) = delete;
  TTaviUpdatingScope& operator=(const TTaviUpdatingScope&) = delete;

 private:
  bool& flag_;
  bool old_;
};
