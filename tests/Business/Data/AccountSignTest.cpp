/*
 * Checks that a signature's two halves, the row in the account's Sign table and the mail file in a
 * folder named by its id, are saved, changed and deleted together. The file path is always derived
 * from the id, and an id or path that does not fit is refused before any file is written. The
 * failure tests let the database reject the row and then look at both halves, which must be as
 * they were before the save.
 */
#include "Business/Data/AccountSign.h"

#include "DataKindFixture.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Adds one account and knows where its signatures lie on disk, so the tests can look at the folder
// without asking the code they check.
class AccountSignTest : public DataKindFixture
{
protected:
    void SetUp() override
    {
        DataKindFixture::SetUp();
        account = NewAccount();
    }
    // The signature calls want the full path, account first and signature second.
    TRcResPath* PathOf(const TRcAccountSign* aSign) { return account->Append(aSign->ResId()); }
    fs::path SignRoot() const { return Data() / "Accounts" / account->At(0)->Id() / "Sign"; }
    // Lists files and folders relative to aFolder. A missing folder gives an empty list, so a test
    // need not care whether the root was ever made.
    std::vector<fs::path> FilesUnder(const fs::path& aFolder)
    {
        std::vector<fs::path> out;
        if (fs::exists(aFolder))
            for (const auto& e : fs::recursive_directory_iterator(aFolder))
                out.push_back(fs::relative(e.path(), aFolder));
        return out;
    }
    TRcPtr<TRcResPath> account;
};

TEST_F(AccountSignTest, SaveListChangeAndDelete)
{
    TRcAccountSign* first = accountsigns::CreateAccountSign(account.Get());
    first->SetSignName("工作");
    EXPECT_EQ(first->EmlFileName(), SignRoot() / first->Id() / "AccountSign.eml");
    EXPECT_FALSE(first->CheckHasSign()) << "no file before the mail is written";
    // Saving without a text makes the row and the folder but no mail file, so the signature exists
    // while CheckHasSign stays false.
    accountsigns::SaveAccountSign(PathOf(first), first);
    EXPECT_TRUE(fs::is_directory(first->EmlFileName().parent_path()));
    EXPECT_FALSE(first->CheckHasSign());
    EXPECT_FALSE(first->LoadRawText());
    first->SaveRawText("Subject: sign\r\n\r\nBest regards\r\n");
    EXPECT_TRUE(first->CheckHasSign());

    TRcAccountSign* second = accountsigns::CreateAccountSign(account.Get());
    second->SetSignName("A 私人");
    accountsigns::SaveAccountSign(PathOf(second), second, "Subject: two\r\n\r\nCheers\r\n");

    TRcResIdList* ids = accountsigns::GetAccountSignIds(account.Get());
    ASSERT_EQ(ids->Count(), 2);
    // Sorting by name would put "A 私人" in front; the one saved first must come first.
    EXPECT_EQ(ids->GetItem(0)->Id(), first->Id()) << "table order, not by name";
    EXPECT_TRUE(ids->GetItem(0)->IsType(rtSigin));

    TRcAccountSign* loaded = accountsigns::GetAccountSign(PathOf(second));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->SignName(), "A 私人");
    EXPECT_EQ(*loaded->LoadRawText(), "Subject: two\r\n\r\nCheers\r\n");
    loaded->SetSignName("改名");
    accountsigns::SaveAccountSign(PathOf(loaded), loaded, "Subject: new\r\n\r\nNew\r\n");
    EXPECT_EQ(accountsigns::GetAccountSign(PathOf(second))->SignName(), "改名");
    EXPECT_EQ(*accountsigns::GetAccountSign(PathOf(second))->LoadRawText(), "Subject: new\r\n\r\nNew\r\n");
    // The new name would sort last, and the row is written again, yet the signature stays at the
    // front.
    first->SetSignName("Z 改");
    accountsigns::SaveAccountSign(PathOf(first), first);
    EXPECT_EQ(accountsigns::GetAccountSignIds(account.Get())->GetItem(0)->Id(), first->Id())
        << "a change keeps the place";

    // An id that is empty or only spaces gives null, as a missing path does; it raises no error.
    for (const char* blank : {"", "  "}) {
        auto path = TRcPtr<TRcResPath>(account->Append(MakeRc<TRcResId>(rtSigin, blank).Get()));
        EXPECT_EQ(accountsigns::GetAccountSign(path.Get()), nullptr);
    }
    EXPECT_EQ(accountsigns::GetAccountSign(nullptr), nullptr);

    // Removes the row and the signature's own folder. The object in memory lives on, so its file
    // name can still be used for the check.
    accountsigns::DeleteAccountSign(PathOf(first));
    EXPECT_EQ(accountsigns::GetAccountSign(PathOf(first)), nullptr);
    EXPECT_FALSE(fs::exists(first->EmlFileName().parent_path()));
    EXPECT_TRUE(fs::is_directory(SignRoot())) << "the Sign folder stays";
    // Two entries remain, the folder and the file in it. The iterator reports a folder before its
    // content, so the order is fixed.
    EXPECT_EQ(FilesUnder(SignRoot()),
              (std::vector<fs::path>{fs::path(second->Id()), fs::path(second->Id()) / "AccountSign.eml"}));
}

