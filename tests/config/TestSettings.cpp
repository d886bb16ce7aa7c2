/*
 * Exercises loading, limiting, saving and migrating of the settings against real INI files in
 * temporary folders. Loading tests write a text through TLoaded and look at the resulting fields;
 * saving tests call Save and read the file back, either with a second TTaviSettings or with
 * TTaviIniFile, which shows the keys on disk apart from the loader. The failure tests obstruct one
 * stage of a save at a time and compare the error text, and where a file was saved before, its
 * content too. One test kills a child process while it saves in a loop, to show that a reader
 * finds a whole file at any moment.
 */
#include <unistd.h>

#include <csignal>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviImageSettings.h"
#include "common/TaviIni.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"
#include "config/TaviSettings.h"

namespace {

// Loads settings from an INI text written into a fresh folder.
struct TLoaded {
  // Must stay declared before settings: members are initialised in declaration order, and the path
  // given to settings is built from this folder.
  TTempDir dir;
  TTaviSettings settings{dir / "TaviAnalyser.cfg"};
  bool loaded = false;
  // The version line is put in front because a file without it is rejected as a whole. The text
  // has to begin with its own section header, or its keys would land in [General].
  explicit TLoaded(const std::string& text) {
    dir.Write("TaviAnalyser.cfg", "[General]\nVersion=1\n" + text);
    loaded = settings.Load();
  }
};

}  // namespace

TEST(Settings, DefaultsWithoutAFile) {
  TTempDir dir;
  TTaviSettings s(dir / "TaviAnalyser.cfg");
  // False here means only that defaults are in use; the object stays usable and LoadNote tells
  // why.
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(s.LoadNote, "settings file not found, defaults used");
  EXPECT_EQ(s.CloseTimeoutSec, 10);
  EXPECT_EQ(s.BatchTimeoutMin, 60);
  EXPECT_EQ(s.ViewerChannel, 5);
  EXPECT_TRUE(s.Advanced);
  EXPECT_TRUE(s.CloseModulesOnExit);
  EXPECT_TRUE(s.ViewerLinked);
  EXPECT_FALSE(s.WindowStored);
}

TEST(Settings, FileWithoutVersionGivesDefaults) {
  TTempDir dir;
  // The value 30 is within the limits, so getting 10 below shows that an unversioned file is
  // ignored entirely and not merged with the defaults.
  dir.Write("TaviAnalyser.cfg", "[Process]\nCloseTimeoutSec=30\n");
  TTaviSettings s(dir / "TaviAnalyser.cfg");
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(s.LoadNote, "settings file without version, defaults used");
  EXPECT_EQ(s.CloseTimeoutSec, 10);
}

// A value outside its range falls back to the default and is not clamped: CloseTimeoutSec=601
// gives 10, not the upper limit 600. Zero is refused for CloseTimeoutSec but valid for
// BatchTimeoutMin. The member pointer in each row lets one loop check different fields.
TEST(Settings, IntegerLimits) {
  struct Case {
    const char* text;
    int TTaviSettings::*field;
    int expected;
  } cases[] = {
      {"[Process]\nCloseTimeoutSec=0\n", &TTaviSettings::CloseTimeoutSec, 10},
      {"[Process]\nCloseTimeoutSec=600\n", &TTaviSettings::CloseTimeoutSec, 600},
      {"[Process]\nCloseTimeoutSec=601\n", &TTaviSettings::CloseTimeoutSec, 10},
      {"[Process]\nCloseTimeoutSec=abc\n", &TTaviSettings::CloseTimeoutSec, 10},
      {"[Process]\nBatchTimeoutMin=0\n", &TTaviSettings::BatchTimeoutMin, 0},
      {"[Process]\nBatchTimeoutMin=1440\n", &TTaviSettings::BatchTimeoutMin, 1440},
      {"[Process]\nBatchTimeoutMin=1441\n", &TTaviSettings::BatchTimeoutMin, 60},
      {"[Viewer]\nChannel=6\n", &TTaviSettings::ViewerChannel, 5},
      {"[Viewer]\nChannel=-1\n", &TTaviSettings::ViewerChannel, 5},
      {"[Viewer]\nChannel=0\n", &TTaviSettings::ViewerChannel, 0},
      {"[Viewer]\nStretch=2\n", &TTaviSettings::ViewerStretch, 0},
      {"[Viewer]\nStretch=1\n", &TTaviSettings::ViewerStretch, 1},
      {"[Window]\nActivePage=-3\n", &TTaviSettings::ActivePage, 0},
      {"[Window]\nActivePage=2\n", &TTaviSettings::ActivePage, 2},
  };
  for (const Case& c : cases) {
    TLoaded l(c.text);
    // A refused value does not make the load fail; only that field is replaced.
    ASSERT_TRUE(l.loaded);
    EXPECT_EQ(l.settings.*c.field, c.expected) << c.text;
  }
}

