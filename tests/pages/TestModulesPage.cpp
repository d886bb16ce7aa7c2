// The modules page's rules: enabled buttons, notes, filters and the texts
// of a row.

#include "TaviTestSupport.h"
#include "config/TaviSettings.h"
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
