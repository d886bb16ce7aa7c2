// The real files of other programs (../shared/fixtures) give what a user
// expects; each test skips when its file is missing.

#include <cmath>

#include "TaviTestSupport.h"
#include "common/TaviFiles.h"
#include "imaging/TaviCameraRaw.h"
#include "imaging/TaviDebayer.h"
#include "imaging/TaviFitsReader.h"
#include "imaging/TaviImageLoad.h"
#include "imaging/TaviXisf.h"

namespace {

// EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros need a function that returns void.
// The test therefore goes on after a failed load, and callers that index Planes[0] count on the
// load having worked.
TTaviRawImage Load(const std::string& file) {
  TTaviRawImage image;
  std::string error;
  EXPECT_TRUE(LoadRawImage(file, image, error)) << error;
  return image;
}

// The text is handed back so that the caller can compare it whole or just its beginning. A load
// that succeeds here fails the test.
std::string LoadError(const std::string& file) {
  TTaviRawImage image;
  std::string error;
  EXPECT_FALSE(LoadRawImage(file, image, error));
  return error;
}

// Without the Empty check, a plane with no samples would pass, since the loop would have nothing
// to compare. Equality is exact, so the expected value must be one a double holds exactly, such as
// 42 or 0.5. ASSERT_EQ leaves this helper at the first wrong sample, which gives one message
// instead of one per pixel; the calling test still continues.
void ExpectAll(const TDoubleImage& p, double value) {
  ASSERT_FALSE(p.Empty());
  for (double v : p.Samples()) ASSERT_EQ(v, value);
}

// Pearson correlation: the means are taken off first and the result is divided by both spreads, so
// a different brightness or gain in one plane does not matter. Both planes must have the same
// size, because the index of a is used for b too. A constant plane makes the divisor zero, and the
// resulting NaN fails a greater-than as well as a less-than check.
double Correlation(const TDoubleImage& a, const TDoubleImage& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.Size(); ++i) ma += a.Data()[i], mb += b.Data()[i];
  ma /= a.Size(), mb /= b.Size();
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.Size(); ++i) {
    const double da = a.Data()[i] - ma, db = b.Data()[i] - mb;
    ab += da * db, aa += da * da, bb += db * db;
  }
  return ab / std::sqrt(aa * bb);
}

// Mirrors top to bottom and leaves the columns alone: with 4 rows, row 0 comes from row 3 and row
// 1 from row 2.
TDoubleImage Flipped(const TDoubleImage& p) {
  TDoubleImage f(p.Width(), p.Height());
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) f[y][x] = p[p.Height() - 1 - y][x];
  return f;
}

}  // namespace

// A constant picture still shows a missed unshuffle. 42 is 0x002A, so bytes left in shuffled order
// would pair up as 0x2A2A (10794) in one half and 0 in the other.
TEST(RealFiles, PixInsightXisfCodecs) {
  for (const char* name :
       {"xisf/xisfsharp_400x300-u16-lz4.xisf", "xisf/xisfsharp_400x300-u16-lz4-shuffle.xisf",
        "xisf/xisfsharp_400x300-u16-lz4hc.xisf", "xisf/xisfsharp_400x300-u16-lz4hc-shuffle.xisf",
        "xisf/xisfsharp_400x300-u16-zlib-shuffle.xisf"}) {
    TAVI_FIXTURE(file, name);
    const TTaviRawImage img = Load(file);
    EXPECT_EQ(img.Planes[0].Width(), 400) << name;
    ExpectAll(img.Planes[0], 42);
    // The maximum follows from the 16-bit sample format, not from the brightest sample, which is
    // 42 here.
    EXPECT_EQ(img.MaxValue, 65535);
  }
  TAVI_FIXTURE(f32, "xisf/xisfsharp_400x300-f32.xisf");
  ExpectAll(Load(f32).Planes[0], 0.5);
  TAVI_FIXTURE(embedded, "xisf/xisfsharp_40x30-u16-embedded.xisf");
  ExpectAll(Load(embedded).Planes[0], 32768);
  // zstd with shuffled 2-byte items, embedded, with a SHA-1 block checksum.
  TAVI_FIXTURE(
      zstd,
      "xisf/xisfsharp_200x150-u16-zstd-shuffle-process-history-display-function-icc-sha1.xisf");
  const TTaviRawImage z = Load(zstd);
  EXPECT_EQ(z.Info, "XISF 200 x 150, 1 channel(s), zstd+sh");
  EXPECT_EQ(z.Planes[0].Height(), 150);
  ExpectAll(z.Planes[0], 32768);
}

