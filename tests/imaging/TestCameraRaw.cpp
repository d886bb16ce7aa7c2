// Camera RAW through LibRaw: a tiny DNG written here runs the real library;
// without the library RAW files are refused with the candidates named.

#include <cmath>

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviError.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviImageLoad.h"

namespace {

// Row by row, 100 + 10 * y + x. A shift by one column changes a sample by 1 and a shift by one row
// by 10, so misplaced data shows up: the sample at x 3, y 1 is 113.
std::vector<uint16_t> Ramp(int w, int h) {
  std::vector<uint16_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.push_back(static_cast<uint16_t>(100 + 10 * y + x));
  return v;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on.
#define REQUIRE_LIBRAW() \
  if (!LoadLibRaw()) GTEST_SKIP() << LibRawStatusText()

}  // namespace

TEST(CameraRaw, BayerDngGivesTheUndemosaicedMosaicPatternAndMetadata) {
  REQUIRE_LIBRAW();
  TTempDir dir;
  const int w = 32, h = 24;
  for (const char* pattern : {"RGGB", "GBRG"}) {
    TDngOptions o;
    o.Pattern = pattern;
    const std::string file = dir.Write(std::string(pattern) + ".dng", TinyDng(w, h, Ramp(w, h), o));
    TTaviCameraRaw raw;
    std::string error;
    ASSERT_TRUE(ReadCameraRaw(file, raw, error)) << error;
    EXPECT_TRUE(raw.IsBayer);
    EXPECT_EQ(raw.Pattern, pattern);
    EXPECT_EQ(raw.Camera, "Tavi TestCam");
    EXPECT_DOUBLE_EQ(raw.Exposure, 0.5);
    EXPECT_TRUE(std::isnan(raw.Iso));  // not written
    ASSERT_EQ(raw.Width, w);
    ASSERT_EQ(raw.Height, h);
    const std::vector<uint16_t> ramp = Ramp(w, h);
    // The samples must come back exactly as written, with no scaling and no interpolation.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(raw.Cfa[y][x], ramp[y * w + x]) << x << "," << y;
    EXPECT_GT(raw.MaxValue, 0);
  }
}

// CameraRawInfo fills in size, pattern and exposure but leaves the mosaic empty, so a caller
// needing samples has to use ReadCameraRaw. ReadImageHeader must report the same facts for the
// file.
TEST(CameraRaw, InfoAndExposureWithoutUnpacking) {
  REQUIRE_LIBRAW();
  TTempDir dir;
  TDngOptions o;
  o.Pattern = "BGGR";
  o.Exposure = 2.5;
  const std::string file = dir.Write("a.dng", TinyDng(30, 22, Ramp(30, 22), o));
  TTaviCameraRaw raw;
  ASSERT_TRUE(CameraRawInfo(file, raw));
  EXPECT_EQ(raw.Width, 30);
  EXPECT_EQ(raw.Height, 22);
  EXPECT_TRUE(raw.IsBayer);
  EXPECT_EQ(raw.Pattern, "BGGR");
  EXPECT_TRUE(raw.Cfa.Empty());
  EXPECT_DOUBLE_EQ(raw.Exposure, 2.5);
  TTaviImageHeader header;
  ASSERT_TRUE(ReadImageHeader(file, header));
  EXPECT_DOUBLE_EQ(header.Facts.Exposure, 2.5);
  EXPECT_EQ(header.Facts.Bayer, "BGGR");
}

// With no Bayer pattern there is no mosaic to hand out: Cfa stays empty and the picture comes in
// the three colour planes, with the full 16-bit range as its maximum. Callers have to look at
// IsBayer to know which of the two is filled.
TEST(CameraRaw, MonochromeSensorIsProcessedIntoThreeEqualPlanes) {
  REQUIRE_LIBRAW();
  TTempDir dir;
  TDngOptions o;
  o.Pattern = "";
  const std::string file = dir.Write("mono.dng", TinyDng(24, 22, Ramp(24, 22), o));
  TTaviCameraRaw raw;
  std::string error;
  ASSERT_TRUE(ReadCameraRaw(file, raw, error)) << error;
  EXPECT_FALSE(raw.IsBayer);
  EXPECT_TRUE(raw.Cfa.Empty());
  ASSERT_FALSE(raw.Red.Empty());
  EXPECT_EQ(raw.Red, raw.Green);
  EXPECT_EQ(raw.Red, raw.Blue);
  EXPECT_EQ(raw.MaxValue, 65535);
}

TEST(CameraRaw, LoaderDebayersTheMosaicAndLoadCfaPlaneKeepsIt) {
  REQUIRE_LIBRAW();
  TTempDir dir;
  const std::string file = dir.Write("c.dng", TinyDng(32, 24, Ramp(32, 24)));
  TTaviRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
  EXPECT_TRUE(image.IsColour);
  EXPECT_EQ(image.Info, "RAW Tavi TestCam 32 x 24 RGGB, 0.5 s");
  EXPECT_EQ(image.Planes[0][0][0], 100);  // a red site keeps its sample in red
  TTaviCfaImage cfa;
  ASSERT_TRUE(LoadCfaPlane(file, cfa, error)) << error;
  EXPECT_EQ(cfa.Pattern, "RGGB");
  // Row 1, column 3 is a blue site under RGGB. Its raw 113 shows that this plane has not been
  // debayered.
  EXPECT_EQ(cfa.Plane[1][3], 100 + 10 + 3);
}

// An empty file gets a plain text of its own, while a file LibRaw cannot read gets the library's
// message behind "LibRaw: ". The loader passes the text on unchanged and leaves its planes empty.
TEST(CameraRaw, BadFilesAreRefusedWithTheLibraryText) {
  REQUIRE_LIBRAW();
  TTempDir dir;
  TTaviCameraRaw raw;
  std::string error;
  EXPECT_FALSE(ReadCameraRaw(dir.Write("empty.cr2", ""), raw, error));
  EXPECT_EQ(error, "empty file");
  EXPECT_FALSE(ReadCameraRaw(dir.Write("junk.nef", std::string(5000, 'x')), raw, error));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the text open.
  EXPECT_EQ(error.rfind("LibRaw: ", 0), 0u) << error;
  TTaviRawImage image;
  EXPECT_FALSE(LoadRawImage(dir / "empty.cr2", image, error));
  EXPECT_EQ(error, "empty file");
  EXPECT_TRUE(image.Planes[0].Empty());
}

TEST(CameraRaw, WithoutTheLibraryRawFilesAreRefusedNamingTheCandidates) {
  TTempDir dir;
  const std::string file = dir.Write("x.nef", "anything");
  // Neither candidate exists in the fresh folder, so this test gives the same result whether or
  // not LibRaw is installed and needs no skip.
  const TTaviLibRaw none({dir / "dll/libraw.so", dir / "libraw.so"});
  EXPECT_FALSE(none.Loaded());
  const std::string expected =
      "LibRaw not found (" + (dir / "dll/libraw.so") + ", " + (dir / "libraw.so") + ")";
  EXPECT_EQ(none.StatusText(), expected);
  TTaviCameraRaw raw;
  std::string error;
  EXPECT_FALSE(none.Read(file, raw, error));
  EXPECT_EQ(error, expected);
  EXPECT_FALSE(none.Info(file, raw, error));
  EXPECT_EQ(error, expected);
}

TEST(CameraRaw, ALibraryWithoutAnEntryPointIsRaisedWithItsName) {
  // libz loads but has none of LibRaw's functions.
  const TTaviLibRaw wrong({"libz.so.1"});
  EXPECT_FALSE(wrong.Loaded());
  EXPECT_EQ(wrong.StatusText(), "LibRaw without libraw_init");
  TTaviCameraRaw raw;
  std::string error;
  // A missing library makes Read return false, but a library that loads and lacks a function
  // raises an exception. Callers have to expect both.
  EXPECT_THROW((void)wrong.Read("/x.nef", raw, error), TTaviError);
}
