/*
 * Keeps a mail as separate working files (headers, an HTML body with cid references, a second body
 * with local picture paths, inline files, attachments) beside the raw message, and converts in
 * both directions. BuildOther starts from the raw file and splits it into parts; BuildRaw starts
 * from the parts and composes a new raw message. Each part is a file object that either holds its
 * content in memory or names a file on disk, and moves from memory to disk once a path is asked
 * for. Names for new files come from the mail's subject, so the header must be loaded before
 * subject-based names are taken from it.
 */
#include "Business/AccountMail/MailComplex.h"

#include "Business/AccountMail/MailRaw.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Core/Log.h"
#include "Platform/Assertion.h"
#include "Platform/FileOutStream.h"
#include "Platform/Guid.h"
#include "Platform/HtmlDocument.h"
#include "Platform/SafeFileName.h"
#include "ThirdPatch/IdMessageBuilder.h"
#include "ThirdPatch/MessageClient.h"

#include <map>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace mailfiles;

namespace {

const char* const SourceName = "src\\Business\\AccountMail\\uBusiness.Mail.Complex";

} // namespace

// ---- files ----

const std::string& TRcMailComplexFile::FileName() const
{
    // Asking for the name has a side effect: held content is written to a temp file first and then
    // dropped from memory, so later calls just return the path. Use InMemory or IsSet to look at
    // the state without causing a write. FLock is not recursive, so this must not be called while
    // holding it.
    std::lock_guard<std::mutex> lock(FLock);
    if (FContent) {
        std::string path = FManager->TakeTempFileForRewrite(FBaseName, true);
        // Throws before either field changes, so after a failed write the content is still held
        // and another call can try again.
        if (!WriteWholeFile(path, *FContent))
            throw EQuendleError("文件(" + path + ")不能写入");
        FFileName = std::move(path);
        FContent.reset();
    }
    return FFileName;
}

// An open stream belongs to the current path, so a rename under it is refused. Held content is
// discarded without being written, and an empty name leaves the object unset.
void TRcMailComplexFile::SetFileName(const std::string& aFileName)
{
    if (FAsStream)
        throw EQuendleError("不允许在打开流的时候改变文件名！");
    std::lock_guard<std::mutex> lock(FLock);
    FContent.reset();
    FFileName = aFileName;
}

// The name and the content exclude each other: the path is cleared here, and aBaseName serves only
// when FileName or PrepareStream needs a temp file. The manager is kept as a plain pointer for
// that moment, so it must outlive the held content.
void TRcMailComplexFile::HoldInMemory(std::string aContent, std::string aBaseName, const TTempFileManager& aManager)
{
    if (FAsStream)
        throw EQuendleError("不允许在打开流的时候改变文件名！");
    std::lock_guard<std::mutex> lock(FLock);
    FFileName.clear();
    FContent = std::move(aContent);
    FBaseName = std::move(aBaseName);
    FManager = &aManager;
}

bool TRcMailComplexFile::InMemory() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FContent.has_value();
}

// Tells whether something was assigned, not whether the file is there: a path whose file is gone
// still counts as set, while Exists would be false. Held content counts even when it is zero bytes
// long.
bool TRcMailComplexFile::IsSet() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FContent || !FFileName.empty();
}

// Reads without forcing held content to disk. A file that cannot be read gives an empty string, so
// a caller that must tell missing from empty has to ask Exists as well.
std::string TRcMailComplexFile::ReadAll() const
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FContent)
            return *FContent;
        // The path is copied out so that the disk read happens with the lock released.
        path = FFileName;
    }
    return ReadWholeFile(path).value_or(std::string());
}

// False means nothing is held and nothing was changed; the caller then has to write to the file
// itself, as WriteHtmlContent does.
bool TRcMailComplexFile::ReplaceHeld(std::string aContent)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (!FContent)
        return false;
    FContent = std::move(aContent);
    return true;
}

void TRcMailComplexFile::Recycle(const TTempFileManager& aManager)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Held content never got a path, so there is only memory to release and no file to hand back
    // to the manager.
    if (!FContent)
        aManager.Recycle(FFileName);
    FContent.reset();
    FFileName.clear();
}

