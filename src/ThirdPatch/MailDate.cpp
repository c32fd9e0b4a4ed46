/*
 * Converts between three forms of a date: local time as days since 1899-12-30, seconds since 1970,
 * and the date text of a mail header. ToFields and FromFields turn the day number into calendar
 * fields and back without a zone, by treating the local time as if it were UTC. The zone comes in
 * through localtime_r, in FromUnix, LocalFieldsToUnix and Format. Parse reduces its text to UTC
 * seconds and hands them to FromUnix; Format goes the other way and asks LocalFieldsToUnix for the
 * moment, so that the printed offset is the one in force then. Results depend on the time zone of
 * the process.
 */
#include "ThirdPatch/MailDate.h"

#include "ThirdPatch/MailText.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace maildate {
namespace {

constexpr double UnixEpochDays = 25569.0; // 1970-01-01 as days since 1899-12-30
// Indexed by tm_wday (0 is Sunday) and MonthNames by tm_mon (0 is January), so the order is fixed.
// Constant English names keep the locale out of the header text.
const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Local broken-down time as days since 1899-12-30, without any zone arithmetic.
double FromFields(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond)
{
    std::tm tm{};
    tm.tm_year = aYear - 1900;
    tm.tm_mon = aMonth - 1;
    tm.tm_mday = aDay;
    // The time fields of tm are left at zero, so timegm gives a whole multiple of 86400 and the
    // division is exact, also before 1970. The time is then added as a fraction: 1970-01-02 12:00
    // gives 25569 + 1 + 0.5 = 25570.5.
    long long days = static_cast<long long>(timegm(&tm) / 86400);
    return UnixEpochDays + static_cast<double>(days) + (aHour * 3600 + aMinute * 60 + aSecond) / 86400.0;
}

void ToFields(double aLocal, std::tm& aTm)
{
    // Rounds to the nearest second, because a fraction of a day is seldom exact in a double and
    // cutting it off could show 11:48:48 for 11:48:49.
    long long seconds = std::llround((aLocal - UnixEpochDays) * 86400.0);
    std::time_t t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, &aTm);
}