TEST(RealFiles, OlderPixInsightXisf) {
  TAVI_FIXTURE(zlib, "xisf/vrruiz_xisf-image-gray-256x256-16bits-zlib.xisf");
  TAVI_FIXTURE(zlibsh, "xisf/vrruiz_xisf-image-gray-256x256-16bits-zlib_sh.xisf");
  TAVI_FIXTURE(rgb, "xisf/vrruiz_xisf-image-rgb-256x256-16bits.xisf");
  TAVI_FIXTURE(f32, "xisf/vrruiz_xisf-image-gray-256x256-float-32bits.xisf");
  TAVI_FIXTURE(emb, "xisf/vrruiz_xisf-image-rgb-256x256-8bits-compressed.xisf");
  // Returns the two values and not the iterators, because the plane passed in belongs to a
  // temporary image from Load that is gone at the end of the statement.
  auto range = [](const TDoubleImage& p) {
    auto [lo, hi] = std::minmax_element(p.Samples().begin(), p.Samples().end());
    return std::pair<double, double>(*lo, *hi);
  };
  EXPECT_EQ(range(Load(zlib).Planes[0]), std::make_pair(63.0, 86.0));
  EXPECT_EQ(range(Load(zlibsh).Planes[0]), std::make_pair(1040.0, 50624.0));
  const TTaviRawImage colour = Load(rgb);
  EXPECT_TRUE(colour.IsColour);
  EXPECT_EQ(colour.Info, "XISF 256 x 256, 3 channel(s)");
  const TTaviRawImage odd = Load(f32);
  // The file name says 256, but the image is 255 wide; what the file declares is what counts.
  EXPECT_EQ(odd.Planes[0].Width(), 255);
  ExpectAll(odd.Planes[0], 1.0);
  EXPECT_EQ(odd.MaxValue, 1);
  const TTaviRawImage e = Load(emb);
  ExpectAll(e.Planes[0], 255);
  // Here too the content differs from the name: the image read has one channel, not three.
  EXPECT_EQ(e.Info, "XISF 256 x 256, 1 channel(s), zlib");
}

// Both readers are called directly and their planes compared exactly, so a slip in scaling, row
// order or channel order in one of them shows up as a difference.
TEST(RealFiles, GraXpertXisfEqualsItsFitsTwin) {
  for (const char* kind : {"mono_16bit", "mono_32bit", "color_16bit", "color_32bit"}) {
    TAVI_FIXTURE(xisf, std::string("xisf/graxpert_") + kind + ".xisf");
    TAVI_FIXTURE(fits, std::string("fits/graxpert_") + kind + ".fits");
    TXisfImage x;
    std::string error;
    ASSERT_TRUE(ReadXisf(xisf, x, error)) << error;
    TFitsRGBImage rgb;
    TFitsHeader h;
    TFitsColorInfo info;
    ReadFitsColour(fits, TFitsColorOptions(), rgb, h, info);
    // Puts the FITS planes in the channel order of the XISF image. With a single channel the loop
    // compares Red alone.
    const TDoubleImage* planes[3] = {&rgb.Red, &rgb.Green, &rgb.Blue};
    ASSERT_EQ(x.Width, 6);
    for (int c = 0; c < x.Channels; ++c) EXPECT_EQ(x.Planes[c], *planes[c]) << kind << " " << c;
    // ReadXisf has just accepted this same file, so the lower size limit belongs to LoadRawImage
    // and not to the XISF reader.
    EXPECT_EQ(LoadError(xisf), "The image is too small.");
  }
}

