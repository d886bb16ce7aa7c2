#pragma once
// The main menu as data (menus, items, captions with access keys,
// shortcuts, separators, hints), the pages of the main window, and the
// routing of a menu command to the page button it stands for.

#include <string>
#include <vector>

// The pages of the main window, in tab order.
enum TTaviPageId { tpJobs, tpResults, tpImages, tpModules };
constexpr int kPageCount = 4;

std::string PageName(TTaviPageId page);     // "tsJobs", ...
std::string PageCaption(TTaviPageId page);  // "Jobs", ...

struct TTaviMenuItemDef {
  std::string Name;      // "mnJobNew"
  std::string Caption;   // "&New job"
  std::string Shortcut;  // "Ctrl+N", "F9", or empty
  std::string Button;    // page button it runs ("btJobNew"), or empty for an own action
  TTaviPageId Page = tpJobs;
  std::string Hint;  // own hint; items with a button take over the button's hint
  bool Checkable = false;
  bool SeparatorAfter = false;
};

struct TTaviMenuDef {
  std::string Name;          // "mnFile"
  std::string Caption;       // "&File"
  bool SyncOnPopup = false;  // opening it brings the items up to the buttons' state
  std::vector<TTaviMenuItemDef> Items;
};

const std::vector<TTaviMenuDef>& MainMenuTable();
// The item of that name, or nullptr.
const TTaviMenuItemDef* FindMenuItem(const std::string& name);

// What a menu command needs from the window.
class TTaviCommandHost {
 public:
  virtual ~TTaviCommandHost() = default;
  virtual bool ButtonEnabled(const std::string& button) = 0;  // false when it does not exist
  virtual TTaviPageId ActivePage() = 0;
  virtual void ShowPage(TTaviPageId page) = 0;  // also runs the page-change handler
  virtual void ClickButton(const std::string& button) = 0;
};

// Runs a command item that stands for a page button: nothing when the
// button is disabled; otherwise its page is shown first when needed, then
// the button is clicked. Returns whether the button was clicked.
bool RunMenuCommand(const TTaviMenuItemDef& item, TTaviCommandHost& host);
