/*
 * Builds and tears down the business layer's singletons, clears the data folder, and turns
 * resource paths into diagnostic text. One table of named steps drives the lifecycle: start-up
 * walks it forward, installs the hooks between managers, then initialises templates, letters and
 * the server driver in that order. Shutdown stops the driver first, drops the hooks and releases
 * managers by name in a separate order, leaving four for a later call. The text functions ask
 * whichever managers exist at that moment, and a missing manager counts as nothing found.
 */
#include "Business/Startup/Business.h"

#include "Business/Server/Morvek/MorvekConfig.h"
#include "Business/Server/Morvek/MorvekPlatform.h"
#include "Business/Startup/DataClearing.h"
#include "Core/Log.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"

#include <functional>
#include <vector>

namespace {

using TEnvironment = std::optional<TConfigEnvironment>;

// One manager's way in and out. Name is the key that the release lists look up, so the spelling
// must match exactly; it need not equal the type's name, as "TResourceManager" for
// TRcResourceManager shows.
struct TManagerStep
{
    const char* Name;
    std::function<void(const TEnvironment&)> Build;
    std::function<void()> Release;
};

// Makes the plain step, which ignores the environment; only the configuration manager's step has a
// use for it.
template <class T> TManagerStep StepOf(const char* aName)
{
    return {aName, [](const TEnvironment&) { TSingletonManager::BuildInstance<T>(); },
            [] { TSingletonManager::ReleaseInstance<T>(); }};
}

void BuildConfigManager(const TEnvironment& aEnvironment)
{
    if (aEnvironment)
        TConfigManager::BuildInstance(*aEnvironment);
    else
        TSingletonManager::BuildInstance<TConfigManager>();
}

// The managers in the order they are built: each may use those before it.
const std::vector<TManagerStep>& BuildSteps()
{
    // The table is made once and stays const, so the pointers InitWith keeps to its elements
    // remain valid. A step added here also needs its name in one of the two release lists, or
    // neither UnInit nor ReleaseLastingManagers will release it.
    static const std::vector<TManagerStep> steps = {
        StepOf<TRcResourceManager>("TResourceManager"),
        {"TConfigManager", BuildConfigManager, [] { TSingletonManager::ReleaseInstance<TConfigManager>(); }},
        StepOf<TTempFileManager>("TTempFileManager"),
        StepOf<TAccountManager>("TAccountManager"),
        StepOf<TServerDriver>("TServerDriver"),
        StepOf<TAccountFolderManager>("TAccountFolderManager"),
        StepOf<TAccountMailManager>("TAccountMailManager"),
        StepOf<TAccountAddressBookGroupManager>("TAccountAddressBookGroupManager"),
        StepOf<TAccountAddressBookManager>("TAccountAddressBookManager"),
        StepOf<TTemplateManager>("TTemplateManager"),
        StepOf<TAppUpdateManager>("TAppUpdateManager"),
        StepOf<TNameListManager>("TNameListManager"),
        StepOf<TMailFilterManager>("TMailFilterManager"),
        StepOf<TLetterManager>("TLetterManager"),
        StepOf<TSecretaryManager>("TSecretaryManager"),
        StepOf<TConversationManager>("TConversationManager"),
        StepOf<TConversationItemManager>("TConversationItemManager"),
        StepOf<TProductManager>("TProductManager"),
        StepOf<TProductGroupManager>("TProductGroupManager"),
        StepOf<TPromoteTemplateManager>("TPromoteTemplateManager"),
    };
    return steps;
}

// An unknown name raises instead of being skipped, so a misspelt entry in a release list stops the
// release at that point.
const TManagerStep& StepNamed(const std::string& aName)
{
    for (const TManagerStep& step : BuildSteps())
        if (aName == step.Name)
            return step;
    throw EQuendleError("没有这个管理器：" + aName);
}

// The order of UnInit; the last four managers are left for the process end.
const std::vector<std::string>& ReleaseOrder()
{
    // This is not the build order reversed: TAccountManager, for one, goes after the folder, mail
    // and address-book managers, but before the templates. The scheduler thread has ended before
    // the list is walked, so TServerDriver can stand behind other managers.
    static const std::vector<std::string> order = {
        "TResourceManager",           "TConfigManager",
        "TTempFileManager",           "TAccountFolderManager",
        "TAccountMailManager",        "TAccountAddressBookGroupManager",
        "TAccountAddressBookManager", "TAccountManager",
        "TTemplateManager",           "TServerDriver",
        "TAppUpdateManager",          "TNameListManager",
        "TMailFilterManager",         "TLetterManager",
        "TSecretaryManager",          "TPromoteTemplateManager"};
    return order;
}

const std::vector<std::string>& LastingManagers()
{
    // Together with ReleaseOrder these names cover each build step exactly once, 16 there and 4
    // here.
    static const std::vector<std::string> names = {"TConversationManager", "TConversationItemManager",
                                                   "TProductManager", "TProductGroupManager"};
    return names;
}

void Release(const TManagerStep& aStep)
{
    TLog::O(lolDebug, "释放 {}", aStep.Name);
    aStep.Release();
}

// Runs at each TServerDriver::Platform call and looks the manager up afresh, so no pointer to a
// released configuration is kept. Without a configuration the request raises here.
TMorvekSettings SettingsFromConfigManager()
{
    TConfigManager* config = TConfigManager::ConfigManager();
    if (!config)
        throw EQuendleError("配置管理器还没有创建");
    return MorvekSettingsFromConfig(*config);
}

// What the engine leaves to start-up: the registration-time poster of the configuration, the
// name lists' platform calls, the server driver's platform client and the accounts' receive-mode
// report, which goes through that client.
void InstallEngineHooks()
{
    // This function needs the server driver's instance, so it has to come after the build steps.
    InstallMorvekFormPoster();
    InstallMorvekNameListPlatform();
    TServerDriver::ServerDriver()->SetPlatformSettings(SettingsFromConfigManager);
    // The reporter holds no driver pointer; it looks the driver up at each report. What the
    // platform call raises goes on to whoever made the report.
    TRcAccount::SetReceiveMailTypeReporter([](const std::string& aEmail, const std::string& aType) {
        TServerDriver* driver = TServerDriver::ServerDriver();
        if (!driver)
            throw EQuendleError("服务器驱动还没有创建");
        driver->Platform().SaveReceiveMailTypeToKORV(aEmail, aType);
    });
}

// Replaces each hook with an empty one, after which TServerDriver::Platform raises for want of
// settings. Only the driver's hook needs an instance; the others are set through static calls.
void RemoveEngineHooks()
{
    TRcAccount::SetReceiveMailTypeReporter(nullptr);
    if (TServerDriver* driver = TServerDriver::ServerDriver())
        driver->SetPlatformSettings(nullptr);
    TNameListManager::SetPlatformHooks({});
    TConfigManager::SetFormPoster({});
}

// The thing's own text, when its manager finds it.
bool FindThingText(const TRcResPath* aPath, std::string& aText)
{
    // The last id decides the kind of thing and so which manager is asked. It is used without a
    // null check, so the path must hold at least one id; both text functions see to that.
    const TRcResId* last = aPath->Last();
    switch (last->Typ()) {
    case rtAccount: {
        TAccountManager* manager = TBusiness::AccountManager();
        if (!manager)
            return false;
        // Only a listed account: opening an unknown id would make its database.
        if (manager->GetAccounts()->IndexOf(last) < 0)
            return false;
        aText = manager->GetAccount(last)->ToString();
        return true;
    }
    case rtAccountMailFolder: {
        TAccountFolderManager* manager = TBusiness::AccountFolderManager();
        TRcPtr<TRcAccountFolder> folder = manager ? manager->GetFolder(aPath) : nullptr;
        if (folder)
            aText = folder->ToString();
        return folder != nullptr;
    }
    case rtAccountMail: {
        TAccountMailManager* manager = TBusiness::AccountMailManager();
        const TRcMail* mail = manager ? manager->GetMail(aPath) : nullptr;
        if (mail)
            aText = mail->ToString();
        return mail;
    }
    // This folder has a fixed text and needs no manager; the path check alone decides.
    case rtAccountAddressBookFolder:
        if (!TAccountAddressBookGroupManager::IsAddressBookFolderResPath(aPath))
            return false;
        aText = "地址簿文件夹";
        return true;
    case rtAccountAddressBookGroup: {
        TAccountAddressBookGroupManager* manager = TBusiness::AccountAddressBookGroupManager();
        const TRcObject* group = manager ? manager->GetAddressBookGroup(aPath) : nullptr;
        if (group)
            aText = group->ToString();
        return group;
    }
    case rtAccountAddressBook: {
        TAccountAddressBookManager* manager = TBusiness::AccountAddressBookManager();
        const TRcObject* contact = manager ? manager->GetAddressBook(aPath) : nullptr;
        if (contact)
            aText = contact->ToString();
        return contact;
    }
    // The caption is taken as the manager gives it, so true tells only that the manager exists and
    // did not raise. Letter folders work the same way.
    case rtTemplateFolder: {
        TTemplateManager* manager = TBusiness::TemplateManager();
        if (!manager)
            return false;
        aText = manager->GetTemplateFolderCaption(last);
        return true;
    }
    case rtTemplate: {
        TTemplateManager* manager = TBusiness::TemplateManager();
        const TRcObject* item = manager ? manager->GetTemplate(aPath) : nullptr;
        if (item)
            aText = item->ToString();
        return item;
    }
    case rtLetterFolder: {
        TLetterManager* manager = TBusiness::LetterManager();
        if (!manager)
            return false;
        aText = manager->GetLetterFolderCaption(last);
        return true;
    }
    case rtLetter: {
        TLetterManager* manager = TBusiness::LetterManager();
        const TRcObject* item = manager ? manager->GetLetter(aPath) : nullptr;
        if (item)
            aText = item->ToString();
        return item;
    }
    case rtSecretary: {
        TSecretaryManager* manager = TBusiness::SecretaryManager();
        const TRcObject* item = manager ? manager->GetSecretary(aPath) : nullptr;
        if (item)
            aText = item->ToString();
        return item;
    }
    // Types without a case count as not found, and the callers fall back to a text of their own.
    default:
        return false;
    }
}

// A diagnostic text never raises: a database that cannot be read finds nothing.
bool ThingText(const TRcResPath* aPath, std::string& aText)
{
    // After false the callers put their own text in aText's place, whatever it holds by then.
    try {
        return FindThingText(aPath, aText);
    } catch (const std::exception& e) {
        TLog::O(lolDebug, "资源读取失败: {}", e.what());
        return false;
    }
}

} // namespace

