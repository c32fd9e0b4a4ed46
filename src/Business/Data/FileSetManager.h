#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Business/Data/FileSet.h"

#include <functional>
#include <string>
#include <type_traits>

// The singleton manager of a file set (templates, letters): the set with its root path and its
// observers, opening and closing, the data-version operations and the reads that try the system
// set before the user's. A manager states its set in Layout().
template <class TDerived, class TObserver> class TFileSetManager : public TSingletonOf<TDerived>
{
public:
    // Opens the system set (when usable) and the user set.
    void Init() { FSet.Open(Layout()); }
    void UnInit() { FSet.Close(); }

    void RegisterObserver(TObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(TObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }

    // The user set's user_version; raises "数据升级失败" when it is not open.
    int64_t RealDataVersion() const
    {
        if (!FSet.UserDb())
            throw EQuendleError("数据升级失败");
        return FSet.UserDb()->GetTableValue("pragma user_version");
    }
    void InitForDataUpdate() { FSet.OpenUser(Layout()); }
    void UnInitForDataUpdate() { FSet.Close(); }
    // Runs aProc on the user set.
    void DataUpdate(const std::function<void(IFetchDb* aFetchDb)>& aProc)
    {
        if (!aProc)
            throw EQuendleError("数据升级失败，升级匿名函数没有提供");
        if (!FSet.UserFetchDb())
            throw EQuendleError("数据升级失败");
        aProc(FSet.UserFetchDb());
    }

protected:
    using TObservable = TRcEntityObservable<TObserver>;

    // The root path is [aRootType: aRootId].
    TFileSetManager(TResType aRootType, const char* aRootId)
        : FRootPath(TRcPtr<TRcResPath>::Adopt(new TRcResPath({MakeRc<TRcResId>(aRootType, aRootId).Get()}))),
          FObservable(MakeRc<TObservable>())
    {
    }
    ~TFileSetManager() override { FSet.Close(); }

    // The ids aIds(fetch db) gives for the system set (when there is one), then for the user set.
    template <class F> TRcResIdList* IdsOfBothSets(F aIds) const
    {
        auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
        if (FSet.SysFetchDb())
            for (TRcResId* id : *aIds(FSet.SysFetchDb()))
                ids->Add(id);
        for (TRcResId* id : *aIds(FSet.UserFetchDb()))
            ids->Add(id);
        return ids;
    }

    // aLoad(fetch db) of the system set, marked as read from there, else of the user set; nil
    // when neither has it.
    template <class F> std::invoke_result_t<F&, IFetchDb*> LoadFromEitherSet(F aLoad) const
    {
        if (FSet.SysFetchDb()) {
            if (auto* item = aLoad(FSet.SysFetchDb())) {
                item->SetAppSystemFlag(true);
                return item;
            }
        }
        return FSet.UserFetchDb() ? aLoad(FSet.UserFetchDb()) : nullptr;
    }

    TFileSet FSet;
    TRcPtr<TRcResPath> FRootPath;
    TRcPtr<TObservable> FObservable;

private:
    virtual TFileSet::TLayout Layout() const = 0;
};
