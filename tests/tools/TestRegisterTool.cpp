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

// Frame size shared by the fields, the blobs and the size check of the warped file.
constexpr int kW = 240, kH = 180;

std::string Tool() { return BinDir() + "tavi-tool"; }

// Joins standard error to the output, as some tests look for error messages and others compare the
// whole text. The arguments go through $@ and are not parsed by the shell again.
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
  // The message holds spaces, so it is cut off before the rest is split at spaces; otherwise
  // "message=52 stars, rms 0.1" would fall into pieces. The 9 is the length of " message=".
  const size_t msg = rest.find(" message=");
  if (msg != std::string::npos) {
    out["message"] = rest.substr(msg + 9);
    rest.resize(msg);
  }
  for (const std::string& part : SplitText(rest, ' ')) out[NameOfLine(part)] = ValueOfLine(part);
  // Without a tab the whole line lands here and no other field is set, so checks on the missing
  // fields fail on empty text.
  out["file"] = line.substr(0, tab);
  return out;
}

// The star positions come from a fixed seed, so every file shows the same field moved by dx, dy.
// The seed parameter changes only the rendering, which gives each frame its own noise.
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

// A new job of the data folder dir made by the tool; its folder.
std::string NewJob(const TTempDir& dir) {
  std::string out;
  EXPECT_EQ(RunBoth({"job", "new", dir.Path(), "S"}, out), 0) << out;
  // The folder is the value of the first output line. Callers append names such as
  // "stack/stack-1.fits" directly, so it ends with a separator.
  return ValueOfLine(SplitLines(out)[0]);
}

// Reads the job back from disk, which checks what the tool saved and not just what it printed.
TTaviJob SavedJob(const std::string& folder) {
  TTaviJob saved;
  std::string error;
  EXPECT_TRUE(saved.Load(folder, error)) << error;
  return saved;
}

}  // namespace

TEST(RegisterTool, PrintsEachFramesTransformAndWritesItWarped) {
  TTempDir dir;
  const std::string ref = WriteField(dir, "ref.fits", 0, 0, 1);
  const std::string moved = WriteField(dir, "moved.fits", 4.25, -3.5, 2);
  const std::string broken = dir.Write("broken.fits", "SIMPLE  = nothing");
  std::string out;
  // One broken frame makes the exit code 1, but the good frame is still registered and written.
  EXPECT_EQ(RunBoth({"register", ref, moved, broken, "-o", dir / "out"}, out), 1) << out;
  const std::vector<std::string> lines = SplitLines(out);
  // Three files go in and two lines come out: the reference gets no line of its own.
  ASSERT_EQ(lines.size(), 2u) << out;
  std::map<std::string, std::string> f = Fields(lines[0]);
  EXPECT_EQ(f["file"], moved);
  EXPECT_EQ(f["ok"], "1") << out;
  EXPECT_EQ(f["mirrored"], "0");
  // The transform leads from the frame back to the reference, so its signs are the reverse of the
  // shift: stars moved by +4.25, -3.5 need -4.25, +3.5. With no rotation or scaling, a is 1 and b
  // is 0.
  EXPECT_NEAR(ParseFloatText(f["tx"], kNaN), -4.25, 0.05);
  EXPECT_NEAR(ParseFloatText(f["ty"], kNaN), 3.5, 0.05);
  EXPECT_NEAR(ParseFloatText(f["a"], kNaN), 1, 1e-3);
  EXPECT_NEAR(ParseFloatText(f["b"], kNaN), 0, 1e-3);
  // The field has 70 stars; the limit leaves room for some that are lost at the border or not
  // detected.
  EXPECT_GE(std::stoi(f["matched"]), 40);
  EXPECT_LT(ParseFloatText(f["rms"], kNaN), 0.2);
  // A search with rfind from position 0 can match only at the start, so this tests a prefix. The
  // count in the message must agree with the matched field.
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
  // Pixel x of the warped image is taken from x + 4.25 of the frame. For the last column that is
  // 239 + 4.25 = 243.25, beyond the frame's last column 239; row 0 would come from -3.5. Such
  // pixels are NaN, not zero, so they cannot pass for dark sky.
  EXPECT_TRUE(std::isnan(p[kH / 2][kW - 1]));  // the frame moved right: no data there
  EXPECT_TRUE(std::isnan(p[0][kW / 2]));       // nor at the top
  EXPECT_FALSE(std::isnan(p[kH / 2][kW / 2]));
}

