#pragma once

#include "Platform/FileOutStream.h"
#include "ThirdPatch/EMailAddress.h"
#include "ThirdPatch/HeaderList.h"
#include "ThirdPatch/MailText.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// One Internet mail message in memory: RFC 5322 headers and a MIME body of parts. Received mail
// is read into it by TIdMessageClient, outgoing mail is built into it and written out by the same
// client. Texts are UTF-8 inside; header values are decoded when read and encoded when written.
//
//   TIdMessage msg;
//   msg.From().SetAddress("me@example.com");
//   msg.Recipients.Add("Buyer <buyer@example.org>");
//   msg.Subject = "报价";
//   TIdText& html = msg.MessageParts.Add<TIdText>();
//   html.SetContentType("text/html");
//   html.CharSet = "utf-8";
//   html.Body.SetText("<p>你好</p>");
//   msg.MessageParts.Add<TIdAttachmentFile>("/path/offer.pdf");
//   msg.SaveToFile("offer.eml");             // or TIdMessageClient::SendMsg over a connection
//
//   TIdMessage in;
//   in.LoadFromFile("offer.eml");            // in.Warnings tells what hostile input was cut short

enum TIdMessageEncoding
{
    meDefault,
    meMIME,
    mePlainText
};
enum TIdMessagePriority
{
    mpHighest,
    mpHigh,
    mpNormal,
    mpLow,
    mpLowest
};
enum TIdMessageFlags
{
    mfAnswered,
    mfFlagged,
    mfDeleted,
    mfDraft,
    mfSeen,
    mfRecent
};
enum TIdMessagePartType
{
    mptText,
    mptAttachment
};

class TIdMessageFlagsSet
{
public:
    bool Has(TIdMessageFlags aFlag) const { return (FBits >> aFlag) & 1u; }
    void Include(TIdMessageFlags aFlag) { FBits = static_cast<uint8_t>(FBits | (1u << aFlag)); }
    void Exclude(TIdMessageFlags aFlag) { FBits = static_cast<uint8_t>(FBits & ~(1u << aFlag)); }
    bool Empty() const { return FBits == 0; }
    void Clear() { FBits = 0; }
    bool operator==(const TIdMessageFlagsSet&) const = default;

private:
    uint8_t FBits = 0;
};

class TIdMessage;
class TIdMessageParts;

// One part of a message. Its content properties live in Headers under their header names.
class TIdMessagePart
{
public:
    virtual ~TIdMessagePart() = default;
    TIdMessagePart(const TIdMessagePart&) = delete;
    TIdMessagePart& operator=(const TIdMessagePart&) = delete;

    virtual TIdMessagePartType PartType() const { return mptAttachment; }
    // Copies Headers, ExtraHeaders, CharSet, FileName and Name.
    virtual void Assign(const TIdMessagePart& aSource);

    virtual std::string ContentType() const { return FHeaders.Values("Content-Type"); }
    // Removes the "charset" and "name" parameters into CharSet and Name.
    virtual void SetContentType(std::string_view aValue);
    virtual std::string ContentTransfer() const { return FHeaders.Values("Content-Transfer-Encoding"); }
    virtual void SetContentTransfer(std::string_view aValue)
    {
        FHeaders.SetValue("Content-Transfer-Encoding", aValue);
    }
    virtual std::string ContentDisposition() const { return FHeaders.Values("Content-Disposition"); }
    // Removes the "filename" parameter (RFC 2047-decoded) into FileName.
    virtual void SetContentDisposition(std::string_view aValue);
    virtual std::string ContentID() const { return FHeaders.Values("Content-ID"); }
    virtual void SetContentID(std::string_view aValue) { FHeaders.SetValue("Content-ID", aValue); }
    virtual std::string ContentLocation() const { return FHeaders.Values("Content-Location"); }
    virtual void SetContentLocation(std::string_view aValue)
    {
        FHeaders.SetValue("Content-Location", aValue);
    }
    virtual std::string ContentDescription() const { return FHeaders.Values("Content-Description"); }
    virtual void SetContentDescription(std::string_view aValue)
    {
        FHeaders.SetValue("Content-Description", aValue);
    }

