/*
 * Lays out cloned plugins in two ways: a grid of equal tiles fed by an adapter, and lines of boxes
 * of varying width that end in an input box. The tile container rebuilds all its items from the
 * adapter on each reload, attaching a data object to every clone through the plugin's param, and
 * later lookups go from plugin to data through that link. The box view keeps no list of its own:
 * its boxes are the siblings after the template plugin, so indexes, texts and widths are read from
 * the plugin tree. Deleting boxes therefore has to be followed by a new line count and a refresh.
 */
#include "Ui/Utils/DuBoxView.h"

#include "Platform/Exceptions.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Utils/DuPluginUtils.h"

#include <algorithm>

// Each column is charged its own spacing, the last one too. With 7 tiles of 100 x 50, spacing 10
// and a view 320 wide, a step is 110, giving 2 columns, 4 rows and a height of 240.
TDuTileGrid DuTileGrid(int aCount, int aViewWidth, int aTileWidth, int aTileHeight, int aSpacing)
{
    TDuTileGrid grid;
    const int step = aTileWidth + aSpacing;
    // At least one column keeps the divisions below from dividing by zero, also when the view is
    // narrower than one tile.
    grid.Columns = std::max(1, step > 0 ? aViewWidth / step : 1);
    grid.Rows = aCount / grid.Columns + (aCount % grid.Columns != 0 ? 1 : 0);
    grid.Height = (aTileHeight + aSpacing) * grid.Rows;
    return grid;
}

// Breaks boxes into lines greedily and gives the input what is left of the last line. With view
// 100, spacing 5, margin 4 and three boxes of 40, a line width starting at 0 grows to 45, 90 and
// then 135, so the third box wraps and the line width becomes 40; the input gets 100 - 40 - 4 =
// 56.
TDuBoxLines DuCountBoxLines(const std::vector<int>& aBoxWidths, int aViewWidth, int aSpacing, int aMargin)
{
    TDuBoxLines lines;
    for (const int width : aBoxWidths) {
        lines.LineWidth += aSpacing + width;
        if (aViewWidth < lines.LineWidth) {
            ++lines.Lines;
            // A wrapped box opens its line without leading spacing.
            lines.LineWidth = width;
        }
    }
    lines.InputWidth = aViewWidth - lines.LineWidth - aMargin;
    // When the boxes fill the line completely, the input moves to a line of its own and takes the
    // full width less the margin.
    if (aViewWidth - lines.LineWidth <= 0) {
        ++lines.Lines;
        lines.LineWidth = 0;
        lines.InputWidth = aViewWidth - aMargin;
    }
    return lines;
}

// --- Scroll container adapter

void TRcDuScrollContainerAdapter::ItemTemplateNameAndDataClass(std::string& aTemplateName,
                                                               TRcDuScrollContainerDataClass& aDataClass)
{
    // These defaults are not equal for ReLoad: an empty template name makes it throw, while a null
    // data class falls back to TRcDuScrollContainerData. An adapter therefore has to supply at
    // least the name.
    aTemplateName.clear();
    aDataClass = nullptr;
}

// --- Scroll container

TRcDuScrollContainer::TRcDuScrollContainer(TDuWindow* aDuWindow, const std::string& aDuContainerName,
                                           const std::string& aDuViewName)
    : FDuWindow(aDuWindow)
{
    if (!aDuWindow || aDuContainerName.empty())
        throw EQuendleError("缺少 DuForm 或 DuListName !");
    FScrollContainer = aDuWindow->GetDuPluginByName(aDuContainerName);
    // Without a view name, the container's last child serves as the view.
    FView = aDuViewName.empty() ? FScrollContainer->LastChild() : aDuWindow->GetDuPluginByName(aDuViewName);
    if (!FView)
        throw EQuendleError("不能获取插件（" + aDuContainerName + "）");
}

TRcDuScrollContainer::~TRcDuScrollContainer()
{
    DuSwapAdapter(FAdapter, static_cast<TRcDuScrollContainerAdapter*>(nullptr), this);
}

bool TRcDuScrollContainer::Visiable() const
{
    return DuPluginIsVisible(FScrollContainer);
}

void TRcDuScrollContainer::SetVisiable(bool aValue)
{
    DuPluginSetVisible(FScrollContainer, aValue);
}

void TRcDuScrollContainer::SetAdapter(TRcDuScrollContainerAdapter* aAdapter)
{
    // Items are rebuilt only when DuSwapAdapter returns true.
    if (DuSwapAdapter(FAdapter, aAdapter, this))
        ReLoad();
}

