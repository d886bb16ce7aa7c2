// The main menu's items and how a command is run: a page's command on its
// page when the page allows it, the window's own always.

#include <algorithm>
#include <set>

#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "shell/TaviMenuTable.h"

namespace {

class TFakeHost : public TTaviCommandHost {
 public:
  std::set<TTaviCommandId> Enabled;
  TTaviPageId Active = tpModules;
  std::vector<std::string> Calls;

  bool CommandEnabled(TTaviCommandId c) override { return Enabled.count(c) > 0; }
  TTaviPageId ActivePage() override { return Active; }
  void ShowPage(TTaviPageId p) override {
    Active = p;
    Calls.push_back("show " + PageName(p));
  }
  void RunPageCommand(TTaviCommandId c) override { Calls.push_back(Format("page %d", c)); }
  void RunOwnCommand(TTaviCommandId c) override { Calls.push_back(Format("own %d", c)); }
};

}  // namespace

TEST(MenuCommands, APageCommandRunsOnItsPageOnlyWhenAllowed) {
  const TTaviMenuItemDef* batch = FindMenuItem("mnRunBatch");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Shortcut, "F9");
  EXPECT_EQ(batch->Command, cmRunBatch);

  TFakeHost host;
  EXPECT_FALSE(DispatchCommand(cmRunBatch, host));
  EXPECT_TRUE(host.Calls.empty());  // the page is not switched either
  EXPECT_EQ(host.Active, tpModules);

  host.Enabled.insert(cmRunBatch);
  EXPECT_TRUE(DispatchCommand(cmRunBatch, host));
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"show Jobs", Format("page %d", cmRunBatch)}));

  // On its own page it runs without a page change; each command on its own page.
  const std::pair<TTaviCommandId, TTaviPageId> pages[] = {
      {cmRunBatch, tpJobs},    {cmImgCalib, tpJobs},     {cmResRefresh, tpResults},
      {cmResPrint, tpResults}, {cmImgOpen, tpViewer},    {cmImgUndo, tpViewer},
      {cmModStart, tpModules}, {cmModRefresh, tpModules}};
  for (const auto& [command, page] : pages) {
    host.Enabled.insert(command);
    host.Calls.clear();
    host.Active = page;
    EXPECT_TRUE(DispatchCommand(command, host));
    EXPECT_EQ(host.Calls, std::vector<std::string>{Format("page %d", command)}) << command;
  }

  // The window's own commands need no page and are never refused.
  host.Calls.clear();
  EXPECT_TRUE(DispatchCommand(cmSettings, host));
  EXPECT_EQ(host.Calls, std::vector<std::string>{Format("own %d", cmSettings)});
  TTaviPageId none;
  EXPECT_FALSE(CommandPage(cmExit, none));
  EXPECT_FALSE(CommandPage(cmAbout, none));
}

TEST(MenuCommands, TableIsConsistent) {
  std::set<std::string> names, shortcuts;
  std::set<TTaviCommandId> commands;
  int separators = 0;
  for (const TTaviMenuDef& menu : MainMenuTable())
    for (const TTaviMenuItemDef& item : menu.Items) {
      EXPECT_TRUE(names.insert(item.Name).second) << "twice: " << item.Name;
      EXPECT_TRUE(commands.insert(item.Command).second) << "command twice: " << item.Name;
      if (!item.Shortcut.empty()) {
        EXPECT_TRUE(shortcuts.insert(item.Shortcut).second) << "shortcut twice: " << item.Shortcut;
      }
      // Each caption has exactly one access key.
      std::string caption = item.Caption;
      EXPECT_EQ(std::count(caption.begin(), caption.end(), '&'), 1) << item.Name;
      separators += item.SeparatorAfter;
      // A page's command takes its hint from its button; only the window's own have one.
      TTaviPageId page;
      if (CommandPage(item.Command, page)) {
        EXPECT_TRUE(item.Hint.empty()) << item.Name;
      }
    }
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(separators, 11);
  EXPECT_EQ(FindMenuItem("mnNothing"), nullptr);
  EXPECT_EQ(PageSheetName(tpViewer), "tsViewer");
}
