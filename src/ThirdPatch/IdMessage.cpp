/*
 * Keeps a mail message in memory as fields, body lines and a list of parts, and converts between
 * those fields and raw header lines. Loading clears the message and lets TIdMessageClient fill it;
 * ProcessHeaders turns Headers into fields, and GenerateHeader turns the fields back into
 * LastGeneratedHeaders, starting from a copy of Headers so that unknown lines survive. Attachment
 * data passes through a prepare/finish pair when written and an open/close pair when read. File
 * attachments share one byte counter in the message: while it stays within the limit their data is
 * held in memory, after that it goes to a temporary file.
 */
#include "ThirdPatch/IdMessage.h"

#include "Platform/Charset.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/MailDate.h"
#include "ThirdPatch/MessageClient.h"
#include "ThirdPatch/MessageCoder.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace mailtext;
using namespace textutil;
using mailheader::ExtractHeaderItem;
using mailheader::ExtractHeaderSubItem;
using mailheader::RemoveHeaderEntry;
using mailheader::ReplaceHeaderSubItem;

namespace {

// An empty or blank value stays empty instead of becoming "<>", because SetValue removes a header
// whose value is empty. A missing bracket is added on its own side: "a@b" and "<a@b" both become
// "<a@b>".
std::string Bracketed(std::string_view aValue)
{
    std::string value = Trim(aValue);
    if (value.empty())
        return value;
    if (value.front() != '<')
        value.insert(value.begin(), '<');
    if (value.back() != '>')
        value += '>';
    return value;
}

void CopyStream(std::istream& aFrom, std::ostream& aTo)
{
    char buffer[64 * 1024];
    // The last block is usually short: read() then sets the fail state but gcount() still tells
    // how many bytes arrived, so they are written before the loop condition ends the copy.
    while (aFrom) {
        aFrom.read(buffer, sizeof buffer);
        std::streamsize got = aFrom.gcount();
        if (got <= 0)
            break;
        aTo.write(buffer, got);
        // A full disk or a failed spill shows up here as the state of the output stream, since
        // stream writes do not throw by default.
        if (!aTo)
            throw EIdException("Write to stream failed");
    }
}

// The priority that "Priority" or else "X-Priority" gives; mpNormal when neither is there.
TIdMessagePriority PriorityOf(const TIdHeaderList& aHeaders)
{
    std::string priority =
        aHeaders.Has("Priority") ? aHeaders.Values("Priority") : aHeaders.Values("X-Priority");
    // Must be tested before "urgent", which is contained in "non-urgent"; the other way round a
    // low priority would read as high.
    if (ContainsText(priority, "non-urgent"))
        return mpLow;
    if (ContainsText(priority, "urgent"))
        return mpHigh;
    std::string word = Trim(priority);
    // Senders write "1 (Highest)", so just the first word is looked at.
    word = word.substr(0, word.find_first_of(" \t"));
    int n = 3;
    // At most three digits are accepted, which keeps atoi within range. "1 (Highest)" gives n = 1
    // and enum value 0; "high" leaves n at 3, and "0" or "12" fall outside 1 to 5 and give
    // mpNormal.
    if (!word.empty() && word.size() < 4 && word.find_first_not_of("0123456789") == std::string::npos)
        n = std::atoi(word.c_str());
    return (n >= 1 && n <= 5) ? static_cast<TIdMessagePriority>(n - 1) : mpNormal;
}

} // namespace

// ---- parts ----

namespace {

// The "<id>" of a Message-ID value, without what a sender put after it ("<x@y>;").
std::string MessageIdOf(std::string_view aValue)
{
    // Without a complete "<...>" pair the value comes back whole, and SetMsgId then adds the
    // brackets. "<x@y>;" gives "<x@y>", where bracketing alone would have given "<x@y>;>".
    std::size_t open = aValue.find('<');
    std::size_t close = open == std::string_view::npos ? open : aValue.find('>', open);
    if (close == std::string_view::npos)
        return std::string(aValue);
    return std::string(aValue.substr(open, close - open + 1));
}

} // namespace

// Null for a part that belongs to no collection, so callers must test the result before they use
// the message's limits or settings.
TIdMessage* TIdMessagePart::OwnerMessage() const
{
    return FCollection ? FCollection->OwnerMessage() : nullptr;
}

void TIdMessagePart::Assign(const TIdMessagePart& aSource)
{
    FHeaders = aSource.FHeaders;
    FExtraHeaders = aSource.FExtraHeaders;
    CharSet = aSource.CharSet;
    FileName = aSource.FileName;
    Name = aSource.Name;
}

// Splits the value: charset and name move to the fields CharSet and Name, and the header keeps the
// rest. A value without one of these parameters leaves the field as it was, so setting a bare
// media type does not lose a known charset or name.
void TIdMessagePart::SetContentType(std::string_view aValue)
{
    std::string charsetName, name;
    std::string rest = RemoveHeaderEntry(aValue, "charset", &charsetName);
    rest = RemoveHeaderEntry(rest, "name", &name);
    FHeaders.SetValue("Content-Type", rest);
    if (!charsetName.empty())
        CharSet = charsetName;
    if (!name.empty())
        Name = name;
}

void TIdMessagePart::SetContentDisposition(std::string_view aValue)
{
    // The file name is kept in FileName in decoded form; the header line itself no longer carries
    // it.
    std::string fileName;
    std::string rest = RemoveHeaderEntry(aValue, "filename", &fileName);
    FHeaders.SetValue("Content-Disposition", rest);
    if (!fileName.empty())
        FileName = DecodeHeaderText(fileName);
}

