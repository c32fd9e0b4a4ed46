/*
 * Drives TRcDuListView on a skin window through a recording adapter and through adapters backed by
 * resources. An adapter says how many groups and rows there are and fills each clone of a
 * template; the view keeps a data object per clone, reports selection and double clicks back, and
 * rebuilds or patches the list when a notice comes from the adapter's side. Group -1 stands for a
 * list without groups, and row -1 for a group header. The resource adapters get their ids from
 * visitors registered by the fixture. The last test lets view and window end in either order.
 */
#include "ViewsFixture.h"

#include "Support/TestUtil.h"
#include "Ui/Utils/DuListView.h"

namespace {

using testsupport::ErrorOf;

// Groups of row titles; a list without groups is one group named "".
struct TFakeGroup
{
    std::string Title;
    std::vector<std::string> Rows;
};

// An adapter over plain vectors that records every call the view makes.
class TFakeAdapter : public TRcDuListViewAdapter
{
public:
    // While this is false, GroupCount gives 0 and the view asks for rows with group -1, which
    // RowCount and UpdateRow map to Groups[0]. Groups therefore needs at least one entry even for
    // an empty flat list, as in the NoRows case.
    bool Grouped = false;
    std::vector<TFakeGroup> Groups;
    std::string RowTemplate = "vl_row_";
    std::vector<std::string> Calls;

    void GroupTemplateNameAndDataClass(std::string& aName, TRcDuListViewDataClass& aClass) override
    {
        aName = "vl_group_";
        aClass = nullptr;
    }
    void RowTemplateNameAndDataClass(std::string& aName, TRcDuListViewDataClass& aClass) override
    {
        aName = RowTemplate;
        aClass = nullptr;
    }
    int GroupCount() override { return Grouped ? static_cast<int>(Groups.size()) : 0; }
    void UpdateGroup(int aGroup, TRcDuListViewData* aData) override
    {
        aData->ChildPlugin("vl_group_title_")->SetText(Groups[static_cast<std::size_t>(aGroup)].Title);
    }
    int RowCount(int aGroup, TRcDuListViewData*) override
    {
        return static_cast<int>(Groups[static_cast<std::size_t>(aGroup < 0 ? 0 : aGroup)].Rows.size());
    }
    void UpdateRow(int aGroup, TRcDuListViewData*, TRcDuListViewData* aRowData, int aRow) override
    {
        const auto& rows = Groups[static_cast<std::size_t>(aGroup < 0 ? 0 : aGroup)].Rows;
        // A row template need not contain a title child; such a row is left as cloned.
        if (TDuPlugin* title = aRowData->ChildPlugin("vl_row_title_"))
            title->SetText(rows[static_cast<std::size_t>(aRow)]);
    }
    // Records the old and new row with + for a data object and - for null: "row -1- -> 0+" is a
    // first choice, with nothing selected before. No group is recorded, so "row 0+ -> 0+" can be a
    // move between the first rows of two groups.
    void RowChanged(int aOldRow, TRcDuListViewData* aOld, TRcDuListViewData* aNew, int aNewRow) override
    {
        Calls.push_back("row " + std::to_string(aOldRow) + (aOld ? "+" : "-") + " -> " +
                        std::to_string(aNewRow) + (aNew ? "+" : "-"));
    }
    // The new row is -1 for a header, so the group number is added to tell which header was
    // chosen. It is read from aNew and left out when that is null.
    void GroupChanged(int aOldRow, TRcDuListViewData* aOld, TRcDuListViewData* aNew, int aNewRow) override
    {
        Calls.push_back("group " + std::to_string(aOldRow) + (aOld ? "+" : "-") + " -> " +
                        std::to_string(aNewRow) + (aNew ? "+" : "-") +
                        (aNew ? " g" + std::to_string(aNew->Group()) : ""));
    }
    void RowDoubleClicked(int aRow, TRcDuListViewData* aData) override
    {
        Calls.push_back("double " + std::to_string(aRow) + " g" + std::to_string(aData->Group()));
    }
};

// What the list shows, child by child: "name|style|title" for clones, the name for skin children.
std::vector<std::string> Shown(TDuPlugin* aList)
{
    // A clone's entry also has group:row before the title, as in "vl_row_2|list_row_style|0:0|张伟".
    // Headers show row -1, and flat rows show group -1.
    std::vector<std::string> shown;
    for (TDuPlugin* child = aList->FirstChild(); child; child = child->NextSibling()) {
        if (child->IsTemplate())
            continue;
        // A clone's param leads to its data object, while a child of the skin's own gives null;
        // that is how the two are told apart.
        TRcDuListViewData* data = TRcDuListViewData::FromParam(child->Param());
        if (!data) {
            shown.push_back(child->Name());
            continue;
        }
        TDuPlugin* title =
            data->IsGroup() ? data->ChildPlugin("vl_group_title_") : data->ChildPlugin("vl_row_title_");
        shown.push_back(child->Name() + "|" + child->Style() + "|" + std::to_string(data->Group()) + ":" +
                        std::to_string(data->Row()) + "|" + (title ? title->Text() : ""));
    }
    return shown;
}

class ListViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FView = MakeRc<TRcDuListView>(&FWnd.Window(), "vl_list");
        FAdapter = MakeRc<TFakeAdapter>();
    }
    // Detaches while the window and the adapter are still there, before the members go.
    // ReloadTable has already detached by then, so a second Detach must do nothing.
    void TearDown() override { FView->Detach(); }
    TDuPlugin* List() { return FWnd.Plugin("vl_list"); }
    // For shown rows only: DataByGroupAndRow gives null for a missing row, and this follows the
    // pointer. Tests for absence call DataByGroupAndRow themselves.
    TDuPlugin* RowPlugin(int aGroup, int aRow) { return FView->DataByGroupAndRow(aGroup, aRow)->Plugin(); }

    TViewWindow FWnd{"views_list_wnd"};
    TRcPtr<TRcDuListView> FView;
    TRcPtr<TFakeAdapter> FAdapter;
};

