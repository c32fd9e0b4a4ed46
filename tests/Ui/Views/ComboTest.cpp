/*
 * Runs a combo box of resource ids on a skin window, first over a visitor written here and then
 * over the groups of an account's address book. The combo gets its type, path and fixed top and
 * bottom ids through setters, and ReInit then fills it from them, so ReInit comes last. The tests
 * read texts and index from the combo box plugin but the selected id from the wrapper, which shows
 * that the two stay in step. Visitor factories are registered in SetUp and taken out again in
 * TearDown.
 */
#include "ViewsFixture.h"

#include "Support/TestUtil.h"
#include "Ui/Utils/DuCombobox.h"
#include "Ui/Utils/DuPluginUtils.h"

namespace {

using testsupport::ErrorOf;

TRcPtr<TRcResIdList> Ids(const std::vector<std::string>& aIds)
{
    auto list = MakeRc<TRcResIdList>();
    for (const std::string& id : aIds)
        list->Add(MakeRc<TRcResId>(rtTemplate, id).Get());
    return list;
}

class ComboTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The visitor ignores the path it is given and lists two ids that differ only in case,
        // which the search by text in SetItemIndexTable needs.
        RegisterResVisitorFactory(rtTemplate,
                                  MakeRc<TResVisitorFunctionFactory>([](TRcResPath*, IListOpertion*) {
                                      return Ids({"Quote", "Order", "quote"});
                                  }).Get());
        FCombo.SetResType(rtTemplate);
        FCombo.SetResPath(FFolder.Get());
        FCombo.SetTopResidList(Ids({"全部", "未分组"}).Get());
        FCombo.SetBottomResidList(Ids({"Other"}).Get());
        FCombo.ReInit();
    }
    void TearDown() override { UnRegisterResVisitorFactory(rtTemplate); }
    std::vector<std::string> Items()
    {
        std::vector<std::string> items;
        for (int i = 0; i < DuComboBoxGetCount(FCombo.ComBobox()); ++i)
            items.push_back(DuComboBoxGetItemText(FCombo.ComBobox(), i));
        return items;
    }
    std::string Selected() { return FCombo.SelectResid() ? FCombo.SelectResid()->Id() : "nil"; }

    // FCombo is built from FWnd's window, so FWnd must be declared before it. Members are
    // destroyed in reverse, so the combo also goes before its window.
    TViewWindow FWnd{"views_combo_wnd"};
    TRcPtr<TRcResPath> FFolder =
        MakeRc<TRcResPath>(std::vector<TRcResId*>{MakeRc<TRcResId>(rtTemplateFolder, "F").Get()});
    TDirectUiCombobx FCombo{&FWnd.Window(), "cb_groups"};
};

TEST_F(ComboTest, FixedIdsFrameTheListedOnesAndTheSelectionMapsBack)
{
    EXPECT_EQ(Items(), (std::vector<std::string>{"全部", "未分组", "Quote", "Order", "quote", "Other"}));
    EXPECT_EQ(Selected(), "全部"); // a filled combo box shows its first item
    EXPECT_EQ(FCombo.ItemDataByIndex(3)->Id(), "Order");
    // Valid indexes are 0 to 5 here; one past the end and -1 both give null, not an error.
    EXPECT_EQ(FCombo.ItemDataByIndex(6), nullptr);
    EXPECT_EQ(FCombo.ItemDataByIndex(-1), nullptr);
    FWnd.Tester().Screenshot("combo_box");
}