std::string TIdMessagePart::ResolveContentType(std::string_view aContentType) const
{
    // A value that names no media type ("text", "<html>") counts as none: RFC 2045 reads text/plain.
    std::string media = mailheader::MediaTypeOf(aContentType);
    if (!media.empty())
        return media;
    // The parts of a digest are messages (RFC 2046 5.1.5), whether the digest is the message or a part.
    if (ParentPart == -1) {
        // ParentPart -1 marks a part directly below the message, so the message's own type decides
        // the default here.
        TIdMessage* owner = OwnerMessage();
        bool digest = owner && SameText(ExtractHeaderItem(owner->ContentType()), "multipart/digest");
        return digest ? "message/rfc822" : "text/plain";
    }
    // ParentPart is an index into the same collection. It is checked against both ends first, and
    // an index outside the list falls through to text/plain.
    if (FCollection && ParentPart >= 0 && static_cast<std::size_t>(ParentPart) < FCollection->Count()) {
        TIdMessagePart& parent = (*FCollection)[static_cast<std::size_t>(ParentPart)];
        if (SameText(ExtractHeaderItem(parent.Headers().Values("Content-Type")), "multipart/digest"))
            return "message/rfc822";
    }
    return "text/plain";
}

std::string TIdMessagePart::GetCharSet(std::string_view aHeader)
{
    return ExtractHeaderSubItem(aHeader, "charset");
}

// A null aBody gives an empty text part; otherwise the lines are copied and the caller keeps its
// list.
TIdText::TIdText(TIdMessageParts* aCollection, const TIdStringList* aBody) : TIdMessagePart(aCollection)
{
    if (aBody)
        Body = *aBody;
}

void TIdText::Assign(const TIdMessagePart& aSource)
{
    TIdMessagePart::Assign(aSource);
    // The body is taken over from another text part alone; any other kind of source gives its
    // headers and names and leaves Body unchanged.
    if (auto text = dynamic_cast<const TIdText*>(&aSource))
        Body = text->Body;
}

std::string TIdText::ContentType() const
{
    return ExtractHeaderItem(Headers().Values("Content-Type"));
}
std::string TIdText::ContentDisposition() const
{
    return ExtractHeaderItem(Headers().Values("Content-Disposition"));
}

// True as soon as one line holds a byte outside ASCII; an empty body needs no encoding.
bool TIdText::IsBodyEncodingRequired() const
{
    for (const auto& line : Body)
        if (!charset::IsAscii(line))
            return true;
    return false;
}

std::string TIdAttachment::ContentType() const
{
    return ExtractHeaderItem(Headers().Values("Content-Type"));
}
std::string TIdAttachment::ContentDisposition() const
{
    return ExtractHeaderItem(Headers().Values("Content-Disposition"));
}

void TIdAttachment::LoadFromFile(const std::filesystem::path& aFileName)
{
    std::ifstream file(aFileName, std::ios::binary);
    if (!file)
        throw EIdMessageCannotLoad("Cannot load attachment from file " + aFileName.string());
    LoadFromStream(file);
}

void TIdAttachment::LoadFromStream(std::istream& aStream)
{
    try {
        CopyStream(aStream, PrepareTempStream());
    } catch (...) {
        // The finishing call has to follow on failure too, or the part would stay in its writing
        // state and a file attachment would refuse MoveToFile. The stored data may then be
        // incomplete, which the rethrown exception tells the caller.
        FinishTempStream();
        throw;
    }
    FinishTempStream();
}

void TIdAttachment::SaveToFile(const std::filesystem::path& aFileName)
{
    TFileOutStream file(aFileName);
    if (!file)
        throw EIdMessageException("Error saving attachment.");
    SaveToStream(file);
    file.close();
    // Buffered bytes reach the disk at close(), so a late write error is seen only by testing
    // after it.
    if (file.fail())
        throw EIdMessageException("Error saving attachment.");
}

void TIdAttachment::SaveToStream(std::ostream& aStream)
{
    try {
        // Opening is inside the try block, so a failed open is also followed by CloseLoadStream,
        // which must therefore cope with a stream that never opened.
        CopyStream(OpenLoadStream(), aStream);
    } catch (...) {
        CloseLoadStream();
        throw;
    }
    CloseLoadStream();
}

TIdAttachmentFile::TIdAttachmentFile(TIdMessageParts* aCollection, const std::filesystem::path& aFileName)
    : TIdAttachment(aCollection)
{
    // The file is referred to by its path, not read here. FileName gets just the last component:
    // "/tmp/a/report.txt" gives "report.txt".
    if (!aFileName.empty()) {
        FileName = aFileName.filename().string();
        FStoredPathName = aFileName;
    }
}

// The stream read data is written to: it goes on to TIdAttachmentFile::WriteData.
class TIdAttachmentFile::THeldBuf : public std::streambuf
{
public:
    // No buffer area is set up, so nothing waits inside this object and each write reaches the
    // part at once. It keeps a reference to the part and must not outlive it.
    explicit THeldBuf(TIdAttachmentFile& aPart) : FPart(aPart) {}

protected:
    int_type overflow(int_type aChar) override
    {
        // An end-of-file argument carries no character to write; the answer must differ from eof,
        // because eof means failure.
        if (traits_type::eq_int_type(aChar, traits_type::eof()))
            return traits_type::not_eof(aChar);
        char c = traits_type::to_char_type(aChar);
        return FPart.WriteData(&c, 1) ? aChar : traits_type::eof();
    }
    std::streamsize xsputn(const char* aData, std::streamsize aCount) override
    {
        // Reporting zero bytes makes the stream go bad, which CopyStream turns into an exception.
        // When Spill throws during a stream write, the stream catches that and goes bad as well.
        return FPart.WriteData(aData, static_cast<std::size_t>(aCount)) ? aCount : 0;
    }

private:
    TIdAttachmentFile& FPart;
};

