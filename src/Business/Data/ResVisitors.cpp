/*
 * Registers a visitor factory for each business resource type, so that ids can be listed by type
 * and path. A list function returns the ids found for a path, and a singleton function returns the
 * one path of a fixed folder. The functions fetch their manager when they are called, not when
 * they are registered, so registration can come before the managers exist; a manager that is
 * absent then gives null. How much of the path is checked here differs by type, and the rest is
 * left to the manager. Unregistering goes by the OwnTypes table, which has to match the
 * registrations.
 */
#include "Business/Data/ResVisitors.h"

#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/AccountSign.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/Conversation.h"
#include "Business/Data/Letter.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Data/Product.h"
#include "Business/Data/ProductGroup.h"
#include "Business/Data/PromoteTemplate.h"
#include "Business/Data/Secretary.h"
#include "Business/Data/Template.h"

namespace {

using TListProc = TResVisitorFunctionFactory::TListProc;
using TSingletonProc = TResVisitorFunctionFactory::TSingletonProc;

// Must name the same types as the Register calls below. A type registered there but absent here
// would stay registered after UnRegisterBusinessDataResVisitorFactories.
constexpr TResType OwnTypes[] = {rtAccount,
                                 rtAccountMailFolder,
                                 rtAccountAddressBookFolder,
                                 rtAccountAddressBookGroup,
                                 rtAccountAddressBook,
                                 rtTemplateFolder,
                                 rtTemplate,
                                 rtLetterFolder,
                                 rtLetter,
                                 rtBlackNameList,
                                 rtWhiteNameList,
                                 rtFilter,
                                 rtSigin,
                                 rtSecretary,
                                 rtConversation,
                                 rtConversationItems,
                                 rtProductGroup,
                                 rtProduct,
                                 rtProductImage,
                                 rtPromoteTemplateFolder,
                                 rtPromoteTemplate,
                                 rtPromoteTemplateItem};

// Either function may be empty: fixed folders pass no list function, and most types leave out the
// singleton. aListOfIds is handed on to the factory unchanged.
void Register(TResType aType, TListProc aList, TSingletonProc aSingleton = {}, bool aListOfIds = false)
{
    // The temporary's own reference ends with this statement, so the factory lives on only through
    // a reference taken during the call.
    RegisterResVisitorFactory(
        aType, MakeRc<TResVisitorFunctionFactory>(std::move(aList), std::move(aSingleton), aListOfIds).Get());
}

// Looks at the first element only, so a path of any length passes if it begins with a product
// group. A null path, an empty path and a null first element all give false, tested in that order
// before the element is used.
bool StartsAtGroup(const TRcResPath* aPath)
{
    return aPath && !aPath->IsEmpty() && aPath->At(0) && aPath->At(0)->IsType(rtProductGroup);
}

} // namespace

