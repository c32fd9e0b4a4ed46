/*
 * Converts between UTF-8, UTF-16 and Latin-1 and measures texts in UTF-16 units. UTF-8 input goes
 * through DecodeOne, which consumes at least one byte per call, so the loops over it always end.
 * ForEachUtf16Unit builds on it and hands units to a lambda, which lets the counting and
 * byte-producing helpers work without an intermediate string. AppendUtf8 is the encoder for the
 * opposite direction. No state is kept between calls.
 */
#include "Platform/Utf.h"

#include <cstdint>

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

bool InRange(unsigned char aByte, unsigned char aLow, unsigned char aHigh)
{
    return aByte >= aLow && aByte <= aHigh;
}

// Decodes one code point at aPos and advances past it. An ill-formed sequence advances past its
// maximal subpart only (at least one byte) and gives U+FFFD with aValid false.
char32_t DecodeOne(std::string_view aText, std::size_t& aPos, bool& aValid)
{
    // The cast to unsigned matters: where char is signed, bytes from 0x80 up would be negative and
    // miss the range tests below.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(aText[i]); };
    const unsigned char lead = byteAt(aPos);
    aValid = true;
    if (lead < 0x80) {
        ++aPos;
        return lead;
    }

    std::size_t need;
    // The usual range of a continuation byte. Certain lead bytes narrow it for the second byte,
    // which rejects bad sequences before the code point is assembled.
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    char32_t cp;
    if (InRange(lead, 0xC2, 0xDF)) {
        need = 1;
        cp = lead & 0x1F;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            secondLow = 0xA0; // no overlong forms
        else if (lead == 0xED)
            secondHigh = 0x9F; // no surrogates
    } else if (InRange(lead, 0xF0, 0xF4)) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F; // nothing above U+10FFFF
    } else {
        // Reached by a stray continuation byte, by 0xC0 and 0xC1, which could only start overlong
        // forms, and by 0xF5 and above. Just that byte is skipped.
        ++aPos;
        aValid = false;
        return ReplacementChar;
    }

    std::size_t pos = aPos + 1;
    for (std::size_t i = 0; i < need; ++i, ++pos) {
        const unsigned char low = i == 0 ? secondLow : 0x80;
        const unsigned char high = i == 0 ? secondHigh : 0xBF;
        if (pos >= aText.size() || !InRange(byteAt(pos), low, high)) {
            // The offending byte is not consumed, as it may start a character of its own: E2 82 41
            // gives one U+FFFD and then "A". A text that ends in the middle of a sequence also
            // stops here.
            aPos = pos;
            aValid = false;
            return ReplacementChar;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byteAt(pos) & 0x3F);
    }
    aPos = pos;
    return cp;
}

// Picks the shortest form from the value alone and does not check for surrogates or values above
// U+10FFFF; callers must pass valid code points.
void AppendUtf8(std::string& aOut, char32_t aCp)
{
    if (aCp < 0x80) {
        aOut += static_cast<char>(aCp);
    } else if (aCp < 0x800) {
        aOut += static_cast<char>(0xC0 | (aCp >> 6));
        aOut += static_cast<char>(0x80 | (aCp & 0x3F));
    } else if (aCp < 0x10000) {
        aOut += static_cast<char>(0xE0 | (aCp >> 12));
        aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
        aOut += static_cast<char>(0x80 | (aCp & 0x3F));
    } else {
        aOut += static_cast<char>(0xF0 | (aCp >> 18));
        aOut += static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
        aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
        aOut += static_cast<char>(0x80 | (aCp & 0x3F));
    }
}

// Calls aSink with every code unit of the text's UTF-16 form, without building the string.
template <class Sink>
void ForEachUtf16Unit(std::string_view aText, Sink&& aSink)
{
    std::size_t pos = 0;
    bool valid;
    while (pos < aText.size()) {
        char32_t cp = DecodeOne(aText, pos, valid);
        if (cp < 0x10000) {
            aSink(static_cast<char16_t>(cp));
        } else {
            // Code points past U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper
            // bits give D83D and whose lower ten bits give DE00.
            cp -= 0x10000;
            aSink(static_cast<char16_t>(0xD800 | (cp >> 10)));
            aSink(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        }
    }
}

} // namespace