TIdAttachmentFile::~TIdAttachmentFile()
{
    // Both streams are closed before the file is removed. A file that is not marked as temporary
    // belongs to the user and stays.
    FTempFileStream.close();
    FLoadStream.close();
    if (FFileIsTempFile && !FStoredPathName.empty()) {
        std::error_code error;
        // The error_code form is used because a destructor must not throw; a file that is gone
        // already is no trouble.
        std::filesystem::remove(FStoredPathName, error);
    }
}

void TIdAttachmentFile::ReleaseHeld()
{
    // Gives this part's share back to the message's counter. The counter is unsigned, so the
    // subtraction is capped at its value and cannot wrap round to a huge number.
    if (TIdMessage* owner = OwnerMessage())
        owner->FAttachmentBytesHeld -= std::min(owner->FAttachmentBytesHeld, FHeldData.size());
    // Swapping with a temporary string gives the memory back, where clear() would normally keep
    // the capacity.
    std::string().swap(FHeldData);
    FHeld = false;
}

// A caller that asks for a path needs a real file, so data still held in memory is written out
// first. During writing nothing is forced, and the path is empty as long as the data is held.
const std::filesystem::path& TIdAttachmentFile::StoredPathName()
{
    if (FHeld && !FWriting) {
        Spill();
        // Closing pushes the buffered bytes to disk, so the caller can read the complete file
        // under the returned path.
        FTempFileStream.close();
        if (FTempFileStream.fail())
            throw EIdException("Cannot write the attachment file " + FStoredPathName.string());
    }
    return FStoredPathName;
}

std::istream& TIdAttachmentFile::OpenLoadStream()
{
    // Held data is read through a string stream over a copy, which starts at the beginning on each
    // open. This lets a part be saved repeatedly, whether its data is in memory or in a file.
    if (FHeld) {
        FHeldLoad.str(FHeldData);
        // The earlier read ran to the end and left its end and fail flags set; without this the
        // next read would deliver nothing.
        FHeldLoad.clear();
        return FHeldLoad;
    }
    FLoadStream.close();
    FLoadStream.clear();
    FLoadStream.open(FStoredPathName, std::ios::binary);
    if (!FLoadStream)
        throw EIdMessageCannotLoad("Cannot open attachment file " + FStoredPathName.string());
    return FLoadStream;
}

void TIdAttachmentFile::CloseLoadStream()
{
    FLoadStream.close();
    // Frees the copy made for reading; FHeldData itself stays.
    FHeldLoad.str(std::string());
}

// Starts the contents anew: the earlier temporary file, held bytes and blocked mark are dropped,
// and writing begins in memory. A path the user gave is forgotten but its file is left alone.
// FinishTempStream must follow once the data is written.
std::ostream& TIdAttachmentFile::PrepareTempStream()
{
    FTempFileStream.close();
    if (FFileIsTempFile && !FStoredPathName.empty()) {
        std::error_code error;
        std::filesystem::remove(FStoredPathName, error);
    }
    // Runs before new data comes in, so that the bytes of the earlier contents no longer count
    // against the message's limit.
    ReleaseHeld();
    FStoredPathName.clear();
    FFileIsTempFile = true;
    FAttachmentBlocked = false;
    FHeld = true;
    FWriting = true;
    // Buffer and stream are made once and used again for later loads.
    if (!FHeldBuf) {
        FHeldBuf = std::make_unique<THeldBuf>(*this);
        FHeldStream = std::make_unique<std::ostream>(FHeldBuf.get());
    }
    // An earlier failed write may have left the stream bad, and it would then refuse all further
    // data.
    FHeldStream->clear();
    return *FHeldStream;
}

// Takes each block from THeldBuf and decides where it goes. FHeld is the switch: while true, data
// collects in FHeldData; once Spill has cleared it, this and later blocks go straight to the
// temporary file.
bool TIdAttachmentFile::WriteData(const char* aData, std::size_t aCount)
{
    if (FHeld) {
        TIdMessage* owner = OwnerMessage();
        std::size_t limit = owner ? owner->Limits.MaxAttachmentBytesHeld : 0;
        std::size_t held = owner ? owner->FAttachmentBytesHeld : 0;
        // The limit applies to all attachments of the message together. With a limit of 100, 60
        // bytes held by another part and 30 by this one, a block of 20 would make 110: the 30 move
        // to a file, the counter falls back to 60 and the 20 follow into the file.
        if (held + aCount <= limit) {
            FHeldData.append(aData, aCount);
            owner->FAttachmentBytesHeld += aCount;
            return true;
        }
        Spill();
    }
    FTempFileStream.write(aData, static_cast<std::streamsize>(aCount));
    return static_cast<bool>(FTempFileStream);
}

