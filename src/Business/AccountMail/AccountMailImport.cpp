// The account mail manager: mail taken in from files.

#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/AccountMailManagerParts.h"
#include "Business/AccountMail/MailComplex.h"
#include "ThirdPatch/IdMessage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

using namespace accountmail;

// Copies what the parsed message says into the mail object. It writes nothing to the database; the
// caller saves the mail afterwards. If either argument is null, nothing changes.
void TAccountMailManager::UpdateMailByMailComplex(TRcMail* aMail, TRcMailComplex* aMailComplex)
{
    if (!aMail || !aMailComplex)
        return;
    TIdMessage& header = aMailComplex->MessageHeader();
    aMail->SetMessageId(header.MsgId());
    aMail->SetFrom(header.FromList.EMailAddresses());
    aMail->SetTto(header.Recipients.EMailAddresses());
    aMail->SetSubject(header.Subject);
    aMail->SetDate(header.Date);
    aMail->SetHasAttachmentFlag(aMailComplex->AttachmentFileList() &&
                                aMailComplex->AttachmentFileList()->Count() > 0);
    // No raw data counts as -1 and is stored as 0; a size beyond int32 is capped, so a file of
    // 3000000000 bytes is stored as 2147483647 instead of wrapping to a negative number.
    const int64_t size = aMailComplex->Raw() ? aMailComplex->Raw()->Size() : -1;
    aMail->SetSize(static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)));
    const TSecretaryData secretary = GetSecretaryData(aMailComplex, aMail);
    aMail->SetSecretaryFlag(secretary.FSecretaryFlag);
    aMail->SetSecretaryedType(secretary.FSendType);
    aMail->SetSecretaryMemo(secretary.FMemo);
    aMail->SetTargetLanguage(secretary.FLanguage);
}

// Makes a new mail in the folder from a message file and returns what SaveMail returns, or nullptr
// when the file is not a regular one or the folder cannot be resolved.
TRcResPath* TAccountMailManager::ImportMailFromFile(const TRcResPath* aFolderPath, const fs::path& aFileName)
{
    // With the error code, a path that cannot be examined counts as not regular instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(aFileName, ec) || !FolderPlace(aFolderPath))
        return nullptr;
    TRcPtr<TRcMailComplex> complex = MakeRc<TRcMailComplex>();
    complex->Raw()->SetFileName(aFileName.string());
    complex->Raw()->SetValid(true);
    complex->BuildOther();
    TRcPtr<TRcMail> mail = CreateMail();
    // The new mail's id is fixed here, so the message is saved under the same id that the row gets
    // in SaveMail.
    TRcPtr<TRcResPath> mailPath(aFolderPath->Append(mail->ResId()));
    SaveMailComplex(mailPath.Get(), complex.Get());
    UpdateMailByMailComplex(mail.Get(), complex.Get());
    // Must follow UpdateMailByMailComplex, which sets the target language from the secretary data;
    // in the other order this value would be overwritten.
    mail->SetSourceLanguage(9997);
    mail->SetTargetLanguage(9997);
    mail->SetSendReceiveState(msarsNoneUser);
    return SaveMail(aFolderPath, mail.Get());
}