// First half of a pair: the caller writes to the returned stream and then calls FinishStream.
// Until then SetFileName and HoldInMemory throw, because FAsStream is set.
std::ostream& TRcMailComplexFile::PrepareStream()
{
    {
        // Rewritten whole: what is held needs no writing out first.
        std::lock_guard<std::mutex> lock(FLock);
        if (FContent) {
            FFileName = FManager->TakeTempFileForRewrite(FBaseName, true);
            FContent.reset();
        }
    }
    // Opening with trunc empties the old file at once, so the earlier content is gone even if the
    // writing later stops halfway.
    FAsStream = std::make_unique<std::fstream>(FFileName, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!*FAsStream) {
        // Reset before throwing, otherwise the failed stream would keep blocking SetFileName and
        // HoldInMemory.
        FAsStream.reset();
        throw EQuendleError("文件(" + FFileName + ")不能写入");
    }
    return *FAsStream;
}

void TRcMailComplexFile::FinishStream()
{
    if (!FAsStream)
        throw EQuendleError("没有打开流");
    FAsStream->close();
    // Closing flushes the last buffer, so an error such as a full disk may show up only now. The
    // state has to be read between the close and the reset.
    bool failed = FAsStream->fail();
    FAsStream.reset();
    if (failed)
        throw EQuendleError("文件(" + FFileName + ")不能写入");
}

std::istream& TRcMailComplexFile::OpenStream()
{
    // A file stream needs a real path, so held content goes to disk here. FileName and Exists each
    // take the lock themselves, which is why none is held in this method.
    const std::string& path = FileName();
    if (!Exists())
        throw EQuendleError("文件(" + path + ")不存在");
    FAsStream = std::make_unique<std::fstream>(path, std::ios::in | std::ios::binary);
    if (!*FAsStream) {
        FAsStream.reset();
        throw EQuendleError("文件(" + path + ")不存在");
    }
    return *FAsStream;
}

void TRcMailComplexFile::CloseStream()
{
    if (!FAsStream)
        throw EQuendleError("没有打开流");
    // Destroying the stream closes it. Nothing was written through it, so there is no write error
    // to look for, unlike in FinishStream.
    FAsStream.reset();
}

bool TRcMailComplexFile::Exists() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FContent || mailfiles::FileExists(FFileName);
}