// The stored bounds count only from 200 x 150 upwards. 199 x 400 fails on the width, 800 x 149 on
// the height, and 200 x 150 is just accepted.
TEST(Settings, WindowBoundsNeedAUsableSize) {
  TLoaded small("[Window]\nLeft=10\nTop=20\nWidth=199\nHeight=400\nActivePage=1\n");
  EXPECT_FALSE(small.settings.WindowStored);
  std::string error;
  ASSERT_TRUE(small.settings.Save(error)) << error;
  TTaviIniFile ini;
  ini.LoadFile(small.settings.FileName);
  // Refused bounds are left out on saving, while ActivePage, which does not depend on them, is
  // still written.
  EXPECT_EQ(ini.SectionKeys("Window"), std::vector<std::string>{"ActivePage"});

  TLoaded ok("[Window]\nLeft=10\nTop=20\nWidth=200\nHeight=150\nMaximized=1\n");
  EXPECT_TRUE(ok.settings.WindowStored);
  EXPECT_TRUE(ok.settings.Maximized);
  EXPECT_EQ(ok.settings.Left, 10);
  TLoaded flat("[Window]\nWidth=800\nHeight=149\n");
  EXPECT_FALSE(flat.settings.WindowStored);
}

TEST(Settings, ColourSettingsTextForms) {
  // Lower case is accepted on reading; the save below writes the names back in upper case.
  TLoaded l("[Images]\nBayer=rggb\nDebayer=vng\n");
  EXPECT_EQ(l.settings.Bayer, lbmRGGB);
  EXPECT_EQ(l.settings.Debayer, ldmVNG);
  EXPECT_EQ(CurrentBayerMode(), lbmRGGB);  // Load applies them to the image settings
  EXPECT_EQ(CurrentDebayerMethod(), ldmVNG);
  std::string error;
  ASSERT_TRUE(l.settings.Save(error));
  TTaviIniFile ini;
  ini.LoadFile(l.settings.FileName);
  EXPECT_EQ(ini.ReadString("Images", "Bayer"), "RGGB");
  EXPECT_EQ(ini.ReadString("Images", "Debayer"), "VNG");

  // Unknown names do not fail the load: the pattern falls back to automatic and the method to
  // bilinear.
  TLoaded odd("[Images]\nBayer=XYZW\nDebayer=AHD\n");
  EXPECT_EQ(odd.settings.Bayer, lbmAuto);
  EXPECT_EQ(odd.settings.Debayer, ldmBilinear);
  // The first load left RGGB in the image settings, so this shows that a fallback value is applied
  // there too.
  EXPECT_EQ(CurrentBayerMode(), lbmAuto);
}

// Whatever the text, the result is an absolute folder: blanks around it go, a separator is
// appended, a relative path is completed, and a blank value gives the default folder.
TEST(Settings, DataDirIsTrimmedAndAbsolute) {
  TLoaded l("[Paths]\nDataDir=  /data/mirrors  \n");
  EXPECT_EQ(l.settings.DataDir, "/data/mirrors/");
  TLoaded rel("[Paths]\nDataDir=rel/x\n");
  EXPECT_TRUE(IsAbsolutePath(rel.settings.DataDir));
  EXPECT_TRUE(EndsWithText(rel.settings.DataDir, "/rel/x/"));
  TLoaded empty("[Paths]\nDataDir=   \n");
  EXPECT_EQ(empty.settings.DataDir, DefaultDataDir());
}