TEST_F(ListViewTest, ReloadTable)
{
    struct TCase
    {
        const char* Name;
        bool Grouped;
        bool Zebra;
        std::vector<TFakeGroup> Groups;
        std::vector<std::string> Expected;
    };
    // Clone numbers run on through headers and rows in display order, so the first group with its
    // two rows takes 1 to 3 and the next header is vl_group_4. Zebra styles count from 1 as well,
    // so row index 0 is odd. A group without rows still shows its header.
    const std::vector<TCase> cases = {
        {"FlatRowsWithZebra",
         false,
         true,
         {{"", {"张伟", "Anna", "李娜"}}},
         {"vl_header", "vl_row_1|odd_number_zebra_crossing|-1:0|张伟",
          "vl_row_2|even_numbers_zebra_crossing|-1:1|Anna", "vl_row_3|odd_number_zebra_crossing|-1:2|李娜"}},
        {"FlatRowsWithoutZebraKeepTheTemplateStyle",
         false,
         false,
         {{"", {"张伟", "Anna"}}},
         {"vl_header", "vl_row_1|list_row_style|-1:0|张伟", "vl_row_2|list_row_style|-1:1|Anna"}},
        {"GroupsAndTheirRows",
         true,
         false,
         {{"同事", {"张伟", "李娜"}}, {"客户", {"Anna"}}, {"空组", {}}},
         {"vl_header", "vl_group_1|list_group_style|0:-1|同事", "vl_row_2|list_row_style|0:0|张伟",
          "vl_row_3|list_row_style|0:1|李娜", "vl_group_4|list_group_style|1:-1|客户",
          "vl_row_5|list_row_style|1:0|Anna", "vl_group_6|list_group_style|2:-1|空组"}},
        {"NoRows", false, true, {{"", {}}}, {"vl_header"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto adapter = MakeRc<TFakeAdapter>();
        adapter->Grouped = c.Grouped;
        adapter->Groups = c.Groups;
        // The zebra flag is set before SetAdapter, because SetAdapter fills the list at once and
        // the rows get their styles in that fill.
        FView->SetZebraFlage(c.Zebra);
        FView->SetAdapter(adapter.Get());
        EXPECT_EQ(Shown(List()), c.Expected);
        // A second reload numbers the clones from 1 again and leaves the skin's own row alone.
        adapter->ListenerManager()->NotifyChanged();
        EXPECT_EQ(Shown(List()), c.Expected);
        FView->Detach();
        EXPECT_EQ(Shown(List()), std::vector<std::string>{"vl_header"});
    }
}

TEST_F(ListViewTest, AddAndRemoveInPlace)
{
    FAdapter->Groups = {{"", {"甲", "乙", "丙"}}};
    FView->SetAdapter(FAdapter.Get());
    TDuPlugin* first = RowPlugin(-1, 0);
    TDuPlugin* last = RowPlugin(-1, 2);

    FAdapter->Groups[0].Rows.push_back("丁");
    FAdapter->ListenerManager()->NotifyItemAdd(3);
    // The row leaves the list but not Rows, and the rows after it are not renumbered: "丙" keeps
    // index 2 and the name vl_row_3, and index 1 stays a gap. The plugins remembered above must
    // still be the same ones, since a notice for one row does not rebuild the others.
    FAdapter->ListenerManager()->NotifyItemRemove(1);
    FAdapter->ListenerManager()->NotifyItemRemove(7); // not shown: nothing happens
    EXPECT_EQ(Shown(List()), (std::vector<std::string>{"vl_header", "vl_row_1|list_row_style|-1:0|甲",
                                                       "vl_row_3|list_row_style|-1:2|丙",
                                                       "vl_row_4|list_row_style|-1:3|丁"}));
    EXPECT_EQ(RowPlugin(-1, 0), first);
    EXPECT_EQ(RowPlugin(-1, 2), last);
    EXPECT_EQ(FView->DataByGroupAndRow(-1, 1), nullptr);
    FWnd.Tester().Screenshot("list_view_flat");
}

TEST_F(ListViewTest, SelectionAndDoubleClickReachTheAdapter)
{
    FAdapter->Grouped = true;
    FAdapter->Groups = {{"同事", {"张伟", "李娜"}}, {"客户", {"Anna"}}};
    FView->SetRowSelectedStyle("writeMailAddress_Selected_style");
    FView->SetAdapter(FAdapter.Get());
    auto& tester = FWnd.Tester();

    // A click on a child counts as a click on its row.
    tester.Click(FView->DataByGroupAndRow(0, 0)->ChildPlugin("vl_row_title_"));
    EXPECT_EQ(RowPlugin(0, 0)->Style(), "writeMailAddress_Selected_style");
    tester.Click(RowPlugin(1, 0));
    // The old row gets back the style it had before it was chosen.
    EXPECT_EQ(RowPlugin(0, 0)->Style(), "list_row_style");
    EXPECT_EQ(RowPlugin(1, 0)->Style(), "writeMailAddress_Selected_style");
    EXPECT_EQ(FView->DataOfSelected(), FView->DataByGroupAndRow(1, 0));
    tester.Click(FView->DataByGroupAndRow(1, -1)->Plugin());
    // A double click selects first and is then reported, hence "row -1+ -> 1+" followed by "double
    // 1 g0"; the old -1+ is the header clicked before. On a header only the selection is reported,
    // as "group 1+ -> -1+ g0".
    tester.DoubleClick(RowPlugin(0, 1));
    tester.DoubleClick(FView->DataByGroupAndRow(0, -1)->Plugin()); // a group header: nothing
    EXPECT_EQ(FAdapter->Calls,
              (std::vector<std::string>{"row -1- -> 0+", "row 0+ -> 0+", "group 0+ -> -1+ g1",
                                        "row -1+ -> 1+", "double 1 g0", "group 1+ -> -1+ g0"}));
    tester.Screenshot("list_view_groups");
}

TEST_F(ListViewTest, ReloadForgetsTheStyleOfTheOldSelection)
{
    FAdapter->Groups = {{"", {"甲", "乙", "丙"}}};
    FView->SetZebraFlage(true);
    FView->SetRowSelectedStyle("writeMailAddress_Selected_style");
    FView->SetAdapter(FAdapter.Get());
    FWnd.Tester().Click(RowPlugin(-1, 1)); // remembers row 1's "even_numbers_zebra_crossing"
    FAdapter->ListenerManager()->NotifyChanged();
    FView->SelectWithGroupAndRow(-1, 0); // by code: no notice, no style change
    FWnd.Tester().Click(RowPlugin(-1, 2));
    // The click above had row 0 as its old selection. Had the style remembered from row 1 outlived
    // the reload, row 0 would now have the even style in place of its own odd one.
    EXPECT_EQ(RowPlugin(-1, 0)->Style(), "odd_number_zebra_crossing");
    EXPECT_EQ(RowPlugin(-1, 2)->Style(), "writeMailAddress_Selected_style");
}

TEST_F(ListViewTest, SelectionAfterTheSelectedRowWasRemovedCarriesNoOldRow)
{
    FAdapter->Groups = {{"", {"甲", "乙", "丙"}}};
    FView->SetAdapter(FAdapter.Get());
    FWnd.Tester().Click(RowPlugin(-1, 1));
    // Removing the selected row clears the selection, so the next notice carries -1 and null for
    // the old row, not index 1 and a data object that is gone.
    FAdapter->ListenerManager()->NotifyItemRemove(1);
    EXPECT_EQ(FView->DataOfSelected(), nullptr);
    FWnd.Tester().Click(RowPlugin(-1, 2));
    EXPECT_EQ(FAdapter->Calls, (std::vector<std::string>{"row -1- -> 1+", "row -1- -> 2+"}));
}

TEST_F(ListViewTest, DoubleClickWhileEditingInTheRowDoesNothing)
{
    FAdapter->RowTemplate = "vl_edit_row_";
    FAdapter->Groups = {{"", {"甲"}}};
    FView->SetAdapter(FAdapter.Get());
    TRcDuListViewData* data = FView->DataByGroupAndRow(-1, 0);
    // With the focus in the row's edit field the double click is ignored; the same notice counts
    // once the focus is taken away. It goes straight to the window without a click, so Calls holds
    // no "row" entry before "double 0 g-1".
    FWnd.Window().DuPluginSetFocus(data->ChildPlugin("vl_edit_row_edit_"));
    TDuNotify notify{dnDoubleClick, reinterpret_cast<std::intptr_t>(data->Plugin()), 0};
    FWnd.Window().DirectUiNotifyProc(List(), &notify);
    FWnd.Window().DuPluginSetFocus(nullptr);
    FWnd.Window().DirectUiNotifyProc(List(), &notify);
    EXPECT_EQ(FAdapter->Calls, std::vector<std::string>{"double 0 g-1"});
}

TEST_F(ListViewTest, ErrorsNameWhatIsMissing)
{
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { MakeRc<TRcDuListView>(&FWnd.Window(), ""); }),
              "缺少 DuForm 或 DuListName !");
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { MakeRc<TRcDuListView>(nullptr, "vl_list"); }),
              "缺少 DuForm 或 DuListName !");
    FAdapter->RowTemplate = "";
    FAdapter->Groups = {{"", {"甲"}}};
    // The fill inside SetAdapter needs the row template, so an empty name already fails here and
    // not at a later notice.
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { FView->SetAdapter(FAdapter.Get()); }), "没有元素模板名()！");
    // The header's label belongs to no clone. This lookup throws in that case, where
    // DataByGroupAndRow gives null.
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { FView->DataByRowPluginChild(FWnd.Plugin("vl_header_label")); }),
              "找不到分组或行数据！");
    // A param that is no data object is never read as one.
    FWnd.Plugin("vl_header")->SetParam(12345);
    EXPECT_EQ(TRcDuListViewData::FromParam(12345), nullptr);
    FWnd.Plugin("vl_header")->SetParam(0);
}

