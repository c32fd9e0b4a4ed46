/*
 * Keeps a registry of the live clone data objects, so that a plugin's param can be checked before
 * it is used as a pointer, and runs the listings of the resource adapters. Objects enter the
 * registry on construction and leave it on destruction; lookups by param, by parent chain or by
 * kind all go through it. The queries hand their path, type and options to the resource manager.
 */
#include "Ui/Utils/DuViewAdapter.h"

#include "Platform/Exceptions.h"
#include "Ui/Skin/DuLib.h"

#include <unordered_set>

namespace {

// Holds addresses as TRcDuCloneData pointers; Attach casts to that same type before storing the
// param, so the two compare equal.
std::unordered_set<const TRcDuCloneData*>& LiveData()
{
    static std::unordered_set<const TRcDuCloneData*> live;
    return live;
}

} // namespace

TRcDuCloneData::TRcDuCloneData(std::uint32_t aMagic) : FMagicFlag(aMagic)
{
    LiveData().insert(this);
}

TRcDuCloneData::~TRcDuCloneData()
{
    FMagicFlag = 0;
    LiveData().erase(this);
}

TDuPlugin* TRcDuCloneData::ChildPlugin(const std::string& aChildPluginName) const
{
    if (!FDuWindow)
        return nullptr;
    // A child named "title_" in the clone with suffix 3 is looked up as "title_3".
    return GetPluginByName(FDuWindow->WinHandle(), aChildPluginName + std::to_string(FSuffix));
}

TRcDuCloneData* TRcDuCloneData::FromParam(std::intptr_t aParam, std::uint32_t aMagic)
{
    if (aParam == 0)
        return nullptr;
    auto* data = reinterpret_cast<TRcDuCloneData*>(aParam);
    // The order matters: the set compares the address alone, and the magic is read from the object
    // only once it is known to be alive.
    if (!LiveData().contains(data) || !data->HasMagic(aMagic))
        return nullptr;
    return data;
}

TRcDuCloneData* TRcDuCloneData::FromPluginOrParent(TDuPlugin* aPlugin, TDuPlugin* aStop, std::uint32_t aMagic)
{
    // aStop itself is not examined.
    for (TDuPlugin* plugin = aPlugin; plugin && plugin != aStop; plugin = plugin->Parent())
        if (TRcDuCloneData* data = FromParam(plugin->Param(), aMagic))
            return data;
    throw EQuendleError("找不到分组或行数据！");
}

std::vector<TRcDuCloneData*> TRcDuCloneData::Live(std::uint32_t aMagic)
{
    std::vector<TRcDuCloneData*> live;
    for (const TRcDuCloneData* data : LiveData())
        if (data->HasMagic(aMagic))
            live.push_back(const_cast<TRcDuCloneData*>(data));
    // In no particular order, since the set is unordered.
    return live;
}

TRcPtr<TRcResPath> DuChildResPath(const TRcResPath* aBase, TRcResId* aId)
{
    if (!aId)
        return nullptr;
    if (!aBase)
        return MakeRc<TRcResPath>(std::vector<TRcResId*>{aId});
    return MakeRc<TRcResPath>(aBase, std::vector<TRcResId*>{aId});
}

TRcResId* DuListedId(IResVisitor* aVisitor, int aIndex)
{
    return aVisitor && aVisitor->MoveTo(aIndex) ? aVisitor->Current() : nullptr;
}

TRcPtr<IResVisitor> TDuResourceQuery::List() const
{
    return ResourceManager()->List(FResPath.Get(), FResType, FListOpertion);
}

TRcPtr<IResVisitor> TDuResourceQuery::List(TRcResIdList* aIds) const
{
    return ResourceManager()->List(FResType, aIds, FListOpertion);
}

void TDuFramedResourceQuery::ListInto(TResVisitorBase& aInto) const
{
    // Queried before anything is added, so aInto is untouched if the listing raises.
    TRcPtr<IResVisitor> listed = List();
    if (FTopResidList)
        aInto.AddResidList(FTopResidList.Get());
    aInto.AddResidList(listed.Get());
    if (FBottomResidList)
        aInto.AddResidList(FBottomResidList.Get());
}
