/*
 * Drives a skin window with mouse, wheel and keyboard input and checks what it reports, paints and
 * does. A test acts through FTester or sends Qt events to its canvas, and the notifications that
 * follow are read back in order from FSeen, or as bare codes from Codes(). Tests with several
 * steps clear FSeen between them, so that a later expectation covers its own step alone. Plugins
 * are looked up by name with P, and list rows are cloned from the hidden template "row_" with a
 * number as suffix.
 */
#include "SkinTestFixture.h"

#include "Ui/Skin/DuLib.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

namespace {

using CanvasTest = SkinWindowTest;

TEST_F(CanvasTest, AClickRaisesCodeThirteenOnTheButton)
{
    FTester->Click("btn_ok");
    // This must be an ASSERT: the lines below index FSeen[0], which does not exist if the click
    // raised nothing.
    ASSERT_EQ(FSeen.size(), 1u);
    EXPECT_EQ(FSeen[0].Plugin, "btn_ok");
    EXPECT_EQ(FSeen[0].Code, dnClick);
}

TEST_F(CanvasTest, ADisabledButtonRaisesNothing)
{
    FTester->Click("btn_off");
    EXPECT_TRUE(FSeen.empty());
}

TEST_F(CanvasTest, KindsRaiseTheirCodesBeforeTheClick)
{
    struct TRow
    {
        const char* Plugin;
        std::vector<int> Codes;
    };
    // The rows run in order on one window and build on each other. The first "radio_2" row changes
    // the choice, so the second finds it made and expects the click alone.
    const TRow rows[] = {
        {"chk_a", {dnCheckChanged, dnClick}},
        {"radio_2", {dnRadioChoice, dnClick}},
        {"radio_2", {dnClick}}, // already chosen
        {"tab_2", {dnRadioChoice, dnTabSelected, dnClick}},
    };
    for (const TRow& row : rows) {
        FSeen.clear();
        FTester->Click(row.Plugin);
        EXPECT_EQ(Codes(), row.Codes) << row.Plugin;
    }
    // The states left after the loop: choosing radio_2 and tab_2 must leave their neighbours
    // radio_1 and tab_1 unchecked.
    EXPECT_TRUE(P("chk_a")->IsChecked());
    EXPECT_TRUE(P("radio_2")->IsChecked());
    EXPECT_FALSE(P("radio_1")->IsChecked());
    EXPECT_FALSE(P("tab_1")->IsChecked());
}

TEST_F(CanvasTest, SettersNeverNotify)
{
    P("btn_ok")->SetText("好");
    P("chk_a")->SetChecked(true);
    P("edit_name")->SetText("代码写入");
    // The clone of "row_" with suffix 1 gives the list an item to select by code.
    TDuPlugin* row = Plugin_Clone(P("row_"), P("list_a"), nullptr, 1);
    ListBoxEx_SelectItem(P("list_a"), row);
    // Focus goes to the edit and away again, so that both gaining and losing it by code are
    // covered. Typing, in contrast, does raise dnEditSetFocus.
    SetFocusPlugin(FHost.get(), P("edit_name"));
    SetFocusPlugin(FHost.get(), P("btn_ok"));
    // Events are pumped before the check so that a notification arriving late through the event
    // loop would be caught as well.
    testsupport::PumpEvents();
    // The message reads FSeen[0], which is valid because gtest evaluates the streamed part only
    // when the expectation fails, that is, when FSeen has an entry.
    EXPECT_TRUE(FSeen.empty()) << FSeen.size() << " notifications, first " << FSeen[0].Plugin;
    EXPECT_EQ(qobject_cast<QLineEdit*>(P("edit_name")->Widget())->text().toStdString(), "代码写入");
}

TEST_F(CanvasTest, TypingIntoTheEditRaisesTextChangedPerKey)
{
    FTester->Type("edit_name", "ab");
    std::vector<int> changes;
    // FSeen also holds the focus code, so the change codes are picked out before they are counted:
    // "ab" is two keys and gives two changes.
    for (const TSeenNotify& seen : FSeen)
        if (seen.Code == dnEditChange)
            changes.push_back(seen.Code);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(FSeen.front().Code, dnEditSetFocus);
    EXPECT_EQ(FTester->Text("edit_name"), "ab");
    FTester->Click("btn_ok");
    // Just the last code is compared, so what the edit may raise while it loses the focus does not
    // matter here.
    EXPECT_EQ(Codes().back(), dnClick);
}

TEST_F(CanvasTest, TheComboBoxReportsTheUsersChoice)
{
    auto* combo = qobject_cast<QComboBox*>(P("combo_kind")->Widget());
    ASSERT_NE(combo, nullptr);
    combo->addItems({"甲", "乙"});
    combo->setCurrentIndex(1); // by code: nothing
    EXPECT_TRUE(FSeen.empty());
    // Qt emits activated for a user's choice and not for setCurrentIndex, so emitting it stands
    // for the user picking an entry. The current index is still 1 at this point, so the 0 expected
    // in WParam has to come from the signal's argument.
    combo->activated(0);
    ASSERT_EQ(FSeen.size(), 1u);
    EXPECT_EQ(FSeen[0].Code, dnComboSelChange);
    EXPECT_EQ(FSeen[0].WParam, 0);
}

TEST_F(CanvasTest, RealWidgetsLieOverTheirPlugins)
{
    FWindow->Flush();
    for (const char* name : {"edit_name", "combo_kind", "progress_a"}) {
        QWidget* widget = P(name)->Widget();
        ASSERT_NE(widget, nullptr) << name;
        // A widget's geometry is relative to its parent widget, so this equality also requires
        // that parent to share the origin of the plugin coordinates.
        EXPECT_EQ(widget->geometry(), P(name)->WindowRect()) << name;
        EXPECT_TRUE(widget->isVisible()) << name;
    }
    EXPECT_EQ(qobject_cast<QProgressBar*>(P("progress_a")->Widget())->value(), 40);
    P("edit_name")->SetVisible(false);
    FWindow->Flush();
    EXPECT_FALSE(P("edit_name")->Widget()->isVisible());
}

TEST_F(CanvasTest, ListRowsSelectDoubleClickAndRightClick)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* first = Plugin_Clone(P("row_"), list, nullptr, 1);
    TDuPlugin* second = Plugin_Clone(P("row_"), list, first, 2);
    P("row_title_1")->SetText("第一封");
    P("row_title_2")->SetText("第二封");
    // The click lands on a label inside the row, yet the list reports first, with the enclosing
    // row as the new item in LParam. The label's own dnClick follows.
    FTester->Click(P("row_title_1"));
    ASSERT_EQ(FSeen.size(), 2u);
    EXPECT_EQ(FSeen[0].Plugin, "list_a");
    EXPECT_EQ(FSeen[0].Code, dnListSelChange);
    EXPECT_EQ(FSeen[0].LParam, reinterpret_cast<std::intptr_t>(first));
    EXPECT_EQ(FSeen[1].Plugin, "row_title_1");
    EXPECT_EQ(FSeen[1].Code, dnClick);

