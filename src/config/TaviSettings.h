#pragma once
// The analyser's persistent choices, loaded once at start and written back
// as a whole (an INI file, see TTaviSettings::Load / Save for the rules).

#include <string>
#include <vector>

#include "common/TaviTypes.h"

class TTaviSettings {
 public:
  explicit TTaviSettings(std::string fileName);

  std::string FileName;
  std::string LoadNote;
  std::string DataDir;
  std::string LastImageDir;
  std::string LastJob;
  std::vector<std::string> Modules;  // "name=value" lines
  bool WindowStored = false;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Maximized = false;
  int ActivePage = 0;
  std::string LastProfile;
  std::string LastModule;
  std::string LastPreset;
  bool LastBatch = false;
  std::string CaptureDir;
  std::string CaptureArgs;
  bool CaptureWatch = false;
  int CloseTimeoutSec = 10;
  bool CloseModulesOnExit = true;
  bool Advanced = true;
  int ViewerChannel = 5;
  int ViewerStretch = 0;
  bool ViewerHotPixels = false;
  bool ViewerLinked = true;
  bool UpdateCheckAtStart = false;
  int BatchTimeoutMin = 60;
  TTaviBayerMode Bayer = lbmAuto;
  TTaviDebayerMethod Debayer = ldmBilinear;

  void SetDefaults();
  // True when the file was read; false when defaults were used (LoadNote says why).
  bool Load();
  [[nodiscard]] bool Save(std::string& error) const;
  // Copies Bayer and Debayer into the process-wide image settings.
  void ApplyImageDefaults() const;
  // Brings names of the older program generation to the current names.
  bool MigrateModuleNames();

  // The value stored for a module name (case-insensitive), or empty.
  std::string ModulePath(const std::string& name) const;
  void SetModulePath(const std::string& name, const std::string& path);
};

// Runs the module-name migration on a Modules list and a last-module name.
bool MigrateModuleNames(std::vector<std::string>& modules, std::string& lastModule);
