/*
 * Converts between calendar parts, text, system clock times and a day count held as a double. The
 * calendar arithmetic works in whole days since 1970-01-01, and kUnixEpochDays shifts between that
 * count and the double's. Parsing passes through the encoder's range checks, formatting through
 * the decoder's rounding. Local times are made by adding the zone offset to the seconds before the
 * conversion.
 */
#include "common/TaviDateTime.h"

#include <chrono>
#include <cmath>

#include "common/TaviText.h"

namespace {

constexpr double kMsPerDay = 86400000.0;
// Days from 1970-01-01 to 1899-12-30.
constexpr long long kUnixEpochDays = 25569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so a leap day comes last in its year. 1970-01-01 falls into year
  // 1969: era 4, yoe 369, doy 306, doe 135080, and 4 x 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil; the divisions by 1460, 36524 and 146096 take out the leap days
// before the year is found.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

double FromEpochMs(long long ms) {
  return static_cast<double>(kUnixEpochDays) + static_cast<double>(ms) / kMsPerDay;
}

bool ParseFixedInt(std::string_view text, size_t pos, size_t len, int& value) {
  return TryParseInt(text.substr(pos, len), value);
}

}  // namespace

// Leaves value alone on failure. The month is checked before the day, because DaysInMonth indexes
// its table with it. 2024-05-01 12:00 gives 45413.5.
bool TryEncodeDateTime(const TTaviDateParts& p, double& value) {
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
      p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
    return false;
  long long days = DaysFromCivil(p.Year, p.Month, p.Day) + kUnixEpochDays;
  long long ms = ((p.Hour * 60LL + p.Minute) * 60LL + p.Second) * 1000LL + p.Millisecond;
  value = static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
  return true;
}

TTaviDateParts DecodeDateTime(double value) {
  TTaviDateParts p;
  // Round to whole milliseconds first, so 21:07:33 does not come out as 21:07:32.999.
  long long totalMs = std::llround(value * kMsPerDay);
  long long days = totalMs / 86400000LL;
  long long ms = totalMs % 86400000LL;
  // Division truncates toward zero, so a negative value needs a borrow: -0.25 gives day 0 and
  // -21600000 ms, corrected to day -1 and 18:00, which is 1899-12-29 18:00.
  if (ms < 0) {
    ms += 86400000LL;
    --days;
  }
  CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Millisecond = static_cast<int>(ms % 1000);
  return p;
}

double UnixTimeToUtc(std::time_t seconds, long nanoseconds) {
  return FromEpochMs(static_cast<long long>(seconds) * 1000 + nanoseconds / 1000000);
}

double UnixTimeToLocal(std::time_t seconds, long nanoseconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is the offset in force at that moment, summer time included.
  return UnixTimeToUtc(seconds + local.tm_gmtoff, nanoseconds);
}

double NowUtc() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return FromEpochMs(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

double NowLocal() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return UnixTimeToLocal(static_cast<std::time_t>(ms / 1000),
                         static_cast<long>(ms % 1000) * 1000000);
}

std::string DateTimeText(double value) {
  if (value == 0 || std::isnan(value)) return std::string();
  TTaviDateParts p = DecodeDateTime(value);
  return Format("%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second);
}

// Reads the numbers at fixed positions and ignores the characters between them and anything after
// the 19th. 2023-02-29 yields 0.
double ParseDateTimeText(std::string_view text) {
  if (text.size() < 19) return 0;
  TTaviDateParts p;
  if (!ParseFixedInt(text, 0, 4, p.Year) || !ParseFixedInt(text, 5, 2, p.Month) ||
      !ParseFixedInt(text, 8, 2, p.Day) || !ParseFixedInt(text, 11, 2, p.Hour) ||
      !ParseFixedInt(text, 14, 2, p.Minute) || !ParseFixedInt(text, 17, 2, p.Second))
    return 0;
  double value = 0;
  return TryEncodeDateTime(p, value) ? value : 0;
}

// The steady clock's start point is arbitrary, so only differences between two calls mean
// something.
uint64_t TickCountMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
