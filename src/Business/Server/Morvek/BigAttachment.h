#pragma once

#include "Business/AccountMail/Mail.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/Server/Morvek/UploadClient.h"
#include "Core/ResId.h"
#include "Platform/Exceptions.h"

#include <cstdint>
#include <functional>
#include <string>

// Attachments above this size leave the mail: they go to the file server and the body links them.
inline constexpr std::int64_t BigAttachmentSizeLimit = 20'971'520;
// The remote folder of every upload.
inline constexpr const char* UploadRemoteFolder = "./dev/";

class EBigAttachmentUploadError : public EQuendleError
{
public:
    using EQuendleError::EQuendleError;
};

// The download block's icon class for a file's extension (without the dot, case counts).
std::string BigAttachmentIconClass(const std::string& aExtension);
// "http://<server>?do=d&id=<guId>&realName=<fileName>&extr=0&forcePartDownload=1"
std::string BigAttachmentDownloadLink(const std::string& aServerUrl, const std::string& aGuId,
                                      const std::string& aFileName);
// One list entry of the block, ending in "\n\r".
std::string BigAttachmentEntryHtml(const std::string& aLink, const std::string& aIconClass,
                                   const std::string& aFileName, const std::string& aSizeText);
// The block appended to the body around the concatenated entries.
std::string BigAttachmentBlockHtml(const std::string& aEntries);
// aHtml with aBlock at the end of its body element (a body is made when it has none).
std::string InsertBeforeBodyEnd(const std::string& aHtml, const std::string& aBlock);

// Uploads the big attachments of a mail before it is sent.
class TBigAttachmentUploader
{
public:
    using TSubjectProc = std::function<void(const std::string& aText)>;

    // The file-server address (no scheme: http); by default the configuration's.
    std::string ServerUrl;
    TSubjectProc OnSubject;
    TUploadProgress OnProgress;

    TBigAttachmentUploader();
    TUploadClient& Client() { return FClient; }

    // Uploads one file; its list entry. Raises EBigAttachmentUploadError when the file server gives
    // no usable answer.
    std::string UploadBigAttachment(const std::string& aLocalFile);
    // Every attachment above the limit, last first, uploaded and replaced by the block at the end of
    // the body; then the body is rebuilt, the record refilled, and both stored into the mail's
    // folder. False (nothing changed, nothing stored) when no attachment is that big. On an error
    // nothing is stored: the mail keeps all its attachments.
    bool UploadBigAttachments(const TRcResPath* aMailPath, TRcMail* aMail, TRcMailComplex* aComplex);

private:
    TUploadClient FClient;
};
