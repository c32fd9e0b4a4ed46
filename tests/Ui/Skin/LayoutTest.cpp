/*
 * Checks the rectangles that the layout gives to plugins, in window coordinates, after binding,
 * resizing, changes by setters and scrolling. Two fixtures bind small windows of their own, while
 * the wrap flow test uses the window of the shared fixture. Expected values are written out as
 * numbers, so a change to the skin's sizes has to be followed here.
 */
#include "SkinTestFixture.h"

#include <QLineEdit>

namespace {

class LayoutTest : public SkinWindowTest
{
protected:
    // The base SetUp is not called, so the fixture binds "layout_wnd" in place of the default
    // window.
    void SetUp() override { Bind("layout_wnd"); }
};

struct TRectCase
{
    const char* Plugin;
    QRect Expected;
};

TEST_F(LayoutTest, AnchorsAndFlows)
{
    const TRectCase cases[] = {
        {"l_fill", QRect(10, 10, 170, 60)}, // left and right, top and bottom: stretched
        {"l_right", QRect(140, 0, 50, 10)}, // right and width: anchored to the right edge
        {"l_rest", QRect(150, 90, 50, 10)}, // no size: the rest of the parent
        {"l_col_1", QRect(2, 2, 56, 10)},   // vertical flow with margin 2
        {"l_col_3", QRect(2, 17, 56, 20)},  // the hidden one takes no room; spacing 5
    };
    for (const TRectCase& row : cases)
        EXPECT_EQ(P(row.Plugin)->WindowRect(), row.Expected) << row.Plugin;
}

TEST_F(LayoutTest, ResizingTheWindowMovesAnchoredPlugins)
{
    FHost->resize(300, 200);
    testsupport::PumpEvents();
    // The window grows from 200 by 100 to 300 by 200. l_fill keeps its distances of 20 to the
    // right and 30 to the bottom, so it becomes 300 - 10 - 20 = 270 wide and 200 - 10 - 30 = 160
    // high.
    EXPECT_EQ(P("l_fill")->WindowRect(), QRect(10, 10, 270, 160));
    EXPECT_EQ(P("l_right")->WindowRect(), QRect(240, 0, 50, 10));
}

TEST_F(LayoutTest, SettersChangeTheGeometry)
{
    TDuPlugin* right = P("l_right");
    // Setting the left side releases the plugin from the right edge, and its width of 50 stays.
    right->SetLeft(20);
    EXPECT_EQ(right->WindowRect(), QRect(20, 0, 50, 10));
    right->SetWidth(30);
    right->SetTop(5);
    right->SetHeight(7);
    EXPECT_EQ(right->WindowRect(), QRect(20, 5, 30, 7));
    right->SetRight(100);
    // The left side stays at 20 and the right side lands at 100, so the width of 30 set before
    // gives way to 80.
    EXPECT_EQ(right->Width(), 80);
    P("l_col_2")->SetVisible(true);
    // The plugin shown again takes 20 of height and 5 of spacing, which moves the next one from 17
    // to 42.
    EXPECT_EQ(P("l_col_3")->WindowRect(), QRect(2, 42, 56, 20));
}

using FlowTest = SkinWindowTest;

TEST_F(FlowTest, WrapFlowStartsANewLine)
{
    EXPECT_EQ(P("chip_a")->WindowRect(), QRect(264, 168, 100, 24));
    EXPECT_EQ(P("chip_b")->WindowRect(), QRect(368, 168, 100, 24));
    // A third chip on the first line would run from 472 to 572, beyond the window's width of 520.
    // It starts again at the left, at 168 + 24 + 4 = 196.
    EXPECT_EQ(P("chip_c")->WindowRect(), QRect(264, 196, 100, 24));
}

} // namespace

namespace {

class ScrollBoxTest : public SkinWindowTest
{
protected:
    void SetUp() override { Bind("box_wnd"); }
};

TEST_F(ScrollBoxTest, AWrappingBoxScrollsItsTiles)
{
    TDuPlugin* box = P("box_tiles");
    TDuPlugin* prev = nullptr;
    for (int i = 0; i < 10; ++i) {
        prev = FWindow->Clone(P("tile_"), box, prev, i);
        P("tile_label_" + std::to_string(i))->SetText(std::to_string(i));
    }
    // Three tiles a line (80 + 10 + 80 + 10 + 80 = 260 of 280): four lines of 60 with 10 between.
    EXPECT_EQ(P("tile_3")->WindowRect(), QRect(10, 110, 80, 60));
    EXPECT_EQ(TDuSkinWindow::MaxScrollPos(box), 4 * 60 + 3 * 10 - 150);
    FWindow->SetScrollPos(box, 1000);
    // The requested 1000 is cut to the maximum: 270 of content less 150 of visible height.
    EXPECT_EQ(box->Extra().ScrollPos, 120);
    // Tile 9 is alone on the fourth line, 3 * 70 = 210 below the box's top at 40, less the scroll
    // position.
    EXPECT_EQ(P("tile_9")->WindowRect(), QRect(10, 40 + 210 - 120, 80, 60));
    EXPECT_EQ(FWindow->HitTest(P("tile_9")->WindowRect().center()), P("tile_label_9"));
    // The hidden part of the box hits nothing of it.
    EXPECT_EQ(FWindow->HitTest(QPoint(250, 30)), P("box_wnd"));
    FTester->Screenshot("skin_scrolled_tiles");
}

TEST_F(ScrollBoxTest, APasswordEditHidesItsText)
{
    auto* edit = qobject_cast<QLineEdit*>(P("box_password")->Widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
}

} // namespace
