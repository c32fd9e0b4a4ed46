#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts are UTF-8 inside the program. Some stored formats and peers count or hash UTF-16 code units
// (resource-id hashes, the DES of password characters, name lengths); these helpers are the one
// place where the two forms meet.
//
// Ill-formed UTF-8 is never an error here: each maximal ill-formed subsequence becomes one U+FFFD
// (the replacement practice of the Unicode standard), so mail from anywhere can be carried on.

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view aText);

// The bytes as well-formed UTF-8: valid input comes back unchanged, bad sequences become U+FFFD.
// Needed before handing outside text to parsers that refuse invalid UTF-8 (JSON).
std::string MakeValidUtf8(std::string_view aText);

std::u16string Utf8ToUtf16(std::string_view aText);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view aText);

// Number of UTF-16 code units the text has (what the other side calls its length).
std::size_t Utf16Length(std::string_view aText);
// Whether the text counts as Chinese: more than 3 CJK ideographs (U+4E00..U+9FA5), or such
// characters making up at least a fifth of its UTF-16 length.
bool IsChineseText(std::string_view aText);

// The text's UTF-16 code units, two bytes each, low byte first (length 2 x units).
std::string Utf16LeBytes(std::string_view aText);
std::string Utf16LeBytes(std::u16string_view aText);

// The low 8 bits of each UTF-16 code unit, one byte per unit: how byte-oriented routines (DES)
// take a text's characters.
std::string Utf16LowBytes(std::string_view aText);

// Each byte taken as the character of that code (0 to 255), written as UTF-8.
std::string Latin1ToUtf8(std::string_view aBytes);
