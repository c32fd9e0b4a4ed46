/*
 * Compares the texts for sizes, durations, speeds and remaining time with exact expected strings.
 * The tables crowd around the points where the unit or the rounding changes, and the remaining
 * time combines a duration with sizes in the same style.
 */
#include "Refitter/Formatters.h"

#include <gtest/gtest.h>

TEST(RefitterFormatters, SizeToStr)
{
    // K is rounded to a whole number, while M and G have two decimals: 1'500'000 / 1'048'576 =
    // 1.4305 gives "1.43M". The unit is chosen before rounding, so 1'048'575 reads "1024K" and not
    // "1.00M".
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "0B"},
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1K"},
        {1535, "1K"},
        {1536, "2K"}, // the half goes up
        {2560, "3K"},
        {5000, "5K"},
        {1'048'575, "1024K"},
        {1'048'576, "1.00M"},
        {1'500'000, "1.43M"},
        {1'048'576 + 5'242, "1.00M"},
        {1'048'576 + 5'243, "1.01M"},
        {1'073'217'536, "1023.50M"},
        {1'073'741'823, "1024.00M"},
        {1'073'741'824, "1.00G"},
        {5'000'000'000, "4.66G"}, // above 32 bits
        {std::int64_t(1024) * 1024 * 1024 * 1024, "1024.00G"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(SizeToStr(bytes), text);
    }
}

TEST(RefitterFormatters, SecondsToStr)
{
    // Whole hours use a decimal form, other times list their parts. Zero seconds are left out but
    // the space before them stays, and the fixed text starts at 60 hours.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-1, "0 秒"},
        {0, "0 秒"},
        {59, "59 秒"},
        {60, "1 分 "},
        {61, "1 分 1 秒"},
        {120, "2 分 "},
        {3599, "59 分 59 秒"},
        {3600, "1.00 时"},
        {3660, "1 时 1 分 "},
        {3661, "1 时 1 分 1 秒"},
        {3601, "1 时 0 分 1 秒"},
        {7200, "2.00 时"},
        {215'999, "59 时 59 分 59 秒"},
        {216'000, "大于一天"},
        {86'400, "24.00 时"}, // a day is not yet "more than a day"
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(SecondsToStr(seconds), text);
    }
}

TEST(RefitterFormatters, SpeedAndRemainingTime)
{
    EXPECT_EQ(SpeedToStr(0), "0B/s");
    // The speed is given per tick, ten to the second: 5000 bytes make 50'000 a second, or 48.8K.
    EXPECT_EQ(SpeedToStr(5000), "49K/s");

    struct Case
    {
        std::int64_t Total, Done, PerTick;
        const char* Text;
    };
    // 10'000 bytes at 100 a tick take 100 ticks, so 10 seconds. More done than the total gives 0
    // seconds.
    const Case cases[] = {
        {10'000, 0, 100, "10 秒   (已复制0B,共10K)"},
        {10'000, 5'000, 1, "8 分 20 秒   (已复制5K,共10K)"},
        {2'500, 0, 100, "2 秒   (已复制0B,共2K)"},   // 2.5 rounds to even
        {3'500, 0, 100, "4 秒   (已复制0B,共3K)"},   // 3.5 rounds to even
        {1'000, 0, 0, "1 分 40 秒   (已复制0B,共1000B)"}, // no speed yet counts as 1 byte a tick
        {1'000, 2'000, 10, "0 秒   (已复制2K,共1000B)"},
        {-1, 5'000, 100, "   (已复制5K)"}, // size not announced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(RemainingToStr(c.Total, c.Done, c.PerTick), c.Text);
    }
}
