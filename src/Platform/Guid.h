#pragma once

#include <string>

// A new random GUID as 32 upper-case hexadecimal digits, without braces or dashes
// (e.g. "3F2504E04F8911D39A0C0305E82C3301").
std::string NewGuidText();

// True when the text has that shape: exactly 32 hexadecimal digits of either case.
bool IsGuidText(const std::string& aText);
