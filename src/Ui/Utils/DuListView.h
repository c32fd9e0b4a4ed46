#pragma once

#include "Ui/Utils/DuViewAdapter.h"
#include "Ui/Utils/DuWindow.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A list plugin filled from an adapter: every group and row the adapter names is a clone of a
// skin template carrying a data object as its param; the adapter fills the clone's children.

class TRcDuListView;
class TRcDuListViewData;

using TRcDuListViewDataClass = TDuDataClassOf<TRcDuListViewData>;

template <class T> TRcDuListViewDataClass DuListViewDataClass()
{
    return DuDataClassOf<TRcDuListViewData, T>();
}

// The data object of one cloned group or row.
class TRcDuListViewData : public TRcDuCloneDataOf<TRcDuListViewData, 0x4C56D1A7>
{
public:
    TRcDuListViewData() = default;
    TRcDuListViewData(TDuWindow* aDuWindow, int aRow, int aSuffix, TDuPlugin* aPlugin);

    TRcDuListView* ListView() const { return FListView; }
    // The group's data for a row; nil for a group or a list without groups.
    TRcDuListViewData* GroupData() const { return FGroupData; }
    int Group() const { return FGroup; }
    int Row() const { return FRow; }
    bool IsGroup() const { return FRow == -1; }

protected:
    ~TRcDuListViewData() override = default;

private:
    friend class TRcDuListView;

    TRcDuListView* FListView = nullptr;
    TRcDuListViewData* FGroupData = nullptr; // borrowed: the group's clone outlives its rows
    int FGroup = -1;
    int FRow = -1;
};

class IDuListViewListener
{
public:
    virtual void ReLoad() = 0;
    virtual void OnItemAdd(int aRow) = 0;
    virtual void OnItemRemove(int aRow) = 0;

protected:
    ~IDuListViewListener() = default;
};

class TRcListViewListenerManager : public TRcDuListenerManagerOf<IDuListViewListener>
{
public:
    void NotifyItemAdd(int aRow);
    void NotifyItemRemove(int aRow);

protected:
    ~TRcListViewListenerManager() override = default;
};

// What a list shows: templates, counts and the filling of each clone. Every operation is empty or
// zero here.
class TRcDuListViewAdapter : public TRcDuAdapterOf<TRcListViewListenerManager>
{
public:
    virtual void GroupTemplateNameAndDataClass(std::string& aTemplateName,
                                               TRcDuListViewDataClass& aDataClass);
    virtual void RowTemplateNameAndDataClass(std::string& aTemplateName, TRcDuListViewDataClass& aDataClass);
    virtual int GroupCount() { return 0; }
    virtual void InitGroup(TRcDuListViewData* /*aData*/) {}
    virtual void UpdateGroup(int /*aGroup*/, TRcDuListViewData* /*aData*/) {}
    virtual int RowCount(int /*aGroup*/, TRcDuListViewData* /*aGroupData*/) { return 0; }
    virtual void InitRow(TRcDuListViewData* /*aData*/) {}
    virtual void UpdateRow(int /*aGroup*/, TRcDuListViewData* /*aGroupData*/, TRcDuListViewData* /*aRowData*/,
                           int /*aRow*/)
    {
    }
    virtual void RowChanged(int /*aOldRow*/, TRcDuListViewData* /*aOldRowData*/,
                            TRcDuListViewData* /*aNewRowData*/, int /*aNewRow*/)
    {
    }
    virtual void GroupChanged(int /*aOldRow*/, TRcDuListViewData* /*aOldRowData*/,
                              TRcDuListViewData* /*aNewRowData*/, int /*aNewRow*/)
    {
    }
    virtual void RowDoubleClicked(int /*aRow*/, TRcDuListViewData* /*aData*/) {}

protected:
    ~TRcDuListViewAdapter() override = default;
};

using IDuListViewAdapter = TRcDuListViewAdapter;

class TRcDuListView : public TRcObject, public IDuListViewListener
{
public:
    // Raises "缺少 DuForm 或 DuListName !" without a window or a list name.
    TRcDuListView(TDuWindow* aDuWindow, const std::string& aDuListName);

    TRcDuListViewAdapter* Adapter() const { return FAdapter.Get(); }
    void SetAdapter(TRcDuListViewAdapter* aAdapter);
    // Removes the clones and lets the adapter go; the view stays usable with another adapter.
    void Detach() { SetAdapter(nullptr); }

    void ReLoad() override;
    void OnItemAdd(int aRow) override;
    void OnItemRemove(int aRow) override;