    FSeen.clear();
    // A button inside a row selects that row too. The change now carries both ends: the old item
    // in WParam and the new one in LParam.
    FTester->Click(P("row_btn_2"));
    EXPECT_EQ(Codes(), (std::vector<int>{dnListSelChange, dnClick}));
    EXPECT_EQ(FSeen[0].WParam, reinterpret_cast<std::intptr_t>(first));
    EXPECT_EQ(FSeen[0].LParam, reinterpret_cast<std::intptr_t>(second));

    FSeen.clear();
    // The last notification comes from the list, not from the label that was hit, and names the
    // row in WParam.
    FTester->DoubleClick(P("row_title_2"));
    ASSERT_FALSE(FSeen.empty());
    EXPECT_EQ(FSeen.back().Plugin, "list_a");
    EXPECT_EQ(FSeen.back().Code, dnDoubleClick);
    EXPECT_EQ(FSeen.back().WParam, reinterpret_cast<std::intptr_t>(second));

    FSeen.clear();
    // Row 2 is selected here, so a right click on row 1 first moves the selection. Then come the
    // right click itself and the list's own code with the row in WParam.
    FTester->RightClick(P("row_title_1"));
    EXPECT_EQ(Codes(), (std::vector<int>{dnListSelChange, dnRightClick, dnListRightClick}));
    EXPECT_EQ(FSeen.back().WParam, reinterpret_cast<std::intptr_t>(first));
}

