/*
 * Exercises the recipient field that turns typed text into address chips, its completion popup,
 * and the plain functions for recognising addresses, normalising lists and placing popups. The
 * fixture puts the field on a compose window with four known contacts. Its tests send real key
 * events, pump the event loop so that the field and popup can react, and read chips and rows back
 * from the widgets. The popup is reached through a global function rather than through the field,
 * so each test has to leave it closed for the next.
 */
#include "ViewsFixture.h"

#include "Ui/Skin/DuLib.h"
#include "Ui/Utils/DuAddressView.h"
#include "Ui/Utils/DuPopup.h"

#include <QLineEdit>

namespace {

using testsupport::PumpEvents;
using testsupport::PumpUntil;

// The whole text must be one address once outer blanks are trimmed. An address inside other text
// or in angle brackets is refused, and so is a domain without a dot such as a@b.
TEST(IsEmailAddress, IsAnchored)
{
    struct TCase
    {
        const char* Name;
        const char* Text;
        bool Expected;
    };
    const TCase cases[] = {
        {"Plain", "a@b.cc", true},
        {"DottedUserAndDomain", "zhang.wei@mail.example.com.cn", true},
        {"Trimmed", "  anna@example.de ", true},
        {"InsideOtherText", "x a@b.cc y", false},
        {"WithDisplayName", "Anna <anna@example.de>", false},
        {"NoDotInTheDomain", "a@b", false},
        {"Empty", "", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsEmailAddress(c.Text), c.Expected) << c.Name;
}

// The first entry has no name and gets the part before the @, "anna". The second holds a name in
// its address field; normalising moves it to the name and leaves the address empty.
TEST(NormalizeEMailAddressList, FillsNamesAndMovesNonAsciiAddressesToTheName)
{
    TIdEMailAddressList list;
    list.Add("anna@example.de");
    list.Add().SetAddress("张伟");
    NormalizeEMailAddressList(list);
    EXPECT_EQ(list[0].Name(), "anna");
    EXPECT_EQ(list[1].Name(), "张伟");
    EXPECT_EQ(list[1].Address(), "");
}

// The popup goes to the wanted point if it fits, is pushed left at the right edge, and flips above
// the anchor at the bottom edge. The result never starts left of or above the screen.
TEST(PopupPosition, StaysInsideTheScreen)
{
    struct TCase
    {
        const char* Name;
        QPoint Wanted;
        int AnchorTop;
        QPoint Expected;
    };
    const QRect screen(0, 0, 800, 800);
    const QSize size(350, 200);
    // With a 350 x 200 popup on an 800 x 800 screen, the largest x is 800 - 350 = 450. A wanted y
    // of 720 would end at 920, so the popup moves to 690 - 200 = 490. In the last case 150 - 200 =
    // -50 is raised to 0.
    const TCase cases[] = {
        {"BelowTheAnchorWhenItFits", {100, 130}, 100, {100, 130}},
        {"PushedLeftFromTheRightEdge", {600, 130}, 100, {450, 130}},
        {"AboveTheAnchorAtTheBottomEdge", {100, 720}, 690, {100, 490}},
        {"BottomRightCorner", {700, 780}, 750, {450, 550}},
        {"NotLeftOfTheScreen", {-40, 130}, 100, {0, 130}},
        {"TallerThanTheRoomAboveStaysOnScreen", {100, 790}, 150, {100, 0}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DuPopupPosition(c.Wanted, size, c.AnchorTop, screen), c.Expected) << c.Name;
}

class AddressEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The names ending in an underscore are prefixes to which the chip's index is added, so
        // the first chip's button is wm_to_btn_0.
        FEdit = std::make_unique<TEmailAddressListEdit>(&FWnd.Window(), "wm_to_layout", "wm_to_view",
                                                        "wm_to_box_", "wm_to_scroll", "wm_to_scroll",
                                                        "wm_to_edit_", "wm_to_btn_");
        // Completions come in the order of this list. One contact has no name, which covers the
        // form where the bare address is offered.
        auto contacts = MakeRc<TRcMailContactList>();
        for (const auto& [name, mail] :
             std::vector<std::pair<std::string, std::string>>{{"李娜", "li.na@example.cn"},
                                                              {"", "lisa@example.com"},
                                                              {"Anna Schmidt", "anna@example.de"},
                                                              {"李明", "ming@example.cn"}})
            contacts->Add(MakeRc<TRcMailContact>(name, mail).Get());
        FEdit->SetMailContactList(contacts.Get());
        FWnd.Window().DuPluginSetFocus(FEdit->InputEdit());
        PumpEvents();
    }
    void TearDown() override
    {
        // The popup does not belong to the fixture, so it is closed here, while the field and
        // window it was opened for still exist.
        if (TDuPopup* popup = AddressListWnd())
            popup->ClosePopup();
        PumpEvents();
    }

    QLineEdit* Input() { return qobject_cast<QLineEdit*>(FEdit->InputEdit()->Widget()); }
    // Adds to the text already in the input, so typing "l" and then "i" leaves "li".
    void Type(const std::string& aText)
    {
        QWidget* input = Input();
        input->setFocus();
        testsupport::TypeInto(input, aText);
        PumpEvents();
    }
    void Key(Qt::Key aKey)
    {
        QTest::keyClick(Input(), aKey);
        PumpEvents();
    }
    // Gives each chip as "shown text=address". The item count includes the input, and the two
    // lookups differ in base: plugins count from 0, item texts from 1. With two chips the count is
    // 3 and i takes the values 1 and 2.
    std::vector<std::string> Chips()
    {
        std::vector<std::string> chips;
        for (int i = 1; i < FEdit->GetItemCount(); ++i)
            chips.push_back(FEdit->GetPluginByItemIndex(i - 1)->Text() + "=" + FEdit->GetItemTextByIndex(i));
        return chips;
    }
    // A missing popup and one without visible rows both give an empty result, so tests that need
    // the difference look at AddressListWnd() as well. Hidden rows are skipped because the user
    // cannot see them.
    std::vector<std::string> PopupItems()
    {
        std::vector<std::string> items;
        TDuPopup* popup = AddressListWnd();
        if (!popup)
            return items;
        TDuPlugin* list = popup->DuWindow()->GetDuPluginByName("AddressAutocombobox_popup_listbox");
        for (TDuPlugin* row = list->FirstChild(); row; row = row->NextSibling())
            if (row->IsVisible())
                items.push_back(row->Text());
        return items;
    }

    // The field holds a pointer to this window, so the window is declared first and destroyed
    // last.
    TViewWindow FWnd{"views_compose_wnd"};
    std::unique_ptr<TEmailAddressListEdit> FEdit;
};

TEST_F(AddressEditTest, ChipsAsAUserTypesThem)
{
    Type("张伟 <zhang.wei@example.com>");
    Key(Qt::Key_Return);
    // The semicolon completes the chip just as Return does. Without a name the address itself is
    // shown.
    Type("anna@example.de;");
    EXPECT_EQ(Chips(),
              (std::vector<std::string>{"张伟=zhang.wei@example.com", "anna@example.de=anna@example.de"}));
    EXPECT_EQ(FWnd.Plugin("wm_to_btn_0")->ToolTip(), "zhang.wei@example.com");
    EXPECT_EQ(FWnd.Plugin("wm_to_btn_0")->Style(), TEmailAddressListEdit::NormalStyle);
    EXPECT_EQ(FEdit->GetItemCount(), 3); // two chips and the input
    EXPECT_TRUE(Input()->hasFocus());
    EXPECT_TRUE(FEdit->EmptyChar());
    // Backspace in a non-empty input only edits the text.
    Type("x");
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Chips().size(), 2u);
    // In the empty input it removes the last chip.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Chips(), std::vector<std::string>{"张伟=zhang.wei@example.com"});
    // Enter in an empty input makes nothing.
    Key(Qt::Key_Return);
    EXPECT_EQ(Chips().size(), 1u);
    FWnd.Tester().Click(FWnd.Plugin("wm_to_btn_0"));
    EXPECT_EQ(FWnd.Plugin("wm_to_btn_0")->Style(), TEmailAddressListEdit::SelectedStyle);
    // One chip is left at this point, so the new one is item 2 in the lookups that count from 1.
    // Index 9 lies past the end and gives 0 or an empty text instead of failing.
    FEdit->InsertMailAddress("市场部", 42);
    EXPECT_EQ(FEdit->GetItemParamByIndex(2), 42);
    EXPECT_EQ(FEdit->GetItemParamByIndex(9), 0);
    EXPECT_EQ(FEdit->GetItemTextByIndex(9), "");
    // This lookup counts from 0, and -1 marks a plugin that belongs to no chip.
    EXPECT_EQ(FEdit->GetItemIndexByPlugin(FWnd.Plugin("wm_to_box_0")), 0);
    EXPECT_EQ(FEdit->GetItemIndexByPlugin(FWnd.Plugin("wm_to_label")), -1);
    FWnd.Tester().Screenshot("address_edit_chips");
}

