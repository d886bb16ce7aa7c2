// tavi-tool average, run as a script would run it.

#include <map>

#include "TaviMirrorJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// Runs the built tavi-tool average through /bin/sh and compares the name and value lines it prints
// with the figures the test jobs were made from. Errors are merged into the same text, so one
// string serves both the checks and the failure messages. Arguments travel as shell parameters,
// not as script text, so paths with spaces stay whole. One test covers a good average and its
// reject limit, the other the exit codes: 2 for bad arguments, 1 for jobs of different mirrors.
int RunTool(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", BinDir() + "tavi-tool"};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, output);
}

std::map<std::string, std::string> Keys(const std::string& output) {
  std::map<std::string, std::string> keys;
  for (const std::string& line : SplitLines(output)) keys[NameOfLine(line)] = ValueOfLine(line);
  return keys;
}

// An unprinted key is added as empty text, which is why the map is not const; a NaN result fails
// the comparisons below.
double Number(std::map<std::string, std::string>& keys, const std::string& key) {
  return ParseFloatText(keys[key], kNaN);
}

}  // namespace

// Four tests of one mirror at 0, 45, 90 and 135 deg and one five times
// rougher: the rough one is left out, the mirror's astigmatism (0.05 waves
// at 30 deg) and the stand's (0.03 waves at 0 deg) come back.
TEST(ToolAverage, AveragesTheTestsOfOneMirror) {
  if (!FileExists(BinDir() + "tavi-tool")) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  const std::string data = dir / "data";
  TTestMirror mirror;
  std::vector<std::string> args = {"average"};
  for (double angle : {0.0, 45.0, 90.0, 135.0})
    args.push_back(
        MakeMirrorJob(data, "t" + FloatText(angle), "2024-05-01 10:00:00", mirror, angle));
  TTestMirror rough = mirror;
  // The rough map's RMS has to land between two limits: above the default 2.0 times the median,
  // yet not above 10 times it in the second run.
  rough.AstigWaves *= 5;
  rough.StandWaves *= 5;
  rough.ComaWaves *= 5;
  rough.SphericalWaves *= 5;
  const std::string roughJob = MakeMirrorJob(data, "rough", "2024-05-01 11:00:00", rough, 45);
  args.push_back(roughJob);
  // The output folder must stay the last argument here, as the second run replaces it through
  // args.back().
  args.insert(args.end(), {"-o", data});
  std::string out;
  ASSERT_EQ(RunTool(args, &out), 0) << out;
  auto keys = Keys(out);
  EXPECT_EQ(keys["mirror"], "M250");
  EXPECT_EQ(keys["tests"], "5");
  EXPECT_EQ(keys["used"], "4");
  EXPECT_EQ(keys["left_out"], "1");
  EXPECT_EQ(keys["left_out.1"].rfind(ExcludeTrailingSeparator(roughJob) + ": RMS ", 0), 0u) << out;
  EXPECT_NE(keys["left_out.1"].find(" nm is above 2.0 x the median "), std::string::npos) << out;
  EXPECT_EQ(keys["astig_separated"], "1");
  EXPECT_NEAR(Number(keys, "mirror_astig_nm"), 0.05 * 632.8, 0.3);
  EXPECT_NEAR(Number(keys, "mirror_astig_deg"), 30, 0.3);
  EXPECT_NEAR(Number(keys, "stand_astig_nm"), 0.03 * 632.8, 0.3);
  const double standAxis = Number(keys, "stand_astig_deg");
  // An axis repeats every 180 deg, so 179.9 is as near to 0 as 0.1 is: min(179.9, 0.1) = 0.1.
  EXPECT_LT(std::min(standAxis, 180 - standAxis), 0.3);
  EXPECT_EQ(keys["astig_freedom"], "4");
  EXPECT_TRUE(FileExists(keys["wft"]));
  EXPECT_TRUE(FileExists(keys["stand_map"]));
  EXPECT_TRUE(FileExists(keys["protocol"]));
  EXPECT_EQ(ExtractFilePath(ExcludeTrailingSeparator(keys["folder"])), data + "/Jobs/");
  EXPECT_GT(Number(keys, "rms_nm"), 0);

  // A looser k keeps the rough map.
  args.back() = dir / "data2";
  args.insert(args.end(), {"--reject", "10"});
  ASSERT_EQ(RunTool(args, &out), 0) << out;
  EXPECT_EQ(Keys(out)["left_out"], "0");
}

TEST(ToolAverage, SaysWhatIsWrong) {
  if (!FileExists(BinDir() + "tavi-tool")) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  const std::string data = dir / "data";
  TTestMirror mirror;
  const std::string a = MakeMirrorJob(data, "a", "2024-05-01 10:00:00", mirror, 0);
  mirror.Name = "other";
  const std::string b = MakeMirrorJob(data, "b", "2024-05-01 11:00:00", mirror, 45);
  std::string out;
  EXPECT_EQ(RunTool({"average", a, "-o", data}, &out), 2);
  EXPECT_NE(out.find("give two job folders or more"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"average", a, b}, &out), 2);
  EXPECT_EQ(RunTool({"average", a, b, "-o", data, "--reject", "0.5"}, &out), 2);
  EXPECT_NE(out.find("--reject wants a number 1 .. 100, not 0.5"), std::string::npos) << out;
  // The arguments are complete here, so the refusal comes from the jobs themselves and the code is
  // 1, not 2.
  EXPECT_EQ(RunTool({"average", a, b, "-o", data}, &out), 1);
  EXPECT_NE(out.find("the results are of 2 mirrors (M250, other)"), std::string::npos) << out;
}
