/*
 * Checks conversions between calendar parts, a stored floating-point date, text and system_clock
 * time points. The whole part of a stored value counts days from 1899-12-30. The UTC conversions
 * do not depend on the environment but the local ones follow TZ, so tests that need a certain zone
 * set it through TZoneScope, which restores the old one when it goes out of scope.
 */
#include "Platform/DateTime.h"

#include "Platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

namespace {

using namespace std::chrono;

struct TStoredCase
{
    TDateTimeParts Parts;
    double Value;
    const char* Text;
};

// A time left out means midnight. The parts are not checked here, so the tables can hand invalid
// ones to EncodeDateTime.
TDateTimeParts P(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    return TDateTimeParts{y, m, d, h, n, s, ms};
}

// 2024-02-29 18:00 is day 45351 plus 18/24, so 45351.75. In -1.25 the whole part goes back one day
// and the fraction adds 6 hours, so it is later than -1.0 although the number is smaller.
const TStoredCase StoredCases[] = {
    {P(1899, 12, 30), 0.0, "1899-12-30 00:00:00"},
    {P(1899, 12, 30, 12), 0.5, "1899-12-30 12:00:00"},
    {P(1899, 12, 31), 1.0, "1899-12-31 00:00:00"},
    {P(1900, 1, 1), 2.0, "1900-01-01 00:00:00"},
    {P(1970, 1, 1), 25569.0, "1970-01-01 00:00:00"},
    {P(2000, 1, 1, 12), 36526.5, "2000-01-01 12:00:00"},
    {P(2024, 2, 29, 18), 45351.75, "2024-02-29 18:00:00"},
    // Before the zero day the fraction's magnitude is the time of day.
    {P(1899, 12, 29, 6), -1.25, "1899-12-29 06:00:00"},
    {P(1899, 12, 28, 18), -2.75, "1899-12-28 18:00:00"},
    {P(1899, 12, 29), -1.0, "1899-12-29 00:00:00"},
    {P(1, 1, 1), -693593.0, "0001-01-01 00:00:00"},
    {P(9999, 12, 31), 2958465.0, "9999-12-31 00:00:00"},
};

TEST(DateTime, StoredValuesEncodeDecodeAndFormat)
{
    for (const TStoredCase& c : StoredCases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.Parts), c.Value) << c.Text;
        EXPECT_EQ(DecodeDateTime(c.Value), c.Parts) << c.Text;
        EXPECT_EQ(FormatDateTime(c.Value), c.Text);
        // No row has the value -99, so a parse that returned true without writing its result would
        // be noticed.
        TDateTime parsed = -99;
        ASSERT_TRUE(TryParseDateTime(c.Text, parsed)) << c.Text;
        EXPECT_DOUBLE_EQ(parsed, c.Value) << c.Text;
    }
}

TEST(DateTime, NegativeFractionBetweenZeroAndMinusOneIsDayZero)
{
    // The whole part of -0.5 is 0, so no day is taken off and -0.5 means 12:00 on the zero day,
    // just as 0.5 does. Encoding that moment gives the positive value.
    EXPECT_EQ(DecodeDateTime(-0.5), P(1899, 12, 30, 12));
    EXPECT_EQ(DecodeDateTime(-0.25), DecodeDateTime(0.25));
}

TEST(DateTime, MillisecondsSurviveTheRoundTrip)
{
    // In the year 9999 a double still resolves about 0.04 ms, so rounding to the nearest
    // millisecond recovers the parts, even one millisecond before midnight.
    for (const TDateTimeParts& parts :
         {P(2026, 12, 19, 23, 59, 59, 999), P(1899, 12, 29, 23, 59, 59, 999), P(1899, 12, 30, 0, 0, 0, 1),
          P(1600, 3, 1, 13, 14, 15, 16), P(9999, 12, 31, 23, 59, 59, 999)}) {
        EXPECT_EQ(DecodeDateTime(EncodeDateTime(parts)), parts) << parts.Year;
    }
}

TEST(DateTime, NearMidnightRoundsIntoTheNextDay)
{
    // 1e-10 of a day is less than 0.01 ms, so the nearest millisecond is midnight. Without the
    // carry into the day the time would come out as 24:00:00.
    EXPECT_EQ(DecodeDateTime(1.0 - 1e-10), P(1899, 12, 31));
    // Formatting cuts the milliseconds: 9.999 seconds are written as 09.
    EXPECT_EQ(FormatDateTime(EncodeDateTime(P(2020, 5, 6, 7, 8, 9, 999))), "2020-05-06 07:08:09");
}

