// The main window on a started business layer: the account and unread labels, the observers, the
// schema-upgrade failure, the close rule; shots of what a person sees.
#include "MailWindowFixture.h"

#include "Business/Data/ResVisitors.h"
#include "Business/Server/ServerDriver.h"
#include "Core/ConfigManager.h"
#include "Core/SchemaUpgrade.h"
#include "Support/MorvekTestService.h"
#include "Ui/Mail/FrmMain.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/DuPopup.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

namespace {

using testsupport::PumpEvents;
using testsupport::PumpUntil;
using testsupport::SaveCompositeShot;
using testsupport::TMessageBoxScript;
using testsupport::TUiTester;

class MainWindowTest : public MailWindowFixture
{
protected:
    // The window made and initialised as the program body does; the platform report is recorded.
    std::unique_ptr<TfrmMain> OpenMain()
    {
        auto form = std::make_unique<TfrmMain>();
        form->SetReportSender([this](const std::string& aEmails) { FReports.push_back(aEmails); });
        form->SetAfterInitDone([this] { FAfterInitDone = true; });
        EXPECT_TRUE(form->Init());
        form->show();
        return form;
    }
    // The listings of the resource manager, as the program body registers them (the switcher).
    void SetUp() override
    {
        MailWindowFixture::SetUp();
        RegisterBusinessDataResVisitorFactories();
    }
    void TearDown() override
    {
        ReleaseDuWindowManager();
        MailWindowFixture::TearDown();
        UnRegisterBusinessDataResVisitorFactories();
    }

    // The account switcher the click on the switch button dropped (nil when none is open).
    static QPointer<TDuPopup> OpenSwitcher(TUiTester& aUi)
    {
        aUi.Click("btn_mail_main_change");
        PumpEvents();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* popup = dynamic_cast<TDuPopup*>(widget);
                popup && popup->isVisible() && !popup->Closing())
                return popup;
        return nullptr;
    }
    static bool Gone(const QPointer<TDuPopup>& aPopup)
    {
        PumpEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return aPopup.isNull();
    }

    std::vector<std::string> FReports;
    bool FAfterInitDone = false;
};

TEST_F(MainWindowTest, TheUnreadLabelFollowsAStoredMail)
{
    StartBusiness();
    TRcPtr<TRcResPath> account = AddAccount("sales@example.com");
    std::unique_ptr<TfrmMain> form = OpenMain();
    TUiTester ui(form.get());
    EXPECT_EQ(ui.Text("lab_mail_main_account"), "sales@example.com");
    EXPECT_EQ(ui.Text("lab_mail_main_mailcount"), "0封未读");
    EXPECT_EQ(ui.Text("lab_mail_main_Label2"), "邮件");

    // Stored from the scheduler's side of the house: another thread.
    std::thread([&] { StoreMail(Inbox(account.Get()).Get(), "Quote for pumps"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return ui.Text("lab_mail_main_mailcount") == "1封未读"; }));
    StoreMail(Inbox(account.Get()).Get(), "询价单");
    ASSERT_TRUE(PumpUntil([&] { return ui.Text("lab_mail_main_mailcount") == "2封未读"; }));
    // The word follows the count, five pixels after it.
    TDuPlugin* count = ui.Plugin("lab_mail_main_mailcount");
    EXPECT_EQ(DuPluginGetLeft(ui.Plugin("lab_mail_main_Label2")),
              DuPluginGetLeft(count) + DuPluginGetWidth(count) + 5);
    EXPECT_EQ(DuPluginGetWidth(count), form->GetTextWidthForStyle(DuPluginGetStyle(count), "2封未读") + 2);

    // The after-init step reports the one address, without a trailing comma.
    ASSERT_TRUE(PumpUntil([&] { return FAfterInitDone; }));
    EXPECT_EQ(FReports, (std::vector<std::string>{"sales@example.com"}));
    ui.Screenshot("main_window");
    form->UnInit();
}

TEST_F(MainWindowTest, WithoutAnAccountTheLabelsSaySoAndNothingIsReported)
{
    StartBusiness();
    std::unique_ptr<TfrmMain> form = OpenMain();
    TUiTester ui(form.get());
    EXPECT_EQ(ui.Text("lab_mail_main_account"), "暂无账户");
    EXPECT_EQ(ui.Text("lab_mail_main_mailcount"), "");
    EXPECT_EQ(ui.Text("lab_mail_main_Label2"), "");
    ASSERT_TRUE(PumpUntil([&] { return FAfterInitDone; }));
    EXPECT_TRUE(FReports.empty());
    ui.Screenshot("main_window_no_account");
    form->UnInit();
}