TEST_F(AddressEditTest, ManyChipsWrapIntoLinesAndGrowTheField)
{
    for (const char* address : {"zhang.wei@example.com", "anna.schmidt@example.de", "li.na@example.cn",
                                "ming.li@example.cn", "purchasing@example.com"}) {
        Type(address);
        Key(Qt::Key_Return);
    }
    EXPECT_EQ(FEdit->GetItemCount(), 6);
    // Five chips and the input fill three lines of 30 pixels, and both the layout and the view
    // around it grow to 90.
    EXPECT_EQ(FEdit->LineCount(), 3);
    EXPECT_EQ(FWnd.Plugin("wm_to_layout")->Height(), 90);
    EXPECT_EQ(FWnd.Plugin("wm_to_view")->Height(), 90);
    EXPECT_GT(FWnd.Plugin("wm_to_box_4")->Top(), FWnd.Plugin("wm_to_box_0")->Top());
    FWnd.Tester().Screenshot("address_edit_two_lines");
}

TEST_F(AddressEditTest, CompletionChosenWithTheKeyboard)
{
    Type("l");
    EXPECT_EQ(PopupItems(), (std::vector<std::string>{"\"李娜\" <li.na@example.cn>", "lisa@example.com"}));
    ASSERT_NE(AddressListWnd(), nullptr);
    // Two rows of 20 pixels each.
    EXPECT_EQ(AddressListWnd()->height(), 40);
    EXPECT_EQ(AddressListWnd()->width(), 350);
    // The edit keeps the focus while the popup is open.
    EXPECT_TRUE(Input()->hasFocus());
    Type("i");
    EXPECT_EQ(PopupItems().size(), 2u); // refreshed in place
    SaveCompositeShot(&FWnd.Host(), {AddressListWnd()}, "address_edit_completion");
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down); // stays on the last
    // With two rows the third Down cannot pass the second one, so a single Up lands on the first.
    Key(Qt::Key_Up);
    Key(Qt::Key_Return);
    EXPECT_EQ(AddressListWnd(), nullptr);
    EXPECT_EQ(Input()->text().toStdString(), "\"李娜\" <li.na@example.cn>");
    // The earlier Return only took the completion into the input and closed the popup; it takes
    // this second one to make the chip.
    Key(Qt::Key_Return);
    EXPECT_EQ(Chips(), std::vector<std::string>{"李娜=li.na@example.cn"});
}

