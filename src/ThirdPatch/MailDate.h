#pragma once

#include <string>
#include <string_view>

// Message dates: local date-times as days since 1899-12-30 with the time as the fraction (the
// stored form of the system), read from and written as RFC 5322 date texts.
namespace maildate {

double Now();
// RFC 5322 date (with the usual sloppiness: no day name, two-digit years, zone names, no
// seconds) converted to local time; 0 when it cannot be read.
double Parse(std::string_view aText);
// "Sat, 19 Dec 2026 11:48:49 +0800" for a local date-time.
std::string Format(double aLocal);
// Between the local date-time and seconds since 1970 (UTC).
double FromUnix(long long aSeconds);
long long ToUnix(double aLocal);

} // namespace maildate
