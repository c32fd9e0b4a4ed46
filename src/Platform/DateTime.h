#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The stored form of a date and time (databases, configuration): days since 1899-12-30 00:00 as a
// double, the fraction being the time of day. Before 1899-12-30 the value is negative and the
// fraction's magnitude is still the time of day: -1.25 is 1899-12-29 06:00, and -0.5 is
// 1899-12-30 12:00 like 0.5. Values carry whole milliseconds; finer parts are rounded.
using TDateTime = double;

// Day 25569 is 1970-01-01.
inline constexpr double UnixEpochDateTime = 25569.0;

struct TDateTimeParts
{
    int Year = 1899;
    int Month = 12; // 1..12
    int Day = 30;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    bool operator==(const TDateTimeParts&) const = default;
};

// Raises EQuendleError for a field out of range (year 1..9999, real calendar dates, 0..23:59:59.999).
TDateTime EncodeDateTime(const TDateTimeParts& aParts);
TDateTime EncodeDate(int aYear, int aMonth, int aDay);
// Raises EQuendleError for a value outside years 1..9999, NaN or infinity.
TDateTimeParts DecodeDateTime(TDateTime aValue);

// The stored value taken as UTC, or as the machine's local time.
std::chrono::system_clock::time_point DateTimeUtcToTimePoint(TDateTime aValue);
std::chrono::system_clock::time_point DateTimeLocalToTimePoint(TDateTime aValue);
TDateTime TimePointToDateTimeUtc(std::chrono::system_clock::time_point aTime);
TDateTime TimePointToDateTimeLocal(std::chrono::system_clock::time_point aTime);

// The current time: local (what the system stores as "now") and UTC.
TDateTime NowLocal();
TDateTime NowUtc();

// "yyyy-mm-dd hh:nn:ss" (seconds truncated, not rounded: 12:00:59.999 shows 12:00:59).
std::string FormatDateTime(TDateTime aValue);

// Reads "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss" exactly; false for any other text or an invalid date.
bool TryParseDateTime(std::string_view aText, TDateTime& aValue);
