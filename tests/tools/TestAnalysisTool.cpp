// tavi-tool quality and stack: one line per file, key=value results, the
// written stack files, and the messages of bad input.

#include <gtest/gtest.h>

#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"

namespace {

std::string Tool() { return BinDir() + "tavi-tool"; }

// Runs the tool through sh to get its error messages in out as well. The tool is the script's only
// command, so the shell's exit code is the tool's.
int RunBoth(const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> all = {"-c", "\"$0\" \"$@\" 2>&1", Tool()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", all, &out);
}

// The "=" belongs to the match, so "rejected" does not find "rejected_fraction=". A missing key
// gives a visible marker instead of an empty text, so a failed comparison names the key.
std::string Value(const std::string& out, const std::string& key) {
  for (const std::string& line : SplitLines(out))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<missing " + key + ">";
}

TDoubleImage LoadPlane(const std::string& file) {
  TTaviRawImage image;
  std::string error;
  EXPECT_TRUE(LoadRawImage(file, image, error)) << error;
  return image.Planes[0];
}

// Frames of one star field with fresh noise; frame `trailFrame` gets a trail.
std::vector<std::string> WriteFrames(const TTempDir& dir, int n, int trailFrame) {
  // Spacing 60 on 240 x 180 puts stars near x = 60, 120, 180 and y = 60, 120, six in all, with
  // peaks of 10000 to 30000 above the sky. The field is made without noise because each frame adds
  // its own.
  TDoubleImage sky = SynthStarField(240, 180, 800, 0, 60, {0, 0, 20000, 3}, nullptr);
  std::vector<std::string> files;
  for (int k = 0; k < n; ++k) {
    TDoubleImage f = sky;
    // A seed per frame makes the noise differ between frames yet repeat from run to run.
    AddSynthNoise(f, 8, 300 + static_cast<uint32_t>(k));
    // The trail is three rows thick and sinks one row every 8 columns, its middle going from row
    // 90 at x = 0 to row 119 at x = 239. Its 60 counts are 7.5 times the noise sigma. A trailFrame
    // of -1 matches no frame.
    if (k == trailFrame)
      for (int x = 0; x < 240; ++x)
        for (int dy = -1; dy <= 1; ++dy) f[90 + dy + x / 8][x] += 60;
    if (k == 1) f[20][30] = 30000;  // a hot pixel in one frame
    files.push_back(dir.Write(Format("f%d.fits", k), FitsUInt16File(f)));
  }
  return files;
}

}  // namespace

TEST(AnalysisTool, QualityPrintsOneScoredLinePerFileAndTheStars) {
  TTempDir dir;
  std::vector<std::string> files = WriteFrames(dir, 3, -1);
  std::vector<std::string> args = {"quality", "--stars"};
  args.insert(args.end(), files.begin(), files.end());
  args.push_back(dir / "missing.fits");
  std::string out;
  // The missing file makes the exit code 1, but the lines of the readable files must still be
  // printed.
  EXPECT_EQ(RunProgram(Tool(), args, &out), 1) << out;  // one file could not be loaded
  std::vector<std::string> lines = SplitLines(out);
  size_t fileLines = 0, starLines = 0;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    // Lines starting with a tab describe stars; any other line starts with its file's path,
    // followed by a tab.
    if (line[0] == '\t') {
      EXPECT_EQ(line.rfind("\tx=", 0), 0u) << line;
      EXPECT_NE(line.find(";fwhm="), std::string::npos) << line;
      ++starLines;
      continue;
    }
    // Two of the arguments are not files, so args.size() - 2 is the number of files and args[2 +
    // fileLines] the path expected next. The assertion stops before an extra line would index past
    // the end.
    ASSERT_LT(fileLines, args.size() - 2);
    EXPECT_EQ(line.substr(0, line.find('\t')), args[2 + fileLines]);
    ++fileLines;
  }
  EXPECT_EQ(fileLines, 4u);
  EXPECT_EQ(starLines, 3u * 6u);  // 6 stars in each frame
  EXPECT_NE(lines[0].find("\tStars=6;Hfr="), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(";Score=1"), std::string::npos) << lines[0];  // scored within the group
  // A file that cannot be loaded keeps its place in the output, with nothing after the tab.
  EXPECT_EQ(lines.back(), dir / "missing.fits" + "\t");

  EXPECT_EQ(RunBoth({"quality"}, out), 1);
  EXPECT_NE(out.find("expected one or more image files"), std::string::npos) << out;
}

