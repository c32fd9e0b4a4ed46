/*
 * Checks how conversations and their items are stored, listed, looked up and deleted through their
 * two managers. Rows are written under the account path, while an item is read through a longer
 * path of account, conversation and item. Fixed dates make the newest-first order predictable, and
 * rows with the delete flag show that listing hides what loading by id still finds. The helpers
 * hand back the very object they saved, so its generated id can be compared with what the managers
 * return.
 */
#include "Business/Data/Conversation.h"

#include "DataKindFixture.h"

namespace {

class ConversationTest : public DataKindFixture
{
protected:
    void SetUp() override
    {
        DataKindFixture::SetUp();
        TConversationManager::BuildInstance();
        TConversationItemManager::BuildInstance();
        account = NewAccount();
    }
    void TearDown() override
    {
        TConversationItemManager::ReleaseInstance();
        TConversationManager::ReleaseInstance();
        DataKindFixture::TearDown();
    }

    // Builds the path from the object's own id without consulting the store, so it also works for
    // a conversation that was refused or deleted.
    TRcResPath* PathOf(TRcConversation* aConversation)
    {
        return account->Append(aConversation->MakeResId().Get());
    }

    TRcConversation* Saved(const std::string& aAddress, double aLastMailDate, bool aDeleted = false)
    {
        TRcConversation* c = ConversationManager()->CreateConversation();
        c->SetConversationType(aAddress);
        c->SetLastMailDate(aLastMailDate);
        c->SetDeleteFlage(aDeleted);
        ConversationManager()->SaveConversation(account.Get(), c);
        return c;
    }

    // A null list becomes an empty vector, so callers can compare or count without a check; a test
    // that cares about null asks the manager directly.
    std::vector<std::string> Ids(TRcResIdList* aIds)
    {
        std::vector<std::string> out;
        if (aIds)
            for (TRcResId* id : *aIds)
                out.push_back(id->Id());
        return out;
    }

    TRcPtr<TRcResPath> account;
};

TEST_F(ConversationTest, ListsNewestFirstWithoutFlaggedRowsAndLoadsEveryField)
{
    TRcConversation* old = Saved("old@example.com", 45000);
    TRcConversation* recent = Saved("recent@example.com", 46000);
    TRcConversation* gone = Saved("gone@example.com", 47000, true);
    // The flagged row has the latest date, 47000, so it would come first if the flag were ignored.
    // The other two follow as 46000, then 45000.
    EXPECT_EQ(Ids(ConversationManager()->GetConversationIds(account.Get())),
              (std::vector<std::string>{recent->ID(), old->ID()}));
    EXPECT_EQ(ConversationManager()->GetConversationIds(PathOf(old)), nullptr) << "not an account path";

    // A flagged conversation can still be loaded by id, with its flag.
    TRcConversation* loaded = ConversationManager()->GetConversation(PathOf(gone));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->DeleteFlage());
    EXPECT_EQ(loaded->ConversationType(), "gone@example.com");
    EXPECT_DOUBLE_EQ(loaded->LastMailDate(), 47000);
    EXPECT_DOUBLE_EQ(loaded->CreateTime(), gone->CreateTime());
    // Without a subject the text falls back to the id; once one is set, as below, the subject
    // alone is shown.
    EXPECT_EQ(loaded->ToString(), "<id: " + gone->ID() + ">");
    loaded->SetSubject("Order 1234");
    EXPECT_EQ(loaded->ToString(), "Order 1234");

    // The key lookups are exact.
    EXPECT_TRUE(ConversationManager()->CheckConversationByEmail(account.Get(), "old@example.com"));
    EXPECT_FALSE(ConversationManager()->CheckConversationByEmail(account.Get(), "OLD@example.com"));
    EXPECT_EQ(ConversationManager()->GetConversationByEmail(account.Get(), "old@example.com")->ID(),
              old->ID());
    // An unknown address yields a new conversation with the address filled in rather than null.
    // The caller has to save it to keep it.
    TRcConversation* fresh = ConversationManager()->GetConversationByEmail(account.Get(), "new@example.com");
    EXPECT_NE(fresh->ID(), old->ID());
    EXPECT_EQ(fresh->ConversationType(), "new@example.com");
    EXPECT_EQ(Ids(ConversationManager()->GetConversationIds(account.Get())).size(), 2u)
        << "a looked-up new one is not stored";
}

