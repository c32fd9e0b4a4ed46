#include "Core/Des.h"

#include "Platform/Exceptions.h"
#include "Platform/StreamIO.h"
#include "Platform/Utf.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

uint64_t Hex64(const char* aHex)
{
    return std::stoull(aHex, nullptr, 16);
}

std::array<uint8_t, 8> KeyOf(const char* aHex)
{
    std::array<uint8_t, 8> key{};
    const uint64_t value = Hex64(aHex);
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    return key;
}

struct TVector
{
    const char* Key;
    const char* Plain;
    const char* Cipher;
};

// Published single-block results: the widely used worked example (key 133457799BBCDFF1), the
// "Now is t" example of the modes of operation, and entries of the validation sets (variable
// plaintext, variable key, permutation and substitution tables).
const TVector PublishedVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
};

TEST(DesCipher, PublishedVectorsEncipherAndDecipher)
{
    for (const TVector& v : PublishedVectors) {
        const TDesCipher cipher(KeyOf(v.Key));
        EXPECT_EQ(cipher.EncryptBlock(Hex64(v.Plain)), Hex64(v.Cipher)) << v.Key << ' ' << v.Plain;
        EXPECT_EQ(cipher.DecryptBlock(Hex64(v.Cipher)), Hex64(v.Plain)) << v.Key << ' ' << v.Cipher;
    }
}

TEST(DesCipher, ParityBitsAreIgnored)
{
    // Flipping the low bit of every key byte changes nothing.
    const TDesCipher a(KeyOf("133457799BBCDFF1"));
    const TDesCipher b(KeyOf("123456789ABCDEF0"));
    EXPECT_EQ(b.EncryptBlock(Hex64("0123456789ABCDEF")), Hex64("85E813540F0AB405"));
    EXPECT_EQ(a.EncryptBlock(42), b.EncryptBlock(42));
}

// Results of standard DES-ECB with PKCS#5 padding under the key "key" (NUL-extended).
struct TTextCase
{
    std::string Text;
    const char* Hex;
};

const TTextCase KeyKeyCases[] = {
    {"", "a07f066e1882c4a1"},
    {"abc", "9af800e9750c84d9"},
    {"12345678", "b0c2813921c454baa07f066e1882c4a1"},
    {"password", "4e501026e828942da07f066e1882c4a1"},
    // U+0141 and U+4E2D: only the low bytes 0x41 and 0x2D count.
    {"\xC5\x81\xE4\xB8\xAD", "55f82cf03800c1f3"},
};

TEST(DesText, HexFormAndShortKeyRule)
{
    for (const TTextCase& c : KeyKeyCases) {
        EXPECT_EQ(DesEncryptStrToHex(c.Text, "key"), c.Hex) << c.Text;
        EXPECT_EQ(DesEncryptStrToHex(c.Text, std::string("key\0\0\0\0\0", 8)), c.Hex) << c.Text;
        EXPECT_EQ(DesEncryptStr(c.Text, "key").size(), std::string(c.Hex).size() / 2);
    }
}

TEST(DesText, KeyIsItsFirstEightCharactersLowBytes)
{
    EXPECT_EQ(DesKeyBytes("key"), (std::array<uint8_t, 8>{'k', 'e', 'y', 0, 0, 0, 0, 0}));
    EXPECT_EQ(DesKeyBytes("12345678tail"), (std::array<uint8_t, 8>{'1', '2', '3', '4', '5', '6', '7', '8'}));
    // U+0141 -> 0x41 ('A').
    EXPECT_EQ(DesEncryptStrToHex("abc", "\xC5\x81" "bcdefgh"), DesEncryptStrToHex("abc", "Abcdefgh"));
}

TEST(DesText, CharactersContributeOnlyTheirLowByte)
{
    // "A" and U+0141 differ only in the high byte.
    EXPECT_EQ(DesEncryptStrToHex("pass\xC5\x81", "key"), DesEncryptStrToHex("passA", "key"));
    EXPECT_NE(DesEncryptStrToHex("passB", "key"), DesEncryptStrToHex("passA", "key"));
}

TEST(DesPassword, FormIsTwoFollowedByLowerCaseHexOfWholeBlocks)
{
    struct
    {
        std::string Password;
        std::size_t Digits;
    } const cases[] = {{"", 16}, {"a", 16}, {"1234567", 16}, {"12345678", 32}, {"123456789012345", 32},
                       {"1234567890123456", 48}, {"\xE5\xAF\x86\xE7\xA0\x81", 16}};
    for (const auto& c : cases) {
        const std::string form = DesEncryptPassword(c.Password);
        ASSERT_EQ(form.size(), 1 + c.Digits) << c.Password;
        EXPECT_EQ(form[0], '2');
        EXPECT_EQ(form.find_first_not_of("0123456789abcdef", 1), std::string::npos) << form;
        EXPECT_EQ(form.substr(1), DesEncryptStrToHex(c.Password, DefaultDesPlatformKey));
    }
    EXPECT_EQ(DesEncryptPassword("abc", "key"), "29af800e9750c84d9");
    // The built-in platform key, as standard DES-ECB/PKCS#5 enciphers under it.
    EXPECT_EQ(DesEncryptPassword(""), "27ea929626e74b7ba");
    EXPECT_EQ(DesEncryptPassword("abc"), "205f003f5967699a4");
}