TEST_F(AddressEditTest, CompletionChosenWithTheMouse)
{
    // Matches the name "Anna Schmidt" only. The comparison is case-sensitive, so the address
    // starting with a small a would not be found by it.
    Type("An");
    ASSERT_NE(AddressListWnd(), nullptr);
    // The popup is a window of its own and needs its own tester.
    testsupport::TUiTester popup(AddressListWnd());
    popup.Click("AddressAutocombobox_popup_item_0");
    PumpEvents();
    EXPECT_EQ(AddressListWnd(), nullptr);
    EXPECT_EQ(Input()->text().toStdString(), "\"Anna Schmidt\" <anna@example.de>");
}

TEST_F(AddressEditTest, ThePopupClosesWhenNothingMatchesOrOnEscape)
{
    Type("li");
    ASSERT_NE(AddressListWnd(), nullptr);
    // "lix" matches no contact, so the popup closes. Backspace restores "li" and opens it again,
    // and Escape then closes it without touching the text.
    Type("x");
    EXPECT_EQ(AddressListWnd(), nullptr);
    Key(Qt::Key_Backspace);
    ASSERT_NE(AddressListWnd(), nullptr);
    Key(Qt::Key_Escape);
    EXPECT_EQ(AddressListWnd(), nullptr);
    EXPECT_EQ(Input()->text().toStdString(), "li");
}

