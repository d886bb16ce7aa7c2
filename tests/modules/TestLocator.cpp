// The locator's search order, its notes and the version of what it found.

#include "ModuleTestSupport.h"
#include "modules/TaviModules.h"

namespace {

// A fake module executable carrying a version marker.
std::string WriteFakeExe(const TTempDir& dir, const std::string& name, const std::string& version) {
  // The script exits on its second line, so the marker that follows is never run; it is there to
  // be read as bytes from the file.
  std::string bytes = "#!/bin/sh\nexit 0\n# ";
  bytes += std::string("TAVI-FILE") + "VERSION:" + version;
  // The NUL ends the version text. It is added as a character because appending the string "\0"
  // would add nothing.
  bytes += '\0';
  std::string path = dir.Write(name, bytes);
  ::chmod(path.c_str(), 0755);
  return path;
}

// A locator that sees only the temporary tree: no installed or PATH candidates
// unless a test turns them on.
struct TIsolatedLocator : TTaviModuleLocator {
  // ExeDir is moved into the temporary tree and both outward searches are off, so a copy installed
  // on the test machine cannot change a result. DevRoot is left alone, so a development tree above
  // ExeDir can still be found.
  explicit TIsolatedLocator(const TTempDir& dir, const std::string& exeDir = "app/") {
    ExeDir = dir / exeDir;
    ForceDirectories(ExeDir);
    SearchInstalled = false;
    SearchPath = false;
  }
};

}  // namespace

TEST(Locator, BundledBesideTheProgramBeatsTheModulesFolder) {
  TTempDir dir;
  TIsolatedLocator locator(dir);
  std::string beside = WriteFakeExe(dir, "app/TaviRonchi", "2.1.0.5");
  std::string inModules = WriteFakeExe(dir, "app/modules/TaviRonchi/TaviRonchi", "2.0.0.1");

  // The same info is passed to one Locate after another, so each call has to replace what the
  // previous one left in it.
  TTaviModuleInfo info;
  locator.Locate(info, lmRonchi, "");
  EXPECT_EQ(info.Path, beside);
  EXPECT_EQ(info.Source, lsProgramFolder);
  EXPECT_EQ(info.Version, "2.1.0.5");
  EXPECT_EQ(info.Note, "");
  EXPECT_EQ(info.Caption, "TaviRonchi (Ronchi test)");
  EXPECT_EQ(info.SetExt, ".ronchiset");

  // Both candidates exist during the first search; removing the winner shows which one is next in
  // line.
  DeleteFileIfExists(beside);
  locator.Locate(info, lmRonchi, "");
  EXPECT_EQ(info.Path, inModules);
  EXPECT_EQ(info.Source, lsProgramFolder);
  EXPECT_EQ(info.Version, "2.0.0.1");

  // The capture module is searched under its Linux executable name.
  std::string capture = WriteFakeExe(dir, "app/modules/TaviCapture/tavicapture", "1.0.0.0");
  locator.Locate(info, lmTaviCapture, "");
  EXPECT_EQ(info.Path, capture);
}

TEST(Locator, StoredPathWinsAndAStaleOneLeavesItsNote) {
  TTempDir dir;
  TIsolatedLocator locator(dir);
  // The file name differs from the module's executable name: a path from the settings is taken as
  // it is.
  std::string chosen = WriteFakeExe(dir, "elsewhere/my-ronchi", "3.0.0.0");
  std::string bundled = WriteFakeExe(dir, "app/TaviRonchi", "2.1.0.5");
  ForceDirectories(dir / "a-folder");
  dir.Write("plain.txt", "no program");

  TTaviModuleInfo info;
  locator.Locate(info, lmRonchi, chosen);
  EXPECT_EQ(info.Path, chosen);
  EXPECT_EQ(info.Source, lsSettings);
  EXPECT_EQ(info.Version, "3.0.0.0");
  EXPECT_EQ(info.Note, "");

  // A vanished file, a folder and a file without execute permission are all
  // "not found": the search goes on, the note stays.
  for (std::string stale : {dir / "gone/TaviRonchi", dir / "a-folder", dir / "plain.txt"}) {
    locator.Locate(info, lmRonchi, stale);
    EXPECT_EQ(info.Path, bundled) << stale;
    EXPECT_EQ(info.Source, lsProgramFolder);
    EXPECT_EQ(info.Version, "2.1.0.5");
    // A note does not mean that nothing was found. Here Path is filled from the program folder
    // while the note still tells which stored path was passed over.
    EXPECT_EQ(info.Note, "path from the settings not found: " + stale);
  }

  DeleteFileIfExists(bundled);
  // With the bundled copy gone nothing is left to find, and the note about the stored path stays
  // instead of the plain "not found" that a search without a stored path gives below.
  locator.Locate(info, lmRonchi, dir / "a-folder");
  EXPECT_EQ(info.Path, "");
  EXPECT_EQ(info.Source, lsNone);
  EXPECT_EQ(info.Version, "");
  EXPECT_EQ(info.Note, "path from the settings not found: " + dir / "a-folder");

  locator.Locate(info, lmIF, "");
  EXPECT_EQ(info.Path, "");
  EXPECT_EQ(SourceText(info.Source), "-");
  EXPECT_EQ(info.Note, "not found");
}

