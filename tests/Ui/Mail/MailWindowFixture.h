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

// The business layer started on a temporary client: its own configuration (no address outside
// loopback), the message texts of the client's skin folder; the windows drawn from that skin.
class MailWindowFixture : public StartupFixture
{
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        std::filesystem::create_directory_symlink(testsupport::SkinFile().parent_path(), FDir / "app" / "Skin");
        UseClientSkin();
    }
    void TearDown() override
    {
        StopBusiness();
        StartupFixture::TearDown();
    }

    void StartBusiness()
    {
        FPool.emplace();
        TBusiness::Init(Environment());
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
