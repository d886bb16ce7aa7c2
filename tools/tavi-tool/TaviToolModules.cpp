// tavi-tool modules: the six modules as the modules page shows them.

#include <cstdio>

#include "TaviToolCommands.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "modules/TaviRunner.h"

namespace {

int RunModules(const std::vector<std::string>& argList) {
  TTaviToolArgs args(argList);
  // Preset to the default name, which TakeOption leaves alone when --settings is absent.
  std::string settingsFile = SettingsFileName();
  args.TakeOption("--settings", settingsFile);
  std::vector<std::string> rest;
  std::string error;
  // Positional sets error just when it fails, so an empty error below means that it succeeded but
  // found surplus arguments.
  if (!args.Positional(rest, error) || !rest.empty()) {
    std::fprintf(stderr, "tavi-tool modules: %s\n",
                 error.empty() ? "takes no arguments" : error.c_str());
    return 2;
  }
  TTaviSettings settings(settingsFile);
  settings.Load();  // missing or unreadable: the defaults (no stored paths)
  TTaviRunner runner;
  runner.LocateAll(settings.Modules);
  // The cast relies on the module ids running from 0 to kModuleCount - 1 without gaps.
  for (int i = 0; i < kModuleCount; ++i) {
    auto id = static_cast<TTaviModuleId>(i);
    TTaviModuleInfo info = runner.ModuleInfo(id);
    // The last column shows the note when the path is empty, so each line keeps six columns.
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", info.Caption.c_str(), RoleText(info.Role).c_str(),
                runner.StateText(id).c_str(), info.Version.c_str(), SourceText(info.Source).c_str(),
                (info.Path.empty() ? info.Note : info.Path).c_str());
  }
  // A module that was not located does not change the exit code; scripts must read the state
  // column.
  return 0;
}

const TTaviToolCommand kModules(
    "modules", "[--settings FILE]",
    "Locates the six modules (with the settings' chosen paths) and prints one tab-separated line "
    "each: Module, Role, State, Version, Found, Path or Note.",
    RunModules);

}  // namespace
