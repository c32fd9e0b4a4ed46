/*
 * Holds one mail as a raw stream, a parsed message and a builder, and converts between them.
 * Loading goes from stream or file to the message and then the builder; saving goes back the same
 * way. For viewing and editing, the builder's body becomes an HTML string or temporary file whose
 * pictures are local paths, and that file can be read back into the builder. The forms don't
 * follow each other by themselves: after a change the matching conversion must be called.
 */
#include "Business/AccountMail/MailRaw.h"

#include "Business/AccountMail/TempFileManager.h"
#include "Platform/HtmlDocument.h"
#include "ThirdPatch/MessageClient.h"

#include <fstream>

using namespace mailfiles;

void UseUtf8Headers(TIdMessage& aMsg)
{
    // "B" selects base64 for encoded header words.
    aMsg.OnInitializeISO = [](char& aHeaderEncoding, std::string& aCharSet) {
        aHeaderEncoding = 'B';
        aCharSet = "utf-8";
    };
}

std::string TTempFilenameBuilder::GetTempFilename(const std::string& aBaseFileName)
{
    const TTempFileManager* manager = FManager ? FManager : TTempFileManager::TempFileManager();
    if (!manager)
        throw EInvalidPointer();
    return manager->CreateTempFile(aBaseFileName, true);
}

TRcMailRaw::TRcMailRaw(const TTempFileManager* aManager) : FManager(aManager)
{
    // FManager is already set here, so Manager() can choose between it and the shared one; with
    // neither, construction raises.
    FMsg.AttachmentTempDirectory = Manager().TempFolder();
    UseUtf8Headers(FMsg);
    FLocalFiles.AllowCanonicalFolder(Manager().CanonicalTempFolder());
}

const TTempFileManager& TRcMailRaw::Manager() const
{
    const TTempFileManager* manager = FManager ? FManager : TTempFileManager::TempFileManager();
    if (!manager)
        throw EInvalidPointer();
    return *manager;
}

void TRcMailRaw::RawStreamLoadFromFile(const std::string& aFileName)
{
    std::ifstream file(aFileName, std::ios::binary);
    if (!file)
        throw EQuendleError("文件(" + aFileName + ")不存在");
    FRawStream.str(std::string());
    // Flags left by earlier reading must go first, or the insertion below would write nothing.
    FRawStream.clear();
    FRawStream << file.rdbuf();
    // Inserting an empty file sets failbit, and seekg does nothing on a failed stream.
    FRawStream.clear();
    FRawStream.seekg(0);
}

void TRcMailRaw::RawStreamSaveToFile(const std::string& aFileName)
{
    FRawStream.clear();
    FRawStream.seekg(0);
    WriteUtf8File(aFileName, FRawStream.str(), false);
    FRawStream.seekg(0);
}

void TRcMailRaw::RawStreamToMessageAndBuilder()
{
    FRawStream.clear();
    FRawStream.seekg(0);
    TIdMessageClient::LoadMessageFromStream(FMsg, FRawStream);
    // Parsing moves the read position and may set end-of-file, so the stream is rewound for the
    // next reader.
    FRawStream.clear();
    FRawStream.seekg(0);
    auto namer = MakeRc<TTempFilenameBuilder>(&Manager());
    FBuilder.InitByIdMessage(FMsg, namer.Get());
}

void TRcMailRaw::RawFileToMessageAndBuilder(const std::string& aFileName)
{
    std::ifstream file(aFileName, std::ios::binary);
    if (!file)
        throw EQuendleError("文件(" + aFileName + ")不存在");
    // The message is read straight from the file and the raw stream stays empty, so it can't be
    // saved from until it is filled again. A file that can't be opened raises before this and
    // changes nothing.
    FRawStream.str(std::string());
    FRawStream.clear();
    TIdMessageClient::LoadMessageFromStream(FMsg, file);
    auto namer = MakeRc<TTempFilenameBuilder>(&Manager());
    FBuilder.InitByIdMessage(FMsg, namer.Get());
}

void TRcMailRaw::FillMessageFromBuilder()
{
    // Any plain text in the builder is lost here and replaced by the viewer notice, so the body
    // has to be in Html before a save.
    FBuilder.PlainText.Clear();
    FBuilder.PlainText.Add(FBuilder.HtmlViewerNeededMsg);
    FBuilder.FillMessage(&FMsg);
    for (std::size_t i = 0; i < FMsg.MessageParts.Count(); ++i) {
        TIdMessagePart& part = FMsg.MessageParts[i];
        // Only named attachments are changed; one without a Name keeps the FileName it has.
        if (part.PartType() == mptAttachment && !part.Name.empty())
            part.FileName = part.Name;
    }
}

void TRcMailRaw::MessageAndBuilderToRawFile(const std::string& aFileName)
{
    FillMessageFromBuilder();
    // The message's own file form is the stored form, Bcc included.
    FMsg.SaveToFile(aFileName);
    // The file now holds the mail, so an older raw stream is dropped rather than left out of step.
    FRawStream.str(std::string());
    FRawStream.clear();
}

