/*
 * Checks the short date text shown for a moment relative to a given present. Each table row
 * supplies both the date and the present, so the results do not depend on the clock of the
 * machine.
 */
#include "Ui/Utils/DuForm.h"

#include <gtest/gtest.h>

namespace {

// Hour and minute default to 0, so a call with three arguments means midnight.
TDateTime At(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0)
{
    TDateTimeParts parts;
    parts.Year = aYear;
    parts.Month = aMonth;
    parts.Day = aDay;
    parts.Hour = aHour;
    parts.Minute = aMinute;
    return EncodeDateTime(parts);
}

// The wording follows calendar days and not elapsed hours. 18:42 on March 13 seen at 8:00 on March
// 14 is only about 13 hours old, yet it reads as yesterday. A day further back the time is
// dropped, and the year appears only when it differs from that of Now.
struct TDateCase
{
    const char* Name;
    TDateTime Date;
    TDateTime Now;
    const char* Expected;
};

// Minutes always have two digits ("今天 9:05").
const TDateCase DateCases[] = {
    {"ZeroDate", 0, At(2026, 3, 14, 10), ""},
    {"Today", At(2026, 3, 14, 9, 5), At(2026, 3, 14, 18), "今天 9:05"},
    {"TodayMidnight", At(2026, 3, 14, 0, 0), At(2026, 3, 14, 0, 1), "今天 0:00"},
    {"Yesterday", At(2026, 3, 13, 18, 42), At(2026, 3, 14, 8), "昨天 18:42"},
    {"TwoDaysAgo", At(2026, 3, 12, 18, 42), At(2026, 3, 14, 8), "3月12日"},
    {"LastDayOfPreviousMonth", At(2026, 2, 28, 23, 59), At(2026, 3, 1, 8), "2月28日"},
    {"SameDayOtherMonth", At(2026, 2, 14, 9), At(2026, 3, 14, 8), "2月14日"},
    {"LaterInTheYear", At(2026, 12, 24), At(2026, 3, 14), "12月24日"},
    {"OtherYear", At(2025, 12, 31, 23, 0), At(2026, 1, 1, 8), "2025年12月31日"},
    {"NextYear", At(2027, 1, 2), At(2026, 12, 31), "2027年1月2日"},
};

class GoodStringOfDateTest : public ::testing::TestWithParam<TDateCase>
{
};

TEST_P(GoodStringOfDateTest, Formats)
{
    EXPECT_EQ(GoodStringOfDate(GetParam().Date, GetParam().Now), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodStringOfDateTest, ::testing::ValuesIn(DateCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

} // namespace
