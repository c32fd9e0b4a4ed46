/*
 * Shows mail addresses as rows of chips, cloned from a template plugin that stays in the view as
 * its first child. The recipient editor keeps one input box at the end: Enter turns that box into
 * a chip and appends a new input, Backspace in an empty input removes the chip before it, and
 * typing offers matching contacts. The read-only view builds check-box chips in step with its own
 * address list and selects them with Ctrl and Shift. Its menu manager works on the checked chips:
 * it copies them or puts them on the account's black or white list, then sends the lists off on a
 * worker thread. Handlers and callbacks hold a weak token that expires with their owner.
 */
#include "Ui/Utils/DuAddressView.h"

#include "Business/Data/AccountManager.h"
#include "Business/Data/NameList.h"
#include "Core/Runable.h"
#include "Core/UiDispatcher.h"
#include "Platform/Exceptions.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/DuPopup.h"
#include "Ui/Utils/UiGuard.h"
#include "Ui/Utils/UiTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace {

bool Blank(const std::string& aText)
{
    return DuTrimmedText(aText).empty();
}

// Measured in the style finished chips are given, so the width fits the text as it will be
// painted.
int TextWidth(const std::string& aText)
{
    return GetDuWindowManager()->ResManager().TextWidthForStyle(TEmailAddressListEdit::NormalStyle, aText);
}

// Beside its text a check-box chip holds its indicator (16 and a gap of 6), the style's padding (2
// on each side) and 2 pixels of air.
constexpr int ChipExtraWidth = 22 + 4 + 2;

// Case counts. A text shorter than the prefix does not match, and an empty prefix matches
// everything.
bool StartsWith(const std::string& aText, const std::string& aPrefix)
{
    return aText.compare(0, aPrefix.size(), aPrefix) == 0;
}

} // namespace

