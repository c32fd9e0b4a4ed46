#pragma once

#include "Ui/Skin/DuPlugin.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QWidget;
class TDuCanvas;
class TDuResManager;
class TDuWindowManager;

// A deep copy of a plugin tree, every name followed by the suffix; templates below the top stay templates.
std::unique_ptr<TDuPlugin> DuCopyTree(const TDuPlugin* aSource, const std::string& aSuffix,
                                      bool aKeepTemplate);
// Appends a child (used while a tree is read).
void DuAppendChild(TDuPlugin* aParent, std::unique_ptr<TDuPlugin> aChild);

// One window's plugin tree, bound to a native window: the name index, focus, hover and press,
// list selection, the real widgets over their plugins, and the notifications raised to the window.
class TDuSkinWindow
{
public:
    using TNotifyHandler = std::function<void(TDuPlugin*, TDuNotify&)>;

    // Takes the tree over; aHost may be nil (a menu window, a tree under test).
    TDuSkinWindow(TDuWindowManager* aManager, std::unique_ptr<TDuPlugin> aRoot, QWidget* aHost);
    ~TDuSkinWindow();
    TDuSkinWindow(const TDuSkinWindow&) = delete;
    TDuSkinWindow& operator=(const TDuSkinWindow&) = delete;

    TDuWindowManager* Manager() const { return FManager; }
    const TDuResManager& Resources() const;
    TDuPlugin* Root() const { return FRoot.get(); }
    QWidget* Host() const { return FHost; }
    TDuCanvas* Canvas() const { return FCanvas; }
    void SetCanvas(TDuCanvas* aCanvas) { FCanvas = aCanvas; }
    // The load-time position of the style window (-1: centred on the screen).
    int LoadLeft() const { return FLoadLeft; }
    int LoadTop() const { return FLoadTop; }
    void SetLoadPosition(int aLeft, int aTop)
    {
        FLoadLeft = aLeft;
        FLoadTop = aTop;
    }

    // O(1) by name, the items of this window's menu windows included; nil when absent.
    TDuPlugin* Find(const std::string& aName) const;
    std::size_t PluginCount() const { return FIndex.size(); }
    // Copies the template with all its descendants under aParent (nil: the template's parent), right
    // after aPrev (nil: as the last child); every copied name gets the decimal suffix. Nil when the
    // template or the parent belongs to another window, or aPrev is not a child of the parent.
    TDuPlugin* Clone(TDuPlugin* aTemplate, TDuPlugin* aParent, TDuPlugin* aPrev, int aSuffix);
    // Removes the plugin with its descendants; the root cannot be deleted.
    bool Delete(TDuPlugin* aPlugin);

    TDuPlugin* Focus() const { return FFocus; }
    void SetFocus(TDuPlugin* aPlugin);
    TDuPlugin* Hover() const { return FHover; }
    TDuPlugin* Pressed() const { return FPressed; }
    void SetHover(TDuPlugin* aPlugin);
    void SetPressed(TDuPlugin* aPlugin) { FPressed = aPlugin; }

    // Lists: the selection. Selecting by code never notifies.
    static TDuPlugin* SelectedItem(TDuPlugin* aList);
    void SelectItem(TDuPlugin* aList, TDuPlugin* aItem);
    // Scrolls the list so the item is in view.
    void EnsureItemVisible(TDuPlugin* aList, TDuPlugin* aItem);
    void SetScrollPos(TDuPlugin* aList, int aPos);
    static int MaxScrollPos(TDuPlugin* aList);

    // Raises a notification on the plugin to the bound window (nothing when none is bound).
    void Notify(TDuPlugin* aPlugin, std::int32_t aCode, std::intptr_t aWParam = 0, std::intptr_t aLParam = 0);
    void SetNotifyHandler(TNotifyHandler aHandler) { FNotifyHandler = std::move(aHandler); }

    // Lays out and positions the real widgets now (normally done before the next paint).
    void Flush();
    void Invalidate(const TDuPlugin* aPlugin);
    void InvalidateAll();
    void WidgetsChanged();
    // Root size follows the canvas.
    void SetSize(QSize aSize);

    // --- Layout (used by the plugins and the canvas)
    void EnsureLaidOut(TDuPlugin* aContainer);
    // The deepest shown plugin at a point of the canvas.
    TDuPlugin* HitTest(QPoint aPoint);
    // List items whose rows meet the content range [aTop, aBottom).
    static void VisibleItems(TDuPlugin* aList, int aTop, int aBottom, std::size_t& aFirst, std::size_t& aEnd);

    // The plugins the keyboard reaches, in tree order.
    std::vector<TDuPlugin*> FocusChain();

    // Creates the real widget of a widget kind under the canvas (when there is one).
    void CreateWidget(TDuPlugin* aPlugin);

    // Counts deletions, so code that raised a notification can tell whether plugins went away.
    std::uint64_t DeleteCount() const { return FDeleteCount; }
    // True while code (not the user) changes focus: widgets raise nothing then.
    bool Silent() const { return FSilent; }

    // The instance of a menu window for this window, made on first use; its items notify this
    // window. Nil when the skin has no such menu window.
    TDuSkinWindow* MenuWindow(const std::string& aName);

private:
    void Adopt(TDuPlugin* aPlugin);
    void Forget(TDuPlugin* aPlugin);
    void SyncWidgets();

    TDuWindowManager* FManager;
    std::unique_ptr<TDuPlugin> FRoot;
    QPointer<QWidget> FHost;
    TDuCanvas* FCanvas = nullptr;
    // Keys view the plugins' own names, which never change.
    std::unordered_map<std::string_view, TDuPlugin*> FIndex;
    std::vector<TDuPlugin*> FWidgetPlugins;
    TDuPlugin* FFocus = nullptr;
    TDuPlugin* FHover = nullptr;
    TDuPlugin* FPressed = nullptr;
    TNotifyHandler FNotifyHandler;
    int FLoadLeft = -1;
    int FLoadTop = -1;
    std::unordered_map<std::string, std::unique_ptr<TDuSkinWindow>> FMenuWindows;
    std::uint64_t FDeleteCount = 0;
    bool FSilent = false;
    bool FWidgetsDirty = true;
    bool FFlushQueued = false;
};
