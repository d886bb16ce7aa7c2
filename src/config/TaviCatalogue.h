#pragma once
// The fixed catalogue of the suite's six modules: their names (with the
// names of the older program generation), captions, executables, set
// extensions and what each accepts.

#include <string>
#include <string_view>

#include "common/TaviTypes.h"

enum TTaviModuleRole { lmrCapture, lmrAnalysis };

// Where a module's executable was found, in search order.
enum TTaviModuleSource {
  lsNone,
  lsSettings,
  lsProgramFolder,
  lsInstalled,
  lsDevelopment,
  lsSearchPath
};

struct TTaviModuleDef {
  std::string Name;     // key in the settings and in job files
  std::string OldName;  // name of the older program generation
  std::string Caption;
  TTaviModuleRole Role = lmrAnalysis;
  std::string ExeBase;
  std::string UnixExe;
  std::string UnixPackage;
  std::string SetExt;  // empty for the capture program
  bool BatchCapable = false;
  bool AcceptsImages = false;
};

const TTaviModuleDef& ModuleDef(TTaviModuleId id);
// The first module whose Name or OldName equals name without regard to case.
bool ModuleIdFromName(std::string_view name, TTaviModuleId& id);
std::string ModuleExeName(const TTaviModuleDef& def);
std::string RoleText(TTaviModuleRole role);
std::string SourceText(TTaviModuleSource source);
