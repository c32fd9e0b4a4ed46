/*
 * Puts path checks and error reporting in front of the account mail manager for the send engine.
 * Loading and saving a complex report a bad path by their result, while the two functions that
 * save a record raise instead. Both of those refill the record from the complex before saving it.
 */
#include "Business/Server/Mail/SendMailStore.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Platform/Exceptions.h"

namespace sendstore {

namespace {

// Exactly three parts make a mail path; a null path fails too.
bool IsMailPath(const TRcResPath* aMailPath) { return aMailPath && aMailPath->Count() == 3; }

} // namespace

TRcPtr<TRcMailComplex> LoadMailComplex(const TRcResPath* aMailPath)
{
    if (!IsMailPath(aMailPath))
        return {};
    return TRcPtr<TRcMailComplex>(AccountMailManager()->LoadMailComplex(aMailPath));
}

bool SaveMailComplex(const TRcResPath* aMailPath, TRcMailComplex* aComplex)
{
    if (!IsMailPath(aMailPath) || !aComplex || TAccountMailManager::MailsPath(aMailPath).empty())
        return false;
    AccountMailManager()->SaveMailComplex(aMailPath, aComplex);
    return true;
}

void UpdateMailByMailComplex(TRcMail* aMail, TRcMailComplex* aComplex)
{
    if (aMail && aComplex)
        TAccountMailManager::UpdateMailByMailComplex(aMail, aComplex);
}

namespace {

void SaveIntoItsFolder(const TRcResPath* aMailPath, TRcMail* aMail)
{
    TRcPtr<TRcResPath> folder(aMailPath->ParentPath());
    if (!AccountMailManager()->SaveMail(folder.Get(), aMail))
        throw EQuendleError("邮件保存失败");
}

} // namespace

void StoreMailAndComplex(const TRcResPath* aMailPath, TRcMail* aMail, TRcMailComplex* aComplex)
{
    UpdateMailByMailComplex(aMail, aComplex);
    // The complex goes first: if it cannot be stored, no record is saved that would point to
    // missing content.
    if (!SaveMailComplex(aMailPath, aComplex))
        throw EQuendleError("邮件路径无效");
    SaveIntoItsFolder(aMailPath, aMail);
}

void SaveMailRecord(const TRcResPath* aMailPath, TRcMail* aMail, TRcMailComplex* aComplex)
{
    if (!IsMailPath(aMailPath) || !aMail)
        throw EQuendleError("邮件路径无效");
    // A null complex skips the refill, and the record is saved as the caller left it.
    UpdateMailByMailComplex(aMail, aComplex);
    if (!AccountMailManager()->SaveMailChanges(aMailPath, aMail))
        throw EQuendleError("邮件保存失败");
}

} // namespace sendstore
