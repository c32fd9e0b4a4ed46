/*
 * Converts bytes to and from the text forms used to carry files in mail and news. A decoder is
 * driven as DecodeBegin, any number of Decode calls, then DecodeEnd, and passes its bytes through
 * Output to the target; DecodeString wraps that sequence for data held in memory. Base64, uuencode
 * and xxencode share the 3-to-4 encoder and a lookup table built from their alphabet, while
 * quoted-printable and BinHex do their own parsing. Only the line-by-line base64 decoder keeps
 * data between calls, so its DecodeEnd must run to release the last bytes.
 */
#include "ThirdPatch/Codecs.h"

#include "Platform/HexDigit.h"
#include "Platform/StreamIO.h"
#include "ThirdPatch/IdException.h"

namespace {

// In each alphabet a character's position is its six-bit value, so the order must not change: in
// MimeTable, A is 0 and / is 63.
constexpr std::string_view MimeTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view UueTable = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr std::string_view XxeTable = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view BinHexTable = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

} // namespace

std::string TIdDecoder::DecodeString(std::string_view aData)
{
    TStringByteWriter target;
    DecodeBegin(target);
    Decode(aData);
    // DecodeEnd must come before the result is taken, since a decoder may still write held-back
    // bytes there. It also clears FTarget, which points to the local writer.
    DecodeEnd();
    return std::move(target.Data());
}

void TIdDecoder::Output(std::string_view aBytes)
{
    // Without a target, before DecodeBegin or after DecodeEnd, decoded bytes are dropped.
    if (FTarget && !aBytes.empty())
        FTarget->Write(aBytes);
}

std::string TIdEncoder3to4::Encode(std::string_view aBytes) const
{
    std::string out;
    out.reserve((aBytes.size() + 2) / 3 * 4);
    std::size_t i = 0, n = aBytes.size();
    for (; i + 3 <= n; i += 3) {
        // Three bytes form a 24-bit number that is read back as four six-bit values. In base64
        // "Man" is 0x4D616E, giving 19, 22, 5 and 46, hence "TWFu".
        uint32_t v = (static_cast<unsigned char>(aBytes[i]) << 16) |
                     (static_cast<unsigned char>(aBytes[i + 1]) << 8) |
                     static_cast<unsigned char>(aBytes[i + 2]);
        out += FCodingTable[(v >> 18) & 63];
        out += FCodingTable[(v >> 12) & 63];
        out += FCodingTable[(v >> 6) & 63];
        out += FCodingTable[v & 63];
    }
    // One or two bytes remain. Missing bits count as zero and fill characters complete the group:
    // in base64 "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (i < n) {
        uint32_t v = static_cast<unsigned char>(aBytes[i]) << 16;
        if (i + 1 < n)
            v |= static_cast<unsigned char>(aBytes[i + 1]) << 8;
        out += FCodingTable[(v >> 18) & 63];
        out += FCodingTable[(v >> 12) & 63];
        out += i + 1 < n ? FCodingTable[(v >> 6) & 63] : FFillChar;
        out += FFillChar;
    }
    return out;
}

TIdDecoder4to3::TIdDecoder4to3(std::string_view aCodingTable, char aFillChar) : FFillChar(aFillChar)
{
    // 255 lies outside the values 0 to 63 and marks characters that are not in the alphabet.
    FDecodeTable.fill(255);
    for (std::size_t i = 0; i < aCodingTable.size(); ++i)
        FDecodeTable[static_cast<unsigned char>(aCodingTable[i])] = static_cast<uint8_t>(i);
}

std::string TIdDecoder4to3::DecodeGroups(std::string_view aData) const
{
    std::string out;
    DecodeGroupsInto(aData, out);
    return out;
}

