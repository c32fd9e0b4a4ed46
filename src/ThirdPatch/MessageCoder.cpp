/*
 * Splits a message body into parts while it is read line by line, and turns part data into
 * mail-ready text for writing. On the reading side a line is offered to the registered factories
 * in order; the first match yields a decoder, whose ReadHeader must run before ReadBody. ReadBody
 * returns the next part's decoder when an opening boundary ended the part. The MIME decoders share
 * the owner's boundary stack: ReadHeader pushes nested multiparts, and a matching boundary line
 * pops the levels inside it. On the writing side, factories looked up by name create encoders that
 * write to an IByteWriter. A mutex guards each registry.
 */
#include "ThirdPatch/MessageCoder.h"

#include "Platform/SafeFileName.h"
#include "Platform/StreamIO.h"

#include "ThirdPatch/Codecs.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailText.h"
#include "ThirdPatch/TransferEncoding.h"

#include <fstream>
#include <istream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

using namespace mailtext;
using namespace textutil;
using mailheader::ExtractHeaderItem;
using mailheader::ExtractHeaderSubItem;

namespace {

// Which open boundary a line is: the level below the top (0 = the top) and whether it closes.
bool MatchBoundary(const TIdMIMEBoundary& aStack, std::string_view aLine, std::size_t& aLevel, bool& aClosing)
{
    // With no open boundary nothing can match, so lines starting with "--" stay body text in a
    // message that is not multipart.
    if (aLine.size() < 3 || aLine[0] != '-' || aLine[1] != '-' || aStack.Count() == 0)
        return false;
    std::string line = TrimRight(aLine);
    std::string_view rest = std::string_view(line).substr(2);
    // The search runs from the innermost level outwards, so a line of an enclosing multipart is
    // still found when the inner one was never closed. With "in" open inside "out", "--out--"
    // gives level 1 and closing true.
    for (std::size_t level = 0; level < aStack.Count(); ++level) {
        const std::string& boundary = aStack.BoundaryAt(level);
        // An empty boundary would match a bare "--" followed by anything closing-like, so such
        // levels are passed over.
        if (boundary.empty())
            continue;
        if (SameText(rest, boundary)) {
            aLevel = level;
            aClosing = false;
            return true;
        }
        // A close delimiter may be followed by any text (RFC 2046 allows only blanks; senders do worse).
        if (rest.size() >= boundary.size() + 2 && SameText(rest.substr(0, boundary.size()), boundary) &&
            rest.substr(boundary.size(), 2) == "--") {
            aLevel = level;
            aClosing = true;
            return true;
        }
    }
    return false;
}

// Levels left open by a sender that never closed them.
void DropUnclosedLevels(TIdMessage& aMsg, std::size_t aLevel)
{
    // Pops the levels inside the matched one, so that the matched boundary becomes the top of the
    // stack. Callers rely on this: they pop once more for a closing line, or create a decoder that
    // takes the top boundary for its own.
    if (aLevel == 0)
        return;
    aMsg.AddWarning(TIdMessageWarningCode::UnclosedMultipart,
                    "A multipart level was never closed; its parts end at the enclosing boundary");
    for (std::size_t i = 0; i < aLevel; ++i)
        aMsg.MIMEBoundary.Pop();
}

} // namespace

// Without a source stream this reports the same false as the end of the data, so callers need only
// one end test.
bool TIdMessageDecoder::ReadLn(std::string& aLine)
{
    return FSourceStream && FSourceStream->ReadLine(aLine);
}

// ---- MIME decoder ----

TIdMessageDecoderMIME::TIdMessageDecoderMIME(TIdMessage* aOwner) : TIdMessageDecoder(aOwner)
{
    // Boundary and encoding are copied here, so the owner's stack must already be at the right
    // level when a decoder is created. Without an owner the boundary stays empty and the body
    // counts as not encoded.
    if (aOwner) {
        FMIMEBoundary = aOwner->MIMEBoundary.Boundary();
        FBodyEncoded = IsEncodedBody(aOwner->ContentTransferEncoding);
    }
}

TIdMessageDecoderMIME::TIdMessageDecoderMIME(TIdMessage* aOwner, std::string aFirstLine)
    : TIdMessageDecoderMIME(aOwner)
{
    // ReadBody takes this line before it reads from the stream; the caller has already consumed
    // it, and it would otherwise be missing from the decoded data.
    FFirstLine = std::move(aFirstLine);
    FProcessFirstLine = true;
}

