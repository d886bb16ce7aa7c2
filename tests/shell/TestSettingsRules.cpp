// The settings dialog's rules: folders, the jobs and RAW lines, the check on OK.

#include <filesystem>

#include "TaviFakeUserIo.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviImageSettings.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"
#include "shell/TaviSettingsRules.h"

// Checks the settings rules without a window: folder texts become absolute paths ending in a
// separator, the check on OK asks its questions through a scripted user interface, and values pass
// between the settings object and the dialog's plain record. Cases that touch the disk work in a
// temporary folder of their own. The working directory and the image settings belong to the whole
// process, so the tests that change them put them back at the end.
TEST(SettingsDialog, JobsLineFollowsTheField) {
  TTempDir dir;
  std::string old = std::filesystem::current_path().string();
  // A relative text is resolved against the working directory, so the test moves into dir first: "
  // data " loses its blanks and gives dir/data/Jobs/.
  std::filesystem::current_path(dir.Path());
  EXPECT_EQ(JobsLineText(" data "), "Jobs: " + dir / "data/Jobs/");
  EXPECT_EQ(NormalizeDir("data/../other"), dir / "other/");
  std::filesystem::current_path(old);
  EXPECT_EQ(JobsLineText("   "), "Jobs: (no folder)");
  EXPECT_EQ(NormalizeDir(""), "");
}

TEST(SettingsDialog, DataFolderCheckOnOk) {
  TTempDir dir;
  TTaviFakeUserIo io;
  EXPECT_FALSE(AcceptDataDir(" ", io));
  EXPECT_EQ(io.Last().Text, "Enter the data folder.");
  EXPECT_EQ(io.Last().Title, "Settings");

  // The answer is queued before the call. No must refuse the folder and leave the disk untouched.
  io.Answers = {TTaviAnswer::No};
  EXPECT_FALSE(AcceptDataDir(dir / "new", io));
  EXPECT_EQ(io.Last().Text, "The folder\r\n" + dir / "new/" + "\r\ndoes not exist. Create it?");
  EXPECT_FALSE(DirectoryExists(dir / "new"));

  io.Answers = {TTaviAnswer::Yes};
  // Neither level exists yet, so one Yes has to create both new and new/deeper.
  EXPECT_TRUE(AcceptDataDir(dir / "new/deeper", io));
  EXPECT_TRUE(DirectoryExists(dir / "new/deeper"));

  // A folder that cannot be made (a file stands in the way).
  dir.Write("blocker", "x");
  io.Answers = {TTaviAnswer::Yes};
  EXPECT_FALSE(AcceptDataDir(dir / "blocker/sub", io));
  EXPECT_EQ(io.Last().Text, "The folder cannot be created:\r\n" + dir / "blocker/sub/");

  // io still holds the earlier messages, so only an unchanged count proves that nothing was asked.
  size_t shown = io.Shown.size();
  EXPECT_TRUE(AcceptDataDir(dir.Path(), io));  // existing: no question
  EXPECT_EQ(io.Shown.size(), shown);
}

TEST(SettingsDialog, RawLine) {
  TTaviRawLine on = RawLineTexts(true, "/usr/lib/x86_64-linux-gnu/libraw.so.20 (LibRaw 0.20.2)");
  EXPECT_EQ(on.Caption, "RAW of cameras: libraw.so.20 (LibRaw 0.20.2)");
  EXPECT_EQ(on.Hint, "RAW of cameras: /usr/lib/x86_64-linux-gnu/libraw.so.20 (LibRaw 0.20.2)");
  TTaviRawLine off = RawLineTexts(false, "libraw.so: cannot open shared object file");
  EXPECT_EQ(off.Caption, "RAW of cameras not available (LibRaw not found, see the hint)");
  EXPECT_EQ(off.Hint, "RAW of cameras not available: libraw.so: cannot open shared object file");
}

TEST(SettingsDialog, ValuesCopiedBackAndDefaults) {
  TTempDir dir;
  TTaviSettings s(dir / "TaviAnalyser.cfg");
  TTaviSettingsValues v = TTaviSettingsValues::From(s);
  EXPECT_EQ(v, TTaviSettingsValues::Defaults());  // fresh settings hold the defaults
  v.DataDir = dir / "d";
  v.CloseTimeoutSec = 30;
  v.CloseModulesOnExit = false;
  // Zero is a valid value here and must arrive as 0, not be replaced by a default.
  v.BatchTimeoutMin = 0;
  v.BayerIndex = 2;
  v.DebayerIndex = 1;
  v.ApplyTo(s);
  EXPECT_EQ(s.DataDir, dir / "d/");
  EXPECT_EQ(s.CloseTimeoutSec, 30);
  EXPECT_FALSE(s.CloseModulesOnExit);
  EXPECT_EQ(s.BatchTimeoutMin, 0);
  EXPECT_EQ(s.Bayer, lbmRGGB);
  EXPECT_EQ(s.Debayer, ldmVNG);
  EXPECT_EQ(CurrentBayerMode(), lbmRGGB);  // applied to the image settings
  v.BayerIndex = -1;                       // nothing selected keeps the setting
  v.ApplyTo(s);
  EXPECT_EQ(s.Bayer, lbmRGGB);
  TTaviSettings(dir / "x.cfg").ApplyImageDefaults();  // back to the process defaults
}
