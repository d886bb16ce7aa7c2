#pragma once
// The settings dialog's rules, free of widgets: the values it edits, the
// jobs and camera RAW lines, and the check of the data folder on OK.

#include <string>

class TTaviSettings;
class TTaviUserIo;

// Trimmed; when not empty, made absolute with a trailing separator.
std::string NormalizeDir(const std::string& text);
// "Jobs: <folder>Jobs/" for the field's text, or "Jobs: (no folder)".
std::string JobsLineText(const std::string& fieldText);

struct TTaviRawLine {
  std::string Caption, Hint;
};
TTaviRawLine RawLineTexts(bool available, const std::string& statusText);

// The values the dialog edits; indexes of the Bayer and Debayer lists
// (-1 = none selected, which keeps the setting).
struct TTaviSettingsValues {
  std::string DataDir;
  int CloseTimeoutSec = 10;
  bool CloseModulesOnExit = true;
  int BatchTimeoutMin = 60;
  int BayerIndex = 0;
  int DebayerIndex = 0;

  static TTaviSettingsValues From(const TTaviSettings& settings);
  // What "Defaults" puts into the controls.
  static TTaviSettingsValues Defaults();
  // Copies the values back (the data folder normalised) and applies the
  // image defaults to the process-wide image settings.
  void ApplyTo(TTaviSettings& settings) const;
  bool operator==(const TTaviSettingsValues&) const = default;
};

// The check on OK: refuses an empty folder, and asks to create a missing
// one. True when the dialog may close.
bool AcceptDataDir(const std::string& fieldText, TTaviUserIo& io);
