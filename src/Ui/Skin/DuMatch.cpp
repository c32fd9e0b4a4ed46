/*
 * Matches a name against a wildcard pattern in one loop, without recursion.
 */
#include "Ui/Skin/DuMatch.h"

bool DuMatchWildcard(std::string_view aPattern, std::string_view aName)
{
    // Greedy with one back-track point: the last "*" seen and where its run ended.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < aName.size()) {
        if (p < aPattern.size() && (aPattern[p] == '?' || aPattern[p] == aName[n])) {
            ++p;
            ++n;
        } else if (p < aPattern.size() && aPattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // The star takes one more character: "*ab" on "aab" fails at n 1, then resumes with p
            // 1, n 1 and matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < aPattern.size() && aPattern[p] == '*')
        ++p;
    return p == aPattern.size();
}
