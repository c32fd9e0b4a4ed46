/*
 * Exercises the recipient chips of a read mail: their texts, checking them by mouse, and the
 * context menu that copies addresses or puts them on the black or white list. The main fixture
 * uses a real account and real name lists but replaces the platform with a hook that records what
 * is sent or fails on request. A change from the menu is stored locally first and then sent on
 * another thread, with the outcome reported back to the fixture. Tests therefore wait for that
 * report before looking at what was sent. A second, smaller fixture checks that completion uses
 * the contacts stored for an account.
 */
#include "ViewsFixture.h"

#include "Business/Data/AccountDataFixture.h"
#include "Business/Data/NameList.h"
#include "Ui/Utils/DuAddressView.h"
#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/DuPopup.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using testsupport::PumpEvents;
using testsupport::PumpUntil;
using testsupport::TMessageBoxScript;

// A read mail's recipients in a window, over a real account and its name lists.
class AddressViewTest : public AccountDataFixture
{
protected:
    void SetUp() override
    {
        // Comes first because the steps below need the account path the base fixture prepares.
        AccountDataFixture::SetUp();
        TNameListManager::BuildInstance();
        NameListManager()->InitDb(FAccountPath.Get());
        TNameListPlatformHooks hooks;
        // Called on the thread that does the sync, hence the lock. The thread flag stays set once
        // a call has come in on the UI thread, so a later correct call cannot hide it.
        hooks.SaveLists = [this](const std::string& aEmail, const TNameListPlatformTexts& aTexts) {
            std::lock_guard<std::mutex> lock(FLock);
            FSentOnUiThread = FSentOnUiThread || std::this_thread::get_id() == FUiThread;
            // Simulates an unreachable platform. The exception's text is what the sync report
            // later carries, and nothing is added to FSent.
            if (FPlatformDown)
                throw EQuendleError("平台无法连接");
            FSent.push_back(aEmail + "|" + aTexts.Black + "|" + aTexts.White);
        };
        TNameListManager::SetPlatformHooks(hooks);
        FWnd = std::make_unique<TViewWindow>("views_reader_wnd");
        FManager = std::make_unique<TDuMailAddressViewPopupMenuMessageManager>(&FWnd->Window());
        // The path is fetched through a callback, which lets one test switch to having no account
        // after the setup.
        FManager->SetOnGetCurrentResPath([this] { return FAccountPath; });
        // An empty error means success and is stored as "ok", so success and failure read
        // differently in FReports.
        FManager->SetOnSyncReport(
            [this](const std::string& aError) { FReports.push_back(aError.empty() ? "ok" : aError); });
        FView = std::make_unique<TDuMailAddressView>(&FWnd->Window(), FManager.get(), "rd_to");
        TIdEMailAddressList list;
        // The four entries cover a non-ASCII name, a bare address, a name equal to its address,
        // and a plain ASCII name.
        list.SetEMailAddresses("张伟 <zhang.wei@example.com>, anna@example.de, \"li@example.cn\" "
                               "<li@example.cn>, Ming <ming@example.cn>");
        FView->UpdateAddress(&list);
        FView->ReAdjustLayout(2);
    }
    void TearDown() override
    {
        // A running sync still uses the hook, which captures this fixture, so it has to end before
        // anything is taken down. The view goes before the manager it points to, and both go
        // before their window.
        PumpUntil([this] { return !FManager->Syncing(); });
        FView.reset();
        FManager.reset();
        FWnd.reset();
        TNameListManager::SetPlatformHooks({});
        TNameListManager::ReleaseInstance();
        AccountDataFixture::TearDown();
    }
    TDuPlugin* Chip(int aIndex) { return FView->AddressPlugins()[static_cast<std::size_t>(aIndex)]; }
    // Opens the menu on a chip and chooses an item; the shot shows the menu over the window.
    void ChooseFromMenu(int aChip, const std::string& aItem, const std::string& aShot = {})
    {
        // Set up before the right click, because a menu that runs its own event loop holds up the
        // click until it closes. The choice then has to come from inside that loop. The texts are
        // captured by value since the timer may outlive this call if no menu appears.
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, aItem, aShot] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before the choice is made, since the chosen action can open message boxes
            // whose event loops would let the timer fire again. Deletion is deferred because the
            // timer's own handler is still running.
            timer->stop();
            timer->deleteLater();
            if (!aShot.empty())
                SaveCompositeShot(&FWnd->Host(), {menu}, aShot);
            for (QAction* action : menu->actions())
                if (action->objectName().toStdString() == aItem) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            // If no item has the wanted name, the menu is closed so that the test goes on to fail
            // in its checks instead of hanging.
            menu->close();
        });
        timer->start();
        // The menu opens at the cursor, which a person has on the chip.
        QCursor::setPos(FWnd->Tester().Canvas()->mapToGlobal(Chip(aChip)->WindowRect().center()));
        FWnd->Tester().RightClick(Chip(aChip));
        PumpEvents();
    }
    std::vector<int> Checked() { return FView->CheckedIndexes(); }
    bool IsBlack(const std::string& aAddress)
    {
        return NameListManager()->CheckNameListByEmail(FAccountPath.Get(), aAddress, nltBlack);
    }
    bool IsWhite(const std::string& aAddress)
    {
        return NameListManager()->CheckNameListByEmail(FAccountPath.Get(), aAddress, nltWhite);
    }

    // Taken when the fixture is constructed, which happens on the thread that also runs the test.
    std::thread::id FUiThread = std::this_thread::get_id();
    std::unique_ptr<TViewWindow> FWnd;
    std::unique_ptr<TDuMailAddressViewPopupMenuMessageManager> FManager;
    std::unique_ptr<TDuMailAddressView> FView;
    // Guards FSent and FSentOnUiThread, which the hook writes from the sync's thread.
    std::mutex FLock;
    std::vector<std::string> FSent;
    bool FSentOnUiThread = false;
    // Atomic because the test sets it while the hook reads it on another thread.
    std::atomic<bool> FPlatformDown{false};
    std::vector<std::string> FReports;
};

