#pragma once
// The modules page's logic: the rows of the six modules kept current on
// every tick, and the actions of its seven buttons on the runner and the
// settings. What the user sees goes to the view (the widgets, or a fake in
// tests); boxes and dialogs go through the user interface.

#include <functional>
#include <string>
#include <vector>

#include "pages/TaviCommands.h"
#include "pages/TaviModulesPageView.h"

class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

// log is the main window's log; saveSettings saves with a message on
// failure; refillStatus brings the status bar back after a start.
class TTaviModulesPage {
 public:
  TTaviModulesPage(TTaviModulesPageView& view, TTaviRunner& runner, TTaviSettings& settings,
                   TTaviUserIo& io, std::function<void(const std::string&)> log,
                   std::function<bool()> saveSettings, std::function<void()> refillStatus);

  // The list filled, the settings' last module selected, the buttons set.
  void InitPage();
  // Every 500 ms: the runner polled (it logs what ended); when a module's
  // state changed, the rows and the buttons are shown again.
  void Tick();
  // The module selected last into the settings.
  void StoreOptions(TTaviSettings& settings);

  void FillModuleList();
  void UpdateModuleRow(TTaviModuleId id);
  void UpdateModuleControls();
  // The page's commands (its seven buttons); false for another page's.
  bool RunCommand(TTaviCommandId command);

  // The actions on one module.
  bool StartModule(TTaviModuleId id, const std::vector<std::string>& arguments);
  void Start(TTaviModuleId id, const std::string& parameterLine);
  void StartWithFiles(TTaviModuleId id);
  void Close(TTaviModuleId id);
  void EndNow(TTaviModuleId id);
  void ChooseExe(TTaviModuleId id);
  void Automatic(TTaviModuleId id);
  void SearchAgain();

 private:
  // Runs an action on the selected module, then shows its row and the buttons again.
  void OnSelected(const std::function<void(TTaviModuleId)>& action);

  TTaviModulesPageView& view_;
  TTaviRunner& runner_;
  TTaviSettings& settings_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> log_;
  std::function<bool()> saveSettings_;
  std::function<void()> refillStatus_;
};