void TIdDecoder4to3::DecodeGroupsInto(std::string_view aData, std::string& aOut) const
{
    const std::size_t groups = aData.size() / 4;
    const std::size_t start = aOut.size();
    // Room for three bytes a group is made first and written through a pointer; the final resize
    // cuts off what filled groups did not use. Fewer than four characters at the end of aData are
    // ignored.
    aOut.resize(start + groups * 3);
    char* const first = aOut.data();
    char* out = first + start;
    const char* in = aData.data();
    for (std::size_t g = 0; g < groups; ++g, in += 4) {
        const bool fill2 = in[2] == FFillChar, fill3 = in[3] == FFillChar;
        // The mask keeps every value within six bits, so a 255 would count as 63; the line-by-line
        // decoder removes such characters beforehand.
        const uint32_t v = (ValueOf(in[0]) & 63u) << 18 | (ValueOf(in[1]) & 63u) << 12 |
                           (fill2 ? 0u : ValueOf(in[2]) & 63u) << 6 | (fill3 ? 0u : ValueOf(in[3]) & 63u);
        *out++ = static_cast<char>((v >> 16) & 0xFF);
        // Two fill characters leave one byte in the group, a single one at the end leaves two:
        // "TWE=" gives "Ma".
        if (fill2 && fill3)
            continue;
        *out++ = static_cast<char>((v >> 8) & 0xFF);
        if (fill3)
            continue;
        *out++ = static_cast<char>(v & 0xFF);
    }
    aOut.resize(static_cast<std::size_t>(out - first));
}

void TIdDecoder4to3::Decode(std::string_view aData)
{
    Output(DecodeGroups(aData.substr(0, aData.size() / 4 * 4)));
}

TIdEncoderMIME::TIdEncoderMIME() : TIdEncoder3to4(MimeTable, '=') {}
std::string TIdEncoderMIME::EncodeBytes(std::string_view aBytes)
{
    return TIdEncoderMIME().Encode(aBytes);
}

TIdDecoderMIME::TIdDecoderMIME() : TIdDecoder4to3(MimeTable, '=') {}
std::string TIdDecoderMIME::DecodeBytes(std::string_view aText)
{
    // The line-by-line decoder is used because the text may contain line ends, which would shift
    // the groups in the plain one.
    TIdDecoderMIMELineByLine decoder;
    return decoder.DecodeString(aText);
}

void TIdDecoderMIMELineByLine::Decode(std::string_view aData)
{
    // Characters outside the alphabet (white space, stray punctuation) dropped in one pass; whole
    // groups decoded, the rest waits for the next data.
    const std::size_t kept = FRest.size();
    // The rest is grown for the worst case, then cut to what was kept. Each character is written
    // at the current position, and a dropped one is overwritten by the next because the position
    // does not advance.
    FRest.resize(kept + aData.size());
    char* write = FRest.data() + kept;
    for (char c : aData) {
        *write = c;
        // The fill character has to be let through by name, as it is not in the base64 alphabet
        // and its table value is 255.
        write += (ValueOf(c) < 64 || c == FFillChar) ? 1 : 0;
    }
    FRest.resize(static_cast<std::size_t>(write - FRest.data()));
    // After "TWF" nothing is whole and all three characters wait; a following "uTWE=" makes eight,
    // which decode to "ManMa".
    const std::size_t whole = FRest.size() / 4 * 4;
    if (whole == 0)
        return;
    // FDecoded is a member so that its memory is reused from line to line.
    FDecoded.clear();
    DecodeGroupsInto(std::string_view(FRest).substr(0, whole), FDecoded);
    Output(FDecoded);
    FRest.erase(0, whole);
}

void TIdDecoderMIMELineByLine::DecodeEnd()
{
    // A lone last character holds no whole byte: it is dropped.
    if (FRest.size() > 1) {
        // Decode leaves at most three characters, so one or two fill characters complete the
        // group: "TWE" becomes "TWE=".
        FRest.append(4 - FRest.size(), '=');
        Output(DecodeGroups(FRest));
    }
    FRest.clear();
    // The base method clears the target, so it must follow the last Output.
    TIdDecoderMIME::DecodeEnd();
}

std::string TIdEncoderUUEBase::EncodeLine(std::string_view aBytes) const
{
    // Both alphabets pad with their zero character, so the length character tells the data apart.
    std::string line;
    line.reserve(1 + (aBytes.size() + 2) / 3 * 4);
    // The length is written as one character of the alphabet: 45 bytes give "M" in uuencode. More
    // than 63 bytes would wrap round, 64 reading as 0, so callers must keep lines within that
    // limit.
    line += FCodingTable[aBytes.size() & 63];
    line += TIdEncoder3to4::Encode(aBytes);
    return line;
}

