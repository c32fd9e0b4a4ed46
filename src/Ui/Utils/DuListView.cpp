#include "Ui/Utils/DuListView.h"

#include "Platform/Exceptions.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/UiGuard.h"

#include <unordered_set>

namespace {

constexpr std::uint32_t ListViewDataMagic = 0x4C56D1A7;

// The live data objects: a plugin param is only read as one after it is found here, so a param
// that holds anything else is never dereferenced.
std::unordered_set<const TRcDuListViewData*>& LiveData()
{
    static std::unordered_set<const TRcDuListViewData*> live;
    return live;
}

TRcDuListViewData* DataOf(TDuPlugin* aPlugin)
{
    return aPlugin ? TRcDuListViewData::FromParam(aPlugin->Param()) : nullptr;
}

} // namespace

TRcPtr<TRcResPath> DuChildResPath(const TRcResPath* aBase, TRcResId* aId)
{
    if (!aId)
        return nullptr;
    if (!aBase)
        return MakeRc<TRcResPath>(std::vector<TRcResId*>{aId});
    return MakeRc<TRcResPath>(aBase, std::vector<TRcResId*>{aId});
}

// --- Data

TRcDuListViewData::TRcDuListViewData() : FMagicFlag(ListViewDataMagic)
{
    LiveData().insert(this);
}

TRcDuListViewData::TRcDuListViewData(TDuWindow* aDuWindow, int aRow, int aSuffix, TDuPlugin* aPlugin)
    : TRcDuListViewData()
{
    FDuWindow = aDuWindow;
    FRow = aRow;
    FSuffix = aSuffix;
    FPlugin = aPlugin;
}

TRcDuListViewData::~TRcDuListViewData()
{
    FMagicFlag = 0;
    LiveData().erase(this);
}

TDuPlugin* TRcDuListViewData::ChildPlugin(const std::string& aChildPluginName) const
{
    if (!FDuWindow)
        return nullptr;
    return GetPluginByName(FDuWindow->WinHandle(), aChildPluginName + std::to_string(FSuffix));
}

bool TRcDuListViewData::CheckMagicFlag() const
{
    return FMagicFlag == ListViewDataMagic;
}

TRcDuListViewData* TRcDuListViewData::FromParam(std::intptr_t aParam)
{
    if (aParam == 0)
        return nullptr;
    auto* data = reinterpret_cast<TRcDuListViewData*>(aParam);
    if (!LiveData().contains(data) || !data->CheckMagicFlag())
        return nullptr;
    return data;
}

// --- Listener manager and adapter

TRcDuListViewListenerObservable* TRcListViewListenerManager::Observable()
{
    if (!FObservable)
        FObservable = MakeRc<TRcDuListViewListenerObservable>();
    return FObservable.Get();
}

void TRcListViewListenerManager::NotifyChanged()
{
    Observable()->Notify([](IDuListViewListener* aListener) { aListener->ReLoad(); });
}

void TRcListViewListenerManager::NotifyItemAdd(int aRow)
{
    Observable()->Notify([aRow](IDuListViewListener* aListener) { aListener->OnItemAdd(aRow); });
}

void TRcListViewListenerManager::NotifyItemRemove(int aRow)
{
    Observable()->Notify([aRow](IDuListViewListener* aListener) { aListener->OnItemRemove(aRow); });
}

TRcListViewListenerManager* TRcDuListViewAdapter::ListenerManager()
{
    if (!FListenerManager)
        FListenerManager = MakeRc<TRcListViewListenerManager>();
    return FListenerManager.Get();
}

void TRcDuListViewAdapter::GroupTemplateNameAndDataClass(std::string& aTemplateName,
                                                         TRcDuListViewDataClass& aDataClass)
{
    aTemplateName.clear();
    aDataClass = nullptr;
}

void TRcDuListViewAdapter::RowTemplateNameAndDataClass(std::string& aTemplateName,
                                                       TRcDuListViewDataClass& aDataClass)
{
    aTemplateName.clear();
    aDataClass = nullptr;
}