// Drops every item and builds them anew from the adapter; without an adapter the view is just
// emptied of items. Data pointers obtained earlier must not be used after this call.
void TRcDuScrollContainer::ReLoad()
{
    for (TDuPlugin* child = FView->LastChild(); child;) {
        // The previous sibling is fetched first because the child may be deleted below.
        TDuPlugin* prev = child->PreSibling();
        if (TRcDuScrollContainerData* data = TRcDuScrollContainerData::FromPlugin(child)) {
            if (data == FSelectedData)
                FSelectedData = nullptr;
            // The param is cleared before the release so that the plugin never points to data
            // already given up.
            child->SetParam(0);
            data->Release();
            FDuWindow->DuPluginDelete(child);
        } else if (child->Param() != 0 && !child->IsTemplate()) {
            // In this view a non-zero param is reserved for item data; only templates may carry
            // another value. Children with a zero param are left in place.
            throw EQuendleError("插件的 param 值 不是数据实例！");
        }
        child = prev;
    }
    FDuItemTemplate = nullptr;
    FItemClass = nullptr;
    FSuffix = 0;
    FRowCount = 0;
    if (FAdapter) {
        std::string name;
        FAdapter->ItemTemplateNameAndDataClass(name, FItemClass);
        if (name.empty())
            throw EQuendleError("没有元素模板名(" + name + ")！");
        if (!FItemClass)
            FItemClass = DuScrollContainerDataClass<TRcDuScrollContainerData>();
        FDuItemTemplate = FDuWindow->GetDuPluginByName(name);
        const int count = FAdapter->ItemCount();
        for (int i = 0; i < count; ++i) {
            // Suffixes run one ahead of indexes: item 0 is cloned with suffix 1.
            ++FSuffix;
            TDuPlugin* itemTemplate = FDuItemTemplate;
            TDuPlugin* other = nullptr;
            // The adapter can choose another template for a single item; otherwise the default one
            // is cloned.
            if (ItemTemplateForIndex(i, other) && other)
                itemTemplate = other;
            if (!itemTemplate || !FItemClass)
                throw EQuendleError("没有元素模板或行数据类元！");
            TDuPlugin* clone = FDuWindow->DuPluginClone(itemTemplate, FView, FView->LastChild(), FSuffix);
            TRcDuScrollContainerData* data =
                TRcDuScrollContainerData::Attach(FItemClass(), FDuWindow, clone, FSuffix);
            // Container and index are set before InitItem and UpdateItem, so the adapter can rely
            // on both in those calls.
            data->FScrollContainer = this;
            data->FIndex = i;
            FDuWindow->DuPluginSetVisible(clone, true);
            FAdapter->InitItem(data);
            FAdapter->UpdateItem(i, data);
        }
        DuLayoutArrange(FView);
        // The grid is measured with the default template, even where single items were cloned from
        // another one.
        const TDuTileGrid grid = DuTileGrid(count, FView->Width(), FDuItemTemplate->Geometry().Width,
                                            FDuItemTemplate->Geometry().Height, DuLayoutGetSpacing(FView));
        FColumnCount = grid.Columns;
        FRowCount = grid.Rows;
        // The view needs its new height before the container is arranged around it; only then is
        // the scroll bar put back to the top.
        DuPluginSetHeight(FView, grid.Height);
        DuPluginRelayout(FView);
        DuLayoutArrange(FScrollContainer);
        DuScrollBarSetPos(FScrollContainer, 0);
    }
    FDuWindow->Invalidate();
}

// Searches the children one by one and returns null when no item has the index.
TRcDuScrollContainerData* TRcDuScrollContainer::DataByItem(int aItemIndex) const
{
    for (TDuPlugin* child = FView->FirstChild(); child; child = child->NextSibling())
        if (TRcDuScrollContainerData* data = TRcDuScrollContainerData::FromPlugin(child);
            data && data->Index() == aItemIndex)
            return data;
    return nullptr;
}

// Also makes the result the selected item: a plugin without item data clears the selection. ReLoad
// resets it when the selected item is released.
TRcDuScrollContainerData* TRcDuScrollContainer::DataByPlugin(TDuPlugin* aPlugin)
{
    FSelectedData = TRcDuScrollContainerData::FromPlugin(aPlugin);
    return FSelectedData;
}

TRcDuScrollContainerData* TRcDuScrollContainer::DataByItemPluginChild(TDuPlugin* aIndexChildPlugin) const
{
    // Accepts a plugin nested inside an item, with the scroll container given as the limit of the
    // search; the selection stays as it is.
    return TRcDuScrollContainerData::FromPluginOrParent(aIndexChildPlugin, FScrollContainer);
}

void TRcDuScrollContainer::ForEachItem(const std::function<void(int, TRcDuScrollContainerData*)>& aProc) const
{
    if (!aProc)
        return;
    // The next sibling is read after the callback returns, so aProc must not delete the plugin of
    // the item it is given.
    for (TDuPlugin* child = FView->FirstChild(); child; child = child->NextSibling())
        if (TRcDuScrollContainerData* data = TRcDuScrollContainerData::FromPlugin(child))
            aProc(data->Index(), data);
}

void TRcDuScrollContainerResourceAdapter::ItemTemplateNameAndDataClass(
    std::string& aTemplateName, TRcDuScrollContainerDataClass& aDataClass)
{
    FTemplate.Get(aTemplateName, aDataClass);
}

void TRcDuScrollContainerResourceAdapter::UpdateItem(int aIndex, TRcDuScrollContainerData* aIndexData)
{
    SetListedResPath(aIndex, aIndexData);
}

// --- Box view

