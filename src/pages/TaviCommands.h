#pragma once
// The pages of the main window and the program's commands. Every menu item
// and every page action has one command id: the page's own button, the menu
// and its shortcuts run the command by that id.

#include <string>

// The pages of the main window, in tab order. The index is what the settings
// keep as the active page.
enum TTaviPageId { tpJobs, tpResults, tpViewer, tpModules };
constexpr int kPageCount = 4;

// The page's one name ("Jobs", "Results", "Viewer", "Modules"): its tab's
// caption, its step in the guided tour, and the settings section of its
// options where it has any ("Viewer").
std::string PageName(TTaviPageId page);
// The tab sheet's control name: "ts" + the page's name.
std::string PageSheetName(TTaviPageId page);

// Grouped by the page that carries them out; the main window's own last.
enum TTaviCommandId {
  // Jobs
  cmJobNew,
  cmJobOpen,
  cmJobFromSet,
  cmJobSave,
  cmProfileSave,
  cmProfileReference,
  cmRunOpen,
  cmRunBatch,
  cmRunTakeOver,
  cmMeasure,
  cmCaptureDir,
  cmCaptureStart,
  cmImgAdd,
  cmImgRemove,
  cmImgClear,
  cmImgRemap,
  cmImgCameras,
  cmImgQuality,
  cmImgKeep,
  cmImgUse,
  cmImgStack,
  cmImgCalib,
  // Results
  cmResRefresh,
  cmResSave,
  cmResSaveMap,
  cmResPrint,
  // Viewer
  cmImgOpen,
  cmImgSaveMap,
  cmImgUndo,
  // Modules
  cmModStart,
  cmModStartFiles,
  cmModClose,
  cmModKill,
  cmModLocate,
  cmModAuto,
  cmModRefresh,
  // The main window
  cmExit,
  cmAdvanced,
  cmSettings,
  cmSkySim,
  cmUserGuide,
  cmCheckUpdate,
  cmUpdateAtStart,
  cmAbout,
};
constexpr int kCommandCount = cmAbout + 1;

// The page that carries the command out; false for the main window's own.
bool CommandPage(TTaviCommandId command, TTaviPageId& page);