TEST(RealFiles, AstropyFits) {
  TAVI_FIXTURE(fixed, "fits/astropy_fixed-1890.fits");
  const TTaviRawImage f = Load(fixed);
  ExpectAll(f.Planes[0], 1890);
  EXPECT_EQ(f.MaxValue, 65535);
  EXPECT_EQ(f.Facts.Exposure, 50);
  TAVI_FIXTURE(scale, "fits/astropy_scale.fits");
  TDoubleImage plane;
  TFitsHeader h;
  // Read without LoadRawImage, because the check is on the scaling numbers in the header. plane
  // and h are filled again by the cube further down.
  ReadFitsPlane(scale, plane, h);
  EXPECT_DOUBLE_EQ(h.BScale, 0.045777764213996);
  EXPECT_EQ(h.BZero, 1500);
  TAVI_FIXTURE(maxim, "fits/astropy_sip-wcs_maximdl.fits");
  const TTaviRawImage m = Load(maxim);
  auto [lo, hi] = std::minmax_element(m.Planes[0].Samples().begin(), m.Planes[0].Samples().end());
  EXPECT_EQ(*lo, 3132);
  EXPECT_EQ(*hi, 5045);
  EXPECT_EQ(m.Info, "FITS: 100 x 50 px, BITPIX=16, FILTER=B, DATE-OBS=2011-09-01T02:09:05");
  TAVI_FIXTURE(azp, "fits/astropy_1904-66_AZP_float32.fits");
  // This float image ends up with 0 as its maximum, unlike the 16-bit file above, which gets
  // 65535.
  EXPECT_EQ(Load(azp).MaxValue, 0);
  TAVI_FIXTURE(cube, "fits/astropy_arange.fits");
  ReadFitsPlane(cube, plane, h);  // the first of 7 planes
  // 109 is 9 * 11 + 10, the last sample of a plane with 11 columns and 10 rows whose values count
  // up from 0. It shows that the first plane is taken and that rows and columns are not swapped.
  EXPECT_EQ(plane[9][10], 109);
  TAVI_FIXTURE(algol, "fits/algol-bayer_alpleo_bzero33872.fit");
  const TTaviRawImage a = Load(algol);
  auto [alo, ahi] = std::minmax_element(a.Planes[0].Samples().begin(), a.Planes[0].Samples().end());
  // The lowest signed 16-bit value with the offset from the file name gives -32768 + 33872 = 1104.
  // With the usual offset of 32768 the minimum would be 0.
  EXPECT_EQ(*alo, 1104);
  EXPECT_EQ(*ahi, 65534);
}

TEST(RealFiles, UnsupportedOrDamagedFitsAreRefusedClearly) {
  const char* unsupported = ": The file does not contain a supported FITS header or image data.";
  for (const char* name :
       {"fits/astropy_blank.fits", "fits/astropy_comp_tile-compressed.fits",
        "fits/astropy_o4sp040b0_raw.fits", "fits/astropy_verify_bad-card-order.fits",
        "fits/exiftool_FITS_truncated.fits"}) {
    TAVI_FIXTURE(file, name);
    // The message starts with the bare file name, not the full path, so the expected text does not
    // depend on where the fixtures lie.
    EXPECT_EQ(LoadError(file), ExtractFileName(file) + unsupported);
  }
}

TEST(RealFiles, SeestarBayerFrameIsDebayered) {
  TAVI_FIXTURE(file, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  const TTaviRawImage img = Load(file);
  ASSERT_TRUE(img.IsColour);
  EXPECT_EQ(img.Planes[0].Width(), 1080);
  EXPECT_EQ(img.Planes[0].Height(), 1920);
  EXPECT_EQ(img.Facts.Exposure, 20);
  TTaviCfaImage cfa;
  std::string error;
  ASSERT_TRUE(LoadCfaPlane(file, cfa, error)) << error;
  EXPECT_EQ(cfa.Pattern, "GRBG");
  // In GRBG the first row starts green, red and the second blue, green. Debayering must keep the
  // measured colour at each site and fill in just the other two, so these three samples equal the
  // mosaic exactly. A wrong pattern or a shift by one pixel would break that.
  EXPECT_EQ(img.Planes[1][0][0], cfa.Plane[0][0]);  // green site
  EXPECT_EQ(img.Planes[0][0][1], cfa.Plane[0][1]);  // red site
  EXPECT_EQ(img.Planes[2][1][0], cfa.Plane[1][0]);  // blue site
}

TEST(RealFiles, SeestarHotPixelsAreFoundOnTheMosaic) {
  TAVI_FIXTURE(file, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  TTaviLoadOptions options;
  options.HotPixelSigmas = 8;
  TTaviRawImage img;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, options, img, error)) << error;
  // After debayering none is found; on the mosaic the isolated ones are (a
  // star core would raise the count past the 8 of the whole-mosaic rule).
  EXPECT_GT(img.MosaicHotPixels, 0);
  EXPECT_LE(img.MosaicHotPixels, 8);
  // Row 8 and column 676 are both even, which makes this a green site in GRBG. A value below 1000
  // shows that the 8097 was replaced before debayering could spread it to its neighbours.
  EXPECT_LT(img.Planes[1][8][676], 1000);  // the brightest: 8097 on a green site
}