TDirectUiBoxView::TDirectUiBoxView(TDuWindow* aDuForm, const std::string& aLayout, const std::string& aView,
                                   const std::string& aTemplate, const std::string& aScrollContainer,
                                   const std::string& aScrollV)
    : FDuForm(aDuForm)
{
    if (!aDuForm || aLayout.empty() || aView.empty() || aTemplate.empty() || aScrollContainer.empty() ||
        aScrollV.empty())
        throw EQuendleError("缺少 DuForm 、aLayout 、aView 、aTemplate 、ScrollContainer 或 aScrollV!");
    FLayout = aDuForm->GetDuPluginByName(aLayout);
    FView = aDuForm->GetDuPluginByName(aView);
    // The template has to be a child of FView, since the boxes are found as its following siblings
    // and the input as the view's last child.
    FTemplate = aDuForm->GetDuPluginByName(aTemplate);
    FTemplateName = aTemplate;
    FScrollContainer = aDuForm->GetDuPluginByName(aScrollContainer);
    FVScroll = aDuForm->GetDuPluginByName(aScrollV);
}

// Zero-based: index 0 is the sibling right after the template. A negative index or one past the
// end gives null.
TDuPlugin* TDirectUiBoxView::BoxAt(int aIndex) const
{
    if (aIndex < 0)
        return nullptr;
    TDuPlugin* box = FTemplate->NextSibling();
    for (int i = 0; box && i < aIndex; ++i)
        box = box->NextSibling();
    return box;
}

// The count includes the trailing input box.
int TDirectUiBoxView::GetItemCount() const
{
    int count = 0;
    for (TDuPlugin* box = FTemplate->NextSibling(); box; box = box->NextSibling())
        ++count;
    return count;
}

int TDirectUiBoxView::GetItemIndexByPlugin(TDuPlugin* aPlugin) const
{
    int index = 0;
    for (TDuPlugin* box = FTemplate->NextSibling(); box; box = box->NextSibling(), ++index)
        if (box == aPlugin)
            return index;
    return -1;
}

// Returns the box's first child, not the box itself, and takes a zero-based index, unlike the text
// and param getters below.
TDuPlugin* TDirectUiBoxView::GetPluginByItemIndex(int aIndex) const
{
    TDuPlugin* box = BoxAt(aIndex);
    return box ? box->FirstChild() : nullptr;
}

// The index is one-based here: 1 means the first box, and 0 yields an empty string. If the first
// child's text is blank, the text of its next sibling is returned; otherwise a non-blank tooltip
// wins over the visible text.
std::string TDirectUiBoxView::GetItemTextByIndex(int aIndex) const
{
    TDuPlugin* box = BoxAt(aIndex - 1);
    TDuPlugin* first = box ? box->FirstChild() : nullptr;
    if (!first)
        return {};
    if (DuTrimmedText(first->Text()).empty())
        return first->NextSibling() ? first->NextSibling()->Text() : std::string();
    if (!DuTrimmedText(first->ToolTip()).empty())
        return first->ToolTip();
    return first->Text();
}

// One-based like GetItemTextByIndex; 0 is returned both for a missing box and for a param that is
// 0.
std::intptr_t TDirectUiBoxView::GetItemParamByIndex(int aIndex) const
{
    TDuPlugin* box = BoxAt(aIndex - 1);
    TDuPlugin* first = box ? box->FirstChild() : nullptr;
    return first ? first->Param() : 0;
}

// aPlugin is the whole box. Lines are counted after the deletion so that the input's width and
// RefreshView work from the remaining boxes.
void TDirectUiBoxView::DeleteMailItem(TDuPlugin* aPlugin)
{
    if (!aPlugin)
        return;
    FDuForm->DuPluginDelete(aPlugin);
    CalcCurrentLinesAndWidth();
    RefreshView();
}

// Walks backwards from the input box to the template and deletes what lies between; the last child
// is kept so that typing can go on.
void TDirectUiBoxView::DeleteAllMailItem()
{
    TDuPlugin* last = FView->LastChild();
    for (TDuPlugin* box = FView->LastChild(); box && box != FTemplate;) {
        TDuPlugin* prev = box->PreSibling();
        if (box != last)
            FDuForm->DuPluginDelete(box);
        box = prev;
    }
    DuLayoutArrange(FView);
    CalcCurrentLinesAndWidth();
    RefreshView();
}

void TDirectUiBoxView::CalcCurrentLinesAndWidth()
{
    std::vector<int> widths;
    // The last child is the input box, unless only the template is left. It is excluded from the
    // widths because its own width is the result of the calculation.
    TDuPlugin* input = FView->LastChild() != FTemplate ? FView->LastChild() : nullptr;
    for (TDuPlugin* box = FTemplate->NextSibling(); box && box != input; box = box->NextSibling())
        widths.push_back(box->Geometry().Width);
    const TDuBoxLines lines =
        DuCountBoxLines(widths, FView->Width(), DuLayoutGetSpacing(FView), DuLayoutGetInnerMargin(FView));
    if (input) {
        DuPluginSetWidth(input, lines.InputWidth);
        DuPluginRelayout(input);
    }
    FLineCount = lines.Lines;
    FLineWidth = lines.LineWidth;
}
