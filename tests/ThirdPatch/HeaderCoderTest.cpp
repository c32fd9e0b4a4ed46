/*
 * Checks the coding of non-ASCII text in mail headers as encoded-words of the form
 * =?charset?encoding?data?=. Decoding turns complete words into UTF-8 and leaves whatever it
 * cannot decode as written, so a failed word can be recognised by its unchanged text. Encoding is
 * tested mainly by round trip, with a separate check that each word is short enough and decodes
 * alone. The charset coders sit in a registry shared by the whole process, so a test that adds one
 * has to remove it again.
 */
#include "ThirdPatch/HeaderCoder.h"

#include "ThirdPatch/Codecs.h"
#include "ThirdPatch/EMailAddress.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/MailText.h"

#include <gtest/gtest.h>

namespace {

// Lets the rows give the raw bytes of a charset as escapes and still form a valid word. The UTF-8
// rows pass literals directly, which relies on the compiler storing them as UTF-8.
std::string B(std::string_view aBytes)
{
    return TIdEncoderMIME::EncodeBytes(aBytes);
}

struct TDecodeCase
{
    const char* Name;
    std::string Input;
    std::string Expected;
};

void PrintTo(const TDecodeCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class HeaderDecoding : public ::testing::TestWithParam<TDecodeCase>
{
};

TEST_P(HeaderDecoding, Decodes)
{
    EXPECT_EQ(DecodeHeaderText(GetParam().Input), GetParam().Expected) << GetParam().Input;
}

// A blank between two words is dropped only if both are valid; next to plain text or a broken word
// it stays. In CharacterSplitAcrossWords neither E4 nor B8 AD is valid UTF-8 alone, so decoding
// word by word would fail. EmptyWord splits its literal because "?", "?" and "=" in a row form a
// trigraph, which a compiler that honours trigraphs turns into "#".
INSTANTIATE_TEST_SUITE_P(
    Words, HeaderDecoding,
    ::testing::Values(
        TDecodeCase{"Plain", "plain subject", "plain subject"},
        TDecodeCase{"Utf8Base64", "=?utf-8?B?" + B("中文") + "?=", "中文"},
        TDecodeCase{"Utf8QuotedPrintable", "=?UTF-8?Q?caf=C3=A9_au_lait?=", "café au lait"},
        // A broken word is text: the blank after it stays.
        TDecodeCase{"BrokenWordKeepsBlank", "=?UTF-8? Q?a?= =?UTF-8?Q?b?=", "=?UTF-8? Q?a?= b"},
        TDecodeCase{"WordWithBlankIsText", "=?UTF-8?Q?a b?= =?UTF-8?Q?c?=", "=?UTF-8?Q?a b?= c"},
        // Two words, one character each, with a blank or a fold between them.
        TDecodeCase{"TwoWordsBlank", "=?utf-8?B?" + B("中") + "?= =?utf-8?B?" + B("文") + "?=", "中文"},
        TDecodeCase{"TwoWordsTab", "=?utf-8?B?" + B("中") + "?=\t=?utf-8?B?" + B("文") + "?=", "中文"},
        // A character split between two words is merged before decoding.
        TDecodeCase{"CharacterSplitAcrossWords",
                    "=?utf-8?B?" + B("\xE4") + "?= =?utf-8?B?" + B("\xB8\xAD") + "?=", "中"},
        // Different case of the charset: not merged, but both decoded and joined.
        TDecodeCase{"CharsetCaseDiffers", "=?UTF-8?B?" + B("中") + "?= =?utf-8?B?" + B("文") + "?=", "中文"},
        TDecodeCase{"Gb2312AfterText", "Re: =?gb2312?B?" + B("\xD6\xD0\xCE\xC4") + "?=", "Re: 中文"},
        TDecodeCase{"GbkBeforeText", "=?gbk?B?" + B("\xD6\xD0") + "?= tail", "中 tail"},
        TDecodeCase{"Big5", "=?big5?B?" + B("\xA4\xA4\xA4\xE5") + "?=", "中文"},
        TDecodeCase{"Iso2022Jp", "=?iso-2022-jp?B?" + B("\x1B$BF|K\\\x1B(B") + "?=", "日本"},
        TDecodeCase{"ShiftJis", "=?shift_jis?B?" + B("\x93\xFA\x96\x7B") + "?=", "日本"},
        TDecodeCase{"EucKr", "=?euc-kr?B?" + B("\xC7\xD1\xB1\xB9") + "?=", "한국"},
        TDecodeCase{"Latin1", "=?iso-8859-1?Q?Andr=E9?= Pirard", "André Pirard"},
        TDecodeCase{"Windows1251", "=?windows-1251?B?" + B("\xCF\xF0\xE8") + "?=", "При"},
        TDecodeCase{"Koi8R", "=?koi8-r?B?" + B("\xF0\xD2\xC9") + "?=", "При"},
        TDecodeCase{"Utf8WithoutDash", "=?UTF8?B?" + B("中") + "?=", "中"},
        TDecodeCase{"CharsetWithLanguage", "=?utf-8*zh?B?" + B("中") + "?=", "中"},
        // Unknown charset or encoding: left as written.
        TDecodeCase{"UnknownCharset", "=?x-unknown?Q?abc?=", "=?x-unknown?Q?abc?="},
        TDecodeCase{"UnknownEncoding", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
        // Bytes that do not fit the charset: kept as written rather than lost.
        TDecodeCase{"BytesNotInCharset",
                    "=?utf-8?B?" + B("\xFF\xFE") + "?=", "=?utf-8?B?" + B("\xFF\xFE") + "?="},
        // Not complete words.
        TDecodeCase{"UnendedWord", "=?utf-8?B?abc", "=?utf-8?B?abc"},
        TDecodeCase{"NoWord", "a =? b ?= c", "a =? b ?= c"},
        TDecodeCase{"WordAfterText", "word=?utf-8?Q?x?=", "wordx"},
        TDecodeCase{"PlainBetweenWords", "=?utf-8?Q?a?= plain =?utf-8?Q?b?=", "a plain b"},
        TDecodeCase{"EncodedEquals", "=?utf-8?Q?a=3Db?=", "a=b"},
        TDecodeCase{"EmptyWord",
                    "=?utf-8?B?"
                    "?=",
                    ""}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(HeaderCoder, MergeJoinsNeighbouringWords)
{
    // Merging works on the encoded text and decodes nothing, so the made-up charset "a" is enough.
    // Blanks after the last word are dropped as well.
    EXPECT_EQ(MergeEncodedWords("=?a?B?AB?= =?a?B?CD?=  "), "=?a?B?ABCD?=");
    // Words of different charsets stay separate, but the blank between them still goes, while the
    // one after the plain "x" is kept.
    EXPECT_EQ(MergeEncodedWords("x =?a?B?AB?= =?b?B?CD?="), "x =?a?B?AB?==?b?B?CD?=");
    EXPECT_EQ(MergeEncodedWords("no words"), "no words");
}

TEST(HeaderCoder, CoderRegistryOrder)
{
    EXPECT_NE(dynamic_cast<const TIdHeaderCoderIndy*>(FindHeaderCoder("utf-8")), nullptr);
    EXPECT_NE(dynamic_cast<const TIdHeaderCoderUTF*>(FindHeaderCoder("UTF8")), nullptr);
    // The name is invented, yet a coder accepts it, so finding a coder does not prove that the
    // charset exists.
    EXPECT_NE(dynamic_cast<const TIdHeaderCoderPlain*>(FindHeaderCoder("ISO-NOT-REAL")), nullptr);
    EXPECT_EQ(FindHeaderCoder("x-nothing"), nullptr);
    std::string text;
    // An unknown charset is an ordinary result when decoding, since the word can stay as written;
    // when encoding it is an exception.
    EXPECT_FALSE(DecodeCharsetData("x-nothing", "abc", text));
    EXPECT_THROW(EncodeCharsetData("x-nothing", "abc"), EIdHeaderEncodeError);

    class TUpper : public TIdHeaderCoder
    {
    public:
        bool Decode(std::string_view, std::string_view aBytes, std::string& aText) const override
        {
            aText = textutil::Upper(aBytes);
            return true;
        }
        bool CanHandle(std::string_view aCharSet) const override
        {
            return textutil::SameText(aCharSet, "utf-8");
        }
    };
    // Registered by address, so the object must live as long as its entry; static storage makes
    // sure of that.
    static const TUpper upper;
    AddHeaderCoder(&upper);
    // The second registration and the null pointer must do no harm: one removal below is enough to
    // bring the built-in coder back.
    AddHeaderCoder(&upper);
    AddHeaderCoder(nullptr);
    EXPECT_EQ(DecodeHeaderText("=?utf-8?Q?abc?="), "ABC"); // the last registered is asked first
    // Without this, later tests in the same process would get their utf-8 words in upper case.
    RemoveHeaderCoder(&upper);
    EXPECT_EQ(DecodeHeaderText("=?utf-8?Q?abc?="), "abc");
}

// Every encoded-word of a header value: at most 75 characters, decodable on its own.
void CheckWords(const std::string& aEncoded, const std::string& aCharSet)
{
    std::size_t start = 0;
    while ((start = aEncoded.find("=?", start)) != std::string::npos) {
        // The search starts behind the word's prefix, because Q data may begin with "=" and then
        // the "?" before it would look like the end. For utf-8 that skips 2 + 5 + 3 = 10
        // characters, the length of "=?utf-8?Q?".
        std::size_t end = aEncoded.find("?=", start + 2 + aCharSet.size() + 3);
        // Leaves only this function, not the calling test, and keeps npos out of the position
        // arithmetic below.
        ASSERT_NE(end, std::string::npos);
        std::string word = aEncoded.substr(start, end + 2 - start);
        EXPECT_LE(word.size(), 75u) << word;
        std::string decoded = DecodeHeaderText(word);
        EXPECT_NE(decoded, word) << "a word that does not decode alone (split character?): " << word;
        start = end + 2;
    }
}

struct TEncodeCase
{
    const char* Name;
    std::string Text;
    char Encoding;
    std::string CharSet;
};

void PrintTo(const TEncodeCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class HeaderEncoding : public ::testing::TestWithParam<TEncodeCase>
{
};

TEST_P(HeaderEncoding, RoundTripsWithinLimits)
{
    const TEncodeCase& c = GetParam();
    std::string encoded = EncodeHeaderText(c.Text, "", c.Encoding, c.CharSet);
    EXPECT_EQ(encoded.find_first_of("\x80\xFF"), std::string::npos) << encoded;
    CheckWords(encoded, c.CharSet);
    // The header list unfolds CR LF + blank to one blank, which decoding drops between words.
    std::string unfolded = textutil::ReplaceAll(encoded, "\r\n ", " ");
    EXPECT_EQ(DecodeHeaderText(unfolded), c.Text) << encoded;
}

// The long texts force a split between characters. A utf-8 B word has 12 characters of frame, so
// of 75 at most 60 remain for whole Base64 groups: 45 bytes, or 15 Chinese characters of 3 bytes.
// In Q each such character takes 9 places, so at most 7 fit. For gb2312 the 45 bytes are an odd
// number, and filling the word completely would cut a two-byte character.
INSTANTIATE_TEST_SUITE_P(
    Texts, HeaderEncoding,
    ::testing::Values(
        TEncodeCase{"LongChineseBase64",
                    "关于下周的订单和样品的运输安排以及付款方式的确认，请尽快回复我们谢谢您的合作", 'B',
                    "utf-8"},
        TEncodeCase{"LongChineseQ", "关于下周的订单和样品的运输安排以及付款方式的确认，请尽快回复", 'Q',
                    "utf-8"},
        TEncodeCase{"MixedAsciiAndChinese", "Re: 订单 order 12345 确认", 'B', "utf-8"},
        TEncodeCase{"Gb2312", "中文主题测试一下很长的主题会不会被正确地分成几个编码字", 'B', "gb2312"},
        TEncodeCase{"Latin1Q", "Grüße aus Köln, schöne Grüße und noch mehr Umlaute: äöüÄÖÜß", 'Q',
                    "iso-8859-1"},
        TEncodeCase{"Koi8R", "Привет мир", 'B', "koi8-r"}, TEncodeCase{"Big5", "中文", 'B', "big5"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(HeaderCoder, EncodeKeepsAsciiAndEncodesLookalikes)
{
    EXPECT_EQ(EncodeHeaderText("Just ASCII words", "", 'B', "utf-8"), "Just ASCII words");
    EXPECT_EQ(EncodeHeaderText("", "", 'B', "utf-8"), "");
    // Pure ASCII, but left alone it would be decoded to "see x here", so it has to be encoded.
    std::string tricky = "see =?utf-8?Q?x?= here";
    std::string encoded = EncodeHeaderText(tricky, "", 'B', "utf-8");
    EXPECT_NE(encoded, tricky);
    EXPECT_EQ(DecodeHeaderText(encoded), tricky);
    EXPECT_EQ(EncodeHeaderText("a 中 b", "", 'B', "utf-8"), "a =?utf-8?B?" + B("中") + "?= b");
    // The blank goes into the word as "_". Between two separate words the decoder would drop it.
    EXPECT_EQ(EncodeHeaderText("中 文", "", 'Q', "utf-8"), "=?utf-8?Q?=E4=B8=AD_=E6=96=87?=");
    // With '8' the text is written raw, without any encoded-word.
    EXPECT_EQ(EncodeHeaderText("raw 中", "", '8', "utf-8"), "raw 中");
    EXPECT_THROW(EncodeHeaderText("中", "", 'B', "x-nothing"), EIdHeaderEncodeError);
}

TEST(HeaderCoder, MailboxForms)
{
    TIdEMailAddressItem comma("Smith, John", "john@example.com");
    EXPECT_EQ(EncodeMailboxText(comma, 'B', "utf-8", false), "\"Smith, John\" <john@example.com>");
    TIdEMailAddressItem chinese("张三", "zhang@example.cn");
    EXPECT_EQ(EncodeMailboxText(chinese, 'B', "utf-8", false),
              "=?utf-8?B?" + B("张三") + "?= <zhang@example.cn>");
    TIdEMailAddressItem bare("", "a@b.c");
    EXPECT_EQ(EncodeMailboxText(bare, 'B', "utf-8", false), "a@b.c");
    EXPECT_EQ(EncodeMailboxText(bare, 'B', "utf-8", true), "\"a@b.c\" <a@b.c>");
    // The call with true has stored the address as the name in the item itself, so the argument is
    // changed, not just the output.
    EXPECT_EQ(bare.Name(), "a@b.c");
    TIdEMailAddressList list;
    EXPECT_EQ(EncodeAddressHeader(list, 'B', "utf-8", false), "");
    list.SetEMailAddresses("A <a@a.a>, b@b.b");
    EXPECT_EQ(EncodeAddressHeader(list, 'B', "utf-8", false), "\"A\" <a@a.a>, b@b.b");
}

TEST(HeaderCoder, HostileHeadersStopAtTheLimit)
{
    std::string subject;
    // Each turn adds 17 characters, about 3.4 million in all.
    for (int i = 0; i < 200000; ++i)
        subject += "=?utf-8?B?" + B("中") + "?= ";
    THeaderDecodeReport report;
    std::string decoded = DecodeHeaderText(subject, &report);
    EXPECT_TRUE(report.LimitReached);
    // Each of these characters takes 3 bytes in UTF-8, so 6 bytes are two of them: the words
    // before the limit are still decoded.
    EXPECT_EQ(decoded.substr(0, 6), "中中");
    // Many starts without an end: one linear scan.
    std::string broken(5 * 1024 * 1024, '?');
    // Replacing two characters by two moves nothing, so building the text stays linear. It yields
    // 1310720 starts; searching the whole rest of the text from each one would take trillions of
    // steps.
    for (std::size_t i = 0; i < broken.size(); i += 4)
        broken.replace(i, 2, "=?");
    EXPECT_EQ(DecodeHeaderText(broken).size(), broken.size());
}

} // namespace
