/*
 * Runs one skin window: a tree of plugins that is laid out, searched, changed and kept in step
 * with the Qt widgets embedded in it. Changes mark containers dirty, and EnsureLaidOut recomputes
 * them, parents first, when positions are next needed. TDuLayouter links, copies and places
 * plugins, while the window keeps the references from outside the tree: name index, widget list,
 * focus, hover and press. Adopt enters a plugin there and Forget takes it out, so Forget must run
 * before a plugin is freed. Embedded widgets are moved later by Flush, which WidgetsChanged
 * queues.
 */
#include "Ui/Skin/DuSkinWindow.h"

#include "Ui/Skin/DuCanvas.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QTimer>

#include <algorithm>

namespace {

// One axis of the anchoring rules of TDuGeometry.
void Place(int aExtent, bool aHasStart, int aStart, bool aHasSize, int aSize, bool aHasEnd, int aEnd,
           int& aPos, int& aLength)
{
    // Both edges without a size stretch the child: extent 200, start 10, end 20 give length 170.
    // An end without a start anchors to the far edge: size 50, end 20 give position 130. With
    // start, size and end all given, the end is ignored.
    if (aHasStart && aHasEnd && !aHasSize) {
        aPos = aStart;
        aLength = aExtent - aStart - aEnd;
    } else if (!aHasStart && aHasEnd) {
        aLength = aHasSize ? aSize : aExtent - aEnd;
        aPos = aExtent - aEnd - aLength;
    } else {
        aPos = aStart;
        aLength = aHasSize ? aSize : aExtent - aStart;
    }
    aLength = std::max(0, aLength);
}

} // namespace

// Friend of TDuPlugin: the copy reaches the private fields.
class TDuLayouter
{
public:
    // Fields are copied one by one, so a new one must be added here or clones and menus lose it.
    // Scroll position, selection, rectangle, window and widget are not carried over. Each named
    // plugin gets the suffix: "row" with a child "name" and suffix 7 gives "row7" and "name7".
    static std::unique_ptr<TDuPlugin> Copy(const TDuPlugin* aSource, const std::string& aSuffix,
                                           bool aKeepTemplate)
    {
        auto copy = std::make_unique<TDuPlugin>(
            aSource->FKind, aSource->FName.empty() ? std::string() : aSource->FName + aSuffix);
        copy->FStyle = aSource->FStyle;
        copy->FText = aSource->FText;
        copy->FImage = aSource->FImage;
        copy->FAction = aSource->FAction;
        copy->FGroup = aSource->FGroup;
        copy->FParam = aSource->FParam;
        copy->FGeo = aSource->FGeo;
        copy->FVisible = aSource->FVisible;
        copy->FEnabled = aSource->FEnabled;
        copy->FChecked = aSource->FChecked;
        copy->FCaption = aSource->FCaption;
        // Only the top plugin can lose its template mark; templates nested below it keep theirs.
        copy->FTemplate = aKeepTemplate && aSource->FTemplate;
        if (aSource->FExtra) {
            TDuPluginExtra& extra = copy->Extra();
            extra.Flow = aSource->FExtra->Flow;
            extra.Spacing = aSource->FExtra->Spacing;
            extra.Margins = aSource->FExtra->Margins;
            extra.Minimum = aSource->FExtra->Minimum;
            extra.Maximum = aSource->FExtra->Maximum;
            extra.Position = aSource->FExtra->Position;
            extra.Scrollable = aSource->FExtra->Scrollable;
            extra.Password = aSource->FExtra->Password;
            extra.Frameless = aSource->FExtra->Frameless;
            extra.ReadOnly = aSource->FExtra->ReadOnly;
            extra.ToolTip = aSource->FExtra->ToolTip;
        }
        for (const TDuPlugin* child = aSource->FFirst; child; child = child->FNext)
            Append(copy.get(), Copy(child, aSuffix, true).release());
        return copy;
    }

    static void Append(TDuPlugin* aParent, TDuPlugin* aChild)
    {
        InsertAfter(aParent, aParent->FLast, aChild);
    }

