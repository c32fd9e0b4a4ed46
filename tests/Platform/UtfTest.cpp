/*
 * Checks the conversions between UTF-8, UTF-16 and Latin-1, the repair of malformed UTF-8 and the
 * test for Chinese text. A table sends its inputs through validation, repair, length and
 * conversion, and also holds the functions to one another: repaired text must be valid, and a
 * round trip through UTF-16 must give the repaired form. Further tests cover surrogates and the
 * byte forms. Texts with a zero byte are built with an explicit length, as a plain literal would
 * stop at the zero.
 */
#include "Platform/Utf.h"

#include <gtest/gtest.h>

namespace {

struct TUtf8Case
{
    const char* Name;
    std::string Input;
    bool Valid;
    std::string Repaired; // MakeValidUtf8
    // A character above U+FFFF counts as two units, and a replacement character as one.
    std::size_t Utf16Units;
};

void PrintTo(const TUtf8Case& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

// U+FFFD, the replacement character, in UTF-8.
const std::string Fffd = "\xEF\xBF\xBD";

class Utf8Cases : public ::testing::TestWithParam<TUtf8Case>
{
};

// How many replacements appear depends on how far a sequence was well formed. In "a", E4 B8, "b"
// the two bytes are a correct start, so they share one replacement and the length is 3. In E0 80
// AF the 80 may not follow E0, so the three bytes are replaced one by one.
TEST_P(Utf8Cases, ValidationRepairAndLength)
{
    const TUtf8Case& c = GetParam();
    EXPECT_EQ(IsValidUtf8(c.Input), c.Valid);
    const std::string repaired = MakeValidUtf8(c.Input);
    EXPECT_EQ(repaired, c.Repaired);
    EXPECT_TRUE(IsValidUtf8(repaired));
    EXPECT_EQ(Utf16Length(c.Input), c.Utf16Units);
    // The UTF-16 form of bad input is that of its repaired form.
    EXPECT_EQ(Utf8ToUtf16(c.Input), Utf8ToUtf16(repaired));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.Input)), repaired);
}

// One U+FFFD per maximal ill-formed subsequence.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Cases,
    ::testing::Values(TUtf8Case{"Empty", "", true, "", 0},
                      TUtf8Case{"Ascii", "abc", true, "abc", 3},
                      TUtf8Case{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", true, "\xE4\xB8\xAD\xE6\x96\x87", 2},
                      TUtf8Case{"Astral", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", 2},
                      TUtf8Case{"MaxCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", 2},
                      TUtf8Case{"EmbeddedNul", std::string("a\0b", 3), true, std::string("a\0b", 3), 3},
                      TUtf8Case{"Latin1Byte", "caf\xE9", false, "caf" + Fffd, 4},
                      TUtf8Case{"LoneContinuation", "\x80x", false, Fffd + "x", 2},
                      TUtf8Case{"Overlong", "\xC0\xAF", false, Fffd + Fffd, 2},
                      TUtf8Case{"OverlongThree", "\xE0\x80\xAF", false, Fffd + Fffd + Fffd, 3},
                      TUtf8Case{"Surrogate", "\xED\xA0\x80", false, Fffd + Fffd + Fffd, 3},
                      TUtf8Case{"Truncated", "a\xE4\xB8" "b", false, "a" + Fffd + "b", 3},
                      TUtf8Case{"TruncatedAtEnd", "a\xF0\x9F\x98", false, "a" + Fffd, 2},
                      TUtf8Case{"AboveMax", "\xF4\x90\x80\x80", false, Fffd + Fffd + Fffd + Fffd, 4},
                      TUtf8Case{"InvalidLead", "\xFF\xFE", false, Fffd + Fffd, 2}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(Utf16, ConvertsBothWaysWithSurrogatePairs)
{
    const std::string text = "A\xE4\xB8\xAD\xF0\x9F\x98\x80";
    // The last character is U+1F600. Less 0x10000 that is 0xF600: its upper bits, 0x3D, give D83D
    // and its lower ten bits, 0x200, give DE00.
    const std::u16string expected = {u'A', char16_t(0x4E2D), char16_t(0xD83D), char16_t(0xDE00)};
    EXPECT_EQ(Utf8ToUtf16(text), expected);
    EXPECT_EQ(Utf16ToUtf8(expected), text);
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacement)
{
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD800), u'x'}), Fffd + "x");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', char16_t(0xDC00)}), "x" + Fffd);
    // Two surrogates in the wrong order are not a pair, so they are replaced separately.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), Fffd + Fffd);
}

TEST(Utf16, LittleEndianBytesAndLowBytes)
{
    // "A", U+4E2D, U+0100
    const std::string text = "A\xE4\xB8\xAD\xC4\x80";
    // Low byte first: U+4E2D becomes 2D 4E.
    EXPECT_EQ(Utf16LeBytes(text), std::string("A\0\x2D\x4E\x00\x01", 6));
    EXPECT_EQ(Utf16LeBytes(Utf8ToUtf16(text)), Utf16LeBytes(text));
    // Keeps the low byte of a unit and drops the high one, so U+0100 becomes a zero byte. Only
    // characters up to U+00FF survive this.
    EXPECT_EQ(Utf16LowBytes(text), std::string("A\x2D\x00", 3));
    EXPECT_EQ(Utf16LeBytes(""), "");
}

TEST(Utf16, ChineseTextByShareOfIdeographs)
{
    const std::string hundred(96, 'a');
    // More than three ideographs are enough even at 4 of 100. With three or fewer their share
    // decides: 3 of 20 is too little, 3 of 7 is enough. Hangul does not count, and empty text is
    // not Chinese.
    const std::pair<std::string, bool> cases[] = {
        {"Quote for pumps", false},
        {"", false},
        {"询价单", true},                         // all of it
        {"Re: 询价 for 3 pumps", false},          // 2 of 19
        {"Re: 询价单和样品 for the pumps", true}, // more than 3
        {hundred + "中文中文", true},             // more than 3 in a long text
        {std::string(17, 'a') + "中文字", false}, // 3 of 20
        {"RE: 价格 ok", true},                    // 2 of 10: a fifth
        {"日本語のメール", true},                 // 3 ideographs of 7
        {"한국어 메일", false},
    };
    for (const auto& [text, chinese] : cases)
        EXPECT_EQ(IsChineseText(text), chinese) << text;
}

TEST(Utf16, Latin1BytesBecomeTheirCharacters)
{
    // Bytes below 0x80 stay single and the others become two, so five bytes give seven.
    EXPECT_EQ(Latin1ToUtf8(std::string("a\x00\x7F\x80\xFF", 5)), std::string("a\0\x7F\xC2\x80\xC3\xBF", 7));
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
        return s;
    }();
    // Latin-1 codes equal the Unicode numbers, so taking the low bytes undoes the conversion for
    // the 256 byte values.
    EXPECT_EQ(Utf16LowBytes(Latin1ToUtf8(all)), all);
}

} // namespace
