/*
 * Implements the nodes of the plugin tree: their kind names, setters, tree walks and geometry.
 * Setters that change only the look end in Redraw; those that change place or visibility end in
 * MarkDirty, which flags the plugin and its parent and tells the window. The new rectangles are
 * not computed there: Rect has the window lay out the parent when somebody asks, and WindowRect
 * adds up the ancestors. A plugin without a window keeps its data but asks for no layout or
 * repaint.
 */
#include "Ui/Skin/DuPlugin.h"

#include "Ui/Skin/DuSkinWindow.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <cstring>
#include <unordered_set>

namespace {

struct TKindName
{
    TDuKind Kind;
    const char* Name;
};

// Both lookups below read this table, so a kind missing here has the name "" and cannot be found
// by name. Some names differ from their enumerators: Panel is "impanelnode", MenuItem is "item".
constexpr TKindName KindNames[] = {
    {TDuKind::Window, "window"},       {TDuKind::Static, "static"},     {TDuKind::Button, "button"},
    {TDuKind::Picture, "picture"},     {TDuKind::CheckBox, "checkbox"}, {TDuKind::Radio, "radio"},
    {TDuKind::TabButton, "tabbutton"}, {TDuKind::Layout, "layout"},     {TDuKind::ListBoxEx, "listboxex"},
    {TDuKind::Panel, "impanelnode"},   {TDuKind::Edit, "edit"},         {TDuKind::ComboBox, "combobox"},
    {TDuKind::HwndObj, "hwndobj"},     {TDuKind::Progress, "progress"}, {TDuKind::ReportView, "reportview"},
    {TDuKind::Menu, "menu"},           {TDuKind::MenuItem, "item"},     {TDuKind::Separator, "separator"},
};

} // namespace

const char* DuKindName(TDuKind aKind)
{
    for (const TKindName& entry : KindNames)
        if (entry.Kind == aKind)
            return entry.Name;
    return "";
}

bool DuKindFromName(const std::string& aName, TDuKind& aKind)
{
    // aKind is left untouched when the name is unknown.
    for (const TKindName& entry : KindNames)
        if (aName == entry.Name) {
            aKind = entry.Kind;
            return true;
        }
    return false;
}

bool DuKindHasWidget(TDuKind aKind)
{
    return aKind == TDuKind::Edit || aKind == TDuKind::ComboBox || aKind == TDuKind::HwndObj ||
           aKind == TDuKind::Progress || aKind == TDuKind::ReportView;
}

bool DuKindTakesFocus(TDuKind aKind)
{
    switch (aKind) {
    case TDuKind::Button:
    case TDuKind::CheckBox:
    case TDuKind::Radio:
    case TDuKind::TabButton:
    case TDuKind::Edit:
    case TDuKind::ComboBox:
    case TDuKind::ListBoxEx:
        return true;
    default:
        return false;
    }
}

const std::string* DuIntern(std::string_view aName)
{
    // The pool is never deleted and its elements do not move when it grows, so an interned pointer
    // stays valid for the whole run.
    static std::unordered_set<std::string>* pool = new std::unordered_set<std::string>();
    return &*pool->emplace(aName).first;
}

TDuPlugin::TDuPlugin(TDuKind aKind, std::string aName) : FKind(aKind), FName(std::move(aName))
{
    // The accessors dereference these pointers without a test, so they must point to a string from
    // the start.
    FStyle = FImage = FAction = FGroup = DuIntern("");
}

const std::string& TDuPlugin::ToolTip() const
{
    static const std::string none;
    return FExtra ? FExtra->ToolTip : none;
}

void TDuPlugin::SetToolTip(const std::string& aText)
{
    // Clearing a tip on a plugin without extra data must not allocate that data.
    if (!aText.empty() || FExtra)
        Extra().ToolTip = aText;
}