// Moves the held bytes to a new temporary file and leaves FTempFileStream open behind them, so
// that WriteData can go on appending. StoredPathName uses it too and closes the stream itself.
void TIdAttachmentFile::Spill()
{
    TIdMessage* owner = OwnerMessage();
    std::filesystem::path folder = owner && !owner->AttachmentTempDirectory.empty()
                                       ? std::filesystem::path(owner->AttachmentTempDirectory)
                                       : std::filesystem::temp_directory_path();
    std::string pattern = (folder / "QdAtt-XXXXXX").string();
    // mkstemp replaces the X characters in the string itself and creates the file at once, so two
    // parts or processes cannot get the same name.
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw EIdException("Cannot create a temporary attachment file in " + folder.string());
    // Just the created file is needed; the stream opens it again by its path.
    close(fd);
    // Path and ownership are recorded before the stream is opened, so the destructor still removes
    // the file when opening fails.
    FStoredPathName = pattern;
    FFileIsTempFile = true;
    FTempFileStream.clear();
    FTempFileStream.open(FStoredPathName);
    if (!FTempFileStream)
        throw EIdException("Cannot create a temporary attachment file in " + folder.string());
    FTempFileStream.write(FHeldData.data(), static_cast<std::streamsize>(FHeldData.size()));
    // Has to come after the write, because it empties FHeldData. It also ends the held state.
    ReleaseHeld();
}

void TIdAttachmentFile::FinishTempStream()
{
    FWriting = false;
    // Data that fitted into memory has no file to flush or look for.
    if (FHeld)
        return;
    // The flush result is taken before close(), so an error in the last buffered bytes is reported
    // and not lost.
    bool failed = FTempFileStream.is_open() && !FTempFileStream.flush();
    FTempFileStream.close();
    if (failed)
        throw EIdException("Cannot write the attachment file " + FStoredPathName.string());
    std::error_code error;
    if (!std::filesystem::exists(FStoredPathName, error)) {
        // Something (a virus guard) took the file away.
        FAttachmentBlocked = true;
        TIdMessage* owner = OwnerMessage();
        // With the exception switched off the part stays in the message, marked by
        // FAttachmentBlocked; a part without a message has no such setting and throws.
        if (!owner || owner->ExceptionOnBlockedAttachments)
            throw EIdMessageCannotLoad("Attachment " + FStoredPathName.string() + " is blocked.");
    }
}

// Hands the data over without a copy where possible. False means that nothing was handed over and
// the part still has its data, so the caller can fall back on SaveToFile. After success the part
// no longer has the data.
bool TIdAttachmentFile::MoveToFile(const std::filesystem::path& aFileName)
{
    // While a stream is open the contents may be incomplete or in use, so the move is refused.
    if (FWriting || FTempFileStream.is_open() || FLoadStream.is_open())
        return false;
    if (FHeld) {
        if (!WriteWholeFile(aFileName, FHeldData))
            return false;
        ReleaseHeld();
        FFileIsTempFile = false;
        return true;
    }
    // Just a temporary file of the part's own may be moved away; one the user attached must stay
    // where it is.
    if (!FFileIsTempFile || FStoredPathName.empty())
        return false;
    // rename works within one file system; a target on another one fails here and leaves
    // everything unchanged.
    if (::rename(FStoredPathName.c_str(), aFileName.c_str()) != 0)
        return false;
    // Forgetting the path keeps the destructor from removing anything later.
    FStoredPathName.clear();
    FFileIsTempFile = false;
    return true;
}

// Replaces the stream copy of the base class with a whole-file write or copy, as the data is
// already one string or one file.
void TIdAttachmentFile::SaveToFile(const std::filesystem::path& aFileName)
{
    bool saved = FHeld ? WriteWholeFile(aFileName, FHeldData) : CopyWholeFile(FStoredPathName, aFileName);
    if (!saved)
        throw EIdMessageException("Error saving attachment.");
}

TIdAttachmentMemory::TIdAttachmentMemory(TIdMessageParts* aCollection)
    : TIdAttachment(aCollection), FData(std::ios::in | std::ios::out | std::ios::binary)
{
}

TIdAttachmentMemory::TIdAttachmentMemory(TIdMessageParts* aCollection, std::istream& aCopyFrom)
    : TIdAttachmentMemory(aCollection)
{
    CopyStream(aCopyFrom, FData);
    // Copying left the write position at the end; reading is set to start at the first byte.
    FData.seekg(0);
}

TIdAttachmentMemory::TIdAttachmentMemory(TIdMessageParts* aCollection, std::string_view aCopyFrom)
    : TIdAttachmentMemory(aCollection)
{
    SetDataString(aCopyFrom);
}

void TIdAttachmentMemory::SetDataString(std::string_view aData)
{
    FData.str(std::string(aData));
    // str() replaces the contents but leaves old error flags, and with the fail flag set the seek
    // would not work.
    FData.clear();
    FData.seekg(0);
}

std::istream& TIdAttachmentMemory::OpenLoadStream()
{
    FData.clear();
    // The reader's position is remembered, so saving the attachment does not disturb someone
    // reading the data step by step. The flags are cleared first, since tellg() gives -1 on a
    // failed stream.
    FLoadPosition = FData.tellg();
    FData.seekg(0);
    return FData;
}

void TIdAttachmentMemory::CloseLoadStream()
{
    // Reading to the end sets the fail flag, which would make the seek back to the remembered
    // position fail.
    FData.clear();
    FData.seekg(FLoadPosition);
}

std::ostream& TIdAttachmentMemory::PrepareTempStream()
{
    FData.str(std::string());
    FData.clear();
    return FData;
}

void TIdAttachmentMemory::FinishTempStream()
{
    FData.clear();
    FData.seekg(0);
}

