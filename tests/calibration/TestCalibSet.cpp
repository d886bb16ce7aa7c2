// The in-memory master set: combining, flat levels, the state key, the
// description and its failures; applying it to a light's plane.

#include <gtest/gtest.h>
#include <utime.h>

#include <cmath>
#include <limits>
#include <random>

#include "TaviTestSupport.h"
#include "calibration/TaviCalibration.h"
#include "common/TaviError.h"
#include "common/TaviFiles.h"
#include "common/TaviText.h"
#include "imaging/TaviFitsWriter.h"
#include "imaging/TaviImageStats.h"

namespace {

// Writes a FITS file of one constant value. The EXPTIME card is added only for an exposure above
// 0, so the default gives a master without a known exposure. After a failed write the path is
// returned all the same.
std::string Master(const TTempDir& dir, const std::string& name, int w, int h, double value,
                   double exposure = 0) {
  std::string error;
  std::vector<std::string> cards;
  if (exposure > 0) cards.push_back(FitsCardFloat("EXPTIME", exposure));
  EXPECT_TRUE(WriteFitsFloat(dir / name, TDoubleImage(w, h, value), cards, error)) << error;
  return dir / name;
}

TTaviRawImage Mono(int w, int h, double value) {
  TTaviRawImage img;
  img.Planes[0] = TDoubleImage(w, h, value);
  return img;
}

// A kind may be listed more than once: its files pile up in the order given, which matters because
// the first file sets the size the later ones are compared with.
TTaviCalibFiles Files(std::initializer_list<std::pair<TTaviCalibKind, std::string>> list) {
  TTaviCalibFiles f;
  for (const auto& [kind, file] : list) f.Files[kind].push_back(file);
  return f;
}

// Sets access and modification time to whole seconds without touching the content. ASSERT needs a
// void function and on failure leaves only this helper, not the calling test.
void Touch(const std::string& path, time_t seconds) {
  struct utimbuf t = {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

// A set with the given planes as masters (mono, 4 x 3).
TTaviCalibMasters SetOf(const TDoubleImage* dark, const TDoubleImage* bias,
                        const TDoubleImage* flat) {
  // The exposures are not filled in here; a test that needs dark scaling sets them itself.
  TTaviCalibMasters m;
  if (dark) m.Dark.Planes[0] = *dark, m.HasDark = true;
  if (bias) m.Bias.Planes[0] = *bias, m.HasBias = true;
  if (flat) m.Flat.Planes[0] = *flat, m.HasFlat = true;
  m.Valid = m.HasDark || m.HasBias || m.HasFlat;
  return m;
}

}  // namespace

TEST(CalibSet, CombiningOneTwoAndMoreFiles) {
  std::string text;
  std::vector<TTaviRawImage> images = {Mono(2, 1, 1)};
  EXPECT_EQ(CombineCalibFrames(images, text).Planes[0][0][0], 1);
  EXPECT_EQ(text, "1 file");
  images.push_back(Mono(2, 1, 4));
  EXPECT_EQ(CombineCalibFrames(images, text).Planes[0][0][1], 2.5);
  EXPECT_EQ(text, "2 files, mean");
  images.push_back(Mono(2, 1, 100));
  // 1, 4, 100: the middle value is 4, where a mean would give 35, so one outlier does not pull the
  // result.
  EXPECT_EQ(CombineCalibFrames(images, text).Planes[0][0][0], 4);
  EXPECT_EQ(text, "3 files, median");
  images.push_back(Mono(2, 1, 10));
  // An even count takes the mean of the two middle values: 1, 4, 10, 100 gives (4 + 10) / 2 = 7.
  EXPECT_EQ(CombineCalibFrames(images, text).Planes[0][0][0], 7);
  EXPECT_EQ(text, "4 files, median");
  // Colour: every plane combined by itself.
  std::vector<TTaviRawImage> colour(3);
  for (int i = 0; i < 3; ++i) {
    colour[i].IsColour = true;
    for (int p = 0; p < 3; ++p) colour[i].Planes[p] = TDoubleImage(1, 1, 10.0 * p + i);
  }
  const TTaviRawImage c = CombineCalibFrames(colour, text);
  EXPECT_TRUE(c.IsColour);
  // Plane 2 holds 20, 21 and 22, median 21; pooling all nine values of the three planes would give
  // 11.
  EXPECT_EQ(c.Planes[2][0][0], 21);
}

TEST(CalibSet, MedianLevelSamplesAGridAndNormaliseFlatCountsDarkPixels) {
  TDoubleImage big(3000, 3000, 100.0);  // step 3: only multiples of 3 are sampled
  for (int y = 0; y < 3000; y += 3)
    for (int x = 0; x < 3000; x += 3) big[y][x] = 5;
  // Just one pixel in nine is 5, so a median over all pixels would be 100. Getting 5 shows that
  // the grid starts at 0 and steps by 3 in both directions.
  EXPECT_EQ(MedianLevel(big), 5);
  TDoubleImage small(3, 1, 0.0);
  small[0][0] = 2, small[0][1] = NAN, small[0][2] = 4;
  // NaN is left out before the median is taken: 2 and 4 give 3. An image without pixels gives 0
  // instead of failing.
  EXPECT_EQ(MedianLevel(small), 3);
  EXPECT_EQ(MedianLevel(TDoubleImage()), 0);

  TDoubleImage flat(10, 10, 200.0);
  flat[0][0] = 9;    // 4.5 %: uncorrected
  flat[0][1] = 11;   // 5.5 %: corrected
  flat[0][2] = NAN;  // uncorrected
  double level = 0;
  int32_t uncorrected = 0;
  NormaliseFlat(flat, level, uncorrected);
  EXPECT_EQ(level, 200);
  EXPECT_EQ(uncorrected, 2);
  // An uncorrected pixel gets the divisor 1, which leaves the light unchanged there; dividing by 9
  // / 200 = 0.045 would multiply it by about 22.
  EXPECT_EQ(flat[0][0], 1);
  EXPECT_DOUBLE_EQ(flat[0][1], 0.055);
  EXPECT_EQ(flat[0][2], 1);
  TDoubleImage empty(4, 4, 0.0);
  EXPECT_THROW(NormaliseFlat(empty, level, uncorrected), TTaviError);
}

TEST(CalibSet, PreparedOnceAndAgainOnlyWhenAFileChanges) {
  TTempDir dir;
  const std::string dark = Master(dir, "dark.fits", 32, 24, 500, 300);
  const std::string bias = Master(dir, "bias.fits", 32, 24, 100);
  const std::string flat = Master(dir, "flat.fits", 32, 24, 2100);
  const std::string flatDark = Master(dir, "fd.fits", 32, 24, 100);
  const TTaviCalibFiles files =
      Files({{lckDark, dark}, {lckBias, bias}, {lckFlat, flat}, {lckFlatDark, flatDark}});
  TTaviCalibMasters m;
  ASSERT_EQ(PrepareCalibration(files, m), "");
  EXPECT_TRUE(m.Valid && m.HasDark && m.HasBias && m.HasFlat);
  EXPECT_EQ(m.Description, "dark (1 file), bias (1 file), flat (1 file, flat dark 1 file)");
  EXPECT_EQ(m.DarkExposure, 300);
  EXPECT_EQ(m.BiasExposure, 0);
  EXPECT_EQ(m.Flat.Planes[0][2][3], 1);  // (2100 - 100) / 2000
  EXPECT_EQ(m.Flat.MaxValue, 0);
  EXPECT_EQ(m.FilesLoaded, 4);

  EXPECT_EQ(PrepareCalibration(files, m), "");
  EXPECT_EQ(m.FilesLoaded, 4);  // nothing loaded the second time
  // Only the time stamp changes, not the content, and all four files are read again, 4 + 4 = 8:
  // the set is rebuilt as a whole, not master by master.
  Touch(flat, 1700000000);
  EXPECT_EQ(PrepareCalibration(files, m), "");
  EXPECT_EQ(m.FilesLoaded, 8);
  EXPECT_TRUE(m.Valid);
  EXPECT_NE(m.StateKey.find("Flat:" + flat + "@"), std::string::npos);
}

TEST(CalibSet, DescriptionWarnsOfFlatsWithNothingSubtracted) {
  TTempDir dir;
  TDoubleImage flatPlane(40, 20, 1000.0);
  // Three of 800 pixels do not move the median of 1000, so each dust pixel normalises to 10 / 1000
  // = 0.01 and stays uncorrected.
  for (int x = 0; x < 3; ++x) flatPlane[0][x] = 10;  // dust: below 5 %
  std::string error;
  ASSERT_TRUE(WriteFitsFloat(dir / "flat.fits", flatPlane, {}, error));
  const std::string flat2 = Master(dir, "flat2.fits", 40, 20, 3000);
  TTaviCalibMasters m;
  EXPECT_EQ(PrepareCalibration(Files({{lckFlat, dir / "flat.fits"}}), m), "");
  EXPECT_EQ(m.Description,
            "flat (1 file, no flat dark) - WARNING: flat without flat dark or bias, the vignetting "
            "is under-corrected (add flat darks or bias frames), 3 flat pixels not corrected");
  EXPECT_EQ(m.FlatUncorrected, 3);
  // Two flats of other brightness count alike: the mean of the normalised flats.
  TTaviCalibFiles two = Files({{lckFlat, dir / "flat.fits"}, {lckFlat, flat2}});
  EXPECT_EQ(PrepareCalibration(two, m), "");
  EXPECT_NE(m.Description.find("flat (2 files, mean, no flat dark)"), std::string::npos);
  // Each flat is divided by its own level first, 10 / 1000 = 0.01 and 3000 / 3000 = 1, mean 0.505.
  // The 5 % test comes after the combining: done per file, it would have set the dust pixel to 1
  // and the mean to 1.
  EXPECT_DOUBLE_EQ(m.Flat.Planes[0][0][0], (0.01 + 1) / 2);
  EXPECT_EQ(m.FlatUncorrected, 0);
}

TEST(CalibSet, FailuresLeaveNoMastersAndAreRemembered) {
  TTempDir dir;
  const std::string dark = Master(dir, "dark.fits", 32, 24, 500);
  const std::string dark9 = Master(dir, "dark9.fits", 33, 24, 500);
  const std::string bias9 = Master(dir, "bias9.fits", 33, 24, 100);
  const std::string flat = Master(dir, "flat.fits", 32, 24, 300);
  const std::string flat9 = Master(dir, "flat9.fits", 33, 24, 300);
  const std::string bright = Master(dir, "bright.fits", 32, 24, 400);
  const std::string bias = Master(dir, "bias.fits", 32, 24, 100);
  // Error holds the start of the expected message, not necessarily all of it: for the broken FITS
  // file only the name of the kind is compared, as the rest comes from reading the file.
  struct TCase {
    TTaviCalibFiles Files;
    std::string Error;
  };
  const TCase cases[] = {
      {Files({}), "No calibration frame chosen."},
      {Files({{lckDark, dir / "gone.fits"}}), "Dark: file not found - gone.fits"},
      {Files({{lckDark, dark}, {lckDark, dark9}}),
       "Dark: dark9.fits is 33 x 24 mono, the first file 32 x 24 mono"},
      {Files({{lckDark, dark}, {lckBias, bias9}}),
       "Bias 33 x 24 mono differs from the dark 32 x 24 mono"},
      {Files({{lckFlat, flat}, {lckFlatDark, bright}}),
       "Flat flat.fits: level (median -100) not positive - flat dark brighter than the flat, or an "
       "empty flat?"},
      {Files({{lckFlat, flat}, {lckFlatDark, Master(dir, "fd9.fits", 33, 24, 1)}}),
       "Flat dark 33 x 24 mono differs from the flat 32 x 24 mono"},
      {Files({{lckDark, dark}, {lckFlat, flat9}}),
       "Flat 33 x 24 mono differs from the dark 32 x 24 mono"},
      // A bias of another size is not subtracted from the flat, and cannot calibrate it either.
      {Files({{lckBias, bias}, {lckFlat, flat9}}),
       "Flat 33 x 24 mono differs from the bias 32 x 24 mono"},
      {Files({{lckDark, dir.Write("bad.fits", "SIMPLE")}}), "Dark: "},
      {Files({{lckDark, Master(dir, "nan.fits", 32, 24, kNaN)}, {lckFlat, flat}}),
       "Dark: no values: every pixel is NaN or infinite - nan.fits"},
  };
  for (const TCase& c : cases) {
    TTaviCalibMasters m;
    const std::string error = PrepareCalibration(c.Files, m);
    EXPECT_EQ(error.substr(0, c.Error.size()), c.Error);
    EXPECT_EQ(m.LastError, error);
    EXPECT_FALSE(m.Valid || m.HasDark || m.HasBias || m.HasFlat) << c.Error;
    // The second call finds the same state key, so it must return the stored error and read no
    // file; the count is compared with the first call's because that one may have read some before
    // failing.
    const int64_t loaded = m.FilesLoaded;
    EXPECT_EQ(PrepareCalibration(c.Files, m), error);  // remembered with its key
    EXPECT_EQ(m.FilesLoaded, loaded);
  }
}

TEST(CalibSet, DarkScaleFollowsTheExposures) {
  const struct {
    double Dark, Bias, Light, Scale;
  } cases[] = {{600, 0, 300, 0.5}, {305, 0, 300, 1},
               {300, 0, 0, 1},     {60, 0.001, 120, (120 - 0.001) / (60 - 0.001)},
               {0, 0, 300, 1},     {10, 10, 300, 1},
               {10, -1, 300, 1},   {600, 0, 306, 306.0 / 600},
               {600, 0, kNaN, 1},  {kNaN, 0, 300, 1},
               {600, kNaN, 300, 1}};  // an unknown exposure counts as none
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(DarkScale(c.Dark, c.Bias, c.Light), c.Scale) << c.Dark << " " << c.Light;
}

TEST(CalibSet, ApplyingDarkBiasAndFlatToAPlane) {
  TDoubleImage dark(4, 3, 700.0), bias(4, 3, 100.0), flat(4, 3, 0.5);
  TTaviCalibMasters m = SetOf(&dark, &bias, &flat);
  m.DarkExposure = 600;
  m.BiasExposure = 0;
  TDoubleImage light(4, 3, 1000.0);
  // At 99.5 % of the limit 65535 passed below, the pixel already counts as saturated and returns
  // unchanged; a value calculated from a clipped reading would mean nothing.
  light[0][0] = 65535 * 0.995;  // saturated: kept
  light[0][1] = NAN;            // kept
  light[0][2] = 100;            // (100 - 400) / 0.5 + 400 < 0: 0
  std::string error;
  ASSERT_TRUE(ApplyCalibration(light, m, false, lcLuminance, 65535, 300, error)) << error;
  // D = (700 - 100) * 0.5 + 100 = 400, pedestal = 400.
  EXPECT_EQ(light[1][1], (1000 - 400) / 0.5 + 400);
  EXPECT_EQ(light[0][0], 65535 * 0.995);
  EXPECT_TRUE(std::isnan(light[0][1]));
  EXPECT_EQ(light[0][2], 0);

  TDoubleImage high(4, 3, 65535.0);
  ASSERT_TRUE(ApplyCalibration(high, m, false, lcLuminance, 0, 300, error));  // no limit
  EXPECT_EQ(high[2][3], (65535 - 400) / 0.5 + 400);

  // Only a dark: unscaled, with its median as pedestal; only a flat: divided.
  TTaviCalibMasters darkOnly = SetOf(&dark, nullptr, nullptr);
  darkOnly.DarkExposure = 600;
  TDoubleImage p(4, 3, 1000.0);
  ASSERT_TRUE(ApplyCalibration(p, darkOnly, false, lcLuminance, 0, 300, error));
  EXPECT_EQ(p[2][2], 1000);
  TTaviCalibMasters flatOnly = SetOf(nullptr, nullptr, &flat);
  TDoubleImage q(4, 3, 10.0);
  ASSERT_TRUE(ApplyCalibration(q, flatOnly, false, lcLuminance, 0, 300, error));
  // Without a dark or bias there is nothing to subtract and no pedestal to add: 10 / 0.5 = 20.
  EXPECT_EQ(q[1][1], 20);
}

TEST(CalibSet, ApplyingFailsWithoutChangingThePlane) {
  TDoubleImage dark(4, 3, 700.0), flat(4, 3, 0.5), flat5(5, 3, 1.0);
  TTaviCalibMasters colourDark = SetOf(&dark, nullptr, nullptr);
  colourDark.Dark.IsColour = true;
  TTaviCalibMasters failed;
  failed.LastError = "Dark: file not found - d.fits";
  struct TCase {
    TTaviCalibMasters Set;
    int Width;
    std::string Error;
  };
  const TCase cases[] = {
      {TTaviCalibMasters(), 4, "no calibration frame"},
      {failed, 4, "Dark: file not found - d.fits"},
      {colourDark, 4, "colour / mono differs from the image"},
      {SetOf(&dark, nullptr, nullptr), 5,
       "the dark frame has a different size (4 x 3, image 5 x 3)"},
      {SetOf(&dark, nullptr, &flat5), 4, "the flat has a different size (5 x 3, image 4 x 3)"},
      {SetOf(nullptr, nullptr, &flat), 5, "the flat has a different size (4 x 3, image 5 x 3)"},
  };
  for (const TCase& c : cases) {
    TDoubleImage plane(c.Width, 3, 1000.0);
    const TDoubleImage before = plane;
    std::string error;
    EXPECT_FALSE(ApplyCalibration(plane, c.Set, false, lcLuminance, 0, 300, error));
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(plane, before);
  }
}

// A calibrated plane without a single value is of no use to anything that
// measures it: refused with the reason.
TEST(CalibSet, ApplyingThatLeavesNoValuesFails) {
  TDoubleImage dark(2, 1, 700.0);
  // The dark has no value at x = 0 and the image none at x = 1. Each holds one value, but no pixel
  // has both, so the difference is NaN everywhere.
  dark[0][0] = kNaN;
  const TTaviCalibMasters set = SetOf(&dark, nullptr, nullptr);
  TDoubleImage plane(2, 1, 1000.0);
  plane[0][1] = kNaN;
  std::string error;
  EXPECT_FALSE(ApplyCalibration(plane, set, false, lcLuminance, 0, 300, error));
  EXPECT_EQ(error,
            "no values after calibration: every pixel is NaN or infinite (the masters have none "
            "where the image has)");
  TDoubleImage nothing(2, 1, kNaN);
  EXPECT_FALSE(ApplyCalibration(nothing, set, false, lcLuminance, 0, 300, error));
  EXPECT_EQ(error, "the image has no values: every pixel is NaN or infinite");
  TDoubleImage some(2, 1, 1000.0);
  ASSERT_TRUE(ApplyCalibration(some, set, false, lcLuminance, 0, 300, error)) << error;
  // One usable pixel is enough for success. The pedestal is the median of the dark's finite
  // values, 700, so 1000 - 700 + 700 remains.
  EXPECT_EQ(some[0][1], 1000.0);
}

TEST(CalibSet, ColourMastersAreReducedToTheLightsChannel) {
  TTaviRawImage master;
  master.IsColour = true;
  for (int p = 0; p < 3; ++p) master.Planes[p] = TDoubleImage(2, 2, 10.0 * (p + 1));
  // A colour master gives the plane of the asked channel, or luminance when the channel is lcAuto;
  // a mono master gives its one plane whatever is asked.
  TDoubleImage red = MasterPlane(master, lcRed), autoPlane = MasterPlane(master, lcAuto),
               lum = MasterPlane(master, lcLuminance);
  EXPECT_EQ(red[0][0], 10);
  EXPECT_EQ(autoPlane, lum);
  EXPECT_EQ(MasterPlane(Mono(2, 2, 3), lcRed)[1][1], 3);

  TTaviCalibMasters m;
  m.Dark = master;
  m.HasDark = m.Valid = true;
  TDoubleImage plane(2, 2, 100.0);
  std::string error;
  ASSERT_TRUE(ApplyCalibration(plane, m, true, lcGreen, 0, 0, error)) << error;
  EXPECT_EQ(plane[0][0], 100);  // 100 - 20 + pedestal 20
  TDoubleImage d, f;
  EffectiveDark(m, lcBlue, 0, d, f);
  EXPECT_EQ(d[1][0], 30);
  // Without a flat the divisor plane is empty, not filled with ones: a caller must test for it
  // before dividing.
  EXPECT_TRUE(f.Empty());
}

TEST(CalibSet, ApplyingUsesTheEffectiveDarkAndItsMedianAsPedestal) {
  // Large enough for a sampling grid of several pixels; a dark with structure.
  const int w = 1500, h = 1000;
  TDoubleImage dark(w, h), bias(w, h), flat(w, h);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> noise(0, 100);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bias[y][x] = 1000 + (x * 13 + y * 7) % 17;
      dark[y][x] = bias[y][x] + 50 + noise(rng);
      flat[y][x] = 0.7 + ((x + 3 * y) % 50) / 100.0;
    }
  TTaviCalibMasters m = SetOf(&dark, &bias, &flat);
  m.DarkExposure = 600;
  m.BiasExposure = 0.5;
  TDoubleImage d, f;
  EffectiveDark(m, lcLuminance, 200, d, f);
  // The bias exposure is taken off both times: 199.5 / 599.5, about 0.333.
  const double s = (200 - 0.5) / (600 - 0.5);
  EXPECT_NEAR(d[10][20], (dark[10][20] - bias[10][20]) * s + bias[10][20], 1e-9);
  // The pedestal is the median of the scaled dark d, not of the dark master, whose median lies
  // higher since the part above the bias is cut to a third.
  const double pedestal = Percentile(d, 50);
  TDoubleImage light(w, h, 3000.0);
  std::string error;
  ASSERT_TRUE(ApplyCalibration(light, m, false, lcLuminance, 0, 200, error)) << error;
  for (const auto& [x, y] : {std::pair{0, 0}, {777, 333}, {w - 1, h - 1}})
    EXPECT_NEAR(light[y][x], (3000 - d[y][x]) / f[y][x] + pedestal, 1e-9) << x << "," << y;
}
