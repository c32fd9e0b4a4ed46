/*
 * Exercises two popups that open below an anchor plugin of a host window, one listing attachments
 * and the other accounts. After a pure check of the height calculation, the tests show a popup
 * with a callback, pump events so that pending UI work runs, then click and compare geometry,
 * texts and data. Counters and vectors captured by reference record how often the callback ran and
 * with what, so a missing or repeated call fails as well as a wrong value. The account tests also
 * need the resource visitor factories registered while they run.
 */
#include "ViewsFixture.h"

#include "Business/Data/AccountDataFixture.h"
#include "Business/Data/ResVisitors.h"
#include "Ui/Mail/AttachItemListPopup.h"
#include "Ui/Mail/CutUserPopup.h"
#include "Ui/Skin/DuLib.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

using testsupport::PumpEvents;

TEST(AttachItemListPopup, HeightTable)
{
    struct TCase
    {
        const char* Name;
        int Count, DeleteAllTop, Height;
    };
    // A row adds 30 and the part below DeleteAllTop takes 40: three files give 10 + 3 * 30 = 100
    // and a height of 140. Ten files would give 310, but the top is capped at 300, so 10 and 25
    // files share the height 340.
    const TCase cases[] = {
        {"EmptyList", 0, 10, 50}, {"One", 1, 40, 80},    {"Three", 3, 100, 140},
        {"Nine", 9, 280, 320},    {"Ten", 10, 300, 340}, {"Many", 25, 300, 340},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TAttachItemListLayout layout = AttachItemListLayout(c.Count);
        EXPECT_EQ(layout.DeleteAllTop, c.DeleteAllTop);
        EXPECT_EQ(layout.Height, c.Height);
    }
}

TRcPtr<TRcMailComplexAttachmentFileList> Attachments(const std::vector<std::string>& aNames)
{
    auto list = MakeRc<TRcMailComplexAttachmentFileList>();
    for (const std::string& name : aNames) {
        auto file = MakeRc<TRcMailComplexAttachmentFile>();
        file->SetFileName("/tmp/quendle-attachments/" + name);
        file->RealFileName = name;
        // The local reference ends with this pass, so the list has to keep the file alive for the
        // later reads through GetItem.
        list->Add(file.Get());
    }
    return list;
}

TEST(AttachItemListPopup, ListsDeletesAndRenumbersInPlace)
{
    TViewWindow wnd("views_compose_wnd");
    auto list = Attachments({"报价单.pdf", "样品照片.png", "合同.pdf"});
    int closed = 0;
    TDuPopup* popup =
        ShowAttachItemListPopup(&wnd.Host(), wnd.Plugin("wm_attach"), list.Get(), [&] { ++closed; });
    ASSERT_NE(popup, nullptr);
    PumpEvents();
    testsupport::TUiTester tester(popup);
    EXPECT_EQ(popup->height(), 140);
    EXPECT_EQ(popup->width(), 300);
    EXPECT_EQ(tester.Plugin("DeleteAllAttachitem_layout")->Top(), 100);
    const QRect anchor = DuPluginScreenRect(&wnd.Host(), wnd.Plugin("wm_attach"));
    // QRect::bottom() is the last row inside the rectangle, so adding 1 puts the popup directly
    // below the anchor with no gap.
    EXPECT_EQ(popup->pos(), QPoint(anchor.left() - 5, anchor.bottom() + 1));
    EXPECT_EQ(tester.Text("AttachItemList_Name_1"), "样品照片.png");
    // One icon per media type: both PDF files show the same image.
    const std::string pdf = tester.Plugin("AttachItemList_Name_0")->Image();
    EXPECT_FALSE(pdf.empty());
    EXPECT_EQ(tester.Plugin("AttachItemList_Name_2")->Image(), pdf);
    EXPECT_NE(tester.Plugin("AttachItemList_Name_1")->Image(), pdf);
    SaveCompositeShot(&wnd.Host(), {popup}, "attachment_popup");

    // Deleting the middle row moves the third file to index 1 and its plugins are renumbered to
    // match. The same popup stays open and shrinks by one row, from 140 to 110, without running
    // the close callback.
    tester.Click("AttachItemList_Delete_1");
    PumpEvents();
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetItem(1)->RealFileName, "合同.pdf");
    EXPECT_EQ(tester.Text("AttachItemList_Name_1"), "合同.pdf");
    EXPECT_EQ(GetPluginByName(popup, "AttachItemList_Name_2"), nullptr);
    EXPECT_EQ(popup->height(), 110);
    EXPECT_EQ(closed, 0);

    // Emptying the list this way also closes the popup, unlike the single delete above.
    tester.Click("DeleteAllAttachItem");
    PumpEvents();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(closed, 1);
}