TDuPlugin::~TDuPlugin()
{
    // The next pointer is read before the child is freed. The plugin does not unlink itself from
    // its parent or siblings; whoever deletes a single plugin must do that.
    TDuPlugin* child = FFirst;
    while (child) {
        TDuPlugin* next = child->FNext;
        delete child;
        child = next;
    }
    if (FExtra && FExtra->Widget) {
        // The widget's last events (losing the focus) must not reach a plugin that is going away.
        FExtra->Widget->setProperty("duPlugin", QVariant());
        delete FExtra->Widget.data();
    }
}

TDuPluginExtra& TDuPlugin::Extra()
{
    if (!FExtra)
        FExtra = std::make_unique<TDuPluginExtra>();
    return *FExtra;
}

void TDuPlugin::SetStyle(const std::string& aStyle)
{
    if (*FStyle == aStyle)
        return;
    FStyle = DuIntern(aStyle);
    Redraw();
}

void TDuPlugin::SetText(const std::string& aText)
{
    // The edit is compared by its own contents, since typing can change it without touching FText.
    // It is therefore updated even when FText already equals aText.
    if (auto* edit = qobject_cast<QLineEdit*>(Widget())) {
        const QString text = QString::fromStdString(aText);
        if (edit->text() != text)
            edit->setText(text); // setText raises no textEdited: no notification
    }
    if (FText == aText)
        return;
    FText = aText;
    Redraw();
}

void TDuPlugin::SetImage(const std::string& aImage)
{
    if (*FImage == aImage)
        return;
    FImage = DuIntern(aImage);
    Redraw();
}

void TDuPlugin::MarkDirty()
{
    FLayoutDirty = true;
    if (FParent) {
        // The parent's layout places this plugin, so it is stale too, along with any item offsets
        // it keeps. Higher ancestors are not flagged.
        FParent->FLayoutDirty = true;
        if (FParent->FExtra)
            FParent->FExtra->ItemsDirty = true;
    }
    if (FWindow) {
        FWindow->WidgetsChanged();
        FWindow->InvalidateAll();
    }
}

void TDuPlugin::SetVisible(bool aVisible)
{
    if (FVisible == aVisible)
        return;
    FVisible = aVisible;
    MarkDirty();
}

void TDuPlugin::SetEnabled(bool aEnabled)
{
    if (FEnabled == aEnabled)
        return;
    FEnabled = aEnabled;
    // The real widget has its own enabled state, which must follow the plugin's.
    if (QWidget* widget = Widget())
        widget->setEnabled(aEnabled);
    Redraw();
}

void TDuPlugin::SetChecked(bool aChecked)
{
    if (FChecked == aChecked)
        return;
    FChecked = aChecked;
    Redraw();
}

bool TDuPlugin::IsFocusable() const
{
    return FEnabled && DuKindTakesFocus(FKind);
}

bool TDuPlugin::IsFocused() const
{
    return FWindow && FWindow->Focus() == this;
}

bool TDuPlugin::IsShown() const
{
    for (const TDuPlugin* plugin = this; plugin; plugin = plugin->FParent)
        if (!plugin->IsVisible())
            return false;
    return true;
}

bool TDuPlugin::IsActive() const
{
    const TDuPlugin* hover = FWindow ? FWindow->Hover() : nullptr;
    return hover && (hover == this || IsAncestorOf(hover));
}

QRect TDuPlugin::Rect() const
{
    // A root has no parent to lay it out, so its stored rectangle is returned as it is.
    if (FParent && FWindow)
        FWindow->EnsureLaidOut(FParent);
    return FRect;
}

QRect TDuPlugin::WindowRect() const
{
    QRect rect = Rect();
    for (const TDuPlugin* parent = FParent; parent; parent = parent->FParent) {
        // Each ancestor adds its position, less its scroll position if it scrolls: a row at top
        // 120 in a list at top 40, scrolled by 100, moves by 40 - 100 and ends at 60.
        QPoint offset = parent->Rect().topLeft();
        if (parent->IsScrollable())
            offset.ry() -= parent->FExtra->ScrollPos;
        rect.translate(offset);
    }
    return rect;
}