TEST_F(AccountSignTest, IdsAndFileNamesAreCheckedBeforeAnyFileIsTouched)
{
    // A row whose id would lead out of the account folder names no file and deletes none.
    const fs::path outside = Data() / "outside.eml";
    std::ofstream(outside) << "keep";
    // Written by SQL because SaveAccountSign refuses such an id. From Accounts/<account>/Sign the
    // three steps up end in the data folder, exactly where outside.eml lies.
    DbOf(account.Get())->ExecSQL("insert into [Sign](Id, SignName) values(?, ?)", [](TSQLiteQueryEx& q) {
        q.BindStr(1, "../../../outside.eml");
        q.BindStr(2, "bad");
    });
    auto badPath =
        TRcPtr<TRcResPath>(account->Append(MakeRc<TRcResId>(rtSigin, "../../../outside.eml").Get()));
    // The row itself can still be read; only the file name stays empty, and reading the text then
    // gives nothing.
    TRcAccountSign* bad = accountsigns::GetAccountSign(badPath.Get());
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->EmlFileName().empty());
    EXPECT_FALSE(bad->LoadRawText());
    EXPECT_THROW(bad->SaveRawText("x"), EQuendleError);
    EXPECT_THROW(accountsigns::SaveAccountSign(badPath.Get(), bad, "x"), EQuendleError);
    // Deleting does not throw here, unlike saving; the file outside is simply left alone.
    accountsigns::DeleteAccountSign(badPath.Get());
    EXPECT_TRUE(fs::exists(outside));

    // A file name set by hand must be the one the id names.
    TRcAccountSign* sign = accountsigns::CreateAccountSign(account.Get());
    // Setting a wrong name is accepted at first; the check comes when the text is written.
    sign->SetEmlFileName(Data() / "elsewhere.eml");
    EXPECT_THROW(sign->SaveRawText("x"), EQuendleError);
    EXPECT_FALSE(fs::exists(Data() / "elsewhere.eml"));
}

TEST_F(AccountSignTest, AFailedSaveLeavesNothingBehind)
{
    TRcAccountSign* sign = accountsigns::CreateAccountSign(account.Get());
    sign->SetSignName("x");
    // The row cannot be written: the file and the folder made for it go too.
    DbOf(account.Get())
        ->ExecSQL("create trigger [NoSign] before insert on [Sign] begin select raise(abort, 'full'); end");
    EXPECT_THROW(accountsigns::SaveAccountSign(PathOf(sign), sign, "Subject: x\r\n\r\nx\r\n"),
                 ESQLiteException);
    EXPECT_EQ(accountsigns::GetAccountSign(PathOf(sign)), nullptr);
    // The list includes folders, so this also proves that the signature's folder was taken away
    // again.
    EXPECT_TRUE(FilesUnder(SignRoot()).empty());

    // An existing signature keeps its row and its file when the change fails.
    DbOf(account.Get())->ExecSQL("drop trigger [NoSign]");
    accountsigns::SaveAccountSign(PathOf(sign), sign, "old");
    // The trigger fires on inserts only, yet it also has to stop the change of an existing
    // signature: saving writes the row by way of an insert in both cases.
    DbOf(account.Get())
        ->ExecSQL("create trigger [NoSign] before insert on [Sign] begin select raise(abort, 'full'); end");
    sign->SetSignName("new");
    EXPECT_THROW(accountsigns::SaveAccountSign(PathOf(sign), sign, "new"), ESQLiteException);
    EXPECT_EQ(accountsigns::GetAccountSign(PathOf(sign))->SignName(), "x");
    EXPECT_EQ(*sign->LoadRawText(), "old");
    // The folder and AccountSign.eml; a leftover from the failed save would be a third entry.
    EXPECT_EQ(FilesUnder(SignRoot()).size(), 2u) << "no temporary file left";
}

TEST_F(AccountSignTest, WithoutAnOpenDatabaseWritesAreRefused)
{
    TRcAccountSign* sign = accountsigns::CreateAccountSign(account.Get());
    AccountManager()->GetAccount(account.Get())->CloseDb();
    // Written out instead of using EXPECT_THROW because the message is compared as well. The FAIL
    // line is reached only when the save throws nothing.
    try {
        accountsigns::SaveAccountSign(PathOf(sign), sign);
        FAIL() << "no error";
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "账户数据库没有打开");
    }
    EXPECT_THROW(accountsigns::DeleteAccountSign(PathOf(sign)), EQuendleError);
}

} // namespace