TEST_F(MainWindowTest, TheDefaultAccountElseTheFirstAndAllAddressesReported)
{
    StartBusiness();
    TRcPtr<TRcResPath> first = AddAccount("first@example.com");
    TRcPtr<TRcResPath> second = AddAccount("second@example.com");
    {
        // A default account that no longer exists is passed over.
        TRcPtr<TRcResId> gone = TRcResId::CreateNew(rtAccount);
        ConfigManager()->SetDefaultAccountId(gone.Get());
        std::unique_ptr<TfrmMain> form = OpenMain();
        EXPECT_EQ(TUiTester(form.get()).Text("lab_mail_main_account"), "first@example.com");
        ASSERT_TRUE(PumpUntil([&] { return FAfterInitDone; }));
        EXPECT_EQ(FReports, (std::vector<std::string>{"first@example.com,second@example.com"}));
        form->UnInit();
    }
    ConfigManager()->SetDefaultAccountId(second->First());
    std::unique_ptr<TfrmMain> form = OpenMain();
    EXPECT_EQ(TUiTester(form.get()).Text("lab_mail_main_account"), "second@example.com");
    EXPECT_TRUE(form->CurrAccountResPath()->Equals(second.Get()));

    // Deleting the current account falls back to the first; deleting the last leaves none.
    AccountManager()->DeleteAccount(second->First());
    ASSERT_TRUE(PumpUntil(
        [&] { return TUiTester(form.get()).Text("lab_mail_main_account") == "first@example.com"; }));
    AccountManager()->DeleteAccount(first->First());
    ASSERT_TRUE(PumpUntil([&] { return TUiTester(form.get()).Text("lab_mail_main_account") == "暂无账户"; }));
    form->UnInit();
}

TEST_F(MainWindowTest, AFailedSchemaUpgradeShowsTheErrorAndArmsNothing)
{
    // An account made in an earlier run, its database since broken, the upgrade not yet done.
    StartBusiness();
    TRcPtr<TRcResPath> account = AddAccount("broken@example.com", true);
    const fs::path data = ConfigManager()->DataPath();
    StopBusiness();
    TSQLiteDbRegistry::CloseAll();
    fs::remove(data / SchemaUpgradeMarkerFileName);
    std::ofstream(data / "Accounts" / account->First()->Id() / "Account.db", std::ios::trunc)
        << "this is not a database";

    StartBusiness();
    TMessageBoxScript script({"warn_button_ok"}, "main_upgrade_failed");
    auto form = std::make_unique<TfrmMain>();
    EXPECT_FALSE(form->Init());
    ASSERT_EQ(script.Questions().size(), 1u);
    EXPECT_EQ(script.Questions()[0].Text, "数据升级失败，程序将退出。");
    EXPECT_EQ(script.Questions()[0].Caption, UiMsg("MsgTitleError"));
    // Nothing armed: no account chosen, no periodic job of the account queued (its automatic
    // receive is on), no after-init step waiting.
    EXPECT_EQ(form->CurrAccountResPath(), nullptr);
    EXPECT_TRUE(ServerDriver()->Scheduler()->QueueSnapshot().empty());
    EXPECT_EQ(form->DelayRunableCount(), 0);
}

TEST_F(MainWindowTest, TheAccountReportReachesThePlatformFromAWorker)
{
    testsupport::MorvekTestService service;
    WriteConfig(service.ServiceUrl());
    StartBusiness();
    AddAccount("first@example.com");
    AddAccount("second@example.com");
    auto form = std::make_unique<TfrmMain>();
    ASSERT_TRUE(form->Init());
    ASSERT_TRUE(PumpUntil([&] { return service.Count("setClientLoginInfo") == 1; }));
    EXPECT_EQ(service.LastRequest("setClientLoginInfo").Field("emailList"),
              "first@example.com,second@example.com");
    form->UnInit();
}

TEST(MainFormTest, TheAccountReportJoinsTheAddressesWithCommas)
{
    EXPECT_EQ(JoinAccountEmails({}), "");
    EXPECT_EQ(JoinAccountEmails({"a@example.com"}), "a@example.com");
    EXPECT_EQ(JoinAccountEmails({"a@example.com", "b@example.com", "c@example.com"}),
              "a@example.com,b@example.com,c@example.com");
}

