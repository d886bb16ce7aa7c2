/*
 * Keeps the program's settings as plain fields and carries them to and from an INI file. Load
 * first resets the fields to defaults and then overwrites them key by key, so a missing key falls
 * back to its default; Save goes the other way and builds the INI content from the fields alone.
 * The module list is held as "name=value" lines, which the lookup, update and migration functions
 * search by name, ignoring case. A successful Load also hands the Bayer and debayer choices to the
 * process-wide image settings.
 */
#include "config/TaviSettings.h"

#include <algorithm>
#include <cstdint>

#include "common/TaviFiles.h"
#include "common/TaviImageSettings.h"
#include "common/TaviIni.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"
#include "config/TaviCatalogue.h"
#include "config/TaviPaths.h"

namespace {

// A value outside lo..hi yields def, not the nearest limit: with the range 1 to 600 and default
// 10, a stored 601 becomes 10.
int ReadLimited(const TTaviIniFile& ini, const char* section, const char* key, int def, int lo,
                int hi) {
  int v = ini.ReadInteger(section, key, def);
  return (v < lo || v > hi) ? def : v;
}

// Returns the first match or -1. The default skip, SIZE_MAX, is no possible index, so no line is
// left out.
int FindModuleLine(const std::vector<std::string>& modules, const std::string& name,
                   size_t skip = SIZE_MAX) {
  for (size_t i = 0; i < modules.size(); ++i)
    if (i != skip && SameText(NameOfLine(modules[i]), name)) return static_cast<int>(i);
  return -1;
}

// The current name when name is a module's current or older name written
// differently; empty when it is already current or no module's name.
std::string OutdatedModuleName(const std::string& name) {
  TTaviModuleId id;
  if (!ModuleIdFromName(name, id)) return std::string();
  const std::string& current = ModuleDef(id).Name;
  // The comparison is exact, so a name that differs just in case is also reported as outdated.
  return name == current ? std::string() : current;
}

}  // namespace

TTaviSettings::TTaviSettings(std::string fileName) : FileName(std::move(fileName)) {
  SetDefaults();
}

// Resets the object for a repeated Load; FileName and LoadNote keep their values. The values here
// must agree with the fallbacks that Load passes for single keys.
void TTaviSettings::SetDefaults() {
  DataDir = DefaultDataDir();
  LastImageDir.clear();
  LastJob.clear();
  Modules.clear();
  WindowStored = false;
  Left = Top = Width = Height = 0;
  Maximized = false;
  ActivePage = 0;
  LastProfile.clear();
  LastModule.clear();
  LastPreset.clear();
  LastBatch = false;
  CaptureDir.clear();
  CaptureArgs.clear();
  CaptureWatch = false;
  CloseTimeoutSec = 10;
  CloseModulesOnExit = true;
  Advanced = true;
  ViewerChannel = 5;
  ViewerStretch = 0;
  ViewerHotPixels = false;
  ViewerLinked = true;
  UpdateCheckAtStart = false;
  BatchTimeoutMin = 60;
  Bayer = lbmAuto;
  Debayer = ldmBilinear;
}

bool TTaviSettings::Load() {
  LoadNote.clear();
  SetDefaults();
  // Both early returns leave the defaults in the fields and do not reach ApplyImageDefaults.
  if (!FileExists(FileName)) {
    LoadNote = "settings file not found, defaults used";
    return false;
  }
  TTaviIniFile ini;
  ini.LoadFile(FileName);
  // A missing Version reads as 0 and is refused; 1 and higher pass.
  if (ini.ReadInteger("General", "Version", 0) < 1) {
    LoadNote = "settings file without version, defaults used";
    return false;
  }

  std::string dataDir = Trim(ini.ReadString("Paths", "DataDir"));
  DataDir = dataDir.empty() ? DefaultDataDir() : IncludeTrailingSeparator(ExpandFileName(dataDir));
  LastImageDir = ini.ReadString("Paths", "LastImageDir");
  LastJob = ini.ReadString("Paths", "LastJob");
  // SetDefaults emptied the list, so a second Load does not append to the lines of the first.
  for (const auto& [key, value] : ini.SectionValues("Modules"))
    Modules.push_back(key + "=" + value);

  Left = ini.ReadInteger("Window", "Left", 0);
  Top = ini.ReadInteger("Window", "Top", 0);
  Width = ini.ReadInteger("Window", "Width", 0);
  Height = ini.ReadInteger("Window", "Height", 0);
  Maximized = ini.ReadBool("Window", "Maximized", false);
  ActivePage = std::max(0, ini.ReadInteger("Window", "ActivePage", 0));
  // A size below 200 x 150 counts as no stored window: 199 x 600 leaves WindowStored false, and
  // the next Save then omits position and size.
  WindowStored = ini.ValueExists("Window", "Width") && Width >= 200 && Height >= 150;

  LastProfile = ini.ReadString("Last", "Profile");
  LastModule = ini.ReadString("Last", "Module");
  LastPreset = ini.ReadString("Last", "Preset");
  LastBatch = ini.ReadBool("Last", "Batch", false);
  CaptureDir = ini.ReadString("Capture", "Dir");
  CaptureArgs = ini.ReadString("Capture", "Args");
  CaptureWatch = ini.ReadBool("Capture", "Watch", false);
  CloseTimeoutSec = ReadLimited(ini, "Process", "CloseTimeoutSec", 10, 1, 600);
  CloseModulesOnExit = ini.ReadBool("Process", "CloseModulesOnExit", true);
  Advanced = ini.ReadBool("View", "Advanced", true);
  ViewerChannel = ReadLimited(ini, "Viewer", "Channel", 5, 0, 5);
  ViewerStretch = ReadLimited(ini, "Viewer", "Stretch", 0, 0, 1);
  ViewerHotPixels = ini.ReadBool("Viewer", "HotPixels", false);
  ViewerLinked = ini.ReadBool("Viewer", "Linked", true);
  UpdateCheckAtStart = ini.ReadBool("Update", "CheckAtStart", false);
  // Zero is accepted here, while CloseTimeoutSec starts at 1.
  BatchTimeoutMin = ReadLimited(ini, "Process", "BatchTimeoutMin", 60, 0, 1440);
  Bayer = BayerModeFromName(ini.ReadString("Images", "Bayer", "auto"));
  Debayer = DebayerMethodFromName(ini.ReadString("Images", "Debayer", "bilinear"));
  ApplyImageDefaults();
  return true;
}

