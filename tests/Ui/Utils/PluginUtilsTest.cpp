/*
 * Runs the free functions that let form code work on plugins through pointers: child lists, text
 * and geometry, combo boxes, tabs, progress, hosted widgets, report views and scrolling. The
 * fixture creates a form from the test skin and keeps its list at hand, and rows are added by
 * cloning a template. Most checks set a value with one function and read it back with its
 * counterpart. Hosting needs a second window, so that test builds its own form.
 */
#include "UtilsTestFixture.h"

#include "Ui/Skin/DuLib.h"
#include "Ui/Utils/DuPluginUtils.h"

#include <QLabel>
#include <QLineEdit>

namespace {

class PluginUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseTestSkin();
        FForm.CreateForm();
        FList = FForm.GetDuPluginByName("list_a");
    }
    // Walks from the first child along the sibling links until null, so the names come in child
    // order.
    std::vector<std::string> Children() const
    {
        std::vector<std::string> names;
        for (PDuPlugin child = DuPluginGetFirstChild(FList); child; child = DuPluginGetNextSibling(child))
            names.push_back(DuPluginGetName(child));
        return names;
    }
    // Appends a copy of row_ after the list's current last child. The suffix is added to the
    // template's name, so Clone(1) gives row_1.
    PDuPlugin Clone(int aSuffix)
    {
        return FForm.DuPluginClone(FForm.GetDuPluginByName("row_"), FList, DuPluginGetLastChild(FList),
                                   aSuffix);
    }

    TTestForm FForm;
    // Belongs to the form; valid only while FForm lives and the list is not deleted.
    PDuPlugin FList = nullptr;
};

TEST_F(PluginUtilsTest, DeleteChildrenExcept)
{
    PDuPlugin template_ = FForm.GetDuPluginByName("row_");
    PDuPlugin header = FForm.GetDuPluginByName("list_header");
    PDuPlugin one = Clone(1);
    Clone(2);
    // row_2 is missing from the keep list and goes; the kept children stay in their old order.
    DuPluginDeleteChildrenExcept(FList, {header, template_, one});
    EXPECT_EQ(Children(), (std::vector<std::string>{"list_header", "row_", "row_1"}));
    // An empty keep list removes every child, the header and the row template included, so nothing
    // can be cloned from row_ afterwards.
    DuPluginDeleteChildrenExcept(FList, {});
    EXPECT_TRUE(Children().empty());
    PDuPlugin layout = FForm.GetDuPluginByName("flow_box");
    // Everything named here is kept, so the count stays at 3 for a container that arranges its
    // children.
    DuPluginDeleteChildrenExcept(layout,
                                 {FForm.GetDuPluginByName("chip_a"), FForm.GetDuPluginByName("chip_b"),
                                  FForm.GetDuPluginByName("chip_c")});
    EXPECT_EQ(FForm.GetDuPluginByName("flow_box")->ChildCount(), 3);
}

TEST_F(PluginUtilsTest, DeleteChildrenExceptTheOnlyChildDeletesNothing)
{
    PDuPlugin header = FForm.GetDuPluginByName("list_header");
    PDuPlugin label = FForm.GetDuPluginByName("list_header_label");
    // Keeping the sole child must leave the list of children untouched.
    DuPluginDeleteChildrenExcept(header, {label});
    EXPECT_EQ(DuPluginGetFirstChild(header), label);
}

TEST_F(PluginUtilsTest, TextStyleImageAndCheck)
{
    PDuPlugin ok = FForm.GetDuPluginByName("btn_ok");
    DuPluginSetText(ok, "发送");
    DuPluginSetStyle(ok, "btn_secondary");
    DuPluginSetImage(ok, "mail_read");
    EXPECT_EQ(DuPluginGetText(ok), "发送");
    EXPECT_EQ(DuPluginGetStyle(ok), "btn_secondary");
    EXPECT_EQ(DuPluginGetImage(ok), "mail_read");
    // An empty name takes the image away.
    DuPluginSetImage(ok, "");
    EXPECT_EQ(DuPluginGetImage(ok), "");
    PDuCheckBox check = FForm.GetDuPluginByName("chk_a");
    DuCheckBoxSetCheck(check, true);
    EXPECT_TRUE(DuCheckBoxGetCheck(check));
    DuCheckBoxSetToolTip(check, "提示");
    EXPECT_EQ(check->ToolTip(), "提示");
    // The test sets no height, so 32 is the one the skin gives the check box.
    EXPECT_EQ(DuCheckBoxGetHeight(check), 32);
}

TEST_F(PluginUtilsTest, GeometrySetters)
{
    PDuPlugin ok = FForm.GetDuPluginByName("btn_ok");
    DuPluginSetLeft(ok, 30);
    DuPluginSetTop(ok, 60);
    DuPluginSetWidth(ok, 100);
    DuPluginSetHeight(ok, 28);
    EXPECT_EQ(DuPluginGetRect(ok), QRect(30, 60, 100, 28));
    // Moving the right edge changes the width and leaves the left in place: 200 - 30 = 170.
    DuPluginSetRight(ok, 200);
    EXPECT_EQ(DuPluginGetWidth(ok), 170);
    EXPECT_EQ(DuPluginGetLeft(ok), 30);
    EXPECT_EQ(DuPluginGetTop(ok), 60);
}

