// The folders of src/ in their one-way order: no include runs against it,
// widget headers appear only in ui/ folders and app/, and the GUI-free core
// library needs no symbol of the widget libraries. The tools stand above the
// jobs: they include no page, shell or widget header.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TaviTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The order of src/; a folder may include itself and what stands before it.
const std::vector<std::string> kLayers = {"common",      "config",  "imaging", "analysis",
                                          "calibration", "results", "modules", "jobs",
                                          "pages",       "shell",   "app"};

// The position in kLayers is the rank that the checks compare: "common" gives 0, "jobs" 7 and
// "app" 10. A name outside the list gives -1.
int LayerOf(const std::string& folder) {
  for (size_t i = 0; i < kLayers.size(); ++i)
    if (kLayers[i] == folder) return static_cast<int>(i);
  return -1;
}

// A header written with its module folder is settled by the prefix, a bare class name by looking
// for a file of that name in the two module folders. qtRoot must therefore be the folder that
// holds QtWidgets/ and QtPrintSupport/; a bare name not found there counts as no widget header.
bool IsWidgetHeader(const std::string& header, const std::string& qtRoot) {
  if (header.rfind("QtWidgets/", 0) == 0 || header.rfind("QtPrintSupport/", 0) == 0) return true;
  // The Q test spares system headers such as <vector> the lookup on disk. A slash here means the
  // folder of another module, as in QtCore/QString.
  if (header.empty() || header[0] != 'Q' || header.find('/') != std::string::npos) return false;
  // With an error_code, exists() answers false on a file system error instead of throwing.
  std::error_code ec;
  return fs::exists(fs::path(qtRoot) / "QtWidgets" / header, ec) ||
         fs::exists(fs::path(qtRoot) / "QtPrintSupport" / header, ec);
}

// One include of a source file below root: the file relative to root, the
// header, and whether it was written <...>.
struct TInclude {
  // Relative to root, so that the first part of the path is the folder that LayerOf ranks.
  fs::path File;
  std::string Header;
  bool Angle;
};

std::vector<TInclude> Includes(const fs::path& root) {
  // The pattern is tied to the start of the line, so an include behind // does not match. Group 1
  // is the opening sign, which tells <...> from "...", and group 2 is the header.
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<TInclude> includes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      // The match points into line, so header and sign are copied out before the next getline
      // overwrites it.
      if (std::regex_search(line, m, kInclude))
        includes.push_back({fs::relative(entry.path(), root), m[2], m[1] == "<"});
    }
  }
  return includes;
}

// The layer of the folder a header names ("pages/TaviX.h"), -2 for a header without one.
int LayerOfHeader(const std::string& header) {
  // -2 is kept apart from the -1 of LayerOf, because LayeringFindings skips a header without a
  // folder but reports one from an unknown folder.
  size_t slash = header.find('/');
  return slash == std::string::npos ? -2 : LayerOf(header.substr(0, slash));
}

// One line per include that breaks the rules: "file: include".
std::vector<std::string> LayeringFindings(const fs::path& src, const std::string& qtRoot) {
  std::vector<std::string> findings;
  for (const TInclude& inc : Includes(src)) {
    auto part = inc.File.begin();
    std::string folder = part->string();
    // Files in app/ may use widgets wherever they lie; for the others the second part of the path
    // decides, so pages/ui/TaviE.cpp may and pages/TaviG.cpp may not. The end check covers a file
    // directly in src/, which has no second part.
    bool widgets = folder == "app" || (++part != inc.File.end() && part->string() == "ui");
    int layer = LayerOf(folder);
    std::string where = inc.File.string() + ": " + inc.Header;
    if (inc.Angle) {
      if (!widgets && IsWidgetHeader(inc.Header, qtRoot)) findings.push_back(where + " (widgets)");
      continue;
    }
    int target = LayerOfHeader(inc.Header);
    if (target == -2) continue;
    bool uiTarget = inc.Header.find("/ui/") != std::string::npos;
    if (layer < 0 || target < 0)
      findings.push_back(where + " (folder outside the order)");
    else if (target > layer)
      findings.push_back(where + " (against the order)");
    else if (uiTarget && !widgets)
      findings.push_back(where + " (widgets)");
  }
  return findings;
}

// The same for the tools: an include of src/ must come from a folder up to
// the jobs, and no widget header is included.
std::vector<std::string> ToolFindings(const fs::path& tools, const std::string& qtRoot) {
  const int top = LayerOf("jobs");
  std::vector<std::string> findings;
  for (const TInclude& inc : Includes(tools)) {
    std::string where = inc.File.string() + ": " + inc.Header;
    // The tools' own headers give -2 and unknown folders -1. Both lie below the 7 of jobs, so the
    // second branch reports pages, shell and app and nothing else.
    if (inc.Angle && IsWidgetHeader(inc.Header, qtRoot))
      findings.push_back(where + " (widgets)");
    else if (!inc.Angle && LayerOfHeader(inc.Header) > top)
      findings.push_back(where + " (above the jobs)");
  }
  return findings;
}