// --- View

TRcDuListView::TRcDuListView(TDuWindow* aDuWindow, const std::string& aDuListName) : FDuWindow(aDuWindow)
{
    if (!aDuWindow || aDuListName.empty())
        throw EQuendleError("缺少 DuForm 或 DuListName !");
    FDuList = aDuWindow->GetDuPluginByName(aDuListName);
    FHost = aDuWindow->WinHandle();
    std::weak_ptr<bool> alive = FAlive;
    aDuWindow->RegisterDuPluginNotifyEvent(aDuListName, dnListSelChange,
                                           [this, alive](TDuPlugin*, TDuNotify* aNotify) {
                                               if (!alive.expired())
                                                   OnSelChange(aNotify);
                                           });
    aDuWindow->RegisterDuPluginNotifyEvent(aDuListName, dnDoubleClick,
                                           [this, alive](TDuPlugin*, TDuNotify* aNotify) {
                                               if (!alive.expired())
                                                   OnDoubleClick(aNotify);
                                           });
}

TRcDuListView::~TRcDuListView()
{
    FAlive.reset();
    if (FAdapter)
        FAdapter->ListenerManager()->UnRegeditListener(this);
    FAdapter.Reset();
    // The clones go with their data while the window lives; after it, only the data is left.
    if (FHost && TDuWindowManager::WindowOf(FHost)) {
        GuardUiEntry("关闭列表", [this] { ReLoad(); });
        return;
    }
    std::vector<TRcDuListViewData*> orphans;
    for (const TRcDuListViewData* data : LiveData())
        if (data->FListView == this)
            orphans.push_back(const_cast<TRcDuListViewData*>(data));
    for (TRcDuListViewData* data : orphans)
        data->Release();
}

bool TRcDuListView::Visiable() const
{
    return DuPluginIsVisible(FDuList);
}

void TRcDuListView::SetVisiable(bool aValue)
{
    DuPluginSetVisible(FDuList, aValue);
}

void TRcDuListView::SetAdapter(TRcDuListViewAdapter* aAdapter)
{
    if (aAdapter == FAdapter.Get())
        return;
    if (FAdapter)
        FAdapter->ListenerManager()->UnRegeditListener(this);
    FAdapter = TRcPtr<TRcDuListViewAdapter>(aAdapter);
    if (FAdapter)
        FAdapter->ListenerManager()->RegeditListener(this);
    ReLoad();
}

void TRcDuListView::RemoveClone(TDuPlugin* aPlugin)
{
    TRcDuListViewData* data = DataOf(aPlugin);
    if (!data)
        throw EQuendleError("插件的 param 值 不是数据实例！");
    aPlugin->SetParam(0);
    data->Release();
    FDuWindow->DuPluginDelete(aPlugin);
}

TDuPlugin* TRcDuListView::FindTemplate(const std::string& aName, const char* aMissingText,
                                       TRcDuListViewDataClass& aClass)
{
    if (aName.empty())
        throw EQuendleError(std::string(aMissingText) + "(" + aName + ")！");
    if (!aClass)
        aClass = DuListViewDataClass<TRcDuListViewData>();
    return FDuWindow->GetDuPluginByName(aName);
}

