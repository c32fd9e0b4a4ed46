#pragma once

#include "Core/Observable.h"
#include "Core/RcList.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/ResourceManager.h"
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

// Makes the data object of a clone (a "data class"); DuListViewDataClass<T>() gives the one of T.
using TRcDuListViewDataClass = TRcPtr<TRcDuListViewData> (*)();

template <class T> TRcDuListViewDataClass DuListViewDataClass()
{
    return [] { return TRcPtr<TRcDuListViewData>(MakeRc<T>()); };
}

// The data object of one cloned group or row.
class TRcDuListViewData : public TRcObject
{
public:
    TRcDuListViewData();
    TRcDuListViewData(TDuWindow* aDuWindow, int aRow, int aSuffix, TDuPlugin* aPlugin);

    TRcDuListView* ListView() const { return FListView; }
    TDuWindow* DuWindow() const { return FDuWindow; }
    int Suffix() const { return FSuffix; }
    TDuPlugin* Plugin() const { return FPlugin; }
    // The group's data for a row; nil for a group or a list without groups.
    TRcDuListViewData* GroupData() const { return FGroupData; }
    int Group() const { return FGroup; }
    int Row() const { return FRow; }
    bool IsGroup() const { return FRow == -1; }

    // The clone's copy of the template child aChildPluginName (that name followed by the suffix);
    // nil when the clone has none.
    TDuPlugin* ChildPlugin(const std::string& aChildPluginName) const;
    bool CheckMagicFlag() const;

    // The data object a plugin param holds, or nil when the param is no live data object.
    static TRcDuListViewData* FromParam(std::intptr_t aParam);

protected:
    ~TRcDuListViewData() override;

private:
    friend class TRcDuListView;

    std::uint32_t FMagicFlag;
    TRcDuListView* FListView = nullptr;
    TDuWindow* FDuWindow = nullptr;
    int FSuffix = 0;
    TDuPlugin* FPlugin = nullptr;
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

class TRcDuListViewListenerObservable : public TRcObservable<IDuListViewListener>
{
protected:
    ~TRcDuListViewListenerObservable() override = default;
};

// The views an adapter feeds; each notice reaches every view under the observable's lock.
class TRcListViewListenerManager : public TRcObject
{
public:
    void RegeditListener(IDuListViewListener* aListener) { Observable()->RegisterObserver(aListener); }
    void UnRegeditListener(IDuListViewListener* aListener) { Observable()->UnRegisterObserver(aListener); }
    void NotifyChanged();
    void NotifyItemAdd(int aRow);
    void NotifyItemRemove(int aRow);
    int ObserverCount() { return Observable()->ObserverCount(); }

protected:
    ~TRcListViewListenerManager() override = default;

private:
    TRcDuListViewListenerObservable* Observable();
    TRcPtr<TRcDuListViewListenerObservable> FObservable;
};

// What a list shows: templates, counts and the filling of each clone. Every operation is empty or
// zero here.
class TRcDuListViewAdapter : public TRcObject
{
public:
    TRcListViewListenerManager* ListenerManager();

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
    virtual void BeforeloadData() {}
    virtual void AfterloadData() {}

protected:
    ~TRcDuListViewAdapter() override = default;

private:
    TRcPtr<TRcListViewListenerManager> FListenerManager;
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
class TRcDuListViewResourceData : public TRcDuListViewData
{
public:
    TRcResPath* ResPath() const { return FResPath.Get(); }
    void SetResPath(TRcResPath* aPath) { FResPath = TRcPtr<TRcResPath>(aPath); }

protected:
    ~TRcDuListViewResourceData() override = default;

private:
    TRcPtr<TRcResPath> FResPath;
};

// Rows listed by the resource manager under ResPath with ResType.
class TRcDuListViewResourceAdapter : public TRcDuListViewAdapter
{
public:
    TRcDuListViewResourceAdapter(std::string aTemplateName, TRcDuListViewDataClass aDataClass);

    TRcResPath* ResPath() const { return FResPath.Get(); }
    void SetResPath(TRcResPath* aPath) { FResPath = TRcPtr<TRcResPath>(aPath); }
    TResType ResType() const { return FResType; }
    void SetResType(TResType aType) { FResType = aType; }
    IListOpertion* ListOpertion() const { return FListOpertion; }
    void SetListOpertion(IListOpertion* aOpertion) { FListOpertion = aOpertion; }
    IResVisitor* Visitor() const { return FVisitor.Get(); }

    void NotifyChanged();
    void NotifyChanged(TRcResIdList* aIdList);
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

    std::string FTemplateName;
    TRcDuListViewDataClass FDataClass;
    TRcPtr<TRcResPath> FResPath;
    TResType FResType = rtAccount;
    IListOpertion* FListOpertion = nullptr; // borrowed: the window keeps its options
    TRcPtr<TRcResPath> FCurrentResPath;
    TRcPtr<IResVisitor> FVisitor;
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

    TRcResPath* GroupResPath() const { return FGroupResPath.Get(); }
    void SetGroupResPath(TRcResPath* aPath) { FGroupResPath = TRcPtr<TRcResPath>(aPath); }
    TResType GroupResType() const { return FGroupResType; }
    void SetGroupResType(TResType aType) { FGroupResType = aType; }
    IListOpertion* GroupListOpertion() const { return FGroupListOpertion; }
    void SetGroupListOpertion(IListOpertion* aOpertion) { FGroupListOpertion = aOpertion; }
    TResType RowResType() const { return FRowResType; }
    void SetRowResType(TResType aType) { FRowResType = aType; }
    IListOpertion* RowListOpertion() const { return FRowListOpertion; }
    void SetRowListOpertion(IListOpertion* aOpertion) { FRowListOpertion = aOpertion; }
    TRcResIdList* GroupTopResIdList() const { return FGroupTopResIdList.Get(); }
    void SetGroupTopResIdList(TRcResIdList* aList) { FGroupTopResIdList = TRcPtr<TRcResIdList>(aList); }
    TRcResIdList* GroupBottomResIdList() const { return FGroupBottomResIdList.Get(); }
    void SetGroupBottomResIdList(TRcResIdList* aList) { FGroupBottomResIdList = TRcPtr<TRcResIdList>(aList); }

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
    std::string FGroupTemplateName;
    TRcDuListViewDataClass FGroupDataClass;
    std::string FRowTemplateName;
    TRcDuListViewDataClass FRowDataClass;
    TRcPtr<TRcResPath> FGroupResPath;
    TResType FGroupResType = rtAccount;
    IListOpertion* FGroupListOpertion = nullptr;
    TResType FRowResType = rtAccount;
    IListOpertion* FRowListOpertion = nullptr;
    TRcPtr<TRcResPath> FCurrentGroupResPath;
    TResType FCurrentRowResType = rtAccount;
    IListOpertion* FCurrentRowListOpertion = nullptr;
    TRcPtr<TListViewGroupResVisitor> FGroupVisitor;
    TRcPtr<TRcResIdList> FGroupTopResIdList;
    TRcPtr<TRcResIdList> FGroupBottomResIdList;
};

// The path of a listed child: aBase with aId appended, or a path of aId alone without a base.
TRcPtr<TRcResPath> DuChildResPath(const TRcResPath* aBase, TRcResId* aId);