TEST_F(AddressViewTest, ChipsShowNamesOrUserPartsWithTheAddressAsTooltip)
{
    std::vector<std::string> shown;
    for (TDuPlugin* chip : FView->AddressPlugins())
        shown.push_back(chip->Text() + "|" + chip->ToolTip());
    // Each chip but the last ends in " ;". Without a usable name the part before the @ is shown,
    // as for anna and li.
    EXPECT_EQ(shown, (std::vector<std::string>{"张伟 ;|zhang.wei@example.com", "anna ;|anna@example.de",
                                               "li ;|li@example.cn", "Ming|ming@example.cn"}));
    EXPECT_EQ(FView->AddressList()[2].Name(), ""); // a name equal to the address is not kept
    EXPECT_EQ(FView->ReAdjustLayout(0), 26);       // one line: 22 + 2 x 2
    EXPECT_EQ(FView->ReAdjustLayout(-1), 26);      // the content is lower than the container
    // A null list clears the chips.
    FView->UpdateAddress(nullptr);
    EXPECT_TRUE(FView->AddressPlugins().empty());
}

// The clicks build on each other. The plain click on chip 2 sets the start of the range, Shift
// extends it to chip 0, Ctrl adds chip 3 and keeps the rest, and the last plain click drops
// everything but chip 1.
TEST_F(AddressViewTest, ClicksCheckOneChipCtrlKeepsShiftChecksARange)
{
    FWnd->ClickWith(Chip(2), Qt::NoModifier);
    EXPECT_EQ(Checked(), std::vector<int>{2});
    FWnd->ClickWith(Chip(0), Qt::ShiftModifier); // chip 3 to chip 1
    EXPECT_EQ(Checked(), (std::vector<int>{0, 1, 2}));
    FWnd->ClickWith(Chip(3), Qt::ControlModifier);
    EXPECT_EQ(Checked(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(FView->LastFocusAddressIndex(), 3);
    FWnd->ClickWith(Chip(1), Qt::NoModifier);
    EXPECT_EQ(Checked(), std::vector<int>{1});
}

TEST_F(AddressViewTest, MenuCopiesTheCheckedAddressesAndChecksAll)
{
    FWnd->ClickWith(Chip(0), Qt::NoModifier);
    FWnd->ClickWith(Chip(1), Qt::ControlModifier);
    // Chip 1 is already checked, so the right click keeps both checks and both addresses are
    // copied, joined by "; ". The name 张伟 is quoted, while the address without a name stands bare.
    ChooseFromMenu(1, "mainframe_relation_mail_address_3", "address_view_menu");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "\"张伟\" <zhang.wei@example.com>; anna@example.de");
    // The right click on an unchecked chip makes it the only one.
    ChooseFromMenu(3, "mainframe_relation_mail_address_3");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Ming <ming@example.cn>");
    ChooseFromMenu(3, "mainframe_relation_mail_address_4");
    EXPECT_EQ(Checked(), (std::vector<int>{0, 1, 2, 3}));
    FWnd->Tester().Screenshot("address_view_all_checked");
}

TEST_F(AddressViewTest, MenuAddsToTheBlackListThroughTheManagerAndSyncsOffTheUiThread)
{
    // Together with the two addresses on no list, this covers each outcome: ming is already on the
    // target list, li is on the opposite one.
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "", "ming@example.cn");
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "", "li@example.cn");
    FView->CheckAll();
    // The answers are lined up before the menu is used, because the boxes open while the action
    // runs. The first confirms moving li, the second dismisses the notice about ming.
    TMessageBoxScript script({"warn_button_ok", "warn_button_ok"}, "address_view_black_list");
    ChooseFromMenu(0, "mainframe_relation_mail_address_2");
    ASSERT_EQ(script.Questions().size(), 2u);
    EXPECT_EQ(script.Questions()[0].Text, "li@example.cn已经在白名单中，是否从白名单移到黑名单？");
    EXPECT_EQ(script.Questions()[0].Caption, "询问");
    EXPECT_EQ(script.Questions()[0].Icon, mbiQuestion);
    EXPECT_EQ(script.Questions()[0].Buttons, mbtYesNo);
    EXPECT_EQ(script.Questions()[1].Text, "ming@example.cn已经在黑名单中");
    EXPECT_EQ(script.Questions()[1].Caption, "提示");
    EXPECT_EQ(script.Questions()[1].Icon, mbiInformation);
    for (const char* address :
         {"zhang.wei@example.com", "anna@example.de", "li@example.cn", "ming@example.cn"})
        EXPECT_TRUE(IsBlack(address)) << address;
    EXPECT_FALSE(IsWhite("li@example.cn"));

    ASSERT_TRUE(PumpUntil([this] { return !FReports.empty(); }));
    EXPECT_EQ(FReports, std::vector<std::string>{"ok"});
    // Locked only after the wait. Holding the lock while pumping would keep the hook from
    // recording its call.
    std::lock_guard<std::mutex> lock(FLock);
    // Four addresses were handled, yet a single sync is sent for the whole action.
    ASSERT_EQ(FSent.size(), 1u);
    // The hook stores email|black|white, so the part before the first bar is the account.
    EXPECT_EQ(FSent[0].substr(0, FSent[0].find('|')), "me@example.com");
    EXPECT_NE(FSent[0].find("\"张伟\" <zhang.wei@example.com>"), std::string::npos) << FSent[0];
    EXPECT_FALSE(FSentOnUiThread);
}

