#pragma once

#include "Platform/DateTime.h"

#include <cmath>
#include <cstdint>
#include <functional>

// The engine reads "now" through this, so that due times and the progress throttle can be driven
// by a clock of the caller's choice (tests move it by minutes without sleeping).
using TServerClock = std::function<TDateTime()>;

// Local time, the time base the system stores.
inline TServerClock SystemServerClock()
{
    return [] { return NowLocal(); };
}

inline constexpr double MsPerDay = 86400000.0;

inline TDateTime AddMilliseconds(TDateTime aValue, int64_t aMilliseconds)
{
    return aValue + static_cast<double>(aMilliseconds) / MsPerDay;
}

// Whole milliseconds from aFrom to aTo (negative when aTo is earlier), rounded so that values
// built by the same additions compare exactly.
inline int64_t MillisecondsBetween(TDateTime aFrom, TDateTime aTo)
{
    return static_cast<int64_t>(std::llround((aTo - aFrom) * MsPerDay));
}
