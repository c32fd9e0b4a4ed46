#pragma once

#include "Core/RcList.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"

#include <functional>

// Windows list the children of a resource path through one manager, by resource type; each type
// has a visitor factory that knows which business manager to ask. The factories live with the
// kinds they list (in the layers above) and are registered by explicit calls at start-up, never by
// static initializers, which a static library would drop.

class IResVisitor;

class IResVisitor_OnCountChangedListener
{
public:
    virtual void OnCountChanged(IResVisitor* aVisitor) = 0;

protected:
    ~IResVisitor_OnCountChangedListener() = default;
};

// A cursor over a list of resource ids.
class IResVisitor : public TRcObject
{
public:
    virtual int Count() const = 0;
    // The id at the current position (borrowed); nil when there is none.
    virtual TRcResId* Current() const = 0;
    // False (position kept) for an index outside 0..Count-1.
    virtual bool MoveTo(int aIndex) = 0;
    virtual bool IsCountChangeAble() const = 0;
    virtual void SetOnCountChangedListener(IResVisitor_OnCountChangedListener* aListener) = 0;

protected:
    ~IResVisitor() override = default;
};

// List options a window passes on; a factory asks for the richer interface it knows (dynamic_cast).
class IListOpertion
{
public:
    virtual ~IListOpertion() = default;
};

// A visitor over a snapshot list; created without a list it is empty.
class TResVisitorBase : public IResVisitor
{
public:
    explicit TResVisitorBase(TRcResIdList* aList = nullptr)
        : FResIdList(aList ? TRcPtr<TRcResIdList>(aList) : MakeRc<TRcResIdList>())
    {
    }

    int Count() const override { return FResIdList->Count(); }
    TRcResId* Current() const override;
    bool MoveTo(int aIndex) override;
    bool IsCountChangeAble() const override { return false; }
    void SetOnCountChangedListener(IResVisitor_OnCountChangedListener*) override {}

    void AddResidList(const TRcResIdList* aList) { FResIdList->AddList(aList); }
    void AddResidList(IResVisitor* aVisitor);
    void Add(TRcResId* aId) { FResIdList->Add(aId); }
    void Remove(const TRcResId* aId) { FResIdList->Remove(aId); }

protected:
    ~TResVisitorBase() override = default;

    TRcPtr<TRcResIdList> FResIdList;
    int FIndex = 0;
};

// A visitor over one path (a kind's fixed folder): count 1 when it holds one, Current its last id.
class TSingleResPathVisitor : public IResVisitor
{
public:
    explicit TSingleResPathVisitor(TRcResPath* aPath) : FPath(aPath) {}
    int Count() const override { return FPath ? 1 : 0; }
    TRcResId* Current() const override { return FPath ? FPath->Last() : nullptr; }
    bool MoveTo(int aIndex) override { return FPath && aIndex == 0; }
    bool IsCountChangeAble() const override { return false; }
    void SetOnCountChangedListener(IResVisitor_OnCountChangedListener*) override {}

protected:
    ~TSingleResPathVisitor() override = default;

private:
    TRcPtr<TRcResPath> FPath;
};

// Knows how to list one resource type.
class TResVisitorFactoryBase : public TRcObject
{
public:
    // Nil when the path is not one this type lists under.
    virtual TRcPtr<IResVisitor> CreateVisitor(TRcResPath* aResPath, IListOpertion* aOpertion) = 0;
    // A visitor over the given ids; EAbstractError for the types that have none.
    virtual TRcPtr<IResVisitor> CreateVisitor(TRcResIdList* aIds);
    // The one fixed child of the path (a folder), or nil.
    virtual TRcPtr<TRcResPath> GetSingleton(TRcResPath* aResPath);

protected:
    ~TResVisitorFactoryBase() override = default;
};

// A factory made of functions: the list of a path (nil: not accepted), optionally the one fixed
// child, and whether a visitor over a given list is offered. Without a list function the visitor
// holds the one fixed child.
class TResVisitorFunctionFactory : public TResVisitorFactoryBase
{
public:
    using TListProc = std::function<TRcPtr<TRcResIdList>(TRcResPath* aResPath, IListOpertion* aOpertion)>;
    using TSingletonProc = std::function<TRcPtr<TRcResPath>(TRcResPath* aResPath)>;

    TResVisitorFunctionFactory(TListProc aList, TSingletonProc aSingleton = {}, bool aListOfIds = false)
        : FList(std::move(aList)), FSingleton(std::move(aSingleton)), FListOfIds(aListOfIds)
    {
    }

    TRcPtr<IResVisitor> CreateVisitor(TRcResPath* aResPath, IListOpertion* aOpertion) override;
    TRcPtr<IResVisitor> CreateVisitor(TRcResIdList* aIds) override;
    TRcPtr<TRcResPath> GetSingleton(TRcResPath* aResPath) override;

protected:
    ~TResVisitorFunctionFactory() override = default;

private:
    TListProc FList;
    TSingletonProc FSingleton;
    bool FListOfIds;
};

// The factory registry: one slot per resource type. Thread-safe.
// Raises "资源工厂不能是 nil" for nil and "资源类型(%d) 的资源工厂已经注册了" for a taken slot.
void RegisterResVisitorFactory(TResType aType, TResVisitorFactoryBase* aFactory);
// Raises "资源类型(%d) 的资源工厂没有注册" for an empty slot.
void UnRegisterResVisitorFactory(TResType aType);
TRcPtr<TResVisitorFactoryBase> GetResVisitorFactory(TResType aType);
// At shut-down, after every layer unregistered its factories: raises
// "资源类型(%d) 的资源工厂没有被反注册了" for the first slot still filled.
void CheckResVisitorFactoriesUnregistered();

class TRcResourceManager : public TSingletonOf<TRcResourceManager>
{
public:
    static TRcResourceManager* ResourceManager() { return Instance(); }

    // The type's visitor over the children of the path; nil when no factory is registered or the
    // factory does not accept the path.
    TRcPtr<IResVisitor> List(TRcResPath* aResPath, TResType aType, IListOpertion* aOpertion = nullptr);
    // The type's visitor over the given ids.
    TRcPtr<IResVisitor> List(TResType aType, TRcResIdList* aIds, IListOpertion* aOpertion = nullptr);
    // Calls aProc with every id the visitor reaches; nothing for an empty procedure.
    void List(TRcResPath* aResPath, TResType aType, const std::function<void(TRcResId*)>& aProc,
              IListOpertion* aOpertion = nullptr);
    TRcPtr<TRcResPath> GetOne(TRcResPath* aResPath, TResType aType);
};

using TResourceManager = TRcResourceManager;

inline TRcResourceManager* ResourceManager()
{
    return TRcResourceManager::ResourceManager();
}
