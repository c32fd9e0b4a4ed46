/*
 * Clones the row template into a list, deletes parts of the tree and checks that everything
 * pointing into it stays consistent. The checks cover sibling order, the name index, and the
 * selection, focus and hover. Free functions such as Plugin_Clone and methods such as
 * FWindow->Clone are used side by side on the same tree. Scrolling and hit testing are checked at
 * the end on a list of five thousand rows.
 */
#include "SkinTestFixture.h"

#include "Ui/Skin/DuLib.h"

namespace {

// Follows the sibling chain from the first child, so the result shows the order in the tree and
// includes hidden children such as the template.
std::vector<std::string> ChildNames(const TDuPlugin* aPlugin)
{
    std::vector<std::string> names;
    for (const TDuPlugin* child = aPlugin->FirstChild(); child; child = child->NextSibling())
        names.push_back(child->Name());
    return names;
}

using PluginTreeTest = SkinWindowTest;

TEST_F(PluginTreeTest, CloneAndEveryDescendantCarryTheSuffix)
{
    TDuPlugin* list = P("list_a");
    // Passing the last child as the previous sibling appends the clone. The suffix 12 goes onto
    // the row's name and onto the names of its three children.
    TDuPlugin* row = Plugin_Clone(P("row_"), list, list->LastChild(), 12);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Name(), "row_12");
    EXPECT_EQ(ChildNames(row), (std::vector<std::string>{"row_check_12", "row_title_12", "row_btn_12"}));
    // The lookup by name must give the very child reached through the links, the second one, and
    // not the template's.
    EXPECT_EQ(GetPluginByName(FHost.get(), "row_title_12"), row->FirstChild()->NextSibling());
    EXPECT_EQ(row->Parent(), list);
    // The template stays hidden; its clone shows.
    EXPECT_FALSE(P("row_")->IsVisible());
    EXPECT_TRUE(row->IsVisible());
    EXPECT_EQ(row->FirstChild()->Window(), FWindow);
}

TEST_F(PluginTreeTest, CloneGoesRightAfterThePreviousSibling)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* first = Plugin_Clone(P("row_"), list, nullptr, 1);
    TDuPlugin* third = Plugin_Clone(P("row_"), list, first, 3);
    // row_3 was placed after row_1, and row_2 now goes after row_1 as well, so it lands between
    // the two: the insertion point counts, not the number.
    Plugin_Clone(P("row_"), list, first, 2);
    EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"list_header", "row_", "row_1", "row_2", "row_3"}));
    EXPECT_EQ(Plugin_GetLastChild(list), third);
    EXPECT_EQ(Plugin_GetPreSibling(third)->Name(), "row_2");
    EXPECT_EQ(Plugin_GetNextSibling(third), nullptr);
    EXPECT_EQ(Plugin_GetFirstChild(list)->Name(), "list_header");
    EXPECT_EQ(Plugin_GetParent(third), list);
}

TEST_F(PluginTreeTest, CloneRefusesWhatDoesNotFit)
{
    TDuPlugin* list = P("list_a");
    // A previous sibling under another parent, a parent inside the template, a foreign template.
    EXPECT_EQ(Plugin_Clone(P("row_"), list, P("btn_ok"), 1), nullptr);
    // row_title_ is part of row_ itself, so this copy would have to be inserted into the tree
    // being copied.
    EXPECT_EQ(Plugin_Clone(P("row_"), P("row_title_"), nullptr, 1), nullptr);
    EXPECT_EQ(Plugin_Clone(nullptr, list, nullptr, 1), nullptr);
    EXPECT_EQ(Plugin_Clone(FWindow->Root(), nullptr, nullptr, 1), nullptr);
    QWidget other;
    TDuSkinWindow* second = TestSkin().BindWindow(&other, "test_wnd");
    // Both windows hold plugins with the same names. The list belongs to the second window and the
    // template to the first, and that mix is refused.
    EXPECT_EQ(second->Clone(P("row_"), second->Find("list_a"), nullptr, 1), nullptr);
}

TEST_F(PluginTreeTest, DeleteRemovesTheSubtreeAndItsNames)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* row = Plugin_Clone(P("row_"), list, nullptr, 5);
    // The count is taken with the clone in place, so the deletion has to lower it by four: the row
    // and its three children.
    const std::size_t count = FWindow->PluginCount();
    EXPECT_TRUE(Plugin_Delete(row));
    EXPECT_EQ(FWindow->PluginCount(), count - 4);
    EXPECT_EQ(GetPluginByName(FHost.get(), "row_5"), nullptr);
    EXPECT_EQ(GetPluginByName(FHost.get(), "row_btn_5"), nullptr);
    EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"list_header", "row_"}));
    // The root and a null plugin are refused with false, and the tree stays as it is.
    EXPECT_FALSE(Plugin_Delete(FWindow->Root()));
    EXPECT_FALSE(Plugin_Delete(nullptr));
}

