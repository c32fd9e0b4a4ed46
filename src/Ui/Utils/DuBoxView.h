#pragma once

#include "Ui/Utils/DuViewAdapter.h"
#include "Ui/Utils/DuWindow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Two views over a scrolling skin container: a grid of equal tiles from an adapter, and a flowing
// line of variable-width boxes followed by one input (the base of the recipient editor).

// The tile grid of n items: columns = view width div (tile width + spacing), at least 1.
struct TDuTileGrid
{
    int Columns = 1;
    int Rows = 0;
    int Height = 0; // (tile height + spacing) x rows
};
TDuTileGrid DuTileGrid(int aCount, int aViewWidth, int aTileWidth, int aTileHeight, int aSpacing);

// How many lines boxes of these widths take in a view of aViewWidth, followed by the input: each
// box adds the spacing and its width, and starts a new line when the line overflows; the input
// takes the rest of the last line less aMargin and starts a new line when nothing is left.
struct TDuBoxLines
{
    int Lines = 1;
    int LineWidth = 0;  // used on the last line
    int InputWidth = 0; // what the input gets
};
TDuBoxLines DuCountBoxLines(const std::vector<int>& aBoxWidths, int aViewWidth, int aSpacing, int aMargin);

class TRcDuScrollContainer;
class TRcDuScrollContainerData;
using TRcDuScrollContainerDataClass = TDuDataClassOf<TRcDuScrollContainerData>;

template <class T> TRcDuScrollContainerDataClass DuScrollContainerDataClass()
{
    return DuDataClassOf<TRcDuScrollContainerData, T>();
}

class TRcDuScrollContainerData : public TRcDuCloneDataOf<TRcDuScrollContainerData, 0x5343D2B8>
{
public:
    TRcDuScrollContainer* ScrollContainer() const { return FScrollContainer; }
    int Index() const { return FIndex; }

protected:
    ~TRcDuScrollContainerData() override = default;

private:
    friend class TRcDuScrollContainer;
    TRcDuScrollContainer* FScrollContainer = nullptr;
    int FIndex = -1;
};

class IDuScrollContainerListener
{
public:
    virtual void ReLoad() = 0;

protected:
    ~IDuScrollContainerListener() = default;
};

class TRcScrollContainerListenerManager : public TRcDuListenerManagerOf<IDuScrollContainerListener>
{
protected:
    ~TRcScrollContainerListenerManager() override = default;
};

class TRcDuScrollContainerAdapter : public TRcDuAdapterOf<TRcScrollContainerListenerManager>
{
public:
    virtual void ItemTemplateNameAndDataClass(std::string& aTemplateName,
                                              TRcDuScrollContainerDataClass& aDataClass);
    virtual int ItemCount() { return 0; }
    virtual void InitItem(TRcDuScrollContainerData* /*aData*/) {}
    virtual void UpdateItem(int /*aIndex*/, TRcDuScrollContainerData* /*aIndexData*/) {}

protected:
    ~TRcDuScrollContainerAdapter() override = default;
};

using IDuScrollContainerAdapter = TRcDuScrollContainerAdapter;

// Tiles of an adapter in a scrolling container. The skin's scrolling containers draw their own
// scroll bar, so the container itself is what scrolls.
class TRcDuScrollContainer : public TRcObject, public IDuScrollContainerListener
{
public:
    // Raises "缺少 DuForm 或 DuListName !" without a window or a container name; an empty view name
    // takes the container's last child.
    TRcDuScrollContainer(TDuWindow* aDuWindow, const std::string& aDuContainerName,
                         const std::string& aDuViewName = {});

    TRcDuScrollContainerAdapter* Adapter() const { return FAdapter.Get(); }
    void SetAdapter(TRcDuScrollContainerAdapter* aAdapter);
    void Detach() { SetAdapter(nullptr); }
    void ReLoad() override;

    TRcDuScrollContainerData* SelectWithItemIndex(int aItemIndex) const { return DataByItem(aItemIndex); }
    TRcDuScrollContainerData* DataByItem(int aItemIndex) const;
    TRcDuScrollContainerData* DataByPlugin(TDuPlugin* aPlugin);
    // Raises "找不到分组或行数据！" when neither the plugin nor a parent up to the container has data.
    TRcDuScrollContainerData* DataByItemPluginChild(TDuPlugin* aIndexChildPlugin) const;
    void ForEachItem(const std::function<void(int aIndex, TRcDuScrollContainerData* aData)>& aProc) const;

