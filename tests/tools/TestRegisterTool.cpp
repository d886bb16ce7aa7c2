// tavi-tool register and job stack: the per-frame lines, the warped files,
// the stacks put into a job, and the messages of bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJob.h"

namespace {

constexpr int kW = 240, kH = 180;

std::string Tool() { return BinDir() + "tavi-tool"; }

int RunBoth(const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> all = {"-c", "\"$0\" \"$@\" 2>&1", Tool()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", all, &out);
}

// The key=value fields after the tab of a register line; message is the rest.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  const size_t tab = line.find('\t');
  std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
  const size_t msg = rest.find(" message=");
  if (msg != std::string::npos) {
    out["message"] = rest.substr(msg + 9);
    rest.resize(msg);
  }
  for (const std::string& part : SplitText(rest, ' ')) out[NameOfLine(part)] = ValueOfLine(part);
  out["file"] = line.substr(0, tab);
  return out;
}

std::string WriteField(const TTempDir& dir, const std::string& name, double dx, double dy,
                       uint32_t seed) {
  TSynthStar model;
  model.Amplitude = 20000;
  std::vector<TSynthStar> stars = SynthRandomStars(kW, kH, 70, 20, model, 5);
  for (TSynthStar& s : stars) {
    s.X += dx;
    s.Y += dy;
  }
  return dir.Write(name, FitsUInt16File(RenderSynthStars(kW, kH, 800, 8, stars, seed)));
}

}  // namespace

TEST(RegisterTool, PrintsEachFramesTransformAndWritesItWarped) {
  TTempDir dir;
  const std::string ref = WriteField(dir, "ref.fits", 0, 0, 1);
  const std::string moved = WriteField(dir, "moved.fits", 4.25, -3.5, 2);
  const std::string broken = dir.Write("broken.fits", "SIMPLE  = nothing");
  std::string out;
  EXPECT_EQ(RunBoth({"register", ref, moved, broken, "-o", dir / "out"}, out), 1) << out;
  const std::vector<std::string> lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  std::map<std::string, std::string> f = Fields(lines[0]);
  EXPECT_EQ(f["file"], moved);
  EXPECT_EQ(f["ok"], "1") << out;
  EXPECT_EQ(f["mirrored"], "0");
  EXPECT_NEAR(ParseFloatText(f["tx"], kNaN), -4.25, 0.05);
  EXPECT_NEAR(ParseFloatText(f["ty"], kNaN), 3.5, 0.05);
  EXPECT_NEAR(ParseFloatText(f["a"], kNaN), 1, 1e-3);
  EXPECT_NEAR(ParseFloatText(f["b"], kNaN), 0, 1e-3);
  EXPECT_GE(std::stoi(f["matched"]), 40);
  EXPECT_LT(ParseFloatText(f["rms"], kNaN), 0.2);
  EXPECT_EQ(f["message"].rfind(f["matched"] + " stars, rms ", 0), 0u) << f["message"];

  f = Fields(lines[1]);
  EXPECT_EQ(f["file"], broken);
  EXPECT_EQ(f["ok"], "0");
  EXPECT_EQ(f["message"].rfind("broken.fits: ", 0), 0u) << f["message"];
  EXPECT_FALSE(PathExists(dir / "out/r_broken.fits"));

  TTaviRawImage warped;
  std::string error;
  ASSERT_TRUE(LoadRawImage(dir / "out/r_moved.fits", warped, error)) << error;
  const TDoubleImage& p = warped.Planes[0];
  ASSERT_EQ(p.Width(), kW);
  ASSERT_EQ(p.Height(), kH);
  EXPECT_TRUE(std::isnan(p[kH / 2][kW - 1]));  // the frame moved right: no data there
  EXPECT_TRUE(std::isnan(p[0][kW / 2]));       // nor at the top
  EXPECT_FALSE(std::isnan(p[kH / 2][kW / 2]));
}