TEST_F(ConversationTest, SavesOnlyUnderAnAccountPathAndDeletes)
{
    TRcConversation* a = Saved("a@example.com", 1);
    // Neither a path that is too deep nor a null path stores the conversation, and neither throws;
    // loading it by the path it would have had gives null.
    TRcConversation* elsewhere = ConversationManager()->CreateConversation();
    ConversationManager()->SaveConversation(PathOf(a), elsewhere);
    ConversationManager()->SaveConversation(nullptr, elsewhere);
    EXPECT_EQ(ConversationManager()->GetConversation(PathOf(elsewhere)), nullptr);

    // A change is a re-save of the same row.
    a->SetSubject("changed");
    ConversationManager()->SaveConversation(account.Get(), a);
    EXPECT_EQ(ConversationManager()->GetConversation(PathOf(a))->Subject(), "changed");
    // One row after two saves of the same object shows that the id decides between an update and
    // an insert.
    EXPECT_EQ(Ids(ConversationManager()->GetConversationIds(account.Get())).size(), 1u);

    ConversationManager()->DeleteConversation(PathOf(a));
    EXPECT_EQ(ConversationManager()->GetConversation(PathOf(a)), nullptr);
}

TEST_F(ConversationTest, ItemsOfOneConversationKeepTheirTimesApart)
{
    TRcConversation* c = Saved("c@example.com", 1);
    TRcConversation* other = Saved("o@example.com", 1);
    TRcResPath* conversation = PathOf(c);
    // Links an item to its conversation by id but saves it under the account path. The mail,
    // create and modify times all differ, so a mix-up between those columns would show.
    auto item = [&](const std::string& aConversationId, const std::string& aMail, double aDate,
                    bool aDeleted) {
        TRcConversationItem* i = ConversationItemManager()->CreateConversationItem();
        i->SetConversationid(aConversationId);
        i->SetEmailId(aMail);
        i->SetMailDate(aDate);
        i->SetDeleteFlage(aDeleted);
        i->SetCreateTime(100);
        i->SetModifyTime(200);
        ConversationItemManager()->SaveConversationItem(account.Get(), i);
        return i;
    };
    TRcConversationItem* early = item(c->ID(), "MAIL1", 10, false);
    TRcConversationItem* late = item(c->ID(), "MAIL2", 20, false);
    TRcConversationItem* flagged = item(c->ID(), "MAIL3", 30, true);
    item(other->ID(), "MAIL4", 40, false);

    // MAIL3 is left out for its flag and MAIL4 for belonging to the other conversation; the rest
    // come newest first, 20 before 10.
    EXPECT_EQ(Ids(ConversationItemManager()->GetConversationItemIds(conversation)),
              (std::vector<std::string>{late->ID(), early->ID()}));
    // Reading an item takes the full path of account, conversation and item, even though it was
    // saved with the account path.
    TRcResPath* flaggedPath = conversation->Append(flagged->MakeResId().Get());
    TRcConversationItem* loaded = ConversationItemManager()->GetConversationItem(flaggedPath);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->EmailId(), "MAIL3");
    EXPECT_EQ(loaded->ToString(), "MAIL3");
    EXPECT_TRUE(loaded->DeleteFlage());
    EXPECT_DOUBLE_EQ(loaded->CreateTime(), 100);
    EXPECT_DOUBLE_EQ(loaded->ModifyTime(), 200);

    // Items are stored under the account path only.
    TRcConversationItem* stray = ConversationItemManager()->CreateConversationItem();
    // A conversation path is refused silently, so the load that follows finds nothing.
    ConversationItemManager()->SaveConversationItem(conversation, stray);
    EXPECT_EQ(ConversationItemManager()->GetConversationItem(conversation->Append(stray->MakeResId().Get())),
              nullptr);

    ConversationItemManager()->DeleteConversationItem(flaggedPath);
    EXPECT_EQ(ConversationItemManager()->GetConversationItem(flaggedPath), nullptr);

    // Removes the items of both conversations: MAIL1, MAIL2 and MAIL4 are still stored at this
    // point.
    ConversationManager()->DeleteAllConversationAndItems(account.Get());
    EXPECT_TRUE(Ids(ConversationManager()->GetConversationIds(account.Get())).empty());
    // Counts rows in the table itself, because a list would leave out flagged items that had
    // stayed behind.
    EXPECT_EQ(DbOf(account.Get())->GetTableValue("select count(0) from [ConversationItem]"), 0);
}

} // namespace
