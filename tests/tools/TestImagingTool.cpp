// tavi-tool info, load and stats: stable key=value lines, and load writes
// exactly what the loader produced.

#include "TaviImageFixtures.h"
#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"

namespace {

std::string Tool() { return BinDir() + "tavi-tool"; }

// Runs the tool with its standard error in the output.
int RunToolBothStreams(const std::vector<std::string>& args, std::string& out) {
  // The shell takes the tool path as $0 and the arguments as $@, so paths with spaces or quotes
  // reach the tool unchanged. Only the fixed script text is parsed by the shell.
  std::vector<std::string> all = {"-c", "\"$0\" \"$@\" 2>&1", Tool()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", all, &out);
}

// One-plane gradient with no two neighbours equal, so a shifted, swapped or cropped image shows up
// in the values. The largest value sits in the last column of the last row: for 20 x 16 it is 200
// + 57 + 750 = 1007.
TDoubleImage Ramp(int w, int h) {
  TDoubleImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y][x] = 200 + 3 * x + 50 * y;
  return p;
}

}  // namespace

TEST(ImagingTool, InfoPrintsTheLoaderFactsAndCards) {
  TTempDir dir;
  const std::string file =
      dir.Write("i.fits", FitsUInt16File(Ramp(20, 16), {FitsValueCard("BAYERPAT", "'RGGB'"),
                                                        FitsValueCard("EXPTIME", "4")}));
  std::string out;
  ASSERT_EQ(RunProgram(Tool(), {"info", file}, &out), 0) << out;
  // The fixture has a single plane. The BAYERPAT card is what makes the loader report three planes
  // and colour, and EXPTIME comes back as the exposure.
  for (const char* line : {"info=FITS: 20 x 16 px, BITPIX=16\n", "width=20\n", "height=16\n",
                           "planes=3\n", "colour=1\n", "maxvalue=65535\n", "exposure=4\n",
                           "card.BAYERPAT=RGGB\n", "card.NAXIS1=20\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  // The option wins over the card in the file: the same mosaic is now reported as not colour. An
  // unknown pattern name must fail instead of falling back to the card.
  ASSERT_EQ(RunProgram(Tool(), {"info", file, "--bayer", "mono"}, &out), 0);
  EXPECT_NE(out.find("colour=0\n"), std::string::npos);
  EXPECT_NE(RunProgram(Tool(), {"info", file, "--bayer", "XYZ"}, &out), 0);
}

TEST(ImagingTool, LoadWritesTheLoadedPlanesAsFloatFits) {
  TTempDir dir;
  const std::string file =
      dir.Write("c.fits", FitsUInt16File(Ramp(20, 16), {FitsValueCard("BAYERPAT", "'GRBG'")}));
  TTaviRawImage image;
  std::string error, out;
  ASSERT_TRUE(LoadRawImage(file, image, error));
  ASSERT_EQ(RunProgram(Tool(), {"load", file, "-o", dir / "out.fits"}, &out), 0) << out;
  EXPECT_NE(out.find("planes=3\n"), std::string::npos) << out;
  TFitsRGBImage rgb;
  TFitsHeader h;
  TFitsColorInfo info;
  ReadFitsColour(dir / "out.fits", TFitsColorOptions(), rgb, h, info);
  EXPECT_EQ(info.NAxis3, 3);
  // Exact equality, not a tolerance: the tool has to load with the same defaults as LoadRawImage,
  // and writing and reading the file must not change a value.
  EXPECT_EQ(rgb.Red, image.Planes[0]);
  EXPECT_EQ(rgb.Blue, image.Planes[2]);

  ASSERT_EQ(
      RunProgram(Tool(),
                 {"load", file, "--channel", "green", "--debayer", "VNG", "-o", dir / "g.fits"},
                 &out),
      0)
      << out;
  EXPECT_NE(out.find("channel=green\n"), std::string::npos);
  TDoubleImage green;
  ReadFitsPlane(dir / "g.fits", green, h);
  // One chosen channel is written as a plain two-axis image, not as a cube with one plane.
  EXPECT_EQ(h.NAxis, 2);
  EXPECT_EQ(green.Width(), 20);

  // The message is looked for in both streams together, and a failed load must leave no output
  // file behind.
  EXPECT_EQ(RunToolBothStreams({"load", dir / "nothing.fits", "-o", dir / "x.fits"}, out), 1);
  EXPECT_NE(out.find("File not found: " + (dir / "nothing.fits")), std::string::npos) << out;
  EXPECT_FALSE(FileExists(dir / "x.fits"));
}

// The viewer's count of the Seestar frame (seven hot pixels on its mosaic),
// whatever the channel shown.
TEST(ImagingTool, StatsCountsTheHotPixelsOfABayerMosaicAsTheViewer) {
  TAVI_FIXTURE(file, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  for (const char* channel : {"auto", "luminance", "red", "green", "blue", "rgb"}) {
    std::string out;
    ASSERT_EQ(RunProgram(Tool(), {"stats", file, "--hot", "--channel", channel}, &out), 0) << out;
    // The text searched for runs across the line break, so it also fixes the order: the channel
    // line comes directly after the hot pixel line.
    EXPECT_NE(out.find("info=Hot pixels replaced: 7\nchannel="), std::string::npos) << out;
  }
}

TEST(ImagingTool, StatsPrintsTheViewerLines) {
  TTempDir dir;
  const std::string file = dir.Write("s.fits", FitsUInt16File(Ramp(30, 20)));
  std::string out;
  ASSERT_EQ(RunProgram(Tool(), {"stats", file, "--hot"}, &out), 0) << out;
  // The frame has no Bayer card, hence mono and the luminance channel. The maximum is the ramp's
  // last pixel, 200 + 3 * 29 + 50 * 19 = 1237. The smooth slope must not be taken for hot pixels.
  for (const char* line :
       {"stat=s.fits\n", "stat=Size: 30 x 20 px, mono\n", "stat=Full scale: 65535.0\n",
        "info=Channel used: luminance\n", "info=Hot pixels replaced: 0\n", "channel=luminance\n",
        "maximum=1237\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  EXPECT_NE(RunProgram(Tool(), {"stats", file, "--channel", "purple"}, &out), 0);
}
