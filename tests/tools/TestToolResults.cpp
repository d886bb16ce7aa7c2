// The result subcommands of tavi-tool, run as a script would run them.

#include <QImage>
#include <map>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "jobs/TaviJob.h"
#include "results/TaviZernike.h"

namespace {

// Runs the built tavi-tool in a shell and judges it as a script could, by its exit code and the
// text it prints. The input maps are computed from single Zernike terms, so the figures to expect
// are known beforehand. Most checks turn the printed lines into a name-to-value map, while the
// protocol of the result command is checked as text. Each test skips itself when the binary is
// absent and works in a temporary folder of its own. Exit code 1 stands for input or output that
// failed, 2 for arguments that were refused.
std::string Tool() { return BinDir() + "tavi-tool"; }

// Runs tavi-tool with its error output caught along with its output.
int RunTool(const std::vector<std::string>& args, std::string* output) {
  // With sh -c, the first word after the script becomes $0 and the rest become "$@". The tool is
  // therefore run by its own path, and the quotes keep an argument with spaces in one piece.
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", Tool()};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, output);
}

// 0.05 waves of coma on a 48 x 48 map at 600 nm.
std::string ComaMap() {
  // Width and height come first, then one value per line, row by row from y = 0. The centre lies
  // between samples 23 and 24, so x runs from (0 - 23.5) / 24 = -0.979 to +0.979.
  std::string text = "48\n48\n";
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      text += FloatText(0.05 * ZernikeValue(8, (x - 23.5) / 24, (y - 23.5) / 24)) + "\n";
  return text + "lambda 600\n";
}

// A name printed twice keeps its last value. Reading an absent name with [] gives an empty string,
// so the comparison fails with a message instead of stopping the run.
std::map<std::string, std::string> Keys(const std::string& output) {
  std::map<std::string, std::string> keys;
  for (const std::string& line : SplitLines(output)) keys[NameOfLine(line)] = ValueOfLine(line);
  return keys;
}

}  // namespace

TEST(ToolResults, WftPrintsTheFactsAndTheMtf) {
  if (!FileExists(Tool())) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  std::string file = dir.Write("coma.wft", ComaMap());
  std::string out;
  // The grid of 64 differs from the file's width of 48, so the two keys below can't be mistaken
  // for each other.
  ASSERT_EQ(RunTool({"wft", file, "--grid", "64", "--mtf"}, &out), 0) << out;
  auto keys = Keys(out);
  EXPECT_EQ(keys["grid"], "64");
  EXPECT_EQ(keys["lambda_nm"], "600");
  EXPECT_EQ(keys["file_width"], "48");
  EXPECT_NEAR(ParseFloatText(keys["zernike.8"], 0), 30, 1);  // 0.05 waves at 600 nm
  EXPECT_GT(ParseFloatText(keys["rms_nm"], 0), 20);
  EXPECT_GT(ParseFloatText(keys["pv_nm"], 0), 80);
  // An RMS error of 0.05 waves gives a Strehl ratio of about exp(-(2 pi x 0.05)^2) = 0.91, which
  // lies between the two bounds.
  double strehl = ParseFloatText(keys["strehl"], 0);
  EXPECT_GT(strehl, 0.85);
  EXPECT_LT(strehl, 1);
  EXPECT_EQ(SplitText(keys["mtf"], ',').size(), 129u);
  EXPECT_EQ(SplitText(keys["perfect_mtf"], ',').size(), 129u);

  ASSERT_EQ(RunTool({"wft", file, "--order", "0"}, &out), 0);
  // The absence of a key is tested with count, because [] would give an empty string both for a
  // missing key and for an empty value.
  EXPECT_EQ(Keys(out).count("zernike.0"), 0u);
  EXPECT_EQ(Keys(out).count("mtf"), 0u);
  // A width and height of 4 with a single sample is a damaged file, so the code is 1. The grid of
  // 3 below is a refused argument, so the code is 2 although the file is good.
  EXPECT_EQ(RunTool({"wft", dir.Write("bad.wft", "4\n4\n0\n")}, &out), 1);
  EXPECT_NE(out.find("not a .wft file (size)"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"wft", file, "--grid", "3"}, &out), 2);
}

