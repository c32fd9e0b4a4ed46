/*
 * Turns arbitrary text into a single path component of limited length. SafeFileName repairs the
 * UTF-8 first, because CutUtf8 finds character boundaries by their byte patterns, then replaces
 * slashes, has CleanFileName handle the other characters, and shortens last. IsSafeFileName only
 * tests a name and changes nothing.
 */
#include "Platform/SafeFileName.h"

#include "Platform/TextUtil.h"
#include "Platform/Utf.h"

std::string CutUtf8(std::string_view aText, std::size_t aMaxBytes)
{
    if (aText.size() <= aMaxBytes)
        return std::string(aText);
    // aText[end] is the first byte dropped; if it is a continuation byte, the cut lies inside a
    // character. "a" plus a two-byte character, cut to 2, steps back to 1 and gives "a".
    std::size_t end = aMaxBytes;
    // Back to the first byte of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(aText[end]) & 0xC0) == 0x80)
        --end;
    return std::string(aText.substr(0, end));
}

std::string CleanFileName(std::string_view aFileName)
{
    std::string name(aFileName);
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char& c : name)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 32 || c == 127)
            c = '_';
    // Trimmed before the dot test, so that " .. " is caught as well.
    name = textutil::Trim(name);
    if (name == "." || name == "..")
        name = "_";
    return name;
}

bool IsSafeFileName(std::string_view aName)
{
    if (aName.empty() || aName == "." || aName == "..")
        return false;
    for (char c : aName)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

void SplitExtension(const std::string& aName, std::string& aBase, std::string& aExtension)
{
    std::size_t dot = aName.rfind('.');
    // ".profile" is all base, while "a.tar.gz" splits into "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0) {
        aBase = aName;
        aExtension.clear();
    } else {
        aBase = aName.substr(0, dot);
        aExtension = aName.substr(dot);
    }
}

std::string SafeFileName(std::string_view aName, std::string_view aFallback, std::size_t aMaxBytes)
{
    std::string name = MakeValidUtf8(aName);
    // Done before CleanFileName, which would drop all up to the last slash: "a/b.txt" becomes
    // "a_b.txt", not "b.txt".
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    // Tested before cleaning, which would turn ".." into "_" and so bypass the fallback.
    if (const std::string bare = textutil::Trim(name); bare.empty() || bare == "." || bare == "..")
        return CutUtf8(aFallback, aMaxBytes);
    name = CleanFileName(name);
    if (name.size() > aMaxBytes) {
        std::string base, extension;
        SplitExtension(name, base, extension);
        // With a limit of 255, an extension of up to 126 bytes is kept whole: for ".txt" the base
        // is cut to 251.
        if (extension.size() < aMaxBytes / 2)
            name = CutUtf8(base, aMaxBytes - extension.size()) + extension;
        else
            name = CutUtf8(name, aMaxBytes);
    }
    // Cutting can produce a forbidden name anew: "..x" with a limit of 2 becomes "..".
    if (name.empty() || name == "." || name == "..")
        name = CutUtf8(aFallback, aMaxBytes);
    return name;
}