TEST_F(AddressEditTest, ThePopupClosesWhenTheOwnerLosesActivation)
{
    Type("l");
    ASSERT_NE(AddressListWnd(), nullptr);
    QWidget other;
    other.show();
    other.activateWindow();
    // The event is sent by hand so that the test does not depend on the window system reporting
    // the change of activation.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&FWnd.Host(), &deactivate);
    PumpEvents();
    EXPECT_EQ(AddressListWnd(), nullptr);
}

// Rows are 20 pixels high. The address list stops growing at ten rows, so 11 items still give 200.
// The order of the cases matters: the address popup stays open from one case to the next, so the
// case without items has something to close.
TEST(CompletionPopups, HeightsFollowTheItemCount)
{
    TViewWindow wnd("views_compose_wnd");
    // The field serves only as the anchor here; the items are set directly and no contacts are
    // needed.
    TEmailAddressListEdit edit(&wnd.Window(), "wm_to_layout", "wm_to_view", "wm_to_box_", "wm_to_scroll",
                               "wm_to_scroll", "wm_to_edit_", "wm_to_btn_");
    struct TCase
    {
        const char* Name;
        int Items;
        bool AddressList;
        int Height; // 0: closed
    };
    const TCase cases[] = {
        {"ThreeAddresses", 3, true, 60}, {"TenAddresses", 10, true, 200}, {"ElevenAddresses", 11, true, 200},
        {"NoAddressCloses", 0, true, 0}, {"ThreeNames", 3, false, 60},    {"FiveNames", 5, false, 100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> items;
        for (int i = 0; i < c.Items; ++i)
            items.push_back("user" + std::to_string(i) + "@example.com");
        if (c.AddressList) {
            SetAddressListItems(items);
            ShowAddressListWnd(&wnd.Host(), edit.InputEdit());
            PumpEvents();
            // A closed popup counts as height 0, which is what the case without items expects.
            EXPECT_EQ(AddressListWnd() ? AddressListWnd()->height() : 0, c.Height);
        } else {
            SetNameListItems(items);
            ShowNameListWnd(&wnd.Host(), edit.InputEdit());
            PumpEvents();
            ASSERT_NE(NameListWnd(), nullptr);
            EXPECT_EQ(NameListWnd()->height(), c.Height);
            // The name list takes the width of its anchor, unlike the address list with its 350
            // pixels.
            EXPECT_EQ(NameListWnd()->width(), edit.InputEdit()->Width());
            NameListWnd()->ClosePopup();
        }
    }
    if (AddressListWnd())
        AddressListWnd()->ClosePopup();
    PumpEvents();
}

} // namespace