void TBusiness::Init()
{
    InitWith(std::nullopt);
}

void TBusiness::Init(const TConfigEnvironment& aEnvironment)
{
    InitWith(aEnvironment);
}

void TBusiness::InitWith(const std::optional<TConfigEnvironment>& aEnvironment)
{
    const auto scope = TLog::MEnterExit(lolInfo, lolDebug, "业务层初始化");
    // The finished steps in build order, kept for the roll-back below.
    std::vector<const TManagerStep*> built;
    bool hooks = false;
    try {
        for (const TManagerStep& step : BuildSteps()) {
            TLog::O(lolDebug, "创建 {}", step.Name);
            step.Build(aEnvironment);
            // Noted only after Build has returned, so a step that raised is not released.
            built.push_back(&step);
        }
        InstallEngineHooks();
        hooks = true;
        // The driver's Init comes last because it starts the scheduler thread: if templates or
        // letters raise, no engine thread is running while the managers are released again.
        TemplateManager()->Init();
        LetterManager()->Init();
        ServerDriver()->Init();
    } catch (const std::exception& e) {
        TLog::O(lolError, "业务层初始化失败: {}", e.what());
        // Only what this call built goes again: a second Init leaves the first one's layer alone.
        if (hooks)
            RemoveEngineHooks();
        // Last built goes first: if the fourth step raises, the third, second and first are
        // released in that order, so a manager goes before those it may use.
        for (auto step = built.rbegin(); step != built.rend(); ++step)
            Release(**step);
        throw;
    }
}

