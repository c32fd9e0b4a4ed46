// The driver reading real accounts: settings in Account.db through the account manager.
#include "Business/Data/AccountManager.h"
#include "Business/Server/ServerDriver.h"
#include "Business/Server/ServerTestSupport.h"
#include "Core/SqliteDb.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;
using namespace servertest;

namespace {

// Runs the server driver against accounts saved in SQLite under a temporary directory, then checks
// which jobs end up in the scheduler's queue. SetUp builds the account manager and driver
// singletons and puts the scheduler on a fake clock; TearDown releases them and restores the
// environment. A test that releases the account manager builds it again before ending, so TearDown
// finds the state SetUp left.
class StandardRunnersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied because the setenv call below may invalidate the pointer from
        // getenv; nullopt keeps "unset" distinct from an empty value.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        FOldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        const fs::path data = FDir / "data";
        fs::create_directories(data);
        // Captured by value, since the local path is gone once SetUp returns while the provider is
        // still called later.
        TRcAccountForSqlite::SetDataPathProvider([data] { return data; });
        TAccountManager::BuildInstance();
        TServerDriver::BuildInstance();
        ServerDriver()->Scheduler()->SetClock(FClock.Function());
    }
    void TearDown() override
    {
        // Teardown runs in reverse: driver, account manager, then databases. FDir is a member, so
        // it outlives all of these steps.
        TServerDriver::ReleaseInstance();
        TAccountManager::ReleaseInstance();
        TSQLiteDbRegistry::CloseAll();
        TRcAccountForSqlite::SetDataPathProvider(nullptr);
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    TRcPtr<TRcResPath> SavedAccount(bool aAuto, int aInterval)
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail("user@example.com");
        account->SetAutoReveiveSend(aAuto);
        account->SetAutoReveiveSendInterval(aInterval);
        AccountManager()->SaveAccount(account.Get());
        TRcPtr<TRcResId> id = MakeRc<TRcResId>(rtAccount, account->ResId()->Id());
        return MakeRc<TRcResPath>(std::vector<TRcResId*>{id.Get()});
    }

    testsupport::TempDir FDir;
    std::optional<std::string> FOldConfig;
    FakeClock FClock;
};

TEST_F(StandardRunnersTest, ThePeriodicJobFollowsTheStoredSettings)
{
    // Each row is the switch, the stored minutes and the expected minutes, where 0 means no job. A
    // stored interval of 0 is queued as 1 minute.
    const std::tuple<bool, int, int> cases[] = {{true, 7, 7}, {true, 0, 1}, {false, 7, 0}};
    for (const auto& [autoOn, interval, queuedInterval] : cases) {
        SCOPED_TRACE(interval);
        TRcPtr<TRcResPath> path = SavedAccount(autoOn, interval);
        ServerDriver()->UpdateAutoReceiveSendState(path.Get());
        const auto queue = ServerDriver()->Scheduler()->QueueSnapshot();
        if (queuedInterval == 0) {
            EXPECT_TRUE(queue.empty());
            continue;
        }
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue.front()->Interval(), queuedInterval);
        // With 7 minutes the job is due 420000 ms after the fake clock's time.
        EXPECT_EQ(queue.front()->AtTime(), AddMilliseconds(FClock.Now(), int64_t{queuedInterval} * 60000));
        // Switching the account off must remove its queued job, which also leaves the queue empty
        // for the next row.
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(path.Get());
        account->SetAutoReveiveSend(false);
        AccountManager()->SaveAccount(account.Get());
        ServerDriver()->UpdateAutoReceiveSendState(path.Get());
        EXPECT_TRUE(ServerDriver()->Scheduler()->QueueSnapshot().empty());
    }
}

TEST_F(StandardRunnersTest, Pop3WithoutTranslationStoresTheEarliestDate)
{
    // Automatic receiving is off, so the single job checked below comes from the priority call.
    TRcPtr<TRcResPath> path = SavedAccount(false, 10);
    const TDateTime begin = EncodeDate(2025, 11, 3);
    ServerDriver()->PriorityReceivePop3AndNoTranslate(path.Get(), EncodeDate(2026, 1, 1), begin);
    // Read back from the file, not the cache.
    TAccountManager::ReleaseInstance();
    // The driver is kept alive, so its queue survives for the last two checks.
    TSQLiteDbRegistry::CloseAll();
    TAccountManager::BuildInstance();
    EXPECT_EQ(AccountManager()->GetAccount(path.Get())->AutoReveiveEarliestDate(), begin);
    ASSERT_EQ(ServerDriver()->Scheduler()->QueueSnapshot().size(), 1u);
    EXPECT_EQ(ServerDriver()->Scheduler()->QueueSnapshot().front()->Action(), waPop3NoTranslate);
}

TEST_F(StandardRunnersTest, WithoutManagersTheSlotsBehaveAsEmpty)
{
    TAccountManager::ReleaseInstance();
    const TSendReceiveRunners runners = StandardSendReceiveRunners();
    TRcPtr<TRcResPath> path = AccountPath("X");
    // Reading settings falls back to nullopt, while saving a date throws instead of losing it
    // silently.
    EXPECT_EQ(runners.AccountSettings(path.Get()), std::nullopt);
    EXPECT_THROW(runners.SaveAutoReceiveBeginDate(path.Get(), 0), EQuendleError);
    EXPECT_EQ(runners.MessageText("ReceiveMail"), "ReceiveMail");
    TMailMoveRequest move;
    move.AccountPath = path.Get();
    EXPECT_THROW(runners.MoveMails(move), EQuendleError); // no mail store to move in
    EXPECT_NO_THROW(runners.ReloadFilters(path.Get()));   // no lists to reload
    TAccountManager::BuildInstance();
}

} // namespace
