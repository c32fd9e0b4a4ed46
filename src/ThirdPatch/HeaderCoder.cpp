/*
 * Converts mail header text between UTF-8 and the encoded-word form =?charset?encoding?data?=.
 * Decoding first joins neighbouring words of the same charset and encoding, then turns each word's
 * data into bytes and lets a coder convert these to UTF-8. Encoding goes the other way: it wraps
 * the blank-separated words that need it and folds long runs. Coders are looked up by charset name
 * in one process-wide list, guarded by a mutex, where the last one added is asked first. The
 * mailbox functions at the end build address headers on top of the encoder.
 */
#include "ThirdPatch/HeaderCoder.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "Platform/Charset.h"
#include "Platform/HexDigit.h"
#include "ThirdPatch/Codecs.h"
#include "ThirdPatch/EMailAddress.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/MailText.h"

#include <algorithm>
#include <memory>
#include <mutex>

using namespace mailtext;
using namespace textutil;

// ---- coders ----

bool TIdHeaderCoder::Decode(std::string_view, std::string_view, std::string& aText) const
{
    // The base coder ignores its input and reports success with an empty result; as its CanHandle
    // is false, the list does not pick it.
    aText.clear();
    return true;
}

bool TIdHeaderCoder::Encode(std::string_view, std::string_view, std::string& aBytes) const
{
    aBytes.clear();
    return true;
}

bool TIdHeaderCoder::CanHandle(std::string_view) const
{
    return false;
}

bool TIdHeaderCoderPlain::Decode(std::string_view, std::string_view aBytes, std::string& aText) const
{
    // The bytes are read as Latin-1 whatever charset was named, which makes this coder a last
    // resort for names that the coders asked before it do not take.
    aText = charset::Latin1ToUtf8(aBytes);
    return true;
}

bool TIdHeaderCoderPlain::Encode(std::string_view, std::string_view aText, std::string& aBytes) const
{
    aBytes = charset::Utf8ToLatin1(aText);
    return true;
}

bool TIdHeaderCoderPlain::CanHandle(std::string_view aCharSet) const
{
    // ISO-2022-JP is left out because its escape sequences carry meaning that a byte-for-byte
    // mapping would lose.
    if (StartsText("ISO", aCharSet))
        return !SameText(aCharSet, "ISO-2022-JP");
    return StartsText("WINDOWS", aCharSet) || StartsText("KOI8", aCharSet) ||
           StartsText("GB2312", aCharSet) || SameText(aCharSet, "US-ASCII");
}

bool TIdHeaderCoder2022JP::Decode(std::string_view, std::string_view aBytes, std::string& aText) const
{
    return charset::ToUtf8("ISO-2022-JP", aBytes, aText);
}

bool TIdHeaderCoder2022JP::Encode(std::string_view, std::string_view aText, std::string& aBytes) const
{
    return charset::FromUtf8("ISO-2022-JP", aText, aBytes);
}

bool TIdHeaderCoder2022JP::CanHandle(std::string_view aCharSet) const
{
    return SameText(aCharSet, "ISO-2022-JP");
}

bool TIdHeaderCoderUTF::Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const
{
    // A name other than UTF-7 is passed on as UTF-8, which also covers the spelling UTF8.
    return charset::ToUtf8(SameText(aCharSet, "UTF-7") ? "UTF-7" : "UTF-8", aBytes, aText);
}

bool TIdHeaderCoderUTF::Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const
{
    return charset::FromUtf8(SameText(aCharSet, "UTF-7") ? "UTF-7" : "UTF-8", aText, aBytes);
}

bool TIdHeaderCoderUTF::CanHandle(std::string_view aCharSet) const
{
    return SameText(aCharSet, "UTF-7") || SameText(aCharSet, "UTF-8") || SameText(aCharSet, "UTF8");
}

bool TIdHeaderCoderIndy::Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const
{
    return charset::ToUtf8(aCharSet, aBytes, aText);
}

bool TIdHeaderCoderIndy::Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const
{
    return charset::FromUtf8(aCharSet, aText, aBytes);
}