void TBusiness::UnInit()
{
    const auto scope = TLog::MEnterExit(lolInfo, lolDebug, "业务层反初始化");
    // No worker may run while the managers go.
    if (TServerDriver* driver = ServerDriver())
        driver->UnInit();
    if (TTemplateManager* templates = TemplateManager())
        templates->UnInit();
    // Comes before the releases, while the driver's instance can still be reached to drop its
    // settings.
    RemoveEngineHooks();
    for (const std::string& name : ReleaseOrder())
        Release(StepNamed(name));
}

void TBusiness::ReleaseLastingManagers()
{
    for (const std::string& name : LastingManagers())
        Release(StepNamed(name));
}

void TBusiness::ClearDataPathAllData()
{
    ClearDataPathAllData(TConfigEnvironment::FromProcess());
}

void TBusiness::ClearDataPathAllData(const TConfigEnvironment& aEnvironment)
{
    // An existing configuration manager counts as an initialised layer. The check also means that
    // the one built below is this function's own to release.
    if (ConfigManager())
        throw EQuendleError("业务层已经初始化了，不能清除数据！");
    // Built just to work out the two paths and released before anything is deleted, also when
    // reading them fails. No configuration manager is left behind for a later Init to meet.
    TConfigManager::BuildInstance(aEnvironment);
    std::filesystem::path data;
    std::filesystem::path resources;
    try {
        // Both paths are copied into locals, since the manager is gone by the time they are used.
        data = ConfigManager()->DataPath();
        resources = ConfigManager()->AppPath();
    } catch (...) {
        TConfigManager::ReleaseInstance();
        throw;
    }
    TConfigManager::ReleaseInstance();

    TLog::O(lolInfo, "清除数据目录 {}", data.string());
    const TDataClearingReport report =
        ClearClientData(data, {resources, UserHomeFolder(), TLog::CurrentFile()});
    for (const auto& removed : report.Removed)
        TLog::O(lolInfo, "已清除 {}", removed.string());
    // What was kept is logged as a warning and not raised, so a partial clearing still returns
    // normally.
    for (const auto& kept : report.Kept)
        TLog::O(lolWorn, "没有清除 {}", kept);
}

