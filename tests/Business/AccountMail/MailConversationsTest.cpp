// Conversations built from stored mails of a real account database.
#include "Business/AccountMail/MailConversations.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountDataFixture.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/Conversation.h"

#include <utility>

namespace {

class MailConversations : public AccountDataFixture
{
protected:
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        TAccountFolderManager::BuildInstance();
        TAccountAddressBookManager::BuildInstance();
        TAccountMailManager::BuildInstance();
        TConversationManager::BuildInstance();
        TConversationItemManager::BuildInstance();
    }
    void TearDown() override
    {
        TConversationItemManager::ReleaseInstance();
        TConversationManager::ReleaseInstance();
        TAccountMailManager::ReleaseInstance();
        TAccountAddressBookManager::ReleaseInstance();
        TAccountFolderManager::ReleaseInstance();
        AccountDataFixture::TearDown();
    }

    // A mail in the inbox whose subject is aName; items show it by that name.
    TRcPtr<TRcMail> Stored(const std::string& aName, const std::string& aFrom, const std::string& aTo,
                           const std::string& aSummary, double aDate)
    {
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        FNames.emplace_back(mail->ResId()->Id(), aName);
        mail->SetSubject(aName);
        mail->SetFrom(aFrom);
        mail->SetTto(aTo);
        mail->SetMailSummary(aSummary);
        mail->SetDate(aDate);
        AccountMailManager()->SaveMail(Path(FAccountPath.Get(), {AccountFolderResId(aftInBox)}).Get(),
                                       mail.Get());
        return mail;
    }
    // "key subject date: mail ids of its items" per stored conversation, newest first.
    std::vector<std::string> Conversations()
    {
        TRetainCountObjectAutoReleasePool pool;
        std::vector<std::string> rows;
        TRcResIdList* ids = ConversationManager()->GetConversationIds(FAccountPath.Get());
        for (TRcResId* id : *ids) {
            TRcPtr<TRcResPath> path = Path(FAccountPath.Get(), {id});
            TRcConversation* conversation = ConversationManager()->GetConversation(path.Get());
            std::string row = conversation->ConversationType() + " " + conversation->Subject() + " " +
                              std::to_string(static_cast<int>(conversation->LastMailDate())) + ":";
            for (TRcResId* itemId : *ConversationItemManager()->GetConversationItemIds(path.Get())) {
                TRcConversationItem* item =
                    ConversationItemManager()->GetConversationItem(Path(path.Get(), {itemId}).Get());
                row += " " + Name(item->EmailId());
            }
            rows.push_back(row);
        }
        return rows;
    }
    std::string Name(const std::string& aMailId) const
    {
        for (const auto& [id, name] : FNames)
            if (id == aMailId)
                return name;
        return aMailId;
    }

    std::vector<std::pair<std::string, std::string>> FNames;
};

TEST(StrToEmailAddressList, AppendsEachAddressOnceInItsDisplayForm)
{
    TIdEMailAddressList list;
    StrToEmailAddressList("Li <li@x.cn>, a@b.c", list);
    StrToEmailAddressList("\"Li Wei\" <li@x.cn>; LI <LI@X.CN>; a@b.c", list);
    StrToEmailAddressList("", list);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0].Name(), "Li");
    EXPECT_EQ(list[0].Address(), "li@x.cn");
    EXPECT_EQ(list[1].Address(), "a@b.c");
    // The comparison is exact: another letter case is another address.
    EXPECT_EQ(list[2].Name(), "LI");
    EXPECT_EQ(list[2].Address(), "LI@X.CN");
}

TEST_F(MailConversations, TheSenderGetsAConversationRecipientsOnlyWhenTheyHaveOne)
{
    TRcPtr<TRcMail> first = Stored("first", "Li <LI@X.cn>", "me@example.com, Bob <bob@y.cn>", "  ", 45000);
    AddConversationByMail(FAccountPath.Get(), first.Get());
    // A blank summary gives the subject; the key is the sender's address in lower case.
    EXPECT_EQ(Conversations(), std::vector<std::string>{"li@x.cn first 45000: first"});

    // Li's conversation takes Bob's mail to Li. Li is sender and recipient of the next one,
    // written the same way: one item; Bob, who has a conversation now, gets one too.
    TRcPtr<TRcMail> fromBob = Stored("fromBob", "bob@y.cn", "li@x.cn", "", 45500);
    AddConversationByMail(FAccountPath.Get(), fromBob.Get());
    TRcPtr<TRcMail> second = Stored("second", "li@x.cn", "Bob <BOB@y.cn>, li@x.cn", "the summary", 46000);
    AddConversationByMail(FAccountPath.Get(), second.Get());
    EXPECT_EQ(Conversations(), (std::vector<std::string>{"li@x.cn the summary 46000: second fromBob first",
                                                         "bob@y.cn fromBob 45500: second fromBob"}));
}

TEST_F(MailConversations, RebuildingAddsEveryMailOfTheAccount)
{
    TRcPtr<TRcMail> a = Stored("a", "li@x.cn", "me@example.com", "a", 45000);
    TRcPtr<TRcMail> b = Stored("b", "bob@y.cn", "li@x.cn", "b", 45100);
    std::vector<std::pair<int, int>> progress;
    ReCreateAllConversationAndItems(FAccountPath.Get(),
                                    [&](int aIndex, int aCount) { progress.emplace_back(aIndex, aCount); });
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
    const std::vector<std::string> rebuilt = Conversations();
    // The order of the mails decides whether li's conversation existed when b was added.
    EXPECT_TRUE(rebuilt == (std::vector<std::string>{"bob@y.cn b 45100: b", "li@x.cn a 45000: b a"}) ||
                rebuilt == (std::vector<std::string>{"bob@y.cn b 45100: b", "li@x.cn a 45000: a"}))
        << ::testing::PrintToString(rebuilt);
    ASSERT_EQ(rebuilt.size(), 2u);

    // Nothing is cleared first: a second run adds the items again.
    ConversationManager()->DeleteAllConversationAndItems(FAccountPath.Get());
    ReCreateAllConversationAndItems(FAccountPath.Get(), {});
    ReCreateAllConversationAndItems(FAccountPath.Get(), {});
    const bool aFirst = rebuilt[1] == "li@x.cn a 45000: b a";
    EXPECT_EQ(Conversations(),
              (std::vector<std::string>{"bob@y.cn b 45100: b b",
                                        aFirst ? "li@x.cn a 45000: b b a a" : "li@x.cn a 45000: b a a"}));
}

} // namespace
