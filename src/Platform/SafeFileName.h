#pragma once

#include <string>
#include <string_view>

// A file name that came from a mail, a server or a database, made into one path component that is
// safe on Linux before it touches the file system: "/" and "\" (and the other characters that
// Windows refuses, so names travel back unchanged) become "_", control characters too, "." and ".."
// are no names, invalid UTF-8 is repaired, and the result has at most aMaxBytes bytes, cut on a
// character boundary with the extension kept where it fits. An empty result gives aFallback.
std::string SafeFileName(std::string_view aName, std::string_view aFallback = "noname",
                         std::size_t aMaxBytes = 255);

// The last component of any path, with \ / : * ? " < > | and control characters replaced by "_",
// trimmed, and "." or ".." replaced as a whole (an empty name stays empty).
std::string CleanFileName(std::string_view aFileName);
// One plain path component: not empty, not "." or "..", no "/", "\" and no control codes.
bool IsSafeFileName(std::string_view aName);

// Splits at the last "." of a component that is not its first character: ("a.b", ".c").
void SplitExtension(const std::string& aName, std::string& aBase, std::string& aExtension);
// The UTF-8 text cut to at most aMaxBytes bytes, never inside a character.
std::string CutUtf8(std::string_view aText, std::size_t aMaxBytes);