// Minutes east of UTC: "+0530" gives 5 * 60 + 30 = 330, "-0800" gives -480. Characters after the
// four digits are ignored. An unknown zone gives 0 with aKnown false.
int ZoneOffsetMinutes(const std::string& aZone, bool& aKnown)
{
    aKnown = true;
    if (!aZone.empty() && (aZone[0] == '+' || aZone[0] == '-') && aZone.size() >= 5) {
        int value = 0;
        for (std::size_t i = 1; i < 5; ++i) {
            if (aZone[i] < '0' || aZone[i] > '9') {
                aKnown = false;
                return 0;
            }
        }
        value = std::stoi(aZone.substr(1, 2)) * 60 + std::stoi(aZone.substr(3, 2));
        return aZone[0] == '-' ? -value : value;
    }
    static const std::pair<const char*, int> names[] = {
        {"UT", 0},     {"UTC", 0},    {"GMT", 0},    {"Z", 0},      {"EST", -300}, {"EDT", -240},
        {"CST", -360}, {"CDT", -300}, {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
    for (const auto& [name, offset] : names)
        if (textutil::SameText(aZone, name))
            return offset;
    aKnown = false;
    return 0;
}

// The moment of a local wall-clock time, without mktime: mktime reads the zone file again on
// every call, under a process-wide lock, which stalled threads dating many mails at once.
std::time_t LocalFieldsToUnix(const std::tm& aFields)
{
    // A copy, because timegm normalizes the structure it is given.
    std::tm fields = aFields;
    const std::time_t asUtc = timegm(&fields);
    std::tm local{};
    localtime_r(&asUtc, &local);
    // The first offset is looked up at the wrong moment, hence the second lookup at the guess.
    // Where the offset goes from -5 to -4 hours at 07:00 UTC, local 04:00 first gives -5 and a
    // guess of 09:00 UTC; the lookup there gives -4 and the right answer, 08:00 UTC.
    const std::time_t guess = asUtc - local.tm_gmtoff;
    localtime_r(&guess, &local);
    return asUtc - local.tm_gmtoff;
}

} // namespace

double FromUnix(long long aSeconds)
{
    std::time_t t = static_cast<std::time_t>(aSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The inverse of FromUnix, except in the hour that occurs twice when clocks go back: two moments
// share one local time there, and one of them is returned.
long long ToUnix(double aLocal)
{
    std::tm tm{};
    ToFields(aLocal, tm);
    return static_cast<long long>(LocalFieldsToUnix(tm));
}

double Now()
{
    return FromUnix(static_cast<long long>(std::time(nullptr)));
}

double Parse(std::string_view aText)
{
    // Words split at blanks, commas and colons; comments in parentheses dropped.
    std::string text;
    // Counts nested parentheses. A closing one without an opening one is dropped, and an unclosed
    // comment swallows the rest of the text.
    int depth = 0;
    for (char c : aText) {
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth)
                --depth;
            continue;
        }
        if (depth == 0)
            text += c;
    }
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // Colons do not split, so "11:48:49" stays one word for the sscanf below.
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    std::size_t i = 0;
    // At most four digits, which also keeps std::stoi from overflowing.
    auto isNumber = [](const std::string& w) {
        return !w.empty() && w.size() <= 4 && w.find_first_not_of("0123456789") == std::string::npos;
    };
    while (i < words.size() && !isNumber(words[i]))
        ++i; // day name
    // Day, month and year must all be there.
    if (i + 2 >= words.size())
        return 0;
    int day = std::stoi(words[i]);
    int month = 0;
    // A prefix match, so "December" passes as "Dec".
    for (int m = 0; m < 12; ++m)
        if (textutil::StartsText(MonthNames[m], words[i + 1]))
            month = m + 1;
    if (month == 0 || !isNumber(words[i + 2]))
        return 0;
    int year = std::stoi(words[i + 2]);
    // Short years: 26 becomes 2026, 99 becomes 1999, and the three-digit 126 becomes 2026.
    if (words[i + 2].size() <= 2)
        year += year < 50 ? 2000 : 1900;
    else if (words[i + 2].size() == 3)
        year += 1900;
    i += 3;
    int hour = 0, minute = 0, second = 0;
    // A date that ends after the year is taken as midnight. A word that is there must hold at
    // least hour and minute, else the whole date counts as unreadable.
    if (i < words.size()) {
        int parsed = std::sscanf(words[i].c_str(), "%d:%d:%d", &hour, &minute, &second);
        if (parsed < 2)
            return 0;
        if (parsed == 2)
            second = 0;
        ++i;
    }
    // The day is not checked against the month: timegm carries 31 Feb over into March. Negative
    // values are tested because %d accepts a sign.
    if (day < 1 || day > 31 || year < 1601 || year > 9999 || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0)
        return 0;
    // A leap second has no place in the day fraction and is pulled back to 59.
    if (second == 60)
        second = 59;
    // No zone, or one that is not known, counts as UTC.
    int offset = 0;
    if (i < words.size()) {
        bool known;
        offset = ZoneOffsetMinutes(words[i], known);
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The offset is east of UTC, so it is subtracted: 11:48:49 +0800 is 03:48:49 UTC.
    long long utc = static_cast<long long>(timegm(&tm)) - offset * 60LL;
    return FromUnix(utc);
}

std::string Format(double aLocal)
{
    std::tm tm{};
    ToFields(aLocal, tm);
    // The local offset that applies at that moment.
    std::time_t t = LocalFieldsToUnix(tm);
    std::tm check{};
    localtime_r(&t, &check);
    long offset = check.tm_gmtoff / 60;
    // The sign is split off first so that the division and remainder work on a positive number:
    // -210 minutes prints as "-0330".
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", DayNames[tm.tm_wday],
                  tm.tm_mday, MonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  sign, offset / 60, offset % 60);
    return buffer;
}

} // namespace maildate
