#pragma once
// The modules page's logic: the actions of its seven buttons on the runner
// and the settings.

#include <functional>
#include <string>
#include <vector>

#include "modules/TaviModules.h"

class TTaviRunner;
class TTaviSettings;
class TTaviUserIo;

// The button actions. Every box and dialog goes through io; log is the main
// window's log; saveSettings saves with a message on failure; refillStatus
// brings the status bar back after a start.
class TTaviModulesPage {
 public:
  TTaviModulesPage(TTaviRunner& runner, TTaviSettings& settings, TTaviUserIo& io,
                   std::function<void(const std::string&)> log, std::function<bool()> saveSettings,
                   std::function<void()> refillStatus);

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
