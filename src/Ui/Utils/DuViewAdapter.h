#pragma once

#include "Core/Observable.h"
#include "Core/RcList.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/ResourceManager.h"
#include "Ui/Utils/DuWindow.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What every view filled from an adapter shares: each group, row or tile is a clone of a skin
// template carrying a data object as its param, the adapter tells its views through a listener
// manager, and the resource adapters list their clones through the resource manager. Each view
// kind states only what differs.

// Makes the data object of a clone (a "data class"); DuDataClassOf<TData, T>() gives the one of T.
template <class TData> using TDuDataClassOf = TRcPtr<TData> (*)();

template <class TData, class T> TDuDataClassOf<TData> DuDataClassOf()
{
    return [] { return TRcPtr<TData>(MakeRc<T>()); };
}

// The data object of one clone. A plugin param is read as one only once it is found among the live
// data objects and carries the magic of the kind asked for, so a param that holds anything else is
// never dereferenced.
class TRcDuCloneData : public TRcObject
{
public:
    TDuWindow* DuWindow() const { return FDuWindow; }
    int Suffix() const { return FSuffix; }
    TDuPlugin* Plugin() const { return FPlugin; }
    // The clone's copy of the template child aChildPluginName (that name followed by the suffix);
    // nil when the clone has none.
    TDuPlugin* ChildPlugin(const std::string& aChildPluginName) const;

protected:
    explicit TRcDuCloneData(std::uint32_t aMagic);
    ~TRcDuCloneData() override;

    bool HasMagic(std::uint32_t aMagic) const { return FMagicFlag == aMagic; }
    // The live data object of kind aMagic a param holds, or nil.
    static TRcDuCloneData* FromParam(std::intptr_t aParam, std::uint32_t aMagic);
    // The data of kind aMagic of aPlugin or of its nearest parent below aStop that has one; raises
    // "找不到分组或行数据！" when none has.
    static TRcDuCloneData* FromPluginOrParent(TDuPlugin* aPlugin, TDuPlugin* aStop, std::uint32_t aMagic);
    // Every live data object of kind aMagic.
    static std::vector<TRcDuCloneData*> Live(std::uint32_t aMagic);
    // Hangs aData on the clone aPlugin of aWindow made with aSuffix; the clone owns it from then on.
    template <class TData>
    static TData* Attach(TRcPtr<TData> aData, TDuWindow* aWindow, TDuPlugin* aPlugin, int aSuffix)
    {
        TData* data = aData.Detach();
        data->FDuWindow = aWindow;
        data->FPlugin = aPlugin;
        data->FSuffix = aSuffix;
        aPlugin->SetParam(reinterpret_cast<std::intptr_t>(static_cast<TRcDuCloneData*>(data)));
        return data;
    }

    TDuWindow* FDuWindow = nullptr;
    TDuPlugin* FPlugin = nullptr;
    int FSuffix = 0;

private:
    std::uint32_t FMagicFlag;
};

// The data base of one view kind TSelf, told apart from the other kinds by Magic.
template <class TSelf, std::uint32_t Magic> class TRcDuCloneDataOf : public TRcDuCloneData
{
public:
    bool CheckMagicFlag() const { return HasMagic(Magic); }
    // The data object a plugin param holds, or nil when the param is no live data object of the kind.
    static TSelf* FromParam(std::intptr_t aParam)
    {
        return static_cast<TSelf*>(TRcDuCloneData::FromParam(aParam, Magic));
    }
    // The data object of a plugin's param; nil for none or a nil plugin.
    static TSelf* FromPlugin(TDuPlugin* aPlugin) { return aPlugin ? FromParam(aPlugin->Param()) : nullptr; }
    // The data object of aPlugin or of its nearest parent below aStop that has one; raises
    // "找不到分组或行数据！" when none has.
    static TSelf* FromPluginOrParent(TDuPlugin* aPlugin, TDuPlugin* aStop)
    {
        return static_cast<TSelf*>(TRcDuCloneData::FromPluginOrParent(aPlugin, aStop, Magic));
    }

protected:
    TRcDuCloneDataOf() : TRcDuCloneData(Magic) {}
    ~TRcDuCloneDataOf() override = default;

    // Every live data object of the kind.
    static std::vector<TSelf*> LiveOfKind()
    {
        std::vector<TSelf*> live;
        for (TRcDuCloneData* data : Live(Magic))
            live.push_back(static_cast<TSelf*>(data));
        return live;
    }
};

// The data of the resource adapters' clones: the clone's resource path.
template <class TData> class TRcDuResourceDataOf : public TData
{
public:
    TRcResPath* ResPath() const { return FResPath.Get(); }
    void SetResPath(TRcResPath* aPath) { FResPath = TRcPtr<TRcResPath>(aPath); }

protected:
    ~TRcDuResourceDataOf() override = default;

private:
    TRcPtr<TRcResPath> FResPath;
};

// The views an adapter feeds; each notice reaches every view under the observable's lock.
template <class TListener> class TRcDuListenerManagerOf : public TRcObject
{
public:
    void RegeditListener(TListener* aListener) { Observable()->RegisterObserver(aListener); }
    void UnRegeditListener(TListener* aListener) { Observable()->UnRegisterObserver(aListener); }
    int ObserverCount() { return Observable()->ObserverCount(); }
    // Every view loads its clones again.
    void NotifyChanged()
    {
        Notify([](TListener* aListener) { aListener->ReLoad(); });
    }

protected:
    ~TRcDuListenerManagerOf() override = default;

    template <class F> void Notify(F&& aCall) { Observable()->Notify(std::forward<F>(aCall)); }

private:
    TRcObservable<TListener>* Observable()
    {
        if (!FObservable)
            FObservable = MakeRc<TRcObservable<TListener>>();
        return FObservable.Get();
    }

    TRcPtr<TRcObservable<TListener>> FObservable;
};

