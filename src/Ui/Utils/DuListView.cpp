/*
 * Shows an adapter's rows, optionally under groups, by cloning skin templates into a list plugin.
 * ReLoad removes the old clones, asks the adapter for counts and templates, then clones a plugin
 * for each group and row, attaches a data object and lets the adapter fill it. Notifications and
 * lookups get from a plugin back to its data object, which holds the group and row numbers. The
 * resource adapters at the end supply the rows from resource listings, and single additions or
 * removals reach the view through the listener manager.
 */
#include "Ui/Utils/DuListView.h"

#include "Platform/Exceptions.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/UiGuard.h"

// --- Data, listener manager and adapter

TRcDuListViewData::TRcDuListViewData(TDuWindow* aDuWindow, int aRow, int aSuffix, TDuPlugin* aPlugin)
{
    FDuWindow = aDuWindow;
    FRow = aRow;
    FSuffix = aSuffix;
    FPlugin = aPlugin;
}

void TRcListViewListenerManager::NotifyItemAdd(int aRow)
{
    Notify([aRow](IDuListViewListener* aListener) { aListener->OnItemAdd(aRow); });
}

void TRcListViewListenerManager::NotifyItemRemove(int aRow)
{
    Notify([aRow](IDuListViewListener* aListener) { aListener->OnItemRemove(aRow); });
}

// Names no template by default. ReLoad asks for the group template only when GroupCount is
// positive, and FindTemplate raises on an empty name, so an adapter that reports groups must
// override this.
void TRcDuListViewAdapter::GroupTemplateNameAndDataClass(std::string& aTemplateName,
                                                         TRcDuListViewDataClass& aDataClass)
{
    aTemplateName.clear();
    aDataClass = nullptr;
}

// ReLoad asks for the row template whenever an adapter is set, even for zero rows, so an adapter
// that keeps this empty default makes ReLoad raise.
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
    // The destructor does not unregister the two handlers, and the window may outlive the view.
    // Each handler holds this weak pointer and touches the view only while FAlive still exists.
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
    // Expires the handlers' weak pointers first, so a selection change during the teardown no
    // longer reaches this object.
    FAlive.reset();
    // With the adapter gone, the ReLoad below only removes clones and builds nothing new.
    DuSwapAdapter(FAdapter, static_cast<TRcDuListViewAdapter*>(nullptr), this);
    // The clones go with their data while the window lives; after it, only the data is left.
    if (FHost && TDuWindowManager::WindowOf(FHost)) {
        // ReLoad can raise, and an exception that leaves a destructor ends the program, hence the
        // guard.
        GuardUiEntry("关闭列表", [this] { ReLoad(); });
        return;
    }
    // The live data can belong to other lists too; FListView picks out what this one has to
    // release.
    for (TRcDuListViewData* data : TRcDuListViewData::LiveOfKind())
        if (data->FListView == this)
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
    if (DuSwapAdapter(FAdapter, aAdapter, this))
        ReLoad();
}

// Takes a clone out of the list together with its data. The param is cleared before the data is
// released, so nothing that looks at the plugin while it is being deleted can reach a released
// object. The plugin itself goes last and the pointer is invalid afterwards.
void TRcDuListView::RemoveClone(TDuPlugin* aPlugin)
{
    TRcDuListViewData* data = TRcDuListViewData::FromPlugin(aPlugin);
    if (!data)
        throw EQuendleError("插件的 param 值 不是数据实例！");
    aPlugin->SetParam(0);
    data->Release();
    FDuWindow->DuPluginDelete(aPlugin);
}

