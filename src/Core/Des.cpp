/*
 * Enciphers and deciphers bytes with DES, each 8-byte block on its own, so equal blocks give equal
 * cipher blocks. Text input is first reduced to one byte per UTF-16 unit, byte input is taken as
 * it is, and both then go through EncryptBytes, which pads, builds the key schedule and enciphers.
 * The stream readers gather all their data before DesDecryptStr checks its length and deciphers.
 * The look-up tables are the only shared state, built on first use and then only read.
 */
#include "Core/Des.h"

#include "Platform/Exceptions.h"
#include "Platform/Utf.h"

#include <fmt/format.h>

#include <istream>
#include <ostream>

namespace {

// Each entry names the input bit, counted from 1 at the most significant end, that supplies the
// next output bit. Entry 1 is 58 here and entry 58 of FinalPermutation is 1: the two tables undo
// each other.
constexpr uint8_t InitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t FinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t PPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                      2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits. The multiples of 8 are absent, which is why parity bits have no
// effect. The first 28 entries feed c, the rest feed d.
constexpr uint8_t PermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t PermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, the width of a half, so c and d end the schedule where they began.
constexpr uint8_t LeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t SBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Every S-box row is a permutation of 0..15: a cheap guard against a mistyped table.
constexpr bool SBoxRowsArePermutations()
{
    for (const auto& box : SBoxes)
        for (const auto& row : box) {
            // One bit per value: sixteen entries fill 0xFFFF only when none repeats, so a doubled
            // value leaves a gap.
            unsigned seen = 0;
            for (const uint8_t v : row)
                seen |= 1u << v;
            if (seen != 0xFFFF)
                return false;
        }
    return true;
}
static_assert(SBoxRowsArePermutations());

// Bit 1 of a table is the most significant of aInBits input bits.
template <std::size_t N>
constexpr uint64_t Permute(uint64_t aInput, int aInBits, const uint8_t (&aTable)[N])
{
    uint64_t result = 0;
    // Position p is fetched by a right shift of aInBits - p: with 64 input bits, position 58 is
    // shifted by 6. The result has N bits, right-aligned, so one routine serves both reordering
    // and narrowing tables.
    for (const uint8_t position : aTable)
        result = (result << 1) | ((aInput >> (aInBits - position)) & 1);
    return result;
}

constexpr uint32_t RotateLeft32(uint32_t aValue, unsigned aBits)
{
    aBits &= 31;
    // Zero is kept apart because shifting a 32-bit value by 32 is undefined.
    return aBits == 0 ? aValue : (aValue << aBits) | (aValue >> (32 - aBits));
}

// S-box i followed by P, for every 6-bit input: the round function becomes eight look-ups.
struct TSpTables
{
    uint32_t Table[8][64];

