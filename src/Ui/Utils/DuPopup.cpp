/*
 * Places a skinned drop-down on the screen, closes it when the user turns elsewhere, and builds
 * two auto-complete lists on top of it. The address and name lists have separate static states but
 * share the skin window, the fill, selection and key code; a flag picks their size and what a
 * click does. Callers set the items first and then show the list, which either refreshes the popup
 * already open under the same edit or builds a new one. Choosing an item writes the edit and
 * closes the popup, whose close callback unhooks the key filter and forgets the edit.
 */
#include "Ui/Utils/DuPopup.h"

#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/UiGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

// QRect::right() and bottom() name the last pixel inside, hence the + 1 for the edge. On a 1920 x
// 1080 area, a 350 x 200 popup wanted at (1800, 1000) with the anchor top at 980 goes to x = 1570,
// and y = 980 - 200 = 780.
QPoint DuPopupPosition(QPoint aWanted, QSize aSize, int aAnchorTop, const QRect& aAvailable)
{
    int x = aWanted.x();
    int y = aWanted.y();
    if (x + aSize.width() > aAvailable.right() + 1)
        x = aAvailable.right() + 1 - aSize.width();
    // Applied after the push from the right, so a popup wider than the area keeps its left edge
    // visible.
    x = std::max(x, aAvailable.left());
    if (y + aSize.height() > aAvailable.bottom() + 1)
        y = aAnchorTop - aSize.height();
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires; a popup taller than the area starts at its top.
    y = std::clamp(y, aAvailable.top(), std::max(aAvailable.top(), aAvailable.bottom() + 1 - aSize.height()));
    return {x, y};
}

QRect DuPluginScreenRect(QWidget* aOwner, TDuPlugin* aPlugin)
{
    if (!aOwner || !aPlugin)
        return {};
    const QRect local = aPlugin->WindowRect();
    return QRect(aOwner->mapToGlobal(local.topLeft()), local.size());
}

TDuPopup::TDuPopup(QWidget* aOwner, const std::string& aStyleWindow)
    // A tool-tip kind of window is never activated (by the window manager nor by the offscreen
    // platform), so the owner keeps the activation and its edit the keyboard.
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      FOwner(aOwner)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    FDuWindow.Init(this, aStyleWindow);
    // A first size from the skin; ShowAt replaces it.
    if (const TDuPlugin* root = FDuWindow.DUiWindow())
        resize(root->Geometry().Width, root->Geometry().Height);
    // The owner's top-level window reports the loss of activation, while the filter on the
    // application sees mouse presses in the program's other windows too.
    if (FOwner)
        FOwner->window()->installEventFilter(this);
    qApp->installEventFilter(this);
}

TDuPopup::~TDuPopup()
{
    qApp->removeEventFilter(this);
    // Reached when the popup is deleted without ClosePopup, as close() does through
    // WA_DeleteOnClose. FClosing keeps the callback from running a second time.
    if (!FClosing && FOnClosed) {
        FClosing = true;
        GuardUiEntry("关闭弹出窗口", FOnClosed);
    }
}

void TDuPopup::ShowAt(QPoint aWanted, QSize aSize, int aAnchorTop)
{
    // Null when the wanted point lies on no screen; the owner's screen and then the primary one
    // stand in.
    QScreen* screen = QGuiApplication::screenAt(aWanted);
    if (!screen)
        screen = FOwner && FOwner->screen() ? FOwner->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), aSize);
    resize(aSize);
    move(DuPopupPosition(aWanted, aSize, aAnchorTop, available));
    if (!isVisible())
        show();
    if (TDuSkinWindow* window = TDuWindowManager::WindowOf(this))
        window->InvalidateAll();
}

void TDuPopup::ClosePopup()
{
    if (FClosing)
        return;
    // Set before the callback runs, so a nested ClosePopup returns at once and the event filter
    // ignores further events.
    FClosing = true;
    qApp->removeEventFilter(this);
    if (FOwner)
        FOwner->window()->removeEventFilter(this);
    if (FOnClosed) {
        auto proc = std::move(FOnClosed);
        GuardUiEntry("关闭弹出窗口", proc);
    }
    hide();
    // Deletion waits for the event loop because the call may come from this popup's own event
    // filter or from a notification of its list, which are still on the stack.
    deleteLater();
}

bool TDuPopup::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (FClosing)
        return false;
    if (FOwner && aWatched == FOwner->window() && aEvent->type() == QEvent::WindowDeactivate) {
        ClosePopup();
        return false;
    }
    // The press is not consumed: it closes the popup and still reaches what was clicked. Receivers
    // that are not widgets are skipped.
    if (aEvent->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(aEvent);
        auto* widget = qobject_cast<QWidget*>(aWatched);
        // A press inside the popup, or the press on the owner's own edit that is typed into, stays.
        if (widget && widget->window() != this && !geometry().contains(mouse->globalPosition().toPoint()))
            ClosePopup();
    }
    return false;
}