    bool Visiable() const;
    void SetVisiable(bool aValue);
    int RowCount() const { return FRowCount; }
    int ColumnCount() const { return FColumnCount; }
    TRcDuScrollContainerData* SelectedData() const { return FSelectedData; }
    TDuPlugin* View() const { return FView; }

protected:
    ~TRcDuScrollContainer() override;
    virtual bool ItemTemplateForIndex(int /*aIndex*/, TDuPlugin*& /*aTemplate*/) { return false; }

private:
    TDuWindow* FDuWindow;
    TDuPlugin* FScrollContainer;
    TDuPlugin* FView;
    TRcPtr<TRcDuScrollContainerAdapter> FAdapter;
    int FSuffix = 0;
    TDuPlugin* FDuItemTemplate = nullptr;
    TRcDuScrollContainerDataClass FItemClass = nullptr;
    int FColumnCount = 1;
    int FRowCount = 0;
    TRcDuScrollContainerData* FSelectedData = nullptr;
};

class TRcDuScrollContainerResourceData : public TRcDuResourceDataOf<TRcDuScrollContainerData>
{
protected:
    ~TRcDuScrollContainerResourceData() override = default;
};

class TRcDuScrollContainerResourceAdapter
    : public TRcDuResourceAdapterOf<TRcDuScrollContainerAdapter, TRcDuScrollContainerData,
                                    TRcDuScrollContainerResourceData>
{
public:
    using TRcDuResourceAdapterOf::TRcDuResourceAdapterOf;

    void ItemTemplateNameAndDataClass(std::string& aTemplateName,
                                      TRcDuScrollContainerDataClass& aDataClass) override;
    int ItemCount() override { return ListedCount(); }
    void UpdateItem(int aIndex, TRcDuScrollContainerData* aIndexData) override;

protected:
    ~TRcDuScrollContainerResourceAdapter() override = default;
};

// A flowing line of boxes (clones of a hidden template, the view's first child) followed by the
// input plugin as the view's last child, inside an outer layout and a scrolling container.
class TDirectUiBoxView
{
public:
    // All names are required, else "缺少 DuForm 、aLayout 、aView 、aTemplate 、ScrollContainer 或
    // aScrollV!". The skin's containers scroll themselves: aScrollV may name the container.
    TDirectUiBoxView(TDuWindow* aDuForm, const std::string& aLayout, const std::string& aView,
                     const std::string& aTemplate, const std::string& aScrollContainer,
                     const std::string& aScrollV);
    virtual ~TDirectUiBoxView() = default;
    TDirectUiBoxView(const TDirectUiBoxView&) = delete;
    TDirectUiBoxView& operator=(const TDirectUiBoxView&) = delete;

    // The children after the template, the input included.
    int GetItemCount() const;
    // 0-based position after the template; -1 when absent.
    int GetItemIndexByPlugin(TDuPlugin* aPlugin) const;
    // 0-based: the first child of that box, or nil.
    TDuPlugin* GetPluginByItemIndex(int aIndex) const;
    // 1-based: the box's shown text, or its tooltip (the address) when it has one; "" past the end.
    std::string GetItemTextByIndex(int aIndex) const;
    // 1-based: the param of the box's first child; 0 past the end.
    std::intptr_t GetItemParamByIndex(int aIndex) const;
    void DeleteMailItem(TDuPlugin* aPlugin);
    void DeleteAllMailItem();
    virtual void CalcCurrentLinesAndWidth();
    virtual void RefreshView() {}

    int LineCount() const { return FLineCount; }
    int LineWidth() const { return FLineWidth; }
    TDuPlugin* View() const { return FView; }
    TDuPlugin* Template() const { return FTemplate; }

protected:
    // The box at a 0-based position after the template, or nil.
    TDuPlugin* BoxAt(int aIndex) const;

    TDuWindow* FDuForm;
    TDuPlugin* FLayout;
    TDuPlugin* FView;
    TDuPlugin* FTemplate;
    std::string FTemplateName;
    TDuPlugin* FScrollContainer;
    TDuPlugin* FVScroll;
    int FItemCount = 0;
    int FLineCount = 1;
    int FLineWidth = 0;
    int FViewHeight = 0;
};
