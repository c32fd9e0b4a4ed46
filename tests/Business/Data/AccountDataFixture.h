/*
 * Gives a test its own data folder with one saved account and a running account manager. SetUp
 * points the configuration variable and the data path into the temporary folder before the manager
 * is built, and TearDown takes this back after the manager is released. Tests reach the account
 * through FAccountPath, add more with NewAccount and open a database with Db.
 */
#pragma once

#include "Business/Data/AccountManager.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// A data folder with one real account (its own Account.db) and the account manager running.
class AccountDataFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied, because setenv may invalidate the pointer from getenv. The optional keeps "was
        // not set" apart from "was empty", so TearDown can unset the variable again.
        FOldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        const std::filesystem::path data = FDir / "data";
        std::filesystem::create_directories(data);
        // The path is captured by value because the provider is called after SetUp has returned.
        TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
        TAccountManager::BuildInstance();
        FAccountPath = NewAccount("me@example.com");
    }

    void TearDown() override
    {
        FAccountPath.Reset();
        // The pool goes while the manager still exists, so objects waiting in it are released
        // before the manager.
        FPool.reset();
        TAccountManager::ReleaseInstance();
        TRcAccountForSqlite::SetDataPathProvider(nullptr);
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // [account] of a new saved account.
    TRcPtr<TRcResPath> NewAccount(const std::string& aEmail)
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail(aEmail);
        AccountManager()->SaveAccount(account.Get());
        return MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
    }

    // FAccount holds the account whose database is returned, and the next call replaces it. A null
    // path means the fixture's own account.
    TSQLiteDatabase* Db(const TRcResPath* aPath = nullptr)
    {
        FAccount = AccountManager()->GetAccount(aPath ? aPath : FAccountPath.Get());
        return FAccount->GetDb();
    }

    static TRcPtr<TRcResId> Id(TResType aType, const std::string& aId)
    {
        return MakeRc<TRcResId>(aType, aId);
    }

    static TRcPtr<TRcResPath> Path(const TRcResPath* aPrefix, std::vector<TRcResId*> aIds)
    {
        return MakeRc<TRcResPath>(aPrefix, aIds);
    }

    // Declared first and so destroyed last: the folder is still there when the members below are
    // destroyed.
    testsupport::TempDir FDir;
    std::optional<std::string> FOldConfig;
    std::optional<TRetainCountObjectAutoReleasePool> FPool{std::in_place};
    TRcPtr<TRcResPath> FAccountPath;
    TRcPtr<TRcAccountForSqlite> FAccount;
};