TEST(Locator, SearchPathFindsTheExecutableOrItsPackageName) {
  TTempDir dir;
  TIsolatedLocator locator(dir);
  std::string ronchi = WriteFakeExe(dir, "path2/TaviRonchi", "4.0.0.2");
  // This file bears the package name rather than the executable name, so lmIF can be found through
  // the second name alone.
  std::string ifByPackage = WriteFakeExe(dir, "path1/taviif", "5.0.0.3");
  // Only absolute entries count; a relative one must never be taken.
  WriteFakeExe(dir, "path1/relative/TaviFoucault", "9.9.9.9");
  // The value reads path1, relative, an empty entry, path2. An empty entry traditionally means the
  // current folder, so reaching TaviRonchi in path2 requires getting past both entries that are
  // not absolute.
  std::string path = dir / "path1" + ":" + "relative" + "::" + dir / "path2";
  TScopedEnv env("PATH", path.c_str());

  TTaviModuleInfo info;
  locator.Locate(info, lmRonchi, "");
  EXPECT_EQ(info.Path, "") << "PATH is not searched when switched off";
  locator.SearchPath = true;
  locator.Locate(info, lmRonchi, "");
  EXPECT_EQ(info.Path, ronchi);
  EXPECT_EQ(info.Source, lsSearchPath);
  EXPECT_EQ(SourceText(info.Source), "PATH");
  EXPECT_EQ(info.Version, "4.0.0.2");

  locator.Locate(info, lmIF, "");
  EXPECT_EQ(info.Path, ifByPackage);
  EXPECT_EQ(info.Version, "5.0.0.3");

  locator.Locate(info, lmFoucault, "");
  EXPECT_EQ(info.Path, "");
  EXPECT_EQ(info.Note, "not found");
}

TEST(Locator, DevelopmentRootIsFoundAtMostFiveLevelsUp) {
  TTempDir dir;
  // src/app/main.cpp is what marks a folder as the development root; its content does not matter,
  // as the SkySim test uses an empty one.
  dir.Write("tree/src/app/main.cpp", "int main() {}\n");
  ForceDirectories(dir / "tree/1/2/3/4/5/6");
  EXPECT_EQ(TTaviModuleLocator::FindDevRoot(dir / "tree"), dir / "tree/");
  // From tree/1/2/3/4/5 it takes five steps up to reach tree, which is the limit. From the folder
  // 6 below it takes six, so the result is empty.
  EXPECT_EQ(TTaviModuleLocator::FindDevRoot(dir / "tree/1/2/3/4/5/"), dir / "tree/");
  EXPECT_EQ(TTaviModuleLocator::FindDevRoot(dir / "tree/1/2/3/4/5/6"), "");
  // The path is resolved before levels are counted: seven parts follow tree in the text, but after
  // 2/.. cancels out five remain.
  EXPECT_EQ(TTaviModuleLocator::FindDevRoot(dir / "tree/1/2/../2/3/4/5"), dir / "tree/");

  // root + "bin/" + the executable is the development candidate.
  TIsolatedLocator locator(dir, "tree/build/out/");
  std::string dev = WriteFakeExe(dir, "tree/bin/TaviRoddier", "1.2.3.4");
  TTaviModuleInfo info;
  locator.Locate(info, lmRoddier, "");
  EXPECT_EQ(info.Path, dev);
  EXPECT_EQ(info.Source, lsDevelopment);
  EXPECT_EQ(SourceText(info.Source), "development");

  // Six levels down the root is out of reach, so the same executable is not found until DevRoot is
  // given.
  TIsolatedLocator tooDeep(dir, "tree/1/2/3/4/5/6/");
  tooDeep.Locate(info, lmRoddier, "");
  EXPECT_EQ(info.Path, "");

  // A given DevRoot is used as it is.
  tooDeep.DevRoot = dir / "tree/";
  tooDeep.Locate(info, lmRoddier, "");
  EXPECT_EQ(info.Path, dev);
}

TEST(Locator, SkySimBesideTheFolderOrInTheDevelopmentTree) {
  TTempDir dir;
  // Nothing exists yet, not even the app folder, and the answer is an empty path.
  EXPECT_EQ(TTaviModuleLocator::FindSkySim(dir / "app"), "");
  dir.Write("src/app/main.cpp", "");
  std::string dev = WriteFakeExe(dir, "bin/TaviSkySim", "1.0.0.0");
  ForceDirectories(dir / "app");
  EXPECT_EQ(TTaviModuleLocator::FindSkySim(dir / "app"), dev);
  // With both copies in place the one in the given folder wins over the one in the development
  // tree's bin.
  std::string beside = WriteFakeExe(dir, "app/TaviSkySim", "1.0.0.0");
  EXPECT_EQ(TTaviModuleLocator::FindSkySim(dir / "app/"), beside);
}