void TRcDuListView::ReLoad()
{
    // The clones, last first; the skin's own children of the list stay.
    for (TDuPlugin* child = FDuList->LastChild(); child;) {
        TDuPlugin* prev = child->PreSibling();
        if (DataOf(child))
            RemoveClone(child);
        child = prev;
    }
    FSuffix = 0;
    FDuGroupTemplate = FDuRowTemplate = nullptr;
    FGroupClass = FRowClass = nullptr;
    // The style remembered for the old selection belongs to a clone that is gone.
    FListProirSelectedStyle = NoSelectedStyle;
    if (!FAdapter) {
        Arrange();
        return;
    }
    const int groupCount = FAdapter->GroupCount();
    if (groupCount > 0) {
        std::string name;
        FAdapter->GroupTemplateNameAndDataClass(name, FGroupClass);
        FDuGroupTemplate = FindTemplate(name, "没有分组模板名", FGroupClass);
    }
    std::string rowName;
    FAdapter->RowTemplateNameAndDataClass(rowName, FRowClass);
    FDuRowTemplate = FindTemplate(rowName, "没有元素模板名", FRowClass);

    if (groupCount <= 0) {
        const int rows = FAdapter->RowCount(-1, nullptr);
        for (int i = 0; i < rows; ++i) {
            TRcDuListViewData* data = CreateRow(nullptr, -1, i);
            FAdapter->InitRow(data);
            FAdapter->UpdateRow(-1, nullptr, data, i);
        }
    } else {
        for (int g = 0; g < groupCount; ++g) {
            TRcDuListViewData* group = CreateGroup(g);
            FAdapter->InitGroup(group);
            FAdapter->UpdateGroup(g, group);
            const int rows = FAdapter->RowCount(g, group);
            for (int i = 0; i < rows; ++i) {
                TRcDuListViewData* data = CreateRow(group, g, i);
                FAdapter->InitRow(data);
                FAdapter->UpdateRow(g, group, data, i);
            }
        }
    }
    Arrange();
}

void TRcDuListView::Arrange()
{
    if (!FDuList->IsList())
        DuLayoutArrange(FDuList);
    FDuWindow->Invalidate();
}

TRcDuListViewData* TRcDuListView::CreateGroup(int aGroup)
{
    if (!FDuGroupTemplate || !FGroupClass)
        throw EQuendleError("没有分组模板或分组数据类元！");
    ++FSuffix;
    TDuPlugin* clone = FDuWindow->DuPluginClone(FDuGroupTemplate, FDuList, FDuList->LastChild(), FSuffix);
    TRcPtr<TRcDuListViewData> data = FGroupClass();
    data->FListView = this;
    data->FDuWindow = FDuWindow;
    data->FPlugin = clone;
    data->FSuffix = FSuffix;
    data->FRow = -1;
    data->FGroup = aGroup;
    clone->SetParam(reinterpret_cast<std::intptr_t>(data.Detach()));
    FDuWindow->DuPluginSetVisible(clone, true);
    return DataOf(clone);
}

TRcDuListViewData* TRcDuListView::CreateRow(TRcDuListViewData* aGroupData, int aGroup, int aRow)
{
    if (!FDuRowTemplate || !FRowClass)
        throw EQuendleError("没有元素模板或行数据类元！");
    ++FSuffix;
    TDuPlugin* rowTemplate = FDuRowTemplate;
    TDuPlugin* other = nullptr;
    if (RowTemplateForIndex(aRow, other) && other)
        rowTemplate = other;
    TDuPlugin* clone = FDuWindow->DuPluginClone(rowTemplate, FDuList, FDuList->LastChild(), FSuffix);
    TRcPtr<TRcDuListViewData> data = FRowClass();
    data->FListView = this;
    data->FDuWindow = FDuWindow;
    data->FGroupData = aGroupData;
    data->FPlugin = clone;
    data->FSuffix = FSuffix;
    data->FRow = aRow;
    data->FGroup = aGroup;
    if (FZebraFlage)
        clone->SetStyle(aRow % 2 == 0 ? ZebraEvenStyle() : ZebraOddStyle());
    TRcDuListViewData* raw = data.Detach();
    clone->SetParam(reinterpret_cast<std::intptr_t>(raw));
    FDuWindow->DuPluginSetVisible(clone, true);
    return raw;
}

void TRcDuListView::OnItemAdd(int aRow)
{
    if (!FDuRowTemplate)
        return;
    TRcDuListViewData* data = CreateRow(nullptr, -1, aRow);
    if (FAdapter) {
        FAdapter->InitRow(data);
        FAdapter->UpdateRow(-1, nullptr, data, aRow);
    }
    Arrange();
}