    TRcDuListViewData* DataByGroupAndRow(int aGroup, int aRow) const;
    TRcDuListViewData* SelectWithGroupAndRow(int aGroup, int aRow);
    // Raises "找不到分组或行数据！" when neither the plugin nor a parent up to the list has data.
    TRcDuListViewData* DataByRowPluginChild(TDuPlugin* aRowChildPlugin) const;
    TRcDuListViewData* GroupDataByRowData(TRcDuListViewData* aRowData) const;
    TRcDuListViewData* DataOfSelected() const;
    void ForEachRow(const std::function<void(int aGroup, int aRow, TRcDuListViewData* aData)>& aProc) const;

    TDuPlugin* DuList() const { return FDuList; }
    bool Visiable() const;
    void SetVisiable(bool aValue);
    bool ZebraFlage() const { return FZebraFlage; }
    void SetZebraFlage(bool aValue) { FZebraFlage = aValue; }
    const std::string& ZebraOddStyle() const { return FZebraStyle[0]; }
    void SetZebraOddStyle(std::string aValue) { FZebraStyle[0] = std::move(aValue); }
    const std::string& ZebraEvenStyle() const { return FZebraStyle[1]; }
    void SetZebraEvenStyle(std::string aValue) { FZebraStyle[1] = std::move(aValue); }
    const std::string& GroupSelectedStyle() const { return FGroupSelectedStyle; }
    void SetGroupSelectedStyle(std::string aValue) { FGroupSelectedStyle = std::move(aValue); }
    const std::string& RowSelectedStyle() const { return FRowSelectedStyle; }
    void SetRowSelectedStyle(std::string aValue) { FRowSelectedStyle = std::move(aValue); }

    static constexpr const char* NoSelectedStyle = "QdcListViewNoSelected";

protected:
    ~TRcDuListView() override;
    // May answer true with another template for row aRow.
    virtual bool RowTemplateForIndex(int /*aRow*/, TDuPlugin*& /*aTemplate*/) { return false; }

private:
    TDuPlugin* FindTemplate(const std::string& aName, const char* aMissingText,
                            TRcDuListViewDataClass& aClass);
    TRcDuListViewData* CreateGroup(int aGroup);
    TRcDuListViewData* CreateRow(TRcDuListViewData* aGroupData, int aGroup, int aRow);
    void RemoveClone(TDuPlugin* aPlugin);
    void Arrange();
    void OnSelChange(TDuNotify* aNotify);
    void OnDoubleClick(TDuNotify* aNotify);

    TDuWindow* FDuWindow;
    TDuPlugin* FDuList;
    TRcPtr<TRcDuListViewAdapter> FAdapter;
    int FSuffix = 0;
    TDuPlugin* FDuGroupTemplate = nullptr;
    TDuPlugin* FDuRowTemplate = nullptr;
    TRcDuListViewDataClass FGroupClass = nullptr;
    TRcDuListViewDataClass FRowClass = nullptr;
    bool FZebraFlage = false;
    std::string FZebraStyle[2] = {"even_numbers_zebra_crossing", "odd_number_zebra_crossing"};
    std::string FGroupSelectedStyle;
    std::string FRowSelectedStyle;
    std::string FListProirSelectedStyle = NoSelectedStyle;
    // The window's handlers outlive the view; they do nothing once it is gone.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    // Whether the window (and so the list plugin) still exists when the view goes.
    QPointer<QWidget> FHost;
};

// The row data of the resource adapters: the row's resource path.
class TRcDuListViewResourceData : public TRcDuResourceDataOf<TRcDuListViewData>
{
protected:
    ~TRcDuListViewResourceData() override = default;
};

// Rows listed by the resource manager under ResPath with ResType.
class TRcDuListViewResourceAdapter
    : public TRcDuResourceAdapterOf<TRcDuListViewAdapter, TRcDuListViewData, TRcDuListViewResourceData>
{
public:
    using TRcDuResourceAdapterOf::TRcDuResourceAdapterOf;

    void NotifyItemAdd(TRcResPath* aResPath);
    void NotifyItemRemove(TRcResPath* aResPath);

    void RowTemplateNameAndDataClass(std::string& aTemplateName, TRcDuListViewDataClass& aDataClass) override;
    int RowCount(int aGroup, TRcDuListViewData* aGroupData) override;
    void UpdateRow(int aGroup, TRcDuListViewData* aGroupData, TRcDuListViewData* aRowData, int aRow) override;

protected:
    ~TRcDuListViewResourceAdapter() override = default;

private:
    // The loaded visitor as one that can take and drop ids.
    TResVisitorBase* EditableVisitor();
};