bool TIdHeaderCoderIndy::CanHandle(std::string_view aCharSet) const
{
    // "UTF8" without the dash is left to the UTF coder, as the code-page table does not know it.
    return !SameText(aCharSet, "UTF8") && charset::IsKnown(aCharSet);
}

TIdHeaderCoderList::TIdHeaderCoderList()
{
    // The coders are static, so the pointers stay valid after the constructor returns. ByCharSet
    // searches from the back, so indy is asked first and plain last.
    static const TIdHeaderCoderPlain plain;
    static const TIdHeaderCoder2022JP jp;
    static const TIdHeaderCoderUTF utf;
    static const TIdHeaderCoderIndy indy;
    FCoders = {&plain, &jp, &utf, &indy};
}

namespace {
std::mutex& CoderLock()
{
    // Created on first use, so coders may be registered while other static objects are still being
    // set up.
    static std::mutex lock;
    return lock;
}
} // namespace

TIdHeaderCoderList& TIdHeaderCoderList::Instance()
{
    static TIdHeaderCoderList list;
    return list;
}

const TIdHeaderCoder* TIdHeaderCoderList::ByCharSet(std::string_view aCharSet) const
{
    // CanHandle runs under this lock, which is not recursive, so it must not call back into the
    // list. The returned pointer is used after the lock is released, so a removed coder has to
    // stay alive while a conversion may still be running.
    std::lock_guard<std::mutex> guard(CoderLock());
    for (auto it = FCoders.rbegin(); it != FCoders.rend(); ++it)
        if ((*it)->CanHandle(aCharSet))
            return *it;
    return nullptr;
}

void TIdHeaderCoderList::Add(const TIdHeaderCoder* aCoder)
{
    std::lock_guard<std::mutex> guard(CoderLock());
    // A new coder goes to the back and so takes precedence over the built-in ones; null and a
    // coder already present are ignored.
    if (aCoder && std::find(FCoders.begin(), FCoders.end(), aCoder) == FCoders.end())
        FCoders.push_back(aCoder);
}

void TIdHeaderCoderList::Remove(const TIdHeaderCoder* aCoder)
{
    std::lock_guard<std::mutex> guard(CoderLock());
    // The list does not own its coders: removal only drops the pointer, and an unknown one changes
    // nothing.
    FCoders.erase(std::remove(FCoders.begin(), FCoders.end(), aCoder), FCoders.end());
}

void AddHeaderCoder(const TIdHeaderCoder* aCoder)
{
    TIdHeaderCoderList::Instance().Add(aCoder);
}
void RemoveHeaderCoder(const TIdHeaderCoder* aCoder)
{
    TIdHeaderCoderList::Instance().Remove(aCoder);
}
const TIdHeaderCoder* FindHeaderCoder(std::string_view aCharSet)
{
    return TIdHeaderCoderList::Instance().ByCharSet(aCharSet);
}

bool DecodeCharsetData(std::string_view aCharSet, std::string_view aBytes, std::string& aText)
{
    aText.clear();
    const TIdHeaderCoder* coder = FindHeaderCoder(aCharSet);
    if (!coder)
        return false;
    if (!coder->Decode(aCharSet, aBytes, aText)) {
        // A coder may have written part of the text before it failed; the caller gets an empty
        // string together with false.
        aText.clear();
        return false;
    }
    return true;
}

std::string EncodeCharsetData(std::string_view aCharSet, std::string_view aText)
{
    const TIdHeaderCoder* coder = FindHeaderCoder(aCharSet);
    if (!coder)
        throw EIdHeaderEncodeError(std::string(aCharSet));
    std::string bytes;
    if (!coder->Encode(aCharSet, aText, bytes))
        throw EIdHeaderEncodeError(std::string(aCharSet));
    return bytes;
}

// ---- merging ----

