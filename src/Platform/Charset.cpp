/*
 * Converts text between mail charsets and UTF-8. IconvName first turns a label into an iconv name
 * through the alias table, prefix rewriting and a probe; ToUtf8 and FromUtf8 give up when it
 * returns nothing. UTF-8 and pure ASCII are copied without iconv, the rest goes through Convert,
 * which opens its own descriptor for each call. ToUtf8Lenient builds on the strict path and falls
 * back until some reading fits. The one piece of changing shared state is the cache in IconvKnows,
 * which has its own lock.
 */
#include "Platform/Charset.h"

#include "Platform/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <mutex>
#include <unordered_map>

namespace charset {
namespace {

// Names mail uses that iconv spells otherwise, or that are better read as their superset.
const std::unordered_map<std::string, std::string>& Aliases()
{
    // Keys must be lower case, because IconvName lowers the label before the lookup. The values
    // are returned without the IconvKnows probe, so each has to be a name that iconv opens.
    static const std::unordered_map<std::string, std::string> aliases = {
        {"utf8", "UTF-8"},
        {"utf-8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"utf-7", "UTF-7"},
        {"utf7", "UTF-7"},
        {"us-ascii", "ASCII"},
        {"ascii", "ASCII"},
        {"ansi_x3.4-1968", "ASCII"},
        // gb2312 and gbk labels carry GBK (often GB18030) text in practice.
        {"gb2312", "GB18030"},
        {"gbk", "GB18030"},
        {"x-gbk", "GB18030"},
        {"cp936", "GB18030"},
        {"windows-936", "GB18030"},
        {"euc-cn", "GB18030"},
        {"x-euc-cn", "GB18030"},
        {"gb18030", "GB18030"},
        {"csgb2312", "GB18030"},
        {"chinese", "GB18030"},
        {"hz-gb-2312", "HZ"},
        {"big5", "BIG5-HKSCS"},
        {"x-big5", "BIG5-HKSCS"},
        {"cn-big5", "BIG5-HKSCS"},
        {"big5-hkscs", "BIG5-HKSCS"},
        {"cp950", "CP950"},
        {"windows-950", "CP950"},
        {"iso-2022-jp", "ISO-2022-JP"},
        {"csiso2022jp", "ISO-2022-JP"},
        {"shift_jis", "CP932"},
        {"shift-jis", "CP932"},
        {"x-sjis", "CP932"},
        {"sjis", "CP932"},
        {"ms_kanji", "CP932"},
        {"cp932", "CP932"},
        {"windows-31j", "CP932"},
        {"euc-jp", "EUC-JP"},
        {"x-euc-jp", "EUC-JP"},
        {"euc-kr", "CP949"},
        {"ks_c_5601-1987", "CP949"},
        {"ks_c_5601", "CP949"},
        {"cp949", "CP949"},
        {"iso-2022-kr", "ISO-2022-KR"},
        {"koi8-r", "KOI8-R"},
        {"koi8-u", "KOI8-U"},
        {"latin1", "ISO-8859-1"},
        {"latin-1", "ISO-8859-1"},
        {"l1", "ISO-8859-1"},
        {"tis-620", "TIS-620"},
        {"windows-874", "CP874"},
    };
    return aliases;
}

// Opens a trial descriptor to learn whether iconv has the name. Failures are cached too, so a
// repeated unknown label costs one probe until the cache is next emptied.
bool IconvKnows(const std::string& aName)
{
    static std::mutex lock;
    static std::unordered_map<std::string, bool> known;
    std::lock_guard<std::mutex> guard(lock);
    auto found = known.find(aName);
    if (found != known.end())
        return found->second;
    iconv_t cd = iconv_open("UTF-8", aName.c_str());
    bool ok = cd != reinterpret_cast<iconv_t>(-1);
    if (ok)
        iconv_close(cd);
    // Names come from outside mail: keep the cache small.
    if (known.size() >= 512)
        known.clear();
    known.emplace(aName, ok);
    return ok;
}

// All or nothing: on failure aOutput is emptied, even when earlier parts had been converted.
bool Convert(const std::string& aFrom, const std::string& aTo, std::string_view aInput, std::string& aOutput)
{
    aOutput.clear();
    iconv_t cd = iconv_open(aTo.c_str(), aFrom.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    aOutput.reserve(aInput.size() + aInput.size() / 2 + 16);
    char* in = const_cast<char*>(aInput.data());
    std::size_t inLeft = aInput.size();
    char buffer[8192];
    bool ok = true;
    for (;;) {
        char* out = buffer;
        std::size_t outLeft = sizeof(buffer);
        // iconv moves in and inLeft forward, so each round goes on where the last one stopped.
        // With no input left the null arguments make it a flush call, which also covers empty
        // input.
        std::size_t rc = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &out, &outLeft);
        // Appended before the result is tested: a call that ends in E2BIG has still filled the
        // buffer with good output.
        aOutput.append(buffer, sizeof(buffer) - outLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            // E2BIG only means that the 8192 bytes are used up; the next round starts with an
            // empty buffer.
            if (errno == E2BIG)
                continue;
            ok = false; // EILSEQ or EINVAL: not valid in that charset
            break;
        }
        if (inLeft == 0) {
            // Flush the shift state of stateful charsets (ISO-2022-JP).
            out = buffer;
            outLeft = sizeof(buffer);
            // For ISO-2022-JP this writes the escape back to ASCII when the text ended in another
            // character set.
            iconv(cd, nullptr, nullptr, &out, &outLeft);
            aOutput.append(buffer, sizeof(buffer) - outLeft);
            break;
        }
    }
    iconv_close(cd);
    if (!ok)
        aOutput.clear();
    return ok;
}

} // namespace

std::string IconvName(std::string_view aCharset)
{
    std::string key = textutil::Lower(textutil::TrimAny(aCharset, " \t\"'"));
    if (key.empty())
        return {};
    auto alias = Aliases().find(key);
    if (alias != Aliases().end())
        return alias->second;
    std::string name;
    // Labels outside the alias table are rewritten by prefix: "windows-1252" becomes "CP1252" and
    // "iso_8859-15" becomes "ISO-8859-15". The size test keeps a bare "windows-" from turning into
    // "CP".
    if (key.rfind("windows-", 0) == 0 && key.size() > 8)
        name = "CP" + key.substr(8);
    else if (key.rfind("cp-", 0) == 0)
        name = "CP" + key.substr(3);
    else if (key.rfind("iso8859-", 0) == 0)
        name = "ISO-8859-" + key.substr(8);
    else if (key.rfind("iso_8859-", 0) == 0)
        name = "ISO-8859-" + key.substr(9);
    else
        name = key;
    // One spelling for each name, so "cp1252" and "windows-1252" share a cache entry.
    name = textutil::Upper(name);
    // Only plain names reach iconv: no "//" suffixes from outside.
    if (name.find('/') != std::string::npos || name.size() > 40)
        return {};
    return IconvKnows(name) ? name : std::string();
}

bool IsKnown(std::string_view aCharset)
{
    return !IconvName(aCharset).empty();
}

bool IsAscii(std::string_view aText)
{
    return std::all_of(aText.begin(), aText.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes each sequence as well as checking its shape, since overlong forms, surrogates and values
// above 0x10FFFF have well-formed bytes.
bool IsValidUtf8(std::string_view aText)
{
    std::size_t i = 0, n = aText.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(aText[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        // The high bits of the lead byte give the number of continuation bytes. A stray
        // continuation byte (0x80 to 0xBF) or a lead from 0xF8 up matches no case and fails.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        // The last continuation byte sits at i + extra, which must lie inside the text; a sequence
        // cut off at the end fails here.
        if (i + static_cast<std::size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(aText[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Each length has a smallest value it may carry. C0 AF decodes to 0x2F, which fits in one
        // byte, so it is refused.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view aBytes)
{
    std::string result;
    result.reserve(aBytes.size() + aBytes.size() / 4);
    for (char ch : aBytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            result += ch;
        } else {
            // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes
            // C3 A9.
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

std::string Utf8ToLatin1(std::string_view aText)
{
    std::string result;
    result.reserve(aText.size());
    std::size_t i = 0, n = aText.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(aText[i]);
        std::size_t extra = c < 0x80             ? 0
                            : (c & 0xE0) == 0xC0 ? 1
                            : (c & 0xF0) == 0xE0 ? 2
                            : (c & 0xF8) == 0xF0 ? 3
                                                 : 0;
        // ASCII, bytes that cannot lead a sequence and sequences cut off by the end are copied as
        // single bytes; there is no failure result.
        if (extra == 0 || i + extra >= n) {
            result += static_cast<char>(c);
            ++i;
            continue;
        }
        // The shift yields the payload mask of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes.
        uint32_t cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(aText[i + k]) & 0x3F);
        // C3 A9 comes back as 0xE9, while U+20AC is reduced to 0xAC.
        result += static_cast<char>(cp & 0xFF);
        i += extra + 1;
    }
    return result;
}

bool ToUtf8(std::string_view aCharset, std::string_view aBytes, std::string& aText)
{
    aText.clear();
    std::string name = IconvName(aCharset);
    if (name.empty())
        return false;
    // Bytes above 0x7F under an ASCII label do not take this shortcut; they go on to Convert,
    // where iconv rejects them.
    if (name == "UTF-8" || (name == "ASCII" && IsAscii(aBytes))) {
        if (!IsValidUtf8(aBytes))
            return false;
        aText.assign(aBytes);
        return true;
    }
    return Convert(name, "UTF-8", aBytes, aText);
}

bool FromUtf8(std::string_view aCharset, std::string_view aText, std::string& aBytes)
{
    aBytes.clear();
    std::string name = IconvName(aCharset);
    if (name.empty())
        return false;
    if (name == "UTF-8" || (name == "ASCII" && IsAscii(aText))) {
        aBytes.assign(aText);
        return true;
    }
    return Convert("UTF-8", name, aText, aBytes);
}

std::string ToUtf8Lenient(std::string_view aCharset, std::string_view aBytes, bool* aExact)
{
    std::string text;
    // ASCII bytes count as exact even under an unknown charset. ToUtf8 is then not called and text
    // stays empty, which is why the ASCII return below must come before the one that returns text.
    bool exact = IsAscii(aBytes) || ToUtf8(aCharset, aBytes, text);
    if (aExact)
        *aExact = exact;
    if (IsAscii(aBytes))
        return std::string(aBytes);
    if (exact)
        return text;
    // C3 A9 under an unknown label is kept as UTF-8 here. A lone E9 labelled "utf-8" fails both
    // tests and is read as Latin-1, giving C3 A9.
    if (IsValidUtf8(aBytes))
        return std::string(aBytes);
    return Latin1ToUtf8(aBytes);
}

} // namespace charset
