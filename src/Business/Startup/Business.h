#pragma once

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/AddressBook.h"
#include "Business/Data/AddressBookGroup.h"
#include "Business/Data/Conversation.h"
#include "Business/Data/Letter.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Data/Product.h"
#include "Business/Data/ProductGroup.h"
#include "Business/Data/PromoteTemplate.h"
#include "Business/Data/Secretary.h"
#include "Business/Data/Template.h"
#include "Business/Server/ServerDriver.h"
#include "Core/AppUpdateManager.h"
#include "Core/ConfigManager.h"
#include "Core/ResourceManager.h"
#include "Core/Singleton.h"

#include <filesystem>
#include <optional>
#include <string>

class TRcResPath;

// The business layer as a whole: builds every manager singleton in a fixed order, installs what
// the engine leaves to its start-up (the platform hooks and the server driver's platform client),
// initializes the template and letter sets and the server driver, and tears it all down again.
// Everything here runs on the UI thread; all operations are class operations.
//
// It lives above the engine (its own library) because it reaches into the data, store and server
// layers, which the core may not include.
class TBusiness : public TSingletonManager
{
public:
    TBusiness() = delete;

    // Inside the log scope "业务层初始化": the twenty managers, then TTemplateManager.Init,
    // TLetterManager.Init and TServerDriver.Init (the scheduler thread starts last). A manager
    // that raises stops it; what this call built is released again and the error propagates. A
    // second Init raises "单例实例已经创建！" at the resource manager and changes nothing.
    static void Init();
    // The same with the configuration manager built from aEnvironment (tests, tools).
    static void Init(const TConfigEnvironment& aEnvironment);
    // Inside "业务层反初始化": stops the scheduler, closes the template set, removes the engine
    // hooks and releases sixteen managers in their fixed order. The conversation,
    // conversation-item, product and product-group managers live until the process ends (or
    // ReleaseLastingManagers).
    static void UnInit();
    // Releases the four managers UnInit leaves (the process end, and tests).
    static void ReleaseLastingManagers();

    // The data-clearing routine of the switch "ClearAllData" (see DataClearing.h for what it
    // removes). Raises "业务层已经初始化了，不能清除数据！" while the layer is up; builds the
    // configuration manager only for the data folder and releases it again.
    static void ClearDataPathAllData();
    static void ClearDataPathAllData(const TConfigEnvironment& aEnvironment);

    // Display texts of a resource path for logs and diagnostics.
    static std::string ResourceToString(const TRcResPath* aResPath);
    static std::string PesPathToGoodString(const TRcResPath* aResPath);

    static TRcResourceManager* ResourceManager() { return TRcResourceManager::Instance(); }
    static TConfigManager* ConfigManager() { return TConfigManager::Instance(); }
    static TTempFileManager* TempFileManager() { return TTempFileManager::Instance(); }
    static TAccountManager* AccountManager() { return TAccountManager::Instance(); }
    static TServerDriver* ServerDriver() { return TServerDriver::Instance(); }
    static TAccountFolderManager* AccountFolderManager() { return TAccountFolderManager::Instance(); }
    static TAccountMailManager* AccountMailManager() { return TAccountMailManager::Instance(); }
    static TAccountAddressBookGroupManager* AccountAddressBookGroupManager()
    {
        return TAccountAddressBookGroupManager::Instance();
    }
    static TAccountAddressBookManager* AccountAddressBookManager()
    {
        return TAccountAddressBookManager::Instance();
    }
    static TTemplateManager* TemplateManager() { return TTemplateManager::Instance(); }
    static TAppUpdateManager* AppUpdateManager() { return TAppUpdateManager::Instance(); }
    static TNameListManager* NameListManager() { return TNameListManager::Instance(); }
    static TMailFilterManager* MailFilterManager() { return TMailFilterManager::Instance(); }
    static TLetterManager* LetterManager() { return TLetterManager::Instance(); }
    static TSecretaryManager* SecretaryManager() { return TSecretaryManager::Instance(); }
    static TConversationManager* ConversationManager() { return TConversationManager::Instance(); }
    static TConversationItemManager* ConversationItemManager()
    {
        return TConversationItemManager::Instance();
    }
    static TProductManager* ProductManager() { return TProductManager::Instance(); }
    static TProductGroupManager* ProductGroupManager() { return TProductGroupManager::Instance(); }
    static TPromoteTemplateManager* PromoteTemplateManager() { return TPromoteTemplateManager::Instance(); }

private:
    static void InitWith(const std::optional<TConfigEnvironment>& aEnvironment);
};

// The plain accessors of the windows and the engine: the same instances, nil outside Init..UnInit.
inline TRcResourceManager* GetResourceManager()
{
    return TBusiness::ResourceManager();
}
inline TConfigManager* GetConfigManager()
{
    return TBusiness::ConfigManager();
}
inline TTempFileManager* GetTempFileManager()
{
    return TBusiness::TempFileManager();
}
inline TAccountManager* GetAccountManager()
{
    return TBusiness::AccountManager();
}
inline TServerDriver* GetServerDriver()
{
    return TBusiness::ServerDriver();
}
inline TAccountFolderManager* GetAccountFolderManager()
{
    return TBusiness::AccountFolderManager();
}
inline TAccountMailManager* GetAccountMailManager()
{
    return TBusiness::AccountMailManager();
}
inline TAccountAddressBookGroupManager* GetAccountAddressBookGroupManager()
{
    return TBusiness::AccountAddressBookGroupManager();
}
inline TAccountAddressBookManager* GetAccountAddressBookManager()
{
    return TBusiness::AccountAddressBookManager();
}
inline TTemplateManager* GetTemplateManager()
{
    return TBusiness::TemplateManager();
}
inline TAppUpdateManager* GetAppUpdateManager()
{
    return TBusiness::AppUpdateManager();
}
inline TNameListManager* GetNameListManager()
{
    return TBusiness::NameListManager();
}
inline TMailFilterManager* GetMailFilterManager()
{
    return TBusiness::MailFilterManager();
}
inline TLetterManager* GetLetterManager()
{
    return TBusiness::LetterManager();
}
inline TProductGroupManager* GetProductGroupManager()
{
    return TBusiness::ProductGroupManager();
}
inline TProductManager* GetProductManager()
{
    return TBusiness::ProductManager();
}
inline TPromoteTemplateManager* GetPromoteTemplateManager()
{
    return TBusiness::PromoteTemplateManager();
}
