#pragma once
// The main window: owns the settings, the module runner and the pages, the
// main menu and its routing to the page buttons, the status bar, the log,
// the 500 ms poll timer, the update check, and what happens at close.

#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/TaviSettings.h"
#include "shell/TaviMenuTable.h"
#include "shell/ui/SettingsFormUnit.h"
#include "shell/ui/TaviGuiTour.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class QTabWidget;
class QTimer;
class TJobFrame;
class TModulesFrame;
class TResultsFrame;
class TTaviPageFrame;
class TTaviRunner;
class TTaviWaitClock;
class TTaviUpdateThread;
class TTaviUserIo;
class TViewerFrame;
struct TTaviUpdateInfo;

struct TTaviMainFormOptions {
  // Every box and file dialog goes through it; nullptr = the window's own
  // widget implementation.
  TTaviUserIo* Io = nullptr;
  // The command line after the program name (looked at on first showing).
  std::vector<std::string> Arguments;
  // The web client of the update check (a bare name is looked up on PATH).
  std::string Curl;
  // Runs the settings and About dialogs modally.
  TTaviDialogExec ExecDialog;
  // Time for the wait for closing modules; nullptr = the system's.
  TTaviWaitClock* Clock = nullptr;
};

class TTaviMainForm : public QMainWindow, private TTaviCommandHost {
  Q_OBJECT
 public:
  explicit TTaviMainForm(TTaviMainFormOptions options = {}, QWidget* parent = nullptr);
  ~TTaviMainForm() override;

  // Appends "hh:nn:ss  " + line to the log and shows the last line.
  void Log(const std::string& line);
  TTaviSettings& Settings() { return *settings_; }
  TTaviRunner& Runner() { return *runner_; }

  // Shows the window; a start with "--test-results=" runs its protocol run
  // and ends the program with its code without ever showing the window.
  void ShowOrRun();
  void UpdateStatusBar();
  void ApplyAdvanced();
  void CheckUpdate(bool silent);
  bool UpdateCheckRunning() const { return updateThread_ != nullptr; }
  void SaveWindowState();
  bool SaveSettingsReport(bool quiet);

  // Runs a menu command item by name (as choosing it does).
  void MenuActionClick(const std::string& item);
  // Brings the command items' enabled state up to their buttons'.
  void SyncMenu();
  QAction* MenuAction(const std::string& name) const;
  TTaviPageId ActivePage() override;
  TTaviPageFrame* Page(TTaviPageId page) const;
  std::string StatusText(int panel) const;
  // The log from every page: the status bar's button "StatusLog" shows the
  // lines written since the log was last on screen and shows the log page.
  void ShowLog();

  TJobFrame* JobFrame() const { return jobFrame_; }
  TResultsFrame* ResultsFrame() const { return resultsFrame_; }
  TViewerFrame* ViewerFrame() const { return viewerFrame_; }
  TModulesFrame* ModulesPage() const { return modulesPage_; }
  const TTaviTourDialogs& TourDialogs() const { return tourDialogs_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QTabWidget* PageMain = nullptr;
  QPlainTextEdit* mmLog = nullptr;
  QTimer* tmPoll = nullptr;
  QToolButton* StatusLog = nullptr;
  void BuildPages();
  QWidget* AddPage(TTaviPageId page, QWidget* content);
  void BuildMenu();
  void BuildStatusBar();
  void FormCreate();
  void FirstShow();
  void RestoreWindowBounds();
  void CorrectRestoredFrame();
  void RegisterTourDialogs();
  void FormClose();
  void tmPollTimer();
  void PageMainChange(int index);
  void UpdateLogPanel();
  void ShowLastLogLine();
  void UpdateActivity();
  void RunOwnAction(const TTaviMenuItemDef& item, QAction* action);
  void mnAdvancedClick(bool checked);
  void mnUpdateAtStartClick(bool checked);
  void mnSettingsClick();
  void mnAboutClick();
  void mnSkySimClick();
  void UpdateDone(const TTaviUpdateInfo& info, bool silent, const std::string& running);
  int ExecDialog(QDialog& dialog);

  // Menu routing (TTaviCommandHost).
  bool ButtonEnabled(const std::string& button) override;
  void ShowPage(TTaviPageId page) override;
  void ClickButton(const std::string& button) override;
  class QAbstractButton* FindButton(const std::string& name) const;

  TTaviMainFormOptions options_;
  std::unique_ptr<TTaviUserIo> ownIo_;
  TTaviUserIo* io_ = nullptr;
  std::unique_ptr<TTaviSettings> settings_;
  std::unique_ptr<TTaviRunner> runner_;
  std::unique_ptr<TTaviWaitClock> ownClock_;
  TJobFrame* jobFrame_ = nullptr;
  TResultsFrame* resultsFrame_ = nullptr;
  QWidget* resultsSheet_ = nullptr;
  TViewerFrame* viewerFrame_ = nullptr;
  TModulesFrame* modulesPage_ = nullptr;
  std::vector<TTaviPageFrame*> frames_;
  std::map<std::string, QAction*> actions_;
  QLabel* statusPanels_[2] = {nullptr, nullptr};
  QLabel* statusActivity_ = nullptr;
  QProgressBar* statusBusy_ = nullptr;
  int unseenLog_ = 0;
  std::string statusTexts_[2];
  TTaviUpdateThread* updateThread_ = nullptr;
  TTaviTourDialogs tourDialogs_;
  std::unique_ptr<TGuiTour> tour_;
  bool shown_ = false;
  bool closed_ = false;
  bool closing_ = false;   // waiting for the modules to close: the pages only follow what ends
  int frameFixTicks_ = 0;  // ticks left to correct a restored size for the window frame
};