TEST_F(PluginUtilsTest, ComboBoxItemsAndSelection)
{
    PDuComboBox combo = FForm.GetDuPluginByName("combo_kind");
    DuComboBoxAddItem(combo, "英语", "2");
    DuComboBoxAddItem(combo, "日语", "3");
    // Inserting at 0 moves the earlier items down, so the item added second is now at index 2,
    // with "3" as its second text.
    DuComboBoxInsertItem(combo, 0, "不翻译", "-1");
    EXPECT_EQ(DuComboBoxGetCount(combo), 3);
    EXPECT_EQ(DuComboBoxGetItemText(combo, 0), "不翻译");
    EXPECT_EQ(DuComboBoxGetItemText2(combo, 2), "3");
    DuComboBoxSetCurSel(combo, 2);
    EXPECT_EQ(DuComboBoxGetCurSel(combo), 2);
    // -1 clears the selection and is also what an empty selection reads as.
    DuComboBoxSetCurSel(combo, -1);
    EXPECT_EQ(DuComboBoxGetCurSel(combo), -1);
    DuComboBoxClear(combo);
    EXPECT_EQ(DuComboBoxGetCount(combo), 0);
}

TEST_F(PluginUtilsTest, ProgressReportViewTabsAndHosting)
{
    PDuProgress progress = FForm.GetDuPluginByName("progress_a");
    // The range is set first, so that position 2 lies within it.
    DuProgressSetRange(progress, 0, 3);
    DuProgressSetPos(progress, 2);
    EXPECT_EQ(DuProgressGetPos(progress), 2);

    PDuTabButton first = FForm.GetDuPluginByName("tab_1");
    PDuTabButton second = FForm.GetDuPluginByName("tab_2");
    // Selecting one tab must leave the other unselected.
    DuTabButtonSetSelected(second, true);
    EXPECT_TRUE(DuTabButtonGetSelected(second));
    EXPECT_FALSE(DuTabButtonGetSelected(first));

    auto* label = new QLabel("托管");
    PDuEdit edit = FForm.GetDuPluginByName("edit_name");
    // A refused widget stays with the caller, which is why the label is deleted by hand.
    EXPECT_FALSE(DuHwndObjAttachControl(edit, label)); // not a host
    delete label;

    DuPluginSetText(edit, "全部选中");
    DuEditSelectAll(edit);
    EXPECT_EQ(qobject_cast<QLineEdit*>(edit->Widget())->selectedText().toStdString(), "全部选中");
}

TEST(PluginUtilsHostTest, HostsAWidgetAndFillsAReportView)
{
    UseTestSkin();
    TTestForm form;
    // Both names are set before CreateForm, because binding happens there.
    form.FName = "host_wnd";
    form.FBindName = "host_view";
    form.CreateForm();
    form.show();
    auto* label = new QLabel("托管的控件");
    PDuHwndObj host = form.GetDuPluginByName("host_view");
    ASSERT_TRUE(DuHwndObjAttachControl(host, label));
    EXPECT_EQ(DuHwndObjGetControl(host), label);
    // The parent and the geometry are checked after the layout has been flushed and pending events
    // have run.
    testsupport::TUiTester(&form).Window()->Flush();
    testsupport::PumpEvents();
    // An accepted label becomes a child of the host's widget, so it is not deleted here.
    EXPECT_EQ(label->parentWidget(), host->Widget());
    EXPECT_EQ(host->Widget()->geometry(), QRect(16, 48, 368, 100));

    PDuReportView report = form.GetDuPluginByName("report_errors");
    DuReportViewSetColumns(report, {"时间", "内容"}, {80, 200});
    // Gives the index of the new row, counted from 0.
    EXPECT_EQ(DuReportViewAddRow(report, {"10:01", "连接失败"}), 0);
    EXPECT_EQ(DuReportViewAddRow(report, {"10:02", "认证失败"}), 1);
    EXPECT_EQ(DuReportViewRowCount(report), 2);
    EXPECT_EQ(DuReportViewGetCell(report, 1, 1), "认证失败");
    testsupport::TUiTester(&form).Screenshot("skin_host_window");
    DuReportViewClear(report);
    EXPECT_EQ(DuReportViewRowCount(report), 0);
}

TEST_F(PluginUtilsTest, ListScrollExtents)
{
    for (int i = 0; i < 20; ++i)
        Clone(i);
    // The content is 28 for the header plus 20 rows of 40, or 828. The template row_ is also a
    // child of the list but adds no height.
    EXPECT_EQ(DuScrollBarGetRange(FList), 28 + 20 * 40);
    EXPECT_EQ(DuScrollBarGetPage(FList), 420 - 236 - 16);
    DuScrollBarSetPos(FList, 10000);
    // A position past the end is cut back to content minus page: 828 - 168 = 660.
    EXPECT_EQ(DuScrollBarGetPos(FList), 28 + 20 * 40 - (420 - 236 - 16));
}

} // namespace
