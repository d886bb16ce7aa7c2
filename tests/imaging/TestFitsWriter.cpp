// The float FITS writer: layout of cards and blocks, big-endian samples with
// NaN kept, and files that outside FITS readers accept.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "imaging/TaviFitsWriter.h"

namespace {

float SampleAt(const std::string& bytes, size_t offset) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    bits = (bits << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
  return std::bit_cast<float>(bits);
}

TDoubleImage Ramp(int w, int h) {
  TDoubleImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y][x] = y * 1000 + x + 0.25;
  return img;
}

}  // namespace

TEST(FitsWriter, HundredSquareGivesOneHeaderAndFourteenDataBlocks) {
  TDoubleImage img = Ramp(100, 100);
  img[0][1] = kNaN;
  std::string bytes = FitsFloatBytes(img, {});
  ASSERT_EQ(bytes.size(), 15u * 2880u);
  EXPECT_EQ(bytes.substr(0, 80),
            "SIMPLE  =                    T / TaviStack (TaviAnalyser)" + std::string(23, ' '));
  EXPECT_EQ(bytes.substr(80, 30), "BITPIX  =                  -32");
  EXPECT_EQ(bytes.substr(240, 30), "NAXIS1  =                  100");
  EXPECT_EQ(bytes.substr(320, 30), "NAXIS2  =                  100");
  EXPECT_EQ(bytes.substr(400, 3), "END");
  EXPECT_EQ(bytes.find_first_not_of(' ', 403), 2880u);  // header padded with blanks
  EXPECT_EQ(SampleAt(bytes, 2880), 0.25f);              // row 0 first
  EXPECT_TRUE(std::isnan(SampleAt(bytes, 2884)));
  EXPECT_EQ(SampleAt(bytes, 2880 + 4 * (100 * 99 + 7)), 99007.25f);
  size_t dataEnd = 2880 + 4 * 100 * 100;
  EXPECT_EQ(bytes.find_first_not_of('\0', dataEnd), std::string::npos);  // zero padding
}

TEST(FitsWriter, ExtraCardsKeepTheirOrderAndAreCutTo80) {
  std::string longCard = "HISTORY " + std::string(100, 'x');
  std::string bytes = FitsFloatBytes(
      Ramp(3, 2), {FitsCardInt("CALFRAMS", 12, "frames"), FitsCardText("CALKIND", "it's"), longCard,
                   FitsCardFloat("EXPTIME", kNaN)});
  EXPECT_EQ(bytes.substr(400, 80).substr(0, 39), "CALFRAMS=                   12 / frames");
  EXPECT_EQ(bytes.substr(480, 20), "CALKIND = 'it''s   '");
  EXPECT_EQ(bytes.substr(560, 80), longCard.substr(0, 80));
  EXPECT_EQ(bytes.substr(640, 80), "EXPTIME = " + std::string(70, ' '));
  EXPECT_EQ(bytes.substr(720, 3), "END");
  EXPECT_EQ(bytes.size(), 2u * 2880u);
}

TEST(FitsWriter, WritesThroughATemporaryAndReportsFailures) {
  TTempDir dir;
  std::string error;
  ASSERT_TRUE(WriteFitsFloat(dir / "a.fits", Ramp(10, 10), {}, error)) << error;
  EXPECT_EQ(FileSizeOf(dir / "a.fits"), 2 * 2880);
  EXPECT_FALSE(FileExists(dir / "a.fits.tmp"));
  ASSERT_TRUE(WriteFitsFloat(dir / "a.fits", Ramp(1, 1), {}, error));  // replaced
  EXPECT_EQ(FileSizeOf(dir / "a.fits"), 2 * 2880);
  EXPECT_FALSE(WriteFitsFloat(dir / "missing/b.fits", Ramp(2, 2), {}, error));
  EXPECT_FALSE(error.empty());
}

// The file is written in pieces of whole rows: planes of several pieces, of
// rows longer than a piece, and of data that ends on a block.
TEST(FitsWriter, FileWrittenInPiecesHoldsEverySampleInOrder) {
  TTempDir dir;
  struct TCase {
    int W, H;
  };
  for (const TCase c : {TCase{1000, 700}, TCase{300000, 3}, TCase{720, 4}}) {
    TDoubleImage img(c.W, c.H);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) img[y][x] = (x * 7 + y * 13) % 1000 - 0.5;
    img[c.H - 1][c.W - 1] = kNaN;
    const std::string file = dir / "p.fits";
    std::string error, bytes;
    ASSERT_TRUE(WriteFitsFloat(file, img, {FitsCardInt("STACKCNT", 3)}, error)) << error;
    ASSERT_TRUE(ReadFileBytes(file, bytes));
    const size_t data = 4 * static_cast<size_t>(c.W) * c.H;
    EXPECT_EQ(bytes.size(), 2880 + (data + 2879) / 2880 * 2880) << c.W;
    EXPECT_EQ(bytes, FitsFloatBytes(img, {FitsCardInt("STACKCNT", 3)})) << c.W;
    for (int y : {0, c.H / 2, c.H - 1}) {
      const int x = y == c.H - 1 ? c.W - 2 : c.W / 3;
      EXPECT_EQ(SampleAt(bytes, 2880 + 4 * (static_cast<size_t>(y) * c.W + x)),
                static_cast<float>(img[y][x]))
          << c.W << " " << y;
    }
    EXPECT_TRUE(std::isnan(SampleAt(bytes, 2880 + data - 4))) << c.W;
    EXPECT_EQ(bytes.find_first_not_of('\0', 2880 + data), std::string::npos) << c.W;
  }
}

TEST(FitsWriter, OutsideReadersAcceptTheFile) {
  TTempDir dir;
  std::string file = dir / "stack.fits", error;
  TDoubleImage img = Ramp(37, 23);
  img[5][6] = kNaN;
  ASSERT_TRUE(WriteFitsFloat(file, img, {FitsCardInt("STACKCNT", 20)}, error)) << error;
  bool ran = false;
  if (FileExists("/usr/bin/fitsverify")) {
    std::string out;
    EXPECT_EQ(RunProgram("/usr/bin/fitsverify", {"-q", file}, &out), 0) << out;
    EXPECT_NE(out.find("OK"), std::string::npos) << out;
    ran = true;
  }
  std::string out;
  const std::string script =
      "import sys, numpy as np\n"
      "from astropy.io import fits\n"
      "d = fits.getdata(sys.argv[1]).astype(np.float64)\n"
      "h = fits.getheader(sys.argv[1])\n"
      "print(d.shape, h['STACKCNT'], d[22, 36], int(np.isnan(d[5, 6])), int(np.isnan(d).sum()))\n";
  if (FileExists("/usr/bin/python3") &&
      RunProgram("/usr/bin/python3", {"-c", "import astropy"}, &out) == 0) {
    ASSERT_EQ(RunProgram("/usr/bin/python3", {"-c", script, file}, &out), 0) << out;
    EXPECT_EQ(out, "(23, 37) 20 22036.25 1 1\n");
    ran = true;
  }
  if (!ran) GTEST_SKIP() << "neither fitsverify nor astropy is installed";
}
