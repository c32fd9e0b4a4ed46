/*
 * Serves two scheduler jobs from the global managers: moving an account's mails out of its
 * receiving or sending folder, and reading its name lists and filters again. A move resolves the
 * target folder, asks the mail manager for the mails in the wanted states, moves them in one batch
 * or one by one, and passes on their new paths when asked. The managers are looked up at each
 * call, so installing the slots needs none of them; without its manager a move throws, while a
 * reload logs a warning and goes on.
 */
#include "Business/Server/MailStoreRunners.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Core/Log.h"
#include "Platform/Assertion.h"
#include "Platform/Exceptions.h"

namespace {

TRcPtr<TRcResPath> FolderOfAccount(const TRcResPath* aAccountPath, TAccountFolderType aType)
{
    if (!aAccountPath || !aAccountPath->First())
        return {};
    // The folder manager's answer is final, even when it is null; only without a manager is the
    // path put together from the account's id and the folder type's id.
    if (TAccountFolderManager* folders = AccountFolderManager())
        return folders->GetStandardFolderResPath(aAccountPath, aType);
    TRcResId* folderId = AccountFolderResId(aType);
    if (!folderId)
        return {};
    return MakeRc<TRcResPath>(std::vector<TRcResId*>{aAccountPath->First(), folderId});
}

} // namespace

int MoveJobMails(const TMailMoveRequest& aRequest)
{
    TAccountMailManager* manager = AccountMailManager();
    if (!manager)
        throw EQuendleError("邮件管理器还没有创建");
    if (aRequest.FromFolder != aftReceiving && aRequest.FromFolder != aftSending)
        throw EArgumentOutOfRange(); // only the receiving and the sending folder hold job mails
    TRcPtr<TRcResPath> target = FolderOfAccount(aRequest.AccountPath, aRequest.ToFolder);
    QuendleAssert(target.Get() != nullptr, __FILE__, __LINE__);

    // The manager's lists are autoreleased; the scheduler thread has no pool of its own per job.
    TRetainCountObjectAutoReleasePool pool;
    TRcPtr<TRcResPathList> mails(
        aRequest.FromFolder == aftReceiving
            ? manager->GetReceivingFolderMails(aRequest.AccountPath, aRequest.States)
            : manager->GetSendingFolderMails(aRequest.AccountPath, aRequest.States));
    if (!mails || mails->IsEmpty())
        return 0;

    TRcPtr<TRcResPathList> moved = MakeRc<TRcResPathList>();
    // The batch call takes no state, so a real new state goes mail by mail. When the batch returns
    // false the list is emptied, so the result is 0 and no mail is announced as new.
    if (aRequest.NewState == msarsNoneUser) {
        // One transaction for the lot.
        if (!manager->MoveMails(mails.Get(), target.Get(), moved.Get()))
            moved->Clear();
    } else {
        // A mail that does not move is left out and the rest go on: of three mails with one
        // refused, two are counted. The new path is the target folder plus the mail's unchanged
        // last id.
        for (const TRcResPath* mail : *mails) {
            if (manager->MoveMail(mail, target.Get(), aRequest.NewState))
                moved->Add(target->Append(mail->Last()));
        }
    }
    TLog::O(lolInfo, "移动了 {} 封邮件：{}", moved->Count(), aRequest.JobText);
    if (aRequest.AddToNotReadNewMailList && !moved->IsEmpty())
        manager->AddNotReadedFlagNewMail(moved.Get());
    return moved->Count();
}

void ReloadAccountFilters(TRcResPath* aAccountPath)
{
    if (TNameListManager* names = NameListManager())
        names->Init(aAccountPath);
    else
        TLog::O(lolWorn, "名单管理器还没有创建，不重新读取名单");
    if (TMailFilterManager* filters = MailFilterManager())
        filters->Init(aAccountPath);
    else
        TLog::O(lolWorn, "过滤器管理器还没有创建，不重新读取过滤器");
}

void InstallMailStoreRunners(TSendReceiveRunners& aRunners)
{
    aRunners.MoveMails = MoveJobMails;
    aRunners.ReloadFilters = ReloadAccountFilters;
}