std::string TIdEncoderUUEBase::EncodeLines(std::string_view aBytes, std::size_t aBytesPerLine) const
{
    // A step of zero would never advance the loop below, and more than 63 does not fit the length
    // character.
    if (aBytesPerLine == 0 || aBytesPerLine > 63)
        aBytesPerLine = 63;
    std::string out;
    for (std::size_t i = 0; i < aBytes.size(); i += aBytesPerLine) {
        out += EncodeLine(aBytes.substr(i, aBytesPerLine));
        out += "\r\n";
    }
    return out;
}

void TIdDecoderUUEBase::Decode(std::string_view aLine)
{
    if (aLine.empty())
        return;
    std::size_t length = ValueOf(aLine[0]) & 63;
    std::string body(aLine.substr(1));
    // Encoders that pad with blanks or strip trailing blanks: fill up to whole groups.
    std::size_t needed = (length + 2) / 3 * 4;
    if (body.size() < needed)
        body.append(needed - body.size(), ' ');
    std::string bytes;
    // Groups are decoded here rather than by DecodeGroups, because the fill character of these
    // alphabets is also a valid zero value. In uuencode "#0V%T" announces 3 bytes and gives "Cat".
    // Characters after the announced length, such as a checksum, are not read.
    for (std::size_t g = 0; g + 4 <= body.size() && bytes.size() < length; g += 4) {
        uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 6) | (ValueOf(body[g + k]) & 63);
        bytes += static_cast<char>((v >> 16) & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
        bytes += static_cast<char>(v & 0xFF);
    }
    // Each group adds three bytes, so a length of 4 first gives 6, and the two surplus ones are
    // cut.
    if (bytes.size() > length)
        bytes.resize(length);
    Output(bytes);
}

TIdEncoderUUE::TIdEncoderUUE() : TIdEncoderUUEBase(UueTable, '`') {}
TIdDecoderUUE::TIdDecoderUUE() : TIdDecoderUUEBase(UueTable, '`')
{
    // Older encoders write a blank for the zero value.
    FDecodeTable[' '] = 0;
}
TIdEncoderXXE::TIdEncoderXXE() : TIdEncoderUUEBase(XxeTable, '+') {}
TIdDecoderXXE::TIdDecoderXXE() : TIdDecoderUUEBase(XxeTable, '+') {}

void TIdEncoderQuotedPrintable::EncodeLine(std::string_view aLine, std::string& aOut) const
{
    static const char Hex[] = "0123456789ABCDEF";
    std::size_t count = 0;
    for (std::size_t i = 0; i < aLine.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(aLine[i]);
        bool last = i + 1 == aLine.size();
        // A dot at the start of an output line is escaped, as mail transport gives such a dot a
        // meaning of its own. A blank or tab is escaped only at the end of the source line, where
        // it could be stripped on the way.
        bool plain = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && count == 0)) ||
                     ((c == ' ' || c == '\t') && !last);
        if (plain) {
            aOut += static_cast<char>(c);
            ++count;
        } else {
            aOut += '=';
            aOut += Hex[c >> 4];
            aOut += Hex[c & 15];
            count += 3;
        }
        // A character is added only while count is below 70, so a line reaches at most 72
        // characters and 73 with the soft break's "=", within quoted-printable's limit of 76.
        if (count >= 70 && !last) {
            aOut += "=\r\n";
            count = 0;
        }
    }
    aOut += "\r\n";
}

std::string TIdEncoderQuotedPrintable::Encode(std::string_view aBytes) const
{
    std::string out;
    std::size_t start = 0;
    while (start < aBytes.size()) {
        std::size_t lf = aBytes.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? aBytes.size() : lf;
        std::size_t stop = end;
        // Only the CR directly before the LF belongs to the line end; any other is encoded as =0D.
        // Since EncodeLine ends each line itself, "a\nb" comes out as two lines, both with CR LF.
        if (stop > start && aBytes[stop - 1] == '\r')
            --stop;
        EncodeLine(aBytes.substr(start, stop - start), out);
        start = lf == std::string_view::npos ? aBytes.size() : lf + 1;
    }
    return out;
}