TEST(RegisterTool, AlignsByCentroidAndRefusesBadOptions) {
  TTempDir dir;
  auto blob = [&](const std::string& name, double x, double y) {
    TSynthStar s;
    s.X = x;
    s.Y = y;
    s.Fwhm = 25;
    s.Amplitude = 5000;
    return dir.Write(name, FitsUInt16File(RenderSynthStars(kW, kH, 300, 4, {s}, 3)));
  };
  const std::string a = blob("a.fits", 120, 90), b = blob("b.fits", 110.5, 97.25);
  std::string out;
  ASSERT_EQ(RunBoth({"register", a, b, "-o", dir / "c", "--align", "centroid"}, out), 0) << out;
  std::map<std::string, std::string> f = Fields(SplitLines(out)[0]);
  EXPECT_NEAR(ParseFloatText(f["tx"], kNaN), 9.5, 0.1);
  EXPECT_NEAR(ParseFloatText(f["ty"], kNaN), -7.25, 0.1);
  EXPECT_EQ(f["ok"], "1");
  EXPECT_TRUE(FileExists(dir / "c/r_b.fits"));

  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"register", a, b, "-o", dir / "c", "--align", "sideways"}, "--align is stars or centroid"},
      {{"register", a, b}, "missing -o DIR"},
      {{"register", a, "-o", dir / "c"}, "usage: register REF FILE... -o DIR"},
      {{"register", a, b, "-o", dir / "c", "--tolerance", "-1"}, "positive number"},
      {{"register", a, b, dir.Write("sub/b.fits", ReadAll(b)), "-o", dir / "d"},
       "two frames would both be written as " + dir / "d/r_b.fits"},
  };
  for (const auto& [args, message] : bad) {
    EXPECT_NE(RunBoth(args, out), 0);
    EXPECT_NE(out.find(message), std::string::npos) << out;
  }
}

TEST(RegisterTool, RefusesToWriteOverOneOfItsInputs) {
  TTempDir dir;
  const std::string ref = WriteField(dir, "ow/ref.fits", 0, 0, 1);
  const std::string a = WriteField(dir, "ow/a.fits", 2.5, -1.5, 2);
  const std::string ra = WriteField(dir, "ow/r_a.fits", -3, 2, 3);
  const std::string before = ReadAll(ra);
  std::string out;
  // The output of a.fits would be ow/r_a.fits, itself an input; so would a
  // second run over ow/*.fits; the reference counts too.
  const std::vector<std::string> runs[] = {
      {"register", ref, a, ra, "-o", dir / "ow"},
      {"register", dir / "ow/../ow/ref.fits", dir / "./ow/a.fits", ra, "-o", dir / "ow/."},
      {"register", ra, a, "-o", dir / "ow"},
  };
  for (const std::vector<std::string>& args : runs) {
    EXPECT_NE(RunBoth(args, out), 0) << out;
    EXPECT_NE(out.find(" is one of the input files - choose another -o"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(ra), before);
  }
  EXPECT_FALSE(FileExists(dir / "ow/r_ref.fits"));
  ASSERT_EQ(RunBoth({"register", ref, a, ra, "-o", dir / "out"}, out), 0) << out;
  EXPECT_EQ(ReadAll(ra), before);
}

TEST(JobStackTool, StacksTheGroupsIntoTheJobAndSavesIt) {
  TTempDir dir;
  std::string out;
  ASSERT_EQ(RunBoth({"job", "new", dir.Path(), "S"}, out), 0) << out;
  const std::string job = ValueOfLine(SplitLines(out)[0]);
  std::vector<std::string> add = {"job", "add", job};
  const double shifts[3][2] = {{0, 0}, {2.5, -1.5}, {-3, 2}};
  for (int k = 0; k < 3; ++k)
    add.push_back(WriteField(dir, Format("f%d.fits", k + 1), shifts[k][0], shifts[k][1], 10 + k));
  ASSERT_EQ(RunBoth(add, out), 0) << out;

  ASSERT_EQ(RunBoth({"job", "stack", job, "--method", "mean"}, out), 0) << out;
  const std::string stack = job + "stack/stack-1.fits";
  EXPECT_EQ(out, "group=1\tok=1\tfile=" + stack +
                     "\tmessage=3 of 3 images, mean, alignment stars, rejected 0.00 % of the "
                     "values\n");
  TTaviJob saved;
  std::string error;
  ASSERT_TRUE(saved.Load(job, error)) << error;
  ASSERT_EQ(saved.Images.size(), 4u);
  EXPECT_EQ(saved.ImagePath(3), stack);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(saved.Images[static_cast<size_t>(i)].Use, liuStacked);

  // Only the stack itself is left to stack: a group of one.
  EXPECT_EQ(RunBoth({"job", "stack", job}, out), 1);
  EXPECT_EQ(out, "group=1\tok=0\tfile=\tmessage=at least 2 images are needed\n");
  EXPECT_FALSE(PathExists(job + "stack/stack-2.fits"));

  EXPECT_NE(RunBoth({"job", "stack", job, "--align", "sideways"}, out), 0);
  EXPECT_NE(out.find("unknown alignment sideways"), std::string::npos) << out;
}
