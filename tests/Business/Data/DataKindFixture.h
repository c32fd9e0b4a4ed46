/*
 * Points the program's data, resource and configuration paths at a temporary folder for one test
 * and puts the environment back afterwards. SetUp redirects the paths before it builds the account
 * manager. TearDown goes the other way: manager, databases, then paths.
 */
#pragma once

#include "Business/Data/AccountManager.h"
#include "Business/Data/DataFiles.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// A data folder and a resource folder of their own, the account manager, and one saved account
// (with its Account.db made as the program makes it).
class DataKindFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The text is copied because setenv may overwrite what getenv returned. The optional keeps
        // an unset variable apart from one set to an empty string.
        FOldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        std::filesystem::create_directories(Data());
        std::filesystem::create_directories(App());
        const auto data = Data();
        const auto app = App();
        // The path is captured by value, so the provider does not depend on the fixture object.
        TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
        datafiles::SetAppPathProvider([app] { return app; });
        TAccountManager::BuildInstance();
    }

    void TearDown() override
    {
        TAccountManager::ReleaseInstance();
        // Open databases are closed here, before the temporary folder goes with the members.
        TSQLiteDbRegistry::CloseAll();
        TRcAccountForSqlite::SetDataPathProvider(nullptr);
        datafiles::SetAppPathProvider(nullptr);
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path Data() const { return FDir / "data"; }
    std::filesystem::path App() const { return FDir / "app"; }

    // A saved account's path [account].
    TRcPtr<TRcResPath> NewAccount(const std::string& aEmail = "me@example.com")
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail(aEmail);
        AccountManager()->SaveAccount(account.Get());
        return TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease({account->ResId()}));
    }

    TSQLiteDatabase* DbOf(const TRcResPath* aPath) { return AccountManager()->GetAccount(aPath)->GetDb(); }

    testsupport::TempDir FDir;
    // Declared after FDir and so destroyed before it: auto-released objects go while the folder
    // still exists.
    TRetainCountObjectAutoReleasePool FPool;
    std::optional<std::string> FOldConfig;
};
