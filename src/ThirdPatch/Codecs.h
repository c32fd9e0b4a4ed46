#pragma once

#include "Platform/LineIO.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Byte-level transfer codecs: base64, quoted-printable, uuencode, xxencode and BinHex 4.0.
// Encoders turn bytes into text; decoders write bytes into a target set by DecodeBegin, so a
// part is decoded block by block into its file or buffer.

class TIdEncoder
{
public:
    virtual ~TIdEncoder() = default;
    virtual std::string Encode(std::string_view aBytes) const = 0;
    std::string EncodeString(std::string_view aText) const { return Encode(aText); }
};

class TIdDecoder
{
public:
    virtual ~TIdDecoder() = default;
    void DecodeBegin(IByteWriter& aTarget) { FTarget = &aTarget; }
    virtual void Decode(std::string_view aData) = 0;
    virtual void DecodeEnd() { FTarget = nullptr; }
    // The whole of aData decoded in one go.
    std::string DecodeString(std::string_view aData);

protected:
    void Output(std::string_view aBytes);

    IByteWriter* FTarget = nullptr;
};

// 3 bytes to 4 characters of a 64-character alphabet.
class TIdEncoder3to4 : public TIdEncoder
{
public:
    TIdEncoder3to4(std::string_view aCodingTable, char aFillChar)
        : FCodingTable(aCodingTable), FFillChar(aFillChar)
    {
    }
    std::string Encode(std::string_view aBytes) const override;
    char FillChar() const { return FFillChar; }
    char CodeChar(unsigned aValue) const { return FCodingTable[aValue & 63]; }

protected:
    std::string_view FCodingTable;
    char FFillChar;
};

class TIdDecoder4to3 : public TIdDecoder
{
public:
    TIdDecoder4to3(std::string_view aCodingTable, char aFillChar);
    // Cuts the data to a multiple of 4 characters and decodes it.
    void Decode(std::string_view aData) override;
    uint8_t ValueOf(char c) const
    {
        return static_cast<unsigned char>(c) < 128 ? FDecodeTable[static_cast<unsigned char>(c)] : 255;
    }

protected:
    std::string DecodeGroups(std::string_view aData) const;
    // The same, appended to aOut.
    void DecodeGroupsInto(std::string_view aData, std::string& aOut) const;

    std::array<uint8_t, 128> FDecodeTable{};
    char FFillChar;
};

class TIdEncoderMIME : public TIdEncoder3to4
{
public:
    TIdEncoderMIME();
    static std::string EncodeBytes(std::string_view aBytes);
};

class TIdDecoderMIME : public TIdDecoder4to3
{
public:
    TIdDecoderMIME();
    static std::string DecodeBytes(std::string_view aText);
};

// Base64 fed line by line: characters beyond a multiple of 4 wait for the next line; white space
// is skipped; DecodeEnd pads a rest with "=" and decodes it.
class TIdDecoderMIMELineByLine : public TIdDecoderMIME
{
public:
    void Decode(std::string_view aData) override;
    void DecodeEnd() override;

private:
    std::string FRest;
    std::string FDecoded;
};

// The "00E" line form of uuencode and xxencode: a length character, then the encoded bytes.
class TIdEncoderUUEBase : public TIdEncoder3to4
{
public:
    using TIdEncoder3to4::TIdEncoder3to4;
    // Lines of at most aBytesPerLine (at most 63) source bytes, each ended by CR LF.
    std::string EncodeLines(std::string_view aBytes, std::size_t aBytesPerLine = 63) const;
    // One line (without line end) for up to 63 bytes.
    std::string EncodeLine(std::string_view aBytes) const;
};

class TIdDecoderUUEBase : public TIdDecoder4to3
{
public:
    using TIdDecoder4to3::TIdDecoder4to3;
    // One encoded line; the length character decides how many of the decoded bytes are data.
    void Decode(std::string_view aLine) override;
};

class TIdEncoderUUE : public TIdEncoderUUEBase
{
public:
    TIdEncoderUUE();
};
class TIdDecoderUUE : public TIdDecoderUUEBase
{
public:
    TIdDecoderUUE();
};
class TIdEncoderXXE : public TIdEncoderUUEBase
{
public:
    TIdEncoderXXE();
};
class TIdDecoderXXE : public TIdDecoderUUEBase
{
public:
    TIdDecoderXXE();
};

class TIdEncoderQuotedPrintable : public TIdEncoder
{
public:
    // Every source line (split at LF, a CR before it dropped) ends with CR LF.
    std::string Encode(std::string_view aBytes) const override;
    void EncodeLine(std::string_view aLine, std::string& aOut) const;
};

class TIdDecoderQuotedPrintable : public TIdDecoder
{
public:
    // Each call is a whole piece of text (a line with its CR LF, or a whole body).
    void Decode(std::string_view aData) override;
};

class TIdEncoderBinHex4 : public TIdEncoder
{
public:
    std::string FileName;
    // Raises EIdMissingFileName without a file name.
    std::string Encode(std::string_view aBytes) const override;
};

class TIdDecoderBinHex4 : public TIdDecoder
{
public:
    // The whole block, from before the first ":" to after the second. Raises EIdMissingColon.
    void Decode(std::string_view aData) override;
};

// CRC-16 with polynomial 0x1021, start 0 (the BinHex check).
uint16_t BinHexCrc16(std::string_view aBytes, uint16_t aCrc = 0);
