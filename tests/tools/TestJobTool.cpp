/*
 * Takes one job through the job commands of tavi-tool, each run as a separate process, so state
 * passes between them only through the files on disk. The order matters: the folder printed by the
 * first command is the argument of the next ones, and the set file written from the job is then
 * turned into a second job. Each step is checked through the printed key=value lines and the exit
 * code, with refusals expected to exit with 1.
 */
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

// Runs tavi-tool job ...; the output lines.
std::vector<std::string> Tool(const std::vector<std::string>& args, int expectedExit = 0) {
  std::vector<std::string> all = {"job"};
  all.insert(all.end(), args.begin(), args.end());
  std::string output;
  EXPECT_EQ(RunProgram(BinDir() + "tavi-tool", all, &output), expectedExit) << output;
  return SplitLines(output);
}

// First value of the key. A missing key gives a text that names it, so the failed comparison tells
// which line was absent.
std::string Value(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines)
    if (NameOfLine(line) == key) return ValueOfLine(line);
  return "<missing " + key + ">";
}

}  // namespace

TEST(JobTool, NewAddShowSetFromSetAndResult) {
  ASSERT_TRUE(FileExists(BinDir() + "tavi-tool"));
  TTempDir dir;
  std::string folder = Value(Tool({"new", dir.Path(), "M1", "--module", "TaviSHartman",
                                   "--diameter", "250", "--test-type", "coc", "--pixel", "5"}),
                             "folder");
  ASSERT_TRUE(FileExists(folder + "job.ini")) << folder;
  // The contents are not images. Adding and showing them still works, and the state "ok" here does
  // not mean that the file can be decoded.
  std::string a = dir.Write("img/a.fits", "a"), b = dir.Write("img/b.fits", "b");
  EXPECT_EQ(Value(Tool({"add", folder, a, b}), "images"), "2");

  std::vector<std::string> show = Tool({"show", folder});
  EXPECT_EQ(Value(show, "name"), "M1");
  EXPECT_EQ(Value(show, "module"), "TaviSHartman");
  EXPECT_EQ(Value(show, "profile.diameter_mm"), "250");
  EXPECT_EQ(Value(show, "profile.test_type"), "coc");
  EXPECT_EQ(Value(show, "image2.path"), b);
  EXPECT_EQ(Value(show, "image2.state"), "ok");
  EXPECT_EQ(Value(show, "image2.use"), "used");

  std::string set = Value(Tool({"set", folder, "TaviSHartman"}), "set");
  EXPECT_EQ(set, folder + "sets/job.shset");
  // The job was created with the test type coc, which the Ronchi module cannot use, so the command
  // refuses with a reason. The same job was accepted for TaviSHartman just above.
  EXPECT_EQ(Value(Tool({"set", folder, "TaviRonchi"}, 1), "refused"),
            "the Ronchi test of the module is at the focus (single pass or autocollimation), not "
            "at the centre of curvature");

  std::vector<std::string> fromSet = Tool({"from-set", set, dir.Path()});
  EXPECT_EQ(Value(fromSet, "module"), "TaviSHartman");
  EXPECT_EQ(Value(fromSet, "images"), "2");
  // This value was not given to any command above. It arrives in the new job by way of the set
  // file.
  EXPECT_EQ(Value(Tool({"show", Value(fromSet, "folder")}), "profile.roc_mm"), "2000");

  dir.Write("out/result.ini", "[Result]\nContract=1\nStatus=ok\nRmsNm=35.24\n");
  std::vector<std::string> result = Tool({"result", dir / "out"});
  EXPECT_EQ(Value(result, "ok"), "1");
  // The summary rounds to one decimal: 35.24 becomes 35.2.
  EXPECT_EQ(Value(result, "summary"), "RMS 35.2 nm");
  Tool({"show", dir / "none"}, 1);
  Tool({"new", dir.Path(), "x", "--diameter", "abc"}, 1);
}
