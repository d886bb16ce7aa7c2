#pragma once
// The main window's decisions, free of widgets: the texts of its status bar
// and start line, the stored window bounds, what the command line asks for
// at first showing, and opening the user guide.

#include <string>
#include <vector>

#include "pages/TaviLayout.h"

class TTaviSettings;
class TTaviUserIo;

std::string StatusPanel0Text();
std::string StatusPanel1Text(const TTaviSettings& settings);
std::string StartLogLine(int moduleRows);
// The status bar's log panel: "Log", or with the lines written since the
// log was last on screen, "Log: 3 new lines".
std::string LogPanelText(int unseenLines);

// The window as it stands, in screen pixels. Frame includes the window
// manager's border; Normal* are the bounds of the restored (not maximised)
// window.
struct TTaviWindowGeometry {
  TTaviRect Frame;
  int ClientWidth = 0, ClientHeight = 0;
  bool Maximized = false;
  int NormalLeft = 0, NormalTop = 0;
  int NormalClientWidth = 0, NormalClientHeight = 0;
};

// Stores the bounds in design units: the client size divided by scale
// (font fit × screen resolution ÷ design resolution) plus the border.
void StoreWindowBounds(TTaviSettings& settings, const TTaviWindowGeometry& window, double scale);

// The outer rectangle the window takes at start, or false when it stays
// centred: a small unmaximised window and one whose title bar would lie off
// the desktop are not restored. The size is limited to the desktop.
bool BoundsToRestore(const TTaviSettings& settings, const TTaviRect& desktop, TTaviRect& bounds);

// The bounds made to lie within the area (the available geometry of the
// screen the window opens on): the size is limited to the area, then the
// window is moved in. Larger fonts or a scale factor make the restored size
// larger than the stored one, which must not push the window off the screen.
TTaviRect KeepWithinArea(const TTaviRect& bounds, const TTaviRect& area);

// What the command line asks for when the window is first shown.
struct TTaviStartAction {
  enum TKind { None, TestResults, ViewFile } Kind = None;
  std::string Text;          // the text after "--test-results=", or the file made absolute
  bool CheckUpdate = false;  // the silent update check at start
};
TTaviStartAction DecideFirstShow(const std::vector<std::string>& args, bool updateCheckAtStart,
                                 bool packagedApp);

// Opens Help/TaviAnalyser-UserGuide.pdf beside the executable; the boxes
// for a missing guide and a missing PDF program go through io.
bool OpenUserGuide(TTaviUserIo& io);
bool OpenUserGuideFile(const std::string& path, TTaviUserIo& io);