namespace {

// The encoded-word expression, compiled once.
class TEncodedWordRegEx
{
public:
    TEncodedWordRegEx()
    {
        int error;
        PCRE2_SIZE offset;
        // The groups are lazy, and the dot also matches line ends. If the compile fails, FCode
        // stays null and Match finds no word, so headers pass through as plain text.
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("=\\?(.*?)\\?(.*?)\\?(.*?)\\?="),
                              PCRE2_ZERO_TERMINATED, PCRE2_DOTALL, &error, &offset, nullptr);
        FContext = pcre2_match_context_create(nullptr);
        // Caps the backtracking on long input; a match that hits the cap returns a negative code
        // and counts as no match.
        pcre2_set_match_limit(FContext, 100000);
    }
    ~TEncodedWordRegEx()
    {
        pcre2_match_context_free(FContext);
        pcre2_code_free(FCode);
    }
    // Whole-piece match; the three groups of a word.
    bool Match(std::string_view aPiece, std::string& aCharSet, std::string& aEncoding,
               std::string& aData) const
    {
        if (!FCode)
            return false;
        // Match data is made for each call, so the shared expression can be used by several
        // threads at once.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(FCode, nullptr), pcre2_match_data_free);
        int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(aPiece.data()), aPiece.size(), 0,
                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.get(), FContext);
        // A full match returns 4, the whole plus three groups; no match and errors are negative.
        // The offsets below come in pairs, with 0 and 1 for the whole piece, so the charset starts
        // at index 2.
        if (rc < 4)
            return false;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        aCharSet.assign(aPiece.substr(ov[2], ov[3] - ov[2]));
        aEncoding.assign(aPiece.substr(ov[4], ov[5] - ov[4]));
        aData.assign(aPiece.substr(ov[6], ov[7] - ov[6]));
        return true;
    }

private:
    pcre2_code* FCode = nullptr;
    pcre2_match_context* FContext = nullptr;
};

const TEncodedWordRegEx& EncodedWordRegEx()
{
    static const TEncodedWordRegEx regex;
    return regex;
}

// One piece of a header: either an encoded word split into its fields or, with ParseFlag false,
// text held in Data while CharSet and Encoding stay empty.
struct TPreHeaderPart
{
    bool ParseFlag = false;
    std::string CharSet;
    std::string Encoding;
    std::string Data;
};

class TPreHeaderPartList
{
public:
    void AddPart(std::string_view aPiece, bool aMayBeWord)
    {
        // Blanks between two words are dropped, since they are not shown to the reader. This also
        // brings the words next to each other so that they can be joined.
        if (aPiece.find_first_not_of(" \t") == std::string_view::npos)
            return;
        TPreHeaderPart part;
        part.ParseFlag =
            aMayBeWord && EncodedWordRegEx().Match(aPiece, part.CharSet, part.Encoding, part.Data);
        if (!part.ParseFlag)
            part.Data.assign(aPiece);
        if (!FParts.empty()) {
            TPreHeaderPart& last = FParts.back();
            // Joining the data matters when a character is split over two words: =?UTF-8?Q?=C3?=
            // =?UTF-8?Q?=A9?= becomes one word with =C3=A9, which decodes to é, while each half
            // alone is invalid. Text pieces have both fields empty and so join as well.
            if (last.ParseFlag == part.ParseFlag && last.CharSet == part.CharSet &&
                last.Encoding == part.Encoding) {
                last.Data += part.Data;
                return;
            }
        }
        FParts.push_back(std::move(part));
    }

    std::string Join() const
    {
        std::string result;
        for (const auto& part : FParts) {
            if (part.ParseFlag)
                result += "=?" + part.CharSet + "?" + part.Encoding + "?" + part.Data + "?=";
            else
                result += part.Data;
        }
        return result;
    }

private:
    std::vector<TPreHeaderPart> FParts;
};