TEST(DesText, TrailingNulIsRefusedEverywhere)
{
    const std::string withNul("abc\0", 4);
    const auto expectRefused = [](auto&& aCall) {
        try {
            aCall();
            ADD_FAILURE() << "no exception";
        } catch (const EQuendleError& e) {
            EXPECT_STREQ(e.what(), "Error: the last char is NULL char.");
        }
    };
    std::ostringstream out;
    expectRefused([&] { DesEncryptStr(withNul, "key"); });
    expectRefused([&] { DesEncryptStrToHex(std::string(1, '\0'), "key"); });
    expectRefused([&] { DesEncryptPassword(withNul); });
    expectRefused([&] { DesEncryptStrToStream(withNul, "key", out); });
    EXPECT_TRUE(out.str().empty());
    // A NUL inside is fine, and so is a character whose low byte is 0 (U+0100).
    EXPECT_NO_THROW(DesEncryptStr(std::string("a\0b", 3), "key"));
    EXPECT_NO_THROW(DesEncryptStr("a\xC4\x80", "key"));
}

// Hands out at most aChunk bytes per call, to show the reader does not rely on one read.
class TChunkReader : public ILineReader
{
public:
    TChunkReader(std::string aData, std::size_t aChunk) : FData(std::move(aData)), FChunk(aChunk) {}
    bool ReadLine(std::string&) override { return false; }
    std::size_t Read(char* aBuffer, std::size_t aSize) override
    {
        const std::size_t count = std::min({aSize, FChunk, FData.size() - FPos});
        FData.copy(aBuffer, count, FPos);
        FPos += count;
        return count;
    }

private:
    std::string FData;
    std::size_t FChunk;
    std::size_t FPos = 0;
};

TEST(DesStream, PaddedPayloadRoundTrips)
{
    // The promotion writers pad with blanks to whole blocks, so the padding is one whole block
    // that the reader drops.
    std::string html = "<p>\xE4\xB8\xAD\xE6\x96\x87 promotion</p>\r\n";
    html.append((8 - html.size() % 8) % 8, ' ');
    TStringByteWriter writer;
    DesEncryptStrToStream(html, DefaultDesPromotionKey, writer);
    ASSERT_EQ(writer.Data().size(), html.size() + 8);
    EXPECT_EQ(DesDecryptStr(writer.Data(), DefaultDesPromotionKey), html);

    std::ostringstream out;
    DesEncryptStrToStream(html, DefaultDesPromotionKey, out);
    EXPECT_EQ(out.str(), writer.Data());

    // From the stream's current position.
    std::istringstream in("skip" + writer.Data());
    in.seekg(4);
    EXPECT_EQ(DesDecryptStreamToStr(in, DefaultDesPromotionKey), html);

    TChunkReader reader(writer.Data(), 3);
    EXPECT_EQ(DesDecryptStreamToStr(reader, DefaultDesPromotionKey), html);
}

TEST(DesStream, EveryBlockIsEncipheredOnItsOwn)
{
    // 4 KiB of every byte value but NUL, in whole blocks: ECB gives equal cipher blocks for equal
    // plain blocks, and the whole round-trips.
    std::string data;
    while (data.size() < 4096)
        data += static_cast<char>(1 + data.size() % 255);
    data.resize(4096);
    const std::string repeated = data.substr(0, 8) + data.substr(0, 8);
    const std::string cipher = DesEncryptStr(Latin1ToUtf8(repeated), "key");
    EXPECT_EQ(cipher.substr(0, 8), cipher.substr(8, 8));

    TStringByteWriter writer;
    DesEncryptStrToStream(data, "k\xC3\xA9y", writer);
    EXPECT_EQ(writer.Data().size(), data.size() + 8);
    EXPECT_EQ(DesDecryptStr(writer.Data(), "k\xC3\xA9y"), data);
    EXPECT_NE(DesDecryptStr(writer.Data(), "key"), data);
}

TEST(DesStream, BytesAreTakenAsTheyAre)
{
    TStringByteWriter writer;
    DesEncryptStrToStream("abc", "key", writer);
    EXPECT_EQ(writer.Data(), DesEncryptStr("abc", "key"));
    // UTF-8 bytes, not characters: differs from the text form of the same string.
    TStringByteWriter utf8;
    DesEncryptStrToStream("\xE4\xB8\xAD", "key", utf8);
    EXPECT_EQ(utf8.Data().size(), 8u);
    EXPECT_NE(utf8.Data(), DesEncryptStr("\xE4\xB8\xAD", "key"));
    EXPECT_EQ(DesDecryptStr(utf8.Data() + DesEncryptStr("", "key"), "key").substr(0, 3), "\xE4\xB8\xAD");
}

TEST(DesStream, MalformedCipherDataIsRefused)
{
    const std::string cipher = DesEncryptStr("12345678", "key"); // 16 bytes
    for (const std::size_t length : {0, 1, 7, 9, 15, 17}) {
        const std::string data = (cipher + cipher).substr(0, length);
        EXPECT_THROW(DesDecryptStr(data, "key"), EQuendleError) << length;
        std::istringstream in(data);
        EXPECT_THROW(DesDecryptStreamToStr(in, "key"), EQuendleError) << length;
        TChunkReader reader(data, 5);
        EXPECT_THROW(DesDecryptStreamToStr(reader, "key"), EQuendleError) << length;
    }
    EXPECT_EQ(DesDecryptStr(cipher.substr(0, 8), "key"), "");
    EXPECT_EQ(DesDecryptStr(cipher, "key"), "12345678");
}

} // namespace
