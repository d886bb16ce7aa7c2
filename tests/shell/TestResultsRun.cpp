// "TaviAnalyser --test-results=J1;J2;OUT[;PRINTER]" on two jobs evaluated by
// the module stand-ins: the protocol files, and the exit codes of the run.

#include <unistd.h>

#include <QImage>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "jobs/TaviSetAdapters.h"

namespace {

// A job of the data folder evaluated in batch by the TaviIF stand-in.
std::string EvaluatedJob(const TTempDir& dir, const std::string& name, double diameter) {
  TTaviJob job;
  std::string error, path;
  EXPECT_TRUE(job.CreateFolder(dir / "data", name, error)) << error;
  job.Module = "TaviIF";
  job.Profile.DiameterMm = diameter;
  job.AddImage(dir.Write("img/" + name + "-a.png", "a"), {});
  job.AddImage(dir.Write("img/" + name + "-b.png", "b"), {});
  EXPECT_TRUE(WriteJobSet(job, lmIF, path, error)) << error;
  TTaviJob read = job;
  EXPECT_TRUE(ReadSet(read, path, error)) << error;
  job.SetModule = read.SetModule;
  job.SetSections = read.SetSections;
  EXPECT_TRUE(job.Save(error)) << error;
  std::string output;
  std::vector<std::string> shell = {"-c", "\"$0\" evaluate \"$1\" 2>&1", BinDir() + "tavi-tool",
                                    job.Folder};
  EXPECT_EQ(RunProgram("/bin/sh", shell, &output), 0) << output;
  return job.Folder;
}

struct TRunRig {
  TRunRig() {
    dir.Write("cfg/TaviAnalyser.cfg",
              "[General]\nVersion=1\n[Paths]\nDataDir=" + dir / "data" + "\n");
    j1 = EvaluatedJob(dir, "first", 200);
    j2 = EvaluatedJob(dir, "second", 250);
  }
  int Run(const std::string& text) {
    TTestChild::TOptions options;
    options.Env = {"TAVI_CONFIG_DIR=" + dir / "cfg", "HOME=" + dir / "home",
                   "QT_QPA_PLATFORM=offscreen"};
    TTestChild child(BinDir() + "TaviAnalyser", {"--test-results=" + text}, options);
    int code = -1;
    EXPECT_TRUE(child.Wait(60000, code)) << text;
    return code;
  }
  TTempDir dir;
  TScopedEnv config{"TAVI_CONFIG_DIR", (dir / "cfg").c_str()};
  TScopedEnv quick{"TAVI_SIM_DELAY_MS", "20"};
  std::string j1, j2;
};

}  // namespace

TEST(ResultsRun, TwoEvaluatedJobsGiveTheComparisonFiles) {
  TRunRig r;
  std::string out = r.dir / "out/run";
  ASSERT_EQ(r.Run(r.j1 + ";" + r.j2 + ";" + out), 0);
  std::vector<std::string> lines = SplitLines(ReadAll(out + "/summary.txt"));
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], "TAVI ANALYSER - COMPARISON OF TWO RESULTS");
  // The second job was evaluated later (or in the same second, and its folder
  // sorts after the first's): it is A, whatever the order of the argument.
  EXPECT_NE(JoinText(lines, "\n").find("A  Folder:       " + ExcludeTrailingSeparator(r.j2)),
            std::string::npos);
  EXPECT_NE(JoinText(lines, "\n").find("B  Folder:       " + ExcludeTrailingSeparator(r.j1)),
            std::string::npos);
  for (int i = 1; i <= 3; ++i) {
    QImage png(QString::fromStdString(out + "/summary_" + std::to_string(i) + ".png"));
    EXPECT_FALSE(png.isNull()) << i;
    // Laid out at the page's design size and drawn for paper (3 x 220 x 250).
    EXPECT_EQ(png.size(), QSize(660, 750)) << i;
  }
  // The PDF always, through the writer of "Save protocol...".
  EXPECT_EQ(ReadAll(out + "/summary.pdf").substr(0, 5), "%PDF-");
  EXPECT_FALSE(FileExists(r.dir / "cfg/TaviAnalyser.cfg.tmp"));
}

TEST(ResultsRun, BadArgumentsAndAnUnknownPrinter) {
  TRunRig r;
  std::string out = r.dir / "out";
  EXPECT_EQ(r.Run(r.j1 + ";" + r.j2 + ";" + r.j1 + ";" + out), 2);  // three jobs
  EXPECT_EQ(r.Run(r.j1), 2);                                        // no output folder
  EXPECT_FALSE(FileExists(out + "/summary.txt"));
  // A mistyped second job: exit 2, and no folder of that name in the Jobs folder.
  const std::string typo = ExtractFileDir(ExcludeTrailingSeparator(r.j1)) + "/J2typo";
  EXPECT_EQ(r.Run(r.j1 + ";" + typo + ";" + out), 2);
  EXPECT_FALSE(PathExists(typo));
  EXPECT_EQ(r.Run(r.j2 + ";" + out + ";No Such Printer"), 3);
  EXPECT_EQ(SplitLines(ReadAll(out + "/summary.txt"))[0], "TAVI ANALYSER - RESULT");
  EXPECT_TRUE(FileExists(out + "/summary_3.png"));
  EXPECT_TRUE(FileExists(out + "/summary.pdf"));
}

TEST(ResultsRun, AJobThroughASymbolicLinkIsThatJob) {
  TRunRig r;
  const std::string link = r.dir / "link";
  ASSERT_EQ(::symlink(ExcludeTrailingSeparator(r.j1).c_str(), link.c_str()), 0);
  ASSERT_EQ(r.Run(link + ";" + r.dir / "out"), 0);
  EXPECT_NE(
      ReadAll(r.dir / "out/summary.txt").find("Folder:       " + ExcludeTrailingSeparator(r.j1)),
      std::string::npos);
}
