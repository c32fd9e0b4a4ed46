#pragma once

#include <string_view>

// Wildcard names: "*" matches any run (also none), "?" exactly one character; case-sensitive,
// the whole name must match.
bool DuMatchWildcard(std::string_view aPattern, std::string_view aName);
