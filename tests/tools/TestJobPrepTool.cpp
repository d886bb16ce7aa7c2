// tavi-tool job quality, keep and use: the job page's preparation for
// scripts, with the page's log lines and the uses written into the job.

#include <algorithm>
#include <cmath>
#include <fstream>

#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviImageLoad.h"
#include "jobs/TaviJob.h"

namespace {

// Runs a job command and checks its exit code without stopping the test, so a wrong code is
// reported with the full output and the caller still gets the lines.
std::vector<std::string> Tool(const std::vector<std::string>& args, int expectedExit = 0) {
  std::vector<std::string> all = {"job"};
  all.insert(all.end(), args.begin(), args.end());
  std::string output;
  EXPECT_EQ(RunProgram(BinDir() + "tavi-tool", all, &output), expectedExit) << output;
  return SplitLines(output);
}

// Collects the values of a key in output order, since keys such as log and state can occur more
// than once. The result is empty when the key is absent.
std::vector<std::string> Values(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& line : lines)
    if (NameOfLine(line) == key) values.push_back(ValueOfLine(line));
  return values;
}

std::vector<std::string> Uses(const std::vector<std::string>& lines, int count) {
  std::vector<std::string> uses;
  for (int i = 1; i <= count; ++i) {
    std::vector<std::string> v = Values(lines, Format("image%d.use", i));
    uses.push_back(v.empty() ? "<none>" : v.front());
  }
  return uses;
}

// A job of four star frames (FWHM 3.0, 2.4, 3.6 and one that is no image)
// and one more at FWHM 4.5.
std::string MakeJob(const TTempDir& dir) {
  TTaviJob job;
  std::string error;
  EXPECT_TRUE(job.CreateFolder(dir.Path(), "tool", error)) << error;
  // The 0 marks image 3, which is written as plain text instead of a FITS file, so it exists on
  // disk but cannot be read as an image.
  const double fwhms[] = {3.0, 2.4, 0, 3.6, 4.5};
  for (int i = 0; i < 5; ++i) {
    TSynthStar star;
    star.Fwhm = fwhms[i];
    star.Amplitude = 3000;
    TDoubleImage plane = SynthStarField(160, 120, 500, 0, 26, star, nullptr, 1);
    // The seed changes with i, so the frames share the star field settings but not their noise.
    AddSynthNoise(plane, 6, 50 + i);
    job.AddImage(dir.Write(Format("img/f%d.fits", i + 1),
                           fwhms[i] > 0 ? FitsUInt16File(plane) : std::string("no image")),
                 {});
  }
  EXPECT_TRUE(job.Save(error)) << error;
  return job.Folder;
}

using TTexts = std::vector<std::string>;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(JobPrepTool, QualityKeepAndUseAsThePageDoes) {
  TTempDir dir;
  const std::string folder = MakeJob(dir);
  Tool({"keep", folder, "80"}, 1);  // refused before any quality: "refused=..." on stdout

  std::vector<std::string> out = Tool({"quality", folder});
  const TTexts logs = Values(out, "log");
  ASSERT_EQ(logs.size(), 2u) << JoinText(out, "\n");
  EXPECT_EQ(logs[0].rfind("quality: image 3 - f3.fits: ", 0), 0u) << logs[0];
  EXPECT_EQ(logs[1], "quality of 4 image(s) evaluated, 1 not readable");
  EXPECT_EQ(Values(out, "state").back(), "quality 5 / 5");
  // Image 2 becomes the reference, having the smallest FWHM, 2.4. The unreadable image 3 counts in
  // the progress but stays "used": the quality step itself rejects nothing.
  EXPECT_EQ(Uses(out, 5), (TTexts{"used", "reference", "used", "used", "used"}));

  out = Tool({"keep", folder, "75"});
  // The share is taken of the evaluated images only: 75 % of 4 keeps 3 and rejects 1. That one is
  // image 5, the widest at FWHM 4.5; the unreadable image 3 is neither counted nor rejected.
  EXPECT_EQ(Values(out, "log"),
            (TTexts{"best 75 % kept (in each group by Side): 1 of 4 evaluated image(s) rejected "
                    "by quality"}));
  EXPECT_EQ(Uses(out, 5), (TTexts{"used", "reference", "used", "used", "rejected-quality"}));

  // The command flips both named images: the reference 2 is rejected by hand and the rejected 5 is
  // used again. A job still needs a reference, so it passes to image 1, which has the smallest
  // FWHM left, 3.0.
  out = Tool({"use", folder, "2", "5"});
  EXPECT_EQ(Uses(out, 5), (TTexts{"reference", "rejected-manual", "used", "used", "used"}));

  // The job file holds what was printed.
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(folder, error)) << error;
  // Images is zero-based while the tool counts from 1, so Images[1] is image 2 of the command
  // above.
  EXPECT_EQ(job.Images[1].Use, liuRejectedManual);
  EXPECT_EQ(job.Images[0].Use, liuReference);
}

