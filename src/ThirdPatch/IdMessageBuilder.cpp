/*
 * Turns texts, HTML and a list of attachments into the parts and content headers of a TIdMessage.
 * FillMessage resets the message's content and runs ComposeBody, ComposeAttachments and
 * ComposeHeaders in that order: parts refer to their container by index, so containers go in
 * before their children, and the headers are chosen once the parts exist. ComposeBody and
 * ComposeHeaders test the same fields separately, so a change to the layout in one has to be
 * matched in the other. Attachments without a given media type get one from the file name's
 * extension.
 */
#include "ThirdPatch/IdMessageBuilder.h"

#include "Platform/Assertion.h"
#include "ThirdPatch/IdMessage.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using namespace mailtext;
using namespace textutil;

namespace {

const char* const SourceName = "src\\ThirdPatch\\IdMessageBuilder";

// The usual mail types first, so that the result does not depend on the machine for them.
const std::map<std::string, std::string>& BuiltInTypes()
{
    static const std::map<std::string, std::string> types = {
        {".bmp", "image/bmp"}, {".gif", "image/gif"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".jpe", "image/jpeg"}, {".png", "image/png"}, {".tif", "image/tiff"}, {".tiff", "image/tiff"},
        {".ico", "image/x-icon"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"},
        {".htm", "text/html"}, {".html", "text/html"}, {".txt", "text/plain"}, {".css", "text/css"},
        {".csv", "text/csv"}, {".xml", "text/xml"}, {".eml", "message/rfc822"},
        {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".rar", "application/x-rar-compressed"},
        {".7z", "application/x-7z-compressed"}, {".gz", "application/gzip"},
        {".doc", "application/msword"}, {".xls", "application/vnd.ms-excel"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".rtf", "application/rtf"}, {".mp3", "audio/mpeg"}, {".wav", "audio/x-wav"}, {".mp4", "video/mp4"},
        {".avi", "video/x-msvideo"},
    };
    return types;
}

// Extensions from the system's type table, read once on first use; later changes to that table are
// not seen. If it cannot be opened the loop ends at once and the map stays empty, which leaves the
// built-in types.
const std::map<std::string, std::string>& SystemTypes()
{
    static std::map<std::string, std::string> types;
    static std::once_flag once;
    std::call_once(once, [] {
        std::ifstream file("/etc/mime.types");
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::string type, extension;
            words >> type;
            // A line "text/x-foo foo bar" yields ".foo" and ".bar"; a type without extensions
            // yields nothing. emplace keeps the first type found for an extension.
            while (words >> extension)
                types.emplace(std::string(".").append(Lower(extension)), type);
        }
    });
    return types;
}

} // namespace

// Accepts both separators on every platform: "C:\docs\offer.pdf" and "/docs/offer.pdf" both give
// "offer.pdf". A path ending in a separator gives an empty name.
std::string FileNamePart(std::string_view aPath)
{
    std::size_t slash = aPath.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? aPath : aPath.substr(slash + 1));
}

std::string MediaTypeOfFileName(std::string_view aFileName)
{
    std::string name = FileNamePart(aFileName);
    std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".png" as a whole name falls through to the
    // default type. The last dot counts: "a.tar.gz" is looked up as ".gz".
    if (dot != std::string::npos && dot > 0) {
        std::string extension = Lower(name.substr(dot));
        // The built-in table is searched first and so wins over the system's. Both tables are
        // built before the loop starts, even when the first one has the answer.
        for (const auto* table : {&BuiltInTypes(), &SystemTypes()}) {
            auto it = table->find(extension);
            if (it != table->end())
                return it->second;
        }
    }
    return "application/octet-stream";
}

// ---- attachments ----

void TIdMessageBuilderAttachment::Assign(const TIdMessageBuilderAttachment& aSource)
{
    ContentID = aSource.ContentID;
    ContentTransfer = aSource.ContentTransfer;
    ContentType = aSource.ContentType;
    // Copies the pointer, not the bytes: both attachments then read from the same stream.
    Data = aSource.Data;
    FileName = aSource.FileName;
    Name = aSource.Name;
    ExtraHeaders = aSource.ExtraHeaders;
}

// The returned reference stays valid while more entries are added, since each is a separate heap
// object; Delete or Clear ends it.
TIdMessageBuilderAttachment& TIdMessageBuilderAttachments::Add(const std::string& aFileName, const std::string& aContentID)
{
    auto item = std::make_unique<TIdMessageBuilderAttachment>();
    item->FileName = aFileName;
    item->ContentID = aContentID;
    FItems.push_back(std::move(item));
    return *FItems.back();
}