// Takes ownership and links the part to this collection, which OwnerMessage depends on. The
// returned reference stays valid while more parts are added, because each part has its own heap
// object.
TIdMessagePart& TIdMessageParts::Adopt(std::unique_ptr<TIdMessagePart> aPart)
{
    aPart->FCollection = this;
    FItems.push_back(std::move(aPart));
    return *FItems.back();
}

// Compares addresses, not contents; -1 when the part is not in this list.
int TIdMessageParts::IndexOf(const TIdMessagePart* aPart) const
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == aPart)
            return static_cast<int>(i);
    return -1;
}

void TIdMessageParts::Delete(std::size_t aIndex)
{
    // An index past the end is ignored.
    if (aIndex < FItems.size())
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

void TIdMessageParts::SetAttachmentEncoding(std::string_view aValue)
{
    // The lookup comes before the assignment, so if it throws for a name, the earlier encoding
    // stays in force.
    TIdMessageEncoderList::ByName(aValue);
    FAttachmentEncoding = aValue;
}

// GenerateHeader reads these counts, so they are refreshed there first. A part with a Content-ID
// is counted as related in addition to its kind: one text part and one image with an ID give 1
// text, 1 attachment, 1 related.
void TIdMessageParts::CountParts()
{
    FAttachmentCount = FRelatedPartCount = FTextPartCount = 0;
    for (const auto& part : FItems) {
        if (!part->ContentID().empty())
            ++FRelatedPartCount;
        if (part->PartType() == mptText)
            ++FTextPartCount;
        else
            ++FAttachmentCount;
    }
}

// ---- message ----

TIdMessage::TIdMessage()
{
    // A new message thus gets the same defaults as a cleared one.
    Clear();
}

TIdMessage::~TIdMessage() = default;

void TIdMessage::Clear()
{
    ClearHeader();
    ClearBody();
}

void TIdMessage::ClearBody()
{
    MessageParts.Clear();
    // The parts and their held data are gone at this point, so the shared counter starts again at
    // zero.
    FAttachmentBytesHeld = 0;
    Body.Clear();
    DecodedBody.clear();
}

void TIdMessage::ClearHeader()
{
    BccList.Clear();
    CCList.Clear();
    FromList.Clear();
    Recipients.Clear();
    ReplyTo.Clear();
    CharSet.clear();
    FContentType.clear();
    ContentTransferEncoding.clear();
    ContentDisposition.clear();
    // Zero stands for "no date set": GenerateHeader then writes the current time.
    Date = 0;
    ExtraHeaders.Clear();
    // meDefault leaves the choice to GenerateHeader, which decides by whether there are parts.
    FEncoding = meDefault;
    Flags.Clear();
    Headers.Clear();
    MIMEBoundary.Clear();
    FMsgId.clear();
    NewsGroups.Clear();
    Organization.clear();
    Priority = mpNormal;
    Subject.clear();
    ReceiptRecipient = TIdEMailAddressItem();
    References.clear();
    Sender = TIdEMailAddressItem();
    UID.clear();
    LastGeneratedHeaders.Clear();
    ConvertPreamble = true;
    FSavingToFile = false;
    IsMsgSinglePartMime = false;
    Warnings.clear();
}

void TIdMessage::AddWarning(TIdMessageWarningCode aCode, std::string aText)
{
    // One line per kind of trouble is enough.
    for (const auto& warning : Warnings)
        if (warning.Code == aCode && warning.Text == aText)
            return;
    Warnings.push_back({aCode, std::move(aText)});
}

bool TIdMessage::HasWarning(TIdMessageWarningCode aCode) const
{
    for (const auto& warning : Warnings)
        if (warning.Code == aCode)
            return true;
    return false;
}

TIdEMailAddressItem& TIdMessage::From()
{
    // An empty list gets a blank item first, so there is a first entry to refer to. Even a read
    // through this method can therefore add an item to FromList.
    if (FromList.Empty())
        FromList.Add();
    return FromList[0];
}

void TIdMessage::SetUseNowForDate(bool aValue)
{
    // True stores zero, so the date is the time the header is generated; false fixes the time of
    // this call.
    Date = aValue ? 0 : maildate::Now();
}

void TIdMessage::SetEncoding(TIdMessageEncoding aValue)
{
    FEncoding = aValue;
    // Keeps the encoding of the parts in step: any choice other than meMIME, including plain text,
    // uses UUE for attachments.
    MessageParts.SetAttachmentEncoding(aValue == meMIME ? "MIME" : "UUE");
}

void TIdMessage::SetMsgId(std::string_view aValue)
{
    FMsgId = Bracketed(aValue);
}
void TIdMessage::SetInReplyTo(std::string_view aValue)
{
    FInReplyTo = Bracketed(aValue);
}

void TIdMessage::SetContentType(std::string_view aValue)
{
    // Blank input sets the defaults of RFC 2045. Otherwise the charset moves to CharSet:
    // "text/html" gives "us-ascii", while "image/png" leaves CharSet empty, since a charset has a
    // meaning for text alone.
    if (Trim(aValue).empty()) {
        FContentType = "text/plain";
        CharSet = "us-ascii";
        return;
    }
    std::string charsetName;
    FContentType = RemoveHeaderEntry(aValue, "charset", &charsetName);
    if (charsetName.empty() && StartsText("text", ExtractHeaderItem(FContentType)))
        charsetName = "us-ascii";
    CharSet = charsetName;
}

// Lines of blanks count as empty, so a stray blank line does not stop GenerateHeader from treating
// a message with one part as a single-part one.
bool TIdMessage::IsBodyEmpty() const
{
    for (const auto& line : Body)
        if (line.find_first_not_of(" \t\r\n") != std::string::npos)
            return false;
    return true;
}

bool TIdMessage::IsBodyEncodingRequired() const
{
    for (const auto& line : Body)
        if (!charset::IsAscii(line))
            return true;
    return false;
}

void TIdMessage::InitializeISO(char& aHeaderEncoding, std::string& aCharSet)
{
    // The system code page here is Unicode.
    aHeaderEncoding = 'B';
    aCharSet = "UTF-8";
    // The defaults are set first, so the event handler sees them and may change either one.
    DoInitializeISO(aHeaderEncoding, aCharSet);
}

void TIdMessage::DoInitializeISO(char& aHeaderEncoding, std::string& aCharSet)
{
    if (OnInitializeISO)
        OnInitializeISO(aHeaderEncoding, aCharSet);
}

TIdAttachment* TIdMessage::DoCreateAttachment(const TIdHeaderList& aHeaders)
{
    TIdAttachment* attachment = nullptr;
    if (OnCreateAttachment)
        OnCreateAttachment(*this, aHeaders, attachment);
    // The handler can supply a different kind of attachment, such as one kept in memory; if it
    // leaves the pointer null, a file attachment is added, so callers get a usable part.
    if (!attachment)
        attachment = &MessageParts.Add<TIdAttachmentFile>();
    return attachment;
}

void TIdMessage::GenerateHeader()
{
    MessageParts.CountParts();
    // The choice is stored, so a later call keeps it even when parts were added or removed
    // meanwhile.
    if (FEncoding == meDefault)
        SetEncoding(MessageParts.Count() > 0 ? meMIME : mePlainText);
    for (std::size_t i = 0; i < MessageParts.Count(); ++i) {
        TIdMessagePart& part = MessageParts[i];
        std::string transfer = part.ContentTransfer();
        // No transfer encoding was asked for, so there is nothing to correct.
        if (transfer.empty())
            continue;
        // Encodings of the other format are replaced: in a MIME message a part marked "UUE"
        // becomes "base64", and in any other message "base64" becomes "UUE".
        if (FEncoding == meMIME) {
            static const char* const valid[] = {"7bit",    "8bit", "binary", "base64", "quoted-printable",
                                                "binhex40"};
            bool ok = false;
            for (const char* v : valid)
                ok = ok || SameText(transfer, v);
            if (!ok)
                part.SetContentTransfer("base64");
        } else if (!SameText(transfer, "UUE") && !SameText(transfer, "XXE")) {
            part.SetContentTransfer("UUE");
        }
    }
    auto isIdentity = [](const std::string& aValue) {
        return SameText(aValue, "7bit") || SameText(aValue, "8bit") || SameText(aValue, "binary");
    };
    // A message with parts may name just 7bit, 8bit or binary for itself in MIME; base64 applies
    // to the single parts and is dropped here.
    if (MessageParts.Count() > 0 && !isIdentity(ContentTransferEncoding))
        ContentTransferEncoding.clear();
    if (FEncoding == meMIME) {
        // A fresh boundary is made for each generated header, so one that was read with a loaded
        // message is not used again.
        MIMEBoundary.Clear();
        MIMEBoundary.Push(TIdMIMEBoundaryStrings::GenerateBoundary(), -1);
        if (FContentType.empty()) {
            bool attachments = MessageParts.AttachmentCount() > 0;
            // One text part at most and no attachment gives text/plain; two text parts are taken
            // as versions of the same text, multipart/alternative. Any attachment makes it
            // multipart/mixed. A type set earlier is left alone.
            if (MessageParts.TextPartCount() < 2)
                FContentType = attachments ? "multipart/mixed" : "text/plain";
            else
                FContentType = attachments ? "multipart/mixed" : "multipart/alternative";
        }
        TIdMessageEncoderList::ByName("MIME").InitializeHeaders(*this);
    }
    char encoding;
    std::string isoCharSet;
    InitializeISO(encoding, isoCharSet);
    // Work goes on in a copy, so Headers keeps the lines as read. SetValue below replaces an entry
    // of the copy or, with an empty value, removes it.
    LastGeneratedHeaders = Headers;
    IsMsgSinglePartMime = FEncoding == meMIME && MessageParts.Count() == 1 && IsBodyEmpty();

    TIdHeaderList& h = LastGeneratedHeaders;
    h.SetValue("From", EncodeAddressHeader(FromList, encoding, isoCharSet, true));
    h.SetValue("Subject", EncodeHeaderText(Subject, "", encoding, isoCharSet));
    h.SetValue("To", EncodeAddressHeader(Recipients, encoding, isoCharSet, false));
    h.SetValue("Cc", EncodeAddressHeader(CCList, encoding, isoCharSet, false));
    // A message saved to a file keeps its blind recipients for later use. In any other output they
    // are removed, even when Headers carries them, so that the receivers do not see them.
    if (FSavingToFile)
        h.SetValue("Bcc", EncodeAddressHeader(BccList, encoding, isoCharSet, false));
    else
        h.SetValue("Bcc", "");
    h.SetValue("Newsgroups", NewsGroups.CommaText());

    auto contentTypeWithCharSet = [this]() {
        std::string type = FContentType.empty() ? std::string("text/plain") : FContentType;
        std::string charsetName = CharSet;
        if (charsetName.empty() && StartsText("text", ExtractHeaderItem(type)))
            charsetName = "us-ascii";
        return ReplaceHeaderSubItem(type, "charset", charsetName);
    };
    if (FEncoding != meMIME) {
        h.SetValue("Content-Type", contentTypeWithCharSet());
        h.SetValue("Content-Transfer-Encoding", ContentTransferEncoding);
    } else if (IsMsgSinglePartMime) {
        h.SetValue("MIME-Version", "1.0");
        // The content headers copied from Headers are removed for a single-part message, as they
        // would describe the message and not its one part.
        h.SetValue("Content-Type", "");
        h.SetValue("Content-Transfer-Encoding", "");
        h.SetValue("Content-Disposition", "");
    } else {
        if (!FContentType.empty()) {
            std::string value = contentTypeWithCharSet();
            // Without parts there is nothing to separate, so no boundary is written.
            if (MessageParts.Count() > 0)
                value = ReplaceHeaderSubItem(value, "boundary", MIMEBoundary.Boundary());
            h.SetValue("Content-Type", value);
        }
        h.SetValue("MIME-Version", "1.0");
        h.SetValue("Content-Transfer-Encoding", ContentTransferEncoding);
    }
    h.SetValue("Sender", Sender.Text());
    h.SetValue("Reply-To", EncodeAddressHeader(ReplyTo, encoding, isoCharSet, false));
    h.SetValue("Organization", EncodeHeaderText(Organization, "", encoding, isoCharSet));
    // One recipient feeds both receipt headers; an empty address removes both.
    std::string receipt = ReceiptRecipient.Address().empty()
                              ? std::string()
                              : EncodeMailboxText(ReceiptRecipient, encoding, isoCharSet, false);
    h.SetValue("Disposition-Notification-To", receipt);
    h.SetValue("Return-Receipt-To", receipt);
    h.SetValue("References", References);
    h.SetValue("Date", maildate::Format(Date == 0 ? maildate::Now() : Date));
    // A loaded message keeps the priority lines it carries (or their absence) while its priority
    // is the one they give; a new message, or a changed priority, gets them written.
    if (Headers.Empty() || Priority != PriorityOf(Headers)) {
        if (Priority == mpNormal) {
            // Has to go, because PriorityOf prefers it to X-Priority and an old "urgent" would win
            // over the new value.
            h.SetValue("Priority", "");
            h.SetValue("X-Priority", "3");
        } else {
            h.SetValue("Priority", Priority <= mpHigh ? "urgent" : "non-urgent");
            // The reverse of the "n - 1" in PriorityOf: enum value 4 is written as 5.
            h.SetValue("X-Priority", std::to_string(static_cast<int>(Priority) + 1));
        }
    }
    h.SetValue("Message-Id", FMsgId);
    for (const auto& line : ExtraHeaders.Lines())
        h.Add(line);
    // Only a reply names the mail it answers; a message never points at itself.
    h.SetValue("In-Reply-To", FInReplyTo);
}

// A header value read for a field: 8-bit text made UTF-8, RFC 2047 words decoded, hostile
// sizes cut short with a warning (the raw line stays in Headers).
std::string TIdMessage::DecodedField(std::string_view aName, bool aDecode, bool aEveryEntry)
{
    std::string value = aEveryEntry ? Headers.AllValues(aName, ", ") : Headers.Values(aName);
    // The size is checked before any conversion or decoding, so an oversized header costs no more
    // than its permitted length.
    if (value.size() > Limits.MaxHeaderLineLength) {
        AddWarning(TIdMessageWarningCode::HeaderLineTooLong,
                   "Header " + std::string(aName) + " longer than " +
                       std::to_string(Limits.MaxHeaderLineLength) +
                       " bytes: read cut short (the raw header is kept)");
        value.resize(Limits.MaxHeaderLineLength);
    }
    if (!charset::IsAscii(value) && !charset::IsValidUtf8(value)) {
        std::string text;
        // Bytes that are valid UTF-8 are kept. Otherwise the message's charset is tried, then
        // GB18030, then Latin-1, which has a character for each byte and so gives a result for any
        // input. CharSet must be known by now, which is why ProcessHeaders reads Content-Type
        // first.
        if ((CharSet.empty() || !charset::ToUtf8(CharSet, value, text)) &&
            !charset::ToUtf8("GB18030", value, text))
            text = charset::Latin1ToUtf8(value);
        value = text;
    }
    // Address lists stop here: they are split into items first, and the names are decoded
    // afterwards.
    if (!aDecode)
        return value;
    THeaderDecodeReport report;
    report.MaxEncodedWords = Limits.MaxEncodedWords;
    std::string decoded = DecodeHeaderText(value, &report);
    if (report.LimitReached)
        AddWarning(TIdMessageWarningCode::TooManyEncodedWords,
                   "Header " + std::string(aName) + " holds more than " +
                       std::to_string(Limits.MaxEncodedWords) +
                       " encoded words: the rest is kept as written");
    return decoded;
}

void TIdMessage::ProcessHeaders()
{
    std::string contentType = Headers.Values("Content-Type");
    if (!Headers.Has("Content-Type")) {
        FContentType = "text/plain";
        CharSet = "us-ascii";
    } else {
        std::string charsetName;
        FContentType = RemoveHeaderEntry(contentType, "charset", &charsetName);
        std::string media = mailheader::MediaTypeOf(FContentType);
        // True when the start of the value is not a plain media type. "text; format=flowed" names
        // none and becomes "text/plain; format=flowed": the type is replaced and the parameters
        // from the first ";" on are kept.
        if (media != ExtractHeaderItem(FContentType)) {
            std::size_t semicolon = FContentType.find(';');
            FContentType = (media.empty() ? "text/plain" : media) +
                           (semicolon == std::string::npos ? "" : FContentType.substr(semicolon));
        }
        if (charsetName.empty() && StartsText("text", ExtractHeaderItem(FContentType)))
            charsetName = "us-ascii";
        CharSet = charsetName;
    }
    ContentTransferEncoding = Headers.Values("Content-Transfer-Encoding");
    ContentDisposition = Headers.Values("Content-Disposition");
    Subject = DecodedField("Subject", true);

    // Parsed first and decoded per item, so that a decoded name with a comma stays one item.
    // Every header of the name counts: senders repeat To and Cc.
    auto readList = [this](TIdEMailAddressList& aList, std::string_view aName, bool aDecode) {
        aList.SetEMailAddresses(DecodedField(aName, false, true));
        if (aDecode)
            for (std::size_t i = 0; i < aList.Count(); ++i)
                aList[i].SetName(DecodeHeaderText(aList[i].Name()));
    };
    readList(FromList, "From", true);
    readList(Recipients, "To", true);
    readList(CCList, "Cc", true);
    readList(BccList, "Bcc", true);
    // The stray text after the id is cut off first, because the comparison with In-Reply-To below
    // needs both ids in the same form.
    SetMsgId(MessageIdOf(Headers.Values("Message-Id")));
    NewsGroups.SetCommaText(Headers.Values("Newsgroups"));
    Organization = DecodedField("Organization", false);
    SetInReplyTo(Headers.Values("In-Reply-To"));
    // One pointing at the message itself answers nothing (earlier versions wrote them).
    if (!FInReplyTo.empty() && FInReplyTo == FMsgId)
        FInReplyTo.clear();

    auto readItem = [this](TIdEMailAddressItem& aItem, std::string_view aName) {
        aItem.SetText(DecodedField(aName, false));
        aItem.SetName(DecodeHeaderText(aItem.Name()));
    };
    readItem(ReceiptRecipient, "Disposition-Notification-To");
    // Return-Receipt-To is asked just when the first header gives no address.
    if (ReceiptRecipient.Address().empty())
        readItem(ReceiptRecipient, "Return-Receipt-To");
    References = Headers.Values("References");
    readList(ReplyTo, "Reply-To", false);
    // Without a Reply-To address, answers go to the Return-Path.
    if (ReplyTo.Empty())
        readList(ReplyTo, "Return-Path", false);
    Date = maildate::Parse(Headers.Values("Date"));
    readItem(Sender, "Sender");

    // Stored in the same form that GenerateHeader compares with, so an unchanged priority leaves
    // the original lines as they are.
    Priority = PriorityOf(Headers);

    // A boundary parameter means something on a multipart type only.
    std::string boundary;
    // The boundary is taken out of the type for any media type. The reading side finds it on the
    // MIMEBoundary stack, and GenerateHeader adds its own new one.
    FContentType = RemoveHeaderEntry(FContentType, "boundary", &boundary);
    if (!boundary.empty() && StartsText("multipart/", ExtractHeaderItem(FContentType)))
        MIMEBoundary.Push(boundary, -1);
    // A loaded message never stays at meDefault, so GenerateHeader keeps the format the message
    // came in.
    SetEncoding(Headers.Has("MIME-Version") ? meMIME : mePlainText);
}

void TIdMessage::LoadFromFile(const std::filesystem::path& aFileName, bool aHeadersOnly)
{
    std::error_code error;
    if (!std::filesystem::exists(aFileName, error))
        throw EIdMessageCannotLoad("Cannot load message from file " + aFileName.string());
    std::ifstream file(aFileName, std::ios::binary);
    if (!file)
        throw EIdMessageCannotLoad("Cannot load message from file " + aFileName.string());
    LoadFromStream(file, aHeadersOnly);
}

void TIdMessage::LoadFromStream(std::istream& aStream, bool aHeadersOnly)
{
    // Fields and parts of an earlier message would otherwise mix with the new one.
    Clear();
    TIdMessageClient client;
    client.ProcessMessage(*this, aStream, aHeadersOnly);
}

void TIdMessage::SaveToFile(const std::filesystem::path& aFileName, bool aHeadersOnly)
{
    TFileOutStream file(aFileName);
    if (!file)
        throw EIdMessageException("Cannot create file " + aFileName.string());
    SaveInFileForm(file, aHeadersOnly);
    file.close();
    if (file.fail())
        throw EIdMessageException("Cannot write file " + aFileName.string());
}

void TIdMessage::SaveInFileForm(std::ostream& aStream, bool aHeadersOnly)
{
    struct TSaving
    {
        // The destructor resets the flag even when saving throws; if it stayed set, a later
        // SaveToStream for sending would write the Bcc line.
        bool& Flag;
        explicit TSaving(bool& aFlag) : Flag(aFlag) { Flag = true; }
        ~TSaving() { Flag = false; }
    } saving(FSavingToFile);
    SaveToStream(aStream, aHeadersOnly);
}

// Called directly, this gives the form without Bcc; SaveInFileForm sets the flag first to get the
// one with it.
void TIdMessage::SaveToStream(std::ostream& aStream, bool aHeadersOnly)
{
    TStreamByteWriter target(aStream);
    TIdMessageClient client;
    client.SendMsg(*this, target, aHeadersOnly);
}
