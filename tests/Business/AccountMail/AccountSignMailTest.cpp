/*
 * Proves that an account signature kept as a raw mail comes back byte for byte and can be parsed
 * again. The data path is pointed at a temporary folder, an account is created, and the signature
 * is saved and fetched under a path made of account id and signature id. Instance, open databases
 * and path provider are shared by the process, so the test tears them down in that order at its
 * end.
 */
#include "Business/AccountMail/AccountSignMail.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountManager.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

TEST(AccountSignMail, SignatureMailRoundTripsThroughItsFile)
{
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const fs::path data = dir / "data";
    fs::create_directories(data);
    TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
    TAccountManager::BuildInstance();
    {
        // Pool, temp manager and account live in this inner block, so they are gone before the
        // instance is released.
        TRetainCountObjectAutoReleasePool pool;
        TTempFileManager temp(data);
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        AccountManager()->SaveAccount(account.Get());
        TRcResPath* accountPath = TRcResPath::CreateAndAutoRelease({account->ResId()});

        TRcAccountSign* sign = accountsigns::CreateAccountSign(accountPath);
        sign->SetSignName("工作");
        EXPECT_EQ(accountsigns::LoadMailRaw(sign, &temp), nullptr) << "no file yet";

        TRcMailRaw* raw = accountsigns::CreateEmptyMailRaw(&temp);
        raw->Builder().Html.SetText("<p>Best regards,<br>王小明 / Wang Xiaoming</p>");
        // The byte comparison below reads RawStream, so the builder's text has to be turned into
        // it first.
        raw->MessageAndBuilderToRawStream();
        accountsigns::SaveAccountSignWithMail(accountPath->Append(sign->ResId()), sign, raw);

        TRcMailRaw* loaded = accountsigns::LoadMailRaw(
            accountsigns::GetAccountSign(accountPath->Append(sign->ResId())), &temp);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->RawStream().str(), raw->RawStream().str());
        loaded->RawStreamToMessageAndBuilder();
        EXPECT_NE(loaded->Builder().Html.Text().find("王小明 / Wang Xiaoming"), std::string::npos);
    }
    TAccountManager::ReleaseInstance();
    TSQLiteDbRegistry::CloseAll();
    TRcAccountForSqlite::SetDataPathProvider(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
