/*
 * Turns settings, window measurements and command-line arguments into plain results for the main
 * window. Bounds make a round trip: StoreWindowBounds writes them at design scale, BoundsToRestore
 * decides whether the stored ones still suit the present desktop, and KeepWithinArea fits a
 * rectangle to one area. DecideFirstShow reduces the arguments to a single action. Failures to
 * open the user guide are shown through TTaviUserIo and also returned as false.
 */
#include "shell/TaviMainRules.h"

#include <algorithm>
#include <cmath>

#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "config/TaviUserIo.h"

namespace {

constexpr const char* kTestResultsPrefix = "--test-results=";

// 1200 pixels at scale 1.5 give 800. A scale of zero or less counts as 1, which avoids a division
// by zero.
int DesignUnits(int pixels, double scale) {
  return static_cast<int>(std::lround(pixels / (scale > 0 ? scale : 1.0)));
}

}  // namespace

std::string StatusPanel0Text() { return "Version " + OwnVersion() + ", " + PlatformText(); }

std::string StatusPanel1Text(const TTaviSettings& settings) {
  std::string text = "Data folder: " + settings.DataDir;
  if (!DirectoryExists(settings.DataDir)) text += " (will be created with the first job)";
  if (!settings.LoadNote.empty()) text += "; " + settings.LoadNote;
  return text;
}

std::string StartLogLine(int moduleRows) {
  return "TaviAnalyser " + OwnVersion() + " (" + PlatformText() + "), " +
         std::to_string(moduleRows) + " modules";
}

std::string LogPanelText(int unseenLines) {
  if (unseenLines <= 0) return "Log";
  return Format(unseenLines == 1 ? "Log: %d new line" : "Log: %d new lines", unseenLines);
}

void StoreWindowBounds(TTaviSettings& settings, const TTaviWindowGeometry& window, double scale) {
  settings.WindowStored = true;
  settings.Maximized = window.Maximized;
  // The border is added back unscaled, as only the client area is divided by the scale: a frame
  // 1210 wide around a client width of 1200 at scale 1.5 is stored as 10 + 800 = 810.
  int borderW = window.Frame.Width - window.ClientWidth;
  int borderH = window.Frame.Height - window.ClientHeight;
  if (window.Maximized) {
    settings.Left = window.NormalLeft;
    settings.Top = window.NormalTop;
    settings.Width = borderW + DesignUnits(window.NormalClientWidth, scale);
    settings.Height = borderH + DesignUnits(window.NormalClientHeight, scale);
  } else {
    settings.Left = window.Frame.Left;
    settings.Top = window.Frame.Top;
    settings.Width = borderW + DesignUnits(window.ClientWidth, scale);
    settings.Height = borderH + DesignUnits(window.ClientHeight, scale);
  }
}

bool BoundsToRestore(const TTaviSettings& s, const TTaviRect& desktop, TTaviRect& bounds) {
  if (!s.WindowStored) return false;
  if (!s.Maximized && s.Width <= 640 && s.Height <= 390) return false;
  TTaviRect r{s.Left, s.Top, s.Width, s.Height};
  // More than 100 pixels must remain reachable sideways, and the top edge may lie at most 10 above
  // the desktop. With a desktop starting at 0, a right edge at 100 fails, as 100 - 100 is not
  // above 0.
  bool reachable = r.Right() - 100 > desktop.Left && r.Left + 100 < desktop.Right() &&
                   r.Top >= desktop.Top - 10 && r.Top + 50 < desktop.Bottom();
  if (!reachable) return false;
  bounds = {r.Left, r.Top, std::min(r.Width, desktop.Width), std::min(r.Height, desktop.Height)};
  return true;
}

TTaviRect KeepWithinArea(const TTaviRect& bounds, const TTaviRect& area) {
  TTaviRect r = bounds;
  // The size is cut before the position, because std::clamp needs an upper limit not below the
  // lower one. A width of 2000 in an area 1920 wide starting at 0 becomes 1920, and the left edge
  // can then only be 0.
  r.Width = std::min(r.Width, area.Width);
  r.Height = std::min(r.Height, area.Height);
  r.Left = std::clamp(r.Left, area.Left, area.Right() - r.Width);
  r.Top = std::clamp(r.Top, area.Top, area.Bottom() - r.Height);
  return r;
}

TTaviStartAction DecideFirstShow(const std::vector<std::string>& args, bool updateCheckAtStart,
                                 bool packagedApp) {
  TTaviStartAction action;
  for (const std::string& arg : args) {
    // This option wins at any position and returns at once, so neither a file nor the update check
    // goes with it.
    if (arg.rfind(kTestResultsPrefix, 0) == 0) {
      action.Kind = TTaviStartAction::TestResults;
      action.Text = arg.substr(std::char_traits<char>::length(kTestResultsPrefix));
      return action;
    }
  }
  if (!args.empty() && FileExists(args[0])) {
    action.Kind = TTaviStartAction::ViewFile;
    action.Text = ExpandFileName(args[0]);
  }
  action.CheckUpdate = updateCheckAtStart && args.empty() && !packagedApp;
  return action;
}

// Normalised: the installed guide is found as bin/../share/doc/...
bool OpenUserGuide(TTaviUserIo& io) {
  return OpenUserGuideFile(ExpandFileName(UserGuideFile("TaviAnalyser")), io);
}

bool OpenUserGuideFile(const std::string& path, TTaviUserIo& io) {
  if (!FileExists(path)) {
    io.Message(TTaviMessageKind::Error, "User guide", "User guide not found:\r\n" + path);
    return false;
  }
  if (!io.OpenDocument(path)) {
    // Where the guide is and how to read it, rather than only what failed.
    io.Message(TTaviMessageKind::Error, "User guide",
               "No program is set up to open PDF files, so the user guide cannot be shown.\r\n"
               "\r\nThe guide is the file\r\n" +
                   path +
                   "\r\n\r\nOpen it with a PDF viewer, or install one (for example Evince or "
                   "Okular) and xdg-utils, and press F1 again.");
    return false;
  }
  return true;
}
