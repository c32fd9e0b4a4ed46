/*
 * Checks a popup menu built from the test skin, both while it is open and after it closes.
 * Plugin_TrackPopupMenu runs an event loop until the menu closes, so a test that opens one
 * arranges the user's action beforehand. A choice must reach FSeen before the call returns, while
 * a menu closed without a choice gives false and no notification.
 */
#include "SkinTestFixture.h"

#include "Ui/Skin/DuLib.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

namespace {

using PopupMenuTest = SkinWindowTest;

TEST_F(PopupMenuTest, AChosenItemRaisesFiftyBeforeTheCallReturns)
{
    FTester->ChooseMenuItemWhenShown("menu_open");
    const bool chosen =
        Plugin_TrackPopupMenu(FHost.get(), &TestSkin(), "test_menu", "menu_main", 100, 100, 0);
    EXPECT_TRUE(chosen);
    ASSERT_EQ(FSeen.size(), 1u);
    EXPECT_EQ(FSeen[0].Plugin, "menu_open");
    EXPECT_EQ(FSeen[0].Code, dnMenuChosen);
}

TEST_F(PopupMenuTest, MenuItemsAreFoundByNameAndFollowTheirState)
{
    // The items belong to the window's instance of the menu window, so a window can hide them first.
    ASSERT_NE(FWindow->MenuWindow("test_menu"), nullptr);
    TDuPlugin* open = GetPluginByName(FHost.get(), "menu_open");
    ASSERT_NE(open, nullptr);
    open->SetEnabled(false);
    std::vector<std::string> shown;
    // The timer fires inside the menu's own event loop and has to close the menu, or the call
    // below would not return.
    QTimer::singleShot(50, [&shown] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                shown.push_back(action->objectName().toStdString() + (action->isEnabled() ? "" : "(off)"));
            menu->close();
        }
    });
    EXPECT_FALSE(Plugin_TrackPopupMenu(FHost.get(), &TestSkin(), "test_menu", "menu_main", 10, 10));
    // A disabled item stays in the menu, and the other two actions carry no object name.
    EXPECT_EQ(shown, (std::vector<std::string>{"menu_open(off)", "", ""}));
    EXPECT_TRUE(FSeen.empty());
}

TEST_F(PopupMenuTest, AnUnknownMenuShowsNothing)
{
    EXPECT_FALSE(Plugin_TrackPopupMenu(FHost.get(), &TestSkin(), "test_menu", "no_menu", 10, 10));
    EXPECT_FALSE(Plugin_TrackPopupMenu(FHost.get(), &TestSkin(), "no_window", "menu_main", 10, 10));
}

} // namespace
