#include "Business/Data/ResVisitors.h"

#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/Product.h"
#include "Business/Data/ProductGroup.h"
#include "Business/Data/PromoteTemplate.h"

namespace {

using TListProc = TResVisitorFunctionFactory::TListProc;
using TSingletonProc = TResVisitorFunctionFactory::TSingletonProc;

constexpr TResType OwnTypes[] = {rtAccount,         rtAccountMailFolder,  rtProductGroup,
                                 rtProduct,         rtProductImage,       rtPromoteTemplateFolder,
                                 rtPromoteTemplate, rtPromoteTemplateItem};

void Register(TResType aType, TListProc aList, TSingletonProc aSingleton = {}, bool aListOfIds = false)
{
    RegisterResVisitorFactory(
        aType, MakeRc<TResVisitorFunctionFactory>(std::move(aList), std::move(aSingleton), aListOfIds));
}

bool StartsAtGroup(const TRcResPath* aPath)
{
    return aPath && !aPath->IsEmpty() && aPath->At(0) && aPath->At(0)->IsType(rtProductGroup);
}

} // namespace

void RegisterBusinessDataResVisitorFactories()
{
    Register(rtAccount, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        if (!IsEmptyResPath(aPath) || !AccountManager())
            return nullptr;
        return AccountManager()->GetAccounts();
    });
    Register(rtAccountMailFolder, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        TRcResPath* account = GetAccountResPath(aPath);
        return account && AccountFolderManager() ? AccountFolderManager()->GetFolders(account) : nullptr;
    });
    Register(rtProductGroup, [](TRcResPath*, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return ProductGroupManager() ? ProductGroupManager()->GetProductGroups() : nullptr;
    });
    Register(rtProduct, [](TRcResPath* aPath, IListOpertion* aOpertion) -> TRcPtr<TRcResIdList> {
        if (!StartsAtGroup(aPath) || !ProductManager())
            return nullptr;
        TRcPtr<TProductOpertion> opertion;
        if (auto* products = dynamic_cast<IProductListOpertion*>(aOpertion))
            opertion = MakeRc<TProductOpertion>(products->GetAllPathId(), products->GetNoGroupPathId());
        return ProductManager()->GetProducts(aPath, opertion.Get());
    });
    Register(
        rtProductImage,
        [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
            return ProductManager() ? ProductManager()->GetProductImages(aPath) : nullptr;
        },
        {}, true);
    Register(rtPromoteTemplateFolder, {}, [](TRcResPath* aPath) -> TRcPtr<TRcResPath> {
        return IsValidAccountPath(aPath) ? TPromoteTemplateManager::GetPromoteTemplateFolderResPath(aPath)
                                         : nullptr;
    });
    Register(rtPromoteTemplate, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return PromoteTemplateManager() ? PromoteTemplateManager()->GetPromoteTemplates(aPath) : nullptr;
    });
    Register(rtPromoteTemplateItem, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return PromoteTemplateManager() ? PromoteTemplateManager()->GetPromoteTemplateItems(aPath) : nullptr;
    });
}

void UnRegisterBusinessDataResVisitorFactories()
{
    for (TResType type : OwnTypes)
        if (GetResVisitorFactory(type))
            UnRegisterResVisitorFactory(type);
}
