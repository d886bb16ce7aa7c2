/*
 * Derives what the modules page displays from a module's data: row texts, button states, the note
 * and the file filters. It keeps no state and changes no settings, so it can be called again at
 * any refresh.
 */
#include "pages/TaviModulesPageRules.h"

#include "common/TaviText.h"
#include "config/TaviSettings.h"
#include "imaging/TaviImageLoad.h"
#include "modules/TaviRunner.h"

std::vector<std::string> ModuleRowTexts(TTaviRunner& runner, TTaviModuleId id) {
  TTaviModuleInfo info = runner.ModuleInfo(id);
  return {info.Caption, RoleText(info.Role),     runner.StateText(id),
          info.Version, SourceText(info.Source), info.Path.empty() ? info.Note : info.Path};
}

// A note of the module's own wins over the hints; a module that is neither batch capable nor a
// capture one gets an empty text.
std::string ModuleNoteText(const TTaviModuleInfo& info) {
  if (!info.Note.empty()) return info.Note;
  if (info.BatchCapable) {
    if (info.AcceptsImages)
      return "Command line: image files or a set (" + info.SetExt +
             "); batch: --test-set=\"set;outDir\" or --job=set --out=folder --batch";
    return "Command line: a set (" + info.SetExt + "); batch: --job=set --out=folder --batch";
  }
  if (info.Role == lmrCapture)
    return "Command line: -profile NAME, -connect CAMERA, -sequence FILE, -live ...";
  return std::string();
}

TTaviModuleControls ModuleControlsFor(bool selected, const TTaviModuleInfo& info, bool running,
                                      const TTaviSettings& settings) {
  TTaviModuleControls c;
  // The defaults leave every button off except SearchAgain, which needs no selection.
  if (!selected) return c;
  bool found = !info.Path.empty();
  c.Start = found && !running;
  c.StartFiles = found && !running && info.BatchCapable;
  // Depends on running alone, so a running module can be ended even if its path is empty.
  c.Close = c.Kill = running;
  c.Locate = true;
  // Offered only while a path is set in the settings; blanks do not count as one.
  c.Automatic = !Trim(settings.ModulePath(info.Name)).empty();
  c.Note = ModuleNoteText(info);
  return c;
}

std::string StartFilesFilter(const TTaviModuleDef& def) {
  std::string filter;
  // Text and pattern alternate between bars, so this part ends with one: ".abc" gives "Set
  // (*.abc)|*.abc|".
  if (!def.SetExt.empty()) filter = "Set (*" + def.SetExt + ")|*" + def.SetExt + "|";
  return filter + kImageFilesFilter + "|All files|*";
}

std::string LocateExeFilter(const TTaviModuleDef& def) {
  std::string exe = ModuleExeName(def);
  return def.Caption + " (" + exe + ")|" + exe + "|All files|*";
}
