/*
 * Converts between the stored day-count double, calendar fields, system clock time points and
 * text. The conversions meet in a pair of whole numbers, the day since 1899-12-30 and the
 * millisecond of that day. ToDayAndMs splits a double into this pair and FromDayAndMs joins it
 * again, so the sign rule for early dates lives in those two. DaysFromCivil and CivilFromDays do
 * the calendar work counting from 1970, and UnixEpochDay shifts between the two day counts.
 * Encoding and decoding raise EQuendleError for values out of range, while TryParseDateTime checks
 * first and returns false.
 */
#include "Platform/DateTime.h"

#include "Platform/Exceptions.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int64_t MSecsPerDay = 86'400'000;
constexpr int64_t UnixEpochDay = 25569;
// 0001-01-01 and 9999-12-31 as days since 1899-12-30.
constexpr int64_t MinDay = -693593;
constexpr int64_t MaxDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, which puts the leap day at its end. January and February
    // thus belong to the year before: 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year. For z = 0 it finds era 4, doe
// 135080, yoe 369, doy 306 and mp 10, which is January 1; the year goes up by one for January and
// February, giving 1970.
void CivilFromDays(int64_t z, int& aYear, int& aMonth, int& aDay)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    aDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    aMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    aYear = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (aMonth <= 2));
}

