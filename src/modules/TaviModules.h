#pragma once
// The locator that finds the executables of the catalogue's modules, and
// the sky simulator (an auxiliary program of the capture module that is not
// in the catalogue).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/TaviTypes.h"
#include "config/TaviCatalogue.h"

class TTaviProcess;

// One located module: the catalogue row plus where it was found.
struct TTaviModuleInfo : TTaviModuleDef {
  std::string Path;  // the executable, empty when none
  TTaviModuleSource Source = lsNone;
  std::string Version;  // FileVersion of the executable
  std::string Note;     // why it was not found, or a remark of the search
};

// The catalogue row with an empty location.
TTaviModuleInfo ModuleInfoOf(TTaviModuleId id);

class TTaviModuleLocator {
 public:
  TTaviModuleLocator();
  ~TTaviModuleLocator();  // started sky simulators keep running
  TTaviModuleLocator(const TTaviModuleLocator&) = delete;
  TTaviModuleLocator& operator=(const TTaviModuleLocator&) = delete;

  // Searches: the stored path, the program's folder, the installation, a
  // development tree, PATH. settingsPath is the trimmed stored path or empty.
  void Locate(TTaviModuleInfo& info, TTaviModuleId id, const std::string& settingsPath) const;
  // The folder (with "/") holding the development tree's marker file, at
  // most five levels above startDir; empty when there is none.
  static std::string FindDevRoot(const std::string& startDir);

  // The sky simulator beside dir (empty: the running executable's folder) or
  // in the development tree above it; empty when not found.
  static std::string FindSkySim(const std::string& dir);
  // Starts another sky simulator (no check for one already running).
  [[nodiscard]] bool StartSkySim(const std::vector<std::string>& args, std::string& error);
  // The sky simulators started and not yet seen ended, oldest first.
  std::vector<int> SkySimPids() const;

  std::string ExeDir;   // with trailing "/"
  std::string DevRoot;  // empty: searched when needed
  bool SearchInstalled = true;
  bool SearchPath = true;

 private:
  struct TCandidate {
    std::string Path;
    TTaviModuleSource Source;
  };
  std::vector<TCandidate> Candidates(const TTaviModuleDef& def) const;
  std::vector<std::unique_ptr<TTaviProcess>> skySims_;
};

// The first executable file of that name in the absolute folders of PATH;
// empty when there is none.
std::string FindOnSearchPath(const std::string& fileName);