TEST_F(PluginTreeTest, DeletingTheSelectedItemClearsTheSelection)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* row = Plugin_Clone(P("row_"), list, nullptr, 1);
    ListBoxEx_SelectItem(list, row);
    EXPECT_EQ(ListBoxEx_GetSelItem(list), row);
    Plugin_Delete(row);
    EXPECT_EQ(ListBoxEx_GetSelItem(list), nullptr);
    // The next click selects from nothing: the old item of code 22 is 0, not the deleted row.
    TDuPlugin* next = Plugin_Clone(P("row_"), list, nullptr, 2);
    // The click also shows that the list still works after losing its selected item.
    FTester->Click(P("row_title_2"));
    ASSERT_FALSE(FSeen.empty());
    EXPECT_EQ(FSeen.front().Code, dnListSelChange);
    EXPECT_EQ(FSeen.front().WParam, 0);
    EXPECT_EQ(FSeen.front().LParam, reinterpret_cast<std::intptr_t>(next));
}

TEST_F(PluginTreeTest, DeletingAnAncestorOfTheSelectionClearsItToo)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* row = Plugin_Clone(P("row_"), list, nullptr, 1);
    ListBoxEx_SelectItem(list, row);
    // Selection, focus and hover now all point into the row. The focused check box lies two levels
    // below the list, so deleting the list has to clear references to deeper descendants, not just
    // to itself or its children.
    FWindow->SetFocus(P("row_check_1"));
    FTester->Hover(P("row_btn_1"));
    Plugin_Delete(list);
    EXPECT_EQ(FWindow->Focus(), nullptr);
    EXPECT_EQ(FWindow->Hover(), nullptr);
    EXPECT_EQ(GetPluginByName(FHost.get(), "row_1"), nullptr);
}

TEST_F(PluginTreeTest, VisibilityEnablingAndFocus)
{
    TDuPlugin* ok = P("btn_ok");
    Plugin_SetVisible(ok, 0);
    EXPECT_EQ(Plugin_IsVisible(ok), 0);
    Plugin_SetVisible(ok, 1);
    EXPECT_EQ(Plugin_IsVisible(ok), 1);
    // The flag is the reverse of IsEnabled: 1 disables the plugin and 0 enables it again.
    Plugin_SetDisable(ok, 1);
    EXPECT_FALSE(ok->IsEnabled());
    Plugin_SetDisable(ok, 0);
    EXPECT_TRUE(ok->IsEnabled());
    SetFocusPlugin(FHost.get(), P("chk_a"));
    EXPECT_EQ(GetFocusPlugin(FHost.get()), P("chk_a"));
    // The changes above were made by code, so none of them may notify.
    EXPECT_TRUE(FSeen.empty());
}

TEST_F(PluginTreeTest, ParamHoldsAPointer)
{
    int value = 0;
    P("btn_ok")->SetParam(reinterpret_cast<std::intptr_t>(&value));
    EXPECT_EQ(reinterpret_cast<int*>(P("btn_ok")->Param()), &value);
    // The pointer survives the trip through the integer only if both have the same size, which is
    // checked at compile time.
    static_assert(sizeof(std::intptr_t) == sizeof(void*));
}

TEST_F(PluginTreeTest, FiveThousandClonesKeepTheNameIndexExact)
{
    TDuPlugin* list = P("list_a");
    TDuPlugin* prev = nullptr;
    for (int i = 0; i < 5000; ++i)
        prev = Plugin_Clone(P("row_"), list, prev, i);
    EXPECT_EQ(P("row_title_4999")->Parent()->Name(), "row_4999");
    // The 5000 clones plus the header and the hidden template.
    EXPECT_EQ(list->ChildCount(), 5002);
    // Scrolled to the end, the last row is where the layout put it.
    FWindow->SetScrollPos(list, TDuSkinWindow::MaxScrollPos(list));
    // The layout is flushed before rectangles are read, so that they reflect the new scroll
    // position.
    FWindow->Flush();
    const QRect last = P("row_4999")->WindowRect();
    // At the largest scroll position the last row ends exactly at the list's lower edge, with no
    // gap and nothing cut off.
    EXPECT_EQ(last.bottom(), list->WindowRect().bottom());
    // Hit testing has to agree with the scrolled rectangles: the centre of the last row belongs to
    // its title.
    EXPECT_EQ(FWindow->HitTest(last.center()), P("row_title_4999"));
}

} // namespace
