#include "Ui/Mail/FrmMain.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Server/ServerDriver.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Ui/Mail/CutUserPopup.h"
#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/Ui.h"
#include "Ui/Utils/UiGuard.h"
#include "Ui/Utils/UiTexts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <fmt/format.h>

#include <thread>

std::string JoinAccountEmails(const std::vector<std::string>& aEmails)
{
    std::string joined;
    for (const std::string& email : aEmails) {
        if (!joined.empty())
            joined += ",";
        joined += email;
    }
    return joined;
}

namespace {

constexpr const char* MainTitle = "Quendle客户端V4.0.0";

TRcPtr<TRcResPath> AccountPath(TRcResId* aId)
{
    return MakeRc<TRcResPath>(std::vector<TRcResId*>{aId});
}

std::vector<TRcPtr<TRcResId>> ListedAccounts()
{
    std::vector<TRcPtr<TRcResId>> ids;
    if (!AccountManager())
        return ids;
    TRcPtr<TRcList<TRcResId>> list = AccountManager()->GetAccounts();
    for (int i = 0; list && i < list->Count(); ++i)
        ids.emplace_back(list->GetItem(i));
    return ids;
}

// The platform report on a thread of its own; the calls are bounded by the client's time-outs.
void SendAccountReport(const std::string& aEmails)
{
    TServerDriver* driver = ServerDriver();
    if (!driver)
        return;
    try {
        // Made here from the driver's settings (a prvalue, so nothing is copied); used on the worker.
        std::shared_ptr<TMorvekPlatform> platform(new TMorvekPlatform(driver->Platform()));
        std::thread([platform, aEmails] {
            TLog::UpdateCurrentThreadName("账户上报");
            platform->SaveAppMessageToKORV(aEmails);
        }).detach();
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "账户上报: {}", e.what());
    }
}

} // namespace

// Notices of the mail store come from whichever thread changed it: the refresh goes to the UI thread.
class TAccountMailObserver final : public IAccountMailObserver
{
public:
    explicit TAccountMailObserver(TfrmMain* aOwner) : FOwner(aOwner) {}
    void OnContentChanged(TRcResPath*) override {}
    void OnReadedFlagChanged(TRcResPath*) override { Refresh(); }
    void OnChanged(TRcResPath*) override { Refresh(); }
    void OnNotReadedNewReceiveMailListChanged() override { Refresh(); }
    void OnReTranslationChanged(TRcResPath*) override {}

private:
    void Refresh()
    {
        FOwner->Later([owner = FOwner] { owner->UpdateUnreadCount(); });
    }
    TfrmMain* FOwner;
};

class TAccountObserver final : public IAccountObserver
{
public:
    explicit TAccountObserver(TfrmMain* aOwner) : FOwner(aOwner) {}
    void OnContentChanged(TRcResId*) override {}
    void OnChanged() override
    {
        FOwner->Later([owner = FOwner] { owner->AccountListChanged(); });
    }

private:
    TfrmMain* FOwner;
};

TfrmMain::TfrmMain(QWidget* aParent) : TDuForm(aParent)
{
    CreateForm();
    setWindowTitle(MainTitle);
    FReportSender = SendAccountReport;
    CreateTray();
}

TfrmMain::~TfrmMain()
{
    FAlive->store(false);
    if (FCutUserPopup)
        FCutUserPopup->ClosePopup();
    UnInit();
}

void TfrmMain::Later(std::function<void()> aBlock)
{
    AppendDelayBlock([alive = FAlive, block = std::move(aBlock)] {
        if (alive->load())
            block();
    });
}

void TfrmMain::BindingDuPlugin()
{
    FLabMailCount2 = GetDuPluginByName("lab_mail_main_mailcount");
    FLabMailCount3 = GetDuPluginByName("lab_mail_main_Label2");
    FLabMailAccountName = GetDuPluginByName("lab_mail_main_account");
}

void TfrmMain::RegisterDuPlugin()
{
    RegisterDuPluginNotifyEvent("btn_mail_main_Close", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { CloseToTray(); });
    RegisterDuPluginNotifyEvent("btn_mail_main_change", dnClick,
                                [this](TDuPlugin* aSender, TDuNotify*) { ShowAccountSwitch(aSender); });
    // Without an account the settings button opens the new-account step; the settings window
    // itself is not part of the client yet, nor are the windows of the other launcher buttons.
    RegisterDuPluginNotifyEvent("btn_main_setaccount", dnClick, [this](TDuPlugin*, TDuNotify*) {
        if (!FCurrAccountResPath)
            Later([this] { NoAccount(); });
    });
}

