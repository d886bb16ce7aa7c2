/*
 * Checks how the output folder of a module run becomes one result record and a one-line text.
 * ReadRunResult looks for a map and a protocol in the folder and takes its figures from the
 * protocol through label matching; a result.ini with a contract overrides the figures, the status
 * and the file names. RunResultText then puts the record into words. Each folder is built file by
 * file, so a test shows which source wins when several are present.
 */
#include <cmath>

#include "TaviTestSupport.h"
#include "results/TaviRunResult.h"

namespace {

// The two PV lines are there to compete: 150 comes first and is the one taken. The first line
// mentions RMS but starts with "#", so it must count neither as a figure nor as a value line.
const char kProtocol[] =
    "# RMS of this simulator is not real\n"
    "Simulator protocol\n"
    "  Wavefront RMS: 35.24 nm\n"
    "Wavefront PV (Zernike part) = 150\n"
    "Wavefront PV: 180.44 nm\n"
    "Strehl (Marechal): 0.951\n";

}  // namespace

TEST(RunResult, ProtocolValueTakesTheFirstLineThatCarriesALabel) {
  struct TCase {
    std::vector<std::string> lines;
    double value;
  };
  const std::vector<std::string> labels = {"RMS [nm]", "Wavefront RMS"};
  // A label must begin the line, apart from blanks and control characters, and its case does not
  // matter. A line whose value is no number is passed over, as "n/a" is for .5, and 1.2.3 is not
  // cut down to 1.2.
  const TCase cases[] = {
      {{"Wavefront RMS: 35.2 nm"}, 35.2},
      {{"wavefront rms = 35.2"}, 35.2},
      {{"\t \x01RMS [nm]\t:= -1.5e1"}, -15},
      {{"# Wavefront RMS: 1", "x Wavefront RMS: 2"}, kNaN},
      {{"Wavefront RMS (waves): 0.06", "RMS [nm]: 33"}, 33},
      {{"RMS [nm]: 12", "Wavefront RMS: 13"}, 12},
      {{"Wavefront RMS: n/a", "Wavefront RMS: .5"}, 0.5},
      {{"Wavefront RMS: 1.2.3"}, kNaN},
      {{}, kNaN},
  };
  for (const TCase& c : cases) {
    double v = ProtocolValue(c.lines, labels);
    // NaN is unequal even to itself, so an expected NaN needs its own check; the empty case has no
    // first line to print.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << (c.lines.empty() ? "" : c.lines[0]);
    else
      EXPECT_DOUBLE_EQ(v, c.value) << c.lines[0];
  }
}

TEST(RunResult, FiguresFromTheProtocolWithoutAContract) {
  TTempDir dir;
  dir.Write("b.wft", "x");
  dir.Write("a.wft", "x");
  dir.Write("ronchi-protocol.txt", kProtocol);
  TTaviRunResult r = ReadRunResult(dir.Path());
  EXPECT_TRUE(r.Ok);
  EXPECT_FALSE(r.ContractRead);
  EXPECT_EQ(r.OutDir, dir.Path());
  // Two maps lie in the folder and a.wft is taken, although b.wft was written first.
  EXPECT_EQ(r.WftFile, dir / "a.wft");
  EXPECT_EQ(r.ProtocolFile, dir / "ronchi-protocol.txt");
  EXPECT_DOUBLE_EQ(r.RmsNm, 35.24);
  EXPECT_DOUBLE_EQ(r.PvNm, 150);
  EXPECT_DOUBLE_EQ(r.Strehl, 0.951);
  // The value lines are kept in file order without their indentation, and both PV lines stay
  // although only one gave the figure.
  EXPECT_EQ(r.ValueLines, (std::vector<std::string>{
                              "Wavefront RMS: 35.24 nm", "Wavefront PV (Zernike part) = 150",
                              "Wavefront PV: 180.44 nm", "Strehl (Marechal): 0.951"}));
  EXPECT_EQ(RunResultText(r), "RMS 35.2 nm, PV 150.0 nm, Strehl 0.951");
}

TEST(RunResult, ValueLinesStopAtTwelve) {
  TTempDir dir;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "PV line " + std::to_string(i) + "\n";
  dir.Write("protocol.txt", text);
  TTaviRunResult r = ReadRunResult(dir.Path());
  ASSERT_EQ(r.ValueLines.size(), 12u);
  EXPECT_EQ(r.ValueLines.back(), "PV line 11");
  EXPECT_EQ(RunResultText(r), "no values in the protocol");
}

