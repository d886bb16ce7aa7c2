// The user guide is typeset by the build beside the programs.

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

// Checks the finished guide by searching the raw PDF bytes for its header, page count and title,
// then runs the typesetter on one source it must refuse and one it must accept.
TEST(UserGuide, BuiltBesideThePrograms) {
  std::string pdf = ReadAll(BinDir() + "Help/TaviAnalyser-UserGuide.pdf");
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  size_t count = pdf.find("/Type /Pages");
  ASSERT_NE(count, std::string::npos);
  int pages = 0;
  // "/Count " has seven characters, so the number starts at offset 7; two characters are read.
  ASSERT_TRUE(TryParseInt(pdf.substr(pdf.find("/Count ", count) + 7, 2), pages));
  EXPECT_GE(pages, 3);
  EXPECT_NE(pdf.find("(TaviAnalyser User Guide)"), std::string::npos);  // document title
}

TEST(UserGuide, TheTypesetterRefusesWhatItCannotPrint) {
  TTempDir dir;
  // The two escaped bytes are one accented letter in UTF-8, the only character outside ASCII.
  std::string source = dir.Write("guide.txt", "# Title\n\nA line\nwith caf\xc3\xa9\n");
  EXPECT_EQ(RunProgram(BinDir() + "tavi-guide", {source, dir / "out.pdf"}), 1);
  EXPECT_FALSE(FileExists(dir / "out.pdf"));
  dir.Write("ok.txt", "# Title\n\n## Part\n\n- one\n1. two\ntext\n");
  EXPECT_EQ(RunProgram(BinDir() + "tavi-guide", {dir / "ok.txt", dir / "ok.pdf"}), 0);
  EXPECT_EQ(ReadAll(dir / "ok.pdf").rfind("%PDF-", 0), 0u);
}
