#pragma once
// Date-time values: days since 1899-12-30 as a double (local time unless
// said otherwise), their 19-character text form, and a monotonic tick.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

struct TTaviDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// False when the parts do not form a valid date and time.
bool TryEncodeDateTime(const TTaviDateParts& parts, double& value);
TTaviDateParts DecodeDateTime(double value);

double NowLocal();
double NowUtc();
// A file system time (seconds + nanoseconds since 1970 UTC) as a date-time.
double UnixTimeToLocal(std::time_t seconds, long nanoseconds = 0);
double UnixTimeToUtc(std::time_t seconds, long nanoseconds = 0);

// "2024-05-01 21:07:33"; empty for 0.
std::string DateTimeText(double value);
// The inverse; 0 for a text that is shorter than 19 characters or not a valid
// date and time.
double ParseDateTimeText(std::string_view text);

// Milliseconds of a monotonic clock, for time limits.
uint64_t TickCountMs();
