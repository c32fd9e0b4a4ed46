/*
 * Makes and checks identifiers of 32 hexadecimal digits; what NewGuidText returns passes
 * IsGuidText.
 */
#include "Platform/Guid.h"

#include <uuid/uuid.h>

#include <cctype>
#include <string_view>

std::string NewGuidText()
{
    uuid_t uuid;
    uuid_generate(uuid);
    // 36 characters plus the terminating NUL; dropping the four dashes leaves 32.
    char text[37];
    uuid_unparse_upper(uuid, text);
    std::string result;
    result.reserve(32);
    for (const char c : std::string_view(text, 36))
        if (c != '-')
            result += c;
    return result;
}

bool IsGuidText(const std::string& aText)
{
    if (aText.size() != 32)
        return false;
    for (const char c : aText)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}
