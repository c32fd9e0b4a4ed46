#pragma once

#include "Core/ResId.h"
#include "Ui/Utils/DuForm.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;
class QMenu;
class TAccountMailObserver;
class TAccountObserver;
class TDuPopup;

// The account report of the platform: the addresses of the listed accounts joined by ",".
std::string JoinAccountEmails(const std::vector<std::string>& aEmails);

// The small launcher window and the application's main form: the current account with the unread
// count of its inbox, the buttons that open the other windows, and the tray icon. Closing it by its
// button only hides it (minimises it where the desktop has no tray); "退出" in the tray ends the
// program.
class TfrmMain : public TDuForm
{
public:
    explicit TfrmMain(QWidget* aParent = nullptr);
    ~TfrmMain() override;

    // The schema upgrade first: when it fails the error is shown, the loop is asked to end and
    // nothing else is armed (false). Then the observers, the current account, the labels, the
    // automatic receive and send of every account, and the after-init step.
    bool Init();
    void UnInit();

    TRcResPath* CurrAccountResPath() const { return FCurrAccountResPath.Get(); }
    void SetCurrAccount(TRcResPath* aPath);
    // The given account, else the configured default account, else the first listed one.
    void SelectCurrentAccount(TRcResPath* aPath);
    void UpdateAccountLabel();
    void UpdateUnreadCount();
    void UpdateAutoReceiveSend();
    // The switcher's answer: another account becomes the current and the default one; nil or the
    // current account changes nothing.
    void SwitchAccount(TRcResPath* aChosen);

    // Shows the window and brings it to the front (tray, a second start).
    void ShowAndRaise();
    // The close button's rule: hide into the tray, or minimise where there is no tray.
    void CloseToTray();
    bool HasTray() const { return FTray != nullptr; }

    // The after-init step's report, handed over for tests: the platform call on a worker.
    using TReportSender = std::function<void(const std::string& aEmails)>;
    void SetReportSender(TReportSender aSender) { FReportSender = std::move(aSender); }
    // Runs when the update check leaves the client running (tests wait on it).
    void SetAfterInitDone(std::function<void()> aDone) { FAfterInitDone = std::move(aDone); }

protected:
    std::string GetDuWindowName() const override { return "mail_main_wnd"; }
    void BindingDuPlugin() override;
    void RegisterDuPlugin() override;
    void showEvent(QShowEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;

private:
    friend class TAccountMailObserver;
    friend class TAccountObserver;
    // Hands a block to the UI thread; it is dropped when the window has gone meanwhile.
    void Later(std::function<void()> aBlock);
    void AfterInit();
    void NoAccount();
    void AccountListChanged();
    void CreateTray();
    // Drops the account switcher under the anchor; one at a time.
    void ShowAccountSwitch(TDuPlugin* aAnchor);

    TDuPlugin* FLabMailCount2 = nullptr;
    TDuPlugin* FLabMailCount3 = nullptr;
    TDuPlugin* FLabMailAccountName = nullptr;
    TRcPtr<TRcResPath> FCurrAccountResPath;
    std::unique_ptr<TAccountMailObserver> FAccountMailObserver;
    std::unique_ptr<TAccountObserver> FAccountObserver;
    QSystemTrayIcon* FTray = nullptr;
    QMenu* FTrayMenu = nullptr;
    QPointer<TDuPopup> FCutUserPopup;
    TReportSender FReportSender;
    std::function<void()> FAfterInitDone;
    bool FQuitting = false;
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};