void RegisterBusinessDataResVisitorFactories()
{
    // Accounts are listed from the empty path only; asking below any other path gives null.
    Register(rtAccount, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        if (!IsEmptyResPath(aPath) || !AccountManager())
            return nullptr;
        return AccountManager()->GetAccounts();
    });
    // The manager is asked with the path GetAccountResPath returns, not with aPath itself. If that
    // is null, the result is null and the manager is not touched.
    Register(rtAccountMailFolder, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        TRcResPath* account = GetAccountResPath(aPath);
        return account && AccountFolderManager() ? AccountFolderManager()->GetFolders(account) : nullptr;
    });
    // Singleton only: each account has one address book folder, whose path a static function
    // supplies, so no manager has to exist. An invalid account path gives null.
    Register(rtAccountAddressBookFolder, {}, [](TRcResPath* aPath) -> TRcPtr<TRcResPath> {
        return TRcPtr<TRcResPath>(IsValidAccountPath(aPath)
                                      ? TAccountAddressBookGroupManager::GetAddressBookFolderResPath(aPath)
                                      : nullptr);
    });
    Register(
        rtAccountAddressBookGroup,
        [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
            // The path goes to the manager unchecked, so what counts as a valid parent is decided
            // there.
            return TRcPtr<TRcList<TRcResId>>(
                AccountAddressBookGroupManager()
                    ? AccountAddressBookGroupManager()->GetAddressBookGroups(aPath)
                    : nullptr);
        },
        {}, true);
    Register(
        rtAccountAddressBook,
        [](TRcResPath* aPath, IListOpertion* aOpertion) -> TRcPtr<TRcResIdList> {
            if (!AccountAddressBookManager())
                return nullptr;
            // Stays null unless the caller's option object offers the contacts interface.
            // dynamic_cast of a null pointer is null too, so a missing option and one of another
            // kind are handled alike: the manager gets no option.
            TRcPtr<TContactOpertion> opertion;
            if (auto* contacts = dynamic_cast<IContactsListOpertion*>(aOpertion)) {
                opertion = MakeRc<TContactOpertion>();
                // Carries over the two special ids, for all contacts and for contacts without a
                // group, into the option type the manager takes.
                opertion->SetAllResId(contacts->GetAllPathid());
                opertion->SetNoGroupResId(contacts->GetNoGroupPathid());
            }
            return TRcPtr<TRcList<TRcResId>>(
                AccountAddressBookManager()->GetAddressBooks(aPath, opertion.Get()));
        },
        {}, true);
    // Has both functions: the list function passes any path on to the manager, while the root
    // folder is given only for the empty path.
    Register(
        rtTemplateFolder,
        [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
            return TRcPtr<TRcList<TRcResId>>(TemplateManager() ? TemplateManager()->GetTemplateFolders(aPath)
                                                               : nullptr);
        },
        [](TRcResPath* aPath) -> TRcPtr<TRcResPath> {
            return TRcPtr<TRcResPath>(IsEmptyResPath(aPath) && TemplateManager()
                                          ? TemplateManager()->GetTemplateRootFolder()
                                          : nullptr);
        });
    Register(rtTemplate, [](TRcResPath* aPath, IListOpertion* aOpertion) -> TRcPtr<TRcResIdList> {
        // The null test must come first, as Count is called on the path next. Only a two-element
        // folder path is accepted: one or three elements give null before the folder check runs.
        if (!aPath || aPath->Count() != 2 || !IsValidTemplateFolderPath(aPath) || !TemplateManager())
            return nullptr;
        const auto* language = dynamic_cast<ITemplateListOpertion*>(aOpertion);
        // Passes -1 as the language when the caller gave no language option.
        return TRcPtr<TRcList<TRcResId>>(
            TemplateManager()->GetTemplates(aPath, language ? language->GetLanguage() : -1));
    });
    // Unlike template folders, both functions here require the empty path, so folders are listed
    // from the root only.
    Register(
        rtLetterFolder,
        [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
            return TRcPtr<TRcList<TRcResId>>(IsEmptyResPath(aPath) && LetterManager()
                                                 ? LetterManager()->GetLetterFolders(aPath)
                                                 : nullptr);
        },
        [](TRcResPath* aPath) -> TRcPtr<TRcResPath> {
            return TRcPtr<TRcResPath>(
                IsEmptyResPath(aPath) && LetterManager() ? LetterManager()->GetLetterRootFolder() : nullptr);
        });
    Register(rtLetter, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        // Letter folders are one element deep, against two for template folders, so a path of two
        // elements gives null here.
        if (!aPath || aPath->Count() != 1 || !IsValidLetterFolderPath(aPath) || !LetterManager())
            return nullptr;
        return TRcPtr<TRcList<TRcResId>>(LetterManager()->GetLetters(aPath));
    });
    // The black and white lists share the same guard, a valid account path and an existing
    // manager, and differ only in the manager method called.
    Register(rtBlackNameList, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(IsValidAccountPath(aPath) && NameListManager()
                                             ? NameListManager()->GetBlackNameListIds(aPath)
                                             : nullptr);
    });
    Register(rtWhiteNameList, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(IsValidAccountPath(aPath) && NameListManager()
                                             ? NameListManager()->GetWhiteNameListIds(aPath)
                                             : nullptr);
    });
    Register(rtFilter, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(
            IsValidAccountPath(aPath) && MailFilterManager() ? MailFilterManager()->GetIDs(aPath) : nullptr);
    });
    // Signatures come from a free function, so the account path is the only thing checked.
    Register(rtSigin, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(IsValidAccountPath(aPath) ? accountsigns::GetAccountSignIds(aPath)
                                                                   : nullptr);
    });
    // The path is ignored, so the same list is returned wherever it is asked for.
    Register(rtSecretary, [](TRcResPath*, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(SecretaryManager() ? SecretaryManager()->GetSecretarys() : nullptr);
    });
    Register(rtConversation, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(IsValidAccountPath(aPath) && ConversationManager()
                                             ? ConversationManager()->GetConversationIds(aPath)
                                             : nullptr);
    });
    // Items hang below a conversation, so the guard asks for a conversation path; an account path
    // that suffices for rtConversation is not tested for here.
    Register(rtConversationItems, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(IsValidConversationPath(aPath) && ConversationItemManager()
                                             ? ConversationItemManager()->GetConversationItemIds(aPath)
                                             : nullptr);
    });
    // Ignores the path, like the secretaries; the manager's whole group list is returned.
    Register(rtProductGroup, [](TRcResPath*, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(ProductGroupManager() ? ProductGroupManager()->GetProductGroups()
                                                               : nullptr);
    });
    Register(rtProduct, [](TRcResPath* aPath, IListOpertion* aOpertion) -> TRcPtr<TRcResIdList> {
        // Only the start of the path is checked here; anything after the group is for the product
        // manager to judge.
        if (!StartsAtGroup(aPath) || !ProductManager())
            return nullptr;
        // Works as for the address book: the two special ids are passed on only if the option
        // object offers the product interface, otherwise the manager gets null.
        TRcPtr<TProductOpertion> opertion;
        if (auto* products = dynamic_cast<IProductListOpertion*>(aOpertion))
            opertion = MakeRc<TProductOpertion>(products->GetAllPathId(), products->GetNoGroupPathId());
        return TRcPtr<TRcList<TRcResId>>(ProductManager()->GetProducts(aPath, opertion.Get()));
    });
    // No path check here: the product manager receives the path as it came.
    Register(
        rtProductImage,
        [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
            return TRcPtr<TRcList<TRcResId>>(ProductManager() ? ProductManager()->GetProductImages(aPath)
                                                              : nullptr);
        },
        {}, true);
    // Singleton only, like the address book folder: the path is worked out by a static function
    // from a valid account path, with no manager needed.
    Register(rtPromoteTemplateFolder, {}, [](TRcResPath* aPath) -> TRcPtr<TRcResPath> {
        return TRcPtr<TRcResPath>(IsValidAccountPath(aPath)
                                      ? TPromoteTemplateManager::GetPromoteTemplateFolderResPath(aPath)
                                      : nullptr);
    });
    // The account is not checked here, in contrast to the folder above; the path goes straight to
    // the manager.
    Register(rtPromoteTemplate, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(
            PromoteTemplateManager() ? PromoteTemplateManager()->GetPromoteTemplates(aPath) : nullptr);
    });
    // Uses the overload that takes the path alone, whereas the mail builder also passes the
    // template it has already loaded.
    Register(rtPromoteTemplateItem, [](TRcResPath* aPath, IListOpertion*) -> TRcPtr<TRcResIdList> {
        return TRcPtr<TRcList<TRcResId>>(
            PromoteTemplateManager() ? PromoteTemplateManager()->GetPromoteTemplateItems(aPath) : nullptr);
    });
}

// Removes whatever factory is registered for each type in the table, going by the type and not by
// who registered it.
void UnRegisterBusinessDataResVisitorFactories()
{
    // Types without a factory are skipped, so this can run twice, or after a registration that
    // stopped halfway, without unregistering a type that is not there.
    for (TResType type : OwnTypes)
        if (GetResVisitorFactory(type))
            UnRegisterResVisitorFactory(type);
}
