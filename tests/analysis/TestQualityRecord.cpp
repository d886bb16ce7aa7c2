// The quality record's text form, the image-use names and the median.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/TaviFrameQuality.h"
#include "analysis/TaviMedian.h"

// A record that was never measured is written as empty text, and blank text reads back as an
// invalid record, so that state survives a round trip.
TEST(QualityText, FreshRecordIsInvalidAndWritesNothing) {
  TTaviFrameQuality q;
  EXPECT_FALSE(q.Valid);
  EXPECT_EQ(q.Stars, 0);
  EXPECT_TRUE(std::isnan(q.Hfr) && std::isnan(q.Sat) && std::isnan(q.Score));
  EXPECT_EQ(QualityToText(q), "");
  EXPECT_FALSE(QualityFromText("  \t ").Valid);
}

TEST(QualityText, FullRecordRoundTripsWithSevenDigits) {
  TTaviFrameQuality q;
  q.Valid = true;
  q.Stars = 187;
  q.Hfr = 2.123456789;
  q.Fwhm = 3.5;
  q.Ecc = 0.12;
  q.Sharp = 0;
  q.Bg = 1234.5;
  q.Noise = 1e-9;
  q.Peak = 65535;
  q.Sat = 0.000125;
  q.Score = kNaN;
  std::string text = QualityToText(q);
  EXPECT_EQ(text,
            "Stars=187;Hfr=2.123457;Fwhm=3.5;Ecc=0.12;Sharp=0;Bg=1234.5;Noise=1e-09;Peak=65535;"
            "Sat=0.000125;Score=");
  TTaviFrameQuality back = QualityFromText(text);
  EXPECT_DOUBLE_EQ(back.Hfr, 2.123457);
  // Hfr is the only value that seven digits shorten, so it is restored before the whole records
  // are compared. Score is NaN on both sides, so the comparison must treat two unknown values as
  // equal.
  back.Hfr = q.Hfr;
  EXPECT_EQ(back, q);
  // An infinite value is written like an unknown one, with nothing after the equals sign.
  q.Fwhm = INFINITY;
  EXPECT_NE(QualityToText(q).find(";Fwhm=;"), std::string::npos);
}

// Keys match in any case and one known field makes the record valid; writing it again lists every
// key, with empty values for the unknown ones.
TEST(QualityText, PartialTextIsValidWithOtherFieldsUnknown) {
  TTaviFrameQuality q = QualityFromText("stars=12;HFR=2.5");
  EXPECT_TRUE(q.Valid);
  EXPECT_EQ(q.Stars, 12);
  EXPECT_EQ(q.Hfr, 2.5);
  EXPECT_TRUE(std::isnan(q.Fwhm) && std::isnan(q.Bg) && std::isnan(q.Score));
  EXPECT_EQ(QualityToText(q), "Stars=12;Hfr=2.5;Fwhm=;Ecc=;Sharp=;Bg=;Noise=;Peak=;Sat=;Score=");
}

// 2.5 gives 2 and 3.5 gives 4, where rounding halves up would give 3 for the first. "1,5" is
// rejected whole, not read as 1.
TEST(QualityText, OddPartsAreIgnoredAndCountsRoundToEven) {
  struct TCase {
    const char* Text;
    int Stars;
    double Hfr;
  } cases[] = {
      {"=5;Stars=2.5", 2, kNaN},           // a part without key is skipped; ties go to even
      {"Stars=3.5;Hfr=abc", 4, kNaN},      // a number that does not parse is unknown
      {"Stars=x;Foo=1;Hfr=1,5", 0, kNaN},  // unknown keys ignored; "," is no separator
      {"garbage", 0, kNaN},                // still a (valid) record
      {" Hfr = 1.25 ;", 0, 1.25},
  };
  for (const TCase& c : cases) {
    TTaviFrameQuality q = QualityFromText(c.Text);
    EXPECT_TRUE(q.Valid) << c.Text;
    EXPECT_EQ(q.Stars, c.Stars) << c.Text;
    // NaN compares unequal even to itself, so an unknown Hfr needs its own check.
    if (std::isnan(c.Hfr)) {
      EXPECT_TRUE(std::isnan(q.Hfr)) << c.Text;
    } else {
      EXPECT_EQ(q.Hfr, c.Hfr) << c.Text;
    }
  }
}

TEST(ImageUse, NamesRoundTripAndUnknownIsUsed) {
  for (TTaviImageUse u : {liuUsed, liuReference, liuRejectedQuality, liuRejectedManual, liuStacked})
    EXPECT_EQ(ImageUseFromName(ImageUseName(u)), u);
  EXPECT_EQ(ImageUseName(liuRejectedQuality), "rejected-quality");
  EXPECT_EQ(ImageUseFromName("Rejected-Manual"), liuRejectedManual);
  // An unrecognised or empty name falls back to liuUsed, so such an image is not excluded.
  EXPECT_EQ(ImageUseFromName("thrown-away"), liuUsed);
  EXPECT_EQ(ImageUseFromName(""), liuUsed);
}

TEST(MedianOfValues, OddEvenEmptyAndUnknown) {
  EXPECT_TRUE(std::isnan(Median({})));
  EXPECT_EQ(Median({5}), 5);
  EXPECT_EQ(Median({3, 1, 2}), 2);
  // An even count averages the middle two: 1, 2, 3, 4 gives (2 + 3) / 2.
  EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(Median({7, kNaN, 1, kNaN, 4}), 4);  // unknown values do not count
  EXPECT_TRUE(std::isnan(Median({kNaN, kNaN})));
  // Descending input would reveal a sort done in place.
  std::vector<double> v = {9, 8, 7};
  Median(v);
  EXPECT_EQ(v, (std::vector<double>{9, 8, 7}));  // the caller's values are untouched
}