TEST(AnalysisTool, StackWritesTheStackWithItsCompanions) {
  TTempDir dir;
  std::vector<std::string> args = {"stack", "-o", dir / "out/stack.fits", "--method", "winsorized"};
  ForceDirectories(dir / "out");
  for (const std::string& f : WriteFrames(dir, 8, -1)) args.push_back(f);
  std::string out;
  ASSERT_EQ(RunProgram(Tool(), args, &out), 0) << out;
  EXPECT_EQ(Value(out, "method"), "winsorized");
  EXPECT_EQ(Value(out, "frames"), "8");
  EXPECT_EQ(Value(out, "trail_lines"), "0");
  EXPECT_EQ(Value(out, "trail_counts"), "0,0,0,0,0,0,0,0");
  // The hot pixel of frame 1 guarantees at least one rejected value; the default of -1 makes a
  // missing or unreadable number fail.
  EXPECT_GT(ParseFloatText(Value(out, "rejected_fraction"), -1), 0);
  EXPECT_EQ(Value(out, "rejected"), dir / "out/stack-rejected.fits");
  TDoubleImage stack = LoadPlane(dir / "out/stack.fits");
  TDoubleImage rejected = LoadPlane(dir / "out/stack-rejected.fits");
  TDoubleImage coverage = LoadPlane(dir / "out/stack-coverage.fits");
  ASSERT_EQ(stack.Width(), 240);
  // A plain mean would give about (7 * 800 + 30000) / 8 = 4450 here, far outside the tolerance.
  EXPECT_NEAR(stack[20][30], 800, 15);  // the hot pixel is gone
  EXPECT_EQ(rejected[20][30], 1);
  // Away from the hot pixel, all 8 frames count towards the stack.
  EXPECT_EQ(coverage[100][100], 8);
}

TEST(AnalysisTool, StackMasksATrailInItsFrame) {
  TTempDir dir;
  std::vector<std::string> args = {"stack", "-o", dir / "t.fits", "--trails", "--method", "mean"};
  for (const std::string& f : WriteFrames(dir, 5, 2)) args.push_back(f);
  std::string out;
  ASSERT_EQ(RunProgram(Tool(), args, &out), 0) << out;
  EXPECT_EQ(Value(out, "trail_lines"), "1");
  EXPECT_EQ(Value(out, "trail_counts"), "0,0,1,0,0");
  // The drawn trail covers 240 * 3 = 720 pixels, and the mask has to take in more than these.
  EXPECT_GT(ParseFloatText(Value(out, "trail_values"), 0), 240 * 3);
  // At x = 100 the trail's middle row is 90 + 100 / 8 = 102. One of the five frames is masked
  // there, which leaves 4.
  EXPECT_EQ(LoadPlane(dir / "t-coverage.fits")[90 + 12][100], 4);
}

TEST(AnalysisTool, StackRefusesBadInput) {
  TTempDir dir;
  const std::string a = dir.Write("a.fits", FitsUInt16File(TDoubleImage(32, 24, 5)));
  const std::string b = dir.Write("b.fits", FitsUInt16File(TDoubleImage(33, 24, 5)));
  const std::string third = dir.Write("c.fits", FitsUInt16File(TDoubleImage(32, 24, 7)));
  // This input bears the name the tool gives to the rejection map of o.fits, so stacking to o.fits
  // would overwrite it although o.fits itself is no input.
  const std::string rejected =
      dir.Write("o-rejected.fits", FitsUInt16File(TDoubleImage(32, 24, 9)));
  const std::string o = dir / "o.fits";
  std::string before;
  ASSERT_TRUE(ReadFileBytes(a, before));
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"stack", a, a}, "missing -o OUT.fits"},
      {{"stack", "-o", o}, "expected one or more image files"},
      {{"stack", a, "-o", o, "--method", "kappa"}, "unknown method kappa"},
      {{"stack", a, "-o", o, "--normalize", "3"}, "--normalize takes 0"},
      {{"stack", a, "-o", o, "--kappa-low", "-1"}, "--kappa-low takes a positive number"},
      {{"stack", a, b, "-o", o}, "frame 2 has another size (33x24, the first 32x24)"},
      {{"stack", a, dir / "none.fits", "-o", o}, "none.fits"},
      // An output over one of the inputs, by another spelling or as a companion.
      {{"stack", a, third, "-o", dir / "./a.fits"},
       "the output " + dir / "./a.fits" + " is one of the input files"},
      {{"stack", a, rejected, "-o", o}, "the output " + rejected + " is one of the input files"},
  };
  // Each message is looked for as a part of the output, so the cases do not depend on the text
  // around it.
  for (const TCase& c : cases) {
    std::string out;
    EXPECT_EQ(RunBoth(c.Args, out), 1) << c.Message;
    EXPECT_NE(out.find(c.Message), std::string::npos) << out;
  }
  // No refused run may leave a stack behind, and a.fits, which two spellings of its path name in
  // one case, must keep its bytes.
  EXPECT_FALSE(FileExists(o));
  std::string after;
  ASSERT_TRUE(ReadFileBytes(a, after));
  EXPECT_EQ(after, before);
}

TEST(AnalysisTool, StackRemovesTheTemporariesAKilledRunLeft) {
  TTempDir dir;
  const std::string a = dir.Write("a.fits", FitsUInt16File(TDoubleImage(32, 24, 5)));
  // The stack and its two companions each have a temporary: the final name with ".tmp" added.
  const std::vector<std::string> stale = {dir / "o.fits.tmp", dir / "o-rejected.fits.tmp",
                                          dir / "o-coverage.fits.tmp"};
  // Write puts the folder in front of the name itself, so only the file name is passed.
  for (const std::string& t : stale) dir.Write(ExtractFileName(t), "half a stack");
  std::string out;
  // Removed when the run starts, before its frames are loaded (here it fails there).
  EXPECT_EQ(RunBoth({"stack", a, dir / "none.fits", "-o", dir / "o.fits"}, out), 1) << out;
  for (const std::string& t : stale) EXPECT_FALSE(PathExists(t)) << t;
}