std::string TBusiness::ResourceToString(const TRcResPath* aResPath)
{
    if (!aResPath || !aResPath->Last())
        return "<nil>";
    // The text is a std::string of its own, so it does not depend on objects the pool lets go at
    // End.
    TRetainCountObjectAutoReleasePool pool;
    std::string text;
    const TResType type = aResPath->Last()->Typ();
    // Relies on the order of TResType: a type placed after rtSecretary is refused here, like the
    // four named ones, and never reaches a manager.
    if (type > rtSecretary || type == rtBlackNameList || type == rtWhiteNameList || type == rtFilter ||
        type == rtSigin) {
        text = "<错误资源类型>";
    } else if (!ThingText(aResPath, text)) {
        // An address-book folder is judged by its path and not searched for, so its failure is
        // worded as a wrong id. The other kinds are reported as not existing, with brackets for
        // accounts and mail folders only.
        if (type == rtAccountAddressBookFolder)
            text = "<错误资源 ID>";
        else if (type == rtAccount || type == rtAccountMailFolder)
            text = "<不存在>";
        else
            text = "不存在";
    }
    pool.End();
    return text;
}

std::string TBusiness::PesPathToGoodString(const TRcResPath* aResPath)
{
    // Null gives "<nil>", while an empty path skips the loop and gives an empty string.
    if (!aResPath)
        return "<nil>";
    TRetainCountObjectAutoReleasePool pool;
    std::string text;
    for (int i = 0; i < aResPath->Count(); ++i) {
        const TRcResId* id = aResPath->At(i);
        std::string part;
        // LeftPath(i + 1) ends at this id, so each part is looked up below its own parents: three
        // ids give prefixes of one, two and three. Types after rtTemplate and things not found
        // show the id's own text, so one missing part does not cost the others theirs.
        if (id->Typ() > rtTemplate || !ThingText(aResPath->LeftPath(i + 1), part))
            part = id->ToString();
        // Parts A and B come out as "A" -> "B", with no arrow before the first.
        if (i > 0)
            text += " -> ";
        text += "\"" + part + "\"";
    }
    pool.End();
    return text;
}