    TSpTables()
    {
        for (int box = 0; box < 8; ++box)
            for (int input = 0; input < 64; ++input) {
                // The outer two bits choose the row, the middle four the column. Input 27 (011011)
                // gives row 1, column 13, where box 0 holds 5.
                const int row = ((input >> 4) & 2) | (input & 1);
                const int column = (input >> 1) & 15;
                // Box 0 fills the top four bits and box 7 the lowest, the places P expects.
                // Different boxes never share a bit, so Crypt can join their entries with a plain
                // or.
                const uint32_t sOut = uint32_t(SBoxes[box][row][column]) << (28 - 4 * box);
                Table[box][input] = static_cast<uint32_t>(Permute(sOut, 32, PPermutation));
            }
    }
};

const TSpTables& SpTables()
{
    static const TSpTables tables;
    return tables;
}

// Reads exactly 8 bytes, which the caller must guarantee. Where char is signed, byte 0x80 without
// the cast would widen to a negative number and set all the higher bits of the block.
uint64_t LoadBlock(const char* aBytes)
{
    uint64_t block = 0;
    for (int i = 0; i < 8; ++i)
        block = (block << 8) | static_cast<unsigned char>(aBytes[i]);
    return block;
}

void StoreBlock(uint64_t aBlock, std::string& aOut)
{
    for (int i = 7; i >= 0; --i)
        aOut += static_cast<char>((aBlock >> (8 * i)) & 0xFF);
}

void RefuseTrailingNul(std::string_view aBytes)
{
    if (!aBytes.empty() && aBytes.back() == '\0')
        throw EQuendleError("Error: the last char is NULL char.");
}

// PKCS#5: n bytes of value n, n = 8 - length mod 8 (a whole block when the length is a multiple).
// The caller has refused a trailing NUL of its own input (character or byte).
std::string EncryptBytes(std::string_view aBytes, std::string_view aKey)
{
    const TDesCipher cipher(DesKeyBytes(aKey));
    std::string padded(aBytes);
    // Eleven bytes get five bytes of value 5 and become 16; sixteen get eight of value 8 and
    // become 24. Empty input becomes one full block of padding.
    const std::size_t padding = 8 - padded.size() % 8;
    padded.append(padding, static_cast<char>(padding));
    std::string result;
    result.reserve(padded.size());
    for (std::size_t pos = 0; pos < padded.size(); pos += 8)
        StoreBlock(cipher.EncryptBlock(LoadBlock(padded.data() + pos)), result);
    return result;
}

} // namespace

TDesCipher::TDesCipher(const std::array<uint8_t, 8>& aKey)
{
    uint64_t key = 0;
    for (const uint8_t byte : aKey)
        key = (key << 8) | byte;
    const uint64_t permuted = Permute(key, 64, PermutedChoice1);
    uint32_t c = static_cast<uint32_t>(permuted >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(permuted) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < LeftShifts[round]; ++s) {
            // The bit pushed out at the top returns at the bottom through the shift by 27, and the
            // mask keeps the half at 28 bits. The rotation carries over from round to round.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t roundKey = Permute((uint64_t(c) << 28) | d, 56, PermutedChoice2);
        for (int piece = 0; piece < 8; ++piece)
            FRoundKeys[round][piece] = static_cast<uint8_t>((roundKey >> (42 - 6 * piece)) & 0x3F);
    }
}

uint64_t TDesCipher::EncryptBlock(uint64_t aBlock) const
{
    return Crypt(aBlock, false);
}

uint64_t TDesCipher::DecryptBlock(uint64_t aBlock) const
{
    return Crypt(aBlock, true);
}

// Both directions run the same rounds; deciphering only takes the round keys from 15 down to 0.
uint64_t TDesCipher::Crypt(uint64_t aBlock, bool aDecrypt) const
{
    const TSpTables& sp = SpTables();
    const uint64_t permuted = Permute(aBlock, 64, InitialPermutation);
    uint32_t left = static_cast<uint32_t>(permuted >> 32);
    uint32_t right = static_cast<uint32_t>(permuted);
    for (int round = 0; round < 16; ++round) {
        const auto& roundKey = FRoundKeys[aDecrypt ? 15 - round : round];
        uint32_t f = 0;
        // Expansion: piece i is bits 4i..4i+5 of R (1-based, position 0 standing for 32).
        for (unsigned piece = 0; piece < 8; ++piece) {
            // The rotation brings the first wanted bit to the top and the shift keeps six. Piece 0
            // turns by 31 and takes bit 32, then 1 to 5; piece 7 turns by 27 and takes 28 to 32,
            // then 1.
            const uint32_t expanded = RotateLeft32(right, 4 * piece + 31) >> 26;
            f |= sp.Table[piece][expanded ^ roundKey[piece]];
        }
        const uint32_t next = left ^ f;
        left = right;
        right = next;
    }
    // Joining the right half first undoes the swap of the last round; without it, the same rounds
    // with reversed keys would not restore the block.
    return Permute((uint64_t(right) << 32) | left, 64, FinalPermutation);
}