    // The media type of aContentType, or the default that applies to this part when it is empty.
    std::string ResolveContentType(std::string_view aContentType) const;
    // The "charset" parameter of a Content-Type value.
    static std::string GetCharSet(std::string_view aHeader);

    TIdHeaderList& Headers() { return FHeaders; }
    const TIdHeaderList& Headers() const { return FHeaders; }
    TIdHeaderList& ExtraHeaders() { return FExtraHeaders; }
    const TIdHeaderList& ExtraHeaders() const { return FExtraHeaders; }
    TIdMessageParts* MessageParts() const { return FCollection; }
    TIdMessage* OwnerMessage() const;

    std::string CharSet;
    std::string ContentMD5;
    std::string EndBoundary;
    std::string FileName;
    std::string Name;
    // -1: a child of the message itself; else the index of the multipart part holding it.
    int ParentPart = -1;
    bool IsEncoded = false;

protected:
    explicit TIdMessagePart(TIdMessageParts* aCollection) : FCollection(aCollection) {}

private:
    friend class TIdMessageParts;
    TIdMessageParts* FCollection;
    TIdHeaderList FHeaders;
    TIdHeaderList FExtraHeaders;
};

// A text part (also a multipart container part, whose Body is its preamble).
class TIdText : public TIdMessagePart
{
public:
    explicit TIdText(TIdMessageParts* aCollection, const TIdStringList* aBody = nullptr);
    TIdMessagePartType PartType() const override { return mptText; }
    void Assign(const TIdMessagePart& aSource) override;
    // Without parameters.
    std::string ContentType() const override;
    std::string ContentDisposition() const override;
    virtual void SetBody(const TIdStringList& aBody) { Body = aBody; }
    bool IsBodyEncodingRequired() const;

    TIdStringList Body;
    // The part's data after transfer decoding, before charset conversion, as it was read (empty for
    // a part built in memory).
    std::string DecodedBytes;
};

// An attachment over a stream kept somewhere (a file, memory).
class TIdAttachment : public TIdMessagePart
{
public:
    TIdMessagePartType PartType() const override { return mptAttachment; }
    std::string ContentType() const override;
    std::string ContentDisposition() const override;

    virtual std::istream& OpenLoadStream() = 0;
    virtual void CloseLoadStream() = 0;
    virtual std::ostream& PrepareTempStream() = 0;
    virtual void FinishTempStream() = 0;

    virtual void LoadFromFile(const std::filesystem::path& aFileName);
    virtual void LoadFromStream(std::istream& aStream);
    virtual void SaveToFile(const std::filesystem::path& aFileName);
    virtual void SaveToStream(std::ostream& aStream);
    // Hands the data over as the file aFileName (replacing it) when the part can do so without a
    // copy; false when the caller must save it instead. The part no longer holds the data after.
    virtual bool MoveToFile(const std::filesystem::path&) { return false; }

protected:
    using TIdMessagePart::TIdMessagePart;
};

// An attachment whose data lies in a file (a temp file for received mail, removed with the part).
// Data read into it stays in memory while the message's read attachments are small together
// (TIdMessageLimits::MaxAttachmentBytesHeld): its temporary file is made only when the data grows
// past that or someone asks for its path, so reading a mail costs no file per small attachment.
class TIdAttachmentFile : public TIdAttachment
{
public:
    explicit TIdAttachmentFile(TIdMessageParts* aCollection, const std::filesystem::path& aFileName = {});
    ~TIdAttachmentFile() override;

    std::istream& OpenLoadStream() override;
    void CloseLoadStream() override;
    std::ostream& PrepareTempStream() override;
    void FinishTempStream() override;
    void SaveToFile(const std::filesystem::path& aFileName) override;
    // A temporary file of its own is renamed and data held in memory written there: no copy, and
    // nothing left to remove.
    bool MoveToFile(const std::filesystem::path& aFileName) override;