TEST(RealFiles, SirilBottomUpBayerCropIsTheCameraMosaicUpright) {
  TAVI_FIXTURE(cfa, "fits/siril-1.0.6_colorchart_cfa_crop_RGGB_bottom-up.fits");
  TTaviCfaImage crop;
  std::string error;
  ASSERT_TRUE(LoadCfaPlane(cfa, crop, error)) << error;
  EXPECT_EQ(crop.Pattern, "RGGB");
  const TDoubleImage& mosaic = crop.Plane;
  const TTaviRawImage img = Load(cfa);
  TDoubleImage rgb[3];
  // Repeats the colour step on the upright mosaic with bilinear interpolation and no pattern
  // offset. Equal planes mean that Load turned the rows first and then applied RGGB; turning them
  // afterwards would interpolate with the wrong colours.
  ASSERT_TRUE(Debayer(mosaic, "RGGB", 0, 0, ldmBilinear, rgb[0], rgb[1], rgb[2]));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(img.Planes[k], rgb[k]) << k;
  // Siril cut it at (704, 640) from the DNG: with LibRaw the rows match exactly.
  TAVI_FIXTURE(dng, "raw/tinydng_colorchart.dng");
  // The skip comes after the comparisons above, so those still count on a machine without LibRaw.
  if (!LoadLibRaw()) GTEST_SKIP() << LibRawStatusText();
  TTaviCameraRaw raw;
  ASSERT_TRUE(ReadCameraRaw(dng, raw, error)) << error;
  // Sample (0, 0) of the crop is row 640, column 704 of the camera mosaic. Both offsets are even,
  // so the crop starts on the same kind of site and keeps the pattern RGGB.
  for (int y = 0; y < mosaic.Height(); ++y)
    for (int x = 0; x < mosaic.Width(); ++x)
      ASSERT_EQ(mosaic[y][x], raw.Cfa[640 + y][704 + x]) << x << "," << y;
}

TEST(RealFiles, SirilRgbCubeIsReadInItsStoredRowOrder) {
  TAVI_FIXTURE(cube, "fits/siril-1.0.6_colorchart_rgb_crop_naxis3.fits");
  TAVI_FIXTURE(cfa, "fits/siril-1.0.6_colorchart_cfa_crop_RGGB_bottom-up.fits");
  const TTaviRawImage c = Load(cube);
  ASSERT_TRUE(c.IsColour);
  ASSERT_EQ(c.Planes[0].Width(), 512);
  // The cube has no ROWORDER card, so its first stored row is shown on top:
  // it is the bottom-up picture, mirrored against the marked Bayer crop.
  const TTaviRawImage b = Load(cfa);
  // Correlation and not equality, because the other program's colours need not match this
  // debayering sample by sample. The second check is needed as well: a picture that looks alike
  // both ways up would pass the first one in either row order.
  EXPECT_GT(Correlation(Flipped(c.Planes[1]), b.Planes[1]), 0.7);
  EXPECT_LT(Correlation(c.Planes[1], b.Planes[1]), 0.3);
}

TEST(RealFiles, CameraRawThroughLibRaw) {
  TAVI_FIXTURE(dng, "raw/tinydng_colorchart.dng");
  if (!LoadLibRaw()) {
    // rfind with position 0 tests for a beginning. The text after the bracket is left open, as it
    // may differ between machines.
    EXPECT_EQ(LoadError(dng).rfind("LibRaw not found (", 0), 0u);
    return;
  }
  const TTaviRawImage img = Load(dng);
  EXPECT_TRUE(img.IsColour);
  EXPECT_EQ(img.Info, "RAW Canon EOS Kiss X4 1734 x 1156 RGGB, 1 s");
  EXPECT_EQ(img.MaxValue, 15000);
  TAVI_FIXTURE(meta, "raw/exiftool_DNG.dng");
  TTaviCameraRaw raw;
  ASSERT_TRUE(CameraRawInfo(meta, raw));
  EXPECT_EQ(raw.Camera, "Canon EOS 350D");
  EXPECT_EQ(raw.Pattern, "RGGB");
  EXPECT_EQ(raw.Iso, 400);
  TAVI_FIXTURE(nef, "raw/exiftool_Nikon.nef");
  // raw is used again, so this call must replace what the DNG left in it: the pattern changes from
  // RGGB to BGGR.
  ASSERT_TRUE(CameraRawInfo(nef, raw));
  EXPECT_EQ(raw.Pattern, "BGGR");
  EXPECT_NEAR(raw.Exposure, 0.05, 1e-6);
  TTaviImageHeader header;  // the file holds its metadata only
  ASSERT_TRUE(ReadImageHeader(nef, header));
  EXPECT_NEAR(header.Facts.Exposure, 0.05, 1e-6);
  EXPECT_EQ(header.Facts.Bayer, "BGGR");
  TAVI_FIXTURE(cr2, "raw/exiftool_CanonRaw.cr2");
  // After the prefix comes LibRaw's own error text, passed on unchanged.
  EXPECT_EQ(LoadError(cr2), "LibRaw: Unsupported file format or not RAW file");
}
