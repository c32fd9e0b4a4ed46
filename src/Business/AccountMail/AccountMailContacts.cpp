// The account mail manager: the contacts named in mail.

#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/AccountMailManagerParts.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountManager.h"
#include "Core/Log.h"
#include "ThirdPatch/EMailAddress.h"

using namespace accountmail;

// Collects the senders and recipients of all mails in the account's database, one contact for each
// parsed address. Repeated addresses are not merged here. Without a database, a list or a valid
// account path, aList stays as it was.
void TAccountMailManager::GetMailContactList(const TRcResPath* aResPath, TRcMailContactList* aList) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db || !aList || !IsValidAccountPath(aResPath))
        return;
    std::vector<TRcPtr<TRcMailContact>> found;
    db->ForEachRow("select [From], [To] from [Mail]", {}, [&](const TSQLiteRow& aRow) {
        for (int col = 0; col < 2; ++col) {
            TIdEMailAddressList list;
            // One column can hold several addresses: a [To] with three of them yields three
            // contacts.
            list.SetEMailAddresses(aRow.Text(col));
            for (std::size_t i = 0; i < list.Count(); ++i)
                found.push_back(MakeRc<TRcMailContact>(list[i].Name(), list[i].Address()));
        }
    });
    FillList(aList, found);
}

// Picks the other party of a mail: the sender for the two POP3 states, the recipients for the two
// sent states. Other states and a null mail give an empty list.
std::vector<std::pair<std::string, std::string>> MailContactsOf(const TRcMail* aMail)
{
    std::vector<std::pair<std::string, std::string>> contacts;
    if (!aMail)
        return contacts;
    // Points at a string inside the mail, so nothing is copied; it must not be used after aMail is
    // gone.
    const std::string* text = nullptr;
    switch (aMail->SendReceiveState()) {
    case msarsPop3NotTranslate:
    case msarsPop3FromMorvek:
        text = &aMail->From();
        break;
    case msarsSendToSmtp:
    case msarsSendToMorvek:
        text = &aMail->Tto();
        break;
    default:
        return contacts;
    }
    TIdEMailAddressList list;
    list.SetEMailAddresses(*text);
    for (std::size_t i = 0; i < list.Count(); ++i)
        contacts.emplace_back(list[i].Name(), list[i].Address());
    return contacts;
}

// Stores the other party's addresses in the address book, if there is one. Errors derived from
// std::exception are logged and go no further, so saving a mail does not fail because of its
// contacts.
void TAccountMailManager::SaveMailContacts(const TRcResPath* aFolderPath, const TRcMail* aMail)
{
    TAccountAddressBookManager* book = AccountAddressBookManager();
    if (!book)
        return;
    const auto contacts = MailContactsOf(aMail);
    if (contacts.empty())
        return;
    // Each card is its own savepoint: a card that cannot be stored is rolled back alone and never
    // costs the mail its row.
    try {
        book->SaveMailContacts(aFolderPath, contacts);
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "保存邮件联系人失败: {}", e.what());
    }
}
