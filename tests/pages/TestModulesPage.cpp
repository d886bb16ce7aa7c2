// The modules page's rules (enabled buttons, notes, filters and the texts
// of a row), and its logic through a fake view: the tick that keeps the
// rows current and the commands on the selected module.

#include <map>

#include "ModuleTestSupport.h"
#include "TaviFakeUserIo.h"
#include "TaviTestSupport.h"
#include "config/TaviSettings.h"
#include "modules/TaviRunner.h"
#include "pages/TaviModulesPage.h"
#include "pages/TaviModulesPageRules.h"

namespace {

TTaviModuleInfo Found(TTaviModuleId id, const std::string& note = "") {
  TTaviModuleInfo info = ModuleInfoOf(id);
  info.Path = "/opt/x/" + ModuleExeName(info);
  info.Source = lsProgramFolder;
  info.Note = note;
  return info;
}

// The list, the parameter line and the buttons as plain values.
class TFakeModulesView : public TTaviModulesPageView {
 public:
  void SetModuleRow(TTaviModuleId id, const std::vector<std::string>& texts) override {
    Rows[id] = texts;
    ++RowWrites;
  }
  bool SelectedModule(TTaviModuleId& id) override {
    id = Selected;
    return HasSelection;
  }
  void SelectModule(TTaviModuleId id) override {
    Selected = id;
    HasSelection = true;
  }
  std::string ParameterLine() override { return Parameters; }
  void SetControls(const TTaviModuleControls& controls) override { Controls = controls; }

  std::map<TTaviModuleId, std::vector<std::string>> Rows;
  int RowWrites = 0;
  TTaviModuleId Selected = lmTaviCapture;
  bool HasSelection = false;
  std::string Parameters;
  TTaviModuleControls Controls;
};

}  // namespace

TEST(ModulesPage, EnabledButtons) {
  TTaviSettings s("unused.cfg");
  TTaviModuleControls none = ModuleControlsFor(false, Found(lmRonchi), false, s);
  EXPECT_FALSE(none.Start || none.StartFiles || none.Close || none.Kill || none.Locate ||
               none.Automatic);
  EXPECT_TRUE(none.SearchAgain);
  EXPECT_EQ(none.Note, "");

  TTaviModuleControls idle = ModuleControlsFor(true, Found(lmRonchi), false, s);
  EXPECT_TRUE(idle.Start && idle.StartFiles && idle.Locate);
  EXPECT_FALSE(idle.Close || idle.Kill || idle.Automatic);

  TTaviModuleControls running = ModuleControlsFor(true, Found(lmRonchi), true, s);
  EXPECT_FALSE(running.Start || running.StartFiles);
  EXPECT_TRUE(running.Close && running.Kill);

  // The capture program never starts with files.
  EXPECT_FALSE(ModuleControlsFor(true, Found(lmTaviCapture), false, s).StartFiles);
  // Not found: only Choose exe (and Automatic when a path is stored).
  TTaviModuleControls missing = ModuleControlsFor(true, ModuleInfoOf(lmIF), false, s);
  EXPECT_FALSE(missing.Start || missing.StartFiles);
  EXPECT_TRUE(missing.Locate);
  EXPECT_FALSE(missing.Automatic);
  s.SetModulePath("taviif", "/gone/TaviIF");  // stored under another spelling
  EXPECT_TRUE(ModuleControlsFor(true, ModuleInfoOf(lmIF), false, s).Automatic);
  s.SetModulePath("TaviIF", "   ");
  EXPECT_FALSE(ModuleControlsFor(true, ModuleInfoOf(lmIF), false, s).Automatic);
}

TEST(ModulesPage, Notes) {
  EXPECT_EQ(ModuleNoteText(Found(lmRoddier)),
            "Command line: a set (.roddierset); batch: --job=set --out=folder --batch");
  EXPECT_EQ(ModuleNoteText(Found(lmRonchi)),
            "Command line: image files or a set (.ronchiset); batch: --test-set=\"set;outDir\" or "
            "--job=set --out=folder --batch");
  EXPECT_EQ(ModuleNoteText(Found(lmTaviCapture)),
            "Command line: -profile NAME, -connect CAMERA, -sequence FILE, -live ...");
  EXPECT_EQ(ModuleNoteText(Found(lmIF, "path from the settings not found: /gone/TaviIF")),
            "path from the settings not found: /gone/TaviIF");
}