    // Data held in memory is written to its temporary file first.
    const std::filesystem::path& StoredPathName();
    void SetStoredPathName(const std::filesystem::path& aPath) { FStoredPathName = aPath; }
    bool FileIsTempFile() const { return FFileIsTempFile; }
    void SetFileIsTempFile(bool aValue) { FFileIsTempFile = aValue; }
    bool AttachmentBlocked() const { return FAttachmentBlocked; }
    bool HeldInMemory() const { return FHeld; }

private:
    class THeldBuf;
    friend class THeldBuf;
    // Appends read data: to memory while it may stay there, else to the temporary file.
    bool WriteData(const char* aData, std::size_t aCount);
    // The held data to a new temporary file (left open while reading goes on).
    void Spill();
    void ReleaseHeld();

    TFileOutStream FTempFileStream;
    std::ifstream FLoadStream;
    std::istringstream FHeldLoad;
    std::filesystem::path FStoredPathName;
    bool FFileIsTempFile = false;
    bool FAttachmentBlocked = false;
    bool FHeld = false;
    bool FWriting = false;
    std::string FHeldData;
    std::unique_ptr<THeldBuf> FHeldBuf;
    std::unique_ptr<std::ostream> FHeldStream;
};

// An attachment held in memory.
class TIdAttachmentMemory : public TIdAttachment
{
public:
    explicit TIdAttachmentMemory(TIdMessageParts* aCollection);
    TIdAttachmentMemory(TIdMessageParts* aCollection, std::istream& aCopyFrom);
    TIdAttachmentMemory(TIdMessageParts* aCollection, std::string_view aCopyFrom);

    std::string DataString() const { return FData.str(); }
    void SetDataString(std::string_view aData);
    std::stringstream& DataStream() { return FData; }

    std::istream& OpenLoadStream() override;
    void CloseLoadStream() override;
    std::ostream& PrepareTempStream() override;
    void FinishTempStream() override;

private:
    std::stringstream FData;
    std::streampos FLoadPosition = 0;
};

// The parts of a message, owned by it.
class TIdMessageParts
{
public:
    explicit TIdMessageParts(TIdMessage* aOwner = nullptr) : FOwner(aOwner) {}
    TIdMessageParts(const TIdMessageParts&) = delete;
    TIdMessageParts& operator=(const TIdMessageParts&) = delete;

    // Creates a part of class T in this collection: Add<TIdText>(), Add<TIdAttachmentFile>(path).
    template <class T, class... A> T& Add(A&&... aArgs)
    {
        auto part = std::make_unique<T>(this, std::forward<A>(aArgs)...);
        T& result = *part;
        FItems.push_back(std::move(part));
        return result;
    }
    // Takes over a part made for this collection.
    TIdMessagePart& Adopt(std::unique_ptr<TIdMessagePart> aPart);

    std::size_t Count() const { return FItems.size(); }
    TIdMessagePart& operator[](std::size_t aIndex) const { return *FItems.at(aIndex); }
    TIdMessagePart& Items(std::size_t aIndex) const { return *FItems.at(aIndex); }
    int IndexOf(const TIdMessagePart* aPart) const;
    void Delete(std::size_t aIndex);
    void Clear() { FItems.clear(); }

    // "MIME" after construction; setting it looks the message encoder up (raises when unknown).
    const std::string& AttachmentEncoding() const { return FAttachmentEncoding; }
    void SetAttachmentEncoding(std::string_view aValue);

    void CountParts();
    int AttachmentCount() const { return FAttachmentCount; }
    int RelatedPartCount() const { return FRelatedPartCount; }
    int TextPartCount() const { return FTextPartCount; }
    TIdMessage* OwnerMessage() const { return FOwner; }

private:
    TIdMessage* FOwner;
    std::vector<std::unique_ptr<TIdMessagePart>> FItems;
    std::string FAttachmentEncoding = "MIME";
    int FAttachmentCount = 0;
    int FRelatedPartCount = 0;
    int FTextPartCount = 0;
};

// The stack of open multipart boundaries, the top at index 0.
class TIdMIMEBoundary
{
public:
    void Push(std::string aBoundary, int aParentPart)
    {
        FItems.insert(FItems.begin(), {std::move(aBoundary), aParentPart});
    }
    void Pop()
    {
        if (!FItems.empty())
            FItems.erase(FItems.begin());
    }
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    std::string Boundary() const { return FItems.empty() ? std::string() : FItems.front().first; }
    int ParentPart() const { return FItems.empty() ? -1 : FItems.front().second; }
    // The boundary aLevel below the top.
    const std::string& BoundaryAt(std::size_t aLevel) const { return FItems.at(aLevel).first; }

private:
    std::vector<std::pair<std::string, int>> FItems;
};