// What a view shows; loading it again is framed by BeforeloadData and AfterloadData.
template <class TManager> class TRcDuAdapterOf : public TRcObject
{
public:
    TManager* ListenerManager()
    {
        if (!FListenerManager)
            FListenerManager = MakeRc<TManager>();
        return FListenerManager.Get();
    }
    virtual void BeforeloadData() {}
    virtual void AfterloadData() {}

protected:
    ~TRcDuAdapterOf() override = default;

private:
    TRcPtr<TManager> FListenerManager;
};

// Makes aAdapter the one a view shows (held in aHeld), moving aView's registration from the old
// adapter to it; false when it already is the one.
template <class TAdapter, class TListener>
bool DuSwapAdapter(TRcPtr<TAdapter>& aHeld, TAdapter* aAdapter, TListener* aView)
{
    if (aAdapter == aHeld.Get())
        return false;
    if (aHeld)
        aHeld->ListenerManager()->UnRegeditListener(aView);
    aHeld = TRcPtr<TAdapter>(aAdapter);
    if (aHeld)
        aHeld->ListenerManager()->RegeditListener(aView);
    return true;
}

// A skin template's name and the data class of its clones; without a class they get TDefault.
template <class TData, class TDefault> struct TDuCloneTemplate
{
    std::string Name;
    TDuDataClassOf<TData> DataClass = nullptr;

    void Get(std::string& aName, TDuDataClassOf<TData>& aDataClass) const
    {
        aName = Name;
        aDataClass = DataClass ? DataClass : DuDataClassOf<TData, TDefault>();
    }
};

// The path of a listed child: aBase with aId appended, or a path of aId alone without a base; nil
// without an id.
TRcPtr<TRcResPath> DuChildResPath(const TRcResPath* aBase, TRcResId* aId);
// The id at aIndex of the visitor (borrowed); nil without a visitor or past its end.
TRcResId* DuListedId(IResVisitor* aVisitor, int aIndex);

// What a resource-fed view lists: the ids of ResType under ResPath, through ListOpertion.
class TDuResourceQuery
{
public:
    TRcResPath* ResPath() const { return FResPath.Get(); }
    void SetResPath(TRcResPath* aPath) { FResPath = TRcPtr<TRcResPath>(aPath); }
    TResType ResType() const { return FResType; }
    void SetResType(TResType aType) { FResType = aType; }
    IListOpertion* ListOpertion() const { return FListOpertion; }
    void SetListOpertion(IListOpertion* aOpertion) { FListOpertion = aOpertion; }

    // The ids under ResPath; nil when no visitor of ResType takes the path.
    TRcPtr<IResVisitor> List() const;
    // The given ids, as ResType lists them.
    TRcPtr<IResVisitor> List(TRcResIdList* aIds) const;

private:
    TRcPtr<TRcResPath> FResPath;
    TResType FResType = rtAccount;
    IListOpertion* FListOpertion = nullptr; // borrowed: the window keeps its options
};

// A query whose listed ids stand between fixed ones at the top and at the bottom.
class TDuFramedResourceQuery : public TDuResourceQuery
{
public:
    TRcResIdList* TopResidList() const { return FTopResidList.Get(); }
    void SetTopResidList(TRcResIdList* aList) { FTopResidList = TRcPtr<TRcResIdList>(aList); }
    TRcResIdList* BottomResidList() const { return FBottomResidList.Get(); }
    void SetBottomResidList(TRcResIdList* aList) { FBottomResidList = TRcPtr<TRcResIdList>(aList); }

    // Adds the top ids, the listed ones and the bottom ids to aInto.
    void ListInto(TResVisitorBase& aInto) const;

private:
    TRcPtr<TRcResIdList> FTopResidList;
    TRcPtr<TRcResIdList> FBottomResidList;
};

// The resource adapter of one view kind (TAdapter, with data TData): a clone for every id the query
// lists, whose data (a TResourceData unless the template's data class says otherwise) gets the id's
// path under the path the ids were listed from.
template <class TAdapter, class TData, class TResourceData>
class TRcDuResourceAdapterOf : public TAdapter, public TDuResourceQuery
{
public:
    TRcDuResourceAdapterOf(std::string aTemplateName, TDuDataClassOf<TData> aDataClass)
        : FTemplate{std::move(aTemplateName), aDataClass}
    {
    }

    IResVisitor* Visitor() const { return FVisitor.Get(); }

    // Lists the ids under ResPath, or the given ones, and has the views load them.
    void NotifyChanged()
    {
        Load([this] { return List(); });
    }
    void NotifyChanged(TRcResIdList* aIdList)
    {
        Load([this, aIdList] { return List(aIdList); });
    }

protected:
    ~TRcDuResourceAdapterOf() override = default;

    int ListedCount() const { return FVisitor ? FVisitor->Count() : 0; }
    // The data of the clone of position aIndex gets that id's path; nil past the end.
    void SetListedResPath(int aIndex, TData* aData) const
    {
        if (auto* data = dynamic_cast<TResourceData*>(aData))
            data->SetResPath(DuChildResPath(FCurrentResPath.Get(), DuListedId(FVisitor.Get(), aIndex)).Get());
    }

    TDuCloneTemplate<TData, TResourceData> FTemplate;
    TRcPtr<IResVisitor> FVisitor;

private:
    template <class F> void Load(F&& aList)
    {
        this->BeforeloadData();
        FVisitor.Reset();
        FCurrentResPath = TRcPtr<TRcResPath>(ResPath());
        FVisitor = aList();
        this->ListenerManager()->NotifyChanged();
        this->AfterloadData();
    }

    TRcPtr<TRcResPath> FCurrentResPath;
};
