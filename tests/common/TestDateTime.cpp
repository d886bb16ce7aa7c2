/*
 * Checks the conversion between date texts, broken-down dates and a day count held as a double,
 * with whole days from 1899-12-30 and the time as the fraction. The value 0 is the answer for an
 * invalid text and has no text itself.
 */
#include <gtest/gtest.h>

#include "common/TaviDateTime.h"

TEST(DateTime, TextRoundTrip) {
  double v = ParseDateTimeText("2024-05-01 21:07:33");
  ASSERT_NE(v, 0);
  EXPECT_EQ(DateTimeText(v), "2024-05-01 21:07:33");
  // Days since 1899-12-30: 2024-05-01 is day 45413.
  EXPECT_EQ(static_cast<long>(v), 45413);
  EXPECT_EQ(DateTimeText(ParseDateTimeText("1899-12-30 00:00:01")), "1899-12-30 00:00:01");
}

TEST(DateTime, RejectsInvalidTexts) {
  for (const char* bad : {"", "2024-05-01 21:07", "2024-02-30 10:00:00", "2023-13-01 10:00:00",
                          "2024-05-01 24:00:00", "2024-05-01 21:60:00", "abcd-05-01 21:07:33"})
    EXPECT_EQ(ParseDateTimeText(bad), 0) << bad;
  EXPECT_NE(ParseDateTimeText("2024-02-29 10:00:00"), 0);
  EXPECT_EQ(ParseDateTimeText("2023-02-29 10:00:00"), 0);
}

TEST(DateTime, ZeroHasNoText) { EXPECT_EQ(DateTimeText(0), ""); }

TEST(DateTime, DecodeDoesNotLoseASecondToRounding) {
  // 23:59:59 is a fraction just below 1 that a double cannot hold exactly; plain truncation could
  // give 58 seconds.
  TTaviDateParts p{2026, 12, 21, 23, 59, 59, 0};
  double v = 0;
  ASSERT_TRUE(TryEncodeDateTime(p, v));
  TTaviDateParts back = DecodeDateTime(v);
  EXPECT_EQ(back.Hour, 23);
  EXPECT_EQ(back.Minute, 59);
  EXPECT_EQ(back.Second, 59);
  EXPECT_EQ(back.Day, 21);
}

TEST(DateTime, UnixEpochMapsToItsDay) {
  EXPECT_DOUBLE_EQ(UnixTimeToUtc(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixTimeToUtc(86400 / 2), 25569.5);
}