void TRcDuListView::OnItemRemove(int aRow)
{
    TRcDuListViewData* data = DataByGroupAndRow(-1, aRow);
    if (!data)
        return;
    RemoveClone(data->Plugin());
    Arrange();
}

TRcDuListViewData* TRcDuListView::DataByGroupAndRow(int aGroup, int aRow) const
{
    for (TDuPlugin* child = FDuList->FirstChild(); child; child = child->NextSibling())
        if (TRcDuListViewData* data = DataOf(child); data && data->Group() == aGroup && data->Row() == aRow)
            return data;
    return nullptr;
}

TRcDuListViewData* TRcDuListView::SelectWithGroupAndRow(int aGroup, int aRow)
{
    TRcDuListViewData* data = DataByGroupAndRow(aGroup, aRow);
    if (data)
        ListBoxEx_SelectItem(FDuList, data->Plugin());
    return data;
}

TRcDuListViewData* TRcDuListView::DataByRowPluginChild(TDuPlugin* aRowChildPlugin) const
{
    for (TDuPlugin* plugin = aRowChildPlugin; plugin && plugin != FDuList; plugin = plugin->Parent())
        if (TRcDuListViewData* data = DataOf(plugin))
            return data;
    throw EQuendleError("找不到分组或行数据！");
}

TRcDuListViewData* TRcDuListView::GroupDataByRowData(TRcDuListViewData* aRowData) const
{
    if (!aRowData || aRowData->IsGroup())
        return nullptr;
    return aRowData->GroupData();
}

TRcDuListViewData* TRcDuListView::DataOfSelected() const
{
    return DataOf(ListBoxEx_GetSelItem(FDuList));
}

void TRcDuListView::ForEachRow(const std::function<void(int, int, TRcDuListViewData*)>& aProc) const
{
    if (!aProc)
        return;
    for (TDuPlugin* child = FDuList->FirstChild(); child; child = child->NextSibling())
        if (TRcDuListViewData* data = DataOf(child))
            aProc(data->Group(), data->Row(), data);
}

void TRcDuListView::OnSelChange(TDuNotify* aNotify)
{
    if (!FAdapter)
        return;
    auto* oldPlugin = reinterpret_cast<TDuPlugin*>(aNotify->wParam);
    auto* newPlugin = reinterpret_cast<TDuPlugin*>(aNotify->lParam);
    TRcDuListViewData* oldData = oldPlugin ? DataByRowPluginChild(oldPlugin) : nullptr;
    TRcDuListViewData* newData = newPlugin ? DataByRowPluginChild(newPlugin) : nullptr;
    if (newData) {
        if (FListProirSelectedStyle != NoSelectedStyle && oldData)
            oldData->Plugin()->SetStyle(FListProirSelectedStyle);
        FListProirSelectedStyle = newData->Plugin()->Style();
        const std::string& selected = newData->IsGroup() ? FGroupSelectedStyle : FRowSelectedStyle;
        // No selected style configured: the skin's own checked state marks the row.
        if (!selected.empty())
            newData->Plugin()->SetStyle(selected);
    }
    const int oldRow = oldData ? oldData->Row() : -1;
    const int newRow = newData ? newData->Row() : -1;
    if (!newData || newData->IsGroup())
        FAdapter->GroupChanged(oldRow, oldData, newData, newRow);
    else
        FAdapter->RowChanged(oldRow, oldData, newData, newRow);
}

void TRcDuListView::OnDoubleClick(TDuNotify* aNotify)
{
    auto* plugin = reinterpret_cast<TDuPlugin*>(aNotify->wParam);
    if (!FAdapter || !plugin)
        return;
    // The user is editing inside the row.
    if (TDuPlugin* first = plugin->FirstChild();
        first && first->Kind() == TDuKind::Edit && first->IsFocused())
        return;
    TRcDuListViewData* data = DataByRowPluginChild(plugin);
    if (!data->IsGroup())
        FAdapter->RowDoubleClicked(data->Row(), data);
}