// The ids of a group list: fixed ones at the top, the listed ones, fixed ones at the bottom.
class TListViewGroupResVisitor : public TResVisitorBase
{
public:
    void AddCustomVisitor(const TRcResIdList* aList) { AddResidList(aList); }
    void AddCustomVisitor(IResVisitor* aVisitor) { AddResidList(aVisitor); }

protected:
    ~TListViewGroupResVisitor() override = default;
};

class TRcDuListViewGroupResourceData : public TRcDuListViewResourceData
{
public:
    IResVisitor* RowResVisitor() const { return FRowResVisitor.Get(); }
    void SetRowResVisitor(TRcPtr<IResVisitor> aVisitor) { FRowResVisitor = std::move(aVisitor); }
    int GetRowCount() const { return FRowResVisitor ? FRowResVisitor->Count() : 0; }

protected:
    ~TRcDuListViewGroupResourceData() override = default;

private:
    TRcPtr<IResVisitor> FRowResVisitor;
};

// Groups listed under GroupResPath (framed by fixed top and bottom ids), rows under each group.
class TRcDuListViewGroupResourceAdapter : public TRcDuListViewAdapter
{
public:
    TRcDuListViewGroupResourceAdapter(std::string aGroupTemplateName, TRcDuListViewDataClass aGroupDataClass,
                                      std::string aRowTemplateName, TRcDuListViewDataClass aRowDataClass);

    TRcResPath* GroupResPath() const { return FGroups.ResPath(); }
    void SetGroupResPath(TRcResPath* aPath) { FGroups.SetResPath(aPath); }
    TResType GroupResType() const { return FGroups.ResType(); }
    void SetGroupResType(TResType aType) { FGroups.SetResType(aType); }
    IListOpertion* GroupListOpertion() const { return FGroups.ListOpertion(); }
    void SetGroupListOpertion(IListOpertion* aOpertion) { FGroups.SetListOpertion(aOpertion); }
    TResType RowResType() const { return FRowResType; }
    void SetRowResType(TResType aType) { FRowResType = aType; }
    IListOpertion* RowListOpertion() const { return FRowListOpertion; }
    void SetRowListOpertion(IListOpertion* aOpertion) { FRowListOpertion = aOpertion; }
    TRcResIdList* GroupTopResIdList() const { return FGroups.TopResidList(); }
    void SetGroupTopResIdList(TRcResIdList* aList) { FGroups.SetTopResidList(aList); }
    TRcResIdList* GroupBottomResIdList() const { return FGroups.BottomResidList(); }
    void SetGroupBottomResIdList(TRcResIdList* aList) { FGroups.SetBottomResidList(aList); }

    void NotifyChanged();

    void GroupTemplateNameAndDataClass(std::string& aTemplateName,
                                       TRcDuListViewDataClass& aDataClass) override;
    void RowTemplateNameAndDataClass(std::string& aTemplateName, TRcDuListViewDataClass& aDataClass) override;
    int GroupCount() override;
    void UpdateGroup(int aGroup, TRcDuListViewData* aData) override;
    int RowCount(int aGroup, TRcDuListViewData* aGroupData) override;
    void UpdateRow(int aGroup, TRcDuListViewData* aGroupData, TRcDuListViewData* aRowData, int aRow) override;

protected:
    ~TRcDuListViewGroupResourceAdapter() override = default;
    // The rows under the group's path.
    virtual TRcPtr<IResVisitor> RowResVisitor(int aGroup, TRcDuListViewGroupResourceData* aGroupData);
    // The row's path: the group's path with the row's id appended.
    virtual TRcPtr<TRcResPath> RowResPath(int aGroup, TRcDuListViewGroupResourceData* aGroupData,
                                          TRcResId* aResId);

private:
    TDuCloneTemplate<TRcDuListViewData, TRcDuListViewGroupResourceData> FGroupTemplate;
    TDuCloneTemplate<TRcDuListViewData, TRcDuListViewResourceData> FRowTemplate;
    TDuFramedResourceQuery FGroups;
    TResType FRowResType = rtAccount;
    IListOpertion* FRowListOpertion = nullptr;
    TRcPtr<TRcResPath> FCurrentGroupResPath;
    TResType FCurrentRowResType = rtAccount;
    IListOpertion* FCurrentRowListOpertion = nullptr;
    TRcPtr<TListViewGroupResVisitor> FGroupVisitor;
};
