/*
 * Keeps the table of module definitions and looks it up by id or by name, and turns roles and
 * executable sources into short words. ModuleDef hands out references into the constant table, so
 * callers share its entries instead of copying them.
 */
#include "config/TaviCatalogue.h"

#include <array>

#include "common/TaviText.h"

namespace {

// Rows must stand in the order of TTaviModuleId, because the id is the index; the values in a row
// follow the field order of TTaviModuleDef.
const std::array<TTaviModuleDef, kModuleCount> kCatalogue = {{
    {"TaviCapture", "Corvath", "TaviCapture (capture)", lmrCapture, "TaviCapture", "tavicapture",
     "tavicapture", "", false, false},
    {"TaviRonchi", "Dembrel", "TaviRonchi (Ronchi test)", lmrAnalysis, "TaviRonchi", "TaviRonchi",
     "tavironchi", ".ronchiset", true, true},
    {"TaviIF", "Quisto", "TaviIF (interferograms)", lmrAnalysis, "TaviIF", "TaviIF", "taviif",
     ".ifset", true, true},
    {"TaviSHartman", "Tolvane", "TaviSHartman (Shack-Hartmann)", lmrAnalysis, "TaviSHartman",
     "TaviSHartman", "tavishartman", ".shset", true, true},
    {"TaviFoucault", "Vantor", "TaviFoucault (Foucault test)", lmrAnalysis, "TaviFoucault",
     "TaviFoucault", "tavifoucault", ".foucaultset", true, true},
    {"TaviRoddier", "Helmic", "TaviRoddier (Roddier test)", lmrAnalysis, "TaviRoddier",
     "TaviRoddier", "taviroddier", ".roddierset", true, false},
}};

}  // namespace

const TTaviModuleDef& ModuleDef(TTaviModuleId id) { return kCatalogue[static_cast<size_t>(id)]; }

bool ModuleIdFromName(std::string_view name, TTaviModuleId& id) {
  for (int i = 0; i < kModuleCount; ++i) {
    const TTaviModuleDef& def = kCatalogue[static_cast<size_t>(i)];
    if (SameText(name, def.Name) || SameText(name, def.OldName)) {
      // "tolvane" matches the OldName of row 3 and gives lmSH. Without a match id stays untouched.
      id = static_cast<TTaviModuleId>(i);
      return true;
    }
  }
  return false;
}

std::string ModuleExeName(const TTaviModuleDef& def) { return def.UnixExe; }

std::string RoleText(TTaviModuleRole role) { return role == lmrCapture ? "capture" : "analysis"; }

std::string SourceText(TTaviModuleSource source) {
  switch (source) {
    case lsSettings: return "settings";
    case lsProgramFolder: return "bundled";
    case lsInstalled: return "installed";
    case lsDevelopment: return "development";
    case lsSearchPath: return "PATH";
    // Without a default label, compilers can warn when a new source is missing here.
    case lsNone: break;
  }
  return "-";
}
