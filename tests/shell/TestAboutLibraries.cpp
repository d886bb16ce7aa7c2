// The About dialog names every library the programs link, with its licence.

#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "shell/TaviAboutRules.h"

namespace {

// The shared libraries a program needs, from its dynamic section.
std::vector<std::string> NeededLibraries(const std::string& program) {
  std::string output;
  EXPECT_EQ(RunProgram("/usr/bin/readelf", {"-d", "-W", program}, &output), 0) << program;
  std::vector<std::string> needed;
  for (const std::string& line : SplitLines(output)) {
    size_t open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    size_t from = line.find('[', open), to = line.find(']', open);
    if (from != std::string::npos && to != std::string::npos)
      needed.push_back(line.substr(from + 1, to - from - 1));
  }
  return needed;
}

// The name by which the About list names a library, from its soname's start.
std::string ListedName(const std::string& soname) {
  static const std::vector<std::pair<std::string, std::string>> kNames = {
      {"libQt6", "Qt "},     {"libfftw3.", "FFTW "},  {"libz.", "zlib "},
      {"liblz4.", "LZ4 "},   {"libzstd.", "zstd "},   {"libhpdf", "libharu "},
      {"libfmt.", "{fmt} "}, {"libstdc++.", "GNU C"}, {"libgcc_s.", "GNU C"},
      {"libc.", "GNU C"},    {"libm.", "GNU C"},
  };
  for (const auto& [prefix, name] : kNames)
    if (soname.rfind(prefix, 0) == 0) return name;
  return std::string();
}

}  // namespace

TEST(AboutLibraries, EveryLinkedLibraryIsListedWithItsLicence) {
  const std::string lines = JoinText(AboutLibraryLines(), "\n");
  for (const char* program : {"TaviAnalyser", "tavi-tool"}) {
    std::vector<std::string> needed = NeededLibraries(BinDir() + program);
    ASSERT_FALSE(needed.empty()) << program;
    for (const std::string& soname : needed) {
      std::string name = ListedName(soname);
      // A new library: name it, its version and licence in AboutLibraryLines
      // and here.
      ASSERT_FALSE(name.empty()) << program << " links " << soname;
      EXPECT_NE(lines.find(name), std::string::npos) << soname;
    }
  }
  for (const std::string& line : AboutLibraryLines()) {
    EXPECT_NE(line.find(" ("), std::string::npos) << "no licence: " << line;
    EXPECT_NE(line.find(')'), std::string::npos) << line;
  }
  // LibRaw is loaded at run time: not in the dynamic section, but listed.
  EXPECT_NE(lines.find("LibRaw (LGPL-2.1 or CDDL-1.0)"), std::string::npos);
  EXPECT_NE(AboutLicenceLine().find("GPL-3.0-or-later"), std::string::npos);
}