    // aPrev nil: as the first child.
    static void InsertAfter(TDuPlugin* aParent, TDuPlugin* aPrev, TDuPlugin* aChild)
    {
        // aPrev must be a child of aParent, and aChild must be linked nowhere. FNext is read from
        // the old neighbours before they are redirected.
        aChild->FParent = aParent;
        aChild->FPrev = aPrev;
        aChild->FNext = aPrev ? aPrev->FNext : aParent->FFirst;
        if (aChild->FNext) {
            aChild->FNext->FPrev = aChild;
        } else {
            aParent->FLast = aChild;
        }
        if (aPrev) {
            aPrev->FNext = aChild;
        } else {
            aParent->FFirst = aChild;
        }
        aParent->FLayoutDirty = true;
        if (aParent->FExtra)
            aParent->FExtra->ItemsDirty = true;
    }

    static void Unlink(TDuPlugin* aChild)
    {
        TDuPlugin* parent = aChild->FParent;
        if (aChild->FPrev) {
            aChild->FPrev->FNext = aChild->FNext;
        } else {
            parent->FFirst = aChild->FNext;
        }
        if (aChild->FNext) {
            aChild->FNext->FPrev = aChild->FPrev;
        } else {
            parent->FLast = aChild->FPrev;
        }
        aChild->FParent = aChild->FPrev = aChild->FNext = nullptr;
        parent->FLayoutDirty = true;
        if (parent->FExtra)
            parent->FExtra->ItemsDirty = true;
    }

    static void SetWindow(TDuPlugin* aPlugin, TDuSkinWindow* aWindow) { aPlugin->FWindow = aWindow; }
    // Child rectangles are relative to the parent's top left, so moving a plugin leaves its
    // children valid and only a new size makes it dirty.
    static void SetRect(TDuPlugin* aPlugin, const QRect& aRect)
    {
        if (aPlugin->FRect.size() != aRect.size())
            aPlugin->FLayoutDirty = true;
        aPlugin->FRect = aRect;
    }
    static bool Dirty(const TDuPlugin* aPlugin) { return aPlugin->FLayoutDirty; }
    static void ClearDirty(TDuPlugin* aPlugin) { aPlugin->FLayoutDirty = false; }