std::array<uint8_t, 8> DesKeyBytes(std::string_view aKey)
{
    // Starts as zeros, so a short key needs no further filling: "abc" gives 61 62 63 and five zero
    // bytes.
    std::array<uint8_t, 8> key{};
    const std::string bytes = Utf16LowBytes(aKey);
    for (std::size_t i = 0; i < key.size() && i < bytes.size(); ++i)
        key[i] = static_cast<uint8_t>(bytes[i]);
    return key;
}

std::string DesEncryptStr(std::string_view aText, std::string_view aKey)
{
    // Must come before the reduction to low bytes: U+0100 has a low byte of zero but is accepted,
    // since its UTF-8 form does not end in one.
    RefuseTrailingNul(aText); // the last character: U+0000 is the only one ending in a zero byte
    return EncryptBytes(Utf16LowBytes(aText), aKey);
}

std::string DesEncryptStrToHex(std::string_view aText, std::string_view aKey)
{
    static constexpr char Digits[] = "0123456789abcdef";
    const std::string cipher = DesEncryptStr(aText, aKey);
    std::string hex;
    hex.reserve(cipher.size() * 2);
    for (const char c : cipher) {
        // A negative char would index outside Digits.
        const auto byte = static_cast<unsigned char>(c);
        hex += Digits[byte >> 4];
        hex += Digits[byte & 15];
    }
    return hex;
}

void DesEncryptStrToStream(std::string_view aBytes, std::string_view aKey, IByteWriter& aStream)
{
    RefuseTrailingNul(aBytes);
    aStream.Write(EncryptBytes(aBytes, aKey));
}

void DesEncryptStrToStream(std::string_view aBytes, std::string_view aKey, std::ostream& aStream)
{
    RefuseTrailingNul(aBytes);
    const std::string cipher = EncryptBytes(aBytes, aKey);
    aStream.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
    // Also reports a stream that had already failed before the call, since write then does
    // nothing.
    if (!aStream)
        throw EQuendleError("DES: the cipher data could not be written");
}

std::string DesDecryptStr(std::string_view aCipher, std::string_view aKey)
{
    // Empty input fails here too; 12 bytes pass this test and fail the next. Both run before the
    // key is used.
    if (aCipher.size() < 8)
        throw EQuendleError(fmt::format("DES: the cipher data ({} bytes) is shorter than one block", aCipher.size()));
    if (aCipher.size() % 8 != 0)
        throw EQuendleError(
            fmt::format("DES: the cipher data ({} bytes) is not a whole number of 8-byte blocks", aCipher.size()));
    const TDesCipher cipher(DesKeyBytes(aKey));
    std::string result;
    result.reserve(aCipher.size());
    for (std::size_t pos = 0; pos + 8 < aCipher.size(); pos += 8)
        StoreBlock(cipher.DecryptBlock(LoadBlock(aCipher.data() + pos)), result);
    return result;
}

std::string DesDecryptStreamToStr(std::istream& aStream, std::string_view aKey)
{
    std::string data;
    char buffer[8192];
    // A short last read fails but leaves its count in gcount, so the second test keeps those
    // bytes: 10000 bytes arrive as 8192 and 1808. The next read counts 0 and ends the loop.
    while (aStream.read(buffer, sizeof buffer) || aStream.gcount() > 0)
        data.append(buffer, static_cast<std::size_t>(aStream.gcount()));
    if (aStream.bad())
        throw EQuendleError("DES: the cipher data could not be read");
    return DesDecryptStr(data, aKey);
}

std::string DesDecryptStreamToStr(ILineReader& aStream, std::string_view aKey)
{
    std::string data;
    char buffer[8192];
    while (const std::size_t count = aStream.Read(buffer, sizeof buffer))
        data.append(buffer, count);
    return DesDecryptStr(data, aKey);
}

std::string DesEncryptPassword(std::string_view aPassword, std::string_view aKey)
{
    // The prefix stays outside the cipher. A password of 3 characters gives 17 characters in all,
    // one of 8 gives 33 because padding adds a block.
    std::string form = "2";
    form += DesEncryptStrToHex(aPassword, aKey);
    return form;
}
