#pragma once
// The guided tour's course, free of widgets: one step per tick over the
// main window's pages and then the registered dialogs, the numbered tour
// log, and the findings file of the layout audit (each finding once).

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// The tour's files and pace from the environment.
std::string TourLogFileFromEnv();       // "TAVI_GUI_TOUR"; empty = no tour
std::string TourFindingsFileFromEnv();  // "TAVI_LAYOUT_AUDIT"; empty = no audit
int TourIntervalMs(const char* text);   // "TAVI_GUI_TOUR_MS": 2500 unless a positive number
int TourIntervalMsFromEnv();

// Appends line and a line break to file (created when missing).
bool AppendLine(const std::string& file, const std::string& line);

// What the tour drives.
class TTaviTourHost {
 public:
  virtual ~TTaviTourHost() = default;
  virtual std::string TimeText() = 0;  // "hh:nn:ss.zzz"
  virtual std::string MainCaption() = 0;
  virtual int MainWidth() = 0;
  virtual int MainHeight() = 0;
  virtual std::vector<std::string> MainPages() = 0;
  virtual void ShowMainPage(size_t index) = 0;
  virtual std::vector<std::string> AuditMain() = 0;
  virtual size_t DialogCount() = 0;
  virtual std::string DialogName(size_t index) = 0;
  // Creates and shows (not modal) the dialog; false when nothing was created.
  virtual bool OpenDialog(size_t index, std::vector<std::string>& pages) = 0;
  virtual void ShowDialogPage(size_t index) = 0;
  virtual std::vector<std::string> AuditDialog() = 0;
  virtual void CloseDialog() = 0;
  // Stops the timer, closes the main window, ends the program.
  virtual void Finish() = 0;
};

class TTaviTourSteps {
 public:
  TTaviTourSteps(TTaviTourHost& host, std::string logFile, std::string findingsFile);

  // One timer tick.
  void Step();
  bool Done() const { return done_; }
  int FindingsWritten() const { return written_; }

 private:
  void PagesStep();
  void DialogsStep();
  void OpenNextDialog();
  void Audit(const std::vector<std::string>& findings);
  bool Auditing() const { return !findingsFile_.empty(); }
  void Finish();

  TTaviTourHost& host_;
  std::string logFile_, findingsFile_;
  bool started_ = false, inDialogs_ = false, dialogOpen_ = false, done_ = false;
  std::vector<std::string> pages_, dialogPages_;
  long pageIndex_ = -1, dialogPageIndex_ = -1, entry_ = -1;
  std::string step_;
  int counter_ = 0;
  std::set<std::string> seen_;
  int written_ = 0;
};