    // Places one level of children; a child whose size changes is marked dirty by SetRect and lays
    // out its own children later. A list stacks vertically whatever its Flow says.
    static void LayoutChildren(TDuPlugin* aContainer)
    {
        const QRect inner =
            QRect(QPoint(0, 0), aContainer->FRect.size())
                .marginsRemoved(aContainer->FExtra ? aContainer->FExtra->Margins : QMargins());
        const TDuFlow flow = aContainer->IsList() ? TDuFlow::Vertical
                             : aContainer->FExtra ? aContainer->FExtra->Flow
                                                  : TDuFlow::None;
        const int spacing = aContainer->FExtra ? aContainer->FExtra->Spacing : 0;
        TDuPluginExtra* list = aContainer->IsList() ? &aContainer->Extra() : nullptr;
        TDuPluginExtra* scroller = aContainer->IsScrollable() ? &aContainer->Extra() : nullptr;
        int bottom = inner.top();
        if (list) {
            list->Items.clear();
            list->ItemTops.clear();
        }
        int x = inner.left();
        int y = inner.top();
        int lineHeight = 0;
        bool any = false;
        for (TDuPlugin* child = aContainer->FFirst; child; child = child->FNext) {
            const TDuGeometry& geo = child->FGeo;
            if (flow == TDuFlow::None) {
                int left, width, top, height;
                Place(inner.width(), geo.HasLeft, geo.Left, geo.HasWidth, geo.Width, geo.HasRight, geo.Right,
                      left, width);
                Place(inner.height(), geo.HasTop, geo.Top, geo.HasHeight, geo.Height, geo.HasBottom,
                      geo.Bottom, top, height);
                SetRect(child, QRect(inner.left() + left, inner.top() + top, width, height));
                if (child->IsVisible())
                    bottom = std::max(bottom, inner.top() + top + height);
                continue;
            }
            // In a flow a hidden child takes no room and no spacing, and keeps its old rectangle.
            // Without a flow it is placed like the others.
            if (!child->IsVisible())
                continue;
            if (flow == TDuFlow::Vertical) {
                if (any)
                    y += spacing;
                int left, width;
                Place(inner.width(), geo.HasLeft, geo.Left, geo.HasWidth, geo.Width, geo.HasRight, geo.Right,
                      left, width);
                const int height = geo.HasHeight ? geo.Height : 0;
                SetRect(child, QRect(inner.left() + left, y + geo.Top, width, height));
                // Items and ItemTops run in parallel and hold visible rows only. VisibleItems does
                // a binary search on ItemTops, so it must stay ascending. Two rows of height 20
                // with spacing 4 have the tops 0 and 24.
                if (list) {
                    list->Items.push_back(child);
                    list->ItemTops.push_back(y);
                }
                y += geo.Top + height;
            } else {
                const int width = geo.HasWidth ? geo.Width : 0;
                // QRect::right() is the last pixel inside, hence the + 1. With width 100, spacing
                // 5 and children 45 wide, the second ends at 95 and stays; the third would end at
                // 145 and starts a new line. The first child never wraps, even when it is too
                // wide.
                if (flow == TDuFlow::Wrap && any && x + spacing + width > inner.right() + 1) {
                    x = inner.left();
                    y += lineHeight + spacing;
                    lineHeight = 0;
                } else if (any) {
                    x += spacing;
                }
                int top, height;
                Place(flow == TDuFlow::Wrap ? (geo.HasHeight ? geo.Height : 0) : inner.height(), geo.HasTop,
                      geo.Top, geo.HasHeight, geo.Height, geo.HasBottom, geo.Bottom, top, height);
                SetRect(child,
                        QRect(x + geo.Left, (flow == TDuFlow::Wrap ? y : inner.top()) + top, width, height));
                x += geo.Left + width;
                lineHeight = std::max(lineHeight, height + top);
            }
            any = true;
        }
        if (scroller) {
            if (flow == TDuFlow::Vertical)
                bottom = y;
            else if (flow != TDuFlow::None)
                bottom = y + lineHeight;
            // Content that shrinks pulls the scroll position back: 500 high in a box of 200 it may
            // reach 300, at 250 only 50. The top margin is already part of bottom.
            scroller->ContentHeight = bottom + scroller->Margins.bottom();
            scroller->ItemsDirty = false;
            scroller->ScrollPos = std::clamp(
                scroller->ScrollPos, 0, std::max(0, scroller->ContentHeight - aContainer->FRect.height()));
        }
        aContainer->FLayoutDirty = false;
    }
};

std::unique_ptr<TDuPlugin> DuCopyTree(const TDuPlugin* aSource, const std::string& aSuffix,
                                      bool aKeepTemplate)
{
    return TDuLayouter::Copy(aSource, aSuffix, aKeepTemplate);
}

// The links are raw pointers, so release hands the child over to the tree. The child gets no
// window and no index entry here; that is left to Adopt.
void DuAppendChild(TDuPlugin* aParent, std::unique_ptr<TDuPlugin> aChild)
{
    TDuLayouter::Append(aParent, aChild.release());
}

// Takes over the tree and adopts it. The root starts at 0,0 whatever its left and top say, and a
// missing size counts as 0 until SetSize.
TDuSkinWindow::TDuSkinWindow(TDuWindowManager* aManager, std::unique_ptr<TDuPlugin> aRoot, QWidget* aHost)
    : FManager(aManager), FRoot(std::move(aRoot)), FHost(aHost)
{
    Adopt(FRoot.get());
    const TDuGeometry& geo = FRoot->Geometry();
    TDuLayouter::SetRect(FRoot.get(),
                         QRect(0, 0, geo.HasWidth ? geo.Width : 0, geo.HasHeight ? geo.Height : 0));
}