// Resolves a template name from the adapter and falls back to the plain TRcDuListViewData class
// when the adapter left aClass null. An empty name raises with aMissingText; a null plugin is
// passed on and raises in CreateGroup or CreateRow, when a clone is really needed.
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
        // Read before RemoveClone, which deletes child and its sibling links.
        TDuPlugin* prev = child->PreSibling();
        if (TRcDuListViewData::FromPlugin(child))
            RemoveClone(child);
        child = prev;
    }
    // Suffixes can start again from 1 because the earlier clones are gone by now.
    FSuffix = 0;
    // Cleared before the adapter test: without an adapter the row template stays null, which makes
    // OnItemAdd return at once.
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
    // Looked up even when there are no rows yet, since OnItemAdd clones this template later.
    std::string rowName;
    FAdapter->RowTemplateNameAndDataClass(rowName, FRowClass);
    FDuRowTemplate = FindTemplate(rowName, "没有元素模板名", FRowClass);

    // A flat list uses group -1 and null group data throughout; OnItemRemove finds its rows by
    // that same -1.
    if (groupCount <= 0) {
        const int rows = FAdapter->RowCount(-1, nullptr);
        for (int i = 0; i < rows; ++i) {
            TRcDuListViewData* data = CreateRow(nullptr, -1, i);
            FAdapter->InitRow(data);
            FAdapter->UpdateRow(-1, nullptr, data, i);
        }
    } else {
        // Clones are appended in visiting order, so each group is followed by its rows. With two
        // groups of 2 and 1 rows, the first group gets suffix 1, its rows 2 and 3, the second
        // group 4 and its row 5.
        for (int g = 0; g < groupCount; ++g) {
            TRcDuListViewData* group = CreateGroup(g);
            FAdapter->InitGroup(group);
            FAdapter->UpdateGroup(g, group);
            // Must come after UpdateGroup: the group resource adapter stores the row listing in
            // the group data there, and RowCount counts that listing.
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
    TRcDuListViewData* data = TRcDuListViewData::Attach(FGroupClass(), FDuWindow, clone, FSuffix);
    data->FListView = this;
    // Row -1 tells a group from its rows, so DataByGroupAndRow(g, -1) finds the group's own clone.
    data->FRow = -1;
    data->FGroup = aGroup;
    FDuWindow->DuPluginSetVisible(clone, true);
    return data;
}

TRcDuListViewData* TRcDuListView::CreateRow(TRcDuListViewData* aGroupData, int aGroup, int aRow)
{
    if (!FDuRowTemplate || !FRowClass)
        throw EQuendleError("没有元素模板或行数据类元！");
    ++FSuffix;
    TDuPlugin* rowTemplate = FDuRowTemplate;
    TDuPlugin* other = nullptr;
    // A derived list can choose another template for single rows. It takes effect only when the
    // call returns true and also sets a plugin; otherwise the common template is used, which the
    // check above requires in either case.
    if (RowTemplateForIndex(aRow, other) && other)
        rowTemplate = other;
    TDuPlugin* clone = FDuWindow->DuPluginClone(rowTemplate, FDuList, FDuList->LastChild(), FSuffix);
    TRcDuListViewData* data = TRcDuListViewData::Attach(FRowClass(), FDuWindow, clone, FSuffix);
    data->FListView = this;
    data->FGroupData = aGroupData;
    data->FRow = aRow;
    data->FGroup = aGroup;
    // The stripes follow the row number within the group, so they restart with each group: rows 0
    // and 2 get the even style, rows 1 and 3 the odd one.
    if (FZebraFlage)
        clone->SetStyle(aRow % 2 == 0 ? ZebraEvenStyle() : ZebraOddStyle());
    FDuWindow->DuPluginSetVisible(clone, true);
    return data;
}

// Appends one clone at the end instead of rebuilding the list. It works for flat lists only, as
// the row is created with group -1 and no group data.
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

// Searches the list's children in order and passes over the skin's own, which carry no data.
// Returns null when no clone matches.
TRcDuListViewData* TRcDuListView::DataByGroupAndRow(int aGroup, int aRow) const
{
    for (TDuPlugin* child = FDuList->FirstChild(); child; child = child->NextSibling())
        if (TRcDuListViewData* data = TRcDuListViewData::FromPlugin(child);
            data && data->Group() == aGroup && data->Row() == aRow)
            return data;
    return nullptr;
}

// The current selection is left alone when no clone has these numbers.
TRcDuListViewData* TRcDuListView::SelectWithGroupAndRow(int aGroup, int aRow)
{
    TRcDuListViewData* data = DataByGroupAndRow(aGroup, aRow);
    if (data)
        ListBoxEx_SelectItem(FDuList, data->Plugin());
    return data;
}

TRcDuListViewData* TRcDuListView::DataByRowPluginChild(TDuPlugin* aRowChildPlugin) const
{
    return TRcDuListViewData::FromPluginOrParent(aRowChildPlugin, FDuList);
}

// Null for a null argument, for a group itself and for a row of a flat list, which was created
// without group data.
TRcDuListViewData* TRcDuListView::GroupDataByRowData(TRcDuListViewData* aRowData) const
{
    if (!aRowData || aRowData->IsGroup())
        return nullptr;
    return aRowData->GroupData();
}

TRcDuListViewData* TRcDuListView::DataOfSelected() const
{
    return TRcDuListViewData::FromPlugin(ListBoxEx_GetSelItem(FDuList));
}

// Group clones are visited too, with row -1. The next sibling is read only after aProc returns, so
// aProc must not remove the current clone or reload the list.
void TRcDuListView::ForEachRow(const std::function<void(int, int, TRcDuListViewData*)>& aProc) const
{
    if (!aProc)
        return;
    for (TDuPlugin* child = FDuList->FirstChild(); child; child = child->NextSibling())
        if (TRcDuListViewData* data = TRcDuListViewData::FromPlugin(child))
            aProc(data->Group(), data->Row(), data);
}

// Moves the selected style from the old plugin to the new one, then tells the adapter. wParam
// carries the plugin that lost the selection and lParam the one that got it; either may be null.
void TRcDuListView::OnSelChange(TDuNotify* aNotify)
{
    if (!FAdapter)
        return;
    auto* oldPlugin = reinterpret_cast<TDuPlugin*>(aNotify->wParam);
    auto* newPlugin = reinterpret_cast<TDuPlugin*>(aNotify->lParam);
    TRcDuListViewData* oldData = oldPlugin ? DataByRowPluginChild(oldPlugin) : nullptr;
    TRcDuListViewData* newData = newPlugin ? DataByRowPluginChild(newPlugin) : nullptr;
    if (newData) {
        // The old style is put back before the new plugin's style is remembered. This matters when
        // both are the same row: with own style A and selected style S, A is restored, remembered
        // again and then replaced by S. In the other order S would be remembered as the row's own
        // style.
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
    // A cleared selection and a selected group both go to GroupChanged with newRow -1; newData
    // tells them apart. In both calls oldRow is -1 when the previous selection was a group or
    // nothing.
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

void TRcDuListViewResourceAdapter::RowTemplateNameAndDataClass(std::string& aTemplateName,
                                                               TRcDuListViewDataClass& aDataClass)
{
    FTemplate.Get(aTemplateName, aDataClass);
}

// Returns a visitor that ids can be added to and removed from. A listing of another class is
// copied once into a TResVisitorBase that replaces FVisitor, so later calls find it and edit the
// same list. FVisitor keeps the reference, so the returned pointer stays valid until FVisitor is
// replaced.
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
    // The id is added before the listeners are told, because the view updates the new row at once
    // and UpdateRow looks it up by index. With three ids listed before, Count() is now 4 and the
    // new row is 3.
    ListenerManager()->NotifyItemAdd(visitor->Count() - 1);
}

void TRcDuListViewResourceAdapter::NotifyItemRemove(TRcResPath* aResPath)
{
    if (!aResPath || !aResPath->Last())
        return;
    TResVisitorBase* visitor = EditableVisitor();
    for (int i = 0; i < visitor->Count(); ++i) {
        // Ids are matched with Equals, not by pointer. Remove changes the visitor this loop runs
        // over, so the method returns after the first match; an id that is not listed notifies
        // nobody.
        if (visitor->MoveTo(i) && visitor->Current()->Equals(aResPath->Last())) {
            visitor->Remove(aResPath->Last());
            ListenerManager()->NotifyItemRemove(i);
            return;
        }
    }
}

int TRcDuListViewResourceAdapter::RowCount(int, TRcDuListViewData*)
{
    return ListedCount();
}

void TRcDuListViewResourceAdapter::UpdateRow(int, TRcDuListViewData*, TRcDuListViewData* aRowData, int aRow)
{
    SetListedResPath(aRow, aRowData);
}

TRcDuListViewGroupResourceAdapter::TRcDuListViewGroupResourceAdapter(std::string aGroupTemplateName,
                                                                     TRcDuListViewDataClass aGroupDataClass,
                                                                     std::string aRowTemplateName,
                                                                     TRcDuListViewDataClass aRowDataClass)
    : FGroupTemplate{std::move(aGroupTemplateName), aGroupDataClass}, FRowTemplate{
                                                                          std::move(aRowTemplateName),
                                                                          aRowDataClass}
{
}

void TRcDuListViewGroupResourceAdapter::GroupTemplateNameAndDataClass(std::string& aTemplateName,
                                                                      TRcDuListViewDataClass& aDataClass)
{
    FGroupTemplate.Get(aTemplateName, aDataClass);
}

void TRcDuListViewGroupResourceAdapter::RowTemplateNameAndDataClass(std::string& aTemplateName,
                                                                    TRcDuListViewDataClass& aDataClass)
{
    FRowTemplate.Get(aTemplateName, aDataClass);
}

// Lists the groups again and has the listeners reload. The path, row type and list option are
// copied first, because UpdateGroup and RowResVisitor read the copies: a setting changed later
// does not mix with the groups already listed and takes effect at the next call.
void TRcDuListViewGroupResourceAdapter::NotifyChanged()
{
    BeforeloadData();
    FGroupVisitor.Reset();
    FCurrentGroupResPath = TRcPtr<TRcResPath>(FGroups.ResPath());
    FCurrentRowResType = FRowResType;
    FCurrentRowListOpertion = FRowListOpertion;
    // Without a group template no groups are listed: GroupCount gives 0, ReLoad takes its flat
    // path, and RowCount gives 0 there because the group data is null.
    if (!FGroupTemplate.Name.empty()) {
        FGroupVisitor = MakeRc<TListViewGroupResVisitor>();
        FGroups.ListInto(*FGroupVisitor);
    }
    ListenerManager()->NotifyChanged();
    AfterloadData();
}

int TRcDuListViewGroupResourceAdapter::GroupCount()
{
    return FGroupVisitor ? FGroupVisitor->Count() : 0;
}

// Gives a group its path and the listing of its rows. The data class must derive from
// TRcDuListViewGroupResourceData, otherwise the group is left as it is and RowCount gives 0 for
// it.
void TRcDuListViewGroupResourceAdapter::UpdateGroup(int aGroup, TRcDuListViewData* aData)
{
    auto* data = dynamic_cast<TRcDuListViewGroupResourceData*>(aData);
    if (!data)
        return;
    TRcResId* id = DuListedId(FGroupVisitor.Get(), aGroup);
    data->SetResPath(DuChildResPath(FCurrentGroupResPath.Get(), id).Get());
    // The path has to be set before this line, since RowResVisitor lists the rows under the
    // group's ResPath. A group without an id gets no row listing.
    data->SetRowResVisitor(id ? RowResVisitor(aGroup, data) : nullptr);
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
    // Row numbers start at 0 in each group, so the id must come from that group's own listing. A
    // row without an id gets a null path.
    TRcResId* id = DuListedId(group ? group->RowResVisitor() : nullptr, aRow);
    row->SetResPath(id ? RowResPath(aGroup, group, id).Get() : nullptr);
}