// Runs the command in a shell and collects the last word of each output line, where nm prints the
// name, whether or not an address and a type stand before it. A command that can't be started or
// prints nothing gives an empty set, so callers must check for that before they compare.
std::set<std::string> Symbols(const std::string& command) {
  std::set<std::string> symbols;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return symbols;
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) {
    std::string line(buffer.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t space = line.rfind(' ');
    std::string symbol = space == std::string::npos ? line : line.substr(space + 1);
    symbols.insert(symbol.substr(0, symbol.find('@')));  // without the version ("@@Qt_6")
  }
  pclose(pipe);
  return symbols;
}

}  // namespace

TEST(Layering, EveryIncludeFollowsTheOrderOfTheFolders) {
  std::vector<std::string> findings =
      LayeringFindings(fs::path(TAVI_SOURCE_DIR) / "src", TAVI_QT_INCLUDE_ROOT);
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  EXPECT_TRUE(findings.empty()) << all;
}

// The real src/ passes when nothing is found, so this planted tree proves that each kind of
// finding is raised. Allowed includes are mixed in, such as QImage in imaging/ and QPushButton in
// pages/ui/, and must not be reported.
TEST(Layering, WrongIncludesAreFound) {
  TTempDir dir;
  dir.Write("src/common/TaviA.cpp", "#include \"pages/TaviB.h\"\n#include \"common/TaviA.h\"\n");
  dir.Write("src/imaging/TaviC.cpp", "#include <QtWidgets/QLabel>\n#include <QImage>\n");
  dir.Write("src/results/TaviD.h", "#include <QPushButton>\n#include \"pages/ui/TaviE.h\"\n");
  dir.Write("src/pages/ui/TaviE.cpp", "#include <QPushButton>\n#include \"results/TaviD.h\"\n");
  dir.Write("src/extra/TaviF.cpp", "#include \"common/TaviA.h\"\n");
  dir.Write("src/pages/TaviG.cpp", "#include \"pages/ui/TaviE.h\"\n#include \"jobs/TaviH.h\"\n");
  std::vector<std::string> findings = LayeringFindings(dir / "src", TAVI_QT_INCLUDE_ROOT);
  // The order in which the directory iterator visits files is unspecified, so the findings are
  // compared as sets.
  std::set<std::string> got(findings.begin(), findings.end());
  std::set<std::string> want = {
      "common/TaviA.cpp: pages/TaviB.h (against the order)",
      "imaging/TaviC.cpp: QtWidgets/QLabel (widgets)",
      "results/TaviD.h: QPushButton (widgets)",
      "results/TaviD.h: pages/ui/TaviE.h (against the order)",
      "extra/TaviF.cpp: common/TaviA.h (folder outside the order)",
      "pages/TaviG.cpp: pages/ui/TaviE.h (widgets)",
  };
  EXPECT_EQ(got, want);
}

TEST(Layering, ToolsIncludeNothingAboveTheJobs) {
  std::vector<std::string> findings =
      ToolFindings(fs::path(TAVI_SOURCE_DIR) / "tools", TAVI_QT_INCLUDE_ROOT);
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  EXPECT_TRUE(findings.empty()) << all;

  TTempDir dir;
  dir.Write("tools/t/TaviToolA.cpp",
            "#include \"pages/TaviResultsPage.h\"\n#include \"jobs/TaviJob.h\"\n"
            "#include \"TaviToolCommands.h\"\n#include <QImage>\n");
  dir.Write("tools/t/TaviToolB.h", "#include \"shell/TaviMainRules.h\"\n#include <QWidget>\n");
  std::vector<std::string> wrong = ToolFindings(dir / "tools", TAVI_QT_INCLUDE_ROOT);
  std::set<std::string> got(wrong.begin(), wrong.end());
  std::set<std::string> want = {"t/TaviToolA.cpp: pages/TaviResultsPage.h (above the jobs)",
                                "t/TaviToolB.h: shell/TaviMainRules.h (above the jobs)",
                                "t/TaviToolB.h: QWidget (widgets)"};
  EXPECT_EQ(got, want);
}

// nm -u lists the symbols the core library expects from elsewhere, nm -D --defined-only those a Qt
// library exports. A name in both sets means that core code uses a widget class, even if no
// include showed it.
TEST(Layering, TheCoreLibraryNeedsNoWidgetSymbol) {
  std::set<std::string> needed = Symbols(std::string("nm -u '") + TAVI_CORE_LIB + "' 2>/dev/null");
  // Without this check an nm that fails would leave the loop below nothing to compare, and the
  // test would pass.
  ASSERT_FALSE(needed.empty()) << "nm listed nothing for " << TAVI_CORE_LIB;
  for (const char* lib : {TAVI_QT_WIDGETS_LIB, TAVI_QT_PRINT_LIB}) {
    std::set<std::string> offered =
        Symbols(std::string("nm -D --defined-only '") + lib + "' 2>/dev/null");
    ASSERT_FALSE(offered.empty()) << "nm listed nothing for " << lib;
    for (const std::string& symbol : needed)
      EXPECT_EQ(offered.count(symbol), 0u) << symbol << " of " << lib;
  }
}