TEST(ListViewPanel, AListThatIsNoListBoxIsLaidOutAfterAReload)
{
    TViewWindow wnd("views_panel_wnd");
    auto view = MakeRc<TRcDuListView>(&wnd.Window(), "vp_panel");
    // Only the row methods are overridden; the base class's own answers for groups make this a
    // flat list.
    class TPanelAdapter : public TRcDuListViewAdapter
    {
    public:
        void RowTemplateNameAndDataClass(std::string& aName, TRcDuListViewDataClass& aClass) override
        {
            aName = "vp_row_";
            aClass = nullptr;
        }
        int RowCount(int, TRcDuListViewData*) override { return 3; }
        void UpdateRow(int, TRcDuListViewData*, TRcDuListViewData* aData, int aRow) override
        {
            aData->Plugin()->SetText("行 " + std::to_string(aRow));
        }
    };
    auto adapter = MakeRc<TPanelAdapter>();
    view->SetAdapter(adapter.Get());
    EXPECT_EQ(wnd.Plugin("vp_fixed")->Top(), 0);
    // The rows lie 26 apart, at 22, 48 and 74, below the fixed child at 0. Nothing here asks for a
    // layout, so the fill itself must bring it about.
    EXPECT_EQ(wnd.Plugin("vp_row_1")->Top(), 22);
    EXPECT_EQ(wnd.Plugin("vp_row_3")->Top(), 74);
    view->Detach();
}

