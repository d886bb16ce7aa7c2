// The main menu's routing of command items to page buttons.

#include <algorithm>
#include <set>

#include "TaviTestSupport.h"
#include "shell/TaviMenuTable.h"

namespace {

class TFakeHost : public TTaviCommandHost {
 public:
  std::set<std::string> Enabled;
  TTaviPageId Active = tpModules;
  std::vector<std::string> Calls;

  bool ButtonEnabled(const std::string& b) override { return Enabled.count(b) > 0; }
  TTaviPageId ActivePage() override { return Active; }
  void ShowPage(TTaviPageId p) override {
    Active = p;
    Calls.push_back("show " + PageName(p));
  }
  void ClickButton(const std::string& b) override { Calls.push_back("click " + b); }
};

}  // namespace

TEST(MenuCommands, DisabledButtonDoesNothingEnabledShowsPageAndClicks) {
  const TTaviMenuItemDef* batch = FindMenuItem("mnRunBatch");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Shortcut, "F9");

  TFakeHost host;
  EXPECT_FALSE(RunMenuCommand(*batch, host));
  EXPECT_TRUE(host.Calls.empty());  // the page is not switched either
  EXPECT_EQ(host.Active, tpModules);

  host.Enabled.insert("btRunBatch");
  EXPECT_TRUE(RunMenuCommand(*batch, host));
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"show tsJobs", "click btRunBatch"}));

  // On its own page the button is clicked without a page change.
  host.Calls.clear();
  EXPECT_TRUE(RunMenuCommand(*batch, host));
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"click btRunBatch"}));
}

TEST(MenuCommands, TableIsConsistent) {
  std::set<std::string> names, shortcuts;
  int separators = 0;
  for (const TTaviMenuDef& menu : MainMenuTable())
    for (const TTaviMenuItemDef& item : menu.Items) {
      EXPECT_TRUE(names.insert(item.Name).second) << "twice: " << item.Name;
      if (!item.Shortcut.empty()) {
        EXPECT_TRUE(shortcuts.insert(item.Shortcut).second) << "shortcut twice: " << item.Shortcut;
      }
      // Each caption has exactly one access key.
      std::string caption = item.Caption;
      EXPECT_EQ(std::count(caption.begin(), caption.end(), '&'), 1) << item.Name;
      separators += item.SeparatorAfter;
      // An own action has no button, and a routed item takes its hint from the button.
      if (!item.Button.empty()) {
        EXPECT_TRUE(item.Hint.empty()) << item.Name;
      }
    }
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(separators, 11);
  EXPECT_EQ(FindMenuItem("mnNothing"), nullptr);
}
