#include "Business/Server/Mail/SendMailStore.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountData.h"
#include "Platform/Exceptions.h"

#include <filesystem>
#include <limits>

namespace sendstore {

namespace {

bool IsMailPath(const TRcResPath* aMailPath)
{
    return aMailPath && aMailPath->Count() == 3;
}

std::string MailsFolder(const TRcResPath* aMailPath)
{
    const std::filesystem::path folder = TAccountMailManager::MailsPath(aMailPath);
    return folder.empty() ? std::string() : folder.string() + "/";
}

} // namespace

TRcPtr<TRcMailComplex> LoadMailComplex(const TRcResPath* aMailPath)
{
    if (!IsMailPath(aMailPath))
        return {};
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    const std::string folder = MailsFolder(aMailPath);
    if (!db || folder.empty())
        return {};
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    return TSqliteDbMail::LoadMailComplex(fetch.Get(), folder, aMailPath->Last()->Id());
}

bool SaveMailComplex(const TRcResPath* aMailPath, TRcMailComplex* aComplex)
{
    if (!IsMailPath(aMailPath) || !aComplex)
        return false;
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    const std::string folder = MailsFolder(aMailPath);
    if (!db || folder.empty())
        return false;
    std::filesystem::create_directories(folder);
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    TSqliteDbMail::SaveMailComplex(fetch.Get(), folder, aComplex, aMailPath->Last()->Id());
    return true;
}

void UpdateMailByMailComplex(TRcMail* aMail, TRcMailComplex* aComplex)
{
    if (!aMail || !aComplex)
        return;
    TIdMessage& header = aComplex->MessageHeader();
    aMail->SetMessageId(header.MsgId());
    aMail->SetFrom(header.From().Text());
    aMail->SetTto(header.Recipients.EMailAddresses());
    aMail->SetSubject(header.Subject);
    if (header.Date != 0)
        aMail->SetDate(header.Date);
    aMail->SetHasAttachmentFlag(aComplex->AttachmentFileList()->Count() > 0);
    const std::int64_t size = aComplex->Raw() ? aComplex->Raw()->Size() : -1;
    if (size >= 0)
        aMail->SetSize(
            static_cast<int32_t>(std::min<std::int64_t>(size, std::numeric_limits<int32_t>::max())));
}

void StoreMailAndComplex(const TRcResPath* aMailPath, TRcMail* aMail, TRcMailComplex* aComplex)
{
    UpdateMailByMailComplex(aMail, aComplex);
    if (!SaveMailComplex(aMailPath, aComplex))
        throw EQuendleError("邮件路径无效");
    TRcPtr<TRcResPath> folder = TRcPtr<TRcResPath>::Adopt(Retain(aMailPath->ParentPath()));
    if (!AccountMailManager()->SaveMail(folder.Get(), aMail))
        throw EQuendleError("邮件保存失败");
}

} // namespace sendstore
