#pragma once

#include "Platform/Exceptions.h"

#include <string>
#include <string_view>

// A broken promise of the caller (a nil stream handed to a builder, an empty path from a namer).
// The text names the unit and line, so a report from the field finds the place.
class EAssertionFailed : public EQuendleError
{
public:
    EAssertionFailed(std::string_view aSource, int aLine)
        : EQuendleError("Assertion failure (" + std::string(aSource) + ", line " + std::to_string(aLine) + ")")
    {
    }
};

inline void QuendleAssert(bool aCondition, std::string_view aSource, int aLine)
{
    if (!aCondition)
        throw EAssertionFailed(aSource, aLine);
}