TEST_F(AddressViewTest, AQuestionAnsweredNoKeepsTheOtherListAndAPlatformFailureIsReported)
{
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "", "anna@example.de");
    // Set before the menu is used, since the sync starts from the menu action.
    FPlatformDown = true;
    FWnd->ClickWith(Chip(1), Qt::NoModifier);
    TMessageBoxScript script({"warn_button_cancle"});
    ChooseFromMenu(1, "mainframe_relation_mail_address_1");
    ASSERT_EQ(script.Questions().size(), 1u);
    EXPECT_EQ(script.Questions()[0].Text, "anna@example.de已经在黑名单中，是否从黑名单移到白名单？");
    EXPECT_TRUE(IsBlack("anna@example.de"));
    EXPECT_FALSE(IsWhite("anna@example.de"));
    // A sync is attempted even though the answer was no and both lists stayed as they were.
    ASSERT_TRUE(PumpUntil([this] { return !FReports.empty(); }));
    EXPECT_EQ(FReports, std::vector<std::string>{"平台无法连接"});
}

TEST_F(AddressViewTest, WithoutAnAccountTheListsAreLeftAlone)
{
    // A null path stands for having no account. The action then neither changes a list nor starts
    // a sync.
    FManager->SetOnGetCurrentResPath([] { return TRcPtr<TRcResPath>(); });
    FView->CheckAll();
    ChooseFromMenu(0, "mainframe_relation_mail_address_2");
    EXPECT_FALSE(IsBlack("anna@example.de"));
    EXPECT_FALSE(FManager->Syncing());
}

class AccountContactsTest : public AccountDataFixture
{
protected:
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        TAccountAddressBookManager::BuildInstance();
    }
    void TearDown() override
    {
        // The field and window were locals of the test and are already gone, but the popup is
        // global and may still be open. It is closed before the address book and the account go.
        if (TDuPopup* popup = AddressListWnd())
            popup->ClosePopup();
        PumpEvents();
        TAccountAddressBookManager::ReleaseInstance();
        AccountDataFixture::TearDown();
    }
};

TEST_F(AccountContactsTest, CompletionOffersTheAccountsContactsInTheirOrder)
{
    // Saved before the field loads them. The field offers matches in the order given here.
    AccountAddressBookManager()->SaveMailContacts(
        FAccountPath.Get(),
        {{"李娜", "li.na@example.cn"}, {"", "lisa@example.com"}, {"Anna", "anna@example.de"}});
    TViewWindow wnd("views_compose_wnd");
    TEmailAddressListEdit edit(&wnd.Window(), "wm_to_layout", "wm_to_view", "wm_to_box_", "wm_to_scroll",
                               "wm_to_scroll", "wm_to_edit_", "wm_to_btn_");
    edit.LoadAccountContacts(FAccountPath.Get());
    QWidget* input = edit.InputEdit()->Widget();
    input->setFocus();
    testsupport::TypeInto(input, "li");
    PumpEvents();
    ASSERT_NE(AddressListWnd(), nullptr);
    // A card without a name is stored with the address's local part as its name.
    EXPECT_EQ(edit.CompletionsFor("li"),
              (std::vector<std::string>{"\"李娜\" <li.na@example.cn>", "\"lisa\" <lisa@example.com>"}));
    // A capital L is the start of neither "lisa" nor "li.na", so nothing is offered.
    EXPECT_EQ(edit.CompletionsFor("L"), std::vector<std::string>{}); // case-sensitive
}

} // namespace