void TRcMailRaw::MessageAndBuilderToRawStream()
{
    FillMessageFromBuilder();
    std::ostringstream out;
    FMsg.SaveToFileStream(out, false);
    FRawStream.str(out.str());
    FRawStream.clear();
    FRawStream.seekg(0);
}

// The index HTML string, its file name and the allowed local files are not reset here.
void TRcMailRaw::Clear()
{
    FRawStream.str(std::string());
    FRawStream.clear();
    FMsg.Clear();
    FBuilder.Clear();
}

// HTML is taken as it is. Otherwise each plain line becomes an escaped block, "a<b" giving
// "<div>a&lt;b</div>", and no lines give an empty string.
void TRcMailRaw::BuilderToIndexHtmlStringWithCid()
{
    if (!FBuilder.Html.Empty()) {
        FIndexHtmlString = FBuilder.Html.Text();
        return;
    }
    FIndexHtmlString.clear();
    for (const auto& line : FBuilder.PlainText)
        FIndexHtmlString += "<div>" + HtmlEscape(line) + "</div>\r\n";
}

void TRcMailRaw::BuilderToIndexHtmlString()
{
    BuilderToIndexHtmlStringWithCid();
    // In a body made from plain lines "cid:" is ordinary text and must not be replaced.
    if (FBuilder.Html.Empty())
        return;
    std::vector<std::pair<std::string, std::string>> paths;
    for (std::size_t i = 0; i < FBuilder.HtmlFiles.Count(); ++i) {
        const TIdMessageBuilderAttachment& item = FBuilder.HtmlFiles[i];
        std::string id = ContentIdCore(item.ContentID);
        // A part whose file is gone is left out, so its reference keeps the "cid:" form.
        if (!item.FileName.empty() && !id.empty() && FileExists(item.FileName))
            paths.emplace_back(id, item.FileName);
    }
    FIndexHtmlString = ReplaceCidReferences(FIndexHtmlString, paths, false);
}

void TRcMailRaw::BuilderToIndexHtmlFileName()
{
    BuilderToIndexHtmlString();
    std::string subject = textutil::Trim(FMsg.Subject);
    FIndexHtmlFileName =
        Manager().CreateTempFile(subject.empty() ? "index.html" : subject + "_index.html", true);
    // The byte-order mark makes a browser read the file as UTF-8; ReadUtf8File drops it again on
    // the way back.
    WriteUtf8File(FIndexHtmlFileName, FIndexHtmlString, true);
}

void TRcMailRaw::IndexHtmlFileNameToBuilder(const std::string& aLocalPathBase)
{
    FIndexHtmlFileNameToBuilderaLocalPathBase = aLocalPathBase;
    if (!aLocalPathBase.empty() && aLocalPathBase.back() != '/')
        FIndexHtmlFileNameToBuilderaLocalPathBase += '/';
    FBuilder.PlainText.Clear();
    FBuilder.HtmlCharSet = "utf-8";
    FBuilder.HtmlContentTransfer = "base64";
    // The picture list is built anew from the file, so parts the edited HTML no longer names
    // disappear. Without a file the body ends up empty.
    FBuilder.HtmlFiles.Clear();
    if (!FileExists(FIndexHtmlFileName)) {
        FBuilder.Html.Clear();
        return;
    }
    THtmlDocument doc(ReadUtf8File(FIndexHtmlFileName));
    ReferLocalPicturesByCid(doc, FIndexHtmlFileNameToBuilderaLocalPathBase, FLocalFiles,
                            [&](const std::string& aPath, const std::string& aContentId) {
                                auto& item = FBuilder.HtmlFiles.Add(aPath, aContentId);
                                // Only the last part of the path becomes the name, which keeps the
                                // local folder out of it.
                                item.Name = FileNamePart(aPath);
                            });
    FBuilder.Html = TIdStringList(textutil::SplitLines(doc.OuterHtml()));
}

// A missing header counts as true; a present one counts only when it is exactly "true".
bool TRcMailRaw::NeedTranslateOf(const TIdHeaderList& aHeaders)
{
    if (!aHeaders.Has(NeedTranslateHeader))
        return true;
    return aHeaders.Values(NeedTranslateHeader) == "true";
}

bool TRcMailRaw::GetBuilderAttachmentNeedTranslate(std::size_t aIndex) const
{
    return NeedTranslateOf(FBuilder.Attachments[aIndex].ExtraHeaders);
}

void TRcMailRaw::SetBuilderAttachmentNeedTranslate(std::size_t aIndex, bool aNeedTranslate)
{
    // False is written out as well, because a missing header would read back as true. The index
    // must be below the number of attachments.
    FBuilder.Attachments[aIndex].ExtraHeaders.SetValue(NeedTranslateHeader, aNeedTranslate ? "true" : "false");
}