// The fields whose defaults are checked in the first test get other values here, so a key lost on
// writing or reading would show up as its default.
TEST(Settings, SaveAndLoadRoundTrip) {
  TTempDir dir;
  TTaviSettings s(dir / "sub/folder/TaviAnalyser.cfg");  // the folder does not exist yet
  s.DataDir = "/data/";
  s.LastImageDir = "/img/";
  s.LastJob = "/data/Jobs/240501-2107-M1/";
  s.Modules = {"TaviRonchi=/opt/tavironchi/TaviRonchi", "=ignored", "TaviIF=/x/TaviIF"};
  s.WindowStored = true;
  // A negative position is legal, as only the size decides whether the bounds are kept; 1024 x 700
  // is large enough.
  s.Left = -5;
  s.Top = 7;
  s.Width = 1024;
  s.Height = 700;
  s.Maximized = true;
  s.ActivePage = 3;
  s.LastProfile = "P";
  s.LastModule = "TaviIF";
  s.LastPreset = "pr";
  s.LastBatch = true;
  s.CaptureDir = "/cap/";
  s.CaptureArgs = "-connect Cam";
  s.CaptureWatch = true;
  s.CloseTimeoutSec = 25;
  s.CloseModulesOnExit = false;
  s.Advanced = false;
  s.ViewerChannel = 2;
  s.ViewerStretch = 1;
  s.ViewerHotPixels = true;
  s.ViewerLinked = false;
  s.UpdateCheckAtStart = true;
  s.BatchTimeoutMin = 0;
  s.Bayer = lbmGBRG;
  s.Debayer = ldmVNG;
  std::string error;
  ASSERT_TRUE(s.Save(error)) << error;

  TTaviSettings b(s.FileName);
  ASSERT_TRUE(b.Load()) << b.LoadNote;
  // Index 1 is the "=ignored" entry. It is removed from the expected list only after the save, so
  // that Save really had to deal with it.
  s.Modules.erase(s.Modules.begin() + 1);  // a line without a name is not written
  EXPECT_EQ(b.Modules, s.Modules);
  EXPECT_EQ(b.DataDir, s.DataDir);
  EXPECT_EQ(b.LastJob, s.LastJob);
  EXPECT_EQ(b.Left, -5);
  EXPECT_EQ(b.Height, 700);
  EXPECT_TRUE(b.Maximized && b.WindowStored && b.LastBatch && b.CaptureWatch && b.ViewerHotPixels &&
              b.UpdateCheckAtStart);
  EXPECT_FALSE(b.CloseModulesOnExit || b.Advanced || b.ViewerLinked);
  EXPECT_EQ(b.ActivePage, 3);
  EXPECT_EQ(b.CaptureArgs, "-connect Cam");
  EXPECT_EQ(b.CloseTimeoutSec, 25);
  EXPECT_EQ(b.BatchTimeoutMin, 0);
  EXPECT_EQ(b.ViewerChannel, 2);
  EXPECT_EQ(b.Bayer, lbmGBRG);
  EXPECT_EQ(b.Debayer, ldmVNG);
  EXPECT_EQ(b.LastPreset, "pr");
}

// Fixes the order in which sections and keys are written. Modules appears although new settings
// hold no module paths, so an empty section still gets its header.
TEST(Settings, FileLayoutSectionOrder) {
  TTempDir dir;
  TTaviSettings s(dir / "TaviAnalyser.cfg");
  std::string error;
  ASSERT_TRUE(s.Save(error));
  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(s.FileName));
  EXPECT_EQ(ini.Sections(),
            (std::vector<std::string>{"General", "Paths", "Modules", "Window", "Last", "Capture",
                                      "Process", "View", "Viewer", "Update", "Images"}));
  EXPECT_EQ(ini.SectionKeys("Process"),
            (std::vector<std::string>{"CloseTimeoutSec", "CloseModulesOnExit", "BatchTimeoutMin"}));
  EXPECT_EQ(ini.ReadString("General", "Version"), "1");
  EXPECT_EQ(ini.ReadString("View", "Advanced"), "1");
}