// --- Resource adapters

TRcDuListViewResourceAdapter::TRcDuListViewResourceAdapter(std::string aTemplateName,
                                                           TRcDuListViewDataClass aDataClass)
    : FTemplateName(std::move(aTemplateName)), FDataClass(aDataClass)
{
}

void TRcDuListViewResourceAdapter::RowTemplateNameAndDataClass(std::string& aTemplateName,
                                                               TRcDuListViewDataClass& aDataClass)
{
    aTemplateName = FTemplateName;
    aDataClass = FDataClass ? FDataClass : DuListViewDataClass<TRcDuListViewResourceData>();
}

void TRcDuListViewResourceAdapter::NotifyChanged()
{
    BeforeloadData();
    FVisitor.Reset();
    FCurrentResPath = FResPath;
    FVisitor = ResourceManager()->List(FResPath.Get(), FResType, FListOpertion);
    ListenerManager()->NotifyChanged();
    AfterloadData();
}

void TRcDuListViewResourceAdapter::NotifyChanged(TRcResIdList* aIdList)
{
    BeforeloadData();
    FVisitor.Reset();
    FCurrentResPath = FResPath;
    FVisitor = ResourceManager()->List(FResType, aIdList, FListOpertion);
    ListenerManager()->NotifyChanged();
    AfterloadData();
}

TResVisitorBase* TRcDuListViewResourceAdapter::EditableVisitor()
{
    if (auto* editable = dynamic_cast<TResVisitorBase*>(FVisitor.Get()))
        return editable;
    auto copy = MakeRc<TResVisitorBase>();
    copy->AddResidList(FVisitor.Get());
    FVisitor = copy;
    return copy.Get();
}

void TRcDuListViewResourceAdapter::NotifyItemAdd(TRcResPath* aResPath)
{
    if (!aResPath || !aResPath->Last())
        return;
    TResVisitorBase* visitor = EditableVisitor();
    visitor->Add(aResPath->Last());
    ListenerManager()->NotifyItemAdd(visitor->Count() - 1);
}

void TRcDuListViewResourceAdapter::NotifyItemRemove(TRcResPath* aResPath)
{
    if (!aResPath || !aResPath->Last())
        return;
    TResVisitorBase* visitor = EditableVisitor();
    for (int i = 0; i < visitor->Count(); ++i) {
        if (visitor->MoveTo(i) && visitor->Current()->Equals(aResPath->Last())) {
            visitor->Remove(aResPath->Last());
            ListenerManager()->NotifyItemRemove(i);
            return;
        }
    }
}

int TRcDuListViewResourceAdapter::RowCount(int, TRcDuListViewData*)
{
    return FVisitor ? FVisitor->Count() : 0;
}

void TRcDuListViewResourceAdapter::UpdateRow(int, TRcDuListViewData*, TRcDuListViewData* aRowData, int aRow)
{
    auto* data = dynamic_cast<TRcDuListViewResourceData*>(aRowData);
    if (!data)
        return;
    if (FVisitor && FVisitor->MoveTo(aRow))
        data->SetResPath(DuChildResPath(FCurrentResPath.Get(), FVisitor->Current()).Get());
    else
        data->SetResPath(nullptr);
}

TRcDuListViewGroupResourceAdapter::TRcDuListViewGroupResourceAdapter(std::string aGroupTemplateName,
                                                                     TRcDuListViewDataClass aGroupDataClass,
                                                                     std::string aRowTemplateName,
                                                                     TRcDuListViewDataClass aRowDataClass)
    : FGroupTemplateName(std::move(aGroupTemplateName)), FGroupDataClass(aGroupDataClass),
      FRowTemplateName(std::move(aRowTemplateName)), FRowDataClass(aRowDataClass)
{
}