TEST(JobPrepTool, BadArgumentsChangeNothing) {
  TTempDir dir;
  const std::string folder = MakeJob(dir);
  const std::string before = FileText(folder + "job.ini");
  // Each call must exit with 1. The job has five images, so 6 is out of range. In "1 x" the first
  // number is valid, and it must not be applied before the second is found to be bad.
  for (const TTexts& args :
       {TTexts{"keep", folder, "0"}, TTexts{"keep", folder, "abc"}, TTexts{"keep", folder},
        TTexts{"use", folder, "6"}, TTexts{"use", folder, "1", "x"}, TTexts{"use", folder},
        TTexts{"quality", dir / "nojob"}})
    Tool(args, 1);
  // Comparing the whole text of the file catches a change in any entry, not just in the uses.
  EXPECT_EQ(FileText(folder + "job.ini"), before);
  // Here the percentage is valid; the refusal comes from the missing quality values, so quality
  // has to run before keep.
  EXPECT_EQ(Values(Tool({"keep", folder, "50"}, 1), "refused"),
            (TTexts{"Evaluate the quality of the images first."}));
}

TEST(JobPrepTool, ARoddierJobIsPreparedOnItsDefocusedStarsNotOnNoiseOrHotPixels) {
  // Three hot pixels on noise, pure noise, and five defocused stars moved by
  // a few pixels.
  TTempDir dir;
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.CreateFolder(dir.Path(), "roddier", error)) << error;
  // The module is set before Save because the tool runs as its own process and sees only what is
  // in the job folder.
  job.Module = "TaviRoddier";
  const double centres[5][2] = {{100, 80}, {104.5, 77.25}, {96.25, 83.5}, {102, 86}, {98.5, 76}};
  // These pairs are row first, then column, the reverse of the x, y pairs in centres: {150, 40} is
  // row 150, column 40 of a plane 160 rows high.
  const int hot[3][2] = {{20, 30}, {150, 40}, {60, 170}};
  for (int i = 0; i < 7; ++i) {
    TDoubleImage plane(200, 160, 500.0);
    AddSynthNoise(plane, 10, 70 + i);
    // Frame 0 gets the hot pixels, frame 1 stays pure noise, and frames 2 to 6 get a star at
    // centres[i - 2].
    if (i == 0)
      for (const auto& p : hot) plane[p[0]][p[1]] = 30000;
    if (i >= 2) AddSynthDonut(plane, centres[i - 2][0], centres[i - 2][1], 30, 12, 300);
    job.AddImage(dir.Write(Format("img/r%d.fits", i + 1), FitsUInt16File(plane)), {});
  }
  ASSERT_TRUE(job.Save(error)) << error;

  std::vector<std::string> out = Tool({"quality", job.Folder});
  const TTexts uses = Uses(out, 7);
  // The position in uses is zero-based like the frame loop, so 0 is the hot pixel frame and 1 the
  // noise frame. Neither may be picked as the reference, however sharp its pixels look.
  const auto ref = std::find(uses.begin(), uses.end(), "reference") - uses.begin();
  ASSERT_GE(ref, 2) << JoinText(out, "\n");  // a star frame
  out = Tool({"keep", job.Folder, "80"});
  // Only the star frames are checked; the test leaves open what becomes of the two frames without
  // a star.
  for (int i = 2; i < 7; ++i)
    EXPECT_NE(Uses(out, 7)[static_cast<size_t>(i)], "rejected-quality") << i;

  out = Tool({"stack", job.Folder});
  // No --align is passed, yet the job reports centroid alignment. Defocused stars are broad rings,
  // which suit a light centroid better than matching star points.
  ASSERT_NE(JoinText(out, "\n").find("alignment centroid"), std::string::npos)
      << JoinText(out, "\n");
  TTaviRawImage stack;
  ASSERT_TRUE(LoadRawImage(job.Folder + "stack/stack-1.fits", stack, error)) << error;
  const TDoubleImage& s = stack.Planes[0];
  // The stars lie on the reference star: the ring's light centroid is its centre.
  const double cx = centres[ref - 2][0], cy = centres[ref - 2][1];
  // Centroid weighted by the light above the background of 500, so a pixel at 800 counts 300. The
  // limits of 40 pixels and 600 keep the noise and the rest of the frame out of the sums.
  double sw = 0, sx = 0, sy = 0;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x)
      if (std::hypot(x - cx, y - cy) < 40 && s[y][x] > 600) {
        sw += s[y][x] - 500;
        sx += (s[y][x] - 500) * x;
        sy += (s[y][x] - 500) * y;
      }
  // Both divisions below need some light in the sums. With no pixel above the limit the test stops
  // here.
  ASSERT_GT(sw, 0);
  EXPECT_NEAR(sx / sw, cx, 0.3);
  EXPECT_NEAR(sy / sw, cy, 0.3);
  // The hot pixels must not reach the stack. A plain mean of seven unshifted frames would leave
  // (30000 + 6 * 500) / 7, about 4714, far over the limit.
  for (const auto& p : hot) EXPECT_LT(s[p[0]][p[1]], 600) << p[0] << "," << p[1];
}