TEST_F(MainWindowTest, TheSwitcherMakesTheClickedAccountCurrentAndNothingElseChangesIt)
{
    StartBusiness();
    TRcPtr<TRcResPath> first = AddAccount("first@example.com");
    TRcPtr<TRcResPath> second = AddAccount("second@example.com");
    StoreMail(Inbox(second.Get()).Get(), "Quote for pumps");
    StoreMail(Inbox(second.Get()).Get(), "询价单");
    std::unique_ptr<TfrmMain> form = OpenMain();
    TUiTester ui(form.get());
    ASSERT_EQ(ui.Text("lab_mail_main_account"), "first@example.com");
    ASSERT_EQ(ui.Text("lab_mail_main_mailcount"), "0封未读");
    ASSERT_EQ(ConfigManager()->DefaultAccountId(), nullptr);
    const auto unchanged = [&] {
        EXPECT_TRUE(form->CurrAccountResPath()->Equals(first.Get()));
        EXPECT_EQ(ui.Text("lab_mail_main_account"), "first@example.com");
        EXPECT_EQ(ui.Text("lab_mail_main_mailcount"), "0封未读");
        EXPECT_EQ(ConfigManager()->DefaultAccountId(), nullptr);
    };

    // Dropped under the account card's button, the current account checked.
    QPointer<TDuPopup> popup = OpenSwitcher(ui);
    ASSERT_FALSE(popup.isNull());
    const QRect anchor = DuPluginScreenRect(form.get(), ui.Plugin("btn_mail_main_change"));
    EXPECT_EQ(popup->pos(), QPoint(anchor.left() - 170, anchor.bottom() + 5));
    TUiTester list(popup.data());
    EXPECT_EQ(list.Text("frmMainCutUser_name_1"), "first@example.com");
    EXPECT_EQ(list.Text("frmMainCutUser_name_2"), "second@example.com");
    EXPECT_TRUE(list.Plugin("frmMainCutUser_Checked_1")->IsChecked());
    EXPECT_FALSE(list.Plugin("frmMainCutUser_Checked_2")->IsChecked());
    SaveCompositeShot(form.get(), {popup.data()}, "main_window_account_switcher");

    // Esc chooses nothing; a press outside closes the list without a choice.
    QTest::keyClick(ui.Canvas(), Qt::Key_Escape);
    PumpEvents();
    unchanged();
    ui.Click("lab_mail_main_account");
    EXPECT_TRUE(Gone(popup));
    unchanged();

    // The current account chosen again changes nothing, nor is the default account written.
    popup = OpenSwitcher(ui);
    ASSERT_FALSE(popup.isNull());
    TUiTester(popup.data()).Click("frmMainCutUser_name_1");
    EXPECT_TRUE(Gone(popup));
    unchanged();

    // Another account: current, its label and unread count shown, and the default from now on.
    popup = OpenSwitcher(ui);
    ASSERT_FALSE(popup.isNull());
    TUiTester(popup.data()).Click("frmMainCutUser_name_2");
    EXPECT_TRUE(Gone(popup));
    EXPECT_TRUE(form->CurrAccountResPath()->Equals(second.Get()));
    EXPECT_EQ(ui.Text("lab_mail_main_account"), "second@example.com");
    EXPECT_EQ(ui.Text("lab_mail_main_mailcount"), "2封未读");
    ASSERT_NE(ConfigManager()->DefaultAccountId(), nullptr);
    EXPECT_EQ(ConfigManager()->DefaultAccountId()->Id(), second->First()->Id());
    std::ifstream userConfig(ConfigManager()->UserConfigFile());
    const std::string written((std::istreambuf_iterator<char>(userConfig)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("DefaultAccountId=" + second->First()->Id()), std::string::npos) << written;
    popup = OpenSwitcher(ui);
    ASSERT_FALSE(popup.isNull());
    EXPECT_TRUE(TUiTester(popup.data()).Plugin("frmMainCutUser_Checked_2")->IsChecked());
    ui.Click("lab_mail_main_account");
    EXPECT_TRUE(Gone(popup));
    form->UnInit();
}

TEST_F(MainWindowTest, TheCloseButtonMinimisesWhereThereIsNoTray)
{
    StartBusiness();
    std::unique_ptr<TfrmMain> form = OpenMain();
    TUiTester ui(form.get());
    ASSERT_FALSE(form->HasTray()); // the offscreen platform has no tray
    ui.Click("btn_mail_main_Close");
    ASSERT_TRUE(PumpUntil([&] { return form->isMinimized(); }));
    EXPECT_TRUE(form->isVisible());
    form->ShowAndRaise();
    EXPECT_FALSE(form->isMinimized());
    form->UnInit();
}

} // namespace
