// tavi-tool protocol: the protocol files of the results page, for scripts.

#include <QImage>

#include "TaviResultJobs.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

namespace {

int Protocol(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\" 2>&1", BinDir() + "tavi-tool", "protocol"};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shell, &output);
}

}  // namespace

TEST(ToolProtocol, WritesTheFilesOfTheSave) {
  TTempDir dir;
  std::string a =
      MakeResultJob(dir / "data", "a", "2024-05-02 10:00:00", ResultWftText(32, ZernikeWaves(4)));
  std::string b =
      MakeResultJob(dir / "data", "b", "2024-05-01 10:00:00", ResultWftText(32, ZernikeWaves(12)));
  std::string out;
  ASSERT_EQ(Protocol({a, "-o", dir / "one/summary"}, out), 0) << out;
  EXPECT_EQ(SplitLines(ReadAll(dir / "one/summary.txt"))[0], "TAVI ANALYSER - RESULT");
  // Laid out at 220 x 250 and drawn at 3 device pixels each: 159 dpi in the PDF.
  for (int i = 1; i <= 3; ++i) {
    QImage png(QString::fromStdString(dir / "one/summary_" + std::to_string(i) + ".png"));
    EXPECT_EQ(png.size(), QSize(660, 750)) << i;
  }
  EXPECT_FALSE(FileExists(dir / "one/summary.pdf"));
  EXPECT_NE(out.find("text=" + dir / "one/summary.txt"), std::string::npos) << out;

  ASSERT_EQ(Protocol({a, b, "-o", dir / "two/cmp.txt", "--pdf", "--size", "300x200"}, out), 0)
      << out;
  EXPECT_EQ(SplitLines(ReadAll(dir / "two/cmp.txt"))[0],
            "TAVI ANALYSER - COMPARISON OF TWO RESULTS");
  // 300 x 200 is printed 179.25 mm wide: 4 device pixels each, 170 dpi.
  EXPECT_EQ(QImage(QString::fromStdString(dir / "two/cmp_3.png")).size(), QSize(1200, 800));
  EXPECT_EQ(ReadAll(dir / "two/cmp.pdf").substr(0, 5), "%PDF-");
  EXPECT_NE(out.find("pdf=" + dir / "two/cmp.pdf"), std::string::npos) << out;

  EXPECT_EQ(Protocol({a, "-o", dir / "blocked/x/y"}, out), 0) << out;  // folders are made
  EXPECT_EQ(Protocol({dir / "data/nothing", "-o", dir / "n"}, out), 1);
  EXPECT_EQ(Protocol({a}, out), 2);
  EXPECT_NE(out.find("give the output with -o BASE"), std::string::npos) << out;
  EXPECT_EQ(Protocol({a, b, a, "-o", dir / "n"}, out), 2);
  EXPECT_EQ(Protocol({a, "-o", dir / "n", "--size", "big"}, out), 2);
}

TEST(ToolProtocol, NamesEndingInPdfAndFilesNotWritten) {
  TTempDir dir;
  std::string a =
      MakeResultJob(dir / "data", "a", "2024-05-02 10:00:00", ResultWftText(32, ZernikeWaves(4)));
  std::string out;
  // "x.pdf" is the base "x": x.txt beside x.pdf.
  ASSERT_EQ(Protocol({a, "-o", dir / "x.pdf", "--pdf"}, out), 0) << out;
  EXPECT_TRUE(FileExists(dir / "x.txt"));
  EXPECT_EQ(ReadAll(dir / "x.pdf").substr(0, 5), "%PDF-");
  EXPECT_FALSE(PathExists(dir / "x.pdf.txt"));

  // A file that cannot be written (here: past the size limit of the
  // process, as on a full disk) ends the run with 1 and the system's reason.
  std::vector<std::string> shell = {
      "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" protocol \"$1\" -o \"$2\" --pdf 2>&1",
      BinDir() + "tavi-tool", a, dir / "full/y"};
  EXPECT_EQ(RunProgram("/bin/sh", shell, &out), 1) << out;
  EXPECT_NE(out.find("cannot write " + dir / "full/y_1.png: File too large"), std::string::npos)
      << out;
}