TEST(ToolResults, WftSubtractsMapsAndWritesThemForDftFringe) {
  if (!FileExists(Tool())) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  const std::string a = dir.Write("a.wft", ComaMap() + "DIAM 200\nROC 1600\n");
  // B: 0.03 waves of astigmatism on the same 48 x 48 samples.
  std::string text = "48\n48\n";
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      text += FloatText(0.03 * ZernikeValue(5, (x - 23.5) / 24, (y - 23.5) / 24)) + "\n";
  const std::string b = dir.Write("b.wft", text + "lambda 600\nDIAM 200\nROC 1600\n");
  std::string out;

  // A map less itself is nothing.
  ASSERT_EQ(RunTool({"wft", a, "--subtract", a}, &out), 0) << out;
  // The figures are compared as text: every sample cancels exactly, so no rounding residue may
  // show up in the output.
  EXPECT_EQ(Keys(out)["rms_nm"], "0");
  EXPECT_EQ(Keys(out)["pv_nm"], "0");
  EXPECT_EQ(Keys(out)["subtracted"], a);

  // A written map reads back with the same figures, on the file's own sampling.
  ASSERT_EQ(RunTool({"wft", a, "--write-dftfringe", dir / "a2.wft"}, &out), 0) << out;
  auto written = Keys(out);
  EXPECT_EQ(written["grid"], "48");
  EXPECT_EQ(written["written"], dir / "a2.wft");
  EXPECT_EQ(written["null"], "raw");  // DIAM and ROC without "Do not use null": as it came
  // The file is read back with the grid of 48 that the writing run used by itself. Another grid
  // would resample the map and shift the figures.
  ASSERT_EQ(RunTool({"wft", dir / "a2.wft", "--grid", "48"}, &out), 0) << out;
  auto back = Keys(out);
  // The fallbacks differ, 0 on one side and 1 on the other. A key missing from both outputs then
  // gives a difference of 1 and fails, where equal fallbacks would pass.
  for (const char* key : {"rms_nm", "pv_nm", "zernike.8"})
    EXPECT_NEAR(ParseFloatText(back[key], 0), ParseFloatText(written[key], 1), 0.01) << key;
  EXPECT_EQ(back["do_not_use_null"], "0");

  // A - B written as D; A - D gives B again. Both raw: their nulls cancel in D.
  ASSERT_EQ(RunTool({"wft", a, "--subtract", b, "-o", dir / "d.wft"}, &out), 0) << out;
  EXPECT_EQ(Keys(out)["null"], "nulled");
  ASSERT_EQ(RunTool({"wft", a, "--subtract", dir / "d.wft"}, &out), 0) << out;
  auto again = Keys(out);
  ASSERT_EQ(RunTool({"wft", b, "--grid", "48"}, &out), 0) << out;
  auto expected = Keys(out);
  EXPECT_NEAR(ParseFloatText(again["rms_nm"], 0), ParseFloatText(expected["rms_nm"], 1), 0.1);
  // 0.03 waves x 600 nm = 18 nm of astigmatism must come back, with the coma of A gone.
  EXPECT_NEAR(ParseFloatText(again["zernike.5"], 0), 0.03 * 600, 0.1);
  EXPECT_EQ(again["do_not_use_null"], "0");  // A's facts

  EXPECT_EQ(RunTool({"wft", a, "--subtract", dir / "none.wft"}, &out), 1);
  EXPECT_NE(out.find("none.wft: file not found"), std::string::npos) << out;
  // Two output options in one call are a usage error, while the missing folder in the next call
  // only shows when the file is written.
  EXPECT_EQ(RunTool({"wft", a, "-o", dir / "x.wft", "--write-dftfringe", dir / "y.wft"}, &out), 2);
  EXPECT_EQ(RunTool({"wft", a, "-o", dir / "no/such/folder/x.wft"}, &out), 1);
  EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
}