TEST_F(CanvasTest, AClickOnAFixedChildOfTheListIsNoCrash)
{
    FTester->Click(P("list_header_label"));
    // The header is a direct child of the list and becomes the selected item just as a cloned row
    // does.
    EXPECT_EQ(ListBoxEx_GetSelItem(P("list_a")), P("list_header"));
    FTester->DoubleClick(P("list_header_label"));
    FTester->Click(P("list_a"));
    EXPECT_EQ(FSeen.back().Plugin, "list_a");
}

TEST_F(CanvasTest, AHandlerThatDeletesTheRowStopsTheClick)
{
    TDuPlugin* row = Plugin_Clone(P("row_"), P("list_a"), nullptr, 1);
    // The row is deleted from inside the notification, while the click on its button is still
    // being handled. The button goes with the row, so the dnClick that would follow has no plugin
    // left to name.
    FOnNotify = [this, row](TDuPlugin*, TDuNotify& aNotify) {
        if (aNotify.uMsg == dnListSelChange)
            Plugin_Delete(row);
    };
    FTester->Click(P("row_btn_1"));
    EXPECT_EQ(Codes(), (std::vector<int>{dnListSelChange}));
    EXPECT_EQ(ListBoxEx_GetSelItem(P("list_a")), nullptr);
}

TEST_F(CanvasTest, TheKeyboardWalksAndActivatesPlugins)
{
    SetFocusPlugin(FHost.get(), P("chk_a"));
    // Space on a focused check box gives the same two codes in the same order as a mouse click.
    QTest::keyClick(FTester->Canvas(), Qt::Key_Space);
    EXPECT_EQ(Codes(), (std::vector<int>{dnCheckChanged, dnClick}));
    TDuPlugin* list = P("list_a");
    TDuPlugin* first = Plugin_Clone(P("row_"), list, nullptr, 1);
    Plugin_Clone(P("row_"), list, first, 2);
    SetFocusPlugin(FHost.get(), list);
    FSeen.clear();
    // Nothing is selected at first, and the template "row_" is hidden. The three presses therefore
    // go to list_header, row_1 and row_2, with one change each.
    QTest::keyClick(FTester->Canvas(), Qt::Key_Down);
    QTest::keyClick(FTester->Canvas(), Qt::Key_Down);
    QTest::keyClick(FTester->Canvas(), Qt::Key_Down);
    EXPECT_EQ(Codes(), (std::vector<int>{dnListSelChange, dnListSelChange, dnListSelChange}));
    EXPECT_EQ(ListBoxEx_GetSelItem(list)->Name(), "row_2");
}

TEST_F(CanvasTest, WheelScrollsTheListUnderThePointer)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* prev = nullptr;
    // Passing the previous clone keeps the rows in number order. Fifty of them overflow the list,
    // which leaves room to scroll.
    for (int i = 0; i < 50; ++i)
        prev = Plugin_Clone(P("row_"), list, prev, i);
    FWindow->Flush();
    const QPoint centre = list->WindowRect().center();
    // Qt counts 120 units for one wheel notch, so -240 is two notches down. The expected position
    // of 96 makes that 48 pixels a notch.
    QWheelEvent wheel(centre, FTester->Canvas()->mapToGlobal(centre), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(FTester->Canvas(), &wheel);
    EXPECT_EQ(list->Extra().ScrollPos, 96);
    // After scrolling, the list's centre must still hit a plugin inside a row: its parent is the
    // row, and the row's parent is the list.
    EXPECT_EQ(FWindow->HitTest(centre)->Parent()->Parent(), list);
}

TEST_F(CanvasTest, TheWindowPaintsItsPlugins)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* prev = nullptr;
    for (int i = 1; i <= 6; ++i) {
        prev = Plugin_Clone(P("row_"), list, prev, i);
        P("row_title_" + std::to_string(i))->SetText("邮件主题 Subject " + std::to_string(i));
    }
    // A checked box, a selected row, edit text and a hovered button put several visual states into
    // one picture.
    P("row_check_2")->SetChecked(true);
    ListBoxEx_SelectItem(list, P("row_3"));
    P("edit_name")->SetText("张三 zhang@example.com");
    FTester->Hover(P("btn_ok"));
    const std::filesystem::path shot = FTester->Screenshot("skin_test_window");
    // The picture is loaded back from the saved file, so a failed save shows up as a null image
    // before pixels are read.
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(520, 420));
    // The hovered primary button shows the hover accent, the chosen row the soft accent.
    EXPECT_EQ(image.pixelColor(P("btn_ok")->WindowRect().topLeft() + QPoint(4, 4)), QColor("#2a63d6"));
    EXPECT_EQ(image.pixelColor(P("row_3")->WindowRect().topLeft() + QPoint(300, 4)), QColor("#e8f0fe"));
}

} // namespace