void TDuPlugin::SetLeft(int aValue)
{
    FGeo.Left = aValue;
    FGeo.HasLeft = true;
    // The width is fixed before the right anchor goes. Otherwise a plugin stretched between two
    // edges would be left without a width and fill the rest of the parent.
    if (FGeo.HasRight && !FGeo.HasWidth) {
        FGeo.Width = Width();
        FGeo.HasWidth = true;
    }
    FGeo.HasRight = false;
    MarkDirty();
}

void TDuPlugin::SetTop(int aValue)
{
    FGeo.Top = aValue;
    FGeo.HasTop = true;
    // The height is fixed for the same reason as the width in SetLeft.
    if (FGeo.HasBottom && !FGeo.HasHeight) {
        FGeo.Height = Height();
        FGeo.HasHeight = true;
    }
    FGeo.HasBottom = false;
    MarkDirty();
}

void TDuPlugin::SetRight(int aValue)
{
    // The left edge is read before the geometry changes and then stays put. With left 30, a value
    // of 100 gives width 70 and a value of 20 gives width 0. Dropping the right anchor means the
    // plugin no longer follows the parent's right edge.
    const int left = Left();
    FGeo.Left = left;
    FGeo.HasLeft = true;
    FGeo.Width = std::max(0, aValue - left);
    FGeo.HasWidth = true;
    FGeo.HasRight = false;
    MarkDirty();
}

void TDuPlugin::SetWidth(int aValue)
{
    if (FGeo.HasRight && !FGeo.HasLeft) {
        // anchored to the right edge: keep the right margin
    } else {
        // With left and right both given, a fixed width would conflict with the right margin, so
        // the left edge wins.
        FGeo.HasRight = false;
    }
    FGeo.Width = std::max(0, aValue);
    FGeo.HasWidth = true;
    MarkDirty();
}

void TDuPlugin::SetHeight(int aValue)
{
    // Only a plugin anchored to the bottom alone keeps its bottom margin and grows upwards.
    if (!(FGeo.HasBottom && !FGeo.HasTop))
        FGeo.HasBottom = false;
    FGeo.Height = std::max(0, aValue);
    FGeo.HasHeight = true;
    MarkDirty();
}

void TDuPlugin::Relayout()
{
    MarkDirty();
}

void TDuPlugin::Redraw()
{
    if (FWindow)
        FWindow->Invalidate(this);
}

bool TDuPlugin::IsAncestorOf(const TDuPlugin* aOther) const
{
    // The walk starts at the parent, so a plugin is not its own ancestor.
    for (const TDuPlugin* plugin = aOther ? aOther->FParent : nullptr; plugin; plugin = plugin->FParent)
        if (plugin == this)
            return true;
    return false;
}

int TDuPlugin::ChildCount() const
{
    int count = 0;
    for (const TDuPlugin* child = FFirst; child; child = child->FNext)
        ++count;
    return count;
}

TDuPlugin* TDuPlugin::OwnerScroller() const
{
    for (TDuPlugin* parent = FParent; parent; parent = parent->FParent)
        if (parent->IsScrollable())
            return parent;
    return nullptr;
}

TDuPlugin* TDuPlugin::OwnerList(TDuPlugin** aItem) const
{
    // item trails parent by one step, so when the list is reached it holds the list's direct
    // child, which may be this plugin itself.
    const TDuPlugin* item = this;
    for (TDuPlugin* parent = FParent; parent; parent = parent->FParent) {
        if (parent->IsList()) {
            if (aItem)
                *aItem = const_cast<TDuPlugin*>(item);
            return parent;
        }
        item = parent;
    }
    if (aItem)
        *aItem = nullptr;
    return nullptr;
}