bool TTaviSettings::Save(std::string& error) const {
  error.clear();
  std::string dir = ExtractFilePath(ExpandFileName(FileName));
  if (!ForceDirectories(dir)) {
    error = "cannot create the folder " + dir;
    return false;
  }
  TTaviIniFile ini;
  ini.WriteInteger("General", "Version", 1);
  ini.WriteString("Paths", "DataDir", DataDir);
  ini.WriteString("Paths", "LastImageDir", LastImageDir);
  ini.WriteString("Paths", "LastJob", LastJob);
  ini.AddSection("Modules");  // stands in its place even when empty
  for (const std::string& line : Modules) {
    std::string name = NameOfLine(line);
    // A line without a name has no key to be written under.
    if (!name.empty()) ini.WriteString("Modules", name, ValueOfLine(line));
  }
  if (WindowStored) {
    ini.WriteInteger("Window", "Left", Left);
    ini.WriteInteger("Window", "Top", Top);
    ini.WriteInteger("Window", "Width", Width);
    ini.WriteInteger("Window", "Height", Height);
    ini.WriteBool("Window", "Maximized", Maximized);
  }
  ini.WriteInteger("Window", "ActivePage", ActivePage);
  ini.WriteString("Last", "Profile", LastProfile);
  ini.WriteString("Last", "Module", LastModule);
  ini.WriteString("Last", "Preset", LastPreset);
  ini.WriteBool("Last", "Batch", LastBatch);
  ini.WriteString("Capture", "Dir", CaptureDir);
  ini.WriteString("Capture", "Args", CaptureArgs);
  ini.WriteBool("Capture", "Watch", CaptureWatch);
  ini.WriteInteger("Process", "CloseTimeoutSec", CloseTimeoutSec);
  ini.WriteBool("Process", "CloseModulesOnExit", CloseModulesOnExit);
  ini.WriteBool("View", "Advanced", Advanced);
  ini.WriteInteger("Viewer", "Channel", ViewerChannel);
  ini.WriteInteger("Viewer", "Stretch", ViewerStretch);
  ini.WriteBool("Viewer", "HotPixels", ViewerHotPixels);
  ini.WriteBool("Viewer", "Linked", ViewerLinked);
  ini.WriteBool("Update", "CheckAtStart", UpdateCheckAtStart);
  ini.WriteInteger("Process", "BatchTimeoutMin", BatchTimeoutMin);
  ini.WriteString("Images", "Bayer", BayerModeName(Bayer));
  ini.WriteString("Images", "Debayer", DebayerMethodName(Debayer));

  return ini.SaveFile(FileName, error);
}

void TTaviSettings::ApplyImageDefaults() const {
  SetCurrentBayerMode(Bayer);
  SetCurrentDebayerMethod(Debayer);
}

// The leading :: picks the free function, which the member of the same name would otherwise hide.
bool TTaviSettings::MigrateModuleNames() { return ::MigrateModuleNames(Modules, LastModule); }

std::string TTaviSettings::ModulePath(const std::string& name) const {
  int i = FindModuleLine(Modules, name);
  return i < 0 ? std::string() : ValueOfLine(Modules[static_cast<size_t>(i)]);
}

// An empty path removes the entry. A replaced line keeps its place but takes the caller's spelling
// of the name.
void TTaviSettings::SetModulePath(const std::string& name, const std::string& path) {
  int i = FindModuleLine(Modules, name);
  if (path.empty()) {
    if (i >= 0) Modules.erase(Modules.begin() + i);
  } else if (i >= 0) {
    Modules[static_cast<size_t>(i)] = name + "=" + path;
  } else {
    Modules.push_back(name + "=" + path);
  }
}

bool MigrateModuleNames(std::vector<std::string>& modules, std::string& lastModule) {
  bool changed = false;
  if (!lastModule.empty()) {
    std::string current = OutdatedModuleName(lastModule);
    if (!current.empty()) {
      lastModule = current;
      changed = true;
    }
  }
  // Runs backwards because erasing line i shifts the lines behind it, which are already done;
  // appended lines carry current names and need no visit. With an outdated A whose current name is
  // N, [A=/x, B=/y] becomes [B=/y, N=/x]. If a line for N already exists, its value stays and A's
  // is dropped.
  for (size_t k = modules.size(); k > 0; --k) {
    size_t i = k - 1;
    std::string current = OutdatedModuleName(NameOfLine(modules[i]));
    if (current.empty()) continue;
    // The line itself does not count: "taviRonchi=..." must not lose its value.
    if (FindModuleLine(modules, current, i) < 0)
      modules.push_back(current + "=" + ValueOfLine(modules[i]));
    modules.erase(modules.begin() + static_cast<long>(i));
    changed = true;
  }
  return changed;
}
