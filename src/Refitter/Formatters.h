#pragma once

#include <cstdint>
#include <string>

// The texts of the progress window. Pure functions; sizes are 64-bit.

// "1023B", "5K", "1.43M", "2.00G": whole kilobytes, megabytes and gigabytes with two decimals,
// halves rounded up. A negative count shows as 0B.
std::string SizeToStr(std::int64_t aBytes);

// "59 秒", "1 分 1 秒", "2 分 ", "1 时 1 分 1 秒", "2.00 时", and "大于一天" from 60 hours on.
std::string SecondsToStr(std::int64_t aSeconds);

// The speed label from the bytes moved in one 100 ms tick: "48K/s".
std::string SpeedToStr(std::int64_t aBytesPerTick);

// The remaining-time label: SecondsToStr of the remaining bytes at aBytesPerTick (bytes per
// 100 ms, at least 1), rounded half to even, then "   (已复制<done>,共<total>)". Without a known
// total only "   (已复制<done>)" is shown.
std::string RemainingToStr(std::int64_t aTotal, std::int64_t aDone, std::int64_t aBytesPerTick);
