// The desktop's opener: its answer decides, not that it started.

#include <sys/stat.h>

#include <chrono>

#include "TaviTestSupport.h"
#include "modules/TaviDesktopOpen.h"

namespace {

// A stand-in xdg-open in its own folder, the only one on PATH.
struct TFakeOpener {
  TTempDir dir;
  TScopedEnv path{"PATH", dir.Path().c_str()};
  explicit TFakeOpener(const std::string& body) {
    std::string script = dir.Write(
        "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + dir.Path() + "argument\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
  }
};

}  // namespace

TEST(DesktopOpen, TheOpenersAnswerDecides) {
  struct TCase {
    const char* Body;
    TTaviOpenOutcome Expected;
  } cases[] = {
      {"exit 0", TTaviOpenOutcome::Opened},
      // xdg-open without a program for the type: "no method available", 3.
      {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
       TTaviOpenOutcome::Failed},
      {"exit 4", TTaviOpenOutcome::Failed},
      {"kill -KILL $$", TTaviOpenOutcome::Failed},
  };
  for (const TCase& c : cases) {
    TFakeOpener opener(c.Body);
    int idles = 0;
    EXPECT_EQ(OpenWithDesktop("/tmp/a guide $(id).pdf", [&] { ++idles; }), c.Expected) << c.Body;
    // One argument, as given: no shell between.
    EXPECT_EQ(ReadAll(opener.dir / "argument"), "/tmp/a guide $(id).pdf") << c.Body;
  }
}

TEST(DesktopOpen, AViewerStillRunningUnderTheOpenerIsSuccess) {
  TFakeOpener opener("/bin/sleep 3");
  int idles = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenWithDesktop(
                "https://example.org/", [&] { ++idles; }, 300),
            TTaviOpenOutcome::Opened);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_GT(idles, 0);  // the window was kept painting while waiting
  EXPECT_EQ(ReadAll(opener.dir / "argument"), "https://example.org/");
}

TEST(DesktopOpen, RelativePathsReachTheOpenerAbsolute) {
  TFakeOpener opener("exit 0");
  EXPECT_EQ(OpenWithDesktop("guide.pdf", nullptr), TTaviOpenOutcome::Opened);
  std::string argument = ReadAll(opener.dir / "argument");
  EXPECT_EQ(argument.front(), '/');
  EXPECT_EQ(argument.substr(argument.size() - 10), "/guide.pdf");
}

TEST(DesktopOpen, WithoutXdgOpenThePlatformDecides) {
  TTempDir empty;
  TScopedEnv path("PATH", empty.Path().c_str());
  EXPECT_EQ(OpenWithDesktop("/tmp/guide.pdf", nullptr), TTaviOpenOutcome::NoOpener);
}