// The handler goes first, so Notify drops whatever is raised while the tree is torn down. The tree
// goes while the other members still exist.
TDuSkinWindow::~TDuSkinWindow()
{
    FNotifyHandler = nullptr;
    FRoot.reset();
}

const TDuResManager& TDuSkinWindow::Resources() const
{
    return FManager->ResManager();
}

// Only menus already built by MenuWindow are searched, so a menu's items are not found before the
// menu was first asked for.
TDuPlugin* TDuSkinWindow::Find(const std::string& aName) const
{
    auto found = FIndex.find(std::string_view(aName));
    if (found != FIndex.end())
        return found->second;
    for (const auto& menu : FMenuWindows)
        if (TDuPlugin* item = menu.second->Find(aName))
            return item;
    return nullptr;
}

// Builds this window's own copy of a menu on first request and keeps it. The empty suffix leaves
// the names as they are in the template.
TDuSkinWindow* TDuSkinWindow::MenuWindow(const std::string& aName)
{
    if (auto found = FMenuWindows.find(aName); found != FMenuWindows.end())
        return found->second.get();
    const TDuPlugin* source = FManager->MenuWindowTemplate(aName);
    if (!source)
        return nullptr;
    auto menu = std::make_unique<TDuSkinWindow>(FManager, DuCopyTree(source, std::string(), true), nullptr);
    // The handler is looked up when a notice arrives, so one set later also counts. Capturing this
    // works because the window owns the menu.
    menu->SetNotifyHandler([this](TDuPlugin* aPlugin, TDuNotify& aNotify) {
        if (FNotifyHandler) {
            TNotifyHandler handler = FNotifyHandler;
            handler(aPlugin, aNotify);
        }
    });
    return FMenuWindows.emplace(aName, std::move(menu)).first->second.get();
}

// Must run for a subtree that enters the window, after its children are linked. The index key is a
// string_view and owns no characters, so a name must not change while it is indexed.
void TDuSkinWindow::Adopt(TDuPlugin* aPlugin)
{
    TDuLayouter::SetWindow(aPlugin, this);
    if (!aPlugin->Name().empty())
        FIndex.emplace(std::string_view(aPlugin->Name()), aPlugin);
    if (DuKindHasWidget(aPlugin->Kind())) {
        FWidgetPlugins.push_back(aPlugin);
        if (FCanvas)
            FCanvas->MakeWidget(aPlugin);
    }
    for (TDuPlugin* child = aPlugin->FirstChild(); child; child = child->NextSibling())
        Adopt(child);
}

void TDuSkinWindow::CreateWidget(TDuPlugin* aPlugin)
{
    if (FCanvas && DuKindHasWidget(aPlugin->Kind()) && !aPlugin->Widget())
        FCanvas->MakeWidget(aPlugin);
}

// Undoes Adopt for a whole subtree, children first. Run it while the subtree is still linked,
// because the owning list is looked up from the plugin.
void TDuSkinWindow::Forget(TDuPlugin* aPlugin)
{
    for (TDuPlugin* child = aPlugin->FirstChild(); child; child = child->NextSibling())
        Forget(child);
    // With duplicate names the entry may belong to another plugin, so it is erased only when it
    // points to this one.
    if (auto found = FIndex.find(std::string_view(aPlugin->Name()));
        found != FIndex.end() && found->second == aPlugin)
        FIndex.erase(found);
    if (FFocus == aPlugin)
        FFocus = nullptr;
    if (FHover == aPlugin)
        FHover = nullptr;
    if (FPressed == aPlugin)
        FPressed = nullptr;
    if (DuKindHasWidget(aPlugin->Kind()))
        FWidgetPlugins.erase(std::remove(FWidgetPlugins.begin(), FWidgetPlugins.end(), aPlugin),
                             FWidgetPlugins.end());
    // A selection that goes away is cleared, so the next selection notice carries no dangling item.
    TDuPlugin* item = nullptr;
    if (TDuPlugin* list = aPlugin->OwnerList(&item);
        list && list->ExtraOrNull() && list->Extra().Selected == aPlugin)
        list->Extra().Selected = nullptr;
}

