/*
 * Finds the executables of the evaluation modules and of TaviSkySim, and starts the latter. Locate
 * tries the path from the settings, then the fixed candidate places, then the search path, and
 * takes the first executable file. In a packaged app the installed places and the search path are
 * off by default. StartSkySim keeps the processes it started in skySims_ and drops ended ones at
 * its next call.
 */
#include "modules/TaviModules.h"

#include <array>
#include <cstdlib>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "modules/TaviProcess.h"

namespace {

// The development tree is recognised by the program's main source file.
constexpr const char* kDevMarker = "src/app/main.cpp";
constexpr int kDevSearchLevels = 6;  // the start folder and five above it
constexpr const char* kSkySimExe = "TaviSkySim";

}  // namespace

TTaviModuleInfo ModuleInfoOf(TTaviModuleId id) {
  TTaviModuleInfo info;
  // Assigns only the base part from the definition; the other fields keep their defaults until
  // Locate fills them.
  static_cast<TTaviModuleDef&>(info) = ModuleDef(id);
  return info;
}

std::string FindOnSearchPath(const std::string& fileName) {
  const char* path = std::getenv("PATH");
  if (!path || fileName.empty()) return std::string();
  // Empty and relative entries would make the current folder decide which
  // program runs; they are skipped.
  for (const std::string& dir : SplitText(path, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = IncludeTrailingSeparator(dir) + fileName;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

// The member ExeDir hides the function of the same name, hence the :: before the call.
TTaviModuleLocator::TTaviModuleLocator() : ExeDir(IncludeTrailingSeparator(::ExeDir())) {
  bool sandboxed = IsPackagedApp();
  SearchInstalled = !sandboxed;
  SearchPath = !sandboxed;
}

// Defined here, where TTaviProcess is a complete type, as the unique_ptrs in skySims_ need that to
// delete their processes.
TTaviModuleLocator::~TTaviModuleLocator() = default;

// The order is the preference, because Locate stops at the first hit: program folder, installed
// places, development tree.
std::vector<TTaviModuleLocator::TCandidate> TTaviModuleLocator::Candidates(
    const TTaviModuleDef& def) const {
  std::string exe = ModuleExeName(def);
  std::vector<TCandidate> list = {{ExeDir + exe, lsProgramFolder},
                                  {ExeDir + "modules/" + def.Name + "/" + exe, lsProgramFolder}};
  if (SearchInstalled) {
    list.push_back({"/opt/" + def.UnixPackage + "/" + def.UnixExe, lsInstalled});
    list.push_back({"/usr/bin/" + def.UnixPackage, lsInstalled});
  }
  std::string root = DevRoot;
  // A DevRoot that was set is used even in a packaged app; only the search for one is left out
  // there.
  if (root.empty() && !IsPackagedApp()) root = FindDevRoot(ExeDir);
  if (!root.empty()) list.push_back({IncludeTrailingSeparator(root) + "bin/" + exe, lsDevelopment});
  return list;
}

void TTaviModuleLocator::Locate(TTaviModuleInfo& info, TTaviModuleId id,
                                const std::string& settingsPath) const {
  info = ModuleInfoOf(id);
  if (!settingsPath.empty()) {
    if (IsExecutableFile(settingsPath)) {
      info.Path = settingsPath;
      info.Source = lsSettings;
    } else {
      // A bad path from the settings does not end the search. The note stays even if the module is
      // then found elsewhere, and it takes the place of "not found" if it is not.
      info.Note = "path from the settings not found: " + settingsPath;
    }
  }
  if (info.Path.empty()) {
    for (const TCandidate& c : Candidates(info)) {
      if (IsExecutableFile(c.Path)) {
        info.Path = c.Path;
        info.Source = c.Source;
        break;
      }
    }
  }
  if (info.Path.empty() && SearchPath) {
    std::string hit = FindOnSearchPath(ModuleExeName(info));
    // The second try uses the package name, under which the program may be on the path instead of
    // its executable name.
    if (hit.empty()) hit = FindOnSearchPath(info.UnixPackage);
    if (!hit.empty()) {
      info.Path = hit;
      info.Source = lsSearchPath;
    }
  }
  if (!info.Path.empty())
    info.Version = FileVersionOf(ResolveAppBundle(info.Path));
  else if (info.Note.empty())
    info.Note = "not found";
}

// Climbs from startDir and returns the folder holding the marker with a trailing separator, which
// FindSkySim relies on when it appends "bin/". From /a/b/bin it looks in /a/b/bin, /a/b and /a,
// and stops at the level limit or where there is no further parent.
std::string TTaviModuleLocator::FindDevRoot(const std::string& startDir) {
  std::string dir = ExcludeTrailingSeparator(ExpandFileName(startDir.empty() ? "." : startDir));
  for (int level = 0; level < kDevSearchLevels; ++level) {
    std::string candidate = IncludeTrailingSeparator(dir);
    if (FileExists(candidate + kDevMarker)) return candidate;
    std::string parent = ExtractFileDir(dir);
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return std::string();
}

std::string TTaviModuleLocator::FindSkySim(const std::string& dir) {
  // An empty dir stands for the program's own folder.
  std::string d = IncludeTrailingSeparator(dir.empty() ? ::ExeDir() : dir);
  std::string exe = std::string(kSkySimExe) + ExecutableExtension();
  std::vector<std::string> candidates = {d + exe};
  std::string root = FindDevRoot(d);
  if (!root.empty()) candidates.push_back(root + "bin/" + exe);
  for (const std::string& c : candidates)
    if (IsExecutableFile(c)) return c;
  return std::string();
}

// Can include processes that have ended since the last StartSkySim, as only that call removes
// them.
std::vector<int> TTaviModuleLocator::SkySimPids() const {
  std::vector<int> pids;
  for (const auto& p : skySims_) pids.push_back(p->Pid());
  return pids;
}

bool TTaviModuleLocator::StartSkySim(const std::vector<std::string>& args, std::string& error) {
  error.clear();
  std::erase_if(skySims_, [](const std::unique_ptr<TTaviProcess>& p) { return !p->IsRunning(); });
  std::string path = FindSkySim(std::string());
  if (path.empty()) {
    error = std::string(kSkySimExe) + " not found beside " + ExeFileName();
    return false;
  }
  auto process = std::make_unique<TTaviProcess>();
  if (!process->Start(path, args, std::string())) {
    error = process->LastError();
    return false;
  }
  // Only a process that did start is kept; after a failure error holds the reason and the list
  // gains nothing.
  skySims_.push_back(std::move(process));
  return true;
}