// --- Resource adapters over a resource type registered by the test

class ResourceAdapterTest : public ListViewTest
{
protected:
    void SetUp() override
    {
        ListViewTest::SetUp();
        // The visitor reads FGroups through this at each call, so it must be unregistered before
        // the fixture goes. TearDown does that after the view is detached.
        RegisterResVisitorFactory(
            rtTemplateFolder,
            MakeRc<TResVisitorFunctionFactory>(
                [this](TRcResPath*, IListOpertion*) { return Ids(FGroups, rtTemplateFolder); }, nullptr, true)
                .Get());
        RegisterResVisitorFactory(rtTemplate, MakeRc<TResVisitorFunctionFactory>(
                                                  [](TRcResPath* aPath, IListOpertion*) {
                                                      // Row ids are made from the last id of the path, so
                                                      // group "A" lists "A-1" and "A-2".
                                                      const std::string group =
                                                          aPath ? aPath->Last()->Id() : "";
                                                      return Ids({group + "-1", group + "-2"}, rtTemplate);
                                                  },
                                                  nullptr, true)
                                                  .Get());
    }
    void TearDown() override
    {
        ListViewTest::TearDown();
        UnRegisterResVisitorFactory(rtTemplate);
        UnRegisterResVisitorFactory(rtTemplateFolder);
    }
    static TRcPtr<TRcResIdList> Ids(const std::vector<std::string>& aIds, TResType aType)
    {
        auto list = MakeRc<TRcResIdList>();
        for (const std::string& id : aIds)
            list->Add(MakeRc<TRcResId>(aType, id).Get());
        return list;
    }
    std::vector<std::string> FGroups{"A", "B"};
};

