// Calibration on real camera files: keys from their cards, and masters of a
// bottom-up colour-filter mosaic that calibrate that mosaic's own picture.

#include <gtest/gtest.h>

#include <cmath>

#include "TaviTestSupport.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"

TEST(CalibRealFiles, SeestarFrameGivesItsKey) {
  TAVI_FIXTURE(file, "fits/seestar-s50_NGC7023_20s_GRBG.fit");
  const TTaviFrameKey key = ReadFrameKey(file);
  EXPECT_TRUE(key.Valid);
  EXPECT_EQ(FrameKeyText(key), "Seestar S50 1080x1920 GRBG gain 80 31.1 °C 20 s IRCUT");
}

TEST(CalibRealFiles, BottomUpMosaicMasterCalibratesItsOwnPictureFlat) {
  TAVI_FIXTURE(file, "fits/siril-1.0.6_colorchart_cfa_crop_RGGB_bottom-up.fits");
  TTempDir dir;
  TStringArray frames;
  // Three identical copies combine to the frame itself, whether by mean or by median, so the
  // master must match the picture pixel for pixel.
  for (int i = 0; i < 3; ++i)
    frames.push_back(dir.Write(Format("Darks/d%d.fits", i), ReadAll(file)));
  std::string path, message, error;
  ASSERT_TRUE(BuildMaster(lckDark, frames, "", dir / "lib", path, message, error)) << error;
  std::vector<std::string> cards;
  ASSERT_TRUE(ReadHeaderCards(path, cards));
  std::vector<std::string> keys;
  // Only the card names are kept, in file order, so a card that is added, dropped or moved fails
  // the comparison while its value may change.
  for (const std::string& c : cards) keys.push_back(NameOfLine(c));
  EXPECT_EQ(JoinText(keys, " "),
            "SIMPLE BITPIX NAXIS NAXIS1 NAXIS2 INSTRUME BAYERPAT ROWORDER XBAYROFF YBAYROFF "
            "XBINNING YBINNING "
            "EXPTIME CALKIND CALFRAMS CALMETH CALSIG");
  EXPECT_EQ(LowerCase(ReadFrameKey(path).RowOrder), "bottom-up");

  // A dark made of copies of the frame takes the frame back to its pedestal
  // everywhere, whichever way the rows are stored.
  TTaviCalibMasters masters;
  TTaviCalibFiles files;
  files.Files[lckDark] = {path};
  ASSERT_EQ(PrepareCalibration(files, masters), "");
  EXPECT_TRUE(masters.Dark.IsColour);
  TTaviRawImage image;
  ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
  TDoubleImage plane;
  TTaviChannel used = lcAuto;
  ASSERT_TRUE(ChannelPlane(image, lcGreen, plane, used));
  // Limit 0 switches the saturation test off, so bright pixels are calibrated too; without a bias
  // the dark is not scaled, so the exposure of 1 has no effect.
  ASSERT_TRUE(ApplyCalibration(plane, masters, image.IsColour, used, 0, 1, error)) << error;
  double lo = plane[0][0], hi = plane[0][0];
  for (double v : plane.Samples()) lo = std::min(lo, v), hi = std::max(hi, v);
  // Each pixel v becomes v - v + median, one constant for the whole plane. A master read with its
  // rows flipped would subtract another row's value and leave a spread; the tolerance leaves room
  // for float rounding.
  EXPECT_NEAR(hi - lo, 0, 1e-3);
}

TEST(CalibRealFiles, ColourPlanesAreRefusedAsFrames) {
  TAVI_FIXTURE(file, "fits/siril-1.0.6_colorchart_rgb_crop_naxis3.fits");
  std::string path, message, error;
  TTempDir dir;
  // The same file is passed twice and is counted and reported twice: repeated names are not
  // merged.
  EXPECT_FALSE(BuildMaster(lckFlat, {file, file}, "", dir / "m", path, message, error));
  EXPECT_EQ(error,
            "0 of 2 frames usable: siril-1.0.6_colorchart_rgb_crop_naxis3.fits (colour planes), "
            "siril-1.0.6_colorchart_rgb_crop_naxis3.fits (colour planes)");
}
