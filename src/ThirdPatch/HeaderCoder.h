#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIdEMailAddressItem;
class TIdEMailAddressList;

// Conversion between header text and the bytes of one family of charsets.
class TIdHeaderCoder
{
public:
    virtual ~TIdHeaderCoder() = default;
    // False when the bytes cannot be read in that charset.
    virtual bool Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const;
    // False when the text has no form in that charset.
    virtual bool Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const;
    virtual bool CanHandle(std::string_view aCharSet) const;
};

// Each byte is the character of the same code (ISO*, WINDOWS*, KOI8*, GB2312*, US-ASCII).
class TIdHeaderCoderPlain : public TIdHeaderCoder
{
public:
    bool Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const override;
    bool Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const override;
    bool CanHandle(std::string_view aCharSet) const override;
};

class TIdHeaderCoder2022JP : public TIdHeaderCoder
{
public:
    bool Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const override;
    bool Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const override;
    bool CanHandle(std::string_view aCharSet) const override;
};

class TIdHeaderCoderUTF : public TIdHeaderCoder
{
public:
    bool Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const override;
    bool Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const override;
    bool CanHandle(std::string_view aCharSet) const override;
};

// Every charset the conversion library knows.
class TIdHeaderCoderIndy : public TIdHeaderCoder
{
public:
    bool Decode(std::string_view aCharSet, std::string_view aBytes, std::string& aText) const override;
    bool Encode(std::string_view aCharSet, std::string_view aText, std::string& aBytes) const override;
    bool CanHandle(std::string_view aCharSet) const override;
};

// The registered coders; the last registered is asked first. The four built-in coders are
// registered on first use, in the order plain, ISO-2022-JP, UTF, code page.
class TIdHeaderCoderList
{
public:
    static TIdHeaderCoderList& Instance();
    const TIdHeaderCoder* ByCharSet(std::string_view aCharSet) const;
    void Add(const TIdHeaderCoder* aCoder);
    void Remove(const TIdHeaderCoder* aCoder);

private:
    TIdHeaderCoderList();
    std::vector<const TIdHeaderCoder*> FCoders;
};

// Register / remove a coder (nil and duplicates ignored). The coder must outlive its registration.
void AddHeaderCoder(const TIdHeaderCoder* aCoder);
void RemoveHeaderCoder(const TIdHeaderCoder* aCoder);
const TIdHeaderCoder* FindHeaderCoder(std::string_view aCharSet);

bool DecodeCharsetData(std::string_view aCharSet, std::string_view aBytes, std::string& aText);
// Raises EIdHeaderEncodeError when no coder handles the charset.
std::string EncodeCharsetData(std::string_view aCharSet, std::string_view aText);

// Limits of header decoding; hostile headers stop being decoded at the limit.
struct THeaderDecodeReport
{
    std::size_t MaxEncodedWords = 1000;
    bool LimitReached = false;
    std::size_t EncodedWords = 0;
};

// Neighbouring encoded-words of one charset and encoding become one word; blank runs between
// them (and trailing ones) are dropped.
std::string MergeEncodedWords(std::string_view aValue, THeaderDecodeReport* aReport = nullptr);
// RFC 2047 decoding of a whole header value to UTF-8 text. Words whose charset or encoding is
// unknown, or whose bytes do not fit their charset, stay as written. Never raises.
std::string DecodeHeaderText(std::string_view aValue, THeaderDecodeReport* aReport = nullptr);
// RFC 2047 encoding ("B" or "Q"; "8" gives the raw charset bytes). Encoded-words are at most 75
// characters, joined by CR LF and a blank, and never split a character.
std::string EncodeHeaderText(std::string_view aText, std::string_view aSpecials, char aEncoding,
                             std::string_view aCharSet);
// One address in header form; with aUseAddressForName a missing name becomes the address (the
// item is changed).
std::string EncodeMailboxText(TIdEMailAddressItem& aItem, char aEncoding, std::string_view aCharSet,
                              bool aUseAddressForName);
std::string EncodeAddressHeader(TIdEMailAddressList& aList, char aEncoding, std::string_view aCharSet,
                                bool aUseAddressForName);

// The RFC 5322 specials, as names are encoded with them.
inline constexpr std::string_view CSpecials = "()[]<>:;.,@\\\"";