// Row titles from the paths the adapter stored.
class TPathRows : public TRcDuListViewResourceAdapter
{
public:
    TPathRows() : TRcDuListViewResourceAdapter("vl_row_", nullptr) {}
    void UpdateRow(int aGroup, TRcDuListViewData* aGroupData, TRcDuListViewData* aRowData, int aRow) override
    {
        // The base call comes first because it stores the path that ResPath returns below. The
        // constructor passes a null data class, and the rows are still TRcDuListViewResourceData,
        // which the cast relies on.
        TRcDuListViewResourceAdapter::UpdateRow(aGroup, aGroupData, aRowData, aRow);
        auto* data = dynamic_cast<TRcDuListViewResourceData*>(aRowData);
        data->ChildPlugin("vl_row_title_")->SetText(data->ResPath() ? data->ResPath()->ToString() : "nil");
    }
};

TEST_F(ResourceAdapterTest, SingleListRowsFollowTheVisitorAndItsAddsAndRemoves)
{
    auto adapter = MakeRc<TPathRows>();
    adapter->SetResType(rtTemplateFolder);
    FView->SetAdapter(adapter.Get());
    adapter->NotifyChanged();
    ASSERT_EQ(adapter->RowCount(-1, nullptr), 2);
    const std::string a = FView->DataByGroupAndRow(-1, 0)->ChildPlugin("vl_row_title_")->Text();
    EXPECT_NE(a.find("A"), std::string::npos) << a;

    auto c = MakeRc<TRcResPath>(std::vector<TRcResId*>{MakeRc<TRcResId>(rtTemplateFolder, "C").Get()});
    // Resource notices name a path, not an index. "C" goes behind "A" and "B" as row 2, although
    // FGroups is unchanged.
    adapter->NotifyItemAdd(c.Get());
    EXPECT_NE(FView->DataByGroupAndRow(-1, 2), nullptr);
    auto b = MakeRc<TRcResPath>(std::vector<TRcResId*>{MakeRc<TRcResId>(rtTemplateFolder, "B").Get()});
    // "B" is found by value, since this path object was built anew. Its row index 1 becomes a gap.
    adapter->NotifyItemRemove(b.Get());
    EXPECT_EQ(FView->DataByGroupAndRow(-1, 1), nullptr);
    EXPECT_EQ(adapter->RowCount(-1, nullptr), 2);
}