TEST(RegisterTool, AlignsByCentroidAndRefusesBadOptions) {
  TTempDir dir;
  // A single broad spot per frame: there is no star pattern to match, only a centre of light.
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
  // Reference minus frame: 120 - 110.5 = 9.5 and 90 - 97.25 = -7.25.
  EXPECT_NEAR(ParseFloatText(f["tx"], kNaN), 9.5, 0.1);
  EXPECT_NEAR(ParseFloatText(f["ty"], kNaN), -7.25, 0.1);
  EXPECT_EQ(f["ok"], "1");
  EXPECT_TRUE(FileExists(dir / "c/r_b.fits"));

  // Each entry pairs a command with a part of its message. In the last one a copy of b.fits lies
  // in another folder; output names use only the file name, so both frames would become r_b.fits
  // and one would overwrite the other.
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
  // This input carries the very name that the tool gives to the output of a.fits.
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
  // The second run spells the same folder with "." and "..", so comparing the paths as text would
  // miss the clash. In the third the threatened file is the reference. Each time the file must
  // keep its content.
  for (const std::vector<std::string>& args : runs) {
    EXPECT_NE(RunBoth(args, out), 0) << out;
    EXPECT_NE(out.find(" is one of the input files - choose another -o"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(ra), before);
  }
  EXPECT_FALSE(FileExists(dir / "ow/r_ref.fits"));
  // The same inputs pass with another output folder, so it is the target that was refused and not
  // a name starting with r_.
  ASSERT_EQ(RunBoth({"register", ref, a, ra, "-o", dir / "out"}, out), 0) << out;
  EXPECT_EQ(ReadAll(ra), before);
}

TEST(JobStackTool, StacksTheGroupsIntoTheJobAndSavesIt) {
  TTempDir dir;
  std::string out;
  const std::string job = NewJob(dir);
  std::vector<std::string> add = {"job", "add", job};
  const double shifts[3][2] = {{0, 0}, {2.5, -1.5}, {-3, 2}};
  // A different seed for each frame keeps the noise independent between the frames of the stack.
  for (int k = 0; k < 3; ++k)
    add.push_back(WriteField(dir, Format("f%d.fits", k + 1), shifts[k][0], shifts[k][1], 10 + k));
  ASSERT_EQ(RunBoth(add, out), 0) << out;

  ASSERT_EQ(RunBoth({"job", "stack", job, "--method", "mean"}, out), 0) << out;
  const std::string stack = job + "stack/stack-1.fits";
  // The whole output is compared, so there must be exactly one group line, with tabs between its
  // fields.
  EXPECT_EQ(out, "group=1\tok=1\tfile=" + stack +
                     "\tmessage=3 of 3 images, mean, alignment stars, rejected 0.00 % of the "
                     "values\n");
  const TTaviJob saved = SavedJob(job);
  // Three frames and the stack, which is appended last at index 3. The frames stay in the job,
  // marked as stacked.
  ASSERT_EQ(saved.Images.size(), 4u);
  EXPECT_EQ(saved.ImagePath(3), stack);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(saved.Images[static_cast<size_t>(i)].Use, liuStacked);

  // Nothing new beside the stack: the group says it is stacked.
  EXPECT_EQ(RunBoth({"job", "stack", job}, out), 0);
  EXPECT_EQ(
      out, "group=1\tok=1\tfile=" + stack + "\tmessage=stacked already (stack-1): no new images\n");
  EXPECT_FALSE(PathExists(job + "stack/stack-2.fits"));

  EXPECT_NE(RunBoth({"job", "stack", job, "--align", "sideways"}, out), 0);
  EXPECT_NE(out.find("unknown alignment sideways"), std::string::npos) << out;
}

// New frames beside a stack: the group is stacked again from the stack's own
// frames and the new ones, and the new stack replaces the old one.
TEST(JobStackTool, StacksAGroupAgainFromAllItsFrames) {
  TTempDir dir;
  std::string out;
  const std::string job = NewJob(dir);
  auto add = [&](int first, int last) {
    std::vector<std::string> args = {"job", "add", job};
    // The shift grows with k, so no two frames lie alike: frame 1 moves by 0.37, -0.21 and frame
    // 23 by 8.51, -4.83. The number also sets the file name and the seed, so the second batch
    // continues the first.
    for (int k = first; k <= last; ++k)
      args.push_back(WriteField(dir, Format("f%d.fits", k), 0.37 * k, -0.21 * k, 10 + k));
    ASSERT_EQ(RunBoth(args, out), 0) << out;
  };
  add(1, 20);
  ASSERT_EQ(RunBoth({"job", "stack", job, "--method", "median"}, out), 0) << out;
  EXPECT_NE(out.find("message=20 of 20 images, median"), std::string::npos) << out;
  add(21, 23);
  ASSERT_EQ(RunBoth({"job", "stack", job, "--method", "median"}, out), 0) << out;
  const std::string second = job + "stack/stack-2.fits";
  // The count of 23 is the 20 frames behind stack-1 plus the 3 new ones. Treating stack-1 as one
  // image beside them would give 4.
  EXPECT_EQ(out, "group=1\tok=1\tfile=" + second +
                     "\tmessage=23 of 23 images, median, alignment stars, rejected 0.00 % of the "
                     "values, replaces stack-1\n");
  const TTaviJob saved = SavedJob(job);
  // The order is 20 frames, stack-1 at index 20, 3 new frames, then stack-2 at index 24. The loop
  // over the first 24 therefore covers the replaced stack too; only the new one is left in use.
  ASSERT_EQ(saved.Images.size(), 25u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(saved.Images[static_cast<size_t>(i)].Use, liuStacked) << i;
  EXPECT_EQ(saved.ImagePath(24), second);
  EXPECT_EQ(saved.Images[24].Use, liuUsed);

  EXPECT_EQ(RunBoth({"job", "stack", job}, out), 0);
  EXPECT_EQ(out, "group=1\tok=1\tfile=" + second +
                     "\tmessage=stacked already (stack-2): no new images\n");
  EXPECT_FALSE(PathExists(job + "stack/stack-3.fits"));
}

// A job that cannot be saved: no group is reported made, and its stack files
// are taken back.
TEST(JobStackTool, SaysNothingIsMadeWhenTheJobCannotBeSaved) {
  TTempDir dir;
  std::string out;
  const std::string job = NewJob(dir);
  ASSERT_EQ(RunBoth({"job", "add", job, WriteField(dir, "a.fits", 0, 0, 1),
                     WriteField(dir, "b.fits", 1.5, 2, 2)},
                    out),
            0)
      << out;
  // A folder now occupies the name job.ini.tmp, so no file can be written there. This has to come
  // after the add command, which must still be able to save the job.
  ASSERT_TRUE(ForceDirectories(job + "job.ini.tmp"));  // job.ini cannot be written
  EXPECT_EQ(RunBoth({"job", "stack", job}, out), 1);
  // Stacking may succeed before the save fails, so the success lines have to wait for the save.
  // The output must name the job file instead.
  EXPECT_EQ(out.find("ok=1"), std::string::npos) << out;
  EXPECT_NE(out.find("job.ini"), std::string::npos) << out;
  // Both the stack and its coverage file must be gone; otherwise the folder would hold files that
  // the job does not know.
  EXPECT_FALSE(FileExists(job + "stack/stack-1.fits"));
  EXPECT_FALSE(FileExists(job + "stack/stack-1-coverage.fits"));
}