// The stream is neither read nor taken over here. It has to stay alive until AddToMessage has read
// it. FileName starts empty and can be set through the returned reference.
TIdMessageBuilderAttachment& TIdMessageBuilderAttachments::Add(std::istream* aData, const std::string& aContentType,
    const std::string& aContentID)
{
    QuendleAssert(aData != nullptr, SourceName, __LINE__);
    auto item = std::make_unique<TIdMessageBuilderAttachment>();
    item->Data = aData;
    item->ContentType = aContentType;
    item->ContentID = aContentID;
    FItems.push_back(std::move(item));
    return *FItems.back();
}

// An index past the end is ignored.
void TIdMessageBuilderAttachments::Delete(std::size_t aIndex)
{
    if (aIndex < FItems.size())
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

// Appends one part per entry, in list order. aParentPart is the index of the container part, or -1
// to put the parts directly under the message.
void TIdMessageBuilderAttachments::AddToMessage(TIdMessage& aMsg, int aParentPart) const
{
    for (const auto& item : FItems) {
        TIdAttachment* part;
        // A stream takes precedence over the file: FileName then serves just as the label and for
        // finding the media type, and no file of that name is needed.
        if (item->Data) {
            auto& memory = aMsg.MessageParts.Add<TIdAttachmentMemory>(*item->Data);
            memory.FileName = FileNamePart(item->FileName);
            part = &memory;
        } else {
            part = &aMsg.MessageParts.Add<TIdAttachmentFile>(std::filesystem::path(item->FileName));
        }
        if (aParentPart >= 0)
            part->ParentPart = aParentPart;
        part->Name = !item->Name.empty() ? item->Name : FileNamePart(item->FileName);
        if (!item->ContentID.empty()) {
            // The header form needs angle brackets, so "logo1" becomes "<logo1>", while an id that
            // already has them is left as it is.
            std::string id = item->ContentID;
            if (id.front() != '<')
                id.insert(id.begin(), '<');
            if (id.back() != '>')
                id += '>';
            part->SetContentID(id);
        }
        part->SetContentType(!item->ContentType.empty() ? item->ContentType : MediaTypeOfFileName(item->FileName));
        part->SetContentTransfer(item->ContentTransfer);
        part->ExtraHeaders() = item->ExtraHeaders;
        // Images inside a container are meant to be shown by the HTML beside them, not listed as
        // attachments. Under the message itself the disposition is left alone.
        if (aParentPart >= 0 && StartsText("image/", part->ContentType()))
            part->SetContentDisposition("inline");
    }
}

// ---- builders ----

void TIdCustomMessageBuilder::Clear()
{
    Attachments.Clear();
    PlainText.Clear();
    PlainTextCharSet.clear();
    PlainTextContentTransfer.clear();
}

// Does nothing for a null message. The content fields are reset first because ComposeHeaders may
// leave them untouched, as the HTML builder does when it has no content; values from an earlier
// fill would otherwise remain.
void TIdCustomMessageBuilder::FillMessage(TIdMessage* aMsg)
{
    if (!aMsg)
        return;
    aMsg->ClearBody();
    aMsg->SetContentType("");
    aMsg->CharSet.clear();
    aMsg->ContentTransferEncoding.clear();
    aMsg->SetEncoding(meDefault);
    ComposeBody(*aMsg);
    ComposeAttachments(*aMsg);
    ComposeHeaders(*aMsg);
}

std::unique_ptr<TIdMessage> TIdCustomMessageBuilder::NewMessage()
{
    auto msg = std::make_unique<TIdMessage>();
    FillMessage(msg.get());
    return msg;
}

void TIdCustomMessageBuilder::ComposeAttachments(TIdMessage& aMsg) { Attachments.AddToMessage(aMsg, -1); }

// Needs the parts to be in place: with attachments present there is at least one part, so index 0
// exists below.
void TIdCustomMessageBuilder::ComposeHeaders(TIdMessage& aMsg)
{
    if (Attachments.Empty()) {
        aMsg.SetContentType("");
        aMsg.CharSet.clear();
        aMsg.ContentTransferEncoding.clear();
    } else if (aMsg.MessageParts.Count() < 2) {
        // A lone attachment becomes the message's own content, so the message takes over its type,
        // charset and transfer encoding instead of being a multipart with one part.
        TIdMessagePart& only = aMsg.MessageParts[0];
        aMsg.SetContentType(only.ContentType());
        aMsg.CharSet = only.CharSet;
        aMsg.ContentTransferEncoding = only.ContentTransfer();
    } else {
        aMsg.SetContentType("multipart/mixed");
        aMsg.CharSet.clear();
        aMsg.ContentTransferEncoding.clear();
    }
}

void TIdMessageBuilderHtml::Clear()
{
    TIdCustomMessageBuilder::Clear();
    Html.Clear();
    HtmlCharSet.clear();
    HtmlContentTransfer.clear();
    HtmlFiles.Clear();
}

TIdText& TIdMessageBuilderHtml::AddTextPart(TIdMessage& aMsg, std::string_view aType, int aParent)
{
    TIdText& part = aMsg.MessageParts.Add<TIdText>();
    part.ParentPart = aParent;
    part.SetContentType(aType);
    return part;
}

// Returns the new part's index for use as ParentPart of its children. Parts are appended, so the
// index holds as long as no earlier part is deleted.
int TIdMessageBuilderHtml::AddContainerPart(TIdMessage& aMsg, std::string_view aType, int aParent)
{
    AddTextPart(aMsg, aType, aParent);
    return static_cast<int>(aMsg.MessageParts.Count()) - 1;
}

// Builds the smallest structure that fits. Text, HTML with files and one attachment give: 0
// alternative, 1 text (parent 0), 2 related (parent 0), 3 HTML (parent 2), then the HTML files
// (parent 2); ComposeAttachments adds the attachment with parent -1.
void TIdMessageBuilderHtml::ComposeBody(TIdMessage& aMsg)
{
    // HtmlFiles count only together with HTML; without it they are left out of the message.
    bool plain = !PlainText.Empty(), html = !Html.Empty(), files = html && !HtmlFiles.Empty();
    bool attachments = !Attachments.Empty();
    if (!plain && !html && !attachments)
        return;
    // A single text goes into the message body with no part at all; its charset and transfer
    // encoding are set on the message by ComposeHeaders.
    if (plain && !html && !attachments) {
        aMsg.Body = PlainText;
        return;
    }
    if (html && !plain && !files && !attachments) {
        aMsg.Body = Html;
        return;
    }
    // With attachments the text and the HTML are alternatives of one another even when the text is
    // only the viewer notice; side by side in the mixed part other readers would show both.
    int alternative = -1;
    if (html && attachments) {
        alternative = AddContainerPart(aMsg, "multipart/alternative", -1);
    }
    if (plain || html) {
        // Without attachments the parent is -1 and the message itself is the
        // multipart/alternative. The plain text comes before the HTML because alternatives are
        // ordered from simplest to richest, and readers prefer the last one they can show.
        TIdText& text = AddTextPart(aMsg, "text/plain", alternative);
        text.Body = plain ? PlainText : TIdStringList(SplitLines(HtmlViewerNeededMsg));
        text.CharSet = PlainTextCharSet;
        text.SetContentTransfer(PlainTextContentTransfer);
    }
    if (!html)
        return;
    int related = -1;
    if (files) {
        related = AddContainerPart(aMsg, "multipart/related; type=\"text/html\"", alternative);
    }
    // The HTML goes in before its files: a multipart/related without a "start" parameter takes its
    // first part as the root.
    ComposeHtml(aMsg, files ? related : alternative);
    if (files)
        HtmlFiles.AddToMessage(aMsg, related);
}

void TIdMessageBuilderHtml::ComposeHtml(TIdMessage& aMsg, int aParent)
{
    TIdText& text = AddTextPart(aMsg, "text/html", aParent);
    text.Body = Html;
    text.CharSet = HtmlCharSet;
    text.SetContentTransfer(HtmlContentTransfer);
}

// Mirrors the cases of ComposeBody. With attachments the base class decides, giving
// multipart/mixed once there are two parts. With no content at all no branch applies and the
// values reset by FillMessage stand.
void TIdMessageBuilderHtml::ComposeHeaders(TIdMessage& aMsg)
{
    bool plain = !PlainText.Empty(), html = !Html.Empty();
    if (!Attachments.Empty()) {
        TIdCustomMessageBuilder::ComposeHeaders(aMsg);
    } else if (plain && !html) {
        aMsg.SetContentType("text/plain");
        aMsg.CharSet = PlainTextCharSet;
        aMsg.ContentTransferEncoding = PlainTextContentTransfer;
    } else if (html && !plain && HtmlFiles.Empty()) {
        aMsg.SetContentType("text/html");
        aMsg.CharSet = HtmlCharSet;
        aMsg.ContentTransferEncoding = HtmlContentTransfer;
    } else if (html) {
        // Reached with text beside the HTML, or with HTML files alone, where ComposeBody has added
        // the viewer notice as the plain alternative. Charset and encoding belong to the parts
        // here, so the message's own are cleared.
        aMsg.SetContentType("multipart/alternative");
        aMsg.CharSet.clear();
        aMsg.ContentTransferEncoding.clear();
    }
}
