/*
 * Hashes a byte string into 32 bits by adding it, 12 bytes at a time, to three running words. Mix
 * stirs the words after each full block that has more data behind it, and Final folds the last
 * block into c, which is the result. The shift counts and the order of steps are part of the
 * result.
 */
#include "Platform/Lookup3.h"

namespace {

// aBits must lie between 1 and 31, since 0 would shift by the full 32 bits, which is undefined.
constexpr uint32_t Rot(uint32_t aValue, int aBits)
{
    return (aValue << aBits) | (aValue >> (32 - aBits));
}

// Reversible mixing of three 32-bit values.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c)
{
    a -= c;  a ^= Rot(c, 4);   c += b;
    b -= a;  b ^= Rot(a, 6);   a += c;
    c -= b;  c ^= Rot(b, 8);   b += a;
    a -= c;  a ^= Rot(c, 16);  c += b;
    b -= a;  b ^= Rot(a, 19);  a += c;
    c -= b;  c ^= Rot(b, 4);   b += a;
}

// Final mixing of three 32-bit values into c.
inline void Final(uint32_t& a, uint32_t& b, uint32_t& c)
{
    c ^= b;  c -= Rot(b, 14);
    a ^= c;  a -= Rot(c, 11);
    b ^= a;  b -= Rot(a, 25);
    c ^= b;  c -= Rot(b, 16);
    a ^= c;  a -= Rot(c, 4);
    b ^= a;  b -= Rot(a, 14);
    c ^= b;  c -= Rot(b, 24);
}

// Lowest byte first: 01 02 03 04 gives 0x04030201. The casts come before the shifts so that a high
// byte is not shifted into the sign bit of an int.
inline uint32_t Word(const unsigned char* k)
{
    return uint32_t(k[0]) | (uint32_t(k[1]) << 8) | (uint32_t(k[2]) << 16) | (uint32_t(k[3]) << 24);
}

} // namespace

uint32_t hashlittle(const void* aKey, std::size_t aLength, uint32_t aInitVal)
{
    const auto* k = static_cast<const unsigned char*>(aKey);
    uint32_t a, b, c;
    a = b = c = 0xdeadbeef + static_cast<uint32_t>(aLength) + aInitVal;

    std::size_t length = aLength;
    // Strictly more than 12, so the last block is left for Final: 24 bytes take one round and
    // leave 12, 25 take two and leave 1.
    while (length > 12) {
        a += Word(k);
        b += Word(k + 4);
        c += Word(k + 8);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }

    // The last block of 1 to 12 bytes; an empty key needs no mixing at all.
    switch (length) {
    case 12: c += uint32_t(k[11]) << 24; [[fallthrough]];
    case 11: c += uint32_t(k[10]) << 16; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 8;   [[fallthrough]];
    case 9:  c += k[8];                  [[fallthrough]];
    case 8:  b += uint32_t(k[7]) << 24;  [[fallthrough]];
    case 7:  b += uint32_t(k[6]) << 16;  [[fallthrough]];
    case 6:  b += uint32_t(k[5]) << 8;   [[fallthrough]];
    case 5:  b += k[4];                  [[fallthrough]];
    case 4:  a += uint32_t(k[3]) << 24;  [[fallthrough]];
    case 3:  a += uint32_t(k[2]) << 16;  [[fallthrough]];
    case 2:  a += uint32_t(k[1]) << 8;   [[fallthrough]];
    case 1:  a += k[0];                  break;
    // Reached only for an empty key, as the loop leaves at least one byte.
    case 0:  return c;
    }
    Final(a, b, c);
    return c;
}
