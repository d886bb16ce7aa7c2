/*
 * Works out where the suite's files live and which version an executable carries. Configuration
 * paths start from ConfigDir, which takes an override from the environment or else builds on the
 * per-user data root; help and library paths start from the folder of the running executable.
 * Several functions put SuiteProgramName in place of an empty program argument, so the
 * executable's own name then selects the file. Some of the path functions also create the folder
 * they return, while others merely compose text. Versions are found by scanning a file's bytes for
 * a marker.
 */
#include "config/TaviPaths.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

extern char** environ;

namespace {

// The environment variable of that name; an exact match first, then one that
// differs only in letter case.
std::string EnvValue(const char* name) {
  // A variable that is set but empty also ends the search here; callers treat the empty result as
  // not set.
  if (const char* v = std::getenv(name)) return v;
  size_t len = std::strlen(name);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The size test comes first so that entry[len] stays inside the entry; the "=" at that place
    // ensures the whole name matched, not just a prefix.
    if (entry.size() > len && entry[len] == '=' && SameText(entry.substr(0, len), name))
      return std::string(entry.substr(len + 1));
  }
  return std::string();
}

std::string HomeDir() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return IncludeTrailingSeparator(home);
  // Without HOME the user database is asked, and /tmp/ is the last resort, so the result is never
  // empty.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
    return IncludeTrailingSeparator(pw->pw_dir);
  return "/tmp/";
}

// Per-user application data: $XDG_CONFIG_HOME, else ~/.config.
std::string UserDataRoot() {
  std::string xdg = EnvValue("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as it would make the folder depend on the current
  // directory.
  if (!xdg.empty() && xdg[0] == '/') return IncludeTrailingSeparator(xdg);
  return HomeDir() + ".config/";
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs ("$HOME/..." or an absolute path).
std::string DocumentsDir() {
  std::vector<std::string> lines;
  std::string file = UserDataRoot() + "user-dirs.dirs";
  if (FileExists(file)) {
    // A file that cannot be loaded counts as one without the entry, and DefaultDataDir then falls
    // back to "Documents" in the home folder.
    try {
      LoadTextUtf8(file, lines);
    } catch (const TTaviError&) {
    }
  }
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    if (!StartsWithText(line, "XDG_DOCUMENTS_DIR=")) continue;
    // 18 is the length of "XDG_DOCUMENTS_DIR=".
    std::string value = line.substr(18);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The separator is taken off the home folder because the rest brings its own: "$HOME/Docs"
    // with the home /home/u/ becomes /home/u/Docs.
    if (value.rfind("$HOME", 0) == 0) value = ExcludeTrailingSeparator(HomeDir()) + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return std::string();
}

// Scans a file for the FileVersion marker. The marker text is put together
// at run time so that this function's own bytes never contain it.
std::string FindVersionMarker(const std::string& path) {
  const std::string marker = std::string("TAVI-FILE") + "VERSION:";
  constexpr size_t kMaxVersion = 64;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string data;  // unsearched bytes, or the bytes after the marker
  bool found = false;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data.append(buf, n);
    if (!found) {
      size_t pos = data.find(marker);
      // Trimming to the tail also bounds the memory: between reads no more than the marker's
      // length is held, however large the file is.
      if (pos == std::string::npos) {
        // Keep a tail so that a marker split between two reads is found.
        data.erase(0, data.size() > marker.size() ? data.size() - marker.size() : 0);
        continue;
      }
      found = true;
      data.erase(0, pos + marker.size());
    }
    // The version may run on into the next read, so reading continues until its closing NUL has
    // arrived or more than kMaxVersion bytes are there.
    if (data.find('\0') != std::string::npos || data.size() > kMaxVersion) break;
  }
  std::fclose(f);
  if (!found) return std::string();
  // When no NUL was found, find gives npos and the minimum limits the text to 64 bytes.
  return Trim(data.substr(0, std::min(data.find('\0'), kMaxVersion)));
}

}  // namespace

const std::vector<std::string>& SuitePrograms() {
  static const std::vector<std::string> kPrograms = {"TaviAnalyser", "TaviCapture",  "TaviRonchi",
                                                     "TaviIF",       "TaviSHartman", "TaviFoucault",
                                                     "TaviRoddier"};
  return kPrograms;
}

std::string ExeFileName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating NUL, so the length has to come from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExeDir() { return ExtractFilePath(ExpandFileName(ExeFileName())); }