// Surrounding blanks are ignored. Each separator must be followed by a word character, so two dots
// in a row fail, and the part after the @ needs at least one dot. With the Unicode option, \w also
// takes letters outside ASCII.
bool IsEmailAddress(const std::string& aText)
{
    static const QRegularExpression address(
        QStringLiteral("^\\w+([-+.']\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return address.match(QString::fromStdString(aText).trimmed()).hasMatch();
}

// Changes the list in place. A blank name is filled from the user part first; an address with
// non-ASCII bytes then replaces that name and is itself emptied, so such an entry leaves here with
// a name and no address.
void NormalizeEMailAddressList(TIdEMailAddressList& aList)
{
    for (std::size_t i = 0; i < aList.Count(); ++i) {
        TIdEMailAddressItem& item = aList[i];
        if (Blank(item.Name()))
            item.SetName(item.User());
        const std::string address = DuTrimmedText(item.Address());
        // The cast matters where char is signed: a UTF-8 byte above 127 would be negative there
        // and the test would not find it.
        if (std::any_of(address.begin(), address.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 127; })) {
            item.SetName(address);
            item.SetAddress({});
        }
    }
}

// --- Recipient editor

// Enter, ";" and Backspace typed into an input edit.
class TEmailAddressListEdit::TKeys : public QObject
{
public:
    explicit TKeys(TEmailAddressListEdit& aOwner) : FOwner(aOwner) {}

protected:
    // Returning true swallows the key, so neither a line break nor the ";" reaches the edit.
    // Returning false lets the edit handle the key as usual.
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override
    {
        if (aEvent->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(aEvent);
        auto* widget = qobject_cast<QWidget*>(aWatched);
        TDuSkinWindow* window = TDuWindowManager::WindowOf(FOwner.FDuForm->WinHandle());
        if (!widget || !window)
            return false;
        // The timer gets the name instead of the plugin: the plugin may be gone when the timer
        // fires, and Find then gives nil and nothing happens.
        const std::string name = widget->objectName().toStdString();
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->text() == ";";
        if (enter) {
            // The edit is deleted on the way: after its key event, not inside it.
            std::weak_ptr<bool> alive = FOwner.FAlive;
            TEmailAddressListEdit* owner = &FOwner;
            QTimer::singleShot(0, qApp, [alive, owner, window, name] {
                if (alive.expired())
                    return;
                if (TDuPlugin* edit = window->Find(name))
                    GuardUiEntry("添加收件人", [&] { owner->EditEnterProc(edit); });
            });
            return true;
        }
        if (key->key() == Qt::Key_Backspace) {
            // Runs before the edit has handled the key, so the handler sees the text as it was
            // before the press. Deleting the last character therefore leaves the previous chip
            // alone; it takes another Backspace to remove that. The handler deletes the box before
            // this one, not the edit receiving the event, so it need not wait as Enter does.
            if (TDuPlugin* edit = window->Find(name))
                GuardUiEntry("删除收件人", [&] { FOwner.EditBackSpaceProc(edit); });
        }
        return false;
    }

private:
    TEmailAddressListEdit& FOwner;
};

TEmailAddressListEdit::TEmailAddressListEdit(TDuWindow* aDuForm, const std::string& aLayout,
                                             const std::string& aView, const std::string& aTemplate,
                                             const std::string& aScroll, const std::string& aScrollV,
                                             const std::string& aEdit, const std::string& aBtn)
    : TDirectUiBoxView(aDuForm, aLayout, aView, aTemplate, aScroll, aScrollV), FEditName(aEdit),
      FBtnName(aBtn), FKeys(std::make_unique<TKeys>(*this))
{
    // The handlers below stay registered with the form and are not removed in the destructor. The
    // weak token makes them do nothing once this object is gone.
    std::weak_ptr<bool> alive = FAlive;
    // Clones are named after their original plus a number, so a pattern with a trailing star
    // covers the edits of boxes that do not exist yet.
    aDuForm->RegisterDuPluginNotifyEventForMetch(aEdit + "*", dnEditChange,
                                                 [this, alive](TDuPlugin* aPlugin, TDuNotify*) {
                                                     if (!alive.expired())
                                                         OnTextChanged(aPlugin);
                                                 });
    aDuForm->RegisterDuPluginNotifyEventForMetch(aEdit + "*", dnEditSetFocus,
                                                 [this, alive](TDuPlugin*, TDuNotify*) {
                                                     if (!alive.expired())
                                                         OnEditFocus();
                                                 });
    aDuForm->RegisterDuPluginNotifyEventForMetch(aBtn + "*", dnClick,
                                                 [this, alive](TDuPlugin* aPlugin, TDuNotify*) {
                                                     if (!alive.expired())
                                                         OnChipClick(aPlugin);
                                                 });
    // The editor starts with one empty input box, which the key handling expects as the view's
    // last child.
    AppendInputBox();
}

TEmailAddressListEdit::~TEmailAddressListEdit()
{
    // Expires the weak copies held by the registered handlers and by a pending Enter timer.
    FAlive.reset();
}

// In a box the edit is the last child. A finished chip has lost its edit, so nil here tells it
// from an input box; a nil box also gives nil.
TDuPlugin* TEmailAddressListEdit::EditOf(TDuPlugin* aBox) const
{
    TDuPlugin* last = aBox ? aBox->LastChild() : nullptr;
    return last && last->Kind() == TDuKind::Edit ? last : nullptr;
}

// Climbs to the direct child of the view that holds the plugin. Gives nil for nil, for the view
// itself and for plugins outside it, since the climb then runs past the root.
TDuPlugin* TEmailAddressListEdit::BoxOf(TDuPlugin* aPlugin) const
{
    while (aPlugin && aPlugin->Parent() != FView)
        aPlugin = aPlugin->Parent();
    return aPlugin;
}

TDuPlugin* TEmailAddressListEdit::InputEdit() const
{
    TDuPlugin* last = FView->LastChild();
    // The template also ends in an edit, so it has to be ruled out when it is the only box left.
    return last != FTemplate ? EditOf(last) : nullptr;
}

void TEmailAddressListEdit::AppendInputBox()
{
    // The counter goes up with every clone and is not reduced on deletion, so names are not used
    // twice.
    TDuPlugin* box = FDuForm->DuPluginClone(FTemplate, FView, FView->LastChild(), FItemCount++);
    // The input takes what is left of the current line, less 3 pixels. With a view of 300 and 250
    // used it becomes 47 wide; with 300 used nothing is left, and it gets a line of its own at
    // 297.
    const int rest = FView->Width() - FLineWidth;
    DuPluginSetWidth(box, rest < 1 ? FView->Width() - 3 : rest - 3);
    DuPluginRelayout(box);
    FDuForm->DuPluginSetVisible(box, true);
    // The chip part stays without a style while the box is an input; EditEnterProc gives it one
    // when it gets its text.
    if (TDuPlugin* first = box->FirstChild(); first && first->Kind() != TDuKind::Edit)
        first->SetStyle({});
    if (TDuPlugin* edit = EditOf(box)) {
        // Each box brings a new edit widget, so the key filter is installed again for every one.
        if (QWidget* widget = edit->Widget())
            widget->installEventFilter(FKeys.get());
    }
}

// Turns the input box into a chip in place: the box shrinks to the text, the button before the
// edit takes the text, and the edit is deleted. A new input box follows. Blank text changes
// nothing. aEdit is invalid once this has run to its end.
void TEmailAddressListEdit::EditEnterProc(TDuPlugin* aEdit)
{
    const std::string text = DuTrimmedText(DuPluginGetText(aEdit));
    if (text.empty())
        return;
    if (AddressListWnd())
        AddressListWnd()->ClosePopup();
    const TIdEMailAddressItem item(text);
    const bool named = !Blank(item.Name());
    // 14 pixels are added around the text. With a view of 300, 250 already used and a text of 66,
    // b is 80 and does not fit, so a new line starts with a used width of 0. A chip wider than the
    // view is cut to the view's width.
    int b = TextWidth(named ? item.Name() : item.Address()) + 14;
    const int viewWidth = FView->Width();
    if (viewWidth - FLineWidth - b < 0) {
        ++FLineCount;
        FLineWidth = 0;
        b = std::min(b, viewWidth);
    }
    TDuPlugin* box = BoxOf(aEdit);
    DuPluginSetWidth(box, b - DuLayoutGetInnerMargin(FView));
    DuPluginRelayout(box);
    if (TDuPlugin* chip = aEdit->PreSibling()) {
        // With a name, the chip shows the name and keeps the address in its tooltip; without one
        // it shows the address.
        if (named) {
            chip->SetText(item.Name());
            chip->SetToolTip(item.Address());
        } else {
            chip->SetText(item.Address());
        }
        chip->SetStyle(NormalStyle);
    }
    // Focus moves to the view first, so that the edit does not hold it while being deleted.
    FDuForm->DuPluginSetFocus(FView);
    FDuForm->DuPluginDelete(aEdit);
    // Must come before AppendInputBox, which works out the new input's width from the line width
    // used so far.
    FLineWidth += DuLayoutGetSpacing(FView) + b;
    AppendInputBox();
    if (TDuPlugin* input = InputEdit())
        FDuForm->DuPluginSetFocus(input);
    FEmptyChar = true;
    DuLayoutArrange(FView);
    RefreshView();
}

void TEmailAddressListEdit::EditBackSpaceProc(TDuPlugin* aFocus)
{
    // Tells whether the input was already empty before this key press; a nil edit counts as not
    // empty.
    FEmptyChar = aFocus && DuPluginGetText(aFocus).empty();
    TDuPlugin* box = BoxOf(aFocus);
    if (FEmptyChar && box && box == FView->LastChild()) {
        TDuPlugin* before = box->PreSibling();
        // The template comes before the first chip and must survive, or no further box could be
        // cloned. A hidden box is not removed either.
        if (before && before != FTemplate && before->Name() != FTemplateName && before->IsVisible()) {
            FDuForm->DuPluginDelete(before);
            CalcCurrentLinesAndWidth();
        }
    }
    RefreshView();
}

// Takes any plugin inside a box, such as its button, and removes the whole box.
void TEmailAddressListEdit::DeleteEmailAddress(TDuPlugin* aAddress)
{
    DeleteMailItem(BoxOf(aAddress));
}

// Adds a finished chip without going through the input, so text being typed there is kept. The
// text is shown as given and is not split into name and address as EditEnterProc does.
void TEmailAddressListEdit::InsertMailAddress(const std::string& aText, std::intptr_t aParam)
{
    int a = TextWidth(aText) + 14;
    const int viewWidth = FView->Width();
    // Another 14 pixels are held back here. A chip that does not fit is limited to the view's
    // width: in a view of 300 a width of 400 becomes 300, while 80 stays 80 and is left for the
    // layout to place.
    if (viewWidth - FLineWidth - a - 14 < 0)
        a = std::min(a, viewWidth);
    TDuPlugin* input = FView->LastChild() != FTemplate ? FView->LastChild() : nullptr;
    // Cloning after the input's predecessor puts the chip in front of the input, which must stay
    // the last child. Without an input the chip goes to the end.
    TDuPlugin* prev = input ? input->PreSibling() : FView->LastChild();
    TDuPlugin* box = FDuForm->DuPluginClone(FTemplate, FView, prev, FItemCount++);
    DuPluginSetWidth(box, a);
    DuPluginRelayout(box);
    // Without its edit the box counts as a finished chip for EditOf.
    if (TDuPlugin* edit = EditOf(box))
        FDuForm->DuPluginDelete(edit);
    if (TDuPlugin* chip = box->FirstChild()) {
        chip->SetText(aText);
        chip->SetStyle(NormalStyle);
        chip->SetParam(aParam);
    }
    FDuForm->DuPluginSetVisible(box, true);
    FLineWidth += a;
    DuLayoutArrange(FView);
    CalcCurrentLinesAndWidth();
    RefreshView();
    if (TDuPlugin* edit = InputEdit())
        FDuForm->DuPluginSetFocus(edit);
}

// Sizes the editor from FLineCount, so the count has to be up to date before this is called.
void TEmailAddressListEdit::RefreshView()
{
    DuLayoutArrange(FView);
    // The visible part grows from one to three lines of 30 pixels, and more lines scroll. Five
    // lines give a layout of 90 over a view of 150.
    const int height = FLineCount <= 1 ? 30 : FLineCount == 2 ? 60 : 90;
    if (FLayout->Height() != height) {
        DuPluginSetHeight(FLayout, height);
        // The parent is laid out again because the plugins beside the layout have to make room for
        // its new height.
        DuPluginRelayout(FLayout->Parent() ? FLayout->Parent() : FLayout);
    }
    DuPluginSetHeight(FView, FLineCount * 30);
    DuPluginRelayout(FView);
    DuLayoutArrange(FScrollContainer);
    // Scrolls to the end, where the input box is. The maximum depends on the sizes set above, so
    // this comes last.
    DuScrollBarSetPos(FVScroll, TDuSkinWindow::MaxScrollPos(FVScroll));
    FDuForm->Invalidate();
}

// Starts behind the template. The button of the input box has no text yet and is passed over by
// the blank test. The procedure must not delete the box it is called for, as the loop goes on from
// that box.
void TEmailAddressListEdit::ForEachChipButton(const std::function<void(TDuPlugin*)>& aProc) const
{
    for (TDuPlugin* box = FTemplate->NextSibling(); box; box = box->NextSibling()) {
        TDuPlugin* first = box->FirstChild();
        if (first && first->Kind() == TDuKind::Button && !Blank(first->Text()))
            aProc(first);
    }
}

// Selects the clicked chip and puts the others back to normal, so at most one is selected.
void TEmailAddressListEdit::OnChipClick(TDuPlugin* aButton)
{
    ForEachChipButton(
        [aButton](TDuPlugin* aChip) { aChip->SetStyle(aChip == aButton ? SelectedStyle : NormalStyle); });
    FDuForm->Invalidate();
}

// Going back to typing drops the chip selection.
void TEmailAddressListEdit::OnEditFocus()
{
    ForEachChipButton([](TDuPlugin* aChip) { aChip->SetStyle(NormalStyle); });
}

void TEmailAddressListEdit::LoadAccountContacts(const TRcResPath* aAccountPath)
{
    auto contacts = MakeRc<TRcMailContactList>();
    // Without a manager the new list stays empty and still replaces the old one, so contacts of an
    // earlier account are not offered.
    if (TAccountAddressBookManager* manager = AccountAddressBookManager())
        manager->GetMailContactList(aAccountPath, contacts.Get());
    FMailContactList = contacts;
}

// Matches the start of either the name or the mail, in the order of the contact list. Empty text
// returns early because it would match every contact.
std::vector<std::string> TEmailAddressListEdit::CompletionsFor(const std::string& aText) const
{
    std::vector<std::string> lines;
    if (aText.empty() || !FMailContactList)
        return lines;
    for (const TRcMailContact* contact : *FMailContactList) {
        if (!contact || !(StartsWith(contact->Name(), aText) || StartsWith(contact->Mail(), aText)))
            continue;
        // The quoted form with the mail in angle brackets keeps both parts in one line; a contact
        // without a name gives just its mail.
        lines.push_back(Blank(contact->Name()) ? contact->Mail()
                                               : "\"" + contact->Name() + "\" <" + contact->Mail() + ">");
    }
    return lines;
}

void TEmailAddressListEdit::OnTextChanged(TDuPlugin* aEdit)
{
    FCurrAddress = aEdit;
    TDuPlugin* box = BoxOf(aEdit);
    if (!box || box == FTemplate)
        return;
    const bool trailing = box == FView->LastChild();
    // Remembers an edit outside the trailing box. Typing in the trailing input clears it, and that
    // input is the one that gets completions.
    FLastModified = trailing ? nullptr : aEdit;
    FEmptyChar = DuPluginGetText(aEdit).empty() && trailing;
    if (FEmptyChar || !trailing)
        return;
    SetAddressListItems(CompletionsFor(DuPluginGetText(aEdit)));
    ShowAddressListWnd(FDuForm->WinHandle(), aEdit);
}

// --- Address view

TDuMailAddressView::TDuMailAddressView(TDuWindow* aDuForm,
                                       TDuMailAddressViewPopupMenuMessageManager* aManager,
                                       const std::string& aAddressName)
    : FDuForm(aDuForm), FPopupMenuMessageManager(aManager)
{
    FDuAddress = aDuForm->GetDuPluginByName(aAddressName);
    // The container draws its own scroll bar: it is its own bar.
    FDuScroll = FDuAddress;
    // The container's last child must be the view, and the view's first child the chip template.
    // Without them the view cannot work, so construction fails with an exception.
    FDuView = FDuAddress->LastChild();
    FDuTemplate = FDuView ? FDuView->FirstChild() : nullptr;
    if (!FDuView || !FDuTemplate)
        throw EQuendleError("不能获取插件（" + aAddressName + "）");
    FLineHeight = FDuTemplate->Geometry().Height;
    std::weak_ptr<bool> alive = FAlive;
    // Covers the chips UpdateAddress clones later, whose names add a number to the template's.
    const std::string pattern = FDuTemplate->Name() + "*";
    aDuForm->RegisterDuPluginNotifyEventForMetch(pattern, dnCheckChanged,
                                                 [this, alive](TDuPlugin* aPlugin, TDuNotify*) {
                                                     if (!alive.expired())
                                                         OnCheck(aPlugin);
                                                 });
    aDuForm->RegisterDuPluginNotifyEventForMetch(pattern, dnRightClick,
                                                 [this, alive](TDuPlugin* aPlugin, TDuNotify*) {
                                                     if (!alive.expired())
                                                         OnRightClick(aPlugin);
                                                 });
    aDuForm->RegisterDuPluginNotifyEventForMetch(pattern, 44, [](TDuPlugin*, TDuNotify*) {});
}

TDuMailAddressView::~TDuMailAddressView()
{
    FAlive.reset();
}

void TDuMailAddressView::UpdateAddress(const TIdEMailAddressList* aAddress)
{
    FAddressList.Clear();
    // Cleared before the chips are deleted below, so the list does not point at plugins that are
    // gone.
    FAddressPluginList.clear();
    FLastFocusAddressIndex = -1;
    if (!aAddress)
        return;
    // The addresses are copied, so the caller's list may go away afterwards.
    for (std::size_t i = 0; i < aAddress->Count(); ++i) {
        const TIdEMailAddressItem& source = (*aAddress)[i];
        TIdEMailAddressItem& item = FAddressList.Add();
        item.SetAddress(source.Address());
        // A name that merely repeats the address is left blank, so the chip can show the shorter
        // user part instead.
        if (source.Name() != source.Address())
            item.SetName(source.Name());
    }
    DuPluginDeleteChildrenExcept(FDuView, {FDuTemplate});
    const std::string templateStyle = FDuTemplate->Style();
    // Chip i belongs to address i. IndexOf, the checked indexes and the menu commands rely on both
    // lists having the same order and length.
    for (std::size_t i = 0; i < FAddressList.Count(); ++i) {
        const TIdEMailAddressItem& item = FAddressList[i];
        TDuPlugin* chip =
            FDuForm->DuPluginClone(FDuTemplate, FDuView, FDuView->LastChild(), static_cast<int>(i));
        FDuForm->DuPluginSetVisible(chip, true);
        // Name first, then the user part, then the whole address, whichever has text.
        std::string text = !Blank(item.Name())    ? item.Name()
                           : !item.User().empty() ? item.User()
                                                  : item.Address();
        // Of three addresses the first two end in " ;" and the last does not. The separator is
        // part of the measured text, so it is added before the width is set.
        if (i + 1 < FAddressList.Count())
            text += " ;";
        chip->SetText(text);
        chip->SetToolTip(item.Address());
        chip->SetChecked(false);
        // A text 50 pixels wide gives a chip of 78, as the extra width comes to 28.
        DuPluginSetWidth(chip, GetDuWindowManager()->ResManager().TextWidthForStyle(templateStyle, text) +
                                   ChipExtraWidth);
        DuPluginRelayout(chip);
        FAddressPluginList.push_back(chip);
    }
    DuLayoutArrange(FDuView);
}

// Chips are arranged in list order, so the last one reaches lowest. Meaningful only after the view
// has been arranged; with no chips it is the height of one line.
int TDuMailAddressView::LastChipBottom() const
{
    if (FAddressPluginList.empty())
        return FLineHeight + 2 * FViewMargin;
    TDuPlugin* last = FAddressPluginList.back();
    return last->Top() + last->Height() + FViewMargin;
}

// Fits the chips into the container and returns the height it should have, without setting it;
// AdjustHeight does that. A negative aMaxShowLine takes the present height as the limit, 0 means
// one line, and a positive number that many lines.
int TDuMailAddressView::ReAdjustLayout(int aMaxShowLine)
{
    int a = FDuAddress->Width();
    // Keeps at least 5 pixels for the chips when the container is too narrow for the bar and the
    // margin.
    if (FScollBarWidth + FViewMargin >= a)
        a = FScollBarWidth + FViewMargin + 5;
    int b;
    if (aMaxShowLine < 0)
        b = FDuAddress->Height();
    else if (aMaxShowLine > 0)
        b = FLineHeight + (aMaxShowLine - 1) * (FLineHeight + FViewVSpace) + 2 * FViewMargin;
    else
        b = FLineHeight + 2 * FViewMargin;
    DuPluginSetWidth(FDuView, a - FViewMargin);
    DuLayoutArrange(FDuView);
    int c = LastChipBottom();
    // First tried at full width. If that is too tall, room is made for the scroll bar; the
    // narrower view can wrap into more lines, so the bottom is measured again.
    if (b < c) {
        DuPluginSetWidth(FDuView, a - FScollBarWidth - FViewMargin);
        DuLayoutArrange(FDuView);
        c = LastChipBottom();
    }
    // The view gets its full height even beyond the limit; the rest is reached by scrolling, which
    // starts again at the top.
    DuPluginSetHeight(FDuView, c);
    DuPluginSetTop(FDuView, 0);
    DuLayoutArrange(FDuAddress);
    DuScrollBarSetPos(FDuScroll, 0);
    return std::min(b, c);
}

void TDuMailAddressView::AdjustHeight(int aHeight)
{
    // Zero and negative heights are ignored, and the container keeps its size.
    if (aHeight <= 0)
        return;
    DuPluginSetHeight(FDuAddress, aHeight);
    DuPluginRelayout(FDuAddress->Parent() ? FDuAddress->Parent() : FDuAddress);
    FDuForm->Invalidate();
}

// Gives -1 for a plugin that is not one of the current chips, such as the template.
int TDuMailAddressView::IndexOf(TDuPlugin* aChip) const
{
    const auto at = std::find(FAddressPluginList.begin(), FAddressPluginList.end(), aChip);
    return at == FAddressPluginList.end() ? -1 : static_cast<int>(at - FAddressPluginList.begin());
}

std::vector<int> TDuMailAddressView::CheckedIndexes() const
{
    std::vector<int> checked;
    for (std::size_t i = 0; i < FAddressPluginList.size(); ++i)
        if (FAddressPluginList[i]->IsChecked())
            checked.push_back(static_cast<int>(i));
    return checked;
}

void TDuMailAddressView::CheckAll()
{
    for (TDuPlugin* chip : FAddressPluginList)
        chip->SetChecked(true);
    FDuForm->Invalidate();
}

// Ctrl leaves the check marks as the click made them and moves the anchor. Shift checks the range
// from the anchor, or from the first chip when there is none, and unchecks the rest. A plain click
// leaves just the clicked chip checked, even if the click had unchecked it.
void TDuMailAddressView::OnCheck(TDuPlugin* aChip)
{
    const int i = IndexOf(aChip);
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    if (modifiers & Qt::ControlModifier) {
        FLastFocusAddressIndex = i;
    } else if (modifiers & Qt::ShiftModifier) {
        if (i != -1) {
            const int from = FLastFocusAddressIndex == -1 ? 0 : FLastFocusAddressIndex;
            // The range works in both directions. With the anchor at 1, a Shift click on 4 checks
            // 1 to 4 and moves the anchor to 4; a Shift click on 2 then leaves 2 to 4.
            const int low = std::min(from, i), high = std::max(from, i);
            for (int k = 0; k < static_cast<int>(FAddressPluginList.size()); ++k)
                FAddressPluginList[static_cast<std::size_t>(k)]->SetChecked(k >= low && k <= high);
            FLastFocusAddressIndex = i;
        }
    } else {
        for (int k = 0; k < static_cast<int>(FAddressPluginList.size()); ++k)
            FAddressPluginList[static_cast<std::size_t>(k)]->SetChecked(k == i);
        FLastFocusAddressIndex = i;
    }
    FDuForm->Invalidate();
}

void TDuMailAddressView::OnRightClick(TDuPlugin* aChip)
{
    if (!FPopupMenuMessageManager)
        return;
    const int i = IndexOf(aChip);
    // A right click on an unchecked chip makes it the sole selection. On a checked chip the
    // selection stays, so the menu can act on several addresses.
    if (i != -1 && !aChip->IsChecked()) {
        for (TDuPlugin* chip : FAddressPluginList)
            chip->SetChecked(chip == aChip);
    }
    FLastFocusAddressIndex = i;
    FDuForm->Invalidate();
    FPopupMenuMessageManager->Popup(this, i);
}

// --- The address menu

TDuMailAddressViewPopupMenuMessageManager::TDuMailAddressViewPopupMenuMessageManager(TDuWindow* aDuForm)
    : FDuForm(aDuForm)
{
    std::weak_ptr<bool> alive = FAlive;
    for (int i = 0; i <= 4; ++i) {
        const std::string name = "mainframe_relation_mail_address_" + std::to_string(i);
        // The name is captured by value because OnMenu picks the command from its last character.
        aDuForm->RegisterDuPluginNotifyEvent(name, dnMenuChosen, [this, alive, name](TDuPlugin*, TDuNotify*) {
            if (!alive.expired())
                OnMenu(name);
        });
    }
}

TDuMailAddressViewPopupMenuMessageManager::~TDuMailAddressViewPopupMenuMessageManager()
{
    FAlive.reset();
}

// The view is set just for the time the menu is open. The choice is raised before the tracking
// call returns, so OnMenu still finds the view; a notification at any other time finds nil and is
// ignored.
void TDuMailAddressViewPopupMenuMessageManager::Popup(TDuMailAddressView* aView, int aIndex)
{
    FAddressView = aView;
    FAddressIndex = aIndex;
    const QPoint at = QCursor::pos();
    Plugin_TrackPopupMenu(FDuForm->WinHandle(), GetDuWindowManager(), MenuWindow, Menu, at.x(), at.y());
    FAddressView = nullptr;
    FAddressIndex = -1;
}

void TDuMailAddressViewPopupMenuMessageManager::OnMenu(const std::string& aName)
{
    if (!FAddressView)
        return;
    const char last = aName.back();
    // 1 adds to the white list, 2 to the black list, 3 copies and 4 checks all chips. The item
    // ending in 0 is registered too but does nothing.
    switch (last) {
    case '1':
        AddToList(false);
        break;
    case '2':
        AddToList(true);
        break;
    case '3':
        Copy();
        break;
    case '4':
        FAddressView->CheckAll();
        break;
    default:
        break;
    }
}

void TDuMailAddressViewPopupMenuMessageManager::Copy()
{
    std::string text;
    for (const int i : FAddressView->CheckedIndexes()) {
        if (!text.empty())
            text += "; ";
        text += FAddressView->FAddressList[static_cast<std::size_t>(i)].Text();
    }
    // With nothing checked the clipboard is emptied, not left as it was.
    if (text.empty())
        QApplication::clipboard()->clear();
    else
        QApplication::clipboard()->setText(QString::fromStdString(text));
}

void TDuMailAddressViewPopupMenuMessageManager::AddToList(bool aBlack)
{
    if (!FOnGetCurrentResPath)
        return;
    // Held for the whole method, since the message boxes below can keep it waiting while the
    // account path is still needed.
    TRcPtr<TRcResPath> account = FOnGetCurrentResPath();
    if (!account)
        return;
    TNameListManager* manager = NameListManager();
    const TNameListType type = aBlack ? nltBlack : nltWhite;
    const TNameListType other = aBlack ? nltWhite : nltBlack;
    const std::string exists = UiMsg(aBlack ? "AddBlackNameListIsExists" : "AddWhiteNameListIsExists");
    const std::string inOther =
        UiMsg(aBlack ? "AddBlackNameListIsINWhiteNamelist" : "AddWhiteNameListIsINBlackNamelist");
    // The indexes are collected once before the loop, so check marks changed while a message box
    // is open do not affect it.
    for (const int i : FAddressView->CheckedIndexes()) {
        const TIdEMailAddressItem& item = FAddressView->FAddressList[static_cast<std::size_t>(i)];
        // The wanted list is looked at first: an address already there is just reported. One on
        // the opposite list is moved after a yes, and a no leaves it there. An address on neither
        // list is inserted.
        if (manager->CheckNameListByEmail(account.Get(), item.Address(), type)) {
            DuMessageBox(item.Address() + exists, UiMsg("MsgTitleInformation"), mbtOk, mbiInformation);
        } else if (manager->CheckNameListByEmail(account.Get(), item.Address(), other)) {
            if (DuMessageBox(item.Address() + inOther, UiMsg("MsgTitleQuestion"), mbtYesNo, mbiQuestion) ==
                mbrYes)
                manager->UpdateNameListTypeByEmail(account.Get(), item.Address(), type);
        } else if (aBlack) {
            manager->InsertBlackNameList(account.Get(), item.Name(), item.Address());
        } else {
            manager->InsertWhiteNameList(account.Get(), item.Name(), item.Address());
        }
    }
    // Runs once after the loop, even when no entry was changed.
    SyncWithPlatform(account.Get());
}

namespace {

// Sends the account's lists to the platform on a worker; the outcome goes back to the UI thread.
class TNameListSyncRunable : public TRcObject, public IRunable
{
public:
    TNameListSyncRunable(TRcResPath* aAccount, std::string aEmail, std::function<void(std::string)> aDone)
        : FAccount(aAccount), FEmail(std::move(aEmail)), FDone(std::move(aDone))
    {
    }
    // Runs on the worker. A standard exception is turned into text here, because one leaving a
    // thread would end the process.
    void Run() override
    {
        std::string error;
        try {
            NameListManager()->SaveNameListMailFilterToKORV(FAccount.Get(), FEmail);
        } catch (const std::exception& e) {
            error = e.what();
            // An empty text means success to the receiver, so a failure without a message gets a
            // fixed one.
            if (error.empty())
                error = "同步名单失败";
        }
        if (IUiDispatcher* dispatcher = UiDispatcher())
            dispatcher->Post([done = FDone, error] { done(error); });
    }

private:
    TRcPtr<TRcResPath> FAccount;
    std::string FEmail;
    std::function<void(std::string)> FDone;
};

} // namespace

void TDuMailAddressViewPopupMenuMessageManager::SyncWithPlatform(const TRcResPath* aAccountPath)
{
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(aAccountPath);
    // An unknown account gives an empty mail, and the sync is started all the same.
    const std::string email = account ? account->Email() : std::string();
    TRcPtr<TRcResPath> path(const_cast<TRcResPath*>(aAccountPath));
    std::weak_ptr<bool> alive = FAlive;
    // The counter is shared, so the callback can count down even after the manager is gone. That
    // is why it does so before testing the token.
    std::shared_ptr<int> syncing = FSyncing;
    ++*syncing;
    auto* runable = new TNameListSyncRunable(path.Get(), email, [this, alive, syncing](std::string aError) {
        --*syncing;
        if (alive.expired())
            return;
        // The report handler hears of success too, as an empty text. Without a handler just errors
        // are shown.
        if (FOnSyncReport)
            FOnSyncReport(aError);
        else if (!aError.empty())
            DuMessageBox(aError, UiMsg("MsgTitleError"), mbtOk, mbiError);
    });
    auto thread = std::make_shared<TThreadForRunable>(runable, true);
    // Gives up the reference held since creation; the runable must not be used here after this.
    runable->Release();
    thread->Start();
    // The helper thread holds the thread object until the work is done, so it outlives this method
    // without making the UI wait.
    std::thread([thread] { thread->WaitFor(); }).detach();
}