namespace {

TEST_F(CanvasTest, DraggingTheCaptionMovesTheWindow)
{
    // Offscreen has no window manager: the system move is refused and the canvas moves by hand.
    FHost->move(100, 100);
    QWidget* canvas = FTester->Canvas();
    const QPoint start = P("test_caption")->WindowRect().center();
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    // The event names no button as its cause but reports the left one as held, which is how Qt
    // describes a move during a drag. The global position is taken before the window moves, so it
    // differs from the press by exactly (30, 20).
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 20)),
                     QPointF(canvas->mapToGlobal(start + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, start + QPoint(30, 20));
    // The window follows the pointer: 100 + 30 and 100 + 20.
    EXPECT_EQ(FHost->pos(), QPoint(130, 120));
    EXPECT_TRUE(FSeen.empty());
}

TEST_F(CanvasTest, TheMinimizeActionMinimizesTheWindow)
{
    FTester->Click("test_min");
    EXPECT_EQ(Codes(), (std::vector<int>{dnClick}));
    // The window state is a set of flags, so the minimized bit is tested instead of comparing the
    // whole value.
    EXPECT_TRUE(FHost->windowState() & Qt::WindowMinimized);
}

TEST_F(CanvasTest, TheCloseActionClosesTheWindowAfterItsClick)
{
    // Visibility is asserted first; without that, the last check would also pass for a window that
    // was never shown.
    ASSERT_TRUE(FHost->isVisible());
    FTester->Click("test_close");
    EXPECT_EQ(Codes(), (std::vector<int>{dnClick}));
    EXPECT_FALSE(FHost->isVisible());
}

} // namespace

namespace {

TEST_F(CanvasTest, TabWalksTheFocusablePluginsAndTheEdits)
{
    SetFocusPlugin(FHost.get(), P("btn_ok"));
    std::vector<std::string> visited;
    for (int i = 0; i < 7; ++i) {
        // The key has to go to the widget that holds the keyboard focus: the canvas while a plugin
        // is focused, or the real edit once Tab has reached it.
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : FTester->Canvas();
        QTest::keyClick(focus, Qt::Key_Tab);
        TDuPlugin* plugin = FWindow->Focus();
        QWidget* now = QApplication::focusWidget();
        // A focused plugin gives its name. With none, the focused widget's object name is used,
        // and an empty string marks a step where neither exists.
        visited.push_back(plugin ? plugin->Name() : now ? now->objectName().toStdString() : "");
    }
    // The disabled button is passed over; the edit takes the keyboard focus itself.
    EXPECT_EQ(visited, (std::vector<std::string>{"chk_a", "radio_1", "radio_2", "tab_1", "tab_2", "edit_name",
                                                 "combo_kind"}));
}

} // namespace

namespace {

TEST_F(CanvasTest, DeletingAFocusedEditRaisesNothing)
{
    FTester->Type("edit_name", "x");
    // Typing has raised focus and change codes, which are dropped here so that the deletion is
    // judged alone. Qt takes the focus from a widget that is destroyed, and that must not reach
    // the handler as a notification.
    FSeen.clear();
    ASSERT_TRUE(P("edit_name")->Widget()->hasFocus());
    Plugin_Delete(P("edit_name"));
    testsupport::PumpEvents();
    EXPECT_TRUE(FSeen.empty());
}

TEST_F(CanvasTest, ClosingTheWindowWithAFocusedEditIsNoCrash)
{
    FTester->Type("edit_name", "x");
    // The host is destroyed while its edit has the focus, and events are pumped before FTester
    // goes. There is no expectation: running through to the end is the check.
    FHost.reset();
    testsupport::PumpEvents();
    FTester.reset();
}

} // namespace