// Sets the file name and the part type. The disposition's "filename" wins over the content type's
// "name". Text and multipart media become text parts unless the disposition is "attachment"; other
// media, such as image/png, become attachments even when marked inline.
void TIdMessageDecoderMIME::DecideType(const std::string& aContentType, const std::string& aDisposition)
{
    std::string name = ExtractHeaderSubItem(aDisposition, "filename");
    if (name.empty())
        name = ExtractHeaderSubItem(aContentType, "name");
    FFilename = CleanFileName(DecodeHeaderText(name));
    // A value that names no media type reads as text/plain (RFC 2045).
    std::string media = mailheader::MediaTypeOf(aContentType);
    bool textual = media.empty() || StartsText("text/", media) || StartsText("multipart/", media);
    FPartType =
        textual && !SameText(ExtractHeaderItem(aDisposition), "attachment") ? mcptText : mcptAttachment;
}

void TIdMessageDecoderMIME::ReadHeader()
{
    // An encoded body has no part header of its own: the lines that follow are already data. The
    // type comes from the message's header instead, and returning here leaves the stream
    // untouched.
    if (FBodyEncoded && FOwner) {
        std::string contentType = FOwner->ContentType();
        std::string name = FOwner->Headers.Values("Content-Type");
        DecideType(name.empty() ? contentType : name, FOwner->ContentDisposition);
        return;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> rawLines;
    std::string line;
    std::size_t lines = 0;
    bool tooLong = false, tooMany = false;
    std::size_t maxLength = FOwner ? FOwner->Limits.MaxHeaderLineLength : 256 * 1024;
    std::size_t maxLines = FOwner ? FOwner->Limits.MaxHeaderLines : 10000;
    bool joinPiece = false;
    for (;;) {
        // Data that ends before the blank line makes the part mcptEOF; the entries gathered so far
        // are not stored in FHeaders.
        if (!ReadLn(line)) {
            FPartType = mcptEOF;
            return;
        }
        // A piece of a line the reader cut belongs to the entry before it.
        bool piece = joinPiece;
        // An empty line end means the reader cut the line, so the next read continues it. The flag
        // is renewed for pieces too, which lets one long line span many reads. Pieces are handled
        // before the blank-line test, so an empty piece does not end the header, and they do not
        // count towards maxLines.
        joinPiece = *FSourceStream->LastLineEnd() == '\0';
        if (piece) {
            if (!entries.empty() && entries.back().second.size() + line.size() <= maxLength)
                entries.back().second += line;
            else
                tooLong = true;
            continue;
        }
        if (line.empty())
            break;
        // Lines over the limit are still read and dropped until the blank line; stopping here
        // would make the rest of the header part of the body.
        if (++lines > maxLines) {
            tooMany = true;
            continue;
        }
        if (IsBlank(line[0])) {
            // A continuation line with nothing before it cannot be joined, so it becomes an entry
            // of its own.
            if (entries.empty()) {
                entries.emplace_back(Trim(line), std::string());
                continue;
            }
            std::string& value = entries.back().second;
            // A continuation that does not fit is left out whole, not cut. With a limit of 100, a
            // value of 90 bytes takes a line of 10 but not one of 11.
            if (value.size() + line.size() > maxLength) {
                tooLong = true;
                continue;
            }
            // Unfolding replaces just the first blank with a space: "multipart/mixed;" followed by
            // a tab and "boundary=x" becomes "multipart/mixed; boundary=x".
            value += ' ';
            value.append(line, 1, std::string::npos);
            continue;
        }
        if (line.size() > maxLength) {
            tooLong = true;
            line.resize(maxLength);
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            entries.emplace_back(line, std::string());
        else
            entries.emplace_back(TrimRight(std::string_view(line).substr(0, colon)),
                                 TrimLeft(std::string_view(line).substr(colon + 1)));
    }
    if (FOwner && tooLong)
        FOwner->AddWarning(TIdMessageWarningCode::PartHeaderLineTooLong,
                           "A part header line is longer than " + std::to_string(maxLength) +
                               " bytes; it was cut short");
    if (FOwner && tooMany)
        FOwner->AddWarning(TIdMessageWarningCode::TooManyPartHeaderLines, "A part header has more than " +
                                                                              std::to_string(maxLines) +
                                                                              " lines; the rest was dropped");
    FHeaders.Clear();
    // A line without a colon was stored as a name with an empty value. As long as that value stays
    // empty it is added as it is, with no ": " put after it.
    for (auto& [name, value] : entries) {
        if (value.empty() && name.find(':') == std::string::npos && !name.empty())
            FHeaders.Add(name);
        else
            FHeaders.Add(name + ": " + value);
    }
    std::string contentType = FHeaders.Values("Content-Type");
    if (FOwner && StartsText("multipart", ExtractHeaderItem(contentType))) {
        // A nested multipart without a boundary parameter falls back to the boundary that was on
        // top when this decoder was created.
        std::string boundary = ExtractHeaderSubItem(contentType, "boundary");
        if (boundary.empty())
            boundary = FMIMEBoundary;
        // At the limit nothing is pushed, so the inner delimiter lines match no level and pass
        // through ReadBody as ordinary text until an enclosing boundary appears.
        if (FOwner->MIMEBoundary.Count() >= FOwner->Limits.MaxNestingDepth) {
            FOwner->AddWarning(TIdMessageWarningCode::NestingTooDeep,
                               "Multipart nesting deeper than " +
                                   std::to_string(FOwner->Limits.MaxNestingDepth) +
                                   " levels; deeper levels are kept unsplit as text of their parent part");
        } else {
            // The push has to happen before ReadBody, which finds the first inner delimiter by
            // looking at this stack. The part count at this moment is stored along with the
            // boundary.
            FOwner->MIMEBoundary.Push(boundary, static_cast<int>(FOwner->MessageParts.Count()));
            FMIMEBoundary = boundary;
        }
    }
    DecideType(contentType, FHeaders.Values("Content-Disposition"));
}

// Reads lines until a boundary or the end of the data, decoding into aDest on the way. An opening
// boundary returns the next part's decoder; a closing boundary returns null with aMsgEnd false,
// and the end of the data returns null with aMsgEnd true.
std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderMIME::ReadBody(IByteWriter& aDest, bool& aMsgEnd)
{
    aMsgEnd = false;
    std::string contentType, transfer;
    if (FBodyEncoded && FOwner) {
        contentType = FOwner->ContentType();
        transfer = FOwner->ContentTransferEncoding;
    } else {
        contentType = FHeaders.Values("Content-Type");
        transfer = FHeaders.Values("Content-Transfer-Encoding");
    }
    std::string media = ExtractHeaderItem(contentType);
    transfer = Trim(transfer);
    if (transfer.empty() && SameText(media, "application/mac-binhex40"))
        transfer = "binhex40";
    // MIME allows only identity encodings on a multipart. Honouring another one would decode lines
    // that are plain text between the delimiters, so it is ignored.
    if (StartsText("multipart", media) && !IsIdentityEncoding(transfer))
        transfer.clear();

    std::unique_ptr<TIdDecoder> decoder;
    bool binhex = false;
    if (SameText(transfer, "base64"))
        decoder = std::make_unique<TIdDecoderMIMELineByLine>();
    else if (SameText(transfer, "quoted-printable"))
        decoder = std::make_unique<TIdDecoderQuotedPrintable>();
    else if (SameText(transfer, "binhex40"))
        binhex = true;
    bool quotedPrintable = SameText(transfer, "quoted-printable");
    if (decoder)
        decoder->DecodeBegin(aDest);

    std::unique_ptr<TIdMessageDecoder> next;
    std::string line, collected, pending;
    // pendingEnd keeps the reader's pointer while the next line is read, so the text LastLineEnd
    // returns must outlive that read.
    const char* lineEnd = "\r\n";
    const char* pendingEnd = "\r\n";
    bool havePending = false;
    for (;;) {
        if (FProcessFirstLine) {
            line = std::move(FFirstLine);
            FProcessFirstLine = false;
            lineEnd = "\r\n";
        } else if (!ReadLn(line)) {
            // Data that ends without a boundary keeps its last line end.
            aMsgEnd = true;
            // No boundary follows to claim this line end, so it belongs to the data. Lines "a" and
            // "b" come out as "a", CRLF, "b" before a boundary, but with the final line end too
            // when the data simply stops.
            if (havePending)
                pending += pendingEnd;
            break;
        } else {
            lineEnd = FSourceStream->LastLineEnd();
        }
        std::size_t level;
        bool closing;
        if (FOwner && MatchBoundary(FOwner->MIMEBoundary, line, level, closing)) {
            // Inner levels go first, because the new decoder copies the top boundary in its
            // constructor. With "in" open inside "out", the line "--out" drops "in", and the next
            // decoder then starts with "out".
            DropUnclosedLevels(*FOwner, level);
            if (closing)
                FOwner->MIMEBoundary.Pop();
            else
                next = std::make_unique<TIdMessageDecoderMIME>(FOwner);
            break;
        }
        if (binhex) {
            collected += line;
            collected += "\r\n";
        } else if (decoder && !quotedPrintable) {
            // The base64 decoder gets bare lines: line ends carry no data there, so this path
            // needs no pending line and leaves havePending false.
            if (!line.empty())
                decoder->Decode(line);
        } else if (havePending && quotedPrintable && *pendingEnd == '\0') {
            // Quoted-printable decodes whole lines: a piece the reader cut joins the one before.
            pending += line;
            pendingEnd = lineEnd;
        } else {
            // The line end before a boundary belongs to the boundary: each line is written once the
            // next one is known, with the line end it came with (quoted-printable hard breaks too).
            if (havePending) {
                // For a line the reader cut, the end is empty, so unencoded pieces join up again
                // without an added break.
                pending += pendingEnd;
                if (decoder)
                    decoder->Decode(pending);
                else
                    aDest.Write(pending);
            }
            pending = std::move(line);
            pendingEnd = lineEnd;
            havePending = true;
        }
    }
    // Writes the last held line, which still has no line end if a boundary stopped the loop. This
    // must come before DecodeEnd, or quoted-printable parts would lose their last line.
    if (havePending) {
        if (decoder)
            decoder->Decode(pending);
        else
            aDest.Write(pending);
    }
    if (decoder)
        decoder->DecodeEnd();
    if (binhex) {
        // A part that does not decode is kept as it came, so nothing of the mail is lost.
        TStringByteWriter decoded;
        try {
            TIdDecoderBinHex4 binhexDecoder;
            binhexDecoder.DecodeBegin(decoded);
            binhexDecoder.Decode(collected);
            binhexDecoder.DecodeEnd();
            aDest.Write(decoded.Data());
        } catch (const EIdException& e) {
            if (FOwner)
                FOwner->AddWarning(TIdMessageWarningCode::BadBinHex,
                                   std::string("A BinHex part could not be decoded (") + e.what() +
                                       "); it is kept as it came");
            aDest.Write(collected);
        }
    }
    return next;
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderInfoMIME::CheckForStart(TIdMessage& aSender,
                                                                            const std::string& aLine) const
{
    // While a boundary is open, only delimiter lines start a part. A match changes the sender's
    // stack, so a line should be offered just once. A closing line yields an Ignore decoder, which
    // reads nothing.
    if (aSender.MIMEBoundary.Count() > 0) {
        std::size_t level;
        bool closing;
        if (!MatchBoundary(aSender.MIMEBoundary, aLine, level, closing))
            return nullptr;
        DropUnclosedLevels(aSender, level);
        if (closing) {
            aSender.MIMEBoundary.Pop();
            return std::make_unique<TIdMessageDecoderMIMEIgnore>(&aSender);
        }
        return std::make_unique<TIdMessageDecoderMIME>(&aSender);
    }
    // Without boundaries an encoded message body is a single part, and aLine is already its first
    // data line, so it is passed along.
    if (IsEncodedBody(aSender.ContentTransferEncoding))
        return std::make_unique<TIdMessageDecoderMIME>(&aSender, aLine);
    return nullptr;
}

// ---- uuencode ----

TIdMessageDecoderUUE::TIdMessageDecoderUUE(TIdMessage* aOwner, std::string aFileName)
    : TIdMessageDecoder(aOwner)
{
    FFilename = std::move(aFileName);
    FPartType = mcptAttachment;
}

// Decodes up to the "end" line and returns null, since a uuencoded block never leads directly into
// another part. The coding is not known from the "begin" line; it is chosen by the first character
// of the first data line.
std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderUUE::ReadBody(IByteWriter& aDest, bool& aMsgEnd)
{
    aMsgEnd = false;
    std::unique_ptr<TIdDecoderUUEBase> decoder;
    char fill = '`';
    std::string line;
    for (;;) {
        if (!ReadLn(line)) {
            aMsgEnd = true;
            break;
        }
        std::string trimmed = Trim(line);
        if (SameText(trimmed, "end"))
            break;
        if (!decoder) {
            if (line.empty())
                continue;
            unsigned char c = static_cast<unsigned char>(line[0]);
            // The first character gives the line's byte count. A full line of 45 bytes starts with
            // 'M' in uuencode (32 + 45 = 77) and with 'h' in XXE.
            if (c >= 32 && c <= 85) {
                decoder = std::make_unique<TIdDecoderUUE>();
                FCodingType = "UUE";
                fill = '`';
            } else if (c == 'h') {
                decoder = std::make_unique<TIdDecoderXXE>();
                FCodingType = "XXE";
                fill = '+';
            } else {
                // Kept before raising so the caller can put the line back into the body. Nothing
                // has gone to aDest yet, because DecodeBegin runs only after a coding is chosen.
                FRejectedLine = line;
                throw EIdException("Unrecognized UUE encoding scheme.");
            }
            decoder->DecodeBegin(aDest);
        }
        // A lone fill character is a line of zero bytes, which precedes "end"; it holds no data to
        // decode.
        if (trimmed.empty() || trimmed == std::string(1, fill))
            continue;
        decoder->Decode(line);
    }
    if (decoder)
        decoder->DecodeEnd();
    return nullptr;
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderInfoUUE::CheckForStart(TIdMessage& aSender,
                                                                           const std::string& aLine) const
{
    // The layout is fixed: "begin ", three mode digits at 6 to 8, a blank at 9 and the name from
    // 10. "begin 644 a" is the shortest match with 11 characters; "begin 6440 a" fails because
    // position 9 holds a digit.
    if (aLine.size() < 11 || !StartsText("begin ", aLine) || aLine[9] != ' ')
        return nullptr;
    std::string mode = aLine.substr(6, 3);
    // The digit test comes first so that std::stoi cannot throw on text such as "begin the day"; a
    // mode of 000 is refused.
    if (mode.find_first_not_of("0123456789") != std::string::npos || std::stoi(mode) < 1)
        return nullptr;
    auto decoder = std::make_unique<TIdMessageDecoderUUE>(&aSender, CleanFileName(aLine.substr(10)));
    decoder->SetBeginLine(aLine);
    return decoder;
}

// ---- registries ----

namespace {

// Lets encoder names be found whatever their case, so "qp" and "QP" share one map entry.
struct TNoCaseLess
{
    bool operator()(const std::string& a, const std::string& b) const { return Lower(a) < Lower(b); }
};

// A vector, not a map, because the order of the items decides which decoder sees a line first:
// MIME boundaries are tried before "begin" lines.
struct TDecoderRegistry
{
    std::mutex Lock;
    std::vector<std::pair<std::string, std::unique_ptr<TIdMessageDecoderInfo>>> Items;
    TDecoderRegistry()
    {
        Items.emplace_back("MIME", std::make_unique<TIdMessageDecoderInfoMIME>());
        Items.emplace_back("UUE", std::make_unique<TIdMessageDecoderInfoUUE>());
    }
};

TDecoderRegistry& Decoders()
{
    // Created on first use, so registrations made by other static initialisers find it ready; the
    // language makes this initialisation thread-safe.
    static TDecoderRegistry registry;
    return registry;
}

class TIdMessageEncoderInfoBinHex4 : public TIdMessageEncoderInfoOf<TIdMessageEncoderBinHex4>
{
};
class TIdMessageEncoderInfoQuotedPrintable : public TIdMessageEncoderInfoOf<TIdMessageEncoderQuotedPrintable>
{
};
class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfoOf<TIdMessageEncoderUUE>
{
};
class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfoOf<TIdMessageEncoderXXE>
{
};

struct TEncoderRegistry
{
    std::mutex Lock;
    std::map<std::string, std::unique_ptr<TIdMessageEncoderInfo>, TNoCaseLess> Items;
    TEncoderRegistry()
    {
        Items["MIME"] = std::make_unique<TIdMessageEncoderInfoMIME>();
        Items["binhex4"] = std::make_unique<TIdMessageEncoderInfoBinHex4>();
        Items["QP"] = std::make_unique<TIdMessageEncoderInfoQuotedPrintable>();
        Items["UUE"] = std::make_unique<TIdMessageEncoderInfoUUE>();
        Items["XXE"] = std::make_unique<TIdMessageEncoderInfoXXE>();
    }
};

TEncoderRegistry& Encoders()
{
    static TEncoderRegistry registry;
    return registry;
}

} // namespace

void TIdMessageDecoderList::RegisterDecoder(const std::string& aName,
                                            std::unique_ptr<TIdMessageDecoderInfo> aInfo)
{
    TDecoderRegistry& registry = Decoders();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // A known name is replaced in its place and keeps its priority; a new name goes last. aInfo
    // must not be null, since CheckForStart calls it without a test.
    for (auto& item : registry.Items)
        if (SameText(item.first, aName)) {
            item.second = std::move(aInfo);
            return;
        }
    registry.Items.emplace_back(aName, std::move(aInfo));
}

const TIdMessageDecoderInfo& TIdMessageDecoderList::ByName(std::string_view aName)
{
    // The lock covers the lookup only. The returned reference lasts until the same name is
    // registered again, which destroys the old object.
    TDecoderRegistry& registry = Decoders();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (auto& item : registry.Items)
        if (SameText(item.first, aName))
            return *item.second;
    throw EIdException("Message decoder not found: " + std::string(aName));
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderList::CheckForStart(TIdMessage& aSender,
                                                                        const std::string& aLine)
{
    TDecoderRegistry& registry = Decoders();
    // The lock is held while the factories run, so a CheckForStart override must not call back
    // into this list: std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (auto& item : registry.Items)
        if (auto decoder = item.second->CheckForStart(aSender, aLine))
            return decoder;
    return nullptr;
}

void TIdMessageEncoderList::RegisterEncoder(const std::string& aName,
                                            std::unique_ptr<TIdMessageEncoderInfo> aInfo)
{
    TEncoderRegistry& registry = Encoders();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // Registering an existing name destroys the former factory, so references obtained from ByName
    // for that name end here.
    registry.Items[aName] = std::move(aInfo);
}

const TIdMessageEncoderInfo& TIdMessageEncoderList::ByName(std::string_view aName)
{
    TEncoderRegistry& registry = Encoders();
    std::lock_guard<std::mutex> guard(registry.Lock);
    auto found = registry.Items.find(std::string(aName));
    if (found == registry.Items.end())
        throw EIdException("Message encoder not found: " + std::string(aName));
    return *found->second;
}

void TIdMessageEncoderInfoMIME::InitializeHeaders(TIdMessage& aMsg) const
{
    // A type that is already set is left alone. Otherwise the first match wins: related parts,
    // then attachments, then text parts, so one text and one attachment give multipart/mixed. With
    // no parts the type stays empty.
    if (!aMsg.ContentType().empty())
        return;
    if (aMsg.MessageParts.RelatedPartCount() > 0)
        aMsg.SetContentType("multipart/related; type=\"multipart/alternative\"");
    else if (aMsg.MessageParts.AttachmentCount() > 0)
        aMsg.SetContentType("multipart/mixed");
    else if (aMsg.MessageParts.TextPartCount() > 0)
        aMsg.SetContentType("multipart/alternative");
}

// ---- encoders ----

void TIdMessageEncoder::Encode(const std::filesystem::path& aFileName, IByteWriter& aDest)
{
    // Binary mode keeps line ends and bytes as they are on disk on every platform.
    std::ifstream file(aFileName, std::ios::binary);
    if (!file)
        throw EIdException("Cannot open file " + aFileName.string());
    // Set before encoding because the BinHex and UUE encoders write the name into their output. It
    // stays set afterwards, so give Filename a new value before encoding another file with the
    // same object.
    if (Filename.empty())
        Filename = aFileName.filename().string();
    Encode(file, aDest);
}

std::vector<std::string> TIdMessageEncoder::EncodeToLines(std::istream& aSrc)
{
    class TCollect : public IByteWriter
    {
    public:
        std::string Data;
        void Write(std::string_view aBytes) override { Data.append(aBytes); }
    } collect;
    // The whole encoded text is held in memory before it is split.
    Encode(aSrc, collect);
    return SplitLines(collect.Data);
}

void TIdMessageEncoderMIME::Encode(std::istream& aSrc, IByteWriter& aDest)
{
    // 57 bytes make exactly 76 base64 characters (57 / 3 * 4). Being a multiple of 3, full lines
    // need no padding, and a block of whole lines leaves only the very last line short: 100 bytes
    // give 76 characters, then 60 for the remaining 43.
    constexpr std::size_t LineBytes = 57;
    constexpr std::size_t BlockBytes = LineBytes * 144;
    std::string block(BlockBytes, '\0');
    TIdEncoderMIME encoder;
    std::string out;
    for (;;) {
        aSrc.read(block.data(), static_cast<std::streamsize>(BlockBytes));
        std::size_t got = static_cast<std::size_t>(aSrc.gcount());
        if (got == 0)
            break;
        out.clear();
        for (std::size_t i = 0; i < got; i += LineBytes) {
            out += encoder.Encode(std::string_view(block).substr(i, std::min(LineBytes, got - i)));
            out += "\r\n";
        }
        aDest.Write(out);
        if (got < BlockBytes)
            break;
    }
}

void TIdMessageEncoderQuotedPrintable::Encode(std::istream& aSrc, IByteWriter& aDest)
{
    TIdEncoderQuotedPrintable encoder;
    std::string line, out;
    while (std::getline(aSrc, line)) {
        // getline has removed the "\n"; dropping a "\r" as well makes CRLF and LF sources encode
        // alike.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        encoder.EncodeLine(line, out);
        // Output is gathered to avoid a write per line. EncodeLine has to append to out, as it is
        // cleared only after a flush.
        if (out.size() >= 8192) {
            aDest.Write(out);
            out.clear();
        }
    }
    aDest.Write(out);
}

void TIdMessageEncoderBinHex4::Encode(std::istream& aSrc, IByteWriter& aDest)
{
    std::ostringstream data;
    // BinHex states the data length ahead of the data, so the source is read completely first. An
    // empty source only sets data's failbit, and str() is then empty.
    data << aSrc.rdbuf();
    TIdEncoderBinHex4 encoder;
    encoder.FileName = Filename;
    aDest.Write(encoder.Encode(data.str()));
}

void TIdMessageEncoderUUEBase::Encode(std::istream& aSrc, IByteWriter& aDest)
{
    std::unique_ptr<TIdEncoderUUEBase> encoder;
    if (FXXE)
        encoder = std::make_unique<TIdEncoderXXE>();
    else
        encoder = std::make_unique<TIdEncoderUUE>();
    // The mode is printed in decimal, so PermissionCode holds the digits as they should appear:
    // 660 gives "660", while the octal literal 0660 would give "432". Our own decoder recognises
    // only modes of three digits.
    aDest.Write("begin " + std::to_string(PermissionCode) + " " + Filename + "\r\n");
    constexpr std::size_t LineBytes = 45;
    // A whole number of 45-byte lines per block, so a short line can occur only at the end of the
    // data.
    std::string block(LineBytes * 180, '\0');
    for (;;) {
        aSrc.read(block.data(), static_cast<std::streamsize>(block.size()));
        std::size_t got = static_cast<std::size_t>(aSrc.gcount());
        if (got == 0)
            break;
        aDest.Write(encoder->EncodeLines(std::string_view(block).substr(0, got), LineBytes));
        if (got < block.size())
            break;
    }
    aDest.Write(std::string(1, encoder->FillChar()) + "\r\nend\r\n");
}

std::string TIdMIMEBoundaryStrings::GenerateBoundary()
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string boundary(34, 'A');
    for (char& c : boundary)
        c = Alphabet[pick(generator)];
    // n runs from 1 to 33, so "=_" lands between indexes 0 and 1 and indexes 32 and 33, inside the
    // 34 characters. Neither base64 nor quoted-printable output can contain "=_", which keeps
    // encoded data from looking like the boundary. The "=" means the value must be quoted in a
    // Content-Type parameter.
    std::uniform_int_distribution<int> place(1, 33);
    int n = place(generator);
    boundary[static_cast<std::size_t>(n - 1)] = '=';
    boundary[static_cast<std::size_t>(n)] = '_';
    return boundary;
}