// Save writes the file from the known fields and does not merge with what was there, so foreign
// sections and keys vanish at the first save.
TEST(Settings, UnknownKeysAreNotKept) {
  TLoaded l("[Extra]\nFoo=bar\n[Paths]\nOld=1\n");
  std::string error;
  ASSERT_TRUE(l.settings.Save(error));
  TTaviIniFile ini;
  ini.LoadFile(l.settings.FileName);
  EXPECT_FALSE(ini.SectionExists("Extra"));
  EXPECT_FALSE(ini.ValueExists("Paths", "Old"));
}

// Save writes to the settings name plus ".tmp" and then moves that file over the real one. Each
// block below makes a different stage fail: opening the temporary file, the move, and creating the
// folder.
TEST(Settings, SaveFailuresKeepThePreviousFile) {
  TTempDir dir;
  TTaviSettings s(dir / "TaviAnalyser.cfg");
  s.LastJob = "first";
  std::string error;
  ASSERT_TRUE(s.Save(error));
  std::string before = ReadAll(s.FileName);

  // The temporary name blocked by a folder with content: nothing written.
  ForceDirectories(dir / "TaviAnalyser.cfg.tmp/x");
  s.LastJob = "second";
  EXPECT_FALSE(s.Save(error));
  EXPECT_EQ(error, "cannot write " + s.FileName + ".tmp: Is a directory");
  EXPECT_EQ(ReadAll(s.FileName), before);

  // The settings name taken by a folder: the move fails.
  TTaviSettings onDir(dir / "busy");
  dir.Write("busy/inside", "x");
  EXPECT_FALSE(onDir.Save(error));
  // The slash operator binds tighter than plus, so the literal after it carries both the file name
  // and the system text.
  EXPECT_EQ(error, "cannot replace " + dir / "busy: Is a directory");
  // After a failed move the temporary file must not be left behind.
  EXPECT_FALSE(FileExists(dir / "busy.tmp"));

  // A file where the folder should be.
  dir.Write("plainfile", "x");
  // "plainfile" is a regular file, so no folder "sub" can be created beneath it.
  TTaviSettings noFolder(dir / "plainfile/sub/TaviAnalyser.cfg");
  EXPECT_FALSE(noFolder.Save(error));
  EXPECT_EQ(error, "cannot create the folder " + dir / "plainfile/sub/");
}

TEST(Settings, ReadOnlyFolderKeepsThePreviousFile) {
  // Permission bits do not stop root, so the save would succeed and the expectations below would
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TTempDir dir;
  TTaviSettings s(dir / "ro/TaviAnalyser.cfg");
  std::string error;
  // This first save also creates the folder, so it has to come before the write permission is
  // taken away. Afterwards the old file can still be read, but no temporary file can be created
  // beside it.
  ASSERT_TRUE(s.Save(error));
  std::string before = ReadAll(s.FileName);
  ::chmod((dir / "ro").c_str(), 0555);
  s.LastJob = "changed";
  EXPECT_FALSE(s.Save(error));
  EXPECT_EQ(error, "cannot write " + s.FileName + ".tmp: Permission denied");
  EXPECT_EQ(ReadAll(s.FileName), before);
}