void TfrmMain::CreateTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    const QString fallback =
        QString::fromStdString((DuSkinFile().parent_path() / "images" / "main_mail.svg").string());
    FTray = new QSystemTrayIcon(QIcon::fromTheme("quendle-mail", QIcon(fallback)), this);
    FTray->setToolTip(MainTitle);
    FTrayMenu = new QMenu(this);
    connect(FTrayMenu->addAction("显示主界面"), &QAction::triggered, this,
            [this] { GuardUiEntry("显示主界面", [this] { ShowAndRaise(); }); });
    connect(FTrayMenu->addAction("退出"), &QAction::triggered, this, [this] {
        FQuitting = true;
        close();
        QCoreApplication::quit();
    });
    FTray->setContextMenu(FTrayMenu);
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason aReason) {
        if (aReason == QSystemTrayIcon::DoubleClick)
            GuardUiEntry("显示主界面", [this] { ShowAndRaise(); });
    });
    FTray->show();
}

bool TfrmMain::Init()
{
    auto scope = TLog::MEnterExit(lolInfo, lolDebug, "主窗体初始化");
    std::string failure;
    try {
        if (!TUi::DataBaseUpdate())
            failure = "数据升级失败";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        TLog::O(lolError, "数据升级失败: {}", failure);
        DuMessageBox("数据升级失败，程序将退出。", UiMsg("MsgTitleError"), mbtOk, mbiError);
        return false;
    }
    FAccountMailObserver = std::make_unique<TAccountMailObserver>(this);
    FAccountObserver = std::make_unique<TAccountObserver>(this);
    AccountMailManager()->RegisterObserver(FAccountMailObserver.get());
    AccountManager()->RegisterObserver(FAccountObserver.get());
    SetCurrAccount(nullptr);
    SelectCurrentAccount(nullptr);
    UpdateAccountLabel();
    UpdateUnreadCount();
    UpdateAutoReceiveSend();
    Later([this] { AfterInit(); });
    return true;
}

void TfrmMain::UnInit()
{
    if (FAccountObserver) {
        if (AccountManager())
            AccountManager()->UnregisterObserver(FAccountObserver.get());
        FAccountObserver.reset();
    }
    if (FAccountMailObserver) {
        if (AccountMailManager())
            AccountMailManager()->UnregisterObserver(FAccountMailObserver.get());
        FAccountMailObserver.reset();
    }
    FCurrAccountResPath = nullptr;
}

void TfrmMain::SetCurrAccount(TRcResPath* aPath)
{
    // The mail, address-book and promotion windows take the account here once they exist.
    FCurrAccountResPath = TRcPtr<TRcResPath>(aPath);
}

void TfrmMain::SelectCurrentAccount(TRcResPath* aPath)
{
    SetCurrAccount(nullptr);
    TRcPtr<TRcResPath> path(aPath);
    if (!path && ConfigManager())
        if (TRcResId* id = ConfigManager()->DefaultAccountId()) {
            TRcPtr<TRcResPath> candidate = AccountPath(id);
            if (AccountManager()->AccountExistsByResPath(candidate.Get()))
                path = candidate;
        }
    if (!path) {
        const std::vector<TRcPtr<TRcResId>> accounts = ListedAccounts();
        if (accounts.empty())
            return;
        path = AccountPath(accounts.front().Get());
    }
    SetCurrAccount(path.Get());
}

void TfrmMain::ShowAccountSwitch(TDuPlugin* aAnchor)
{
    if (FCutUserPopup)
        return;
    FCutUserPopup = ShowCutUserPopup(this, aAnchor, FCurrAccountResPath.Get(),
                                     [this, alive = FAlive](TRcPtr<TRcResPath> aChosen) {
                                         if (alive->load())
                                             SwitchAccount(aChosen.Get());
                                     });
}

void TfrmMain::SwitchAccount(TRcResPath* aChosen)
{
    if (!aChosen || (FCurrAccountResPath && aChosen->Equals(FCurrAccountResPath.Get())))
        return;
    TRcPtr<TRcResPath> chosen(aChosen);
    SetCurrAccount(nullptr);
    SelectCurrentAccount(chosen.Get());
    if (ConfigManager()) {
        try {
            ConfigManager()->SetDefaultAccountId(chosen->Last());
        } catch (const std::exception& e) {
            TLog::O(lolError, "写入默认账户失败: {}", e.what());
        }
    }
    UpdateAccountLabel();
    UpdateUnreadCount();
}