TEST(RunResult, ContractFiguresAndFilesWin) {
  TTempDir dir;
  dir.Write("a.wft", "x");
  dir.Write("named.wft", "x");
  dir.Write("x-protocol.txt", kProtocol);
  dir.Write("result.ini",
            "[Result]\nContract=1\nStatus=ok\nReliability=good\nRmsNm=40.04\nStrehl=0.9\n"
            "[Files]\nWft=named.wft\nProtocol=missing-protocol.txt\n");
  TTaviRunResult r = ReadRunResult(dir.Path());
  EXPECT_TRUE(r.Ok);
  EXPECT_TRUE(r.ContractRead);
  EXPECT_EQ(r.WftFile, dir / "named.wft");
  // The contract names a protocol that does not exist, so the one found in the folder is used, and
  // its four value lines are still listed.
  EXPECT_EQ(r.ProtocolFile, dir / "x-protocol.txt");
  EXPECT_DOUBLE_EQ(r.RmsNm, 40.04);
  EXPECT_TRUE(std::isnan(r.PvNm));  // the contract's unknown replaces the protocol's
  EXPECT_EQ(r.ValueLines.size(), 4u);
  EXPECT_EQ(RunResultText(r), "RMS 40.0 nm, Strehl 0.900, reliability good");
}

TEST(RunResult, NonFiniteContractFiguresAreLeftOut) {
  TTempDir dir;
  dir.Write("map.wft", "x");
  dir.Write("result.ini",
            "[Result]\nContract=1\nStatus=ok\nRmsNm=nan\nPvNm=-inf\nStrehl=0.9\n"
            "[Files]\nWft=map.wft\n");
  TTaviRunResult r = ReadRunResult(dir.Path());
  EXPECT_TRUE(std::isnan(r.PvNm));
  // Unknown figures drop out of the text altogether, without a dash or a stray comma.
  EXPECT_EQ(RunResultText(r), "Strehl 0.900");
}

TEST(RunResult, FailedContractGivesItsStatusAndNoMap) {
  TTempDir dir;
  dir.Write("a.wft", "x");
  dir.Write("protocol.txt", kProtocol);
  dir.Write("result.ini",
            "[Result]\nContract=1\nStatus=failed\nWarnings=no fringes found\nRmsNm=1\n");
  TTaviRunResult r = ReadRunResult(dir.Path());
  EXPECT_FALSE(r.Ok);
  // A map does lie in the folder, but a failed run must not offer it as its result; the protocol
  // stays available to read.
  EXPECT_EQ(r.WftFile, "");
  EXPECT_EQ(r.ProtocolFile, dir / "protocol.txt");
  EXPECT_EQ(r.Message, "no fringes found");
  EXPECT_EQ(RunResultText(r), "failed: no fringes found");
  // A message that repeats the status says it once.
  r.Status = "stopped";
  // The second message differs from the status in the case of its first letter and still counts as
  // repeating it.
  for (const char* message : {"stopped (stop file)", "Stopped (stop file)"}) {
    r.Message = message;
    EXPECT_EQ(RunResultText(r), message);
  }
  r.Message = "";
  // Without a message the status stands alone, with no colon after it.
  EXPECT_EQ(RunResultText(r), "stopped");
}

TEST(RunResult, ContractFileNamesStayInsideTheFolder) {
  TTempDir dir;
  // The file really exists, so only the rule about leaving the folder can reject it. The out
  // folder holds no other map or protocol to fall back on, hence the empty names.
  dir.Write("outside.wft", "x");
  dir.Write(
      "out/result.ini",
      "[Result]\nContract=1\nStatus=ok\n[Files]\nWft=../outside.wft\nProtocol=/etc/hostname\n");
  TTaviRunResult r = ReadRunResult(dir / "out");
  EXPECT_EQ(r.WftFile, "");
  EXPECT_EQ(r.ProtocolFile, "");
  EXPECT_TRUE(r.Ok);  // the module said ok
}

TEST(RunResult, AnEmptyOrMissingFolderHasNoResult) {
  TTempDir dir;
  // A folder without files and one that does not exist must end in the same text.
  for (const std::string& folder : {dir.Path(), dir / "missing"}) {
    TTaviRunResult r = ReadRunResult(folder);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(RunResultText(r), "no result");
  }
}