TEST(Settings, KilledDuringSavesNeverLeavesAHalfFile) {
  TTempDir dir;
  std::string cfg = dir / "TaviAnalyser.cfg";
  // The extra wait grows from 3 ms in round 0 to 38 ms in round 5 (3000 + 5 * 7000 microseconds),
  // so the kills fall at different points of the save cycle. From the second round on the file
  // already exists and the first wait ends at once.
  for (int round = 0; round < 6; ++round) {
    TTestChild child(BinDir() + "tavi_test_settings_save_loop", {cfg});
    // Wait until the loop has saved at least once, then a little more.
    for (int i = 0; i < 500 && !FileExists(cfg); ++i) ::usleep(2000);
    ::usleep(static_cast<useconds_t>(3000 + round * 7000));
    child.Signal(SIGKILL);
    int code = 0;
    ASSERT_TRUE(child.Wait(5000, code));
    // Death by a signal is reported as the negative signal number. A child that stopped by itself
    // after a failed save would return 1 and be caught here.
    ASSERT_EQ(code, -SIGKILL);

    TTaviSettings s(cfg);
    ASSERT_TRUE(s.Load()) << s.LoadNote;
    ASSERT_EQ(s.Modules.size(), 1u);
    // The child stores "round N"; cutting six characters leaves N. For "round 42" the module line
    // must then end in "/opt/r42".
    std::string round_text = s.CaptureArgs.substr(6);
    EXPECT_EQ(s.Modules[0], "TaviRonchi=/opt/r" + round_text);  // one consistent save
    TTaviIniFile ini;
    ini.LoadFile(cfg);
    // Images is the last section written, so finding its key shows that the end of the file
    // arrived.
    EXPECT_EQ(ini.ReadString("Images", "Debayer"), "bilinear");  // the file is complete
  }
}

// MigrateModuleNames edits the list and the last module in place and returns whether it changed
// anything.
TEST(Settings, ModuleNameMigration) {
  {
    std::vector<std::string> modules = {"TaviIF=/a/TaviIF", "Dembrel=/old/ronchi"};
    // The old name is recognised in any letter case. Its line keeps both path and position, only
    // the name is replaced.
    std::string last = "dembrel";
    EXPECT_TRUE(MigrateModuleNames(modules, last));
    EXPECT_EQ(last, "TaviRonchi");
    EXPECT_EQ(modules, (std::vector<std::string>{"TaviIF=/a/TaviIF", "TaviRonchi=/old/ronchi"}));
  }
  {
    // Lines under both names: the current one stays unchanged, the older goes.
    std::vector<std::string> modules = {"Dembrel=/old", "TaviRonchi=/new"};
    std::string last = "TaviRonchi";
    EXPECT_TRUE(MigrateModuleNames(modules, last));
    EXPECT_EQ(modules, std::vector<std::string>{"TaviRonchi=/new"});
  }
  {
    // The current name in another letter case keeps its value.
    std::vector<std::string> modules = {"taviRONCHI=/x"};
    std::string last = "Other";
    EXPECT_TRUE(MigrateModuleNames(modules, last));
    EXPECT_EQ(modules, std::vector<std::string>{"TaviRonchi=/x"});
    EXPECT_EQ(last, "Other");
  }
  {
    // Unknown names are left alone, and with nothing to rename the result is false.
    std::vector<std::string> modules = {"TaviRonchi=/x", "Unknown=/y"};
    std::string last = "TaviCapture";
    EXPECT_FALSE(MigrateModuleNames(modules, last));
    EXPECT_EQ(modules, (std::vector<std::string>{"TaviRonchi=/x", "Unknown=/y"}));
  }
}

// Names are compared without regard to case. Setting a path again replaces the entry, including
// its spelling, so no second line for the same module appears.
TEST(Settings, ModulePathLookup) {
  TTempDir dir;
  TTaviSettings s(dir / "x.cfg");
  s.SetModulePath("TaviRonchi", "/a");
  s.SetModulePath("tavironchi", "/b");
  EXPECT_EQ(s.Modules, std::vector<std::string>{"tavironchi=/b"});
  EXPECT_EQ(s.ModulePath("TAVIRONCHI"), "/b");
  // An empty path removes the entry instead of storing an empty value.
  s.SetModulePath("TaviRonchi", "");
  EXPECT_TRUE(s.Modules.empty());
}
