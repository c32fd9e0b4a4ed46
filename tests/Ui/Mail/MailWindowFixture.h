#pragma once

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Startup/Business.h"
#include "Business/Startup/StartupFixture.h"
#include "Core/RcObject.h"
#include "Support/Ui/UiTester.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuWindow.h"
#include "Ui/Utils/QtUiDispatcher.h"
#include "Ui/Utils/UiTexts.h"

#include <optional>

// The client's own skin and the Qt dispatcher, once per process.
inline void UseClientSkin()
{
    static bool done = [] {
        SetDuSkinFile(testsupport::SkinFile());
        static TQtUiDispatcher dispatcher;
        SetUiDispatcher(&dispatcher);
        return true;
    }();
    (void)done;
}

// The business layer started on a temporary client (the resources of the build), the windows drawn
// from the client's skin.
class MailWindowFixture : public StartupFixture
{
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        UseClientSkin();
    }
    void TearDown() override
    {
        StopBusiness();
        StartupFixture::TearDown();
    }

    TConfigEnvironment ClientEnvironment() const
    {
        TConfigEnvironment env = Environment();
        env.ResourcePath = std::filesystem::path(QUENDLE_BUILD_FOLDER) / "bin";
        return env;
    }
    void StartBusiness()
    {
        FPool.emplace();
        TBusiness::Init(ClientEnvironment());
    }
    void StopBusiness()
    {
        if (TBusiness::ConfigManager())
            TBusiness::UnInit();
        TBusiness::ReleaseLastingManagers();
        FPool.reset();
    }

    // A listed account with the address; automatic receive off unless asked.
    TRcPtr<TRcResPath> AddAccount(const std::string& aEmail, bool aAutoReceive = false)
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
        account->SetEmail(aEmail);
        account->SetName(aEmail.substr(0, aEmail.find('@')));
        account->SetAutoReveiveSend(aAutoReceive);
        AccountManager()->SaveAccount(account.Get());
        return MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
    }
    TRcPtr<TRcResPath> Inbox(TRcResPath* aAccount)
    {
        return AccountFolderManager()->GetStandardFolderResPath(aAccount, aftInBox);
    }
    // An unread mail stored in the folder.
    void StoreMail(TRcResPath* aFolder, const std::string& aSubject)
    {
        TRetainCountObjectAutoReleasePool pool;
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        mail->SetSubject(aSubject);
        mail->SetDate(46000);
        AccountMailManager()->SaveMail(aFolder, mail.Get());
    }

    std::optional<TRetainCountObjectAutoReleasePool> FPool;
};
