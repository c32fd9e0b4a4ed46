#pragma once

#include "Business/AccountMail/MailFiles.h"
#include "Core/RcList.h"
#include "Core/RcObject.h"
#include "Core/SqliteDb.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailText.h"

#include <algorithm>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TRcMailRaw;
class TTempFileManager;
class TSimpleMakeTempFilenameImpl;

// One file of a stored mail, worked on as a temporary file while the mail is in memory. A small
// file may be held in memory instead (a mail loaded only to be sent needs none of its files on
// disk): it is written out, under a fresh temporary name, the first time anyone asks for its path
// or a stream.
class TRcMailComplexFile : public TRcObject
{
public:
    // The path; a file held in memory is written out first (raises when that fails).
    const std::string& FileName() const;
    // Raises "不允许在打开流的时候改变文件名！" while a stream is open. Drops what is held in memory.
    void SetFileName(const std::string& aFileName);

    // Holds aContent in place of a file; aBaseName names the file if it is ever written out.
    void HoldInMemory(std::string aContent, std::string aBaseName, const TTempFileManager& aManager);
    bool InMemory() const;
    // Held in memory or named: something to write to or read from.
    bool IsSet() const;
    // The whole content, from memory or from the file ("" when there is none).
    std::string ReadAll() const;

    // Creates (or truncates) the file and opens it for writing.
    std::ostream& PrepareStream();
    // Raises "没有打开流" when none is open.
    void FinishStream();
    // Raises "文件(%s)不存在" when the file is missing.
    std::istream& OpenStream();
    void CloseStream();
    bool Exists() const;
    std::int64_t FileSize() const;

protected:
    ~TRcMailComplexFile() override = default;
    // Replaces what is held in memory; false when the file is not held.
    bool ReplaceHeld(std::string aContent);

private:
    friend class TRcMailComplex;
    // Hands a written file back to aManager for reuse; either way the file is forgotten.
    void Recycle(const TTempFileManager& aManager);

    mutable std::mutex FLock; // guards the writing out of a held file
    mutable std::string FFileName;
    mutable std::optional<std::string> FContent;
    std::string FBaseName;
    const TTempFileManager* FManager = nullptr;
    std::unique_ptr<std::fstream> FAsStream;
};

class TRcMailComplexRawFile : public TRcMailComplexFile
{
public:
    bool Valid() const { return FValid; }
    void SetValid(bool aValue) { FValid = aValue; }
    // -1 when not valid or missing.
    std::int64_t Size() const;

private:
    bool FValid = false;
};

class TRcMailComplexHtmlBodyFile : public TRcMailComplexFile
{
public:
    // UTF-8; empty when the file is missing.
    std::string ReadHtmlContent() const;
    // UTF-8 with a byte-order mark.
    void WriteHtmlContent(const std::string& aHtml);
};

class TRcMailComplexHtmlFile : public TRcMailComplexFile
{
public:
    // With its angle brackets: <qdc_...>.
    std::string ContentId;
    // The name the file has in the mail: one safe path component.
    std::string RealFileName;
};

class TRcMailComplexAttachmentFile : public TRcMailComplexFile
{
public:
    std::string RealFileName;
    bool NeedTranslate = true;
};

template <class T>
class TRcMailComplexFileListOf : public TRcList<T>
{
public:
    std::int64_t AllSize() const
    {
        std::int64_t total = 0;
        for (const T* item : *this)
            if (item)
                total += std::max<std::int64_t>(item->FileSize(), 0);
        return total;
    }
    // The first item whose FileName equals aFileName ignoring case; -1 when none.
    int IndexOfByFileName(const std::string& aFileName) const
    {
        for (int i = 0; i < this->Count(); ++i) {
            const T* item = this->GetItem(i);
            if (item && textutil::SameText(item->FileName(), aFileName))
                return i;
        }
        return -1;
    }
};
using TRcMailComplexHtmlFileList = TRcMailComplexFileListOf<TRcMailComplexHtmlFile>;
using TRcMailComplexAttachmentFileList = TRcMailComplexFileListOf<TRcMailComplexAttachmentFile>;

// A stored mail as a set of files (the header as MIME text, the HTML body as sent and with local
// paths, inline files, attachments, the raw message) plus its rows in [MailComplex] and
// [MailComplexFile].
class TRcMailComplex : public TRcObject
{
public:
    // aManager: the temporary files (the singleton when nil).
    explicit TRcMailComplex(const TTempFileManager* aManager = nullptr);
    static TRcMailComplex* CreateAndAutoRelease(const TTempFileManager* aManager = nullptr)
    {
        return ::CreateAndAutoRelease<TRcMailComplex>(aManager);
    }