std::string ConfigDir() {
  std::string v = EnvValue("TAVI_CONFIG_DIR");
  // The override is the configuration folder itself; "TaviAnalyser/" is added just to the default
  // root.
  if (!v.empty()) return IncludeTrailingSeparator(ExpandFileName(v));
  return UserDataRoot() + "TaviAnalyser/";
}

std::string SettingsFileName() { return ConfigDir() + "TaviAnalyser.cfg"; }

std::string MigrateOldFile(const std::string& newFile, const std::vector<std::string>& olds) {
  // An existing newFile is never overwritten, so the migration can be called at every start.
  if (newFile.empty() || FileExists(newFile)) return std::string();
  for (const std::string& old : olds) {
    if (old.empty() || !FileExists(old)) continue;
    // Passes over a candidate whose full path differs from newFile in letter case at most.
    if (SameText(ExpandFileName(old), ExpandFileName(newFile))) continue;
    ForceDirectories(ExtractFilePath(ExpandFileName(newFile)));
    std::string bytes;
    if (!ReadFileBytes(old, bytes)) throw TTaviError("cannot read " + old);
    const std::string problem = WriteFileProblem(newFile, bytes);
    if (!problem.empty()) throw TTaviError(problem);
    // The first usable candidate ends the search, so olds must be ordered by preference. The old
    // file itself stays in place.
    return old;
  }
  return std::string();
}

std::string SuiteProgramName() {
  std::string base = BaseNameWithoutExt(ExeFileName());
  if (base.empty()) return "TaviAnalyser";
  // Returns the spelling of the list, so an executable named tavironchi still uses TaviRonchi.cfg.
  // An unlisted name is returned as it is.
  for (const std::string& name : SuitePrograms())
    if (SameText(base, name)) return name;
  return base;
}

std::string ProgramConfigFile(const std::string& program) {
  std::string dir = ConfigDir();
  ForceDirectories(dir);
  return dir + (program.empty() ? SuiteProgramName() : program) + ".cfg";
}

std::string ProgramConfigSubdir(const std::string& program) {
  std::string dir = ConfigDir() + (program.empty() ? SuiteProgramName() : program) + "/";
  ForceDirectories(dir);
  return dir;
}

std::string SiblingConfigDir(const std::string& program) {
  // Goes one level up from ConfigDir: ~/.config/TaviAnalyser/ and "TaviRonchi" give
  // ~/.config/TaviRonchi/.
  std::string parent = ExtractFilePath(ExcludeTrailingSeparator(ConfigDir()));
  return parent + (program.empty() ? SuiteProgramName() : program) + "/";
}

std::string DefaultDataDir() {
  std::string docs = DocumentsDir();
  if (docs.empty()) docs = HomeDir() + "Documents";
  return IncludeTrailingSeparator(docs) + "TaviAnalyser/";
}

std::string HelpDir() { return ExeDir() + "Help/"; }

std::string UserGuideFile(const std::string& program) {
  std::string name = (program.empty() ? SuiteProgramName() : program) + "-UserGuide.pdf";
  std::string beside = HelpDir() + name;
  // An installed program (bin/) finds its guide in the package's doc folder.
  std::string installed = ExeDir() + "../share/doc/tavianalyser/" + name;
  // When neither file exists the path beside the executable is returned, so callers cannot take
  // the guide's existence for granted.
  return !FileExists(beside) && FileExists(installed) ? installed : beside;
}

std::string CurlExecutable() { return FileExists("/usr/bin/curl") ? "/usr/bin/curl" : "curl"; }

std::vector<std::string> LibRawCandidates() {
  std::string dir = ExeDir();
  // Copies beside the executable come before the bare library names, which carry no folder.
  return {dir + "dll/libraw.so", dir + "libraw.so", "libraw.so.20", "libraw.so.23", "libraw.so"};
}

std::string CpuArchText() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

std::string PlatformText() { return "Linux " + CpuArchText(); }

std::string ExecutableExtension() { return std::string(); }

bool IsPackagedApp() {
  return !EnvValue("FLATPAK_ID").empty() || !EnvValue("SNAP").empty() ||
         FileExists("/.flatpak-info");
}

std::string FileVersionOf(const std::string& path) {
  if (!FileExists(path)) return std::string();
  return FindVersionMarker(path);
}

std::string OwnVersion() {
  // The executable is scanned on the first call and the result kept, even an empty one.
  static const std::string version = FileVersionOf(ExeFileName());
  return version;
}

std::string VersionLine(const std::string& program) {
  const std::string version = OwnVersion();
  const size_t build = version.rfind('.');
  const std::string release = build == std::string::npos ? version : version.substr(0, build);
  return program + " " + release + " (file version " + version + ")";
}
