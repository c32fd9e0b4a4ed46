#pragma once

#include "Business/AccountMail/MailFiles.h"
#include "Business/Utils/IdMessageBuilderEx.h"
#include "Core/RcObject.h"
#include "ThirdPatch/IdMessage.h"

#include <sstream>
#include <string>

class TTempFileManager;

inline constexpr const char* NeedTranslateHeader = "X-Morvek-NeedTranslate";

// A message that can be written in its stored (file) form, Bcc included.
class TMyIdMessage : public TIdMessage
{
public:
    void SaveToFileStream(std::ostream& aStream, bool aHeadersOnly) { SaveInFileForm(aStream, aHeadersOnly); }
};

// Names every part file of a received mail in the run's temporary folder (time stamp on), each
// created exclusively.
class TTempFilenameBuilder : public TRcObject, public IMessageBuilderTempFilenameBuilder
{
public:
    explicit TTempFilenameBuilder(const TTempFileManager* aManager = nullptr) : FManager(aManager) {}
    std::string GetTempFilename(const std::string& aBaseFileName) override;

private:
    const TTempFileManager* FManager;
};

// The three forms of one mail and the conversions between them: the raw MIME text, the parsed
// message, and the builder whose parts are files. Also the editable index HTML, in which inline
// pictures are local paths.
class TRcMailRaw : public TRcObject
{
public:
    // aManager: the temporary files (the singleton when nil).
    explicit TRcMailRaw(const TTempFileManager* aManager = nullptr);
    static TRcMailRaw* CreateAndAutoRelease(const TTempFileManager* aManager = nullptr)
    {
        return ::CreateAndAutoRelease<TRcMailRaw>(aManager);
    }

    void RawStreamLoadFromFile(const std::string& aFileName);
    void RawStreamSaveToFile(const std::string& aFileName);
    std::stringstream& RawStream() { return FRawStream; }

    // Raw text -> message -> builder (every part a file in the temporary folder).
    void RawStreamToMessageAndBuilder();
    // The same straight from a raw file, which is read as it is parsed, never held whole: a mail
    // of any size parses in bounded memory, its parts going to files.
    void RawFileToMessageAndBuilder(const std::string& aFileName);
    // Builder -> message -> raw text (every outgoing raw message is made so).
    void MessageAndBuilderToRawStream();
    // The same raw text written straight into aFileName (an existing file is rewritten), without
    // the copy in memory: for mails too big to hold.
    void MessageAndBuilderToRawFile(const std::string& aFileName);
    void Clear();

    void BuilderToIndexHtmlStringWithCid();
    void BuilderToIndexHtmlString();
    void BuilderToIndexHtmlFileName();
    // Reads an edited index file back: pictures that are allowed local files become inline files.
    void IndexHtmlFileNameToBuilder(const std::string& aLocalPathBase);

    bool GetBuilderAttachmentNeedTranslate(std::size_t aIndex) const;
    void SetBuilderAttachmentNeedTranslate(std::size_t aIndex, bool aNeedTranslate);
    static bool NeedTranslateOf(const TIdHeaderList& aHeaders);

    TMyIdMessage& Msg() { return FMsg; }
    TIdMessageBuilderHtmlEx& Builder() { return FBuilder; }
    const std::string& IndexHtmlString() const { return FIndexHtmlString; }
    const std::string& IndexHtmlFileName() const { return FIndexHtmlFileName; }
    void SetIndexHtmlFileName(const std::string& aFileName) { FIndexHtmlFileName = aFileName; }
    // Files beyond the temporary folder and the local path base that may become inline parts
    // (pictures the user chose).
    mailfiles::TLocalFilePolicy& LocalFiles() { return FLocalFiles; }

protected:
    ~TRcMailRaw() override = default;

private:
    const TTempFileManager& Manager() const;
    void FillMessageFromBuilder();

    const TTempFileManager* FManager;
    std::stringstream FRawStream;
    TMyIdMessage FMsg;
    TIdMessageBuilderHtmlEx FBuilder;
    std::string FIndexHtmlString;
    std::string FIndexHtmlFileName;
    std::string FIndexHtmlFileNameToBuilderaLocalPathBase;
    mailfiles::TLocalFilePolicy FLocalFiles;
};

// The message's header callback of the store: encoded words "B" in UTF-8.
void UseUtf8Headers(TIdMessage& aMsg);