void TIdDecoderQuotedPrintable::Decode(std::string_view aData)
{
    // Blanks at the very end (before the final line end) are transport padding.
    std::size_t end = aData.size();
    // Three bounds divide the data into text, trailing blanks and line ends. For "abc", two blanks
    // and CR LF they are textEnd 3, lineEnd 5 and end 7; the loop jumps from 3 to 5 and still
    // copies the line end.
    std::size_t lineEnd = end;
    while (lineEnd > 0 && (aData[lineEnd - 1] == '\r' || aData[lineEnd - 1] == '\n'))
        --lineEnd;
    std::size_t textEnd = lineEnd;
    while (textEnd > 0 && (aData[textEnd - 1] == ' ' || aData[textEnd - 1] == '\t'))
        --textEnd;
    std::string out;
    out.reserve(aData.size());
    std::size_t i = 0;
    while (i < end) {
        if (i >= textEnd && i < lineEnd) {
            i = lineEnd;
            continue;
        }
        char c = aData[i];
        if (c != '=') {
            out += c;
            ++i;
            continue;
        }
        // Positions beyond the data count as -1, so a cut-off escape is not read past the end.
        // "=41" gives 4 * 16 + 1, the letter A.
        int hi = i + 1 < end ? HexDigitValue(aData[i + 1]) : -1;
        int lo = i + 2 < end ? HexDigitValue(aData[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 3;
            continue;
        }
        // A soft line break: "=", maybe blanks, then the line end (or the end of the data).
        std::size_t j = i + 1;
        while (j < end && (aData[j] == ' ' || aData[j] == '\t'))
            ++j;
        // The break is skipped together with its blanks, which joins the two lines: "ab=", CR LF,
        // "cd" gives "abcd".
        if (j >= end || j >= textEnd || aData[j] == '\r' || aData[j] == '\n') {
            std::size_t skipped = 0;
            while (j < end && skipped < 2 && (aData[j] == '\r' || aData[j] == '\n')) {
                if (skipped == 1 && aData[j] == '\r' && aData[j - 1] == '\n')
                    break;
                ++j;
                ++skipped;
            }
            i = j;
            continue;
        }
        // Not an escape at all: senders that did not encode "=" keep it.
        out += '=';
        ++i;
    }
    Output(out);
}

uint16_t BinHexCrc16(std::string_view aBytes, uint16_t aCrc)
{
    for (char ch : aBytes) {
        // The byte enters at the top and is shifted out highest bit first; a single 0x01 gives
        // 0x1021. Passing an earlier result as aCrc continues the check over the next piece.
        aCrc ^= static_cast<uint16_t>(static_cast<unsigned char>(ch) << 8);
        for (int k = 0; k < 8; ++k)
            aCrc = (aCrc & 0x8000) ? static_cast<uint16_t>((aCrc << 1) ^ 0x1021)
                                   : static_cast<uint16_t>(aCrc << 1);
    }
    return aCrc;
}

namespace {
void PutBigEndian(std::string& aOut, uint32_t aValue, int aBytes)
{
    // The highest byte goes first: 300 in four bytes is 00 00 01 2C.
    for (int k = aBytes - 1; k >= 0; --k)
        aOut += static_cast<char>((aValue >> (8 * k)) & 0xFF);
}
} // namespace

std::string TIdEncoderBinHex4::Encode(std::string_view aBytes) const
{
    if (FileName.empty())
        throw EIdMissingFileName();
    std::string name = FileName.substr(0, 255);
    while (name.size() == 255 && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
        name.pop_back(); // no cut character at the end
    std::string header;
    // The field order and widths from here on must match the offsets in TIdDecoderBinHex4::Decode:
    // name length, name, a zero byte, eight blanks, two bytes, then the data and resource lengths.
    header += static_cast<char>(name.size());
    header += name;
    header += '\0';
    header += "        ";
    header += std::string(2, '\0');
    PutBigEndian(header, static_cast<uint32_t>(aBytes.size()), 4);
    PutBigEndian(header, 0, 4);
    std::string binary = header;
    PutBigEndian(binary, BinHexCrc16(std::string(header) + std::string(2, '\0')), 2);
    binary.append(aBytes);
    PutBigEndian(binary, BinHexCrc16(std::string(aBytes) + std::string(2, '\0')), 2);
    PutBigEndian(binary, 0, 2); // the empty resource fork's check
    std::string escaped;
    escaped.reserve(binary.size() + 8);
    for (char c : binary) {
        escaped += c;
        // 0x90 introduces a repeat count in this format, so a real 0x90 is followed by zero. This
        // happens after the checks are computed, which therefore cover the unescaped bytes.
        if (static_cast<unsigned char>(c) == 0x90)
            escaped += '\0';
    }
    // BinHex has no fill character, so zero bytes complete the last group of three.
    while (escaped.size() % 3)
        escaped += '\0';
    std::string text = ":";
    for (std::size_t i = 0; i < escaped.size(); i += 3) {
        uint32_t v = (static_cast<unsigned char>(escaped[i]) << 16) |
                     (static_cast<unsigned char>(escaped[i + 1]) << 8) |
                     static_cast<unsigned char>(escaped[i + 2]);
        for (int k = 3; k >= 0; --k)
            text += BinHexTable[(v >> (6 * k)) & 63];
    }
    text += ':';
    std::string out = "(This file must be converted with BinHex 4.0)\r\n";
    // Both colons are part of the wrapped text, and append shortens the last piece by itself.
    for (std::size_t i = 0; i < text.size(); i += 64) {
        out.append(text, i, 64);
        out += "\r\n";
    }
    return out;
}

void TIdDecoderBinHex4::Decode(std::string_view aData)
{
    // The colon is not in the BinHex alphabet, so the first two found enclose the data, and
    // whatever precedes the first is skipped.
    std::size_t first = aData.find(':');
    if (first == std::string_view::npos)
        throw EIdMissingColon("Block passed to TIdDecoderBinHex4.Decode is missing a starting colon :");
    std::size_t second = aData.find(':', first + 1);
    if (second == std::string_view::npos)
        throw EIdMissingColon("Block passed to TIdDecoderBinHex4.Decode is missing a terminating colon :");
    std::array<uint8_t, 128> table;
    table.fill(255);
    for (std::size_t i = 0; i < BinHexTable.size(); ++i)
        table[static_cast<unsigned char>(BinHexTable[i])] = static_cast<uint8_t>(i);
    std::string packed;
    uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = first + 1; i < second; ++i) {
        unsigned char c = static_cast<unsigned char>(aData[i]);
        if (c >= 128 || table[c] == 255)
            continue; // line ends and blanks
        // Six bits arrive with each character, and a byte is taken as soon as eight are waiting:
        // after two characters twelve are there, one byte leaves and four stay. Older bits shift
        // out of the top unused.
        bits = (bits << 6) | table[c];
        count += 6;
        if (count >= 8) {
            count -= 8;
            packed += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    std::string binary;
    binary.reserve(packed.size());
    for (std::size_t i = 0; i < packed.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(packed[i]);
        // The count includes the byte already written, so 41 90 05 means five times 0x41 and four
        // are added here. A count of zero stands for 0x90 itself, and a 0x90 at the very end is
        // kept as it is.
        if (c == 0x90 && i + 1 < packed.size()) {
            unsigned char n = static_cast<unsigned char>(packed[++i]);
            if (n == 0)
                binary += static_cast<char>(0x90);
            else if (!binary.empty())
                binary.append(n - 1, binary.back());
            continue;
        }
        binary += static_cast<char>(c);
    }
    if (binary.empty())
        return;
    std::size_t nameLength = static_cast<unsigned char>(binary[0]);
    // Skips the length byte, the name, the zero byte, the eight blanks and the two bytes after
    // them. With the 5-character name "a.txt" the lengths start at 17 and the data at 27.
    std::size_t pos = 1 + nameLength + 1 + 8 + 2;
    if (binary.size() < pos + 8 + 2)
        return;
    auto readLength = [&](std::size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(binary[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(binary[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(binary[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(binary[at + 3]));
    };
    uint32_t length = readLength(pos);
    if (length == 0)
        length = readLength(pos + 4);
    std::size_t dataStart = pos + 8 + 2;
    // The size test above keeps dataStart within the block, and substr shortens a length that
    // reaches beyond it, so a cut-off block yields the bytes that are there.
    Output(std::string_view(binary).substr(dataStart, length));
}
