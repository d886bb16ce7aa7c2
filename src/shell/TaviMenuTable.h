#pragma once
// The main menu as data (menus, items, captions with access keys,
// shortcuts, separators, hints), each item standing for one command, and
// how a command is run: a page's command on its page, the window's own by
// the window.

#include <string>
#include <vector>

#include "pages/TaviCommands.h"

struct TTaviMenuItemDef {
  std::string Name;      // "mnJobNew"
  std::string Caption;   // "&New job"
  std::string Shortcut;  // "Ctrl+N", "F9", or empty
  TTaviCommandId Command = cmExit;
  std::string Hint;  // the window's own commands; a page's command has its button's hint
  bool Checkable = false;
  bool SeparatorAfter = false;
};

struct TTaviMenuDef {
  std::string Name;          // "mnFile"
  std::string Caption;       // "&File"
  bool SyncOnPopup = false;  // opening it brings the items up to the commands' state
  std::vector<TTaviMenuItemDef> Items;
};

const std::vector<TTaviMenuDef>& MainMenuTable();
// The item of that name, or nullptr.
const TTaviMenuItemDef* FindMenuItem(const std::string& name);

// What running a command needs from the window.
class TTaviCommandHost {
 public:
  virtual ~TTaviCommandHost() = default;
  // A page's command: whether its page allows it now.
  virtual bool CommandEnabled(TTaviCommandId command) = 0;
  virtual TTaviPageId ActivePage() = 0;
  virtual void ShowPage(TTaviPageId page) = 0;  // also runs the page-change handler
  virtual void RunPageCommand(TTaviCommandId command) = 0;
  virtual void RunOwnCommand(TTaviCommandId command) = 0;
};

// A page's command does nothing while its page does not allow it; otherwise
// its page is shown first when needed, then the page runs it. The window's
// own commands always run. Returns whether the command ran.
bool DispatchCommand(TTaviCommandId command, TTaviCommandHost& host);