// A nil aParent means the template's own parent, a nil aPrev the end of the children. Returns nil
// when template or parent belongs to another window, the target lies in the template itself, or
// aPrev is no child of the target. Suffix 3 turns "row" into "row3".
TDuPlugin* TDuSkinWindow::Clone(TDuPlugin* aTemplate, TDuPlugin* aParent, TDuPlugin* aPrev, int aSuffix)
{
    if (!aTemplate || aTemplate->Window() != this)
        return nullptr;
    TDuPlugin* parent = aParent ? aParent : aTemplate->Parent();
    if (!parent || parent->Window() != this || parent == aTemplate || aTemplate->IsAncestorOf(parent))
        return nullptr;
    if (aPrev && aPrev->Parent() != parent)
        return nullptr;
    std::unique_ptr<TDuPlugin> copy = TDuLayouter::Copy(aTemplate, std::to_string(aSuffix), false);
    TDuPlugin* plugin = copy.release();
    TDuLayouter::InsertAfter(parent, aPrev ? aPrev : parent->LastChild(), plugin);
    Adopt(plugin);
    WidgetsChanged();
    InvalidateAll();
    return plugin;
}

bool TDuSkinWindow::Delete(TDuPlugin* aPlugin)
{
    if (!aPlugin || aPlugin->Window() != this || aPlugin == FRoot.get())
        return false;
    Forget(aPlugin);
    // A selected item may lie inside the deleted subtree, and outer lists can hold one too, so
    // every ancestor is checked. This must come before Unlink, which cuts the parent link.
    for (TDuPlugin* parent = aPlugin->Parent(); parent; parent = parent->Parent())
        if (parent->IsList() && parent->ExtraOrNull() && aPlugin->IsAncestorOf(parent->Extra().Selected))
            parent->Extra().Selected = nullptr;
    TDuLayouter::Unlink(aPlugin);
    delete aPlugin;
    ++FDeleteCount;
    WidgetsChanged();
    InvalidateAll();
    return true;
}

// A plugin without a widget gets the keyboard through the canvas, and FFocus tells which one it
// is. FFocus is set first because setFocus can run event handlers before it returns.
void TDuSkinWindow::SetFocus(TDuPlugin* aPlugin)
{
    if (aPlugin && aPlugin->Window() != this)
        return;
    FFocus = aPlugin;
    // Focus set by code raises no notification.
    FSilent = true;
    if (QWidget* widget = aPlugin ? aPlugin->Widget() : nullptr) {
        widget->setFocus(Qt::OtherFocusReason);
    } else if (FCanvas) {
        FCanvas->setFocus(Qt::OtherFocusReason);
    }
    FSilent = false;
    InvalidateAll();
}

void TDuSkinWindow::SetHover(TDuPlugin* aPlugin)
{
    if (FHover == aPlugin)
        return;
    FHover = aPlugin;
    InvalidateAll();
}

TDuPlugin* TDuSkinWindow::SelectedItem(TDuPlugin* aList)
{
    if (!aList || !aList->IsList() || !aList->ExtraOrNull())
        return nullptr;
    return aList->Extra().Selected;
}

void TDuSkinWindow::SelectItem(TDuPlugin* aList, TDuPlugin* aItem)
{
    if (!aList || !aList->IsList() || (aItem && aItem->Parent() != aList))
        return;
    aList->Extra().Selected = aItem;
    InvalidateAll();
}

void TDuSkinWindow::EnsureItemVisible(TDuPlugin* aList, TDuPlugin* aItem)
{
    if (!aList || !aItem || aItem->Parent() != aList)
        return;
    EnsureLaidOut(aList);
    // Item rectangles do not include the scroll offset. In a list 100 high at position 0, an item
    // at 120 with height 20 ends at 140, so the position becomes 40. QRect::bottom() is the last
    // row inside, hence the + 1.
    const QRect item = aItem->Rect();
    const int height = aList->Height();
    int pos = aList->Extra().ScrollPos;
    if (item.top() < pos)
        pos = item.top();
    else if (item.bottom() + 1 > pos + height)
        pos = item.bottom() + 1 - height;
    SetScrollPos(aList, pos);
}

