#pragma once

#include "Platform/LineIO.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// DES (FIPS 46-3) in ECB mode with PKCS#5 padding: the form in which passwords go to the maker's
// platform and promotion HTML travels inside mail. The receiving sides hold the same keys, so the
// byte layout below is fixed.
//
// Texts (UTF-8) are taken character by character as the low 8 bits of their UTF-16 code units;
// byte strings are taken as they are. A key is a text of 8 characters; a shorter one is extended
// with NUL characters, a longer one is cut to 8; the parity bits are ignored.
//
// Encrypting raises EQuendleError "Error: the last char is NULL char." when the input is not empty
// and its last character (for byte strings: byte) is NUL.

// Key of the passwords sent to the maker's platform. The configuration overrides it; this is its
// default, and it must equal the platform's.
inline constexpr std::string_view DefaultDesPlatformKey = "Mq7#Qd2k";
// Key of the promotion HTML in promotion mails. The configuration overrides it; this is its
// default, and every installation must use the same value.
inline constexpr std::string_view DefaultDesPromotionKey = "Pm0@Qd8w";

// One DES key schedule: enciphers and deciphers single 64-bit blocks (first byte most significant).
class TDesCipher
{
public:
    explicit TDesCipher(const std::array<uint8_t, 8>& aKey);

    uint64_t EncryptBlock(uint64_t aBlock) const;
    uint64_t DecryptBlock(uint64_t aBlock) const;

private:
    uint64_t Crypt(uint64_t aBlock, bool aDecrypt) const;

    // Per round, the 48-bit round key as eight 6-bit pieces.
    std::array<std::array<uint8_t, 8>, 16> FRoundKeys{};
};

// The 8 key bytes of a key text.
std::array<uint8_t, 8> DesKeyBytes(std::string_view aKey);

// The text's characters as bytes, padded and enciphered: one byte per cipher byte (not UTF-8;
// Latin1ToUtf8 gives the character form).
std::string DesEncryptStr(std::string_view aText, std::string_view aKey);
// DesEncryptStr with every byte as two lower-case hexadecimal digits.
std::string DesEncryptStrToHex(std::string_view aText, std::string_view aKey);
// The bytes padded and enciphered, written to the stream.
void DesEncryptStrToStream(std::string_view aBytes, std::string_view aKey, IByteWriter& aStream);
void DesEncryptStrToStream(std::string_view aBytes, std::string_view aKey, std::ostream& aStream);

// Deciphers cipher bytes and drops the final block (the padding block the writers always leave).
// Raises EQuendleError when the data is shorter than one block or not a whole number of blocks:
// outside data is never cut or read past.
std::string DesDecryptStr(std::string_view aCipher, std::string_view aKey);
// Reads from the stream's current position to its end, then as DesDecryptStr.
std::string DesDecryptStreamToStr(std::istream& aStream, std::string_view aKey);
std::string DesDecryptStreamToStr(ILineReader& aStream, std::string_view aKey);

// The password form the platform expects: "2" followed by DesEncryptStrToHex of the password.
std::string DesEncryptPassword(std::string_view aPassword, std::string_view aKey = DefaultDesPlatformKey);
