#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bob Jenkins' lookup3 hash (2006, public domain), the little-endian byte variant "hashlittle".
// The bytes are read one at a time, so the result depends neither on alignment nor on the host's
// byte order. Stored and compared hash codes depend on these exact values.
uint32_t hashlittle(const void* aKey, std::size_t aLength, uint32_t aInitVal);

inline uint32_t hashlittle(std::string_view aBytes, uint32_t aInitVal)
{
    return hashlittle(aBytes.data(), aBytes.size(), aInitVal);
}
