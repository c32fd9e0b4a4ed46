/*
 * Checks the hash against published values, then tests properties that those few values cannot
 * cover: the result for an empty key, independence from the address of the key, and sensitivity to
 * each byte. The key lengths are chosen around the block size, where tail handling changes.
 */
#include "Platform/Lookup3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct THashCase
{
    std::string Key;
    uint32_t InitVal;
    uint32_t Expected;
};

// The reference values published with lookup3.c.
const THashCase PublishedCases[] = {
    {"", 0, 0xdeadbeef},
    {"", 0xdeadbeef, 0xbd5b7dde},
    {"Four score and seven years ago", 0, 0x17770551},
    {"Four score and seven years ago", 1, 0xcd628161},
};

TEST(Lookup3, PublishedValues)
{
    for (const THashCase& c : PublishedCases)
        EXPECT_EQ(hashlittle(c.Key.data(), c.Key.size(), c.InitVal), c.Expected)
            << '"' << c.Key << "\" seed " << c.InitVal;
}

TEST(Lookup3, EmptyKeyIsTheInitialState)
{
    // With length 0 the null pointer is not read. The sum wraps at 32 bits: seed 0xffffffff gives
    // 0xdeadbeee.
    for (const uint32_t seed : {0u, 1u, 0x12345678u, 0xffffffffu})
        EXPECT_EQ(hashlittle(nullptr, 0, seed), 0xdeadbeefu + seed);
}

TEST(Lookup3, ResultDoesNotDependOnAlignment)
{
    const std::string key = "Four score and seven years ago";
    // Eight spare bytes leave room for the 30-byte key at the largest offset, 7.
    std::vector<char> buffer(key.size() + 8);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        std::memcpy(buffer.data() + offset, key.data(), key.size());
        EXPECT_EQ(hashlittle(buffer.data() + offset, key.size(), 0), 0x17770551u) << "offset " << offset;
    }
}

TEST(Lookup3, EveryByteOfEveryTailLengthCounts)
{
    // Lengths around the 12-byte block boundary: changing any one byte changes the hash.
    for (std::size_t length = 1; length <= 25; ++length) {
        std::string key(length, 'x');
        const uint32_t base = hashlittle(key, 7);
        for (std::size_t i = 0; i < length; ++i) {
            std::string changed = key;
            changed[i] = 'y';
            EXPECT_NE(hashlittle(changed, 7), base) << "length " << length << " byte " << i;
        }
        // Dropping the last byte must matter too; at length 1 this compares with the empty key.
        EXPECT_NE(hashlittle(key.substr(0, length - 1), 7), base) << "length " << length;
    }
}

} // namespace
