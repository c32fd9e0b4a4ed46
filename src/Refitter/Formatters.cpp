/*
 * Turns byte counts, seconds and transfer rates into the labels of the progress window. SizeToStr
 * and SecondsToStr do the basic formatting; SpeedToStr and RemainingToStr scale the per-tick rate
 * to a second and build on them.
 */
#include "Refitter/Formatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace {

// aValue / aUnit with two decimals, the half rounded up, computed in integers so that no binary
// fraction tips a half the wrong way.
std::string Hundredths(std::int64_t aValue, std::int64_t aUnit)
{
    // Adding half a unit before the division rounds to the nearest hundredth: 1500000 bytes in
    // megabytes give 143, shown as 1.43. The 128-bit type keeps the multiplication by 100 from
    // overflowing. aValue must not be negative, which SizeToStr ensures.
    const auto scaled = static_cast<unsigned __int128>(aValue) * 100u + static_cast<unsigned __int128>(aUnit) / 2u;
    const auto hundredths = static_cast<std::uint64_t>(scaled / static_cast<unsigned __int128>(aUnit));
    return fmt::format("{}.{:02}", hundredths / 100, hundredths % 100);
}

} // namespace

std::string SizeToStr(std::int64_t aBytes)
{
    constexpr std::int64_t KKilo = 1024, KMega = KKilo * 1024, KGiga = KMega * 1024;
    const std::int64_t n = std::max<std::int64_t>(aBytes, 0);
    if (n < KKilo)
        return fmt::format("{}B", n);
    // The unit is chosen before rounding, so 1048575 bytes show as 1024K, not 1.00M.
    if (n < KMega)
        return fmt::format("{}K", (n + KKilo / 2) / KKilo);
    if (n < KGiga)
        return Hundredths(n, KMega) + "M";
    return Hundredths(n, KGiga) + "G";
}

std::string SecondsToStr(std::int64_t aSeconds)
{
    const std::int64_t s = std::max<std::int64_t>(aSeconds, 0);
    if (s < 60)
        return fmt::format("{} 秒", s);
    if (s < 3600) {
        if (s % 60 != 0)
            return fmt::format("{} 分 {} 秒", s / 60, s % 60);
        return fmt::format("{} 分 ", s / 60);
    }
    if (s < 216000) {
        const std::int64_t hours = s / 3600, minutes = s % 3600 / 60, seconds = s % 60;
        // Whole hours have their own form: 7200 gives "2.00 时", while 3605 gives "1 时 0 分 5 秒".
        if (s % 3600 == 0)
            return fmt::format("{}.00 时", hours);
        if (seconds != 0)
            return fmt::format("{} 时 {} 分 {} 秒", hours, minutes, seconds);
        return fmt::format("{} 时 {} 分 ", hours, minutes);
    }
    return "大于一天";
}

std::string SpeedToStr(std::int64_t aBytesPerTick)
{
    // Ten ticks make a second: 4915 bytes per tick are 49150 per second, shown as 48K/s.
    return SizeToStr(aBytesPerTick * 10) + "/s";
}

std::string RemainingToStr(std::int64_t aTotal, std::int64_t aDone, std::int64_t aBytesPerTick)
{
    if (aTotal < 0)
        return "   (已复制" + SizeToStr(aDone) + ")";
    // The lower bound of 1 avoids a division by zero when nothing moved in the tick.
    const double perSecond = static_cast<double>(std::max<std::int64_t>(aBytesPerTick, 1)) * 10.0;
    // More bytes done than the total count as nothing left. The cap of 1e15 in the next step keeps
    // the conversion to an integer in range; 25 bytes at 1 per tick are 2.5 seconds and round to
    // 2.
    const double left = static_cast<double>(std::max<std::int64_t>(aTotal - aDone, 0)) / perSecond;
    // The default rounding mode rounds halves to even.
    const auto seconds = static_cast<std::int64_t>(std::min(std::nearbyint(left), 1e15));
    return SecondsToStr(seconds) + "   (已复制" + SizeToStr(aDone) + ",共" + SizeToStr(aTotal) + ")";
}