bool IsLeapYear(int aYear)
{
    return (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
}

// aMonth must be 1..12, as it indexes the table; ValidDate tests the month before it calls this.
int DaysInMonth(int aYear, int aMonth)
{
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return aMonth == 2 && IsLeapYear(aYear) ? 29 : Days[aMonth - 1];
}

bool ValidDate(int aYear, int aMonth, int aDay)
{
    return aYear >= 1 && aYear <= 9999 && aMonth >= 1 && aMonth <= 12 && aDay >= 1 &&
           aDay <= DaysInMonth(aYear, aMonth);
}

bool ValidTime(const TDateTimeParts& p)
{
    return p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 && p.Minute < 60 && p.Second >= 0 && p.Second < 60 &&
           p.Millisecond >= 0 && p.Millisecond < 1000;
}

int64_t DayOf(int aYear, int aMonth, int aDay)
{
    return DaysFromCivil(aYear, static_cast<unsigned>(aMonth), static_cast<unsigned>(aDay)) + UnixEpochDay;
}

// Before day 0 the time of day is subtracted, so that the fraction's magnitude stays the time.
TDateTime FromDayAndMs(int64_t aDay, int64_t aMsOfDay)
{
    const double time = static_cast<double>(aMsOfDay) / static_cast<double>(MSecsPerDay);
    const auto day = static_cast<double>(aDay);
    // Day 0 takes the plus branch, so 1899-12-30 12:00 is written as 0.5, not -0.5, though
    // ToDayAndMs reads both.
    return aDay >= 0 ? day + time : day - time;
}

void ToDayAndMs(TDateTime aValue, int64_t& aDay, int64_t& aMsOfDay)
{
    // A coarse check before the conversion to an integer, which NaN or a huge value would not
    // survive. The extra day on each side leaves room for the time: -693593.75 is 0001-01-01
    // 18:00. The exact check follows after rounding.
    if (!std::isfinite(aValue) || aValue < static_cast<double>(MinDay - 1) || aValue > static_cast<double>(MaxDay + 1))
        throw EQuendleError(fmt::format("Invalid date-time value {}", aValue));
    const auto ms = static_cast<int64_t>(std::llround(aValue * static_cast<double>(MSecsPerDay)));
    // Division and remainder both cut toward zero, which fits the sign rule. -1.25 is -108,000,000
    // ms, so the day is -1 and the remainder's magnitude 21,600,000 ms, or 06:00.
    aDay = ms / MSecsPerDay;
    aMsOfDay = std::llabs(ms % MSecsPerDay);
    if (aDay < MinDay || aDay > MaxDay)
        throw EQuendleError(fmt::format("Invalid date-time value {}", aValue));
}

// Division rounding down, where C++ rounds toward zero. FloorDiv(-1, 1000) is -1, not 0, so the
// remainder left for times before 1970 is never negative.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Expects aMsOfDay in 0..86,399,999. For example, 49,530,250 gives 13:45:30.250.
TDateTimeParts PartsFromDayAndMs(int64_t aDay, int64_t aMsOfDay)
{
    TDateTimeParts p;
    CivilFromDays(aDay - UnixEpochDay, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(aMsOfDay / 3'600'000);
    p.Minute = static_cast<int>(aMsOfDay / 60'000 % 60);
    p.Second = static_cast<int>(aMsOfDay / 1000 % 60);
    p.Millisecond = static_cast<int>(aMsOfDay % 1000);
    return p;
}

int64_t MsOfDay(const TDateTimeParts& p)
{
    return ((int64_t(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
}

int64_t UnixMs(std::chrono::system_clock::time_point aTime)
{
    // Rounding comes before any splitting, so a carry reaches the higher fields: 23:59:59.9996
    // becomes midnight of the next day.
    return std::chrono::round<std::chrono::milliseconds>(aTime.time_since_epoch()).count();
}

} // namespace

TDateTime EncodeDateTime(const TDateTimeParts& aParts)
{
    if (!ValidDate(aParts.Year, aParts.Month, aParts.Day) || !ValidTime(aParts))
        throw EQuendleError(fmt::format("Invalid date-time {:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", aParts.Year,
                                        aParts.Month, aParts.Day, aParts.Hour, aParts.Minute, aParts.Second,
                                        aParts.Millisecond));
    return FromDayAndMs(DayOf(aParts.Year, aParts.Month, aParts.Day), MsOfDay(aParts));
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay)
{
    // The time fields keep their defaults, so the result is midnight.
    TDateTimeParts parts;
    parts.Year = aYear;
    parts.Month = aMonth;
    parts.Day = aDay;
    return EncodeDateTime(parts);
}

TDateTimeParts DecodeDateTime(TDateTime aValue)
{
    int64_t day, ms;
    ToDayAndMs(aValue, day, ms);
    return PartsFromDayAndMs(day, ms);
}

std::chrono::system_clock::time_point DateTimeUtcToTimePoint(TDateTime aValue)
{
    int64_t day, ms;
    ToDayAndMs(aValue, day, ms);
    return std::chrono::system_clock::time_point(std::chrono::milliseconds((day - UnixEpochDay) * MSecsPerDay + ms));
}

std::chrono::system_clock::time_point DateTimeLocalToTimePoint(TDateTime aValue)
{
    const TDateTimeParts p = DecodeDateTime(aValue);
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    tm.tm_isdst = -1; // let the zone rules decide
    const std::time_t seconds = std::mktime(&tm);
    // mktime knows whole seconds only, so the milliseconds are added afterwards.
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(p.Millisecond);
}

TDateTime TimePointToDateTimeUtc(std::chrono::system_clock::time_point aTime)
{
    const int64_t ms = UnixMs(aTime);
    // One millisecond before 1970 has ms = -1: the floor gives day -1, stored as 25568, and the
    // rest is 86,399,999, or 23:59:59.999.
    return FromDayAndMs(FloorDiv(ms, MSecsPerDay) + UnixEpochDay, ms - FloorDiv(ms, MSecsPerDay) * MSecsPerDay);
}

// Goes through the machine's zone rules. When clocks are set back, two time points an hour apart
// can give the same local value, so the way back is not always unique.
TDateTime TimePointToDateTimeLocal(std::chrono::system_clock::time_point aTime)
{
    const int64_t ms = UnixMs(aTime);
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(ms, 1000));
    std::tm tm{};
    if (!localtime_r(&seconds, &tm))
        throw EQuendleError("The local time cannot be determined");
    TDateTimeParts p;
    p.Year = tm.tm_year + 1900;
    p.Month = tm.tm_mon + 1;
    p.Day = tm.tm_mday;
    p.Hour = tm.tm_hour;
    p.Minute = tm.tm_min;
    p.Second = tm.tm_sec == 60 ? 59 : tm.tm_sec; // a leap second shows as its minute's last
    p.Millisecond = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
    return EncodeDateTime(p);
}

TDateTime NowLocal()
{
    return TimePointToDateTimeLocal(std::chrono::system_clock::now());
}

TDateTime NowUtc()
{
    return TimePointToDateTimeUtc(std::chrono::system_clock::now());
}

std::string FormatDateTime(TDateTime aValue)
{
    // Decoding rounds to whole milliseconds before the seconds are cut, so 12:00:59.9996 shows as
    // 12:01:00.
    const TDateTimeParts p = DecodeDateTime(aValue);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
}

bool TryParseDateTime(std::string_view aText, TDateTime& aValue)
{
    // Fixed positions: "yyyy-mm-dd" and optionally " hh:nn:ss".
    if (aText.size() != 10 && aText.size() != 19)
        return false;
    // Takes digits only, so signs and blanks fail. The length check above guarantees that the
    // positions used exist.
    const auto number = [&](std::size_t aPos, std::size_t aLen, int& aOut) {
        aOut = 0;
        for (std::size_t i = aPos; i < aPos + aLen; ++i) {
            if (aText[i] < '0' || aText[i] > '9')
                return false;
            aOut = aOut * 10 + (aText[i] - '0');
        }
        return true;
    };
    TDateTimeParts p;
    if (!number(0, 4, p.Year) || aText[4] != '-' || !number(5, 2, p.Month) || aText[7] != '-' ||
        !number(8, 2, p.Day))
        return false;
    if (aText.size() == 19 && (aText[10] != ' ' || !number(11, 2, p.Hour) || aText[13] != ':' ||
                               !number(14, 2, p.Minute) || aText[16] != ':' || !number(17, 2, p.Second)))
        return false;
    // Checked here so that EncodeDateTime does not throw for bad text. aValue is written only on
    // success; a date alone gives midnight.
    if (!ValidDate(p.Year, p.Month, p.Day) || !ValidTime(p))
        return false;
    aValue = EncodeDateTime(p);
    return true;
}
