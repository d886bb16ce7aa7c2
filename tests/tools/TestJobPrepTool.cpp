// tavi-tool job quality, keep and use: the job page's preparation for
// scripts, with the page's log lines and the uses written into the job.

#include <fstream>

#include "TaviImageFixtures.h"
#include "TaviSynthFrames.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"

namespace {

std::vector<std::string> Tool(const std::vector<std::string>& args, int expectedExit = 0) {
  std::vector<std::string> all = {"job"};
  all.insert(all.end(), args.begin(), args.end());
  std::string output;
  EXPECT_EQ(RunProgram(BinDir() + "tavi-tool", all, &output), expectedExit) << output;
  return SplitLines(output);
}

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
  const double fwhms[] = {3.0, 2.4, 0, 3.6, 4.5};
  for (int i = 0; i < 5; ++i) {
    TSynthStar star;
    star.Fwhm = fwhms[i];
    star.Amplitude = 3000;
    TDoubleImage plane = SynthStarField(160, 120, 500, 0, 26, star, nullptr, 1);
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
  EXPECT_EQ(Uses(out, 5), (TTexts{"used", "reference", "used", "used", "used"}));

  out = Tool({"keep", folder, "75"});
  EXPECT_EQ(Values(out, "log"),
            (TTexts{"best 75 % kept (in each group by Side): 1 of 4 evaluated image(s) rejected "
                    "by quality"}));
  EXPECT_EQ(Uses(out, 5), (TTexts{"used", "reference", "used", "used", "rejected-quality"}));

  out = Tool({"use", folder, "2", "5"});
  EXPECT_EQ(Uses(out, 5), (TTexts{"reference", "rejected-manual", "used", "used", "used"}));

  // The job file holds what was printed.
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.Load(folder, error)) << error;
  EXPECT_EQ(job.Images[1].Use, liuRejectedManual);
  EXPECT_EQ(job.Images[0].Use, liuReference);
}

TEST(JobPrepTool, BadArgumentsChangeNothing) {
  TTempDir dir;
  const std::string folder = MakeJob(dir);
  const std::string before = FileText(folder + "job.ini");
  for (const TTexts& args :
       {TTexts{"keep", folder, "0"}, TTexts{"keep", folder, "abc"}, TTexts{"keep", folder},
        TTexts{"use", folder, "6"}, TTexts{"use", folder, "1", "x"}, TTexts{"use", folder},
        TTexts{"quality", dir / "nojob"}})
    Tool(args, 1);
  EXPECT_EQ(FileText(folder + "job.ini"), before);
  EXPECT_EQ(Values(Tool({"keep", folder, "50"}, 1), "refused"),
            (TTexts{"Evaluate the quality of the images first."}));
}
