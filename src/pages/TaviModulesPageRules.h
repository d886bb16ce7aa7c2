#pragma once
// The modules page's rules, free of widgets: the texts of a row, which
// buttons are enabled and the note, and the file dialogs' filters.

#include <string>
#include <vector>

#include "modules/TaviModules.h"

class TTaviRunner;
class TTaviSettings;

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
