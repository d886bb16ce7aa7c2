// The update check: version comparison, the release service's answer, curl
// (a stub script in its place), and what the user is shown.

#include <sys/stat.h>

#include "TaviFakeUserIo.h"
#include "TaviTestSupport.h"
#include "common/TaviText.h"
#include "shell/TaviUpdate.h"

namespace {

// A stand-in for curl that records its arguments and answers as told.
std::string StubCurl(const TTempDir& dir, const std::string& answer, int exitCode = 0) {
  // The script writes one argument per line, so a test can compare the list exactly, order
  // included. It appends, so a second run in the same folder would add to args.txt. The quoted EOF
  // keeps the shell from expanding anything in the JSON answer, and the exit code comes last,
  // after the answer has been printed.
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                       dir / "args.txt" + "\"\ncat <<'EOF'\n" + answer + "\nEOF\nexit " +
                       std::to_string(exitCode) + "\n";
  std::string path = dir.Write("bin/curl", script);
  ::chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> LogOf(const TTaviUpdateInfo& info, bool silent, TTaviFakeUserIo& io) {
  std::vector<std::string> log;
  ReportUpdateResult(info, silent, "1.0.0.1", io, [&](const std::string& l) { log.push_back(l); });
  return log;
}

}  // namespace

TEST(UpdateCheck, CompareVersions) {
  struct TCase {
    const char *A, *B;
    int Result;
  } cases[] = {
      {"v1.4.0", "1.3.9.120", 1}, {"1.4", "1.4.0.7", 0}, {"1.4.1-beta2", "1.4.0.0", 1},
      {"V2.0", "10.0", -1},       {"1.x.3", "1.0.3", 0}, {" v1.2.3 ", "1.2.3.9", 0},
      {"1.2.3.4", "1.2.3.5", 0},  {"", "0.0.0", 0},      {"1.10", "1.9", 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CompareVersions(c.A, c.B), c.Result) << c.A << " vs " << c.B;
}

TEST(UpdateCheck, ParseReleaseAnswer) {
  std::string prefix = TTaviReleaseService::PagePrefix();
  TTaviUpdateInfo info = ParseReleaseAnswer(
      "{\"tag_name\":\"v1.4.0\",\"html_url\":\"" + prefix + "TaviAnalyser/releases/tag/v1.4.0\"}",
      "1.3.9.120");
  EXPECT_TRUE(info.Found);
  EXPECT_TRUE(info.Newer);
  EXPECT_EQ(info.Tag, "v1.4.0");
  EXPECT_EQ(info.PageUrl, prefix + "TaviAnalyser/releases/tag/v1.4.0");

  // A page outside the publisher's prefix is never opened.
  info =
      ParseReleaseAnswer("{\"tag_name\":\"1.0\",\"html_url\":\"https://evil.example/x\"}", "1.0");
  // The tag equals the running version, so the release is not newer. The refused address is
  // replaced by the general releases page.
  EXPECT_FALSE(info.Newer);
  EXPECT_EQ(info.PageUrl, TTaviReleaseService::ReleasesPage());

  // Valid JSON that is not an object gets the same error as text that cannot be parsed.
  EXPECT_EQ(ParseReleaseAnswer("[1,2]", "1.0").Error, "invalid answer");
  EXPECT_EQ(ParseReleaseAnswer("{not json", "1.0").Error, "invalid answer");
  EXPECT_EQ(ParseReleaseAnswer("  \n", "1.0").Error, "no answer");
  // A message from the service is passed on word for word as the error; an object with neither tag
  // nor message gets the program's own text.
  EXPECT_EQ(ParseReleaseAnswer("{\"message\":\"Not Found\"}", "1.0").Error, "Not Found");
  EXPECT_EQ(ParseReleaseAnswer("{\"name\":\"x\"}", "1.0").Error, "no release found");
  EXPECT_FALSE(ParseReleaseAnswer("{\"message\":\"Not Found\"}", "1.0").Found);
}

TEST(UpdateCheck, RunsCurlWithTheQuery) {
  TTempDir dir;
  // The answer has no page address, yet the tag alone is enough for a release to be found.
  std::string curl = StubCurl(dir, "{\"tag_name\":\"v9.0.0\"}");
  TTaviUpdateInfo info = CheckLatestRelease("1.0.0.1", curl);
  EXPECT_TRUE(info.Found) << info.Error;
  EXPECT_TRUE(info.Newer);
  EXPECT_EQ(SplitLines(ReadAll(dir / "args.txt")), CurlArguments());
  EXPECT_EQ(CurlArguments().back(), TTaviReleaseService::LatestReleaseQuery());
  EXPECT_NE(CurlArguments().back().find("/TaviAnalyser/releases/latest"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(CurlArguments().back().rfind("https://", 0), 0u);
}

TEST(UpdateCheck, CurlFailures) {
  TTempDir dir;
  // The stub ends with code 6, and a nonzero exit is reported as a failed connection.
  EXPECT_EQ(CheckLatestRelease("1.0", StubCurl(dir, "", 6)).Error, "curl failed (no connection?)");
  TTaviUpdateInfo missing = CheckLatestRelease("1.0", dir / "no/curl");
  // Here the program cannot be started at all. The text after the prefix depends on the system, so
  // the test only requires that there is some.
  EXPECT_EQ(missing.Error.rfind("curl not available: ", 0), 0u) << missing.Error;
  EXPECT_GT(missing.Error.size(), std::string("curl not available: ").size());
}

TEST(UpdateCheck, WhatTheUserIsShown) {
  TTaviUpdateInfo newer;
  newer.Found = newer.Newer = true;
  newer.Tag = "v1.4.0";
  newer.PageUrl = std::string(TTaviReleaseService::PagePrefix()) + "p";
  {
    // A silent check that finds a newer release still asks.
    TTaviFakeUserIo io;
    io.Answers = {TTaviAnswer::Yes};
    EXPECT_EQ(
        LogOf(newer, true, io),
        std::vector<std::string>{"Check for updates: latest release v1.4.0, running 1.0.0.1"});
    EXPECT_EQ(io.Last().Text,
              "A newer release v1.4.0 is available (running 1.0.0.1).\r\nOpen its page?");
    EXPECT_EQ(io.Last().Buttons, TTaviQuestion::YesNo);
    // The page is opened only through the user's answer: the queued Yes leads to exactly this
    // address.
    EXPECT_EQ(io.OpenedDocuments, std::vector<std::string>{newer.PageUrl});
  }
  TTaviUpdateInfo same = newer;
  same.Newer = false;
  {
    TTaviFakeUserIo io;
    LogOf(same, true, io);
    EXPECT_TRUE(io.Shown.empty());  // silent and up to date: only the log line
    // The same result reported again, now not silently, has to produce the message that the silent
    // call left out.
    LogOf(same, false, io);
    EXPECT_EQ(io.Last().Text, "TaviAnalyser 1.0.0.1 is up to date (latest release v1.4.0).");
  }
  TTaviUpdateInfo notFound;
  // This error means that nothing is published yet, so the user gets an explanation with the
  // address of the releases. Other errors, such as the one set below, are quoted as they are. The
  // log line carries the plain error.
  notFound.Error = "Not Found";
  {
    TTaviFakeUserIo io;
    EXPECT_EQ(LogOf(notFound, false, io), std::vector<std::string>{"Check for updates: Not Found"});
    EXPECT_EQ(io.Last().Text, std::string("No public release of TaviAnalyser is available yet.\r\n"
                                          "Releases: ") +
                                  TTaviReleaseService::ReleasesPage());
    notFound.Error = "invalid answer";
    LogOf(notFound, false, io);
    EXPECT_EQ(io.Last().Text, "The latest release could not be found: invalid answer");
    size_t shown = io.Shown.size();
    LogOf(notFound, true, io);
    EXPECT_EQ(io.Shown.size(), shown);  // silent failures show nothing
  }
}
