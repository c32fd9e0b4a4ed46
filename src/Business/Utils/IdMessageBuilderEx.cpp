#include "Business/Utils/IdMessageBuilderEx.h"

#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Platform/Assertion.h"
#include "Platform/FileOutStream.h"
#include "Platform/SafeFileName.h"
#include "Platform/Utf.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailText.h"

#include <filesystem>
#include <fstream>
#include <span>

using namespace mailtext;
using namespace textutil;

namespace {

const char* const SourceName = "src\\Business\\Utils\\uBusiness.Utils.IdMessageBuilderEx";
// The line the namer check has always been reported at.
constexpr int EmptyPathLine = 192;
// Deeper than the reader ever nests; a guard against a part list that loops.
constexpr int MaxWalkDepth = 128;

// Calls aVisit(part, index) for each part directly under aParent (-1: the message itself), unless
// the walk is already too deep.
template <class F> void ForEachChildPart(TIdMessage& aMsg, int aParent, int aDepth, F aVisit)
{
    if (aDepth > MaxWalkDepth)
        return;
    for (std::size_t i = 0; i < aMsg.MessageParts.Count(); ++i) {
        TIdMessagePart& part = aMsg.MessageParts[i];
        if (part.ParentPart != aParent || static_cast<int>(i) == aParent)
            continue;
        aVisit(part, static_cast<int>(i));
    }
}

std::string DataOf(TIdAttachment& aPart)
{
    std::ostringstream data;
    aPart.SaveToStream(data);
    return data.str();
}

// Only the header block is read: a forwarded mail of many megabytes is not copied for its subject.
void ReadHeadersOf(TIdAttachment& aPart, TIdMessage& aMsg)
{
    std::istream& data = aPart.OpenLoadStream();
    try {
        aMsg.LoadFromStream(data, true);
    } catch (...) {
        aPart.CloseLoadStream();
        throw;
    }
    aPart.CloseLoadStream();
}

std::string BodyBytes(const TIdText& aPart) { return aPart.Body.Text(); }

std::int64_t SizeOf(const TIdMessageBuilderAttachments& aItems)
{
    std::int64_t total = 0;
    for (std::size_t i = 0; i < aItems.Count(); ++i) {
        const TIdMessageBuilderAttachment& item = aItems[i];
        if (item.Data) {
            std::istream& data = *item.Data;
            std::streampos keep = data.tellg();
            data.clear();
            data.seekg(0, std::ios::end);
            std::streampos end = data.tellg();
            data.clear();
            data.seekg(keep);
            if (end > 0)
                total += static_cast<std::int64_t>(end);
        } else {
            std::error_code error;
            auto size = std::filesystem::file_size(item.FileName, error);
            if (!error)
                total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

} // namespace

bool MediaTypeIs(std::string_view aContentType, std::string_view aPattern)
{
    std::string media = mailheader::ExtractHeaderItem(aContentType);
    if (aPattern.find('/') == std::string_view::npos)
        return SameText(media.substr(0, media.find('/')), aPattern);
    return SameText(media, aPattern);
}

TIdMessageBuilderHtmlEx::TIdMessageBuilderHtmlEx()
{
    if (TConfigManager* config = TConfigManager::ConfigManager(); config && !config->DesPromotionKey().empty())
        PromotionKey = config->DesPromotionKey();
}

void TIdMessageBuilderHtmlEx::Clear()
{
    FMemoryStreamList.clear();
    TIdMessageBuilderHtml::Clear();
}

std::int64_t TIdMessageBuilderHtmlEx::AttachmentsSize() const { return SizeOf(Attachments); }
std::int64_t TIdMessageBuilderHtmlEx::HtmlFilesSize() const { return SizeOf(HtmlFiles); }

std::string TIdMessageBuilderHtmlEx::EncipherPromotion(const std::string& aHtml, const std::string& aKey)
{
    std::string bytes = aHtml;
    if (bytes.size() % 8 != 0)
        bytes.append(8 - bytes.size() % 8, ' ');
    std::ostringstream out;
    DesEncryptStrToStream(bytes, aKey, out);
    return out.str();
}

void TIdMessageBuilderHtmlEx::ComposeHtml(TIdMessage& aMsg, int aParent)
{
    if (Trim(PromotHtml).empty()) {
        TIdMessageBuilderHtml::ComposeHtml(aMsg, aParent);
        return;
    }
    // The promotion alternative takes the place of the HTML, inside the related part when there is
    // one, so the files stay children of the related part: under the alternative, other readers
    // would take a picture for the preferred form of the text.
    const int inner = AddContainerPart(aMsg, "multipart/alternative", aParent);
    TIdText& shown = AddTextPart(aMsg, "text/html", inner);
    shown.Body = TIdStringList(SplitLines(PromotHtml));
    shown.CharSet = HtmlCharSet;
    shown.SetContentTransfer(HtmlContentTransfer);
    auto& payload = aMsg.MessageParts.Add<TIdAttachmentMemory>(EncipherPromotion(Html.Text(), PromotionKey));
    payload.ParentPart = inner;
    payload.SetContentType(PromotionPartType);
    payload.SetContentDisposition("inline");
    payload.FileName = PromotionPartFileName;
}

void TIdMessageBuilderHtmlEx::ComposeHeaders(TIdMessage& aMsg)
{
    TIdMessageBuilderHtml::ComposeHeaders(aMsg);
    if (!ReportMessageId.empty())
        aMsg.SetContentType(ReportContentType);
}

// ---- reading ----

// What the reader does with one part of a container.
enum class TPartRoute
{
    Skip,
    Save,
    Html,
    Plain,
    Promotion,
    Receipt,
    Embedded,
    Alternative,
    Related,
    Mixed
};

// One row of how a kind of container hands on its parts. The rows are tried in order and the
// first that matches wins; a part no row matches is stored (SavePartToBuilder). An empty pattern
// matches every part of the row's side (attachments or the others).
struct TPartRule
{
    bool Attachment; // the row is for attachment parts, else for the others
    std::string_view Pattern;
    TPartRoute Route;
};

namespace {

constexpr TPartRule AlternativeRules[] = {
    {true, PromotionPartType, TPartRoute::Promotion},
    {false, "text/html", TPartRoute::Html},
    {false, "text", TPartRoute::Plain},
    {false, "multipart/related", TPartRoute::Related},
    {false, "multipart", TPartRoute::Mixed},
};

// A read receipt keeps only its notification among the attachments.
constexpr TPartRule ReportRules[] = {
    {true, "message/disposition-notification", TPartRoute::Receipt},
    {true, "", TPartRoute::Skip},
    {false, "text/html", TPartRoute::Html},
    {false, "text", TPartRoute::Plain},
    {false, "multipart/alternative", TPartRoute::Alternative},
    {false, "multipart", TPartRoute::Mixed},
};

constexpr TPartRule MixedRules[] = {
    {true, "message/delivery-status", TPartRoute::Skip},
    {true, "message/rfc822", TPartRoute::Embedded},
    {true, PromotionPartType, TPartRoute::Promotion},
    {false, "text/html", TPartRoute::Html},
    {false, "text", TPartRoute::Plain},
    {false, "multipart/alternative", TPartRoute::Alternative},
    {false, "multipart/related", TPartRoute::Related},
    {false, "multipart", TPartRoute::Mixed},
};

// Inside a related part only the HTML is text: a plain-text part is one of its files.
constexpr TPartRule RelatedRules[] = {
    {false, "text/html", TPartRoute::Html},
    {false, "multipart/alternative", TPartRoute::Alternative},
    {false, "multipart", TPartRoute::Mixed},
};

TPartRoute RouteOf(std::span<const TPartRule> aRules, TIdMessagePart& aPart)
{
    const bool attachment = aPart.PartType() == mptAttachment;
    const std::string type = aPart.ContentType();
    for (const TPartRule& rule : aRules)
        if (rule.Attachment == attachment && (rule.Pattern.empty() || MediaTypeIs(type, rule.Pattern)))
            return rule.Route;
    return TPartRoute::Save;
}

} // namespace

void TIdMessageBuilderHtmlEx::InitByIdMessage(TIdMessage& aIdMessage,
                                              IMessageBuilderTempFilenameBuilder* aTempFilenameBuilder)
{
    struct TKeep
    {
        IMessageBuilderTempFilenameBuilder*& Field;
        ~TKeep() { Field = nullptr; }
    } keep{FTempFilenameBuilder};
    FTempFilenameBuilder = aTempFilenameBuilder;
    Clear();
    const std::string& type = aIdMessage.ContentType();
    if (aIdMessage.MessageParts.Count() > 0) {
        if (MediaTypeIs(type, "multipart/related"))
            LoadParts(aIdMessage, -1, 0, RelatedRules);
        else if (MediaTypeIs(type, "multipart/alternative"))
            LoadParts(aIdMessage, -1, 0, AlternativeRules);
        else if (MediaTypeIs(type, "multipart/report"))
            LoadParts(aIdMessage, -1, 0, ReportRules);
        else
            // Any other multipart, and also a mail that is only one attachment (a single-part PDF
            // or picture, whose part hangs under its own type): nothing received is lost.
            LoadParts(aIdMessage, -1, 0, MixedRules);
        // A body beside the parts (a plain-text mail with uuencoded files) is the text.
        if (PlainText.Empty() && Html.Empty() && !aIdMessage.IsBodyEmpty()) {
            PlainText = aIdMessage.Body;
            PlainTextCharSet = aIdMessage.CharSet;
        }
    } else if (MediaTypeIs(type, "text/html")) {
        Html = aIdMessage.Body;
        HtmlCharSet = aIdMessage.CharSet;
        HtmlContentTransfer = aIdMessage.ContentTransferEncoding;
    } else if (MediaTypeIs(type, "text")) {
        PlainText = aIdMessage.Body;
        PlainTextCharSet = aIdMessage.CharSet;
        PlainTextContentTransfer = aIdMessage.ContentTransferEncoding;
    }
}

void TIdMessageBuilderHtmlEx::TakeHtml(TIdMessagePart& aPart)
{
    auto text = dynamic_cast<TIdText*>(&aPart);
    if (text && Html.Empty()) {
        Html = text->Body;
        HtmlCharSet = aPart.CharSet;
        HtmlContentTransfer = aPart.ContentTransfer();
    } else {
        SavePartToBuilder(aPart);
    }
}

void TIdMessageBuilderHtmlEx::TakePlain(TIdMessagePart& aPart)
{
    auto text = dynamic_cast<TIdText*>(&aPart);
    if (text && PlainText.Empty()) {
        PlainText = text->Body;
        PlainTextCharSet = aPart.CharSet;
        PlainTextContentTransfer = aPart.ContentTransfer();
    } else {
        SavePartToBuilder(aPart);
    }
}

void TIdMessageBuilderHtmlEx::LoadParts(TIdMessage& aMsg, int aParent, int aDepth,
                                        std::span<const TPartRule> aRules)
{
    ForEachChildPart(aMsg, aParent, aDepth, [&](TIdMessagePart& part, int i) {
        switch (RouteOf(aRules, part)) {
        case TPartRoute::Skip:
            break;
        case TPartRoute::Save:
            SavePartToBuilder(part);
            break;
        case TPartRoute::Html:
            TakeHtml(part);
            break;
        case TPartRoute::Plain:
            TakePlain(part);
            break;
        case TPartRoute::Promotion:
            LoadPromotPart(part);
            break;
        case TPartRoute::Receipt:
            LoadReceiptPart(part);
            break;
        case TPartRoute::Embedded:
            LoadEmbeddedMessagePart(part);
            break;
        case TPartRoute::Alternative:
            LoadParts(aMsg, i, aDepth + 1, AlternativeRules);
            break;
        case TPartRoute::Related:
            LoadParts(aMsg, i, aDepth + 1, RelatedRules);
            break;
        case TPartRoute::Mixed:
            LoadParts(aMsg, i, aDepth + 1, MixedRules);
            break;
        }
    });
}

void TIdMessageBuilderHtmlEx::SavePartToBuilder(TIdMessagePart& aPart, const std::string& aName)
{
    auto text = dynamic_cast<TIdText*>(&aPart);
    auto attachment = dynamic_cast<TIdAttachment*>(&aPart);
    std::string path;
    std::stringstream* stream = nullptr;
    // A part known only by its Content-ID is named after the id itself, made a safe file name.
    const std::string idName = aPart.Name.empty() && aPart.FileName.empty() && !aPart.ContentID().empty()
                                   ? SafeFileName(ContentIdCore(aPart.ContentID()))
                                   : std::string();
    if (FTempFilenameBuilder) {
        std::string name = !aName.empty()            ? aName
                           : !aPart.Name.empty()     ? aPart.Name
                           : !aPart.FileName.empty() ? aPart.FileName
                                                     : idName;
        path = FTempFilenameBuilder->GetTempFilename(name);
        QuendleAssert(!path.empty(), SourceName, EmptyPathLine);
        // A decoded attachment already lies in a temporary file of its own: renamed, not copied.
        if (!attachment || !attachment->MoveToFile(path)) {
            TFileOutStream file(path);
            if (!file)
                throw EQuendleError("文件(" + path + ")不能写入");
            if (text)
                file << BodyBytes(*text);
            else if (attachment)
                attachment->SaveToStream(file);
            file.close();
            if (file.fail())
                throw EQuendleError("文件(" + path + ")不能写入");
        }
    } else {
        FMemoryStreamList.push_back(std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary));
        stream = FMemoryStreamList.back().get();
        if (text)
            *stream << BodyBytes(*text);
        else if (attachment)
            attachment->SaveToStream(*stream);
        stream->clear();
        stream->seekg(0);
    }
    std::string contentId = aPart.ContentID();
    auto fill = [&](TIdMessageBuilderAttachment& aItem) {
        aItem.Name = !aPart.Name.empty()       ? aPart.Name
                     : !aPart.FileName.empty() ? aPart.FileName
                     : !idName.empty()         ? idName
                     : stream                  ? std::string()
                                               : FileNamePart(path);
        aItem.ExtraHeaders = aPart.ExtraHeaders();
    };
    if (!contentId.empty()) {
        auto& item = stream ? HtmlFiles.Add(stream, aPart.ContentType(), contentId) : HtmlFiles.Add(path, contentId);
        fill(item);
    }
    std::string disposition = mailheader::ExtractHeaderItem(aPart.Headers().Values("Content-Disposition"));
    if (contentId.empty() || SameText(disposition, "attachment")) {
        auto& item = stream ? Attachments.Add(stream, aPart.ContentType()) : Attachments.Add(path);
        fill(item);
    }
}

void TIdMessageBuilderHtmlEx::LoadPromotPart(TIdMessagePart& aPart)
{
    auto attachment = dynamic_cast<TIdAttachment*>(&aPart);
    if (!attachment)
        return;
    std::string cipher = DataOf(*attachment);
    std::string html;
    try {
        html = DesDecryptStr(cipher, PromotionKey);
    } catch (const EQuendleError& e) {
        // A damaged payload: the page meant for other readers stays the body.
        TLog::O(lolWorn, "Promotion part of {} bytes cannot be deciphered: {}", cipher.size(), e.what());
        return;
    }
    if (html.empty())
        return;
    Html = TIdStringList(SplitLines(MakeValidUtf8(html)));
    HtmlCharSet = aPart.CharSet;
    HtmlContentTransfer = aPart.ContentTransfer();
}

void TIdMessageBuilderHtmlEx::LoadEmbeddedMessagePart(TIdMessagePart& aPart)
{
    auto attachment = dynamic_cast<TIdAttachment*>(&aPart);
    if (!attachment)
        return;
    TIdMessage inner;
    ReadHeadersOf(*attachment, inner);
    std::string name = Trim(inner.Subject);
    if (name.empty())
        name = "empty_subject";
    if (!(name.size() >= 4 && SameText(name.substr(name.size() - 4), ".eml")))
        name += ".eml";
    if (aPart.Name.empty() && aPart.FileName.empty())
        aPart.FileName = name;
    SavePartToBuilder(aPart, name);
}

void TIdMessageBuilderHtmlEx::LoadReceiptPart(TIdMessagePart& aPart)
{
    auto attachment = dynamic_cast<TIdAttachment*>(&aPart);
    if (!attachment)
        return;
    TIdMessage receipt;
    ReadHeadersOf(*attachment, receipt);
    for (const auto& line : receipt.Headers.Lines()) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Trimmed: the id is compared with Message-IDs later.
        if (SameText(Trim(line.substr(0, colon)), "Original-Message-ID")) {
            ReportMessageId = Trim(line.substr(colon + 1));
            break;
        }
    }
}
