// The program treats SIGTERM and SIGINT like the window's close button.

#include <csignal>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviIni.h"

namespace {

void ExpectClosesAndSaves(int sig) {
  TTempDir dir;
  TTestChild::TOptions options;
  options.Env = {"TAVI_CONFIG_DIR=" + dir / "cfg", "QT_QPA_PLATFORM=offscreen",
                 "HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "home/.config"};
  // Blocked at the start, the signal waits until the program has its handler.
  options.BlockTermSignals = true;
  TTestChild child(BinDir() + "TaviAnalyser", {}, options);
  child.Signal(sig);
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, code)) << "the program did not end";
  EXPECT_EQ(code, 0);

  TTaviIniFile ini;
  ASSERT_TRUE(ini.LoadFile(dir / "cfg/TaviAnalyser.cfg")) << "no settings written";
  EXPECT_EQ(ini.ReadString("General", "Version"), "1");
  EXPECT_EQ(ini.Sections(),
            (std::vector<std::string>{"General", "Paths", "Modules", "Window", "Last", "Capture",
                                      "Process", "View", "Viewer", "Update", "Images"}));
}

}  // namespace

TEST(TermSignal, SigtermClosesTheWindowAndSavesTheSettings) { ExpectClosesAndSaves(SIGTERM); }

TEST(TermSignal, SigintDoesTheSame) { ExpectClosesAndSaves(SIGINT); }
