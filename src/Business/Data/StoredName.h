#pragma once

#include <string_view>

// Names that become file names under the data folder are checked before any file is touched.

// Exactly 32 hexadecimal digits (either case): the form of every id the system makes.
inline bool IsStoredIdText(std::string_view aText)
{
    if (aText.size() != 32)
        return false;
    for (char c : aText) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex)
            return false;
    }
    return true;
}