TEST(AttachItemListPopup, AnEmptyListIsSmallAndAClickOutsideCloses)
{
    TViewWindow wnd("views_compose_wnd");
    auto list = Attachments({});
    int closed = 0;
    // QPointer turns null when the popup object is destroyed, which lets the end of the test check
    // deletion as well as closing.
    QPointer<TDuPopup> popup =
        ShowAttachItemListPopup(&wnd.Host(), wnd.Plugin("wm_attach"), list.Get(), [&] { ++closed; });
    PumpEvents();
    EXPECT_EQ(popup->height(), 50);
    EXPECT_EQ(testsupport::TUiTester(popup).Plugin("DeleteAllAttachitem_layout")->Top(), 10);
    // Without an anchor plugin no popup is created. The first one stays open, since the later
    // click must still bring the count to exactly 1.
    EXPECT_EQ(ShowAttachItemListPopup(&wnd.Host(), nullptr, list.Get(), {}), nullptr);
    wnd.Tester().Click("wm_to_label");
    PumpEvents();
    EXPECT_EQ(closed, 1);
    // Deferred deletes are delivered explicitly, because pumping events alone need not destroy an
    // object released with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull());
}

// Accounts of a real data folder, listed through the resource manager.
class CutUserPopupTest : public AccountDataFixture
{
protected:
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        RegisterBusinessDataResVisitorFactories();
        FSecond = NewAccount("sales@example.com");
    }
    void TearDown() override
    {
        // Pending events run first, while the factories and accounts they might use still exist.
        PumpEvents();
        UnRegisterBusinessDataResVisitorFactories();
        FSecond.Reset();
        AccountDataFixture::TearDown();
    }
    TRcPtr<TRcResPath> FSecond;
};

TEST_F(CutUserPopupTest, MarksTheCurrentAccountAndReturnsTheOneClicked)
{
    // Starting at x 200 leaves room for the 170 pixel shift to the left, so the unclamped position
    // can be checked.
    TViewWindow wnd("views_compose_wnd", QPoint(200, 100));
    std::vector<std::string> done;
    // A null choice is stored as "nil", which keeps a dismissal distinct from a callback that
    // never ran.
    TDuPopup* popup = ShowCutUserPopup(
        &wnd.Host(), wnd.Plugin("wm_account"), FAccountPath.Get(),
        [&](TRcPtr<TRcResPath> aChosen) { done.push_back(aChosen ? aChosen->ToString() : "nil"); });
    ASSERT_NE(popup, nullptr);
    PumpEvents();
    testsupport::TUiTester tester(popup);
    // Four rows fill 124, so a row is 31 high and two rows make 62.
    EXPECT_EQ(popup->height(), 124 - 62); // two accounts
    EXPECT_EQ(popup->width(), 240);
    const QRect anchor = DuPluginScreenRect(&wnd.Host(), wnd.Plugin("wm_account"));
    EXPECT_EQ(popup->pos(), QPoint(anchor.left() - 170, anchor.bottom() + 5));
    EXPECT_EQ(tester.Text("frmMainCutUser_name_1"), "me@example.com");
    EXPECT_EQ(tester.Text("frmMainCutUser_name_2"), "sales@example.com");
    EXPECT_TRUE(tester.Plugin("frmMainCutUser_Checked_1")->IsChecked());
    EXPECT_FALSE(tester.Plugin("frmMainCutUser_Checked_2")->IsChecked());
    SaveCompositeShot(&wnd.Host(), {popup}, "account_switcher");
    tester.Click("frmMainCutUser_name_2");
    PumpEvents();
    EXPECT_EQ(done, std::vector<std::string>{FSecond->ToString()});
}

TEST_F(CutUserPopupTest, PressingOutsideReturnsNothingAndThePopupStaysOnTheScreen)
{
    // Together with the two accounts from the fixture this makes five, one more than the full
    // height shows.
    for (int i = 0; i < 3; ++i)
        NewAccount("more" + std::to_string(i) + "@example.com");
    // At the left edge the popup cannot start 170 pixels left of the anchor.
    TViewWindow wnd("views_compose_wnd", QPoint(0, 500));
    std::vector<std::string> done;
    QPointer<TDuPopup> popup = ShowCutUserPopup(
        &wnd.Host(), wnd.Plugin("wm_to_label"), FAccountPath.Get(),
        [&](TRcPtr<TRcResPath> aChosen) { done.push_back(aChosen ? aChosen->ToString() : "nil"); });
    PumpEvents();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(popup->height(), 124); // four accounts and more: the full height
    EXPECT_EQ(popup->x(), screen.left());
    EXPECT_LE(popup->geometry().bottom(), screen.bottom());
    wnd.Tester().Click("wm_to_label");
    PumpEvents();
    // Exactly one entry is expected: dismissing reports a null account once.
    EXPECT_EQ(done, std::vector<std::string>{"nil"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull());
    EXPECT_EQ(ShowCutUserPopup(&wnd.Host(), nullptr, FAccountPath.Get(), {}), nullptr);
}

} // namespace