TEST(DateTime, InvalidPartsAndValuesRaise)
{
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. The
    // other rows lie just outside the range of a single field.
    for (const TDateTimeParts& parts : {P(2023, 2, 29), P(1900, 2, 29), P(2024, 13, 1), P(2024, 0, 1), P(2024, 4, 31),
                                        P(0, 1, 1), P(10000, 1, 1), P(2024, 1, 1, 24), P(2024, 1, 1, 0, 60),
                                        P(2024, 1, 1, 0, 0, 60), P(2024, 1, 1, 0, 0, 0, 1000), P(2024, 1, 1, -1)})
        EXPECT_THROW(EncodeDateTime(parts), EQuendleError) << parts.Year << '-' << parts.Month << '-' << parts.Day;
    EXPECT_NO_THROW(EncodeDateTime(P(2000, 2, 29)));
    // Valid values run from 0001-01-01, day -693593, up to but not including 2958466, the day
    // after 9999-12-31. NaN compares false with both limits, so a range check has to be written so
    // that it fails.
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -693594.5, 2958466.0, 1e300})
        EXPECT_THROW(DecodeDateTime(value), EQuendleError) << value;
}

TEST(DateTime, ParseRefusesOtherShapes)
{
    // Set beforehand so that the last check can show that refused texts leave the output as it
    // was.
    TDateTime value = 7;
    for (const char* text : {"", "2024-1-01", "2024-01-01 1:00:00", "2024/01/01", "2024-02-30", "2024-01-01 24:00:00",
                             "2024-01-01T00:00:00", "2024-01-01 00:00:00 ", "abcd-ef-gh"})
        EXPECT_FALSE(TryParseDateTime(text, value)) << text;
    EXPECT_EQ(value, 7);
}

TEST(DateTime, UtcTimePoints)
{
    // 25568.75 is a quarter of a day before the Unix epoch, so 18:00 on 1969-12-31; it covers a
    // negative count from the epoch.
    struct
    {
        double Value;
        sys_time<milliseconds> Time;
    } const cases[] = {
        {25569.0, sys_days{1970y / January / 1}},
        {36526.5, sys_days{2000y / January / 1} + 12h},
        {0.0, sys_days{1899y / December / 30}},
        {-1.25, sys_days{1899y / December / 29} + 6h},
        {25568.75, sys_days{1969y / December / 31} + 18h},
        {EncodeDateTime(P(2026, 12, 19, 4, 30, 15, 250)), sys_days{2026y / December / 19} + 4h + 30min + 15s + 250ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeUtcToTimePoint(c.Value), c.Time) << c.Value;
        EXPECT_DOUBLE_EQ(TimePointToDateTimeUtc(c.Time), c.Value) << c.Value;
    }
}

// Sets TZ for one test and puts the old value back.
class TZoneScope
{
public:
    explicit TZoneScope(const char* aZone)
    {
        // FOld stays empty when TZ was not set, which lets the destructor tell that from an empty
        // value.
        if (const char* old = std::getenv("TZ"))
            FOld = old;
        setenv("TZ", aZone, 1);
        // Makes the C library take over the new TZ; functions such as localtime_r need not read it
        // again by themselves.
        tzset();
    }
    ~TZoneScope()
    {
        if (FOld)
            setenv("TZ", FOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> FOld;
};

TEST(DateTime, LocalTimePointsFollowTheZone)
{
    // POSIX zone offsets have the opposite sign: CST-8 is eight hours ahead of UTC, so the epoch
    // reads 08:00, and EST5 is five behind, so it reads 19:00 the day before. The CET rows show
    // summer time: 10:00 UTC is 12:00 in July but 11:00 in January.
    struct
    {
        const char* Zone;
        sys_time<milliseconds> Time;
        TDateTimeParts Local;
    } const cases[] = {
        {"CST-8", sys_days{1970y / January / 1}, P(1970, 1, 1, 8)},
        {"CST-8", sys_days{2026y / December / 18} + 20h + 5min + 1ms, P(2026, 12, 19, 4, 5, 0, 1)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2024y / July / 1} + 10h, P(2024, 7, 1, 12)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2024y / January / 1} + 10h, P(2024, 1, 1, 11)},
        {"EST5", sys_days{1970y / January / 1}, P(1969, 12, 31, 19)},
    };
    for (const auto& c : cases) {
        TZoneScope zone(c.Zone);
        EXPECT_EQ(DecodeDateTime(TimePointToDateTimeLocal(c.Time)), c.Local) << c.Zone;
        EXPECT_EQ(DateTimeLocalToTimePoint(EncodeDateTime(c.Local)), c.Time) << c.Zone;
    }
}

TEST(DateTime, NowAgreesWithTheClock)
{
    // With a zone equal to UTC, both NowLocal and NowUtc must lie between the same two clock
    // readings.
    TZoneScope zone("UTC0");
    const TDateTime before = TimePointToDateTimeUtc(system_clock::now());
    const TDateTime local = NowLocal();
    const TDateTime utc = NowUtc();
    const TDateTime after = TimePointToDateTimeUtc(system_clock::now());
    EXPECT_LE(before, utc);
    EXPECT_LE(utc, after);
    EXPECT_LE(before, local);
    EXPECT_LE(local, after);
}

} // namespace