// --- Auto-complete popups

namespace {

constexpr const char* PopupWindow = "AddressAutocombobox_popup_list";
constexpr const char* PopupList = "AddressAutocombobox_popup_listbox";
constexpr const char* PopupItem = "AddressAutocombobox_popup_item_";

// Popup turns null by itself once the widget is deleted, but between ClosePopup and that moment it
// is still set, so Closing() has to be checked as well. Edit is a plain pointer, valid for use
// only until the close callback clears it.
struct TCompletion
{
    std::vector<std::string> Items;
    QPointer<TDuPopup> Popup;
    TDuPlugin* Edit = nullptr;
    QPointer<QWidget> EditWidget;
    bool SelectAllOnClick = false;
};

TCompletion& AddressCompletion()
{
    // Lives until the program ends, so the pointers and references that the callbacks and the key
    // filter keep to it outlast any popup.
    static TCompletion completion;
    return completion;
}

TCompletion& NameCompletion()
{
    static TCompletion completion;
    return completion;
}

// Needs an open popup. The template item is spared from the deletion because the new rows are
// cloned from it.
void Fill(TCompletion& aCompletion)
{
    TDuWindow* window = aCompletion.Popup->DuWindow();
    TDuPlugin* list = window->GetDuPluginByName(PopupList);
    TDuPlugin* item = window->GetDuPluginByName(PopupItem);
    DuPluginDeleteChildrenExcept(list, {item});
    TDuPlugin* prev = nullptr;
    for (std::size_t i = 0; i < aCompletion.Items.size(); ++i) {
        prev = window->DuPluginClone(item, list, prev, static_cast<int>(i));
        prev->SetText(aCompletion.Items[i]);
        // The row's index in Items.
        prev->SetParam(static_cast<std::intptr_t>(i));
        window->DuPluginSetVisible(prev, true);
    }
    window->Invalidate();
}

// Puts the chosen item into the edit and closes.
void Choose(TCompletion& aCompletion, TDuPlugin* aItem, bool aSelectAll)
{
    if (!aItem || !aCompletion.Edit)
        return;
    const std::string text = aItem->Text();
    // A row without text is ignored and the popup stays open.
    if (text.empty())
        return;
    // The setter raises no notification, so writing the choice is not taken for typing.
    DuPluginSetText(aCompletion.Edit, text);
    if (auto* edit = qobject_cast<QLineEdit*>(aCompletion.EditWidget.data())) {
        if (aSelectAll)
            edit->selectAll();
        else
            edit->end(false);
    }
    // Must come last: the close callback sets Edit to nullptr.
    aCompletion.Popup->ClosePopup();
}

// Moves among the visible rows without wrapping. With five rows and none selected the index starts
// at -1, so Down gives 0 and Up gives -2, clamped to 0; Down on row 4 gives 5, clamped back to 4.
void MoveSelection(TCompletion& aCompletion, int aStep)
{
    TDuPlugin* list = aCompletion.Popup->DuWindow()->GetDuPluginByName(PopupList);
    TDuPlugin* selected = ListBoxEx_GetSelItem(list);
    std::vector<TDuPlugin*> rows;
    for (TDuPlugin* child = list->FirstChild(); child; child = child->NextSibling())
        if (child->IsVisible())
            rows.push_back(child);
    if (rows.empty())
        return;
    const auto at = std::find(rows.begin(), rows.end(), selected);
    int index = at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    index = std::clamp(index + aStep, 0, static_cast<int>(rows.size()) - 1);
    ListBoxEx_SelectItem(list, rows[static_cast<std::size_t>(index)]);
    if (TDuSkinWindow* window = TDuWindowManager::WindowOf(aCompletion.Popup))
        window->EnsureItemVisible(list, rows[static_cast<std::size_t>(index)]);
    aCompletion.Popup->DuWindow()->Invalidate();
}

// Takes the navigation keys typed into the edit while its popup is open.
class TCompletionKeys : public QObject
{
public:
    explicit TCompletionKeys(TCompletion& aCompletion) : FCompletion(aCompletion) {}

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override
    {
        // With no open popup the edit keeps all its keys.
        if (aEvent->type() != QEvent::KeyPress || !FCompletion.Popup || FCompletion.Popup->Closing())
            return false;
        auto* key = static_cast<QKeyEvent*>(aEvent);
        bool handled = true;
        GuardUiEntry("处理自动完成按键", [&] {
            switch (key->key()) {
            case Qt::Key_Escape:
                FCompletion.Popup->ClosePopup();
                break;
            case Qt::Key_Up:
                MoveSelection(FCompletion, -1);
                break;
            case Qt::Key_Down:
                MoveSelection(FCompletion, 1);
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter: {
                TDuPlugin* list = FCompletion.Popup->DuWindow()->GetDuPluginByName(PopupList);
                TDuPlugin* selected = ListBoxEx_GetSelItem(list);
                // Without a chosen item the edit takes the Enter itself (the recipient editor
                // makes its chip of what was typed).
                if (selected) {
                    Choose(FCompletion, selected, false);
                } else {
                    FCompletion.Popup->ClosePopup();
                    handled = false;
                }
                break;
            }
            default:
                handled = false;
            }
        });
        // True withholds the key from the edit, so Up, Down and Esc do not act there as well.
        return handled;
    }

private:
    TCompletion& FCompletion;
};

void Show(TCompletion& aCompletion, QWidget* aOwner, TDuPlugin* aEdit, bool aAddressList)
{
    const int n = static_cast<int>(aCompletion.Items.size());
    // Three items give 60 in either list; five give 100 in both, and twelve give 200 for addresses
    // but 100 for names. A height of 0 is never applied, since both paths below return when there
    // are no items.
    const int height = aAddressList ? (n <= 10 ? 20 * n : 200) : (n <= 4 ? 20 * n : 100);
    if (aCompletion.Popup && !aCompletion.Popup->Closing() && aCompletion.Edit == aEdit) {
        // An open name list keeps its old rows here, while the address list closes.
        if (n == 0) {
            if (aAddressList)
                aCompletion.Popup->ClosePopup();
            return;
        }
        Fill(aCompletion);
        aCompletion.Popup->resize(aAddressList ? 350 : aCompletion.Popup->width(), height);
        return;
    }
    // Has to precede the assignments below: the callback of the old popup removes its key filter
    // from the old EditWidget and clears Edit, which would otherwise hit the new values.
    if (aCompletion.Popup)
        aCompletion.Popup->ClosePopup();
    if (n == 0 || !aEdit || !aOwner)
        return;
    aCompletion.Edit = aEdit;
    aCompletion.EditWidget = aEdit->Widget();
    aCompletion.SelectAllOnClick = !aAddressList;
    auto* popup = new TDuPopup(aOwner, PopupWindow);
    aCompletion.Popup = popup;
    auto* keys = new TCompletionKeys(aCompletion);
    // The popup owns the filter. The close callback can still use it, because it runs before the
    // popup's children are deleted.
    keys->setParent(popup);
    if (aCompletion.EditWidget)
        aCompletion.EditWidget->installEventFilter(keys);
    TCompletion* completion = &aCompletion;
    popup->SetOnClosed([completion, keys] {
        if (completion->EditWidget)
            completion->EditWidget->removeEventFilter(keys);
        completion->Edit = nullptr;
    });
    popup->DuWindow()->RegisterDuPluginNotifyEvent(
        PopupList, dnListSelChange, [completion, aAddressList](TDuPlugin*, TDuNotify* aNotify) {
            // A click on an item chooses it; the keys only move the selection, raising nothing.
            Choose(*completion, reinterpret_cast<TDuPlugin*>(aNotify->lParam), !aAddressList);
        });
    Fill(aCompletion);
    // An edit with top 100 and height 24 has bottom() 123, so the list starts at 124, or ends at
    // 100 when it has to go above.
    const QRect edit = DuPluginScreenRect(aOwner, aEdit);
    const int width = aAddressList ? 350 : edit.width();
    popup->ShowAt(QPoint(edit.left(), edit.bottom() + 1), QSize(width, height), edit.top());
}

} // namespace

void SetAddressListItems(const std::vector<std::string>& aItems)
{
    AddressCompletion().Items = aItems;
}

void SetNameListItems(const std::vector<std::string>& aItems)
{
    NameCompletion().Items = aItems;
}

void ShowAddressListWnd(QWidget* aOwner, TDuPlugin* aEdit)
{
    Show(AddressCompletion(), aOwner, aEdit, true);
}

void ShowNameListWnd(QWidget* aOwner, TDuPlugin* aEdit)
{
    Show(NameCompletion(), aOwner, aEdit, false);
}

TDuPopup* AddressListWnd()
{
    TDuPopup* popup = AddressCompletion().Popup;
    // A popup waiting for its deferred deletion counts as closed.
    return popup && !popup->Closing() ? popup : nullptr;
}

TDuPopup* NameListWnd()
{
    TDuPopup* popup = NameCompletion().Popup;
    return popup && !popup->Closing() ? popup : nullptr;
}