// How far reading goes with hostile mail; every limit reached leaves a warning on the message.
struct TIdMessageLimits
{
    std::size_t MaxNestingDepth = 100;                    // open multipart levels
    std::size_t MaxParts = 1000;                          // parts of one message
    std::size_t MaxHeaderLineLength = 256 * 1024;         // a header value longer than this is not decoded
    std::size_t MaxEncodedWords = 1000;                   // encoded-words decoded in one header value
    std::size_t MaxHeaderLines = 10000;                   // lines of one header block
    std::size_t MaxTextLineLength = 1024 * 1024;          // a longer line of a text part is cut into lines
    std::size_t MaxAttachmentBytesHeld = 8 * 1024 * 1024; // read attachments held in memory together
};

// What reading a message had to cut short or read otherwise than written; the code is for
// programs, the text for people.
enum class TIdMessageWarningCode
{
    HeaderLineTooLong,      // a header field longer than the limit
    TooManyEncodedWords,    // a header field with more encoded words than the limit
    TooManyHeaderLines,     // the message header has more lines than the limit
    PartHeaderLineTooLong,  // a part header line longer than the limit
    TooManyPartHeaderLines, // a part header with more lines than the limit
    NestingTooDeep,         // multiparts nested deeper than the limit
    TooManyParts,           // more parts than the limit
    UnclosedMultipart,      // a multipart level never closed
    TextLineCut,            // a text line longer than the limit cut into lines
    InvalidInCharset,       // text not valid in its charset read in a fallback charset
    NoFormInCharset,        // text with no form in its charset written as UTF-8
    BadBinHex,              // a BinHex part that could not be decoded
    BeginWithoutUuencode,   // a "begin" line not followed by uuencoded data
};

struct TIdMessageWarning
{
    TIdMessageWarningCode Code;
    std::string Text;
    bool operator==(const TIdMessageWarning&) const = default;
};

class TIdMessage
{
public:
    TIdMessage();
    virtual ~TIdMessage();
    TIdMessage(const TIdMessage&) = delete;
    TIdMessage& operator=(const TIdMessage&) = delete;

    // ClearHeader + ClearBody.
    virtual void Clear();
    void ClearBody();
    void ClearHeader();
    // One raw line appended to Headers.
    void AddHeader(std::string aValue) { Headers.Add(std::move(aValue)); }

    // Builds LastGeneratedHeaders from the fields (the writer calls it).
    void GenerateHeader();
    // Sets the fields from the received Headers (the reader calls it).
    void ProcessHeaders();
    // The RFC 2047 encoding letter and charset of generated headers.
    void InitializeISO(char& aHeaderEncoding, std::string& aCharSet);

    bool IsBodyEmpty() const;
    bool IsBodyEncodingRequired() const;

    // Raises EIdMessageCannotLoad "Cannot load message from file %s" for a missing file.
    void LoadFromFile(const std::filesystem::path& aFileName, bool aHeadersOnly = false);
    // Clears, then reads the stored form: plain RFC 5322 text.
    void LoadFromStream(std::istream& aStream, bool aHeadersOnly = false);
    void SaveToFile(const std::filesystem::path& aFileName, bool aHeadersOnly = false);
    // What SaveToFile writes, to a stream: the stored form, Bcc included.
    void SaveInFileForm(std::ostream& aStream, bool aHeadersOnly = false);
    // Writes the message as plain RFC 5322 text, Bcc left out (dots are stuffed by a connection only).
    void SaveToStream(std::ostream& aStream, bool aHeadersOnly = false);

