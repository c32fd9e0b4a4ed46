#pragma once

#include <string>
#include <string_view>

// Conversion between the charsets named in mail and the UTF-8 used inside, through iconv.
// Mail charset names are matched ignoring case, with the aliases senders really use (gb2312 labels
// that carry GBK text, "utf8", "ks_c_5601-1987", "x-sjis", ...).
namespace charset {

// The iconv name for a mail charset name; empty when the name is unknown here.
std::string IconvName(std::string_view aCharset);
// True when text in that charset can be converted.
bool IsKnown(std::string_view aCharset);

// Bytes of aCharset to UTF-8. False when the charset is unknown or the bytes are not valid in it;
// aText then holds nothing.
bool ToUtf8(std::string_view aCharset, std::string_view aBytes, std::string& aText);
// UTF-8 to bytes of aCharset. False when the charset is unknown or a character has no form in it.
bool FromUtf8(std::string_view aCharset, std::string_view aText, std::string& aBytes);

bool IsValidUtf8(std::string_view aText);
bool IsAscii(std::string_view aText);
// Every byte as the character of the same code (lossless for any bytes).
std::string Latin1ToUtf8(std::string_view aBytes);
// Back from Latin1ToUtf8; characters above 255 keep their low byte.
std::string Utf8ToLatin1(std::string_view aText);

// Lossless reading of outside text: the charset when the bytes fit it, else the bytes as UTF-8
// when they are valid UTF-8, else as Latin-1. aExact (when given) tells whether the charset fitted.
std::string ToUtf8Lenient(std::string_view aCharset, std::string_view aBytes, bool* aExact = nullptr);

} // namespace charset
