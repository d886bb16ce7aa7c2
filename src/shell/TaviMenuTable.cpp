/*
 * Holds the main menu as one constant table and sends a chosen command to whoever runs it.
 * MainMenuTable builds the table on its first call and shares it afterwards; FindMenuItem searches
 * that same table. DispatchCommand does not consult the table: it asks CommandPage whether the
 * command belongs to a page and then drives the window through TTaviCommandHost.
 */
#include "shell/TaviMenuTable.h"

namespace {

// Leaves the hint empty and the item not checkable; Own fills these in.
TTaviMenuItemDef Cmd(const char* name, const char* caption, const char* shortcut,
                     TTaviCommandId command, bool separatorAfter = false) {
  TTaviMenuItemDef item;
  item.Name = name;
  item.Caption = caption;
  item.Shortcut = shortcut;
  item.Command = command;
  item.SeparatorAfter = separatorAfter;
  return item;
}

// Builds on Cmd and adds what an item of the window itself may need. The choice of helper does not
// decide who runs the command: DispatchCommand takes that from CommandPage, so moving a command
// between page and window needs a change there as well.
TTaviMenuItemDef Own(const char* name, const char* caption, const char* shortcut,
                     TTaviCommandId command, bool separatorAfter = false, const char* hint = "",
                     bool checkable = false) {
  TTaviMenuItemDef item = Cmd(name, caption, shortcut, command, separatorAfter);
  item.Hint = hint;
  item.Checkable = checkable;
  return item;
}

std::vector<TTaviMenuDef> BuildTable() {
  // Gives the trailing true in the rows below a readable name. Arguments are positional, so
  // mnUpdateAtStart passes an empty hint to reach the checkable flag. The third value of each menu
  // is SyncOnPopup, false for Help only.
  const bool sep = true;
  return {
      {"mnFile",
       "&File",
       true,
       {Cmd("mnJobNew", "&New job", "Ctrl+N", cmJobNew),
        Cmd("mnJobOpen", "&Open job...", "Ctrl+O", cmJobOpen),
        Cmd("mnJobFromSet", "New job from a &set...", "", cmJobFromSet),
        Cmd("mnJobSave", "&Save job", "Ctrl+S", cmJobSave, sep),
        Cmd("mnImgOpen", "Open i&mage or map...", "", cmImgOpen, sep),
        Cmd("mnResSave", "Save &protocol...", "", cmResSave),
        Cmd("mnResPrint", "P&rint protocol...", "Ctrl+P", cmResPrint, sep),
        Own("mnExit", "E&xit", "", cmExit)}},
      {"mnJob",
       "&Job",
       true,
       {Cmd("mnImgAdd", "&Add images...", "", cmImgAdd),
        Cmd("mnImgRemove", "&Remove image", "", cmImgRemove),
        Cmd("mnImgClear", "Remove a&ll images", "", cmImgClear),
        Cmd("mnImgRemap", "&Find image folder...", "", cmImgRemap, sep),
        Cmd("mnImgQuality", "Evaluate &quality", "", cmImgQuality),
        Cmd("mnImgKeep", "&Keep the best images", "", cmImgKeep),
        Cmd("mnImgUse", "&Use / reject images", "", cmImgUse),
        Cmd("mnImgStack", "&Stack images...", "", cmImgStack),
        Cmd("mnImgCalib", "Cali&bration...", "", cmImgCalib, sep),
        Cmd("mnProfileSave", "Save &profile", "", cmProfileSave, sep),
        Cmd("mnRunOpen", "&Open in module", "", cmRunOpen),
        Cmd("mnRunBatch", "&Evaluate (batch)", "F9", cmRunBatch),
        Cmd("mnRunTakeOver", "&Take over set", "", cmRunTakeOver, sep),
        Cmd("mnMeasure", "&Measure", "", cmMeasure),
        Cmd("mnCaptureStart", "Start Tavi&Capture", "", cmCaptureStart)}},
      {"mnModules",
       "&Modules",
       true,
       {Cmd("mnModStart", "&Start", "", cmModStart),
        Cmd("mnModStartFiles", "Start with &files...", "", cmModStartFiles),
        Cmd("mnModClose", "&Close", "", cmModClose),
        Cmd("mnModKill", "&End now", "", cmModKill, sep),
        Cmd("mnModLocate", "Choose e&xe...", "", cmModLocate),
        Cmd("mnModAuto", "&Automatic search", "", cmModAuto),
        Cmd("mnModRefresh", "Search a&gain", "", cmModRefresh)}},
      {"mnTools",
       "&Tools",
       true,
       {Cmd("mnResAverage", "A&verage results...", "", cmResAverage),
        Cmd("mnResHistory", "Mirror &history...", "", cmResHistory),
        Cmd("mnResCertificate", "Mirror &certificate...", "", cmResCertificate),
        Cmd("mnResRefresh", "&Refresh results", "", cmResRefresh, sep),
        Own("mnAdvanced", "&Advanced mode", "", cmAdvanced, false,
            "Show the expert controls (stack method, calibration, trails, selection by "
            "quality, channel, hot pixels); off = simple mode with the defaults",
            true),
        Own("mnSettings", "&Settings...", "", cmSettings),
        Own("mnSkySim", "Sky si&mulator (TaviSkySim)...", "", cmSkySim, false,
            "Settings of the sky simulator - a hidden ASCOM Alpaca server (camera, mount, "
            "focuser, filter wheel) for TaviCapture; starts it when it is not running")}},
      {"mnHelp",
       "&Help",
       false,
       {Own("mnUserGuide", "&User guide", "F1", cmUserGuide, sep),
        Own("mnCheckUpdate", "&Check for updates...", "", cmCheckUpdate),
        Own("mnUpdateAtStart", "Check for updates at &start", "", cmUpdateAtStart, sep, "", true),
        Own("mnAbout", "&About", "", cmAbout)}},
  };
}

}  // namespace

const std::vector<TTaviMenuDef>& MainMenuTable() {
  // Initialised once and living until the program ends, so references and item pointers handed out
  // stay valid between calls.
  static const std::vector<TTaviMenuDef> table = BuildTable();
  return table;
}

// The match is exact, including case, and the first hit in menu order is returned, so a second
// item of the same name would not be found.
const TTaviMenuItemDef* FindMenuItem(const std::string& name) {
  for (const TTaviMenuDef& menu : MainMenuTable())
    for (const TTaviMenuItemDef& item : menu.Items)
      if (item.Name == name) return &item;
  return nullptr;
}

bool DispatchCommand(TTaviCommandId command, TTaviCommandHost& host) {
  TTaviPageId page;
  // False means that no page owns the command; page is then not read.
  if (!CommandPage(command, page)) {
    host.RunOwnCommand(command);
    return true;
  }
  // Asked before any page change, so a refused command leaves the user on the page where they
  // were.
  if (!host.CommandEnabled(command)) return false;
  // Skipped when the page is already active, because ShowPage also runs the page-change handler.
  if (host.ActivePage() != page) host.ShowPage(page);
  host.RunPageCommand(command);
  return true;
}
