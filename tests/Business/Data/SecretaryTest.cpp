/*
 * Keeps the list of secretaries in Accounts.db through the secretary manager and checks when that
 * file is touched. The first test has no such file and expects that no call creates it; the second
 * lets an account create it and then adds, reads, changes and deletes entries. Between operations
 * the number of open connections is counted, since the manager must not hold the file open itself
 * but has to leave another holder's connection alone.
 */
#include "Business/Data/Secretary.h"

#include "DataKindFixture.h"

namespace {

class SecretaryTest : public DataKindFixture
{
protected:
    void SetUp() override
    {
        DataKindFixture::SetUp();
        TSecretaryManager::BuildInstance();
    }
    void TearDown() override
    {
        TSecretaryManager::ReleaseInstance();
        DataKindFixture::TearDown();
    }
    std::filesystem::path AccountsDb() const { return Data() / "Accounts" / "Accounts.db"; }
    // A secretary's path has a single element, its own id, with no account above it.
    TRcResPath* PathOf(TRcSecretary* aSecretary)
    {
        return TRcResPath::CreateAndAutoRelease({aSecretary->MakeResId().Get()});
    }
};

TEST_F(SecretaryTest, WithoutAccountsDbNothingIsListedOrWritten)
{
    TRcSecretary* s = SecretaryManager()->CreateSecretary();
    SecretaryManager()->Init();
    SecretaryManager()->SaveSecretary(s);
    EXPECT_EQ(SecretaryManager()->GetIDs(), nullptr);
    EXPECT_EQ(SecretaryManager()->GetSecretary(PathOf(s)), nullptr);
    // The question for an empty address gets a plain no when the file is missing, not an
    // exception.
    EXPECT_FALSE(SecretaryManager()->CheckSecretaryByEmail(""));
    EXPECT_FALSE(std::filesystem::exists(AccountsDb())) << "reads and writes never create the file";
}

TEST_F(SecretaryTest, OldestFirstAndEachOperationLetsGoOfTheFile)
{
    NewAccount(); // makes Accounts.db
    TSQLiteDbRegistry::CloseAll();
    // A file made before the list existed gets its table.
    {
        // Dropping the table imitates an older file. The connection is released at the end of the
        // block and the registry is emptied, so Init has to open the file afresh and create the
        // table.
        TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(AccountsDb(), false);
        db->ExecSQL("drop table [Secretary]");
    }
    TSQLiteDbRegistry::CloseAll();
    SecretaryManager()->Init();

    auto add = [&](const std::string& aName, const std::string& aEmail, double aTime) {
        TRcSecretary* s = SecretaryManager()->CreateSecretary();
        s->SetSecretaryName(aName);
        s->SetSecretaryEmail(aEmail);
        s->SetCreateTime(aTime);
        SecretaryManager()->SaveSecretary(s);
        return s;
    };
    // The entry with the later time is saved first, so insertion order would give late, early. The
    // expected order early, late can come only from the times 100 and 300.
    TRcSecretary* late = add("", "late@example.com", 300);
    TRcSecretary* early = add("王秘书", "early@example.com", 100);
    EXPECT_EQ(TSQLiteDbRegistry::OpenCount(), 0) << "no connection to Accounts.db stays open";

    TRcResIdList* ids = SecretaryManager()->GetIDs();
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->Count(), 2);
    EXPECT_EQ(ids->GetItem(0)->Id(), early->ID());
    EXPECT_TRUE(ids->GetItem(0)->IsType(rtSecretary));
    // With no name set, the text falls back to the mail address in a fixed frame; an entry with a
    // name shows just the name.
    EXPECT_EQ(SecretaryManager()->GetSecretaryList()->GetItem(1)->ToString(), "<id: late@example.com>");
    EXPECT_EQ(SecretaryManager()->GetSecretary(PathOf(early))->ToString(), "王秘书");
    EXPECT_TRUE(SecretaryManager()->CheckSecretaryByEmail("late@example.com"));
    // Addresses are compared exactly, including upper and lower case.
    EXPECT_FALSE(SecretaryManager()->CheckSecretaryByEmail("LATE@example.com"));

    late->SetSecretaryName("李秘书");
    // Saving an entry that is already stored changes its row; the count of 1 after the next delete
    // shows that no second row was added.
    SecretaryManager()->SaveSecretary(late);
    EXPECT_EQ(SecretaryManager()->GetSecretary(PathOf(late))->SecretaryName(), "李秘书");
    SecretaryManager()->DeleteSecretary(PathOf(late));
    EXPECT_EQ(SecretaryManager()->GetIDs()->Count(), 1);
    SecretaryManager()->DeleteAllSecretary();
    EXPECT_EQ(SecretaryManager()->GetIDs()->Count(), 0);
    EXPECT_EQ(TSQLiteDbRegistry::OpenCount(), 0);

    // A connection someone else holds is used and left open for them.
    TRcPtr<TSQLiteDatabase> shared = TSQLiteDbRegistry::Open(AccountsDb(), false);
    SecretaryManager()->SaveSecretary(early);
    EXPECT_EQ(TSQLiteDbRegistry::OpenCount(), 1);
    EXPECT_EQ(shared->GetTableValue("select count(0) from [Secretary]"), 1);
}

} // namespace
