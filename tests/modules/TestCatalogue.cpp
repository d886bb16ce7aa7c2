/*
 * Checks the fixed table of modules and the lookups built on it. Rows are fetched by id and
 * compared field by field, names are turned back into ids, and the enum values are turned into
 * their display texts.
 */
#include <gtest/gtest.h>

#include "modules/TaviModules.h"

TEST(Catalogue, RowsInIdOrder) {
  const TTaviModuleDef& ronchi = ModuleDef(lmRonchi);
  EXPECT_EQ(ronchi.Name, "TaviRonchi");
  EXPECT_EQ(ronchi.OldName, "Dembrel");
  EXPECT_EQ(ronchi.Caption, "TaviRonchi (Ronchi test)");
  EXPECT_EQ(ronchi.SetExt, ".ronchiset");
  EXPECT_TRUE(ronchi.BatchCapable && ronchi.AcceptsImages);

  const TTaviModuleDef& capture = ModuleDef(lmTaviCapture);
  EXPECT_EQ(capture.Role, lmrCapture);
  EXPECT_EQ(ModuleExeName(capture), "tavicapture");
  EXPECT_TRUE(capture.SetExt.empty());
  EXPECT_FALSE(capture.BatchCapable);

  // The two flags are independent: this module runs in batch but takes no images.
  const TTaviModuleDef& roddier = ModuleDef(lmRoddier);
  EXPECT_TRUE(roddier.BatchCapable);
  EXPECT_FALSE(roddier.AcceptsImages);
  EXPECT_EQ(ModuleDef(lmSH).UnixPackage, "tavishartman");
}

TEST(Catalogue, NamesMatchCurrentAndOlderNamesInAnyCase) {
  struct Case {
    const char* name;
    bool found;
    TTaviModuleId id;
  } cases[] = {{"TaviRonchi", true, lmRonchi},
               {"dembrel", true, lmRonchi},
               {"TAVIRONCHI", true, lmRonchi},
               {"Corvath", true, lmTaviCapture},
               {"helmic", true, lmRoddier},
               {"Tolvane", true, lmSH},
               {"TaviCapture ", false, lmTaviCapture},
               {"", false, lmTaviCapture}};
  // For the rows not found, the id column is a filler and is not compared. The name with a
  // trailing space shows that the lookup does not trim its input.
  for (const Case& c : cases) {
    TTaviModuleId id = lmTaviCapture;
    EXPECT_EQ(ModuleIdFromName(c.name, id), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

TEST(Catalogue, RoleAndSourceTexts) {
  EXPECT_EQ(RoleText(lmrCapture), "capture");
  EXPECT_EQ(RoleText(lmrAnalysis), "analysis");
  const char* texts[] = {"-", "settings", "bundled", "installed", "development", "PATH"};
  // The enum value is also the array index, so the texts must stand in enum order. A source
  // inserted before lsSearchPath needs its text here too, or the index runs past the end.
  for (int s = lsNone; s <= lsSearchPath; ++s)
    EXPECT_EQ(SourceText(static_cast<TTaviModuleSource>(s)), texts[s]);
}
