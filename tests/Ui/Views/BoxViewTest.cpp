/*
 * Checks grid and line-wrapping arithmetic as bare numbers, then a scroll container and a box view
 * on a skin window. The two table tests need no window at all. The container tests hand over an
 * adapter, which supplies the item count, the template name and the tile texts, and read rows,
 * columns and positions back. SetAdapter fills the container at once; a later change to the
 * adapter's count is followed by NotifyChanged before anything is read.
 */
#include "ViewsFixture.h"

#include "Support/TestUtil.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Utils/DuBoxView.h"
#include "Ui/Utils/DuListView.h"

namespace {

using testsupport::ErrorOf;

TEST(TileGrid, Table)
{
    struct TCase
    {
        const char* Name;
        int Count, ViewWidth, TileWidth, TileHeight, Spacing;
        int Columns, Rows, Height;
    };
    // A tile takes 80 + 10 across, so 280 holds 3 columns. A row takes 60 + 10 down, with the gap
    // after the last row counted: 7 items make 3 rows and 3 * 70 = 210. A view narrower than one
    // tile still gets 1 column, and no items give height 0 but keep the 3 columns.
    const TCase cases[] = {
        {"SevenInThreeColumns", 7, 280, 80, 60, 10, 3, 3, 210},
        {"SixInThreeColumns", 6, 280, 80, 60, 10, 3, 2, 140},
        {"NoItems", 0, 280, 80, 60, 10, 3, 0, 0},
        {"TemplateWiderThanTheView", 3, 50, 80, 60, 10, 1, 3, 210},
        {"ExactlyOneRow", 3, 270, 80, 60, 10, 3, 1, 70},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDuTileGrid grid = DuTileGrid(c.Count, c.ViewWidth, c.TileWidth, c.TileHeight, c.Spacing);
        EXPECT_EQ(grid.Columns, c.Columns);
        EXPECT_EQ(grid.Rows, c.Rows);
        EXPECT_EQ(grid.Height, c.Height);
    }
}

TEST(BoxLines, Table)
{
    struct TCase
    {
        const char* Name;
        std::vector<int> Boxes;
        int Lines, LineWidth, InputWidth;
    };
    // A view 300 wide, spacing 4, inner margin 4.
    const TCase cases[] = {
        {"NoBoxesOneLineWholeWidth", {}, 1, 0, 296},
        {"TwoBoxesOnOneLine", {100, 100}, 1, 208, 88},
        {"TheThirdBoxWraps", {100, 100, 100}, 2, 100, 196},
        {"AFullLineSendsTheInputToTheNext", {146, 146}, 2, 0, 296},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // In each case InputWidth is 300 - 4 - LineWidth, as in 296 - 208 = 88. Two boxes of 100
        // count a gap of 4 each, while a box that wraps counts its 100 alone. 146 + 146 + 8 = 300
        // leaves no room, so the input starts an empty second line.
        const TDuBoxLines lines = DuCountBoxLines(c.Boxes, 300, 4, 4);
        EXPECT_EQ(lines.Lines, c.Lines);
        EXPECT_EQ(lines.LineWidth, c.LineWidth);
        EXPECT_EQ(lines.InputWidth, c.InputWidth);
    }
}

class TTiles : public TRcDuScrollContainerAdapter
{
public:
    int Count = 7;
    void ItemTemplateNameAndDataClass(std::string& aName, TRcDuScrollContainerDataClass& aClass) override
    {
        aName = "vt_tile_";
        aClass = nullptr;
    }
    int ItemCount() override { return Count; }
    // aIndex counts from 0, while clone names and the texts set here count from 1: index 6 is
    // vt_tile_7 with the text "模板 7".
    void UpdateItem(int aIndex, TRcDuScrollContainerData* aData) override
    {
        aData->ChildPlugin("vt_tile_label_")->SetText("模板 " + std::to_string(aIndex + 1));
    }
};

TEST(ScrollContainer, TilesFillAGridAndReloadInPlace)
{
    TViewWindow wnd("views_tiles_wnd");
    auto container = MakeRc<TRcDuScrollContainer>(&wnd.Window(), "vt_container");
    auto adapter = MakeRc<TTiles>();
    container->SetAdapter(adapter.Get());
    EXPECT_EQ(container->ColumnCount(), 3);
    EXPECT_EQ(container->RowCount(), 3);
    EXPECT_EQ(container->View()->Height(), 210);
    EXPECT_EQ(wnd.Tester().Text("vt_tile_label_7"), "模板 7");
    EXPECT_EQ(container->DataByItem(6)->Plugin()->Name(), "vt_tile_7");
    EXPECT_EQ(container->DataByItemPluginChild(wnd.Plugin("vt_tile_label_2"))->Index(), 1);
    // Looking a tile up by its plugin also selects it: there is no click here, yet SelectedData is
    // the same object.
    TRcDuScrollContainerData* chosen = container->DataByPlugin(wnd.Plugin("vt_tile_3"));
    EXPECT_EQ(chosen, container->SelectedData());
    EXPECT_EQ(container->SelectedData()->Index(), 2);
    // Both kinds of data are live data objects, yet a tile's param is no list data.
    EXPECT_EQ(TRcDuScrollContainerData::FromParam(wnd.Plugin("vt_tile_3")->Param()), chosen);
    EXPECT_EQ(TRcDuListViewData::FromParam(wnd.Plugin("vt_tile_3")->Param()), nullptr);
    // Row 3 starts below two rows of 60 and two gaps of 10.
    EXPECT_EQ(wnd.Plugin("vt_tile_7")->Top(), 140);
    wnd.Tester().Screenshot("box_view_tiles");

    // A reload drops the selection and the surplus clone: 6 items need 2 rows, and vt_tile_7 can
    // no longer be found by name.
    adapter->Count = 6;
    adapter->ListenerManager()->NotifyChanged();
    EXPECT_EQ(container->RowCount(), 2);
    EXPECT_EQ(container->SelectedData(), nullptr);
    int items = 0;
    container->ForEachItem([&](int, TRcDuScrollContainerData*) { ++items; });
    EXPECT_EQ(items, 6);
    EXPECT_EQ(GetPluginByName(&wnd.Host(), "vt_tile_7"), nullptr);
    adapter->Count = 0;
    adapter->ListenerManager()->NotifyChanged();
    EXPECT_EQ(container->View()->Height(), 0);
    container->Detach();
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { MakeRc<TRcDuScrollContainer>(&wnd.Window(), ""); }),
              "缺少 DuForm 或 DuListName !");
}

TEST(ScrollContainer, ATemplateWiderThanTheViewGivesOneColumn)
{
    TViewWindow wnd("views_tiles_wnd");
    wnd.Window().DuPluginSetVisible(wnd.Plugin("vt_narrow"), true);
    auto container = MakeRc<TRcDuScrollContainer>(&wnd.Window(), "vt_narrow");
    auto adapter = MakeRc<TTiles>();
    adapter->Count = 2;
    container->SetAdapter(adapter.Get());
    EXPECT_EQ(container->ColumnCount(), 1);
    EXPECT_EQ(container->RowCount(), 2);
    container->Detach();
}

TEST(BoxView, NeedsAllItsPlugins)
{
    TViewWindow wnd("views_compose_wnd");
    // Four names are given and the scroll plugin's is empty. One message covers all the required
    // parts, so it does not tell which was absent.
    EXPECT_EQ(ErrorOf<EQuendleError>([&] {
                  TDirectUiBoxView view(&wnd.Window(), "wm_to_layout", "wm_to_view", "wm_to_box_",
                                        "wm_to_scroll", "");
              }),
              "缺少 DuForm 、aLayout 、aView 、aTemplate 、ScrollContainer 或 aScrollV!");
}

} // namespace
