/*
 * Reads mail messages from a line source into a TIdMessage and writes them out again. Reading
 * takes the header lines first, then ReadBodyParts runs a chain of decoders in which each one
 * reads its part and hands over the decoder for the next. Writing generates the header, then
 * WriteBodyParts emits the body and its parts in order. Both directions use the message's
 * MIMEBoundary as a stack of open multipart levels, and parts name their container by its index in
 * MessageParts, so the order of pushes, pops and parts matters. Readers and writers are stacked to
 * add counting, buffering and dot handling.
 */
#include "ThirdPatch/MessageClient.h"

#include "Core/Log.h"
#include "Platform/Charset.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageCoder.h"
#include "ThirdPatch/TransferEncoding.h"

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace mailtext;
using namespace textutil;
using mailheader::ExtractHeaderItem;

namespace {

// Outside bytes to text: the named charset when they fit it, else UTF-8, else the system's
// Chinese code page, else Latin-1, so that no byte is lost.
std::string TextOfCharset(TIdMessage& aMsg, const std::string& aCharSet, std::string aBytes)
{
    // Taken by value so that ASCII and UTF-8 data move through without a copy.
    if (charset::IsAscii(aBytes))
        return aBytes;
    // The declared charset goes first, since bytes that are valid in it may by chance be valid
    // UTF-8 as well.
    std::string text;
    if (!aCharSet.empty() && charset::ToUtf8(aCharSet, aBytes, text))
        return text;
    if (charset::IsValidUtf8(aBytes))
        return aBytes;
    // Reached when the bytes fit neither the named charset nor UTF-8. No warning is given when no
    // charset was named or it was us-ascii.
    if (!aCharSet.empty() && !SameText(aCharSet, "us-ascii"))
        aMsg.AddWarning(TIdMessageWarningCode::InvalidInCharset,
                        "Text not valid in charset \"" + aCharSet + "\" was read in a fallback charset");
    if (charset::ToUtf8("GB18030", aBytes, text))
        return text;
    // Latin-1 has a character for each byte value, so this last step cannot fail.
    return charset::Latin1ToUtf8(aBytes);
}

std::string LineCutWarning(const TIdMessage& aMsg)
{
    return "A text line longer than " + std::to_string(aMsg.Limits.MaxTextLineLength) +
           " bytes was cut into lines of that length";
}

// Decoded bytes kept as read, then split into lines of text; a converted copy is made only when
// the charset calls for one, so the text costs its bytes and its lines.
std::vector<std::string> KeepAndSplit(TIdMessage& aMsg, const std::string& aCharSet, std::string aBytes,
                                      std::string& aKept)
{
    // Filled before the split, because the lines are made from it. It keeps the bytes in their own
    // charset, while the returned lines are UTF-8.
    aKept = std::move(aBytes);
    bool cut = false;
    std::vector<std::string> lines =
        charset::IsAscii(aKept)
            ? SplitLines(aKept, aMsg.Limits.MaxTextLineLength, cut)
            : SplitLines(TextOfCharset(aMsg, aCharSet, aKept), aMsg.Limits.MaxTextLineLength, cut);
    if (cut)
        aMsg.AddWarning(TIdMessageWarningCode::TextLineCut, LineCutWarning(aMsg));
    return lines;
}

// Converts the lines in place. They are joined and converted as one text, so that a single charset
// is chosen for the whole body and a misfit is reported once and not per line.
void LinesOfCharset(TIdMessage& aMsg, const std::string& aCharSet, std::vector<std::string>& aLines)
{
    bool ascii = true;
    for (const auto& line : aLines)
        ascii = ascii && charset::IsAscii(line);
    if (ascii)
        return;
    std::string text = TextOfCharset(aMsg, aCharSet, JoinLines(aLines, "\n"));
    aLines.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        aLines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
}

// Text to the bytes of the charset it is written in; UTF-8 when it has no form there.
std::string BytesOfCharset(TIdMessage& aMsg, const std::string& aCharSet, std::string_view aText)
{
    // Text is held as UTF-8, so without a charset it goes out as it is, with no warning.
    if (charset::IsAscii(aText) || aCharSet.empty())
        return std::string(aText);
    std::string bytes;
    if (charset::FromUtf8(aCharSet, aText, bytes))
        return bytes;
    aMsg.AddWarning(TIdMessageWarningCode::NoFormInCharset,
                    "Text has no form in charset \"" + aCharSet + "\"; written as UTF-8");
    return std::string(aText);
}

// Removes one empty line at most; a body that ends in several keeps the others.
void DropTrailingEmptyLine(std::vector<std::string>& aLines)
{
    if (!aLines.empty() && aLines.back().empty())
        aLines.pop_back();
}

// Collects small writes into blocks for the connection.
class TBlockWriter : public IByteWriter
{
public:
    explicit TBlockWriter(IByteWriter& aInner) : FInner(aInner) {}
    // Does not flush. SendMsg has to call Flush at the end, and after an exception the bytes still
    // in the buffer are dropped.
    ~TBlockWriter() override = default;
    void Write(std::string_view aBytes) override
    {
        FBuffer.append(aBytes);
        // The size is tested after the append, so a block may be longer than 8192 bytes; a large
        // write goes on in one piece.
        if (FBuffer.size() >= 8192)
            Flush();
    }
    void Flush()
    {
        if (!FBuffer.empty())
            FInner.Write(FBuffer);
        FBuffer.clear();
    }

private:
    IByteWriter& FInner;
    std::string FBuffer;
};

void WriteLine(IByteWriter& aWriter, std::string_view aLine)
{
    aWriter.Write(aLine);
    aWriter.Write("\r\n");
}

// "Content-Type:" with the charset, and the file name on a folded line when there is one.
void WriteContentType(IByteWriter& aWriter, const std::string& aContentType, const std::string& aCharSet,
                      const std::string& aFileName)
{
    std::string line = "Content-Type: " + aContentType;
    if (!aCharSet.empty())
        line += "; charset=\"" + aCharSet + "\"";
    if (!aFileName.empty()) {
        // The semicolon announces another parameter and the tab on the next line marks it as a
        // continuation of this field. The name goes between the quotes as it stands, so it must
        // come from FileNameForHeader, which escapes it.
        WriteLine(aWriter, line + ";");
        line = "\tname=\"" + aFileName + "\"";
    }
    WriteLine(aWriter, line);
}

// "Content-Disposition:" with the file name on a folded line when there is one.
void WriteDisposition(IByteWriter& aWriter, const std::string& aDisposition, const std::string& aFileName)
{
    if (aFileName.empty()) {
        WriteLine(aWriter, "Content-Disposition: " + aDisposition);
    } else {
        WriteLine(aWriter, "Content-Disposition: " + aDisposition + ";");
        WriteLine(aWriter, "\tfilename=\"" + aFileName + "\"");
    }
}

// The headers any part may carry after those, and the blank line that ends the part's header.
void WritePartHeaderEnd(IByteWriter& aWriter, const TIdMessagePart& aPart)
{
    if (!aPart.ContentID().empty())
        WriteLine(aWriter, "Content-ID: " + aPart.ContentID());
    if (!aPart.ContentLocation().empty())
        WriteLine(aWriter, "Content-Location: " + aPart.ContentLocation());
    if (!aPart.ContentDescription().empty())
        WriteLine(aWriter, "Content-Description: " + aPart.ContentDescription());
    // Written unchanged, so these lines must already be complete, folded header lines.
    for (const auto& extra : aPart.ExtraHeaders().Lines())
        WriteLine(aWriter, extra);
    WriteLine(aWriter, "");
}

// The headers that FillPart stores in fields of their own. They are kept out of ExtraHeaders
// because the writing methods produce them from those fields and would otherwise put them out
// twice.
const char* const ContentHeaderNames[] = {"Content-Type",        "Content-Transfer-Encoding",
                                          "Content-ID",          "Content-Location",
                                          "Content-Description", "Content-Disposition"};

bool IsContentHeader(std::string_view aName)
{
    for (const char* name : ContentHeaderNames)
        if (SameText(aName, name))
            return true;
    return false;
}

// Part fields from the part's headers (the message's in single-part reading).
void FillPart(TIdMessagePart& aPart, const TIdHeaderList& aHeaders, bool aMultipart)
{
    std::string contentType = aHeaders.Values("Content-Type");
    // An empty content type is resolved by the parent, so the caller must have set ParentPart
    // before this call.
    aPart.SetContentType(aPart.ResolveContentType(contentType));
    aPart.CharSet = TIdMessagePart::GetCharSet(contentType);
    aPart.SetContentTransfer(aHeaders.Values("Content-Transfer-Encoding"));
    aPart.SetContentID(aHeaders.Values("Content-ID"));
    aPart.SetContentLocation(aHeaders.Values("Content-Location"));
    aPart.SetContentDescription(aHeaders.Values("Content-Description"));
    aPart.SetContentDisposition(aHeaders.Values("Content-Disposition"));
    // In single-part reading the other headers belong to the message and stay there.
    if (aMultipart)
        for (const auto& [name, value] : aHeaders.Entries())
            if (!IsContentHeader(name))
                aPart.ExtraHeaders().AddValue(name, value);
}

std::string FileNameForHeader(const std::string& aFileName, char aEncoding, const std::string& aCharSet)
{
    // The path class takes off what stands before a slash, and the search below does the same for
    // backslashes, so "C:\docs\a.txt" is sent as "a.txt" and no local folder gets into the mail.
    std::string name = std::filesystem::path(aFileName).filename().string();
    std::size_t slash = name.find_last_of("\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::string encoded = EncodeHeaderText(name, "", aEncoding, aCharSet);
    // Inside double quotes a quote or backslash needs its escape.
    std::string quoted;
    for (char c : encoded) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// A header field, a continuation line or an mbox "From " line (as RFC 5322 and Python's email
// package tell them apart).
bool IsHeaderLine(std::string_view aLine)
{
    // The line must not be empty, as its first character is read at once; ReadHeaderLines handles
    // the empty line before it asks.
    if (IsBlank(aLine[0]) || aLine.rfind("From ", 0) == 0)
        return true;
    // A field name is one or more visible ASCII characters up to the first colon. "Subject: a"
    // passes at the colon, "Hello world: a" fails at the space and ":a" fails for want of a name.
    for (std::size_t i = 0; i < aLine.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(aLine[i]);
        if (c == ':')
            return i > 0;
        if (c < 33 || c > 126)
            return false;
    }
    return false;
}

// Delivers one line already read, then the lines of the reader beneath.
class TFirstLineReader : public ILineReader
{
public:
    TFirstLineReader(std::string aFirst, ILineReader& aInner) : FFirst(std::move(aFirst)), FInner(aInner) {}
    bool ReadLine(std::string& aLine) override
    {
        if (!FFirstDone) {
            FFirstDone = true;
            aLine = std::move(FFirst);
            return true;
        }
        return FInner.ReadLine(aLine);
    }
    // Raw reads give the held line with CR LF first.
    std::size_t Read(char* aBuffer, std::size_t aSize) override
    {
        if (!FFirstDone) {
            FFirstDone = true;
            // The line was stored without its end, which a raw read has to give back.
            FFirst += "\r\n";
            FRawFirst = true;
        }
        // FRawFirst tells a line being handed out raw from one that ReadLine has already moved
        // away. The line may take several reads: "Hello" with CR LF is 7 bytes, so a buffer of 4
        // gets 4, then 3, and after that the inner reader takes over.
        if (FRawFirst && FFirstPos < FFirst.size()) {
            std::size_t count = std::min(aSize, FFirst.size() - FFirstPos);
            std::copy_n(FFirst.data() + FFirstPos, count, aBuffer);
            FFirstPos += count;
            return count;
        }
        return FInner.Read(aBuffer, aSize);
    }
    // The held line was the last one read from the inner reader, so this answer is right for it as
    // well.
    const char* LastLineEnd() const override { return FInner.LastLineEnd(); }
    void LimitLineLength(std::size_t aMax) override { FInner.LimitLineLength(aMax); }

private:
    std::string FFirst;
    std::size_t FFirstPos = 0;
    bool FFirstDone = false;
    bool FRawFirst = false;
    ILineReader& FInner;
};

// Reports the bytes that pass to the work events.
class TCountingReader : public ILineReader
{
public:
    const char* LastLineEnd() const override { return FInner.LastLineEnd(); }
    void LimitLineLength(std::size_t aMax) override { FInner.LimitLineLength(aMax); }
    TCountingReader(ILineReader& aInner, const TIdMessageClient& aClient) : FInner(aInner), FClient(aClient)
    {
    }
    bool ReadLine(std::string& aLine) override
    {
        if (!FInner.ReadLine(aLine))
            return false;
        // Adds 2 for the CR LF that ReadLine took off. For a line that ended otherwise, or was
        // cut, the count is an estimate.
        Count(aLine.size() + 2);
        return true;
    }
    std::size_t Read(char* aBuffer, std::size_t aSize) override
    {
        std::size_t got = FInner.Read(aBuffer, aSize);
        Count(got);
        return got;
    }

private:
    void Count(std::size_t aBytes)
    {
        // The handler gets the running total, not the size of this step.
        FCount += static_cast<std::int64_t>(aBytes);
        if (FClient.OnWork)
            FClient.OnWork(TMessageWork::Read, FCount);
    }
    ILineReader& FInner;
    const TIdMessageClient& FClient;
    std::int64_t FCount = 0;
};

// Counts bytes once the inner writer has taken them. SendMsg places it beneath the block writer,
// so the events come per block and not per line.
class TCountingWriter : public IByteWriter
{
public:
    TCountingWriter(IByteWriter& aInner, const TIdMessageClient& aClient) : FInner(aInner), FClient(aClient)
    {
    }
    void Write(std::string_view aBytes) override
    {
        FInner.Write(aBytes);
        FCount += static_cast<std::int64_t>(aBytes.size());
        if (FClient.OnWork)
            FClient.OnWork(TMessageWork::Write, FCount);
    }

private:
    IByteWriter& FInner;
    const TIdMessageClient& FClient;
    std::int64_t FCount = 0;
};

// Pairs the begin and end events of one operation, also when it is left by an exception.
class TWorkBracket
{
public:
    TWorkBracket(const TIdMessageClient& aClient, TMessageWork aWork) : FClient(aClient), FWork(aWork)
    {
        if (FClient.OnWorkBegin)
            FClient.OnWorkBegin(FWork);
    }
    ~TWorkBracket()
    {
        if (FClient.OnWorkEnd) {
            // An exception that leaves a destructor ends the program, so a failing handler is
            // logged and goes no further.
            try {
                FClient.OnWorkEnd(FWork);
            } catch (...) {
                TLog::Caught(lolWorn, "the work-end handler");
            }
        }
    }

private:
    const TIdMessageClient& FClient;
    TMessageWork FWork;
};

} // namespace

// ---- reading ----

void TIdMessageClient::ProcessMessage(TIdMessage& aMsg, bool aHeaderOnly)
{
    // Without a reader the message is left as it is and no error is raised.
    if (FReader)
        ProcessMessage(aMsg, *FReader, aHeaderOnly);
}

void TIdMessageClient::ProcessMessage(TIdMessage& aMsg, ILineReader& aConnection, bool aHeaderOnly)
{
    TDotLineReader lines(aConnection);
    ReadMessage(aMsg, lines, aHeaderOnly);
    std::string rest;
    // Reads to the end of the message and drops what is left. A header-only read, or a body whose
    // parts ended early, would otherwise leave lines on the connection that the next reader takes
    // for a server reply.
    while (lines.ReadLine(rest)) {
    }
}

void TIdMessageClient::ProcessMessage(TIdMessage& aMsg, std::istream& aStream, bool aHeaderOnly)
{
    // A stream is read to its end as plain message text, without the dot handling that the
    // connection variant adds.
    TStreamLineReader reader(aStream);
    ReadMessage(aMsg, reader, aHeaderOnly);
}

void TIdMessageClient::ProcessMessage(TIdMessage& aMsg, const std::filesystem::path& aFileName,
                                      bool aHeaderOnly)
{
    TFileLineReader reader(aFileName);
    ReadMessage(aMsg, reader, aHeaderOnly);
}

void TIdMessageClient::ReadMessage(TIdMessage& aMsg, ILineReader& aLines, bool aHeaderOnly)
{
    TWorkBracket bracket(*this, TMessageWork::Read);
    TCountingReader counted(aLines, *this);
    // Counting is put in between only when somebody listens.
    ILineReader& lines = OnWork ? static_cast<ILineReader&>(counted) : aLines;
    // Clears a line that an earlier read may have left behind when it failed.
    FFirstBodyLine.reset();
    bool bodyFollows = ReadHeaderLines(aMsg, lines);
    // Without a blank line or a first body line, the input ended inside the header and there is no
    // body to read.
    if (!bodyFollows || aHeaderOnly)
        return;
    // Body lines come in bounded pieces: no line of a text part is held whole past the limit.
    struct TLineLimit
    {
        // The limit is set after the header has been read, so it does not cut header lines. The
        // destructor sets it back to 0 even when decoding throws, because the reader belongs to
        // the caller and may be used again.
        ILineReader& Reader;
        TLineLimit(ILineReader& aReader, std::size_t aMax) : Reader(aReader) { Reader.LimitLineLength(aMax); }
        ~TLineLimit() { Reader.LimitLineLength(0); }
    } limit(lines, aMsg.Limits.MaxTextLineLength);
    // The line that showed the header was over has already been taken from the source, so it is
    // put in front of the rest.
    if (FFirstBodyLine) {
        TFirstLineReader body(std::move(*FFirstBodyLine), lines);
        FFirstBodyLine.reset();
        ReadBodyParts(aMsg, body);
    } else {
        ReadBodyParts(aMsg, lines);
    }
}

void TIdMessageClient::LoadMessageFromStream(TIdMessage& aMsg, std::istream& aStream, bool aHeadersOnly)
{
    // ProcessMessage adds to what the message holds, so it is emptied first. The client used here
    // is a fresh one, without event handlers.
    aMsg.Clear();
    TIdMessageClient client;
    client.ProcessMessage(aMsg, aStream, aHeadersOnly);
}

// Returns true when a body follows. The line that ends the header is dropped when it is empty, and
// kept in FFirstBodyLine when it is already text.
bool TIdMessageClient::ReadHeaderLines(TIdMessage& aMsg, ILineReader& aLines)
{
    std::string line;
    bool emptyLine = false;
    std::size_t count = 0;
    while (aLines.ReadLine(line)) {
        if (line.empty()) {
            emptyLine = true;
            break;
        }
        // A line that cannot be a header when the blank line is missing: the body starts with it.
        if (!IsHeaderLine(line)) {
            FFirstBodyLine = std::move(line);
            emptyLine = true;
            break;
        }
        if (++count == aMsg.Limits.MaxHeaderLines + 1)
            aMsg.AddWarning(TIdMessageWarningCode::TooManyHeaderLines,
                            "The header has more than " + std::to_string(aMsg.Limits.MaxHeaderLines) +
                                " lines");
        aMsg.Headers.Add(std::move(line));
        line = std::string();
    }
    // Runs in each case, also when the input broke off, so the fields match the headers that were
    // read.
    aMsg.ProcessHeaders();
    return emptyLine;
}

// Reads one text part and returns the decoder of the part after it, or null when there is none.
// The headers come from the decoder for a MIME part, and from the message for a part found in
// plain text.
std::unique_ptr<TIdMessageDecoder> TIdMessageClient::ReadTextPart(TIdMessage& aMsg,
                                                                  TIdMessageDecoder& aDecoder,
                                                                  int aParentIndex, bool aMultipart,
                                                                  bool& aMsgEnd)
{
    int parent = aMsg.MIMEBoundary.ParentPart();
    TStringByteWriter data;
    std::unique_ptr<TIdMessageDecoder> next = aDecoder.ReadBody(data, aMsgEnd);
    const TIdHeaderList& headers = aMultipart ? aDecoder.Headers() : aMsg.Headers;
    TIdText& part = aMsg.MessageParts.Add<TIdText>();
    std::string charsetName = TIdMessagePart::GetCharSet(headers.Values("Content-Type"));
    part.Body.Lines() = KeepAndSplit(aMsg, charsetName, std::move(data.Data()), part.DecodedBytes);
    DropTrailingEmptyLine(part.Body.Lines());
    // The parent first: an empty content type resolves by it (message/rfc822 inside a digest).
    bool container = StartsText("multipart", ExtractHeaderItem(headers.Values("Content-Type")));
    // A container takes the level in force before its own header was read, which the caller noted.
    // An ordinary part takes the level in force when its data began.
    part.ParentPart = container ? aParentIndex : parent;
    FillPart(part, headers, aMultipart);
    part.FileName = aDecoder.Filename();
    // A multipart container may not be base64 or quoted-printable itself; just its inner parts may
    // be.
    if (container && !IsIdentityEncoding(part.ContentTransfer()))
        part.SetContentTransfer("");
    return next;
}

std::unique_ptr<TIdMessageDecoder> TIdMessageClient::ReadAttachmentPart(TIdMessage& aMsg,
                                                                        TIdMessageDecoder& aDecoder,
                                                                        int aParentIndex, bool aMultipart,
                                                                        bool& aMsgEnd)
{
    (void)aParentIndex;
    const TIdHeaderList& headers = aMultipart ? aDecoder.Headers() : aMsg.Headers;
    // The parent in force when the part begins: its closing boundary may pop the level while
    // the data is read.
    int parent = aMsg.MIMEBoundary.ParentPart();
    // Created before the data is read, because the data goes straight into the attachment's
    // temporary stream and is not collected in memory. From here on, each failure must take the
    // attachment out of the message again.
    TIdAttachment* attachment = aMsg.DoCreateAttachment(headers);
    auto dropAttachment = [&]() {
        int index = aMsg.MessageParts.IndexOf(attachment);
        if (index >= 0)
            aMsg.MessageParts.Delete(static_cast<std::size_t>(index));
    };
    std::unique_ptr<TIdMessageDecoder> next;
    try {
        // The writer lives inside this block, so it is gone before FinishTempStream closes the
        // stream beneath it.
        TStreamByteWriter target(attachment->PrepareTempStream());
        next = aDecoder.ReadBody(target, aMsgEnd);
    } catch (...) {
        // A second failure while closing is just logged, so that the first exception is the one
        // the caller sees.
        try {
            attachment->FinishTempStream();
        } catch (...) {
            TLog::Caught(lolWorn, "closing the temporary file of a cut attachment");
        }
        dropAttachment();
        throw;
    }
    // Finishing can fail too, and a part with incomplete data must not stay in the message.
    try {
        attachment->FinishTempStream();
    } catch (...) {
        dropAttachment();
        throw;
    }
    // Set ahead of FillPart, which resolves an empty content type by the parent.
    attachment->ParentPart = parent;
    FillPart(*attachment, headers, aMultipart);
    // Overrides what FillPart took from the headers: uuencoded data stands in a plain body, so its
    // coding is known to the decoder and not to a header.
    if (auto uue = dynamic_cast<TIdMessageDecoderUUE*>(&aDecoder))
        attachment->SetContentTransfer(uue->CodingType());
    else if (SameText(attachment->ContentType(), "application/mac-binhex40"))
        attachment->SetContentTransfer("binhex40");
    attachment->FileName = aDecoder.Filename();
    return next;
}

// Past the part limit: everything left goes, unsplit and undecoded, into one last text part.
void TIdMessageClient::KeepRestUnsplit(TIdMessage& aMsg, TIdMessageDecoder& aDecoder, ILineReader& aLines)
{
    aMsg.AddWarning(TIdMessageWarningCode::TooManyParts,
                    "The message has more than " + std::to_string(aMsg.Limits.MaxParts) +
                        " parts; the rest is kept unsplit in the last part");
    TIdText& part = aMsg.MessageParts.Add<TIdText>();
    part.SetContentType("text/plain");
    // The header of this part has already been read from the source, so it is put back as text,
    // with the blank line that followed it.
    for (const auto& line : aDecoder.Headers().Lines())
        part.Body.Add(line);
    part.Body.Add("");
    std::string line;
    while (aLines.ReadLine(line))
        part.Body.Add(line);
    LinesOfCharset(aMsg, aMsg.CharSet, part.Body.Lines());
    // The levels still open will not meet their closing lines any more, so they are given up.
    aMsg.MIMEBoundary.Clear();
}

// Takes one of three ways: NoDecode keeps the body as lines, a body without parts is decoded under
// the message's own headers, and any other body is searched line by line for the start of a part.
void TIdMessageClient::ReadBodyParts(TIdMessage& aMsg, ILineReader& aLines)
{
    // A multipart body cannot be encoded as a whole. If such a value stayed, WriteBodyParts would
    // later refuse to write a message that has both it and parts.
    if (StartsText("multipart", ExtractHeaderItem(aMsg.ContentType())) &&
        !IsIdentityEncoding(aMsg.ContentTransferEncoding))
        aMsg.ContentTransferEncoding.clear();

    std::string line;
    if (aMsg.NoDecode) {
        // The body as it came: the pieces of a line the reader cut are joined again.
        std::vector<std::string>& body = aMsg.Body.Lines();
        bool open = false;
        while (aLines.ReadLine(line)) {
            if (open && !body.empty())
                body.back() += line;
            else
                body.push_back(line);
            // An empty line end means the reader stopped at the length limit and the next piece
            // goes on with the same line. A line of two and a half times the limit arrives in
            // three pieces and is stored as one.
            open = *aLines.LastLineEnd() == '\0';
        }
        LinesOfCharset(aMsg, aMsg.CharSet, body);
        return;
    }

    bool mime = aMsg.Encoding() == meMIME;
    // Splitting needs either MIME with a known boundary, or a plain message whose body is not
    // encoded and may hold uuencoded files. MIME without a boundary and an encoded plain body both
    // come in here.
    if (!((mime && aMsg.MIMEBoundary.Count() > 0) ||
          (!mime && !IsEncodedBody(aMsg.ContentTransferEncoding)))) {
        // The whole body is one part described by the message's own headers.
        aMsg.IsMsgSinglePartMime = true;
        TIdMessageDecoderMIME decoder(&aMsg);
        decoder.SetBodyEncoded(true);
        decoder.SetSourceStream(&aLines);
        decoder.ReadHeader();
        bool msgEnd = false;
        if (decoder.PartType() == mcptText) {
            TStringByteWriter data;
            decoder.ReadBody(data, msgEnd);
            aMsg.Body.Lines() = KeepAndSplit(aMsg, aMsg.CharSet, std::move(data.Data()), aMsg.DecodedBody);
            DropTrailingEmptyLine(aMsg.Body.Lines());
        } else if (decoder.PartType() == mcptAttachment) {
            // The headers are the message's own, so aMultipart is false and FillPart leaves the
            // other headers where they are.
            ReadAttachmentPart(aMsg, decoder, -1, false, msgEnd);
        }
        return;
    }

    std::vector<std::string>& body = aMsg.Body.Lines();
    std::unique_ptr<TIdMessageDecoder> decoder;
    bool ended = false, lineOpen = false, cutReported = false;
    while (!ended) {
        if (!decoder) {
            if (!aLines.ReadLine(line))
                break;
            if (lineOpen && !cutReported) {
                // The line before ended without a line end, yet more follows: the reader cut it.
                aMsg.AddWarning(TIdMessageWarningCode::TextLineCut, LineCutWarning(aMsg));
                cutReported = true;
            }
            // Gives a decoder when the line opens a part, else null, and then the line is ordinary
            // body text.
            decoder = TIdMessageDecoderList::CheckForStart(aMsg, line);
            lineOpen = !decoder && *aLines.LastLineEnd() == '\0';
            if (!decoder) {
                // DecodedBody keeps the bytes with the line ends they came with, while the line
                // list holds the text without them.
                aMsg.DecodedBody += line;
                aMsg.DecodedBody += aLines.LastLineEnd();
                body.push_back(std::move(line));
                line = std::string();
                continue;
            }
            // The empty line before a part separates it from the text and is not part of the body.
            DropTrailingEmptyLine(body);
        }
        // Follows the chain of decoders. When a step leaves none, the outer loop goes back to
        // reading plain lines, unless the message has ended.
        while (decoder && !ended) {
            decoder->SetSourceStream(&aLines);
            // Must be taken before ReadHeader, so that a container is filed under the level around
            // it.
            int parentIndex = aMsg.MIMEBoundary.ParentPart();
            decoder->ReadHeader();
            bool msgEnd = false;
            TIdMessageCoderPartType type = decoder->PartType();
            // Checked after the header was read and before the body, and just for types that would
            // add a part. With a limit of 100, the 101st part starts the unsplit rest.
            if ((type == mcptText || type == mcptAttachment) &&
                aMsg.MessageParts.Count() >= aMsg.Limits.MaxParts) {
                KeepRestUnsplit(aMsg, *decoder, aLines);
                decoder.reset();
                ended = true;
                break;
            }
            // Worked out now, because the calls below replace the decoder. A MIME decoder has part
            // headers of its own; the uuencode decoder does not.
            bool multipart = dynamic_cast<TIdMessageDecoderMIME*>(decoder.get()) != nullptr;
            switch (type) {
            case mcptText:
                decoder = ReadTextPart(aMsg, *decoder, parentIndex, multipart, msgEnd);
                break;
            case mcptAttachment:
                // The pointer stays valid in the handler below: when ReadAttachmentPart throws,
                // the assignment does not take place and decoder still owns the object.
                if (auto uue = dynamic_cast<TIdMessageDecoderUUE*>(decoder.get())) {
                    // A "begin" line in prose is no file: the lines go back to the body.
                    try {
                        decoder = ReadAttachmentPart(aMsg, *decoder, parentIndex, multipart, msgEnd);
                    } catch (const EIdException&) {
                        aMsg.AddWarning(TIdMessageWarningCode::BeginWithoutUuencode,
                                        "A \"begin\" line was not followed by uuencoded data; kept as text");
                        // The decoder has used up two lines from the source, so both go back, in
                        // their order. The attachment itself was already removed by
                        // ReadAttachmentPart.
                        body.push_back(uue->BeginLine());
                        body.push_back(uue->RejectedLine());
                        decoder.reset();
                    }
                } else {
                    decoder = ReadAttachmentPart(aMsg, *decoder, parentIndex, multipart, msgEnd);
                }
                break;
            case mcptIgnore:
                // Nothing to keep; reading goes on with the next line.
                decoder.reset();
                break;
            case mcptEOF:
                decoder.reset();
                msgEnd = true;
                break;
            }
            if (msgEnd)
                ended = true;
        }
    }
    DropTrailingEmptyLine(body);
    // Converted at the end and in one go, since the body lines were collected from between the
    // parts.
    LinesOfCharset(aMsg, aMsg.CharSet, body);
}

// ---- writing ----

void TIdMessageClient::SendMsg(TIdMessage& aMsg, bool aHeadersOnly)
{
    // Without a writer nothing is sent and no error is raised.
    if (!FWriter)
        return;
    TDotStuffingWriter dotted(*FWriter);
    SendMsg(aMsg, dotted, aHeadersOnly);
}

// Bytes pass from the block writer through the counter, when there is a work handler, to aWriter.
void TIdMessageClient::SendMsg(TIdMessage& aMsg, IByteWriter& aWriter, bool aHeadersOnly)
{
    TWorkBracket bracket(*this, TMessageWork::Write);
    TCountingWriter counted(aWriter, *this);
    TBlockWriter writer(OnWork ? static_cast<IByteWriter&>(counted) : aWriter);
    // NoEncode sends the stored headers and body lines as they are; just the charset of the body
    // is applied.
    if (aMsg.NoEncode) {
        for (const auto& line : aMsg.Headers.Lines())
            WriteLine(writer, line);
        WriteLine(writer, "");
        if (!aHeadersOnly)
            writer.Write(BytesOfCharset(aMsg, aMsg.CharSet, aMsg.Body.Text()));
    } else {
        WriteHeaderLines(aMsg, writer);
        if (!aHeadersOnly)
            WriteBodyParts(aMsg, writer);
    }
    // Has to be the last step, as the block writer does not flush by itself. It runs before the
    // bracket is left, so the final progress event precedes the end event.
    writer.Flush();
}

// Leaves out the blank line that ends the header. WriteBodyParts adds it where it is due, because
// in a single-part MIME message the part's Content-Type and other headers continue this same
// header.
void TIdMessageClient::WriteHeaderLines(TIdMessage& aMsg, IByteWriter& aWriter)
{
    aMsg.GenerateHeader();
    for (const auto& line : aMsg.LastGeneratedHeaders.Lines())
        WriteLine(aWriter, line);
}

void TIdMessageClient::WriteTextPart(TIdMessage& aMsg, TIdText& aPart, IByteWriter& aWriter, char aEncoding,
                                     const std::string& aCharSet)
{
    std::string contentType = aPart.ContentType();
    if (contentType.empty())
        contentType = "text/plain";
    // Settles the encoding first, since the header lines and the body below both depend on it. A
    // container drops an encoding it may not have, and a part without one gets quoted-printable.
    std::string transfer = aPart.ContentTransfer();
    if (StartsText("multipart", contentType)) {
        if (!IsIdentityEncoding(transfer))
            transfer.clear();
    } else {
        if (transfer.empty())
            transfer = "quoted-printable";
        // Any other value, such as 7bit, is replaced by 8bit when the body needs encoding, so that
        // the header does not promise plain ASCII.
        if (!SameText(transfer, "quoted-printable") && !SameText(transfer, "base64") &&
            aPart.IsBodyEncodingRequired())
            transfer = "8bit";
    }
    // The chosen value is stored in the part, so writing a message changes it and a later write
    // starts from this value.
    aPart.SetContentTransfer(transfer);
    std::string disposition = aPart.ContentDisposition();
    if (disposition.empty())
        disposition = "inline";
    std::string fileName =
        aPart.FileName.empty() ? std::string() : FileNameForHeader(aPart.FileName, aEncoding, aCharSet);

    WriteContentType(aWriter, contentType, aPart.CharSet, fileName);
    if (!transfer.empty())
        WriteLine(aWriter, "Content-Transfer-Encoding: " + transfer);
    WriteDisposition(aWriter, disposition, fileName);
    WritePartHeaderEnd(aWriter, aPart);

    // The charset comes before the transfer encoding: base64 and quoted-printable work on the
    // bytes that the charset parameter describes.
    std::string bytes = BytesOfCharset(aMsg, aPart.CharSet, aPart.Body.Text());
    if (SameText(transfer, "quoted-printable") || SameText(transfer, "base64")) {
        std::istringstream source(std::move(bytes));
        TIdMessageEncoderList::ByName(SameText(transfer, "base64") ? "MIME" : "QP")
            .Create()
            ->Encode(source, aWriter);
    } else {
        aWriter.Write(bytes);
    }
}

void TIdMessageClient::WriteAttachmentPart(TIdMessage& aMsg, TIdAttachment& aPart, IByteWriter& aWriter,
                                           char aEncoding, const std::string& aCharSet)
{
    (void)aMsg;
    // The defaults build on one another: no encoding means base64, and base64 in turn makes an
    // untyped part application/octet-stream, where any other encoding makes it text/plain.
    std::string transfer = aPart.ContentTransfer();
    if (transfer.empty())
        transfer = "base64";
    aPart.SetContentTransfer(transfer);
    std::string disposition = aPart.ContentDisposition();
    if (disposition.empty())
        disposition = "attachment";
    std::string contentType = aPart.ContentType();
    if (contentType.empty())
        contentType = SameText(transfer, "base64") ? "application/octet-stream" : "text/plain";
    bool binhex = SameText(transfer, "binhex40");
    // BinHex is announced by the content type, which replaces the part's own; the transfer
    // encoding and disposition lines are then left out.
    if (binhex)
        contentType = "application/mac-binhex40";
    std::string fileName =
        aPart.FileName.empty() ? std::string() : FileNameForHeader(aPart.FileName, aEncoding, aCharSet);

    WriteContentType(aWriter, contentType, aPart.CharSet, fileName);
    if (!binhex) {
        WriteLine(aWriter, "Content-Transfer-Encoding: " + transfer);
        WriteDisposition(aWriter, disposition, fileName);
    }
    WritePartHeaderEnd(aWriter, aPart);

    // Each way out below has to close this stream again, hence the catch that closes it and
    // rethrows.
    std::istream& source = aPart.OpenLoadStream();
    try {
        if (SameText(transfer, "base64") || SameText(transfer, "quoted-printable") || binhex) {
            auto encoder = TIdMessageEncoderList::ByName(binhex                         ? "binhex4"
                                                         : SameText(transfer, "base64") ? "MIME"
                                                                                        : "QP")
                               .Create();
            // For the encoders that write the name into their data; the folder is taken off.
            encoder->Filename = std::filesystem::path(aPart.FileName).filename().string();
            encoder->Encode(source, aWriter);
        } else {
            std::string text;
            // Sent as text lines: LF and CR LF both become CR LF, and a last line without an end
            // gets one.
            while (std::getline(source, text)) {
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                WriteLine(aWriter, text);
            }
        }
    } catch (...) {
        aPart.CloseLoadStream();
        throw;
    }
    aPart.CloseLoadStream();
}

// Writes what follows the generated header, in one of three layouts: one encoded body, plain text
// with the parts set between marker lines, or MIME parts between boundaries. The boundary stack is
// empty again after the MIME layout.
void TIdMessageClient::WriteBodyParts(TIdMessage& aMsg, IByteWriter& aWriter)
{
    char encoding;
    std::string isoCharSet;
    aMsg.InitializeISO(encoding, isoCharSet);
    TIdMessageParts& parts = aMsg.MessageParts;

    // The body is one encoded block here, with no place for boundaries, so parts are refused. The
    // exception comes after the header lines have been given to the writer.
    if (!aMsg.IsMsgSinglePartMime && IsEncodedBody(aMsg.ContentTransferEncoding)) {
        if (parts.Count() > 0)
            throw EIdMessageException(
                "Message parts cannot be used in a message which has a ContentTransferEncoding value.");
        WriteLine(aWriter, "");
        std::istringstream source(BytesOfCharset(aMsg, aMsg.CharSet, aMsg.Body.Text()));
        TIdMessageEncoderList::ByName(SameText(aMsg.ContentTransferEncoding, "base64") ? "MIME" : "QP")
            .Create()
            ->Encode(source, aWriter);
        return;
    }

    if (aMsg.Encoding() == mePlainText) {
        WriteLine(aWriter, "");
        aWriter.Write(BytesOfCharset(aMsg, aMsg.CharSet, aMsg.Body.Text()));
        WriteLine(aWriter, "");
        for (std::size_t i = 0; i < parts.Count(); ++i) {
            TIdMessagePart& part = parts[i];
            if (auto text = dynamic_cast<TIdText*>(&part)) {
                WriteLine(aWriter, "------- Start of text attachment -------");
                WriteTextPart(aMsg, *text, aWriter, encoding, isoCharSet);
                WriteLine(aWriter, "------- End of text attachment -------");
            } else if (auto attachment = dynamic_cast<TIdAttachment*>(&part)) {
                std::string transfer = attachment->ContentTransfer();
                if (transfer.empty()) {
                    // A plain text message has no part headers to name an encoding. The message's
                    // AttachmentEncoding is used when it is UUE or XXE; with any other, such as
                    // MIME, the part is sent as UUE.
                    transfer = SameText(aMsg.AttachmentEncoding(), "UUE") ||
                                       SameText(aMsg.AttachmentEncoding(), "XXE")
                                   ? aMsg.AttachmentEncoding()
                                   : "UUE";
                    attachment->SetContentTransfer(transfer);
                }
                auto encoder =
                    TIdMessageEncoderList::ByName(SameText(transfer, "XXE") ? "XXE" : "UUE").Create();
                encoder->Filename = std::filesystem::path(attachment->FileName).filename().string();
                std::istream& source = attachment->OpenLoadStream();
                try {
                    encoder->Encode(source, aWriter);
                } catch (...) {
                    attachment->CloseLoadStream();
                    throw;
                }
                attachment->CloseLoadStream();
            }
            WriteLine(aWriter, "");
        }
        return;
    }

    // The index of a body turned into a part; the largest size_t value means there is none.
    std::size_t bodyPart = static_cast<std::size_t>(-1);
    if (!aMsg.IsMsgSinglePartMime) {
        WriteLine(aWriter, "");
        // Must run before TextPartCount is asked for below.
        parts.CountParts();
        if (aMsg.IsBodyEmpty()) {
            if (parts.Count() > 0)
                WriteLine(aWriter, "This is a multi-part message in MIME format");
        } else if (aMsg.ConvertPreamble && parts.Count() > 0 && parts.TextPartCount() == 0) {
            // Text before the first boundary is not shown by MIME mail programs, so when there are
            // just attachments the body becomes a text part. It is appended to the message and
            // stays there after the write.
            TIdText& text = parts.Add<TIdText>(&aMsg.Body);
            text.SetContentType("text/plain");
            text.CharSet = aMsg.CharSet;
            text.SetContentTransfer("quoted-printable");
            bodyPart = parts.Count() - 1;
            WriteLine(aWriter, "This is a multi-part message in MIME format");
        } else {
            aWriter.Write(BytesOfCharset(aMsg, aMsg.CharSet, aMsg.Body.Text()));
        }
        WriteLine(aWriter, "");
        // A boundary that is already on the stack is used further. The parent -1 marks the
        // outermost level.
        if (aMsg.MIMEBoundary.Count() == 0)
            aMsg.MIMEBoundary.Push(TIdMIMEBoundaryStrings::GenerateBoundary(), -1);
        if (bodyPart != static_cast<std::size_t>(-1)) {
            // The converted body is last in the list but written first, and the loop below skips
            // it. With two attachments it is part 2 and the order on the wire is 2, 0, 1.
            WriteLine(aWriter, "--" + aMsg.MIMEBoundary.Boundary());
            WriteTextPart(aMsg, static_cast<TIdText&>(parts[bodyPart]), aWriter, encoding, isoCharSet);
            WriteLine(aWriter, "");
        }
    }

    for (std::size_t i = 0; i < parts.Count(); ++i) {
        if (i == bodyPart)
            continue;
        TIdMessagePart& part = parts[i];
        std::string media = ExtractHeaderItem(part.ContentType());
        // A container has no data of its own: it gets a header naming a new boundary, and its
        // index is pushed so that its children are known by their ParentPart.
        if (StartsText("multipart", media)) {
            WriteLine(aWriter, "--" + aMsg.MIMEBoundary.Boundary());
            std::string boundary = TIdMIMEBoundaryStrings::GenerateBoundary();
            aMsg.MIMEBoundary.Push(boundary, static_cast<int>(i));
            WriteLine(aWriter, "Content-Type: " + media + ";");
            WriteLine(aWriter, "\tboundary=\"" + boundary + "\"");
            WriteLine(aWriter, "");
            continue;
        }
        if (!aMsg.IsMsgSinglePartMime) {
            // Closes the levels that this part does not belong to, but not the outermost. If part
            // 0 is a container, 1 and 2 name it as parent and 3 has parent -1, the inner level is
            // closed just before part 3.
            while (aMsg.MIMEBoundary.Count() > 1 && part.ParentPart != aMsg.MIMEBoundary.ParentPart()) {
                WriteLine(aWriter, "--" + aMsg.MIMEBoundary.Boundary() + "--");
                WriteLine(aWriter, "");
                aMsg.MIMEBoundary.Pop();
            }
            WriteLine(aWriter, "--" + aMsg.MIMEBoundary.Boundary());
        }
        if (auto text = dynamic_cast<TIdText*>(&part)) {
            if (OnStatus)
                OnStatus("Encoding text");
            WriteTextPart(aMsg, *text, aWriter, encoding, isoCharSet);
            WriteLine(aWriter, "");
        } else if (auto attachment = dynamic_cast<TIdAttachment*>(&part)) {
            if (OnStatus)
                OnStatus("Encoding attachment");
            WriteAttachmentPart(aMsg, *attachment, aWriter, encoding, isoCharSet);
            WriteLine(aWriter, "");
        }
    }
    // Without parts no level was opened in the body: closing one would add a stray line to it.
    bool opened = parts.Count() > 0;
    // Closes the remaining levels from the innermost outwards. The pop happens even when no line
    // is written, so that no boundary of this message is left on the stack.
    while (aMsg.MIMEBoundary.Count() > 0) {
        if (!aMsg.IsMsgSinglePartMime && opened) {
            WriteLine(aWriter, "--" + aMsg.MIMEBoundary.Boundary() + "--");
            WriteLine(aWriter, "");
        }
        aMsg.MIMEBoundary.Pop();
    }
}
