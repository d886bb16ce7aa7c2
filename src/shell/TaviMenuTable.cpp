#include "shell/TaviMenuTable.h"

namespace {

TTaviMenuItemDef Cmd(const char* name, const char* caption, const char* shortcut,
                     const char* button, TTaviPageId page, bool separatorAfter = false) {
  TTaviMenuItemDef item;
  item.Name = name;
  item.Caption = caption;
  item.Shortcut = shortcut;
  item.Button = button;
  item.Page = page;
  item.SeparatorAfter = separatorAfter;
  return item;
}

TTaviMenuItemDef Action(const char* name, const char* caption, const char* shortcut,
                        bool separatorAfter = false, const char* hint = "",
                        bool checkable = false) {
  TTaviMenuItemDef item = Cmd(name, caption, shortcut, "", tpJobs, separatorAfter);
  item.Hint = hint;
  item.Checkable = checkable;
  return item;
}

std::vector<TTaviMenuDef> BuildTable() {
  const bool sep = true;
  return {
      {"mnFile",
       "&File",
       true,
       {Cmd("mnJobNew", "&New job", "Ctrl+N", "btJobNew", tpJobs),
        Cmd("mnJobOpen", "&Open job...", "Ctrl+O", "btJobOpen", tpJobs),
        Cmd("mnJobFromSet", "New job from a &set...", "", "btJobFromSet", tpJobs),
        Cmd("mnJobSave", "&Save job", "Ctrl+S", "btJobSave", tpJobs, sep),
        Cmd("mnImgOpen", "Open i&mage or map...", "", "btImgOpen", tpImages, sep),
        Cmd("mnResSave", "Save &protocol...", "", "btResSave", tpResults),
        Cmd("mnResPrint", "P&rint protocol...", "Ctrl+P", "btResPrint", tpResults, sep),
        Action("mnExit", "E&xit", "")}},
      {"mnJob",
       "&Job",
       true,
       {Cmd("mnImgAdd", "&Add images...", "", "btImgAdd", tpJobs),
        Cmd("mnImgRemove", "&Remove image", "", "btImgRemove", tpJobs),
        Cmd("mnImgClear", "Remove a&ll images", "", "btImgClear", tpJobs),
        Cmd("mnImgRemap", "&Find image folder...", "", "btImgRemap", tpJobs, sep),
        Cmd("mnImgQuality", "Evaluate &quality", "", "btImgQuality", tpJobs),
        Cmd("mnImgKeep", "&Keep the best images", "", "btImgKeep", tpJobs),
        Cmd("mnImgUse", "&Use / reject images", "", "btImgUse", tpJobs),
        Cmd("mnImgStack", "&Stack images...", "", "btImgStack", tpJobs),
        Cmd("mnImgCalib", "Cali&bration...", "", "btImgCalib", tpJobs, sep),
        Cmd("mnProfileSave", "Save &profile", "", "btProfileSave", tpJobs, sep),
        Cmd("mnRunOpen", "&Open in module", "", "btRunOpen", tpJobs),
        Cmd("mnRunBatch", "&Evaluate (batch)", "F9", "btRunBatch", tpJobs),
        Cmd("mnRunTakeOver", "&Take over set", "", "btRunTakeOver", tpJobs, sep),
        Cmd("mnMeasure", "&Measure", "", "btMeasure", tpJobs),
        Cmd("mnCaptureStart", "Start Tavi&Capture", "", "btCaptureStart", tpJobs)}},
      {"mnModules",
       "&Modules",
       true,
       {Cmd("mnModStart", "&Start", "", "btModStart", tpModules),
        Cmd("mnModStartFiles", "Start with &files...", "", "btModStartFiles", tpModules),
        Cmd("mnModClose", "&Close", "", "btModClose", tpModules),
        Cmd("mnModKill", "&End now", "", "btModKill", tpModules, sep),
        Cmd("mnModLocate", "Choose e&xe...", "", "btModLocate", tpModules),
        Cmd("mnModAuto", "&Automatic search", "", "btModAuto", tpModules),
        Cmd("mnModRefresh", "Search a&gain", "", "btModRefresh", tpModules)}},
      {"mnTools",
       "&Tools",
       true,
       {Cmd("mnResRefresh", "&Refresh results", "", "btResRefresh", tpResults, sep),
        Action("mnAdvanced", "&Advanced mode", "", false,
               "Show the expert controls (stack method, calibration, trails, selection by "
               "quality, channel, hot pixels); off = simple mode with the defaults",
               true),
        Action("mnSettings", "&Settings...", ""),
        Action("mnSkySim", "Sky si&mulator (TaviSkySim)...", "", false,
               "Settings of the sky simulator - a hidden ASCOM Alpaca server (camera, mount, "
               "focuser, filter wheel) for TaviCapture; starts it when it is not running")}},
      {"mnHelp",
       "&Help",
       false,
       {Action("mnUserGuide", "&User guide", "F1", sep),
        Action("mnCheckUpdate", "&Check for updates...", ""),
        Action("mnUpdateAtStart", "Check for updates at &start", "", sep, "", true),
        Action("mnAbout", "&About", "")}},
  };
}

}  // namespace

std::string PageName(TTaviPageId page) {
  static const char* const names[] = {"tsJobs", "tsResults", "tsImages", "tsModules"};
  return names[page];
}

std::string PageCaption(TTaviPageId page) {
  static const char* const captions[] = {"Jobs", "Results", "Viewer", "Modules"};
  return captions[page];
}

const std::vector<TTaviMenuDef>& MainMenuTable() {
  static const std::vector<TTaviMenuDef> table = BuildTable();
  return table;
}

const TTaviMenuItemDef* FindMenuItem(const std::string& name) {
  for (const TTaviMenuDef& menu : MainMenuTable())
    for (const TTaviMenuItemDef& item : menu.Items)
      if (item.Name == name) return &item;
  return nullptr;
}

bool RunMenuCommand(const TTaviMenuItemDef& item, TTaviCommandHost& host) {
  if (item.Button.empty() || !host.ButtonEnabled(item.Button)) return false;
  if (host.ActivePage() != item.Page) host.ShowPage(item.Page);
  host.ClickButton(item.Button);
  return true;
}