TEST_F(ResourceAdapterTest, GroupsFrameTheListedOnesWithFixedTopAndBottomIds)
{
    class TGroups : public TRcDuListViewGroupResourceAdapter
    {
    public:
        TGroups() : TRcDuListViewGroupResourceAdapter("vl_group_", nullptr, "vl_row_", nullptr) {}
        void UpdateGroup(int aGroup, TRcDuListViewData* aData) override
        {
            TRcDuListViewGroupResourceAdapter::UpdateGroup(aGroup, aData);
            auto* data = dynamic_cast<TRcDuListViewGroupResourceData*>(aData);
            data->ChildPlugin("vl_group_title_")->SetText(data->ResPath()->Last()->Id());
        }
        void UpdateRow(int aGroup, TRcDuListViewData* aGroupData, TRcDuListViewData* aRowData,
                       int aRow) override
        {
            TRcDuListViewGroupResourceAdapter::UpdateRow(aGroup, aGroupData, aRowData, aRow);
            auto* data = dynamic_cast<TRcDuListViewResourceData*>(aRowData);
            // A row's path is its group's id followed by its own, hence the count of 2 in "A-1
            // @2".
            data->ChildPlugin("vl_row_title_")
                ->SetText(data->ResPath()->Last()->Id() + " @" + std::to_string(data->ResPath()->Count()));
        }
    };
    auto adapter = MakeRc<TGroups>();
    adapter->SetGroupResType(rtTemplateFolder);
    adapter->SetRowResType(rtTemplate);
    // The fixed ids are groups like the listed ones: they take indexes 0 and 3 around "A" and "B",
    // and the row visitor supplies their rows as well.
    adapter->SetGroupTopResIdList(Ids({"全部"}, rtTemplateFolder).Get());
    adapter->SetGroupBottomResIdList(Ids({"未分组"}, rtTemplateFolder).Get());
    FView->SetAdapter(adapter.Get());
    adapter->NotifyChanged();
    std::vector<std::string> titles;
    // Headers and rows come in display order, and a header is passed with -1 as its row.
    FView->ForEachRow([&](int aGroup, int aRow, TRcDuListViewData* aData) {
        TDuPlugin* title =
            aRow == -1 ? aData->ChildPlugin("vl_group_title_") : aData->ChildPlugin("vl_row_title_");
        titles.push_back(std::to_string(aGroup) + ":" + title->Text());
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"0:全部", "0:全部-1 @2", "0:全部-2 @2", "1:A", "1:A-1 @2",
                                                "1:A-2 @2", "2:B", "2:B-1 @2", "2:B-2 @2", "3:未分组",
                                                "3:未分组-1 @2", "3:未分组-2 @2"}));
    FWnd.Tester().Screenshot("list_view_resource_groups");
}

} // namespace

namespace {

TEST(ListViewLifetime, AViewThatGoesTakesItsClonesWithItOrFreesTheirDataAfterTheWindow)
{
    auto adapter = MakeRc<TFakeAdapter>();
    adapter->Groups = {{"", {"甲", "乙"}}};
    {
        TViewWindow wnd("views_list_wnd");
        {
            // This view ends before its window, so it must take its clones out of the list and its
            // observer off the adapter.
            auto view = MakeRc<TRcDuListView>(&wnd.Window(), "vl_list");
            view->SetAdapter(adapter.Get());
            EXPECT_EQ(Shown(wnd.Plugin("vl_list")).size(), 3u);
        }
        EXPECT_EQ(Shown(wnd.Plugin("vl_list")), std::vector<std::string>{"vl_header"});
        EXPECT_EQ(adapter->ListenerManager()->ObserverCount(), 0);
    }
    // Declared outside the window's scope, so this view outlives the window and has to let go of
    // its clones' data when their plugins no longer exist.
    TRcPtr<TRcDuListView> view;
    {
        TViewWindow wnd("views_list_wnd");
        view = MakeRc<TRcDuListView>(&wnd.Window(), "vl_list");
        view->SetAdapter(adapter.Get());
    }
    // The window is gone: the view frees the data objects of its clones (the leak check sees it).
    view.Reset();
    EXPECT_EQ(adapter->ListenerManager()->ObserverCount(), 0);
}

} // namespace
