#pragma once
// What the main window hands to its pages and asks of them. A page is a
// frame that fills its tab; the main window creates it with the context
// (the frame makes its page's logic at once), gives it the 500 ms tick, runs
// its commands, and shuts it down when the window closes.

#include <QFrame>
#include <functional>
#include <map>
#include <string>

#include "pages/TaviCommands.h"

class QAbstractButton;
class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

struct TTaviPageContext {
  TTaviSettings* Settings = nullptr;
  TTaviRunner* Runner = nullptr;
  // The main window's log: prefixes the time and appends the line.
  std::function<void(const std::string&)> Log;
  // Every box, question and file dialog of the page goes through it.
  TTaviUserIo* Io = nullptr;
  // Shows a file on the Viewer page (the job page's preview leads there).
  std::function<void(const std::string&)> OpenInViewer;
  // Saves the settings, with a message when that fails; true when saved.
  std::function<bool()> SaveSettings;
  // Fills the status bar again after a page wrote into it.
  std::function<void()> RefillStatusBar;
};

class TTaviPageFrame : public QFrame {
  Q_OBJECT
 public:
  explicit TTaviPageFrame(const TTaviPageContext& context, QWidget* parent = nullptr);

  // Once, when the main window closes (before the settings are saved).
  virtual void ShutdownPage() {}
  // Every 500 ms from the main window's timer.
  virtual void Tick() {}
  // Instead of Tick while the main window waits for the modules to close:
  // only what is ending is followed; nothing starts, nothing asks.
  virtual void ClosingTick() {}
  // A long action runs: the window refuses to close.
  virtual bool IsBusy() const { return false; }
  // Shows or hides the expert controls.
  virtual void ApplyAdvanced(bool advanced) { (void)advanced; }
  // The page became the active page.
  virtual void PageActivated() {}
  // The long work of the page that runs (for the status bar, seen from every
  // page), e.g. "Evaluate (batch): TaviRonchi running, 0:42"; "" when none.
  virtual std::string Activity() const { return {}; }
  // Copies options that the settings keep (called when the window state is saved).
  virtual void StoreOptions(TTaviSettings& settings) { (void)settings; }

  // The page's commands, each with its button: allowed while the button is
  // enabled, and with the button's hint.
  bool HasCommand(TTaviCommandId command) const;
  bool CommandEnabled(TTaviCommandId command) const;
  std::string CommandHint(TTaviCommandId command) const;
  // Runs the command as its button does, when it is allowed; false otherwise.
  bool RunCommand(TTaviCommandId command);

 signals:
  // Activity() may have changed: the status bar shows it at once, not at
  // the next tick (a long action steps faster than the tick).
  void ActivityChanged();

 protected:
  // The command's button: a click runs the command.
  void BindCommand(TTaviCommandId command, QAbstractButton* button);
  // Carries out a command of the page.
  virtual void PageCommand(TTaviCommandId command) = 0;

  const TTaviPageContext context_;

 private:
  std::map<TTaviCommandId, QAbstractButton*> commands_;
};