TEST_F(ComboTest, SetItemIndexTable)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TDirectUiCombobx&)> Select;
        std::string Expected;
        int Index;
    };
    // The cases run in order on one combo box, and those without a match expect what "QUOTE" chose
    // before them, so moving a case can change its result. "QUOTE" equals index 2 and index 4 when
    // case is ignored, and the last match wins. The type counts as well: "Other" as rtLetter does
    // not match the rtTemplate id at index 5.
    const std::vector<TCase> cases = {
        {"ById", [](TDirectUiCombobx& c) { c.SetItemIndex(MakeRc<TRcResId>(rtTemplate, "Order").Get()); },
         "Order", 3},
        {"ByPathLastId",
         [this](TDirectUiCombobx& c) {
             c.SetItemIndex(
                 MakeRc<TRcResPath>(FFolder.Get(),
                                    std::vector<TRcResId*>{MakeRc<TRcResId>(rtTemplate, "未分组").Get()})
                     .Get());
         },
         "未分组", 1},
        {"ByTextIgnoringCaseTheLastMatchStays",
         [](TDirectUiCombobx& c) { c.SetItemIndex(std::string("QUOTE")); }, "quote", 4},
        {"AnIdOfAnotherTypeIsNoMatch",
         [](TDirectUiCombobx& c) { c.SetItemIndex(MakeRc<TRcResId>(rtLetter, "Other").Get()); }, "quote", 4},
        {"AnUnlistedIdKeepsTheSelection",
         [](TDirectUiCombobx& c) { c.SetItemIndex(MakeRc<TRcResId>(rtTemplate, "Missing").Get()); }, "quote",
         4},
        {"UnknownTextKeepsTheSelection", [](TDirectUiCombobx& c) { c.SetItemIndex(std::string("nothing")); },
         "quote", 4},
        {"ABottomId", [](TDirectUiCombobx& c) { c.SetItemIndex(std::string("other")); }, "Other", 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Select(FCombo);
        EXPECT_EQ(Selected(), c.Expected);
        EXPECT_EQ(DuComboBoxGetCurSel(FCombo.ComBobox()), c.Index);
    }
}

TEST_F(ComboTest, WithoutAPathTheComboIsEmptied)
{
    // The visitor and the fixed ids are still set, yet without a path not even the top and bottom
    // ids are shown.
    FCombo.SetResPath(nullptr);
    FCombo.ReInit();
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(Selected(), "nil");
    FCombo.SetItemIndex(std::string("Order"));
    EXPECT_EQ(Selected(), "nil");
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { TDirectUiCombobx(&FWnd.Window(), ""); }),
              "缺少 DuForm 或 ComboBox !");
}

} // namespace

#include "Business/Data/AccountDataFixture.h"
#include "Business/Data/AddressBookGroup.h"
#include "Business/Data/ResVisitors.h"

namespace {

// The groups of a real account's address book behind two pseudo groups.
class ComboAddressBookTest : public AccountDataFixture
{
protected:
    // The base SetUp comes first because the folder path is built from FAccountPath. The groups
    // are saved before a test builds its combo box, so ReInit can find them.
    void SetUp() override
    {
        AccountDataFixture::SetUp();
        TAccountAddressBookGroupManager::BuildInstance();
        RegisterBusinessDataResVisitorFactories();
        FFolder = TRcPtr<TRcResPath>(
            TAccountAddressBookGroupManager::GetAddressBookFolderResPath(FAccountPath.Get()));
        for (const char* name : {"同事", "客户"}) {
            TRcAddressBookGroup* group = AccountAddressBookGroupManager()->CreateAddressBookGroup();
            group->SetName(name);
            AccountAddressBookGroupManager()->SaveAddressBookGroup(FFolder.Get(), group);
        }
    }
    // The visitors go before the manager they were registered after, and the account data goes
    // last.
    void TearDown() override
    {
        UnRegisterBusinessDataResVisitorFactories();
        TAccountAddressBookGroupManager::ReleaseInstance();
        FFolder.Reset();
        AccountDataFixture::TearDown();
    }
    TRcPtr<TRcResPath> FFolder;
};

TEST_F(ComboAddressBookTest, PseudoGroupsComeFirstThenTheGroupsByName)
{
    TViewWindow wnd("views_combo_wnd");
    TDirectUiCombobx combo(&wnd.Window(), "cb_groups");
    auto top = MakeRc<TRcResIdList>();
    top->Add(MakeRc<TRcResId>(rtAccountAddressBookGroup, "全部联系人").Get());
    top->Add(MakeRc<TRcResId>(rtAccountAddressBookGroup, "未分组联系人").Get());
    combo.SetTopResidList(top.Get());
    combo.SetResPath(FFolder.Get());
    combo.SetResType(rtAccountAddressBookGroup);
    combo.ReInit();
    std::vector<std::string> items;
    for (int i = 0; i < DuComboBoxGetCount(combo.ComBobox()); ++i)
        items.push_back(DuComboBoxGetItemText(combo.ComBobox(), i));
    EXPECT_EQ(items, (std::vector<std::string>{"全部联系人", "未分组联系人", "同事", "客户"}));
    // An id taken from the combo finds its own entry again. Two pseudo groups come first, so index
    // 3 is the second saved group, "客户".
    combo.SetItemIndex(combo.ItemDataByIndex(3));
    EXPECT_EQ(DuComboBoxGetCurSel(combo.ComBobox()), 3);
    EXPECT_TRUE(combo.SelectResid()->IsType(rtAccountAddressBookGroup));
}

} // namespace
