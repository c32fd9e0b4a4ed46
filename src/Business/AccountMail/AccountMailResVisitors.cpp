/*
 * Answers a visit of mail resources with a list of ids from the mail manager: a mail path gives
 * its related mails, a folder path gives the folder's mails, filtered and ordered when the caller
 * passes a mail list option, and nullptr stands for no answer.
 */
#include "Business/AccountMail/AccountMailResVisitors.h"

#include "Business/AccountMail/AccountMailManager.h"

namespace {

TRcPtr<TRcResIdList> ListMails(TRcResPath* aPath, IListOpertion* aOpertion)
{
    TAccountMailManager* manager = AccountMailManager();
    if (!manager)
        return nullptr;
    if (IsValidMailPath(aPath))
        return TRcPtr<TRcList<TRcResId>>(manager->GetRelateMailsOfMail(aPath));
    if (!IsValidMailFolderPath(aPath))
        return nullptr;
    // A null option, or one of another kind, makes the cast null and gives the plain folder list.
    auto* mails = dynamic_cast<IAccountMailListOpertion*>(aOpertion);
    if (!mails)
        return TRcPtr<TRcList<TRcResId>>(manager->GetMails(aPath));
    // The number is cast to the query's own enum below, so a value outside 0 to 4 is refused here;
    // 5 gives nullptr.
    const int mode = static_cast<int>(mails->GetSortMode());
    if (mode < amlosmDefault || mode > amlosmNoReadedFlag)
        return nullptr;
    auto query = MakeRc<TGetMailsOpertion>();
    query->FSubjectContainText = mails->GetSubjectContainText();
    query->FFromContainText = mails->GetFromContainText();
    query->FToContainText = mails->GetToContainText();
    query->FSortMode = static_cast<TGetMailsOpertionSortMode>(mode);
    return TRcPtr<TRcList<TRcResId>>(manager->GetMails(aPath, query.Get()));
}

} // namespace

void RegisterAccountMailResVisitorFactories()
{
    RegisterResVisitorFactory(rtAccountMail, MakeRc<TResVisitorFunctionFactory>(ListMails).Get());
}

void UnRegisterAccountMailResVisitorFactories()
{
    if (GetResVisitorFactory(rtAccountMail))
        UnRegisterResVisitorFactory(rtAccountMail);
}