void TfrmMain::UpdateAccountLabel()
{
    TRcPtr<TRcAccountForSqlite> account;
    if (FCurrAccountResPath)
        account = AccountManager()->GetAccount(FCurrAccountResPath.Get());
    if (!account) {
        DuPluginSetText(FLabMailAccountName, "暂无账户");
        DuPluginSetToolTip(FLabMailAccountName, "");
    } else {
        DuPluginSetText(FLabMailAccountName, "");
        DuPluginSetToolTip(FLabMailAccountName, "");
        const std::string& who = account->Nickname().empty() ? account->Name() : account->Nickname();
        DuPluginSetToolTip(FLabMailAccountName, who + " : " + account->Email());
        DuPluginSetText(FLabMailAccountName, account->Email());
    }
    DirectUiWindow()->Invalidate();
}

void TfrmMain::UpdateUnreadCount()
{
    if (!FCurrAccountResPath || !AccountFolderManager() || !AccountMailManager()) {
        DuPluginSetText(FLabMailCount2, "");
        DuPluginSetText(FLabMailCount3, "");
        DirectUiWindow()->Invalidate();
        return;
    }
    TRetainCountObjectAutoReleasePool pool;
    TRcPtr<TRcResPath> inbox =
        AccountFolderManager()->GetStandardFolderResPath(FCurrAccountResPath.Get(), aftInBox);
    const int count = inbox ? AccountMailManager()->GetNotReadedMailCount(inbox.Get()) : 0;
    const std::string text = fmt::format("{}封未读", count);
    DuPluginSetText(FLabMailCount2, text);
    // Two pixels over the whole-pixel width: the canvas draws with fractional advances and elides
    // a text that misses by a fraction.
    DuPluginSetWidth(FLabMailCount2, GetTextWidthForStyle(DuPluginGetStyle(FLabMailCount2), text) + 2);
    DuPluginSetLeft(FLabMailCount3, DuPluginGetLeft(FLabMailCount2) + DuPluginGetWidth(FLabMailCount2) + 5);
    DuPluginSetText(FLabMailCount3, "邮件");
    DirectUiWindow()->Invalidate();
}

void TfrmMain::UpdateAutoReceiveSend()
{
    if (!ServerDriver())
        return;
    for (const TRcPtr<TRcResId>& id : ListedAccounts())
        ServerDriver()->UpdateAutoReceiveSendState(AccountPath(id.Get()).Get());
}

void TfrmMain::AfterInit()
{
    // The update check runs on a worker; its answer comes back here, unless the window went.
    QPointer<TfrmMain> self(this);
    TUi::ApplicateUpdateProcessInBackground([self](bool aHandedOver, const std::string& aError) {
        if (!self)
            return;
        if (!aError.empty())
            TLog::O(lolWorn, "应用程序升级检查失败: {}", aError);
        if (aHandedOver)
            return;
        if (self->FCurrAccountResPath) {
            std::vector<std::string> emails;
            for (const TRcPtr<TRcResId>& id : ListedAccounts())
                if (TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(id.Get()))
                    emails.push_back(account->Email());
            if (self->FReportSender)
                self->FReportSender(JoinAccountEmails(emails));
        } else {
            self->Later([raw = self.data()] { raw->NoAccount(); });
        }
        if (self->FAfterInitDone)
            self->FAfterInitDone();
    });
}

void TfrmMain::NoAccount()
{
    // The new-account wizard belongs here; until it exists the window stays without an account.
    TLog::O(lolInfo, "主窗体 没有账户");
    SelectCurrentAccount(nullptr);
    UpdateAccountLabel();
    UpdateUnreadCount();
}

void TfrmMain::AccountListChanged()
{
    TLog::O(lolInfo, "TMainForm.TAccountObserver.OnChanged");
    TRcPtr<TRcResPath> found;
    for (const TRcPtr<TRcResId>& id : ListedAccounts()) {
        if (!FCurrAccountResPath) {
            found = AccountPath(id.Get());
            break;
        }
        if (id->Id() == FCurrAccountResPath->First()->Id()) {
            found = AccountPath(id.Get());
            break;
        }
    }
    SelectCurrentAccount(found.Get());
    UpdateAccountLabel();
    UpdateUnreadCount();
}

void TfrmMain::ShowAndRaise()
{
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TfrmMain::CloseToTray()
{
    if (FTray)
        hide();
    else
        showMinimized();
}

void TfrmMain::showEvent(QShowEvent* aEvent)
{
    TDuForm::showEvent(aEvent);
    TLog::O(lolInfo, "主窗体 显示");
    if (AccountManager() && FAccountObserver) {
        SelectCurrentAccount(nullptr);
        UpdateAccountLabel();
        UpdateUnreadCount();
    }
}

void TfrmMain::closeEvent(QCloseEvent* aEvent)
{
    // With a tray the window goes into it; without one closing the main form ends the program.
    if (FTray && !FQuitting) {
        aEvent->ignore();
        hide();
        return;
    }
    aEvent->accept();
    QCoreApplication::quit();
}