int TDuSkinWindow::MaxScrollPos(TDuPlugin* aList)
{
    if (!aList || !aList->IsScrollable())
        return 0;
    aList->Window()->EnsureLaidOut(aList);
    return std::max(0, aList->Extra().ContentHeight - aList->Height());
}

void TDuSkinWindow::SetScrollPos(TDuPlugin* aList, int aPos)
{
    if (!aList || !aList->IsScrollable())
        return;
    // MaxScrollPos lays the list out first, and that may itself pull ScrollPos back, so the
    // comparison below sees a current value.
    const int pos = std::clamp(aPos, 0, MaxScrollPos(aList));
    if (aList->Extra().ScrollPos == pos)
        return;
    aList->Extra().ScrollPos = pos;
    WidgetsChanged();
    InvalidateAll();
}

void TDuSkinWindow::Notify(TDuPlugin* aPlugin, std::int32_t aCode, std::intptr_t aWParam,
                           std::intptr_t aLParam)
{
    if (!aPlugin || !FNotifyHandler || FSilent)
        return;
    TDuNotify notify{aCode, aWParam, aLParam};
    // The handler may be replaced or the window torn down while it runs: call a copy.
    TNotifyHandler handler = FNotifyHandler;
    handler(aPlugin, notify);
}

// Ancestors come first, because laying out a parent can resize this container and so make it
// dirty. Siblings and deeper containers are not laid out here.
void TDuSkinWindow::EnsureLaidOut(TDuPlugin* aContainer)
{
    if (aContainer->Parent())
        EnsureLaidOut(aContainer->Parent());
    if (TDuLayouter::Dirty(aContainer) || (aContainer->IsScrollable() && aContainer->Extra().ItemsDirty))
        TDuLayouter::LayoutChildren(aContainer);
}

void TDuSkinWindow::SetSize(QSize aSize)
{
    TDuLayouter::SetRect(FRoot.get(), QRect(QPoint(0, 0), aSize));
    WidgetsChanged();
    InvalidateAll();
}

// Gives a half-open index range. With tops 0, 24 and 48, the span 30 to 50 gives 1 to 3, so rows 1
// and 2. The first row may end in the spacing above aTop, so its rectangle still needs checking.
// An empty list gives 0 and 0.
void TDuSkinWindow::VisibleItems(TDuPlugin* aList, int aTop, int aBottom, std::size_t& aFirst,
                                 std::size_t& aEnd)
{
    aList->Window()->EnsureLaidOut(aList);
    const TDuPluginExtra& extra = aList->Extra();
    const std::vector<int>& tops = extra.ItemTops;
    // The first item whose bottom lies below aTop: items before the one starting after aTop.
    auto first = std::upper_bound(tops.begin(), tops.end(), aTop);
    aFirst = first == tops.begin() ? 0 : static_cast<std::size_t>(first - tops.begin() - 1);
    auto end = std::lower_bound(tops.begin(), tops.end(), aBottom);
    aEnd = static_cast<std::size_t>(end - tops.begin());
}