    // For receiving: empty header and bodies and an empty valid raw file the receiver fills.
    void BuildEmptyWithEmptyRaw();
    // For receiving straight into the raw file when BuildOther follows: only the empty raw file,
    // without the empty header and body files BuildOther would replace at once.
    // aFolder: where the raw file goes (a folder of the temporary folder; empty: the folder itself).
    void BuildEmptyRawOnly(const std::string& aFolder = {});
    // For composing: the same without a raw file.
    void BuildEmptyWithRawNoVaild();
    // Everything else from the raw file (received or imported mail). A mail that cannot be taken
    // apart is kept all the same: its header as far as it reads, an empty body and the raw message
    // as its one attachment "original.eml", with the failure in Warnings.
    void BuildOther();
    // What BuildOther had to give up on.
    const std::vector<std::string>& Warnings() const { return FWarnings; }
    // The raw file from the header, the body and the files (sending); a read receipt when
    // ReportMessageId is set.
    void BuildRaw();
    // The sendable body from the edited no-cid body: allowed local pictures become inline files.
    void MakeCidHtmlBodyByNoCidHtmlBody(const std::string& aTempatePath);
    // The body with cid: references replaced by the quoted local paths of their files.
    static std::string MakeNoCidHtmlString(const std::string& aHtmlStr, const TRcMailComplexHtmlFileList* aHtmlFileList);
    // Loads the raw file into aMessage unchanged for sending (nil is an assertion failure).
    void MakeIdMessage(TIdMessage* aMessage);
    // aProc gets the no-cid body's file name and returns HTML, written to a new file whose path
    // is returned.
    std::string BuildCustomHtmlBody(const std::function<std::string(const std::string&)>& aProc);
    void MessageHeaderSaveToFile();
    void MessageHeaderLoadFromFile();

    // "<subject><aExtension>" as one safe file name; "empty_subject<aExtension>" without a subject.
    static std::string SubjectFileName(const std::string& aSubject, std::string_view aExtension);
    std::string GetMsgHeaderFile() const;
    std::string GetRawFileName() const;
    std::string GetHtmlBodyFileName() const;
    std::string GetNoCidHtmlBodyFileName() const;
    std::string GetMessageHeaderFileName() const;
    // A new unique file in the temporary folder (time stamp on), created exclusively.
    std::string GetTempFileName(const std::string& aBaseFileName) const;
    // The same for a file the caller writes whole; it may be a recycled one (TTempFileManager).
    std::string GetRewriteTempFileName(const std::string& aBaseFileName) const;
    // Hands every working file (header, bodies, raw, inline files, attachments) back to the
    // temporary files for reuse and forgets them: for a holder that is done with the complex and
    // knows no one else has it.
    void RecycleWorkingFiles();

    TRcMailComplexFile* MsgHeader() const { return FMsgHeader.Get(); }
    TRcMailComplexHtmlBodyFile* HtmlBody() const { return FHtmlBody.Get(); }
    TRcMailComplexHtmlBodyFile* NoCidHtmlBody() const { return FNoCidHtmlBody.Get(); }
    TRcMailComplexHtmlFileList* HtmlFileList() const { return FHtmlFileList.Get(); }
    TRcMailComplexAttachmentFileList* AttachmentFileList() const { return FAttachmentFileList.Get(); }
    TRcMailComplexRawFile* Raw() const { return FRaw.Get(); }
    TIdMessage& MessageHeader() { return FMessageHeader; }
    const std::string& ReportMessageId() const { return FReportMessageId; }
    void SetReportMessageId(const std::string& aValue) { FReportMessageId = aValue; }
    bool Extension() const { return FExtension; }
    void SetExtension(bool aValue) { FExtension = aValue; }
    // Pictures the user chose that may become inline files wherever they lie.
    mailfiles::TLocalFilePolicy& LocalFiles() { return FLocalFiles; }
    const TTempFileManager& Manager() const;

    // Header, bodies and raw message up to this size may be held in memory instead of files.
    static constexpr std::int64_t InMemoryFileLimit = 1 << 20;

    // The user-agent token of read receipts (a setting).
    std::string ReportingUA = "Quendle";
    // Where the promotion page's link leads (a setting).
    std::string DownloadUrl = "https://www.quendle.com/download";

protected:
    ~TRcMailComplex() override;

private:
    friend class TSqliteDbMail;
    void ResetFiles();
    void LoadHeaderInto(TIdMessage& aMessage) const;
    // The raw file from a filled builder: in memory for a small mail, else a file.
    void WriteRaw(TRcMailRaw& aRaw);
    std::string Subject() const;
    std::string PromotionPage() const;
    void BuildReport();
    void TakeApart();
    void KeepUnreadable();

    const TTempFileManager* FManager;
    TRcPtr<TSimpleMakeTempFilenameImpl> FNamer;
    TRcPtr<TRcMailComplexFile> FMsgHeader;
    TRcPtr<TRcMailComplexHtmlBodyFile> FHtmlBody;
    TRcPtr<TRcMailComplexHtmlBodyFile> FNoCidHtmlBody;
    TRcPtr<TRcMailComplexHtmlFileList> FHtmlFileList;
    TRcPtr<TRcMailComplexAttachmentFileList> FAttachmentFileList;
    TRcPtr<TRcMailComplexRawFile> FRaw;
    std::string FReportMessageId;
    bool FExtension = false;
    TIdMessage FMessageHeader;
    std::string FHtmlPreserTemplatePath;
    mailfiles::TLocalFilePolicy FLocalFiles;
    std::vector<std::string> FWarnings;
};