bool IsValidUtf8(std::string_view aText)
{
    std::size_t pos = 0;
    bool valid = true;
    while (pos < aText.size()) {
        DecodeOne(aText, pos, valid);
        if (!valid)
            return false;
    }
    return true;
}

std::string MakeValidUtf8(std::string_view aText)
{
    if (IsValidUtf8(aText))
        return std::string(aText);
    std::string result;
    // A starting size, not a limit: one bad byte can grow to the three bytes of U+FFFD.
    result.reserve(aText.size() + 8);
    std::size_t pos = 0;
    bool valid;
    while (pos < aText.size()) {
        const std::size_t start = pos;
        const char32_t cp = DecodeOne(aText, pos, valid);
        if (valid)
            result.append(aText.substr(start, pos - start));
        else
            AppendUtf8(result, cp);
    }
    return result;
}

std::u16string Utf8ToUtf16(std::string_view aText)
{
    std::u16string result;
    // Enough without regrowth, since no code point takes more UTF-16 units than it has UTF-8
    // bytes.
    result.reserve(aText.size());
    ForEachUtf16Unit(aText, [&](char16_t aUnit) { result += aUnit; });
    return result;
}

std::string Utf16ToUtf8(std::u16string_view aText)
{
    std::string result;
    result.reserve(aText.size() * 3 / 2);
    for (std::size_t i = 0; i < aText.size(); ++i) {
        const char16_t unit = aText[i];
        // The bounds test comes before the look at the next unit. A high surrogate at the end of
        // the text, or one without a low surrogate after it, falls to the next branch.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
            aText[i + 1] <= 0xDFFF) {
            // Reverses the split into a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            // The extra step of i then skips the low half.
            const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(aText[i + 1]) - 0xDC00);
            AppendUtf8(result, cp);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(result, ReplacementChar);
        } else {
            AppendUtf8(result, unit);
        }
    }
    return result;
}

std::size_t Utf16Length(std::string_view aText)
{
    std::size_t count = 0;
    ForEachUtf16Unit(aText, [&](char16_t) { ++count; });
    return count;
}

bool IsChineseText(std::string_view aText)
{
    std::size_t length = 0, chinese = 0;
    ForEachUtf16Unit(aText, [&](char16_t aUnit) {
        ++length;
        chinese += aUnit >= 0x4E00 && aUnit <= 0x9FA5 ? 1 : 0;
    });
    // Multiplying avoids fractions: one ideograph in five units counts, one in six does not, and
    // four are enough at any length. The first test on chinese makes an empty text answer false.
    return chinese > 3 || (chinese > 0 && chinese * 5 >= length);
}

std::string Utf16LeBytes(std::string_view aText)
{
    std::string result;
    result.reserve(aText.size() * 2);
    ForEachUtf16Unit(aText, [&](char16_t aUnit) {
        // Written by shifting, so the order does not depend on the machine: U+4E2D gives 2D 4E.
        result += static_cast<char>(aUnit & 0xFF);
        result += static_cast<char>(aUnit >> 8);
    });
    return result;
}

std::string Utf16LeBytes(std::u16string_view aText)
{
    std::string result;
    result.reserve(aText.size() * 2);
    for (const char16_t unit : aText) {
        result += static_cast<char>(unit & 0xFF);
        result += static_cast<char>(unit >> 8);
    }
    return result;
}

std::string Utf16LowBytes(std::string_view aText)
{
    std::string result;
    result.reserve(aText.size());
    // The high byte is lost, so U+4E2D gives the single byte 2D, the same as "-". The result
    // cannot be turned back into the text.
    ForEachUtf16Unit(aText, [&](char16_t aUnit) { result += static_cast<char>(aUnit & 0xFF); });
    return result;
}

std::string Latin1ToUtf8(std::string_view aBytes)
{
    std::string result;
    result.reserve(aBytes.size() * 2);
    for (const char byte : aBytes)
        AppendUtf8(result, static_cast<unsigned char>(byte));
    return result;
}
