#pragma once

#include "Ui/Skin/DuTypes.h"

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TDuSkinWindow;

// The one copy of a name in the pool of style, image, action and group names (UI thread only).
const std::string* DuIntern(std::string_view aName);

// Where a plugin lies in its parent. Horizontally: left and right given stretch the plugin between
// them; right and width without left anchor it to the right edge; a missing width fills the rest.
// The same vertically with top, bottom and height.
struct TDuGeometry
{
    int Left = 0, Top = 0, Width = 0, Height = 0, Right = 0, Bottom = 0;
    bool HasLeft = false, HasTop = false, HasWidth = false, HasHeight = false, HasRight = false,
         HasBottom = false;
};

// How a container places its visible children: at their own geometry, or one after the other.
enum class TDuFlow
{
    None,
    Vertical,
    Horizontal,
    Wrap, // left to right, wrapping into a new line
};

// What only lists, containers and widget kinds carry.
struct TDuPluginExtra
{
    // Containers and lists.
    TDuFlow Flow = TDuFlow::None;
    int Spacing = 0;
    QMargins Margins;
    // Containers that scroll their content vertically (lists always do).
    bool Scrollable = false;
    // Edits.
    bool Password = false;
    bool ReadOnly = false;
    bool Frameless = false; // an edit inside a field that draws the frame
    // Lists: the selected item, the scroll position and the item offsets laid out last.
    class TDuPlugin* Selected = nullptr;
    int ScrollPos = 0;
    int ContentHeight = 0;
    std::vector<class TDuPlugin*> Items; // visible items in order, with their tops
    std::vector<int> ItemTops;
    bool ItemsDirty = true;
    // Progress.
    int Minimum = 0, Maximum = 100, Position = 0;
    std::string ToolTip;
    // Widget kinds: the real widget over the plugin's rectangle.
    QPointer<QWidget> Widget;
};

// One node of a window's plugin tree: plain data painted by the window's canvas. Plugins are made
// and freed by their window only (load, clone, delete); everything else borrows them.
class TDuPlugin
{
public:
    TDuPlugin(TDuKind aKind, std::string aName);
    ~TDuPlugin();
    TDuPlugin(const TDuPlugin&) = delete;
    TDuPlugin& operator=(const TDuPlugin&) = delete;

    TDuKind Kind() const { return FKind; }
    const char* KindName() const { return DuKindName(FKind); }
    const std::string& Name() const { return FName; }
    TDuSkinWindow* Window() const { return FWindow; }

    // Setters redraw and never notify.
    const std::string& Style() const { return *FStyle; }
    void SetStyle(const std::string& aStyle);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& aText);
    const std::string& Image() const { return *FImage; }
    void SetImage(const std::string& aImage);
    const std::string& ToolTip() const;
    void SetToolTip(const std::string& aText);
    std::intptr_t Param() const { return FParam; }
    void SetParam(std::intptr_t aParam) { FParam = aParam; }
    // What a click on the plugin does beside its notification: "close", "minimize" or "".
    const std::string& Action() const { return *FAction; }
    void SetAction(const std::string& aAction) { FAction = DuIntern(aAction); }
    // Dragging on a caption moves the window.
    bool IsCaption() const { return FCaption; }
    void SetCaption(bool aValue) { FCaption = aValue; }
    // A template is never shown; its clones are.
    bool IsTemplate() const { return FTemplate; }
    void SetTemplate(bool aValue) { FTemplate = aValue; }
    // Radio and tab buttons of one group (in one parent) exclude each other.
    const std::string& Group() const { return *FGroup; }
    void SetGroup(const std::string& aGroup) { FGroup = DuIntern(aGroup); }

    bool IsVisible() const { return FVisible && !FTemplate; }
    void SetVisible(bool aVisible);
    bool IsEnabled() const { return FEnabled; }
    void SetEnabled(bool aEnabled);
    bool IsChecked() const { return FChecked; }
    void SetChecked(bool aChecked);
    // Plugins the keyboard can reach.
    bool IsFocusable() const;
    bool IsFocused() const;
    // Whether the plugin itself and every ancestor are visible.
    bool IsShown() const;
    // The plugin is hovered or a descendant is (the active state of a row).
    bool IsActive() const;

    // --- Geometry (laid out on demand)
    const TDuGeometry& Geometry() const { return FGeo; }
    TDuGeometry& MutableGeometry() { return FGeo; }
    // In the parent's coordinates (for list items: the list's content).
    QRect Rect() const;
    // In the window's (canvas) coordinates, scroll positions applied.
    QRect WindowRect() const;
    int Left() const { return Rect().left(); }
    int Top() const { return Rect().top(); }
    int Width() const { return Rect().width(); }
    int Height() const { return Rect().height(); }
    void SetLeft(int aValue);
    void SetTop(int aValue);
    void SetRight(int aValue); // the right edge in the parent's coordinates
    void SetWidth(int aValue);
    void SetHeight(int aValue);
    // Lays the plugin's children out again and redraws.
    void Relayout();
    void Redraw();

    // --- Tree
    TDuPlugin* Parent() const { return FParent; }
    TDuPlugin* FirstChild() const { return FFirst; }
    TDuPlugin* LastChild() const { return FLast; }
    TDuPlugin* NextSibling() const { return FNext; }
    TDuPlugin* PreSibling() const { return FPrev; }
    bool IsAncestorOf(const TDuPlugin* aOther) const;
    int ChildCount() const;
    // The nearest list this plugin lies in (itself excluded), or nil; aItem gets the list's direct
    // child on the way.
    TDuPlugin* OwnerList(TDuPlugin** aItem = nullptr) const;

    // --- Kinds
    TDuPluginExtra& Extra();
    const TDuPluginExtra* ExtraOrNull() const { return FExtra.get(); }
    bool IsList() const { return FKind == TDuKind::ListBoxEx; }
    bool IsScrollable() const { return IsList() || (FExtra && FExtra->Scrollable); }
    // The nearest scrolling container this plugin lies in (itself excluded), or nil.
    TDuPlugin* OwnerScroller() const;
    QWidget* Widget() const { return FExtra ? FExtra->Widget.data() : nullptr; }

private:
    friend class TDuSkinWindow;

    friend class TDuLayouter;

    void MarkDirty();

    TDuKind FKind;
    std::string FName;
    // Style, image, action and group names come from a small set: each plugin points into one pool.
    const std::string* FStyle;
    std::string FText;
    const std::string* FImage;
    const std::string* FAction;
    const std::string* FGroup;
    std::intptr_t FParam = 0;
    TDuGeometry FGeo;
    QRect FRect;
    bool FVisible = true;
    bool FEnabled = true;
    bool FChecked = false;
    bool FCaption = false;
    bool FTemplate = false;
    bool FLayoutDirty = true; // the children's rectangles are stale
    TDuSkinWindow* FWindow = nullptr;
    TDuPlugin* FParent = nullptr;
    TDuPlugin* FFirst = nullptr;
    TDuPlugin* FLast = nullptr;
    TDuPlugin* FNext = nullptr;
    TDuPlugin* FPrev = nullptr;
    std::unique_ptr<TDuPluginExtra> FExtra;
};
