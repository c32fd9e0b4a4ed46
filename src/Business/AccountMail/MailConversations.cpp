/*
 * Turns stored mails into the records that the conversation manager files: id, date, summary,
 * subject, sender and a list of distinct addresses. A rebuild walks the mail ids of an account,
 * reads the records from its database and hands them to the same function that files a single
 * mail. Nothing is kept between calls.
 */
#include "Business/AccountMail/MailConversations.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/Mail.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/Conversation.h"

void StrToEmailAddressList(const std::string& aStr, TIdEMailAddressList& aEMailAddress)
{
    TIdEMailAddressList parsed;
    parsed.SetEMailAddresses(aStr);
    for (std::size_t i = 0; i < parsed.Count(); ++i) {
        bool known = false;
        // The list searched is the one that grows, so an address repeated inside aStr is added
        // once, too.
        for (std::size_t j = 0; j < aEMailAddress.Count() && !known; ++j)
            known = aEMailAddress[j].Address() == parsed[i].Address();
        if (!known)
            aEMailAddress.Add().Assign(parsed[i]);
    }
}

void AddConversationByMail(const TRcResPath* aResPath, const TRcMail* aMail)
{
    if (!aMail)
        throw EInvalidPointer();
    TConversationMail mail;
    mail.MailId = aMail->ResId()->Id();
    mail.Date = aMail->Date();
    mail.Summary = aMail->MailSummary();
    mail.Subject = aMail->Subject();
    mail.Sender = TIdEMailAddressItem(aMail->From()).Address();
    // Sender and recipients share one list, so a mail sent to oneself has its address there once.
    TIdEMailAddressList addresses;
    StrToEmailAddressList(aMail->From(), addresses);
    StrToEmailAddressList(aMail->Tto(), addresses);
    for (std::size_t i = 0; i < addresses.Count(); ++i)
        mail.Addresses.push_back(addresses[i].Address());
    ConversationManager()->AddConversationByMail(aResPath, mail);
}

void ReCreateAllConversationAndItems(const TRcResPath* aResPath, const std::function<void(int, int)>& aProc)
{
    TRetainCountObjectAutoReleasePool pool;
    TRcPtr<TRcResIdList> ids(AccountMailManager()->GetAllMails(aResPath));
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!ids || !db)
        return;
    // Only the first id goes on, so a path that ends in a folder still files under its account.
    auto account = MakeRc<TRcResPath>(std::vector<TRcResId*>{aResPath->First()});
    const int count = ids->Count();
    for (int i = 0; i < count; ++i) {
        if (aProc)
            aProc(i, count);
        // The record by its id alone: the folder takes no part in the conversations.
        TRcPtr<TRcMail> mail = TRcMail::Load(ids->GetItem(i), nullptr);
        if (TSqliteDbMailRecord::Read(db.Get(), mail.Get()))
            AddConversationByMail(account.Get(), mail.Get());
    }
}