namespace {

// The point is in the parent's coordinates. A plugin that contains it but has no child there
// returns itself, so a gap between two rows gives the list.
TDuPlugin* HitIn(TDuSkinWindow& aWindow, TDuPlugin* aPlugin, QPoint aPoint)
{
    if (!aPlugin->IsVisible() || aPlugin->Kind() == TDuKind::Menu)
        return nullptr;
    const QRect rect = aPlugin->Rect();
    if (!rect.contains(aPoint))
        return nullptr;
    QPoint local = aPoint - rect.topLeft();
    // Must come before ScrollPos is read, as the layout can clamp it.
    aWindow.EnsureLaidOut(aPlugin);
    if (aPlugin->IsList()) {
        local.ry() += aPlugin->Extra().ScrollPos;
        std::size_t first = 0, end = 0;
        // The span is one pixel high, so only the row at that height is tested and not the whole
        // list.
        TDuSkinWindow::VisibleItems(aPlugin, local.y(), local.y() + 1, first, end);
        const auto& items = aPlugin->Extra().Items;
        for (std::size_t i = first; i < end && i < items.size(); ++i)
            if (TDuPlugin* hit = HitIn(aWindow, items[i], local))
                return hit;
        return aPlugin;
    }
    if (aPlugin->IsScrollable())
        local.ry() += aPlugin->Extra().ScrollPos;
    // Runs backwards, so the later of two overlapping siblings wins.
    for (TDuPlugin* child = aPlugin->LastChild(); child; child = child->PreSibling())
        if (TDuPlugin* hit = HitIn(aWindow, child, local))
            return hit;
    return aPlugin;
}

void CollectFocusable(TDuPlugin* aPlugin, std::vector<TDuPlugin*>& aChain)
{
    if (!aPlugin->IsVisible() || aPlugin->Kind() == TDuKind::Menu)
        return;
    if (aPlugin->IsFocusable())
        aChain.push_back(aPlugin);
    if (aPlugin->IsList())
        return; // the list is one stop; its rows are walked with the arrow keys
    for (TDuPlugin* child = aPlugin->FirstChild(); child; child = child->NextSibling())
        CollectFocusable(child, aChain);
}

} // namespace

TDuPlugin* TDuSkinWindow::HitTest(QPoint aPoint)
{
    return HitIn(*this, FRoot.get(), aPoint);
}

std::vector<TDuPlugin*> TDuSkinWindow::FocusChain()
{
    std::vector<TDuPlugin*> chain;
    CollectFocusable(FRoot.get(), chain);
    return chain;
}

void TDuSkinWindow::Invalidate(const TDuPlugin* aPlugin)
{
    (void)aPlugin;
    // The whole canvas: working out one plugin's rectangle would lay out a list that is being filled.
    InvalidateAll();
}

void TDuSkinWindow::InvalidateAll()
{
    if (FCanvas)
        FCanvas->update();
}

// Changes made in one go share one flush: cloning 100 rows queues a single timer, which fires back
// in the event loop. The canvas is the timer's context object, so no call arrives once it is
// destroyed.
void TDuSkinWindow::WidgetsChanged()
{
    FWidgetsDirty = true;
    if (FFlushQueued || !FCanvas || FWidgetPlugins.empty())
        return;
    FFlushQueued = true;
    QTimer::singleShot(0, FCanvas, [this] {
        // Cleared first, so changes made during Flush can queue another one.
        FFlushQueued = false;
        Flush();
    });
}

void TDuSkinWindow::Flush()
{
    // A hidden host gets its resize event only when shown: follow its size now.
    if (FHost && FCanvas && (FCanvas->size() != FHost->size() || FRoot->Rect().size() != FHost->size())) {
        FCanvas->setGeometry(FHost->rect());
        SetSize(FHost->size());
    }
    EnsureLaidOut(FRoot.get());
    if (FWidgetsDirty)
        SyncWidgets();
}

void TDuSkinWindow::SyncWidgets()
{
    // Cleared before the loop, so a change raised by moving a widget sets it again and is not
    // lost.
    FWidgetsDirty = false;
    for (TDuPlugin* plugin : FWidgetPlugins) {
        QWidget* widget = plugin->Widget();
        if (!widget)
            continue;
        bool shown = plugin->IsShown();
        const QRect rect = plugin->WindowRect();
        // Inside a list or scrolling box a widget shows only while its whole rectangle is in view.
        for (TDuPlugin* scroller = plugin->OwnerScroller(); scroller && shown;
             scroller = scroller->OwnerScroller())
            shown = scroller->WindowRect().contains(rect);
        // The rectangle is set before the widget is shown, so it does not appear at its old place.
        // In a box showing 0 to 99, an edit from 90 to 109 is hidden although half of it is in
        // view.
        widget->setGeometry(rect);
        widget->setVisible(shown);
    }
}