// Held content reports its byte count and a file its size on disk. A missing or unreadable file
// gives 0, the same as an empty one, which lets WriteRaw add up parts without handling errors.
std::int64_t TRcMailComplexFile::FileSize() const
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FContent)
        return static_cast<std::int64_t>(FContent->size());
    std::error_code error;
    auto size = fs::file_size(FFileName, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Separates "no usable raw message" (-1) from "an empty one" (0): with the valid flag off the
// result is -1 even when the file exists.
std::int64_t TRcMailComplexRawFile::Size() const
{
    if (!FValid || !Exists())
        return -1;
    return FileSize();
}

namespace {

const char* const Utf8Bom = "\xEF\xBB\xBF";

} // namespace

std::string TRcMailComplexHtmlBodyFile::ReadHtmlContent() const
{
    std::string text = ReadAll();
    // Compares at most three bytes, so text shorter than the mark simply does not match. The bytes
    // EF BB BF 3C 70 3E come back as "<p>".
    if (text.compare(0, 3, Utf8Bom) == 0)
        text.erase(0, 3);
    return text;
}

void TRcMailComplexHtmlBodyFile::WriteHtmlContent(const std::string& aHtml)
{
    // Held content takes the mark as part of its bytes, so an empty page is held as three bytes,
    // not zero. ReadHtmlContent removes it again, and callers on both sides see plain HTML.
    if (ReplaceHeld(Utf8Bom + aHtml))
        return;
    WriteUtf8File(FileName(), aHtml, true);
}

// ---- complex ----

TRcMailComplex::TRcMailComplex(const TTempFileManager* aManager)
    : FManager(aManager), FNamer(MakeRc<TSimpleMakeTempFilenameImpl>(aManager)),
      FMsgHeader(MakeRc<TRcMailComplexFile>()), FHtmlBody(MakeRc<TRcMailComplexHtmlBodyFile>()),
      FNoCidHtmlBody(MakeRc<TRcMailComplexHtmlBodyFile>()), FHtmlFileList(MakeRc<TRcMailComplexHtmlFileList>()),
      FAttachmentFileList(MakeRc<TRcMailComplexAttachmentFileList>()), FRaw(MakeRc<TRcMailComplexRawFile>())
{
    // Manager() throws when neither aManager nor the global manager exists, so such an object
    // cannot be constructed at all.
    FMessageHeader.AttachmentTempDirectory = Manager().TempFolder();
    UseUtf8Headers(FMessageHeader);
    // Lets local pictures from the temp folder be picked up when MakeCidHtmlBodyByNoCidHtmlBody
    // looks for files to embed.
    FLocalFiles.AllowCanonicalFolder(Manager().CanonicalTempFolder());
}

TRcMailComplex::~TRcMailComplex() = default;

const TTempFileManager& TRcMailComplex::Manager() const
{
    // The global manager is looked up on each call and not stored, so an object built without its
    // own manager follows whichever one is current.
    const TTempFileManager* manager = FManager ? FManager : TTempFileManager::TempFileManager();
    if (!manager)
        throw EInvalidPointer();
    return *manager;
}

std::string TRcMailComplex::GetTempFileName(const std::string& aBaseFileName) const
{
    return FNamer->GetTempFileName(aBaseFileName, true);
}

std::string TRcMailComplex::GetRewriteTempFileName(const std::string& aBaseFileName) const
{
    return Manager().TakeTempFileForRewrite(aBaseFileName, true);
}

// Hands back the files and empties the object. The lists are cleared only after their entries are
// recycled, since the entries hold the paths. The raw message goes too, so its valid flag is
// dropped with it.
void TRcMailComplex::RecycleWorkingFiles()
{
    const TTempFileManager& manager = Manager();
    for (TRcMailComplexFile* file : {static_cast<TRcMailComplexFile*>(FMsgHeader.Get()),
                                     static_cast<TRcMailComplexFile*>(FHtmlBody.Get()),
                                     static_cast<TRcMailComplexFile*>(FNoCidHtmlBody.Get()),
                                     static_cast<TRcMailComplexFile*>(FRaw.Get())})
        file->Recycle(manager);
    FRaw->SetValid(false);
    for (TRcMailComplexHtmlFile* file : *FHtmlFileList)
        file->Recycle(manager);
    for (TRcMailComplexAttachmentFile* file : *FAttachmentFileList)
        file->Recycle(manager);
    FHtmlFileList->Clear();
    FAttachmentFileList->Clear();
}

std::string TRcMailComplex::Subject() const
{
    return textutil::Trim(FMessageHeader.Subject);
}

std::string TRcMailComplex::SubjectFileName(const std::string& aSubject, std::string_view aExtension)
{
    // The subject is the mail's text: "/" and the like never reach a path or a stored name.
    const std::string fallback = "empty_subject" + std::string(aExtension);
    // Trimmed first, so a subject of blanks counts as empty. With ".eml", " Offer " asks for
    // "Offer.eml" and "   " gives "empty_subject.eml", which is also the fallback handed to
    // SafeFileName.
    const std::string subject = textutil::Trim(aSubject);
    return subject.empty() ? fallback : SafeFileName(subject + std::string(aExtension), fallback);
}
std::string TRcMailComplex::GetMsgHeaderFile() const
{
    return SubjectFileName(Subject(), ".msgh");
}
std::string TRcMailComplex::GetMessageHeaderFileName() const { return GetMsgHeaderFile(); }
std::string TRcMailComplex::GetHtmlBodyFileName() const
{
    return SubjectFileName(Subject(), ".html");
}
std::string TRcMailComplex::GetNoCidHtmlBodyFileName() const { return GetHtmlBodyFileName(); }
std::string TRcMailComplex::GetRawFileName() const
{
    return SubjectFileName(Subject(), ".eml");
}

// Forgets the parts without recycling their files. FRaw is left alone on purpose of its callers:
// KeepUnreadable still needs the raw path after this call, and the BuildEmpty methods set FRaw
// themselves.
void TRcMailComplex::ResetFiles()
{
    FMsgHeader->SetFileName("");
    FHtmlBody->SetFileName("");
    FNoCidHtmlBody->SetFileName("");
    FHtmlFileList->Clear();
    FAttachmentFileList->Clear();
}

void TRcMailComplex::MessageHeaderSaveToFile()
{
    // A header that is in memory stays there: it is held again with fresh text and a name from the
    // present subject. A header on disk is rewritten under its existing path, even if the subject
    // has changed since.
    if (FMsgHeader->InMemory()) {
        std::ostringstream header;
        FMessageHeader.SaveInFileForm(header, true);
        FMsgHeader->HoldInMemory(std::move(header).str(), GetMsgHeaderFile(), Manager());
        return;
    }
    if (!FMsgHeader->IsSet())
        FMsgHeader->SetFileName(GetTempFileName(GetMsgHeaderFile()));
    FMessageHeader.SaveToFile(FMsgHeader->FileName(), true);
}

void TRcMailComplex::MessageHeaderLoadFromFile() { LoadHeaderInto(FMessageHeader); }

// Reads the saved form, not FMessageHeader, so changes to FMessageHeader count only after
// MessageHeaderSaveToFile. BuildRaw and BuildReport rely on that order to give the raw builder a
// message of its own.
void TRcMailComplex::LoadHeaderInto(TIdMessage& aMessage) const
{
    if (FMsgHeader->InMemory()) {
        std::istringstream header(FMsgHeader->ReadAll());
        aMessage.LoadFromStream(header, true);
        return;
    }
    aMessage.LoadFromFile(FMsgHeader->FileName(), true);
}

void TRcMailComplex::WriteRaw(TRcMailRaw& aRaw)
{
    // A small mail's raw message stays in memory: a send streams it from there and no file is made.
    std::int64_t parts = FHtmlBody->FileSize() + FHtmlFileList->AllSize() + FAttachmentFileList->AllSize();
    // The sum counts the parts before encoding, and the finished message is larger: base64 turns
    // every 3 bytes into 4 characters. A total exactly at the limit still stays in memory.
    if (parts <= InMemoryFileLimit) {
        aRaw.MessageAndBuilderToRawStream();
        FRaw->HoldInMemory(std::move(aRaw.RawStream()).str(), GetRawFileName(), Manager());
    } else {
        std::string path = GetRewriteTempFileName(GetRawFileName());
        aRaw.MessageAndBuilderToRawFile(path);
        FRaw->SetFileName(path);
    }
    // Set last, after either branch has succeeded. The builders clear the flag beforehand, so if
    // composing throws, Size reports -1.
    FRaw->SetValid(true);
}

// The object ends up with an empty header and two empty bodies on disk, while FRaw has no name and
// is marked invalid. BuildEmptyWithEmptyRaw adds a valid raw file on top of this.
void TRcMailComplex::BuildEmptyWithRawNoVaild()
{
    ResetFiles();
    FRaw->SetFileName("");
    FRaw->SetValid(false);
    FMessageHeader.Clear();
    FMsgHeader->SetFileName(GetTempFileName("empty_subject.msgh"));
    FHtmlBody->SetFileName(GetTempFileName("empty_subject.html"));
    FHtmlBody->WriteHtmlContent("");
    MessageHeaderLoadFromFile();
    FNoCidHtmlBody->SetFileName(GetTempFileName("empty_subject.html"));
    FNoCidHtmlBody->WriteHtmlContent("");
}

void TRcMailComplex::BuildEmptyWithEmptyRaw()
{
    BuildEmptyWithRawNoVaild();
    FRaw->SetFileName(GetTempFileName("empty_subject.eml"));
    FRaw->SetValid(true);
}

// Only FRaw is given a file; the header and both bodies stay unset. An empty aFolder means the
// usual temp location.
void TRcMailComplex::BuildEmptyRawOnly(const std::string& aFolder)
{
    ResetFiles();
    FMessageHeader.Clear();
    FRaw->SetFileName(aFolder.empty() ? GetTempFileName("empty_subject.eml")
                                      : Manager().CreateTempFile("empty_subject.eml", true, aFolder));
    FRaw->SetValid(true);
}

// Expects FRaw to name the received message. The warnings are cleared first, so they describe the
// latest run only.
void TRcMailComplex::BuildOther()
{
    FWarnings.clear();
    try {
        TakeApart();
    } catch (const std::exception& e) {
        // Stored as it came rather than fetched again and again: nothing of it is lost.
        FWarnings.push_back(std::string("The mail could not be taken apart and is kept as it came: ") + e.what());
        TLog::O(lolWorn, "TRcMailComplex.BuildOther 邮件无法解析 {}: {}", FRaw->FileName(), e.what());
        // TakeApart may have filled some of the parts before it threw; this replaces them all. An
        // exception from the fallback itself goes on to the caller.
        KeepUnreadable();
    }
}

// Fallback that shows whatever headers can be read, two empty bodies, and the raw message as the
// single attachment. The report id is cleared so that a later BuildRaw does not take the receipt
// path.
void TRcMailComplex::KeepUnreadable()
{
    ResetFiles();
    FReportMessageId.clear();
    // Taken as a copy, and as a path it forces a held raw message onto disk, because the
    // attachment below needs a file.
    const std::string rawFile = FRaw->FileName();
    TIdMessage header;
    try {
        std::ifstream file(rawFile, std::ios::binary);
        TIdMessageClient::LoadMessageFromStream(header, file, true);
    } catch (const std::exception&) {
        // Headers that cannot be read either give an empty message, which still yields a header
        // part to load.
        header.Clear();
    }
    std::ostringstream headerText;
    header.SaveInFileForm(headerText, true);
    std::string subject = textutil::Trim(header.Subject);
    FMsgHeader->HoldInMemory(std::move(headerText).str(),
                             subject.empty() ? "empty_subject.msgh" : subject + ".msgh", Manager());
    MessageHeaderLoadFromFile();
    // Holding an empty string first switches the body to memory, so the WriteHtmlContent that
    // follows finds held content to replace and no file is made.
    FHtmlBody->HoldInMemory("", GetHtmlBodyFileName(), Manager());
    FHtmlBody->WriteHtmlContent("");
    FNoCidHtmlBody->HoldInMemory("", GetNoCidHtmlBodyFileName(), Manager());
    FNoCidHtmlBody->WriteHtmlContent("");
    auto original = MakeRc<TRcMailComplexAttachmentFile>();
    // Shares FRaw's path and is not a copy, so whatever changes or removes that file affects both.
    original->SetFileName(rawFile);
    original->RealFileName = "original.eml";
    original->NeedTranslate = false;
    FAttachmentFileList->Add(original.Get());
}

void TRcMailComplex::TakeApart()
{
    auto raw = MakeRc<TRcMailRaw>(&Manager());
    // Parsing comes before ResetFiles and before new files are named, because everything below is
    // taken from the parsed message and its builder.
    raw->RawFileToMessageAndBuilder(FRaw->FileName());
    TIdMessageBuilderHtmlEx& builder = raw->Builder();

    ResetFiles();
    // The header file holds the parsed message's headers; the parts live in their own files.
    const std::string& subject = raw->Msg().Subject;
    // Uses the parsed subject directly: FMessageHeader still has the previous mail's headers until
    // MessageHeaderLoadFromFile runs further down, so GetMsgHeaderFile would give the wrong name
    // here.
    FMsgHeader->SetFileName(GetTempFileName(SubjectFileName(subject, ".msgh")));
    raw->Msg().SaveToFile(FMsgHeader->FileName(), true);

    raw->BuilderToIndexHtmlStringWithCid();
    std::string body = raw->IndexHtmlString();
    std::string bodyName = SubjectFileName(subject, ".html");
    FHtmlBody->SetFileName(GetTempFileName(bodyName));
    FHtmlBody->WriteHtmlContent(body);
    // Non-empty for a read receipt; BuildRaw then goes to BuildReport when this mail is composed
    // again.
    FReportMessageId = builder.ReportMessageId;

    for (std::size_t i = 0; i < builder.HtmlFiles.Count(); ++i) {
        const TIdMessageBuilderAttachment& item = builder.HtmlFiles[i];
        // Parts whose file is not there are left out of the list, so the list can be shorter than
        // the builder's.
        if (!FileExists(item.FileName))
            continue;
        auto file = MakeRc<TRcMailComplexHtmlFile>();
        file->SetFileName(item.FileName);
        file->ContentId = item.ContentID;
        // The name comes from the mail, so its folder part is cut off and the rest goes through
        // SafeFileName, with the temp file's own name as fallback. It is a display name only; the
        // content stays under item.FileName.
        file->RealFileName = SafeFileName(FileNamePart(item.Name), FileNamePart(item.FileName));
        FHtmlFileList->Add(file.Get());
    }
    for (std::size_t i = 0; i < builder.Attachments.Count(); ++i) {
        const TIdMessageBuilderAttachment& item = builder.Attachments[i];
        if (!FileExists(item.FileName))
            continue;
        auto file = MakeRc<TRcMailComplexAttachmentFile>();
        file->SetFileName(item.FileName);
        file->RealFileName = SafeFileName(FileNamePart(item.Name), FileNamePart(item.FileName));
        file->NeedTranslate = TRcMailRaw::NeedTranslateOf(item.ExtraHeaders);
        FAttachmentFileList->Add(file.Get());
    }
    MessageHeaderLoadFromFile();
    FNoCidHtmlBody->SetFileName(GetTempFileName(bodyName));
    // Needs the filled FHtmlFileList to turn cid references into paths, so it has to follow the
    // loop over the inline files.
    FNoCidHtmlBody->WriteHtmlContent(MakeNoCidHtmlString(body, FHtmlFileList.Get()));
    FRaw->SetValid(true);
}

std::string TRcMailComplex::PromotionPage() const
{
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
           "<title>Quendle推广邮件</title>"
           "<style type=\"text/css\">.qdc_promot{font-size:18px;}</style></head><body>"
           "<table width=\"595\" align=\"center\" class=\"qdc_promot\"><tr><td>"
           "此邮件是Quendle推广邮件，请使用Quendle客户端接收</td></tr><tr><td>请移至 <a href=\"" +
           HtmlEscape(DownloadUrl) + "\">" + HtmlEscape(DownloadUrl) +
           "</a> 进行下载</td></tr></table></body></html>";
}

// Composes from the current header, cid body and lists; FNoCidHtmlBody is not used, so edits made
// there must first go through MakeCidHtmlBodyByNoCidHtmlBody.
void TRcMailComplex::BuildRaw()
{
    if (!FReportMessageId.empty()) {
        BuildReport();
        return;
    }
    FRaw->SetFileName("");
    // Invalidated before any work, so an exception on the way cannot leave the former raw message
    // looking current.
    FRaw->SetValid(false);
    MessageHeaderSaveToFile();
    auto raw = MakeRc<TRcMailRaw>(&Manager());
    LoadHeaderInto(raw->Msg());
    TIdMessageBuilderHtmlEx& builder = raw->Builder();
    builder.PlainText.Clear();
    builder.HtmlCharSet = "utf-8";
    builder.HtmlContentTransfer = "base64";
    // ReadHtmlContent has removed the byte order mark, so it does not end up inside the message
    // body.
    builder.Html = TIdStringList(textutil::SplitLines(FHtmlBody->ReadHtmlContent()));
    builder.PromotHtml = FExtension ? PromotionPage() : std::string();
    for (const TRcMailComplexHtmlFile* file : *FHtmlFileList) {
        auto& item = builder.HtmlFiles.Add(file->FileName(), file->ContentId);
        item.Name = file->RealFileName;
    }
    for (const TRcMailComplexAttachmentFile* file : *FAttachmentFileList) {
        auto& item = builder.Attachments.Add(file->FileName());
        item.Name = file->RealFileName;
        // The flag is set by index, and Count() - 1 is the entry just added: after the third
        // attachment that is index 2.
        raw->SetBuilderAttachmentNeedTranslate(builder.Attachments.Count() - 1, file->NeedTranslate);
    }
    WriteRaw(*raw);
}

// Composes a read receipt. The stored body and attachments are not used; a fixed text and one
// generated status part take their place.
void TRcMailComplex::BuildReport()
{
    FRaw->SetFileName("");
    FRaw->SetValid(false);
    // Both header changes must precede MessageHeaderSaveToFile, since the raw message loads its
    // headers from the saved form.
    FMessageHeader.SetContentType(ReportContentType);
    // The receipt answers the received mail: its Message-ID, named explicitly.
    FMessageHeader.SetInReplyTo(FReportMessageId);
    MessageHeaderSaveToFile();
    auto raw = MakeRc<TRcMailRaw>(&Manager());
    LoadHeaderInto(raw->Msg());
    TIdMessageBuilderHtmlEx& builder = raw->Builder();
    builder.ReportMessageId = FReportMessageId;
    builder.PlainText.Clear();
    builder.Html.Clear();
    builder.Html.Add("<b>this a mail report！<b>");
    builder.HtmlFiles.Clear();
    std::string report = GetTempFileName("msgReport.txt");
    // The status part is plain "name: value" lines ended by CRLF, with the receipt's sender as the
    // final recipient.
    WriteUtf8File(report,
        "Reporting-UA: " + ReportingUA + "\r\nFinal-Recipient:rfc822;" + FMessageHeader.From().Address() +
            "\r\nOriginal-Message-ID:" + FReportMessageId + "\r\nDisposition:manual-action/MDN-sent-manually;displayed\r\n",
        false);
    auto& item = builder.Attachments.Add(report);
    item.ContentType = "message/disposition-notification";
    // The builder is new and the report is the first attachment added, so index 0 is this part.
    raw->SetBuilderAttachmentNeedTranslate(0, false);
    WriteRaw(*raw);
}

std::string TRcMailComplex::MakeNoCidHtmlString(const std::string& aHtmlStr, const TRcMailComplexHtmlFileList* aHtmlFileList)
{
    if (!aHtmlFileList)
        return aHtmlStr;
    std::vector<std::pair<std::string, std::string>> paths;
    for (const TRcMailComplexHtmlFile* file : *aHtmlFileList) {
        // An inline file without a name, a content id or existing content gets no pair, so its
        // references are given no path to point to.
        if (!file || textutil::Trim(file->RealFileName).empty() || textutil::Trim(file->ContentId).empty() ||
            !file->Exists())
            continue;
        // The page needs paths on disk, so FileName writes out an inline file that was still in
        // memory.
        paths.emplace_back(ContentIdCore(file->ContentId), file->FileName());
    }
    return ReplaceCidReferences(aHtmlStr, paths, true);
}

// Reverse of MakeNoCidHtmlString: local pictures in the edited page become cid references, and the
// inline list is rebuilt from those found. Pictures no longer in the page therefore drop out of
// the mail.
void TRcMailComplex::MakeCidHtmlBodyByNoCidHtmlBody(const std::string& aTempatePath)
{
    FHtmlPreserTemplatePath = WithSlash(aTempatePath);
    FHtmlFileList->Clear();
    THtmlDocument doc(FNoCidHtmlBody->ReadHtmlContent());
    ReferLocalPicturesByCid(doc, FHtmlPreserTemplatePath, FLocalFiles,
                            [&](const std::string& aPath, const std::string& aContentId) {
                                auto file = MakeRc<TRcMailComplexHtmlFile>();
                                // The picture is used where it lies and not copied, so it has to
                                // stay there until the raw message is built.
                                file->SetFileName(aPath);
                                file->RealFileName = SafeFileName(FileNamePart(aPath), "picture");
                                file->ContentId = aContentId;
                                FHtmlFileList->Add(file.Get());
                            });
    if (!FHtmlBody->IsSet())
        FHtmlBody->SetFileName(GetTempFileName(GetHtmlBodyFileName()));
    // Written after the pictures were replaced, since the document is changed in place. An
    // existing body keeps its name and is overwritten.
    FHtmlBody->WriteHtmlContent(doc.OuterHtml());
}

void TRcMailComplex::MakeIdMessage(TIdMessage* aMessage)
{
    QuendleAssert(aMessage != nullptr, SourceName, __LINE__);
    aMessage->AttachmentTempDirectory = Manager().TempFolder();
    UseUtf8Headers(*aMessage);
    // Both settings must be in place before LoadFromFile, because NoDecode governs how the body is
    // read.
    aMessage->NoEncode = true;
    aMessage->NoDecode = true;
    aMessage->LoadFromFile(FRaw->FileName());
}

std::string TRcMailComplex::BuildCustomHtmlBody(const std::function<std::string(const std::string&)>& aProc)
{
    // The callback receives the path of the page, not its text, so a held body is written to disk
    // first. It returns the finished HTML.
    std::string html = aProc(FNoCidHtmlBody->FileName());
    std::string subject = Subject();
    std::string path = GetTempFileName(subject.empty() ? "custom_index.html" : subject + "_custom_index.html");
    WriteUtf8File(path, html, true);
    // The path is not kept in any field, so RecycleWorkingFiles does not cover this file; the
    // caller has to look after it.
    return path;
}