    // The first item of FromList (one empty item is added to an empty list).
    TIdEMailAddressItem& From();
    void SetFrom(const TIdEMailAddressItem& aFrom) { From().Assign(aFrom); }
    bool UseNowForDate() const { return Date == 0; }
    void SetUseNowForDate(bool aValue);
    const std::string& AttachmentEncoding() const { return MessageParts.AttachmentEncoding(); }
    void SetAttachmentEncoding(std::string_view aValue) { MessageParts.SetAttachmentEncoding(aValue); }
    TIdMessageEncoding Encoding() const { return FEncoding; }
    // Also sets AttachmentEncoding: "MIME" for meMIME, else "UUE".
    void SetEncoding(TIdMessageEncoding aValue);
    // Kept with angle brackets.
    const std::string& MsgId() const { return FMsgId; }
    void SetMsgId(std::string_view aValue);
    const std::string& InReplyTo() const { return FInReplyTo; }
    void SetInReplyTo(std::string_view aValue);
    // The media type with its parameters, without charset and boundary.
    const std::string& ContentType() const { return FContentType; }
    void SetContentType(std::string_view aValue);
    bool SavingToFile() const { return FSavingToFile; }

    // Limits of reading and what reading had to say about this message.
    TIdMessageLimits Limits;
    std::vector<TIdMessageWarning> Warnings;
    void AddWarning(TIdMessageWarningCode aCode, std::string aText);
    bool HasWarning(TIdMessageWarningCode aCode) const;

    // Decides the attachment object of a part being read (a temp-file attachment by default).
    virtual TIdAttachment* DoCreateAttachment(const TIdHeaderList& aHeaders);
    virtual void DoInitializeISO(char& aHeaderEncoding, std::string& aCharSet);
    std::function<void(char& aHeaderEncoding, std::string& aCharSet)> OnInitializeISO;
    std::function<void(TIdMessage& aMsg, const TIdHeaderList& aHeaders, TIdAttachment*& aAttachment)>
        OnCreateAttachment;

    // Plain fields (the values after Clear in brackets).
    std::string AttachmentTempDirectory;        // kept; temp folder for received attachments
    TIdEMailAddressList BccList;                // empty
    TIdStringList Body;                         // empty; the body, or the preamble of a multipart
    std::string DecodedBody;                    // empty; Body's bytes as read, line ends included
    std::string CharSet;                        // empty
    TIdEMailAddressList CCList;                 // empty
    std::string ContentTransferEncoding;        // empty
    std::string ContentDisposition;             // empty
    double Date = 0;                            // 0 (local days since 1899-12-30; 0 = now when written)
    bool IsEncoded = false;                     // kept
    TIdHeaderList ExtraHeaders;                 // empty; written after the generated headers
    TIdMessageFlagsSet Flags;                   // empty
    TIdEMailAddressList FromList;               // empty
    TIdHeaderList Headers;                      // empty; the raw received header lines
    TIdMessageParts MessageParts{this};         // emptied by ClearBody only
    TIdMIMEBoundary MIMEBoundary;               // empty
    TIdStringList NewsGroups;                   // empty
    bool NoEncode = false;                      // kept
    bool NoDecode = false;                      // kept
    std::string Organization;                   // empty
    TIdMessagePriority Priority = mpNormal;     // mpNormal
    std::string Subject;                        // empty
    TIdEMailAddressItem ReceiptRecipient;       // empty
    TIdEMailAddressList Recipients;             // empty
    std::string References;                     // empty
    TIdEMailAddressList ReplyTo;                // empty
    TIdEMailAddressItem Sender;                 // empty
    std::string UID;                            // empty
    std::string XProgram;                       // kept
    TIdHeaderList LastGeneratedHeaders;         // empty; the block built by GenerateHeader
    bool ConvertPreamble = true;                // true
    bool IsMsgSinglePartMime = false;           // false
    bool ExceptionOnBlockedAttachments = false; // kept

private:
    friend class TIdMessageClient;
    friend class TIdAttachmentFile;
    std::string DecodedField(std::string_view aName, bool aDecode, bool aEveryEntry = false);

    TIdMessageEncoding FEncoding = meDefault;
    std::string FMsgId;
    std::string FInReplyTo;
    std::string FContentType;
    bool FSavingToFile = false;
    // Bytes of read attachments held in memory (reset by ClearBody).
    std::size_t FAttachmentBytesHeld = 0;
};
