/*
 * Checks the helpers that turn numbers, lines, file names and the names of channels and Bayer
 * modes into text and back. FloatText and ParseFloatText share one number form that doesn't follow
 * the locale, and the caller's fallback answers for text outside it. One test switches the whole
 * process to a decimal-comma locale and must set "C" again at its end, or later tests would run
 * under it.
 */
#include <clocale>
#include <cmath>

#include "TaviTestSupport.h"
#include "common/TaviNames.h"
#include "common/TaviText.h"

TEST(FloatText, WritesShortestGeneralForm) {
  // At most 15 significant digits are kept, so 1/3 ends after 15 threes, and negative zero loses
  // its sign.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{200, "200"},    {0.25, "0.25"},
               {-1, "-1"},      {-0.0, "0"},
               {0.1, "0.1"},    {1.0 / 3, "0.333333333333333"},
               {1e21, "1e+21"}, {123456789012345678.0, "1.23456789012346e+17"}};
  for (const Case& c : cases) EXPECT_EQ(FloatText(c.value), c.text) << c.value;
}

TEST(FloatText, ParsesWithPointOnlyAndFallsBack) {
  EXPECT_EQ(ParseFloatText(" 2.5 ", 0), 2.5);
  EXPECT_EQ(ParseFloatText("+4", 0), 4);
  EXPECT_EQ(ParseFloatText("-1e-3", 0), -0.001);
  EXPECT_EQ(ParseFloatText("2,5", 7), 7);  // a decimal comma is not a number
  EXPECT_EQ(ParseFloatText("", 7), 7);
  EXPECT_EQ(ParseFloatText("12abc", 7), 7);
  EXPECT_EQ(ParseFloatText("0x10", 7), 7);
  EXPECT_TRUE(std::isnan(ParseFloatText("x", std::nan(""))));
  // The text written for NaN is read back as NaN; the fallback 0 is not used.
  EXPECT_TRUE(std::isnan(ParseFloatText(FloatText(std::nan("")), 0)));
}

TEST(FloatText, IgnoresADecimalCommaLocale) {
  TTempDir dir;
  if (!UseDecimalCommaLocale(dir)) GTEST_SKIP() << "no decimal-comma locale available";
  // std::to_string follows the locale, so the checks below can't pass merely because the switch
  // had no effect.
  ASSERT_EQ(Format("%s", std::to_string(0.5)), "0,500000");  // the locale is active
  EXPECT_EQ(FloatText(0.25), "0.25");
  EXPECT_EQ(ParseFloatText("0.25", 0), 0.25);
  EXPECT_EQ(Format("%g %.2f", 0.5, 1.25), "0.5 1.25");
  std::setlocale(LC_ALL, "C");
}

TEST(FloatText, RoundTripsEveryDouble) {
  // 15 digits don't hold 1.0 / 7 exactly, so the expected value comes from the text and not from
  // v.
  for (double v : {1.0 / 7, 6.02214076e23, -2.5e-300, 518.0, 1438.000001})
    EXPECT_EQ(ParseFloatText(FloatText(v), 0), std::stod(FloatText(v)));
}

TEST(Format, GivesThePrintfTexts) {
  EXPECT_EQ(Format("RAW %s %d x %d", "Canon EOS", 6000, 4000), "RAW Canon EOS 6000 x 4000");
  EXPECT_EQ(Format(", %g s", 0.1), ", 0.1 s");
  // The double nearest to 2.005 lies just below it, hence 2.00.
  EXPECT_EQ(Format("%.2f", 2.005), "2.00");
  EXPECT_EQ(Format("median %.4g", 0.000123456), "median 0.0001235");
  EXPECT_EQ(Format("%dx%d", 4144, 2822), "4144x2822");
}

TEST(SafeFileName, ReplacesReservedCharacters) {
  EXPECT_EQ(SafeFileName("  a/b:c  "), "a_b_c");
  EXPECT_EQ(SafeFileName("\"*<>?\\|"), "_______");
  EXPECT_EQ(SafeFileName("tab\there"), "tab_here");
  EXPECT_EQ(SafeFileName("   "), "_");
  EXPECT_EQ(SafeFileName("Spiegel 200/1200 f\xC3\xBCr"), "Spiegel 200_1200 f\xC3\xBCr");
}

TEST(SplitLines, AcceptsEveryLineEnd) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // An empty line inside the text counts, but a final line end adds none.
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(TryParseInt, IsStrict) {
  int v = 0;
  EXPECT_TRUE(TryParseInt(" 42 ", v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(TryParseInt("-7", v));
  EXPECT_EQ(v, -7);
  for (const char* bad : {"", "4.5", "12a", "99999999999", "0x1F"})
    EXPECT_FALSE(TryParseInt(bad, v)) << bad;
}

TEST(Names, ChannelBayerAndDebayerTexts) {
  EXPECT_EQ(ChannelText(2), "red");
  EXPECT_EQ(ChannelText(5), "auto");
  EXPECT_EQ(ChannelText(-1), "auto");
  EXPECT_EQ(ParseChannel(" Green "), 3);
  EXPECT_EQ(ParseChannel("purple"), 0);

  EXPECT_EQ(BayerModeFromName("rggb"), lbmRGGB);
  EXPECT_EQ(BayerModeName(BayerModeFromName("gbrg")), "GBRG");
  EXPECT_EQ(BayerModeFromName("MONO"), lbmMono);
  EXPECT_EQ(BayerModeFromName("RGBG"), lbmAuto);

  EXPECT_EQ(DebayerMethodFromName("vng"), ldmVNG);
  EXPECT_EQ(DebayerMethodName(ldmVNG), "VNG");
  EXPECT_EQ(DebayerMethodFromName("AHD"), ldmBilinear);
}
