/*
 * Carries the settings dialog's values to and from TTaviSettings and checks the data folder. From
 * or Defaults fills a TTaviSettingsValues, which is edited as a copy, and ApplyTo writes it back,
 * so nothing here changes the settings before that call. NormalizeDir is shared by the jobs line,
 * ApplyTo and AcceptDataDir, which keeps the folder shown, checked and stored the same.
 */
#include "shell/TaviSettingsRules.h"

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"

namespace {

// Upper bounds for the list indexes in ApplyTo: 0 to 5 are cast to a Bayer mode, while -1 or 6
// leaves the setting alone.
constexpr int kBayerCount = 6;
constexpr int kDebayerCount = 2;

}  // namespace

std::string NormalizeDir(const std::string& text) {
  std::string d = Trim(text);
  // Blank text stays empty instead of becoming a path, since JobsLineText and AcceptDataDir test
  // for that.
  if (d.empty()) return d;
  return IncludeTrailingSeparator(ExpandFileName(d));
}

std::string JobsLineText(const std::string& fieldText) {
  std::string d = NormalizeDir(fieldText);
  if (d.empty()) return "Jobs: (no folder)";
  return "Jobs: " + d + "Jobs" + kPathSep;
}

TTaviRawLine RawLineTexts(bool available, const std::string& statusText) {
  if (available)
    return {"RAW of cameras: " + ExtractFileName(statusText), "RAW of cameras: " + statusText};
  return {"RAW of cameras not available (LibRaw not found, see the hint)",
          "RAW of cameras not available: " + statusText};
}

TTaviSettingsValues TTaviSettingsValues::From(const TTaviSettings& s) {
  TTaviSettingsValues v;
  v.DataDir = s.DataDir;
  v.CloseTimeoutSec = s.CloseTimeoutSec;
  v.CloseModulesOnExit = s.CloseModulesOnExit;
  v.BatchTimeoutMin = s.BatchTimeoutMin;
  v.BayerIndex = static_cast<int>(s.Bayer);
  v.DebayerIndex = static_cast<int>(s.Debayer);
  return v;
}

TTaviSettingsValues TTaviSettingsValues::Defaults() {
  TTaviSettingsValues v;
  v.DataDir = DefaultDataDir();
  v.CloseTimeoutSec = 10;
  v.CloseModulesOnExit = true;
  v.BatchTimeoutMin = 60;
  v.BayerIndex = static_cast<int>(lbmAuto);
  v.DebayerIndex = static_cast<int>(ldmBilinear);
  return v;
}

void TTaviSettingsValues::ApplyTo(TTaviSettings& s) const {
  s.DataDir = NormalizeDir(DataDir);
  s.CloseTimeoutSec = CloseTimeoutSec;
  s.CloseModulesOnExit = CloseModulesOnExit;
  s.BatchTimeoutMin = BatchTimeoutMin;
  if (BayerIndex >= 0 && BayerIndex < kBayerCount)
    s.Bayer = static_cast<TTaviBayerMode>(BayerIndex);
  if (DebayerIndex >= 0 && DebayerIndex < kDebayerCount)
    s.Debayer = static_cast<TTaviDebayerMethod>(DebayerIndex);
  // Comes last, so that it runs with the new values already stored.
  s.ApplyImageDefaults();
}

// Only checks the folder and, if agreed, creates it; storing the path is left to ApplyTo.
bool AcceptDataDir(const std::string& fieldText, TTaviUserIo& io) {
  std::string d = NormalizeDir(fieldText);
  if (d.empty()) {
    io.Message(TTaviMessageKind::Warning, "Settings", "Enter the data folder.");
    return false;
  }
  if (DirectoryExists(d)) return true;
  TTaviAnswer answer =
      io.Ask(TTaviMessageKind::Confirmation, "Settings",
             "The folder\r\n" + d + "\r\ndoes not exist. Create it?", TTaviQuestion::YesNo);
  if (answer != TTaviAnswer::Yes) return false;
  if (!ForceDirectories(d)) {
    io.Message(TTaviMessageKind::Error, "Settings", "The folder cannot be created:\r\n" + d);
    return false;
  }
  return true;
}
