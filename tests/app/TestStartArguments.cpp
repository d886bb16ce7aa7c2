// What the programs answer on their command line before any window system.

#include "TaviTestSupport.h"

namespace {

// A platform that cannot start here: had the program opened a window, it
// would have aborted.
struct TNoDisplay {
  TScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
  TScopedEnv display{"DISPLAY", nullptr};
  TScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
};

}  // namespace

TEST(StartArguments, HelpPrintsTheUsageWithoutADisplay) {
  TNoDisplay noDisplay;
  for (const char* option : {"--help", "-h"}) {
    std::string out;
    ASSERT_EQ(RunProgram(BinDir() + "TaviAnalyser", {option}, &out), 0) << option;
    EXPECT_EQ(out.rfind("usage: TaviAnalyser [FILE]\n", 0), 0u) << out;
    EXPECT_NE(out.find("\"--test-results=JOB1[;JOB2];OUTDIR[;PRINTER]\""), std::string::npos);
    EXPECT_NE(out.find("--version"), std::string::npos);
  }
}

TEST(StartArguments, VersionIsTheReleaseAndTheFileVersion) {
  TNoDisplay noDisplay;
  const std::string release = TAVI_RELEASE_TEXT;
  // The FileVersion is the release with the build number of the project's programs.
  ASSERT_EQ(std::string(TAVI_VERSION_TEXT).rfind(release + ".", 0), 0u);
  for (const char* program : {"TaviAnalyser", "tavi-tool"}) {
    std::string out;
    ASSERT_EQ(RunProgram(BinDir() + program, {"--version"}, &out), 0) << program;
    EXPECT_EQ(out,
              std::string(program) + " " + release + " (file version " TAVI_VERSION_TEXT ")\n");
  }
}