void TRcDuListViewGroupResourceAdapter::GroupTemplateNameAndDataClass(std::string& aTemplateName,
                                                                      TRcDuListViewDataClass& aDataClass)
{
    aTemplateName = FGroupTemplateName;
    aDataClass = FGroupDataClass ? FGroupDataClass : DuListViewDataClass<TRcDuListViewGroupResourceData>();
}

void TRcDuListViewGroupResourceAdapter::RowTemplateNameAndDataClass(std::string& aTemplateName,
                                                                    TRcDuListViewDataClass& aDataClass)
{
    aTemplateName = FRowTemplateName;
    aDataClass = FRowDataClass ? FRowDataClass : DuListViewDataClass<TRcDuListViewResourceData>();
}

void TRcDuListViewGroupResourceAdapter::NotifyChanged()
{
    BeforeloadData();
    FGroupVisitor.Reset();
    FCurrentGroupResPath = FGroupResPath;
    FCurrentRowResType = FRowResType;
    FCurrentRowListOpertion = FRowListOpertion;
    if (!FGroupTemplateName.empty()) {
        TRcPtr<IResVisitor> listed =
            ResourceManager()->List(FGroupResPath.Get(), FGroupResType, FGroupListOpertion);
        FGroupVisitor = MakeRc<TListViewGroupResVisitor>();
        if (FGroupTopResIdList)
            FGroupVisitor->AddCustomVisitor(FGroupTopResIdList.Get());
        FGroupVisitor->AddCustomVisitor(listed.Get());
        if (FGroupBottomResIdList)
            FGroupVisitor->AddCustomVisitor(FGroupBottomResIdList.Get());
    }
    ListenerManager()->NotifyChanged();
    AfterloadData();
}

int TRcDuListViewGroupResourceAdapter::GroupCount()
{
    return FGroupVisitor ? FGroupVisitor->Count() : 0;
}

void TRcDuListViewGroupResourceAdapter::UpdateGroup(int aGroup, TRcDuListViewData* aData)
{
    auto* data = dynamic_cast<TRcDuListViewGroupResourceData*>(aData);
    if (!data)
        return;
    if (FGroupVisitor && FGroupVisitor->MoveTo(aGroup)) {
        data->SetResPath(DuChildResPath(FCurrentGroupResPath.Get(), FGroupVisitor->Current()).Get());
        data->SetRowResVisitor(RowResVisitor(aGroup, data));
    } else {
        data->SetResPath(nullptr);
        data->SetRowResVisitor(nullptr);
    }
}

TRcPtr<IResVisitor>
TRcDuListViewGroupResourceAdapter::RowResVisitor(int, TRcDuListViewGroupResourceData* aGroupData)
{
    return ResourceManager()->List(aGroupData->ResPath(), FCurrentRowResType, FCurrentRowListOpertion);
}

TRcPtr<TRcResPath> TRcDuListViewGroupResourceAdapter::RowResPath(int,
                                                                 TRcDuListViewGroupResourceData* aGroupData,
                                                                 TRcResId* aResId)
{
    return DuChildResPath(aGroupData->ResPath(), aResId);
}

int TRcDuListViewGroupResourceAdapter::RowCount(int, TRcDuListViewData* aGroupData)
{
    auto* data = dynamic_cast<TRcDuListViewGroupResourceData*>(aGroupData);
    return data ? data->GetRowCount() : 0;
}

void TRcDuListViewGroupResourceAdapter::UpdateRow(int aGroup, TRcDuListViewData* aGroupData,
                                                  TRcDuListViewData* aRowData, int aRow)
{
    auto* group = dynamic_cast<TRcDuListViewGroupResourceData*>(aGroupData);
    auto* row = dynamic_cast<TRcDuListViewResourceData*>(aRowData);
    if (!row)
        return;
    IResVisitor* visitor = group ? group->RowResVisitor() : nullptr;
    if (visitor && visitor->MoveTo(aRow))
        row->SetResPath(RowResPath(aGroup, group, visitor->Current()).Get());
    else
        row->SetResPath(nullptr);
}
