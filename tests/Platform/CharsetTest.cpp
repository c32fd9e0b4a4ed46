/*
 * Checks conversion between named charsets and UTF-8 in both directions, byte for byte. The strict
 * functions return false for an unknown name, for broken or cut input and for text the target
 * charset cannot hold. The lenient one still returns text and reports through a flag whether the
 * input was valid.
 */
#include "Platform/Charset.h"

#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace {

struct TCharsetCase
{
    const char* Charset;
    std::string Bytes;
    const char* Text;
};

// GoogleTest finds this by argument-dependent lookup and prints the charset name for a failing row
// instead of its raw bytes.
void PrintTo(const TCharsetCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Charset;
}

class CharsetTable : public ::testing::TestWithParam<TCharsetCase>
{
};

TEST_P(CharsetTable, ConvertsBothWays)
{
    const TCharsetCase& c = GetParam();
    std::string text;
    ASSERT_TRUE(charset::ToUtf8(c.Charset, c.Bytes, text)) << c.Charset;
    EXPECT_EQ(text, c.Text);
    std::string bytes;
    ASSERT_TRUE(charset::FromUtf8(c.Charset, c.Text, bytes)) << c.Charset;
    EXPECT_EQ(bytes, c.Bytes);
}

// ISO-2022-JP switches to two-byte characters with ESC $ B and has to return to ASCII with ESC (
// B. The bytes match only if the converter also writes that closing sequence at the end of the
// text.
INSTANTIATE_TEST_SUITE_P(
    Charsets, CharsetTable,
    ::testing::Values(
        TCharsetCase{"utf-8", "\xE4\xB8\xAD\xE6\x96\x87", "中文"}, TCharsetCase{"UTF8", "\xE4\xB8\xAD", "中"},
        TCharsetCase{"gb2312", "\xD6\xD0\xCE\xC4", "中文"}, TCharsetCase{"GBK", "\xD6\xD0\xCE\xC4", "中文"},
        TCharsetCase{"gb18030", "\xD6\xD0\xCE\xC4", "中文"}, TCharsetCase{"big5", "\xA4\xA4\xA4\xE5", "中文"},
        TCharsetCase{"iso-2022-jp", "\x1B$BF|K\\\x1B(B", "日本"},
        TCharsetCase{"shift_jis", "\x93\xFA\x96\x7B", "日本"},
        TCharsetCase{"euc-kr", "\xC7\xD1\xB1\xB9", "한국"}, TCharsetCase{"iso-8859-1", "caf\xE9", "café"},
        TCharsetCase{"ISO-8859-15", "\xA4", "€"}, TCharsetCase{"windows-1252", "\x80", "€"},
        TCharsetCase{"windows-1251", "\xCF\xF0\xE8", "При"}, TCharsetCase{"koi8-r", "\xF0\xD2\xC9", "При"},
        TCharsetCase{"us-ascii", "plain", "plain"}),
    [](const auto& aInfo) { return testsupport::TestRowName(aInfo.param.Charset); });

TEST(Charset, UnknownAndInvalidInputFail)
{
    std::string text;
    EXPECT_FALSE(charset::ToUtf8("x-no-such-charset", "abc", text));
    EXPECT_FALSE(charset::IsKnown("UTF-8//TRANSLIT")); // no iconv options from outside
    EXPECT_FALSE(charset::ToUtf8("utf-8", "\xC3", text));
    EXPECT_FALSE(charset::ToUtf8("gbk", "\xD6", text)); // a cut character
    std::string bytes;
    EXPECT_FALSE(charset::FromUtf8("iso-8859-1", "中", bytes));
}

TEST(Charset, LenientReadingKeepsEveryByte)
{
    bool exact = true;
    // E9 is not valid UTF-8 here, so it is read as Latin-1, where it is é, and exact becomes
    // false.
    EXPECT_EQ(charset::ToUtf8Lenient("utf-8", "caf\xE9", &exact), "café");
    EXPECT_FALSE(exact);
    EXPECT_EQ(charset::Utf8ToLatin1(charset::Latin1ToUtf8("\x01\x80\xFF")), "\x01\x80\xFF");
    EXPECT_TRUE(charset::IsValidUtf8("中文 ok"));
    EXPECT_FALSE(charset::IsValidUtf8("\xED\xA0\x80")); // a surrogate
    EXPECT_FALSE(charset::IsValidUtf8("\xC0\x80"));     // overlong
}

} // namespace