TEST(ModulesPage, DialogFilters) {
  std::string files = StartFilesFilter(ModuleDef(lmSH));
  EXPECT_EQ(files.rfind(
                "Set (*.shset)|*.shset|Images (FITS, XISF, PNG, TIFF, JPEG, BMP, RAW)|*.fits;", 0),
            0u);
  EXPECT_NE(files.find(";*.PEF;*.SRW|All files|*"), std::string::npos);
  EXPECT_EQ(StartFilesFilter(ModuleDef(lmTaviCapture)).rfind("Images (", 0), 0u);
  EXPECT_EQ(LocateExeFilter(ModuleDef(lmTaviCapture)),
            "TaviCapture (capture) (tavicapture)|tavicapture|All files|*");
}

TEST(ModulesPage, TheTickShowsWhatTheRunnerReportsAndTheCommandsActOnTheSelection) {
  TTempDir dir;
  TTaviSettings settings(dir / "TaviAnalyser.cfg");
  settings.LastModule = "TaviIF";
  TTaviRunner runner;
  runner.Locator().ExeDir = dir / "app/";
  runner.Locator().DevRoot = dir / "no-tree/";
  runner.Locator().SearchInstalled = false;
  runner.Locator().SearchPath = false;
  // Ends with 3 once the file named by its argument exists.
  const std::string script =
      WriteScript(dir, "if/TaviIF", "while [ ! -e \"$1\" ]; do sleep 0.02; done\nexit 3\n");
  runner.Locate(lmIF, script);
  struct TEndsIt {
    TTaviRunner& Runner;
    ~TEndsIt() { Runner.Kill(lmIF); }
  } endsIt{runner};
  TTaviFakeUserIo io;
  std::vector<std::string> log;
  TFakeModulesView view;
  TTaviModulesPage page(
      view, runner, settings, io, [&](const std::string& line) { log.push_back(line); },
      [] { return true; }, [] {});

  page.InitPage();
  ASSERT_EQ(view.Rows.size(), 6u);
  EXPECT_EQ(view.Selected, lmIF);  // the settings' last module
  EXPECT_TRUE(view.Controls.Start);
  EXPECT_EQ(view.Rows[lmIF][2], "ready");

  // Nothing changed: the tick leaves the rows alone.
  view.RowWrites = 0;
  page.Tick();
  EXPECT_EQ(view.RowWrites, 0);

  const std::string quit = dir / "quit";
  view.Parameters = "\"" + quit + "\"";
  EXPECT_TRUE(page.RunCommand(cmModStart));
  ASSERT_TRUE(runner.IsRunning(lmIF));
  EXPECT_EQ(view.Rows[lmIF][2].rfind("running (pid ", 0), 0u) << view.Rows[lmIF][2];
  EXPECT_FALSE(view.Controls.Start);
  EXPECT_TRUE(view.Controls.Close && view.Controls.Kill);

  // The module ends by itself: the next ticks show it.
  dir.Write("quit", "");
  const uint64_t until = TickCountMs() + 15000;
  while (view.Rows[lmIF][2] != "ended (code 3)" && TickCountMs() < until) {
    page.Tick();
    ::usleep(5000);
  }
  EXPECT_EQ(view.Rows[lmIF][2], "ended (code 3)");
  EXPECT_TRUE(view.Controls.Start);
  EXPECT_FALSE(view.Controls.Kill);

  view.SelectModule(lmRoddier);
  page.StoreOptions(settings);
  EXPECT_EQ(settings.LastModule, "TaviRoddier");
  // Without a selection a module command does nothing; another page's is not this page's.
  view.HasSelection = false;
  EXPECT_TRUE(page.RunCommand(cmModKill));
  EXPECT_TRUE(io.Shown.empty());
  EXPECT_FALSE(page.RunCommand(cmImgOpen));
  EXPECT_TRUE(page.RunCommand(cmModRefresh));
  EXPECT_EQ(log.back(), "modules searched again");
}
