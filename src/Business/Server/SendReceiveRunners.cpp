/*
 * Builds the table of functions through which the scheduler reaches accounts, message texts and
 * the actual mail work. Three slots are filled here with lambdas that capture nothing and fetch
 * their manager on each call; the installers then add theirs to the same table. Every call returns
 * a fresh table, so changing one leaves others untouched.
 */
#include "Business/Server/SendReceiveRunners.h"

#include "Business/Data/AccountManager.h"
#include "Business/Server/Mail/Pop3Receive.h"
#include "Business/Server/Mail/SmtpSend.h"
#include "Business/Server/MailStoreRunners.h"
#include "Business/Server/Morvek/MorvekRunables.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"

TSendReceiveRunners StandardSendReceiveRunners()
{
    TSendReceiveRunners runners;
    runners.AccountSettings = [](TRcResPath* aAccountPath) -> std::optional<TSchedulerAccountSettings> {
        TAccountManager* manager = TAccountManager::AccountManager();
        // A missing manager and an unknown account give the caller the same empty result; only the
        // log entry tells them apart.
        if (!manager) {
            TLog::O(lolWorn, "TServerDriver: 账户管理器还没有创建");
            return std::nullopt;
        }
        TRcPtr<TRcAccountForSqlite> account = manager->GetAccount(aAccountPath);
        if (!account)
            return std::nullopt;
        return TSchedulerAccountSettings{account->AutoReveiveSend(), account->AutoReveiveSendInterval(),
                                         account->AutoReveiveEarliestDate()};
    };
    runners.SaveAutoReceiveBeginDate = [](TRcResPath* aAccountPath, TDateTime aBeginDate) {
        TAccountManager* manager = TAccountManager::AccountManager();
        // Unlike the settings lookup, this raises on failure: it returns nothing, so the caller
        // would otherwise take the date as stored.
        if (!manager)
            throw EQuendleError("账户管理器还没有创建");
        TRcPtr<TRcAccountForSqlite> account = manager->GetAccount(aAccountPath);
        if (!account)
            throw EQuendleError("账户不存在");
        // Setting the date changes the account object; SaveAccount then hands that object to the
        // manager, so the order matters.
        account->SetAutoReveiveEarliestDate(aBeginDate);
        manager->SaveAccount(account.Get());
    };
    runners.MessageText = [](const std::string& aKey) {
        TConfigManager* config = TConfigManager::ConfigManager();
        return config ? config->Msg(aKey) : aKey;
    };
    // Each unit that does a job's work fills its own slots.
    InstallMailStoreRunners(runners);
    InstallPop3ReceiveRunner(runners);
    InstallSmtpSendRunner(runners);
    InstallMorvekRunners(runners);
    return runners;
}
