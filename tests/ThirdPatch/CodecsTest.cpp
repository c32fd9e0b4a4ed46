/*
 * Checks the transfer codecs in both directions: Base64, quoted-printable, uuencode with its XXE
 * variant, and BinHex 4. Fixed pairs of plain and encoded text pin the exact output, while round
 * trips over seeded random bytes reach lengths and values that no table lists. In the table tests
 * a struct holds one row, INSTANTIATE_TEST_SUITE_P supplies the rows and the TEST_P body runs once
 * per row. Decoders that write into a TStringByteWriter are driven in a fixed order: DecodeBegin
 * with the target, Decode line by line, then DecodeEnd before the target is read.
 */
#include "ThirdPatch/Codecs.h"

#include "Platform/StreamIO.h"
#include "ThirdPatch/IdException.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The standard fixes the output of std::mt19937, so the same size and seed give the same bytes on
// every platform and a failure can be repeated. Taking the low 8 bits directly keeps that
// property; a standard distribution would not, as its algorithm is left to the library.
std::string RandomBytes(std::size_t aSize, unsigned aSeed)
{
    std::mt19937 generator(aSeed);
    std::string bytes(aSize, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

struct TVector
{
    // Becomes the last part of the test name, so it must be unique in its list and hold only
    // letters, digits and underscores.
    const char* Name;
    std::string Plain;
    std::string Encoded;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failure would dump the struct as raw bytes.
void PrintTo(const TVector& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class Base64Vectors : public ::testing::TestWithParam<TVector>
{
};

TEST_P(Base64Vectors, KnownValues)
{
    EXPECT_EQ(TIdEncoderMIME::EncodeBytes(GetParam().Plain), GetParam().Encoded);
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes(GetParam().Encoded), GetParam().Plain);
    TIdDecoderMIME whole;
    EXPECT_EQ(whole.DecodeString(GetParam().Encoded), GetParam().Plain);
}

// The Binary row gives its length, 3, because the leading zero byte would otherwise end the
// literal. The bits of 00 FF 90 regroup as 0, 15, 62 and 16, which are A, P, + and Q.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(TVector{"Empty", "", ""}, TVector{"OneByte", "f", "Zg=="},
                                           TVector{"TwoBytes", "fo", "Zm8="},
                                           TVector{"ThreeBytes", "foo", "Zm9v"},
                                           TVector{"FourBytes", "foob", "Zm9vYg=="},
                                           TVector{"FiveBytes", "fooba", "Zm9vYmE="},
                                           TVector{"SixBytes", "foobar", "Zm9vYmFy"},
                                           TVector{"Binary", std::string("\0\xFF\x90", 3), "AP+Q"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(Base64, LineByLineCarriesRests)
{
    std::string data = RandomBytes(10000, 1);
    std::string encoded = TIdEncoderMIME::EncodeBytes(data);
    TStringByteWriter target;
    TIdDecoderMIMELineByLine decoder;
    decoder.DecodeBegin(target);
    // 75 leaves 3 characters over after 18 groups of four, so a group spans the first two calls;
    // the rest then shrinks to 2, 1 and 0 before the cycle starts again. A decoder that dropped or
    // padded the rest of each call would damage the data here.
    for (std::size_t i = 0; i < encoded.size(); i += 75) // lines that are no multiple of 4
        decoder.Decode(encoded.substr(i, 75));
    decoder.DecodeEnd();
    EXPECT_EQ(target.Data(), data);
    // A rest at the end is padded and decoded.
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes("Zm9vYg"), "foob");
}

struct TQpCase
{
    const char* Name;
    std::string Plain;
    std::string Encoded;
};

void PrintTo(const TQpCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class QuotedPrintableEncoding : public ::testing::TestWithParam<TQpCase>
{
};

TEST_P(QuotedPrintableEncoding, Encodes)
{
    TIdEncoderQuotedPrintable encoder;
    EXPECT_EQ(encoder.Encode(GetParam().Plain), GetParam().Encoded);
}

// The encoder closes the last line itself, so each expected text ends in CR LF even if the input
// does not. LineEnds shows that a bare LF becomes CR LF and that a closing line end is not
// doubled. A blank or tab is escaped only at the end of a line, where it could get lost in
// transport. LongLine breaks after 70 characters with a soft "=" and leaves 30 for the next line.
INSTANTIATE_TEST_SUITE_P(Lines, QuotedPrintableEncoding,
                         ::testing::Values(TQpCase{"Plain", "plain text", "plain text\r\n"},
                                           TQpCase{"EqualsSign", "a=b", "a=3Db\r\n"},
                                           TQpCase{"TrailingBlank", "ends in blank ", "ends in blank=20\r\n"},
                                           TQpCase{"TrailingTab", "tab\t", "tab=09\r\n"},
                                           TQpCase{"DotFirst", ".dot first", "=2Edot first\r\n"},
                                           TQpCase{"EightBit", "caf\xE9", "caf=E9\r\n"},
                                           TQpCase{"LineEnds", "one\r\ntwo\n", "one\r\ntwo\r\n"},
                                           TQpCase{"LongLine", std::string(100, 'x'),
                                                   std::string(70, 'x') + "=\r\n" + std::string(30, 'x') +
                                                       "\r\n"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

struct TQpDecodeCase
{
    const char* Name;
    std::string Encoded;
    std::string Plain;
};

void PrintTo(const TQpDecodeCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class QuotedPrintableDecoding : public ::testing::TestWithParam<TQpDecodeCase>
{
};

TEST_P(QuotedPrintableDecoding, Decodes)
{
    TIdDecoderQuotedPrintable decoder;
    EXPECT_EQ(decoder.DecodeString(GetParam().Encoded), GetParam().Plain);
}

// Blanks before a real line end are dropped, but an escaped one survives, which is why the encoder
// writes =20 there. In BareEquals neither "=b&" nor the final "=d" has two hex digits, so both
// stay as text.
INSTANTIATE_TEST_SUITE_P(Lines, QuotedPrintableDecoding,
                         ::testing::Values(TQpDecodeCase{"Escape", "a=3Db", "a=b"},
                                           TQpDecodeCase{"SoftBreak", "soft=\r\nbreak", "softbreak"},
                                           TQpDecodeCase{"SoftBreakAfterBlank", "soft= \r\nbreak",
                                                         "softbreak"},
                                           TQpDecodeCase{"LowerCaseHex", "low=e9", "low\xE9"},
                                           TQpDecodeCase{"TrailingBlanks", "padding   \r\n", "padding\r\n"},
                                           TQpDecodeCase{"EncodedBlank", "=20\r\n", " \r\n"},
                                           // "=" that starts no escape stays (senders that never encoded it).
                                           TQpDecodeCase{"BareEquals", "a=b&c=d", "a=b&c=d"},
                                           TQpDecodeCase{"EqualsAtEnd", "end=", "end"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(QuotedPrintable, RoundTripOfAllBytes)
{
    std::string data;
    // CR and LF are left out because the encoder treats them as line ends, not as data. The other
    // 254 values, taken twice, give 508 bytes and so force many soft breaks.
    for (int i = 0; i < 256; ++i)
        if (i != '\r' && i != '\n')
            data += static_cast<char>(i);
    data += data;
    TIdEncoderQuotedPrintable encoder;
    std::string encoded = encoder.Encode(data);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // comparison unnoticed.
    for (char c : encoded)
        EXPECT_TRUE(static_cast<unsigned char>(c) < 127);
    TIdDecoderQuotedPrintable decoder;
    EXPECT_EQ(decoder.DecodeString(encoded), data + "\r\n");
}

TEST(Uuencode, KnownLineAndRoundTrips)
{
    TIdEncoderUUE uue;
    // The first character is the length plus 32, so 3 gives "#". The bits of "Cat" regroup as 16,
    // 54, 5 and 52, and adding 32 to each gives 0, V, % and T.
    EXPECT_EQ(uue.EncodeLine("Cat"), "#0V%T");
    TIdDecoderUUE decodeUue;
    EXPECT_EQ(decodeUue.DecodeString("#0V%T"), "Cat");
    // Blanks instead of back-quotes, and a line whose trailing blanks were stripped.
    EXPECT_EQ(decodeUue.DecodeString("\"    "), std::string(2, '\0'));
    // The length character alone announces two bytes; the missing characters count as zeros.
    EXPECT_EQ(decodeUue.DecodeString("\""), std::string(2, '\0'));
    // 1, 2 and 3 cover a partly filled and a full group of three; 44, 45 and 46 lie around the
    // line length of 45 bytes; 200 needs several lines.
    for (std::size_t size : {1u, 2u, 3u, 44u, 45u, 46u, 200u}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size));
        for (bool xxe : {false, true}) {
            std::unique_ptr<TIdEncoderUUEBase> encoder;
            std::unique_ptr<TIdDecoderUUEBase> decoder;
            if (xxe) {
                encoder = std::make_unique<TIdEncoderXXE>();
                decoder = std::make_unique<TIdDecoderXXE>();
            } else {
                encoder = std::make_unique<TIdEncoderUUE>();
                decoder = std::make_unique<TIdDecoderUUE>();
            }
            std::string lines = encoder->EncodeLines(data, 45);
            TStringByteWriter target;
            decoder->DecodeBegin(target);
            std::size_t start = 0;
            while (start < lines.size()) {
                std::size_t end = lines.find("\r\n", start);
                // A full line has one length character and 45 / 3 * 4 = 60 data characters.
                EXPECT_LE(end - start, 61u);
                decoder->Decode(lines.substr(start, end - start));
                start = end + 2;
            }
            decoder->DecodeEnd();
            EXPECT_EQ(target.Data(), data) << size << (xxe ? " XXE" : " UUE");
        }
    }
}

TEST(BinHex4, RoundTripAndFailures)
{
    std::string data = RandomBytes(3000, 7);
    data += std::string(20, '\x90'); // the run-length escape byte itself
    TIdEncoderBinHex4 encoder;
    encoder.FileName = "report.pdf";
    std::string text = encoder.Encode(data);
    // Searching backwards from position 0 can match only there, so this is a prefix test that does
    // not scan the text.
    EXPECT_EQ(text.rfind("(This file must be converted with BinHex 4.0)\r\n:", 0), 0u);
    std::size_t start = text.find("\r\n") + 2;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_LE(end - start, 64u);
        start = end + 2;
    }
    TIdDecoderBinHex4 decoder;
    EXPECT_EQ(decoder.DecodeString(text), data);

    TIdEncoderBinHex4 nameless;
    EXPECT_THROW(nameless.Encode("x"), EIdMissingFileName);
    // The data must stand between two colons. The same decoder object has just decoded a good
    // text, so neither that nor the first exception may leave state that hides the second.
    EXPECT_THROW(decoder.DecodeString("no colon"), EIdMissingColon);
    EXPECT_THROW(decoder.DecodeString(":only one"), EIdMissingColon);
}

TEST(BinHex4, CrcOfKnownValue)
{
    // A round trip cannot reveal a CRC that is wrong in the same way on both sides, hence the
    // fixed value. It also pins the start value of zero: starting at 0xFFFF with the same
    // polynomial would give 0x29B1.
    EXPECT_EQ(BinHexCrc16("123456789"), 0x31C3); // CRC-16/XMODEM check value
}

} // namespace
