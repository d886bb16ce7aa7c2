#pragma once
// The modules page's rules, free of widgets: the texts of a row, which
// buttons are enabled and the note, the file dialogs' filters, and the
// actions of the seven buttons on the runner and the settings.

#include <functional>
#include <string>
#include <vector>

#include "modules/TaviModules.h"

class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

// Caption, role, state, version, found, and path (or the note).
std::vector<std::string> ModuleRowTexts(TTaviRunner& runner, TTaviModuleId id);

struct TTaviModuleControls {
  bool Start = false, StartFiles = false, Close = false, Kill = false;
  bool Locate = false, Automatic = false;
  bool SearchAgain = true;
  std::string Note;
};
// selected == false: no row is selected (info and running are not used).
TTaviModuleControls ModuleControlsFor(bool selected, const TTaviModuleInfo& info, bool running,
                                      const TTaviSettings& settings);
// The module's note, or the command-line hint of its kind.
std::string ModuleNoteText(const TTaviModuleInfo& info);

std::string StartFilesFilter(const TTaviModuleDef& def);
std::string LocateExeFilter(const TTaviModuleDef& def);

// The button actions. Every box and dialog goes through io; log is the main
// window's log; saveSettings saves with a message on failure; refillStatus
// brings the status bar back after a start.
class TTaviModulesPageActions {
 public:
  TTaviModulesPageActions(TTaviRunner& runner, TTaviSettings& settings, TTaviUserIo& io,
                          std::function<void(const std::string&)> log,
                          std::function<bool()> saveSettings, std::function<void()> refillStatus);

  bool StartModule(TTaviModuleId id, const std::vector<std::string>& arguments);
  void Start(TTaviModuleId id, const std::string& parameterLine);
  void StartWithFiles(TTaviModuleId id);
  void Close(TTaviModuleId id);
  void EndNow(TTaviModuleId id);
  void ChooseExe(TTaviModuleId id);
  void Automatic(TTaviModuleId id);
  void SearchAgain();

 private:
  TTaviRunner& runner_;
  TTaviSettings& settings_;
  TTaviUserIo& io_;
  std::function<void(const std::string&)> log_;
  std::function<bool()> saveSettings_;
  std::function<void()> refillStatus_;
};