TEST(ToolResults, DrawWritesPicturesOfTheAskedSize) {
  if (!FileExists(Tool())) GTEST_SKIP() << "tavi-tool not built";
  TTempDir dir;
  std::string file = dir.Write("coma.wft", ComaMap());
  QImage grey(64, 48, QImage::Format_Grayscale8);
  // The ramp rises by 4 per column and ends at 63 x 4 = 252, within the 8-bit range.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) grey.setPixel(x, y, qRgb(x * 4, x * 4, x * 4));
  ASSERT_TRUE(grey.save(QString::fromStdString(dir / "grey.png")));
  // Cases without a size expect the default of 480 x 360, and the request for 10 x 10 expects 40 x
  // 40, the smallest picture drawn. Two map files in one call still make one picture.
  struct Case {
    std::vector<std::string> args;
    int w, h;
  } cases[] = {{{"map", file, "--size", "320x200"}, 320, 200},
               {{"image", dir / "grey.png", "--stf", "--zoom", "2", "--pan", "100,100", "--cross",
                 "5,5", "--circle", "30,20,8"},
                480,
                360},
               {{"map", file, file}, 480, 360},
               {{"psf", file, "--size", "10x10"}, 40, 40},
               {{"mtf", file, "--size", "400x300"}, 400, 300}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"draw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", dir / "out.png"});
    std::string out;
    ASSERT_EQ(RunTool(args, &out), 0) << out;
    QImage img(QString::fromStdString(dir / "out.png"));
    EXPECT_EQ(img.width(), c.w) << c.args[0];
    EXPECT_EQ(img.height(), c.h) << c.args[0];
    // The picture is removed after each case. One left behind by an earlier case could otherwise
    // pass for the output of the next.
    ASSERT_TRUE(DeleteFileIfExists(dir / "out.png"));
  }
  std::string out;
  EXPECT_EQ(RunTool({"draw", "map", dir / "missing.wft", "-o", dir / "x.png"}, &out), 1);
  EXPECT_NE(out.find("file not found"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"draw", "pie", file, "-o", dir / "x.png"}, &out), 2);
  // A zoom that is no number is refused as an argument, while the map file given as an image below
  // has valid arguments and fails on loading.
  EXPECT_EQ(RunTool({"draw", "image", dir / "grey.png", "--zoom", "x", "-o", dir / "x.png"}, &out),
            2);
  EXPECT_EQ(RunTool({"draw", "image", file, "-o", dir / "x.png"}, &out), 1);  // not an image
}

TEST(ToolResults, ResultPrintsTheSummaryProtocol) {
  if (!FileExists(Tool())) GTEST_SKIP() << "tavi-tool not built";
  TTempDir data;
  TTaviJob job;
  std::string error;
  ASSERT_TRUE(job.CreateFolder(data.Path(), "coma", error)) << error;
  // The result facts are set in memory and reach the tool only through Save, since the tool reads
  // the job from its folder.
  SetLineListValue(job.Result, "Module", "TaviRonchi");
  SetLineListValue(job.Result, "Time", "2024-05-01 10:00:00");
  SetLineListValue(job.Result, "Wft", "out/TaviRonchi/coma.wft");
  ASSERT_TRUE(job.Save(error)) << error;
  // Write takes a name relative to the temporary folder, so the leading path is cut off the job
  // folder. What remains must end in a separator, as "out/" is joined straight onto it.
  data.Write(job.Folder.substr(data.Path().size()) + "out/TaviRonchi/coma.wft", ComaMap());
  std::string out;
  ASSERT_EQ(RunTool({"result", job.Folder}, &out), 0) << out;
  std::vector<std::string> lines = SplitLines(out);
  ASSERT_GT(lines.size(), 40u);
  EXPECT_EQ(lines[0], "TAVI ANALYSER - RESULT");
  EXPECT_EQ(lines[3], "Job:          coma");
  // The same job given as A and as B must differ by nothing, which makes the expected line known
  // to the last digit.
  ASSERT_EQ(RunTool({"result", job.Folder, job.Folder}, &out), 0) << out;
  EXPECT_NE(out.find("Difference A - B (piston, tilt and defocus removed): RMS 0.0 nm, PV 0.0 nm"),
            std::string::npos)
      << out;
  EXPECT_EQ(RunTool({"result", data / "nothing"}, &out), 1);
  EXPECT_NE(out.find("no job.ini in "), std::string::npos);
}