// Splits the value into text and encoded-words. The scan is linear: when no complete word starts
// at the first "=?", none starts later either, so the rest is plain text.
void Merge(std::string_view aValue, THeaderDecodeReport* aReport, std::string& aMerged, std::string& aRest)
{
    std::size_t maxWords = aReport ? aReport->MaxEncodedWords : 1000;
    TPreHeaderPartList list;
    std::size_t pos = 0, words = 0;
    for (;;) {
        std::size_t start = aValue.find("=?", pos);
        if (start == std::string_view::npos)
            break;
        std::size_t q1 = aValue.find('?', start + 2);
        std::size_t q2 = q1 == std::string_view::npos ? q1 : aValue.find('?', q1 + 1);
        std::size_t q3 = q2 == std::string_view::npos ? q2 : aValue.find("?=", q2 + 1);
        if (q3 == std::string_view::npos)
            break;
        // "=?charset?B|Q?text?=" without blanks; anything else is text and keeps its blanks.
        auto hasBlank = [](std::string_view aPart) {
            return aPart.find_first_of(" \t\r\n") != std::string_view::npos;
        };
        std::string_view charsetPart = aValue.substr(start + 2, q1 - start - 2);
        std::string_view encodingPart = aValue.substr(q1 + 1, q2 - q1 - 1);
        if (charsetPart.empty() || hasBlank(charsetPart) || encodingPart.size() != 1 ||
            hasBlank(aValue.substr(q2 + 1, q3 - q2 - 1))) {
            // Text up to and including this =? is kept as it stands, and the scan goes on right
            // behind it. In a =? b =?UTF-8?Q?x?= the first candidate has a charset with blanks in
            // it, so the scan restarts at position 4 and finds the real word at 7.
            list.AddPart(aValue.substr(pos, start + 2 - pos), false);
            pos = start + 2;
            continue;
        }
        if (words >= maxWords) {
            if (aReport)
                aReport->LimitReached = true;
            break;
        }
        ++words;
        std::size_t end = q3 + 2;
        list.AddPart(aValue.substr(pos, start - pos), false);
        list.AddPart(aValue.substr(start, end - start), true);
        pos = end;
    }
    if (aReport)
        aReport->EncodedWords += words;
    // The tail from the end of the last accepted word goes to aRest, which callers append without
    // decoding. LimitReached is not cleared here, so once set it also affects later calls with the
    // same report.
    if (aReport && aReport->LimitReached) {
        aMerged = list.Join();
        aRest.assign(aValue.substr(pos));
        return;
    }
    list.AddPart(aValue.substr(pos), false);
    aMerged = list.Join();
    aRest.clear();
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

bool DecodeWordData(char aEncoding, std::string_view aData, std::string& aBytes)
{
    aBytes.clear();
    switch (aEncoding) {
    case 'Q':
    case 'q':
        for (std::size_t i = 0; i < aData.size(); ++i) {
            char c = aData[i];
            if (c == '_') {
                aBytes += ' ';
            } else if (c == '=' && i + 2 < aData.size()) {
                // Both digits must be there: =C3 gives 12 * 16 + 3 = 195. An = with fewer than two
                // characters after it goes to the plain branch and is kept.
                int hi = HexDigitValue(aData[i + 1]), lo = HexDigitValue(aData[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    aBytes += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    aBytes += c; // a broken escape keeps its characters
                }
            } else {
                aBytes += c;
            }
        }
        return true;
    case 'B':
    case 'b':
        // Padding ends a group and not the loop, because joined words carry it in the middle:
        // TWE=TWE= gives MaMa. A tail shorter than four characters is dropped.
        for (std::size_t g = 0; g + 4 <= aData.size(); g += 4) {
            std::string_view group = aData.substr(g, 4);
            uint32_t v = (Base64Value(group[0]) << 18) | (Base64Value(group[1]) << 12) |
                         (Base64Value(group[2]) << 6) | Base64Value(group[3]);
            aBytes += static_cast<char>((v >> 16) & 0xFF);
            if (group[2] == '=' && group[3] == '=')
                continue;
            aBytes += static_cast<char>((v >> 8) & 0xFF);
            if (group[3] == '=')
                continue;
            aBytes += static_cast<char>(v & 0xFF);
        }
        return true;
    case '8':
        aBytes.assign(aData);
        return true;
    default:
        return false;
    }
}

// One encoded-word inside [aFrom, aEnd) of aText: its start and end and the decoded text.
bool FindWord(std::string_view aText, std::size_t aFrom, std::size_t aEnd, std::size_t& aStart,
              std::size_t& aStop, std::string& aCharSet, std::string& aEncoding, std::string& aData)
{
    // Each delimiter must lie before aEnd, so a word cannot reach into the next token. When the
    // result is false, the output arguments are untouched.
    std::size_t start = aText.find("=?", aFrom);
    if (start == std::string_view::npos || start >= aEnd)
        return false;
    std::size_t q1 = aText.find('?', start + 2);
    if (q1 == std::string_view::npos || q1 >= aEnd)
        return false;
    std::size_t q2 = aText.find('?', q1 + 1);
    if (q2 == std::string_view::npos || q2 >= aEnd)
        return false;
    std::size_t q3 = aText.find("?=", q2 + 1);
    if (q3 == std::string_view::npos || q3 + 2 > aEnd)
        return false;
    aStart = start;
    aStop = q3 + 2;
    aCharSet.assign(aText.substr(start + 2, q1 - start - 2));
    aEncoding.assign(aText.substr(q1 + 1, q2 - q1 - 1));
    aData.assign(aText.substr(q2 + 1, q3 - q2 - 1));
    return true;
}

bool DecodeWord(const std::string& aCharSet, const std::string& aEncoding, const std::string& aData,
                std::string& aText)
{
    if (aEncoding.size() != 1)
        return false;
    std::string bytes;
    if (!DecodeWordData(aEncoding[0], aData, bytes))
        return false;
    // RFC 2231 adds a language after "*".
    std::string charsetName = aCharSet.substr(0, aCharSet.find('*'));
    return DecodeCharsetData(charsetName, bytes, aText);
}

// Walks the value token by token, a token being a run without blanks that may hold several words
// with text around them. Blanks wait in pendingBlanks until the next token shows whether they lie
// between two decoded words.
std::string DecodeMerged(std::string_view aValue)
{
    std::string out;
    out.reserve(aValue.size());
    std::size_t i = 0, n = aValue.size();
    bool previousDecoded = false;
    std::string pendingBlanks;
    std::string charsetName, encoding, data, text;
    while (i < n) {
        if (IsBlank(aValue[i])) {
            std::size_t j = i;
            while (j < n && IsBlank(aValue[j]))
                ++j;
            pendingBlanks.assign(aValue.substr(i, j - i));
            i = j;
            continue;
        }
        std::size_t tokenEnd = i;
        while (tokenEnd < n && !IsBlank(aValue[tokenEnd]))
            ++tokenEnd;
        std::size_t pos = i;
        bool endsDecoded = false;
        // Stays true until something of this token has been written, so that the waiting blanks
        // are put out at most once.
        bool first = true;
        std::size_t start, stop;
        while (pos < tokenEnd) {
            if (!FindWord(aValue, pos, tokenEnd, start, stop, charsetName, encoding, data) ||
                !DecodeWord(charsetName, encoding, data, text)) {
                if (first) {
                    out += pendingBlanks;
                    pendingBlanks.clear();
                }
                // Nothing (more) to decode here: the rest of the token as it stands, but a word that
                // could not be decoded may be followed by one that can.
                if (FindWord(aValue, pos, tokenEnd, start, stop, charsetName, encoding, data)) {
                    // A word that cannot be decoded, for example one with an unknown charset, is
                    // copied with its markers, and the scan resumes behind it.
                    out.append(aValue.substr(pos, stop - pos));
                    pos = stop;
                    endsDecoded = false;
                    first = false;
                    continue;
                }
                out.append(aValue.substr(pos, tokenEnd - pos));
                pos = tokenEnd;
                endsDecoded = false;
                break;
            }
            // The word must also open the token for the blanks to go: in front of x=?UTF-8?Q?a?=
            // they stay even after a decoded word.
            if (first) {
                // White space between two decoded words is not shown.
                if (!(previousDecoded && start == i))
                    out += pendingBlanks;
                pendingBlanks.clear();
            }
            out.append(aValue.substr(pos, start - pos));
            out += text;
            pos = stop;
            endsDecoded = true;
            first = false;
        }
        if (pos < tokenEnd) {
            out.append(aValue.substr(pos, tokenEnd - pos));
            endsDecoded = false;
        }
        // A token counts as decoded only if it ends in decoded text. When a comma follows the word
        // directly, the blanks after that comma are kept.
        previousDecoded = endsDecoded;
        i = tokenEnd;
    }
    out += pendingBlanks;
    return out;
}

} // namespace

std::string MergeEncodedWords(std::string_view aValue, THeaderDecodeReport* aReport)
{
    if (aValue.find("=?") == std::string_view::npos)
        return std::string(aValue);
    std::string merged, rest;
    Merge(aValue, aReport, merged, rest);
    return merged + rest;
}

std::string DecodeHeaderText(std::string_view aValue, THeaderDecodeReport* aReport)
{
    if (aValue.find("=?") == std::string_view::npos)
        return std::string(aValue);
    std::string merged, rest;
    Merge(aValue, aReport, merged, rest);
    // Only the merged part is decoded; rest, the tail beyond the word limit, stays in its encoded
    // form.
    return DecodeMerged(merged) + rest;
}

// ---- encoding ----

namespace {

// The characters of a UTF-8 text.
std::vector<std::string_view> Characters(std::string_view aText)
{
    std::vector<std::string_view> chars;
    std::size_t i = 0;
    while (i < aText.size()) {
        unsigned char c = static_cast<unsigned char>(aText[i]);
        // The lead byte gives the length. A byte that cannot start a character stands by itself,
        // and a sequence cut off by the end of the text is shortened to what is there.
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 1;
        len = std::min(len, aText.size() - i);
        chars.push_back(aText.substr(i, len));
        i += len;
    }
    return chars;
}

bool IsSpace(std::string_view aChar)
{
    return aChar == " " || aChar == "\t" || aChar == "\r" || aChar == "\n";
}

} // namespace

std::string EncodeHeaderText(std::string_view aText, std::string_view aSpecials, char aEncoding,
                             std::string_view aCharSet)
{
    if (aText.empty())
        return {};
    // This call also serves as a check: it throws when the charset has no coder or the text cannot
    // be converted, so the coder looked up below can be used without a null test.
    std::string allBytes = EncodeCharsetData(aCharSet, aText);
    if (aEncoding == '8')
        return allBytes;
    bool q = aEncoding == 'Q' || aEncoding == 'q';
    // If decoding would change the text, it contains something that reads as an encoded word. Its
    // = must then be encoded so that the recipient sees the text literally.
    bool equalsNeedsEncoding = DecodeHeaderText(aText) != aText;
    const TIdHeaderCoder* coder = FindHeaderCoder(aCharSet);
    bool utf8 = SameText(aCharSet, "UTF-8") || SameText(aCharSet, "UTF8");

    // The charset bytes of every character, so that no character is split between two words.
    std::vector<std::string_view> chars = Characters(aText);
    std::vector<std::string> bytes(chars.size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
        if (utf8 || static_cast<unsigned char>(chars[k][0]) < 0x80) {
            bytes[k].assign(chars[k]);
        } else if (!coder->Encode(aCharSet, chars[k], bytes[k])) {
            throw EIdHeaderEncodeError(std::string(aCharSet));
        }
    }
    auto byteNeedsEncoding = [&](unsigned char b) {
        if (b < 32 || b > 126 || (equalsNeedsEncoding && b == '='))
            return true;
        return aSpecials.find(static_cast<char>(b)) != std::string_view::npos;
    };
    auto noQuote = [&](unsigned char b) {
        // The ranges leave out the space, =, ? and _ (32, 61, 63 and 95), which have a meaning of
        // their own inside a Q word.
        bool plain = (b >= 33 && b <= 60) || b == 62 || (b >= 64 && b <= 94) || (b >= 96 && b <= 126);
        return plain && aSpecials.find(static_cast<char>(b)) == std::string_view::npos;
    };

    const std::string prefix = "=?" + std::string(aCharSet) + "?" + (q ? "Q" : "B") + "?";
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    std::string content; // B: the bytes of the open word; Q: its encoded text
    bool runOpen = false;
    auto encodedLength = [&](const std::string& aContent) {
        // With UTF-8 and B the markers take 10 + 2 characters: 45 bytes give 60 + 12 = 72 and fit
        // the limit of 75, while 46 bytes give 64 + 12 = 76 and do not.
        return prefix.size() + (q ? aContent.size() : (aContent.size() + 2) / 3 * 4) + 2;
    };
    auto emitWord = [&]() {
        out += prefix;
        out += q ? content : TIdEncoderMIME::EncodeBytes(content);
        out += "?=";
        content.clear();
    };
    auto addChar = [&](const std::string& aBytes) {
        std::string piece;
        if (q) {
            for (char ch : aBytes) {
                unsigned char b = static_cast<unsigned char>(ch);
                if (b == ' ') {
                    piece += '_';
                } else if (!noQuote(b)) {
                    piece += '=';
                    piece += Hex[b >> 4];
                    piece += Hex[b & 15];
                } else {
                    piece += ch;
                }
            }
        } else {
            piece = aBytes;
        }
        // aBytes is one whole character, so words break between characters. The test for empty
        // content lets a single long character through without writing an empty word before it.
        if (!content.empty() && encodedLength(content + piece) > 75) {
            emitWord();
            out += "\r\n ";
        }
        content += piece;
    };
    std::size_t k = 0;
    std::string pendingSpace; // raw text of the blanks before the next word
    std::vector<std::size_t> spaceChars;
    while (k < chars.size()) {
        if (IsSpace(chars[k])) {
            pendingSpace.append(chars[k]);
            spaceChars.push_back(k);
            ++k;
            continue;
        }
        std::size_t end = k;
        bool needs = false;
        while (end < chars.size() && !IsSpace(chars[end])) {
            // A single byte that needs encoding causes the whole blank-delimited word to be
            // encoded.
            for (char ch : bytes[end])
                needs = needs || byteNeedsEncoding(static_cast<unsigned char>(ch));
            ++end;
        }
        if (needs) {
            if (runOpen) {
                // Decoders drop the blanks between neighbouring encoded words, so blanks inside a
                // run are encoded too: é à becomes =?UTF-8?Q?=C3=A9_=C3=A0?=.
                for (std::size_t s : spaceChars)
                    addChar(bytes[s]);
            } else {
                out += pendingSpace;
                runOpen = true;
            }
            for (std::size_t c = k; c < end; ++c)
                addChar(bytes[c]);
        } else {
            // A plain word closes the run, and the blanks before it are written as they are, since
            // decoders keep the blanks between an encoded word and text.
            if (runOpen) {
                emitWord();
                runOpen = false;
            }
            out += pendingSpace;
            for (std::size_t c = k; c < end; ++c)
                out.append(chars[c]);
        }
        pendingSpace.clear();
        spaceChars.clear();
        k = end;
    }
    if (runOpen)
        emitWord();
    out += pendingSpace;
    (void)allBytes;
    return out;
}

std::string EncodeMailboxText(TIdEMailAddressItem& aItem, char aEncoding, std::string_view aCharSet,
                              bool aUseAddressForName)
{
    // The name is stored in the caller's item and stays there after the call, which is why the
    // item is not const.
    if (aUseAddressForName && aItem.Name().empty())
        aItem.SetName(aItem.Address());
    if (aItem.Name().empty())
        return aItem.Address();
    const std::string& name = aItem.Name();
    // A name made of printable ASCII, 32 to 126, is quoted with escapes; another name is encoded.
    // The address goes out as stored in both cases.
    bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c <= 126; });
    std::string nameForm;
    if (!plain) {
        nameForm = EncodeHeaderText(name, CSpecials, aEncoding, aCharSet);
    } else {
        nameForm = "\"";
        for (char c : name) {
            if (c == '\\' || c == '"')
                nameForm += '\\';
            nameForm += c;
        }
        nameForm += "\"";
    }
    return nameForm + " <" + aItem.Address() + ">";
}

std::string EncodeAddressHeader(TIdEMailAddressList& aList, char aEncoding, std::string_view aCharSet,
                                bool aUseAddressForName)
{
    std::string result;
    // Empty names in the list are filled in for good when aUseAddressForName is set. The entries
    // keep their order, and no line fold is added between them.
    for (std::size_t i = 0; i < aList.Count(); ++i) {
        if (i)
            result += ", ";
        result += EncodeMailboxText(aList[i], aEncoding, aCharSet, aUseAddressForName);
    }
    return result;
}
