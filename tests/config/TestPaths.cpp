/*
 * Checks where the program looks for its configuration and data folders, and how its files are
 * migrated, written, replaced, stamped and read. The folder tests steer the lookup through
 * environment variables, and nearly all file tests work in a TTempDir, whose Path() ends with a
 * slash, so expected paths are plain concatenations. Failures arrive in different ways: some calls
 * return false or a message, while MigrateOldFile and LoadTextUtf8 throw TTaviError. The program
 * name depends on the running executable, so that test starts a separate probe program and reads
 * its output.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "TaviTestSupport.h"
#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "config/TaviPaths.h"

namespace {

// Returns the value of the first key=value line in the probe's output. A missing key gives a text
// that names it, so the failed comparison tells what was not printed.
std::string ValueOf(const std::string& output, const std::string& key) {
  for (const std::string& line : SplitLines(output))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<missing " + key + ">";
}

}  // namespace

TEST(Paths, ConfigDirFromTheEnvironment) {
  TTempDir dir;
  std::string oldCwd = std::filesystem::current_path().string();
  // The relative value "cfgrel" is resolved against the current folder. That folder belongs to the
  // whole process, which is why the old one is set back at the end.
  std::filesystem::current_path(dir.Path());
  {
    TScopedEnv env("TAVI_CONFIG_DIR", "cfgrel");
    EXPECT_EQ(ConfigDir(), dir.Path() + "cfgrel/");
    EXPECT_EQ(SettingsFileName(), dir.Path() + "cfgrel/TaviAnalyser.cfg");
    EXPECT_FALSE(DirectoryExists(dir.Path() + "cfgrel"));  // ConfigDir creates nothing
  }
  {
    TScopedEnv unset("TAVI_CONFIG_DIR", nullptr);
    TScopedEnv other("tavi_config_dir", "/srv/tavi");  // the name in another case
    EXPECT_EQ(ConfigDir(), "/srv/tavi/");
  }
  {
    // An empty value counts as not set, so the lookup goes on to XDG_CONFIG_HOME. There the
    // program's folder name is appended, whereas TAVI_CONFIG_DIR names the folder itself.
    TScopedEnv unset("TAVI_CONFIG_DIR", "");
    TScopedEnv xdg("XDG_CONFIG_HOME", (dir.Path() + "xdg").c_str());
    EXPECT_EQ(ConfigDir(), dir.Path() + "xdg/TaviAnalyser/");
  }
  std::filesystem::current_path(oldCwd);
}

TEST(Paths, ProgramConfigFilesAndFolders) {
  TTempDir dir;
  TScopedEnv env("TAVI_CONFIG_DIR", (dir.Path() + "cfg/TaviAnalyser").c_str());
  EXPECT_EQ(SiblingConfigDir("TaviCapture"), dir.Path() + "cfg/TaviCapture/");
  // This must stand before the ProgramConfigFile call: SiblingConfigDir only builds a path, while
  // ProgramConfigFile creates the folder.
  EXPECT_FALSE(DirectoryExists(dir.Path() + "cfg"));
  EXPECT_EQ(ProgramConfigFile("TaviCapture"), dir.Path() + "cfg/TaviAnalyser/TaviCapture.cfg");
  EXPECT_TRUE(DirectoryExists(dir.Path() + "cfg/TaviAnalyser"));
  EXPECT_EQ(ProgramConfigSubdir("TaviCapture"), dir.Path() + "cfg/TaviAnalyser/TaviCapture/");
  EXPECT_TRUE(DirectoryExists(dir.Path() + "cfg/TaviAnalyser/TaviCapture"));
}

TEST(Paths, DefaultDataDirFollowsTheDocumentsFolder) {
  TTempDir dir;
  TScopedEnv home("HOME", (dir.Path() + "home").c_str());
  TScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(DefaultDataDir(), dir.Path() + "home/Documents/TaviAnalyser/");
  // The second call gives the new folder, so the file is read again and no earlier answer is kept.
  // $HOME inside the entry is replaced by the variable's value.
  dir.Write("home/.config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DefaultDataDir(), dir.Path() + "home/Dokumente/TaviAnalyser/");
}

TEST(Paths, MigrateOldFile) {
  TTempDir dir;
  std::string cfg = dir / "c/TaviAnalyser.cfg", ini = dir / "TaviAnalyser.ini";
  EXPECT_EQ(MigrateOldFile(cfg, {ini}), "");  // nothing to migrate
  dir.Write("TaviAnalyser.ini", "[General]\nVersion=1\n");
  // The candidates are tried in order; the empty name and the missing file are passed over. The
  // result names the file that was copied, and an empty result means that nothing was.
  EXPECT_EQ(MigrateOldFile(cfg, {"", dir / "missing.ini", ini}), ini);
  EXPECT_EQ(ReadAll(cfg), "[General]\nVersion=1\n");
  EXPECT_TRUE(FileExists(ini));  // the older file stays
  dir.Write("TaviAnalyser.ini", "changed");
  EXPECT_EQ(MigrateOldFile(cfg, {ini}), "");  // both present: nothing copied
  EXPECT_EQ(ReadAll(cfg), "[General]\nVersion=1\n");
  // A target that is its own candidate and an empty target name both end without a copy.
  EXPECT_EQ(MigrateOldFile(ini + "x", {ini + "x"}), "");
  EXPECT_EQ(MigrateOldFile("", {ini}), "");
}

TEST(Paths, MigrateOldFileRaisesAFailedCopy) {
  TTempDir dir;
  dir.Write("old.ini", "x");
  // A plain file stands where the target's folder is needed, so that folder can't be created.
  dir.Write("blocker", "a file where a folder should be");
  EXPECT_THROW(MigrateOldFile(dir / "blocker/new.cfg", {dir / "old.ini"}), TTaviError);
}

TEST(Paths, FileStampAndDateTime) {
  TTempDir dir;
  EXPECT_EQ(FileStamp(dir.Path()), "");
  EXPECT_EQ(FileStamp(dir / "missing"), "");
  EXPECT_EQ(FileDateTime(dir.Path()), 0);
  EXPECT_EQ(FileDateTime(dir / "missing"), 0);
  std::string f = dir.Write("a.fits", "12345");
  std::string stamp = FileStamp(f);
  ASSERT_NE(stamp.find(':'), std::string::npos);
  EXPECT_EQ(stamp.substr(stamp.find(':')), ":5");
  // 100-ns units since 1601: a file written now lies after 2020 (1.32e17).
  EXPECT_GT(std::stoll(stamp.substr(0, stamp.find(':'))), 132000000000000000LL);
  // One byte more changes the size part of the stamp, so it differs even if both writes get the
  // same time.
  dir.Write("a.fits", "123456");
  EXPECT_NE(FileStamp(f), stamp);
  EXPECT_GT(FileDateTime(f), 44000);  // after 2020 in days since 1899-12-30
}

TEST(Paths, IsAbsolutePath) {
  // Drive letters and server paths count as absolute on Linux too. A drive needs its colon, a
  // server path two leading separators in any mix, and a single backslash is not enough.
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {{"C:", true},
               {"c:\\images", true},
               {"\\\\server\\share", true},
               {"//server/share", true},
               {"\\/mixed", true},
               {"/home/user/a.fits", true},
               {"\\images", false},
               {"a.fits", false},
               {"sub/a.fits", false},
               {"", false},
               {"C", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(Paths, WriteErrorsCarryTheSystemsReason) {
  TTempDir dir;
  EXPECT_EQ(WriteFileProblem(dir / "no/such/x", "x"),
            "cannot write " + dir / "no/such/x: " + std::strerror(ENOENT));
  std::string error;
  EXPECT_FALSE(WriteFileThroughTemp(dir / "no/such/x", "x", error));
  // The message names the .tmp file, because that is the file the call tries to write first.
  EXPECT_EQ(error, "cannot write " + dir / "no/such/x.tmp: " + std::strerror(ENOENT));
  // On Linux /dev/full can be opened but refuses data with ENOSPC, so these checks cover an error
  // that appears only after the open.
  if (!PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(WriteFileProblem("/dev/full", "x"),
            std::string("cannot write /dev/full: ") + std::strerror(ENOSPC));
  EXPECT_FALSE(WriteFileBytes("/dev/full", "x"));
}

TEST(Paths, CommitTempFileMessages) {
  TTempDir dir;
  std::string error;
  EXPECT_FALSE(CommitTempFile(dir / "t.tmp", dir / "t", error));
  EXPECT_EQ(error, "cannot write " + dir / "t.tmp");

  std::string temp = dir.Write("u.tmp", "new");
  // Writing u/inside makes "u" a folder, and a file can't be renamed over it. The temporary file
  // is removed after this failure.
  dir.Write("u/inside", "a folder with content stands where the file should go");
  EXPECT_FALSE(CommitTempFile(temp, dir / "u", error));
  EXPECT_EQ(error, "cannot replace " + dir / "u: Is a directory");
  EXPECT_FALSE(FileExists(temp));

  temp = dir.Write("v.tmp", "new");
  dir.Write("v", "old");
  EXPECT_TRUE(CommitTempFile(temp, dir / "v", error));
  // The variable still held the message of the failed call, so success has to clear it.
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadAll(dir / "v"), "new");
}

TEST(Paths, LoadTextUtf8) {
  TTempDir dir;
  std::vector<std::string> lines;
  // The UTF-8 byte order mark is dropped, or it would stick to the first line, and \r\n counts as
  // one line end.
  EXPECT_TRUE(LoadTextUtf8(dir.Write("p.txt", "\xEF\xBB\xBFWavefront RMS: 0.05\r\nPV\n"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Wavefront RMS: 0.05", "PV"}));
  EXPECT_THROW(LoadTextUtf8(dir / "missing.txt", lines), TTaviError);
}

TEST(Paths, FileVersionOfFindsTheEmbeddedMarker) {
  EXPECT_EQ(FileVersionOf(BinDir() + "tavi-tool"), TAVI_VERSION_TEXT);
  EXPECT_EQ(FileVersionOf(BinDir() + "TaviAnalyser"), TAVI_VERSION_TEXT);

  TTempDir dir;
  // Joined at run time, so that the whole marker doesn't stand as one literal in this program.
  std::string marker = std::string("TAVI-FILE") + "VERSION:";
  // The marker split across the reader's 64 KiB chunks, blanks trimmed.
  std::string bytes(65536 - 5, 'x');
  // After 65531 filler bytes the first 5 bytes of the marker close the first chunk and the rest
  // opens the next. The version ends at the zero byte, so "tail" is not part of it.
  bytes += marker + " 2.3.4.5 " + std::string(1, '\0') + "tail";
  EXPECT_EQ(FileVersionOf(dir.Write("split.bin", bytes)), "2.3.4.5");
  EXPECT_EQ(FileVersionOf(dir.Write("none.bin", std::string(200000, 'y'))), "");
  EXPECT_EQ(FileVersionOf(dir / "missing"), "");
  EXPECT_EQ(FileVersionOf(dir.Path()), "");
}

TEST(Paths, SuiteProgramNameFollowsTheExecutable) {
  TTempDir dir;
  std::string probe = BinDir() + "tavi_test_paths_probe";
  ASSERT_TRUE(FileExists(probe));
  struct Case {
    const char* exe;
    const char* program;
  } cases[] = {{"taviRONCHI", "TaviRonchi"}, {"TaviCapture", "TaviCapture"}, {"MyTool", "MyTool"}};
  for (const Case& c : cases) {
    std::string copy = dir / c.exe;
    // The name comes from the executable's file name, so copies of one probe serve all cases. A
    // suite program gets its usual spelling whatever the case of the letters; an unknown name
    // stays as it is.
    std::filesystem::copy_file(probe, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    std::string out;
    ASSERT_EQ(RunProgram(copy, {}, &out), 0);
    EXPECT_EQ(ValueOf(out, "program"), c.program);
    EXPECT_EQ(ValueOf(out, "exedir"), dir.Path());
    EXPECT_EQ(ValueOf(out, "guide"), dir.Path() + "Help/" + c.program + "-UserGuide.pdf");
  }
}

TEST(Paths, PlatformTexts) {
  EXPECT_EQ(PlatformText(), "Linux " + CpuArchText());
  EXPECT_EQ(ExecutableExtension(), "");
  std::vector<std::string> libraw = LibRawCandidates();
  // An ASSERT, because the next check reads the first element.
  ASSERT_GE(libraw.size(), 2u);
  EXPECT_EQ(libraw[0], ExeDir() + "dll/libraw.so");
  {
    TScopedEnv flatpak("FLATPAK_ID", "org.example.Tavi");
    EXPECT_TRUE(IsPackagedApp());
  }
}
