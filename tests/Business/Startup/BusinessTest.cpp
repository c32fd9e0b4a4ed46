// The business layer built and torn down as the program does it, on a real data folder.
#include "Business/Startup/Business.h"
#include "Business/Startup/StartupFixture.h"
#include "Support/MorvekTestService.h"

#include <algorithm>

namespace {

using testsupport::ErrorOf;

// The order in which Init logs the creation of the managers. Instances lists its rows in the same
// order, so Existing equals this list exactly when all twenty are there. That comparison alone
// says nothing about the order of building; the log does.
const std::vector<std::string> BuildOrder = {"TResourceManager",
                                             "TConfigManager",
                                             "TTempFileManager",
                                             "TAccountManager",
                                             "TServerDriver",
                                             "TAccountFolderManager",
                                             "TAccountMailManager",
                                             "TAccountAddressBookGroupManager",
                                             "TAccountAddressBookManager",
                                             "TTemplateManager",
                                             "TAppUpdateManager",
                                             "TNameListManager",
                                             "TMailFilterManager",
                                             "TLetterManager",
                                             "TSecretaryManager",
                                             "TConversationManager",
                                             "TConversationItemManager",
                                             "TProductManager",
                                             "TProductGroupManager",
                                             "TPromoteTemplateManager"};

// The sixteen managers UnInit releases, in order. It is neither the build order nor its reverse:
// TAccountManager goes only after the folder, mail and address-book managers, and TServerDriver
// after TTemplateManager. The two conversation and two product managers are absent because they
// last until ReleaseLastingManagers.
const std::vector<std::string> ReleaseOrder = {
    "TResourceManager",           "TConfigManager",
    "TTempFileManager",           "TAccountFolderManager",
    "TAccountMailManager",        "TAccountAddressBookGroupManager",
    "TAccountAddressBookManager", "TAccountManager",
    "TTemplateManager",           "TServerDriver",
    "TAppUpdateManager",          "TNameListManager",
    "TMailFilterManager",         "TLetterManager",
    "TSecretaryManager",          "TPromoteTemplateManager"};

// Each accessor by the manager's name: whether it answers an instance now.
std::vector<std::pair<std::string, bool>> Instances()
{
    // The accessors give null for a manager that is not built, so this can be called before Init
    // and after UnInit. Keep the rows in the order of BuildOrder, or the comparisons with Existing
    // fail although all managers are there.
    return {{"TResourceManager", TBusiness::ResourceManager() != nullptr},
            {"TConfigManager", TBusiness::ConfigManager() != nullptr},
            {"TTempFileManager", TBusiness::TempFileManager() != nullptr},
            {"TAccountManager", TBusiness::AccountManager() != nullptr},
            {"TServerDriver", TBusiness::ServerDriver() != nullptr},
            {"TAccountFolderManager", TBusiness::AccountFolderManager() != nullptr},
            {"TAccountMailManager", TBusiness::AccountMailManager() != nullptr},
            {"TAccountAddressBookGroupManager", TBusiness::AccountAddressBookGroupManager() != nullptr},
            {"TAccountAddressBookManager", TBusiness::AccountAddressBookManager() != nullptr},
            {"TTemplateManager", TBusiness::TemplateManager() != nullptr},
            {"TAppUpdateManager", TBusiness::AppUpdateManager() != nullptr},
            {"TNameListManager", TBusiness::NameListManager() != nullptr},
            {"TMailFilterManager", TBusiness::MailFilterManager() != nullptr},
            {"TLetterManager", TBusiness::LetterManager() != nullptr},
            {"TSecretaryManager", TBusiness::SecretaryManager() != nullptr},
            {"TConversationManager", TBusiness::ConversationManager() != nullptr},
            {"TConversationItemManager", TBusiness::ConversationItemManager() != nullptr},
            {"TProductManager", TBusiness::ProductManager() != nullptr},
            {"TProductGroupManager", TBusiness::ProductGroupManager() != nullptr},
            {"TPromoteTemplateManager", TBusiness::PromoteTemplateManager() != nullptr}};
}

std::vector<std::string> Existing()
{
    // Keeps the row order of Instances and stays empty when nothing is built.
    std::vector<std::string> names;
    for (const auto& [name, exists] : Instances())
        if (exists)
            names.push_back(name);
    return names;
}

// The manager names of the log records "<verb> <name>", in their order.
std::vector<std::string> Logged(const std::string& aLog, const std::string& aVerb)
{
    // The mark ends in " T", the start of every manager name, which leaves out other records with
    // the same verb. Cutting the verb and one blank then leaves the name: "创建 TConfigManager"
    // gives "TConfigManager". The size is in bytes, as substr needs.
    std::vector<std::string> names;
    for (const std::string& line : LogLinesWith(aLog, aVerb + " T"))
        names.push_back(line.substr(aVerb.size() + 1));
    return names;
}

class BusinessTest : public StartupFixture
{
protected:
    void TearDown() override
    {
        // The configuration manager serves as the sign that the layer is up. A test that stopped
        // at a failed assertion is taken down here; otherwise its managers would make Init raise
        // in the next test.
        if (TBusiness::ConfigManager())
            TBusiness::UnInit();
        // Runs whether or not the test has already released the lasting managers itself, as the
        // first test does.
        TBusiness::ReleaseLastingManagers();
        // Comes last because the base turns the log off and closes the databases, while the
        // releases above still write log records.
        StartupFixture::TearDown();
    }
};

TEST_F(BusinessTest, BuildsTheManagersInOrderAndReleasesSixteenInOrder)
{
    TBusiness::Init(Environment());
    EXPECT_EQ(Existing(), BuildOrder);
    EXPECT_TRUE(TBusiness::ServerDriver()->Running());
    // The free functions must give the same instances as the TBusiness accessors and not build
    // others.
    EXPECT_EQ(GetConfigManager(), TConfigManager::ConfigManager());
    EXPECT_EQ(GetServerDriver(), ServerDriver());
    EXPECT_EQ(GetPromoteTemplateManager(), TBusiness::PromoteTemplateManager());
    EXPECT_EQ(TBusiness::ConfigManager()->DataPath(), FDir / "data");

    TBusiness::UnInit();
    // These four outlive UnInit and need the separate call that follows.
    EXPECT_EQ(Existing(), (std::vector<std::string>{"TConversationManager", "TConversationItemManager",
                                                    "TProductManager", "TProductGroupManager"}));
    TBusiness::ReleaseLastingManagers();
    EXPECT_TRUE(Existing().empty());

    // Read only now, so that one text holds the records of Init, UnInit and the lasting managers.
    const std::string log = ReadLog();
    EXPECT_EQ(Logged(log, "创建"), BuildOrder);
    std::vector<std::string> released = Logged(log, "释放");
    // Sixteen from UnInit plus the four lasting ones. The size is asserted before resize because
    // resize would fill a shorter list with empty names. The order of the last four is left open.
    ASSERT_EQ(released.size(), 20u);
    released.resize(16);
    EXPECT_EQ(released, ReleaseOrder);
    // The scheduler has stopped before the first manager goes; the scopes enclose the steps.
    const auto stopped = log.find("执行器被终止，跳出循环");
    // npos is greater than any position, so the comparison of the shut-down record with this one
    // would pass without a match; the record must be found first.
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_LT(stopped, log.find("释放 TResourceManager"));
    EXPECT_LT(log.find("业务层初始化"), log.find("创建 TResourceManager"));
    EXPECT_LT(log.find("业务层反初始化"), stopped);
}

TEST_F(BusinessTest, ASecondInitIsRefusedAtTheResourceManagerAndChangesNothing)
{
    TBusiness::Init(Environment());
    TConfigManager* config = TBusiness::ConfigManager();
    // TResourceManager is built first, so the second Init raises at its first step, before it has
    // built anything of its own.
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { TBusiness::Init(Environment()); }), "单例实例已经创建！");
    EXPECT_EQ(Existing(), BuildOrder);
    // The same pointer shows that the manager was kept and not released and rebuilt.
    EXPECT_EQ(TBusiness::ConfigManager(), config);
    EXPECT_TRUE(TBusiness::ServerDriver()->Running());
    // The creation record is written before the refusal, so the failed attempt adds a twenty-first
    // name after the twenty of the first Init.
    std::vector<std::string> attempts = BuildOrder;
    attempts.push_back("TResourceManager");
    EXPECT_EQ(Logged(ReadLog(), "创建"), attempts);
}

TEST_F(BusinessTest, AManagerThatRaisesStopsInitAndWhatThatInitBuiltIsReleased)
{
    // A manager already there stands for one whose construction raises.
    TAccountManager::BuildInstance();
    // TAccountManager is fourth in the build order. Init therefore builds the resource,
    // configuration and temporary-file managers, raises at the fourth and has to take those three
    // down again.
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { TBusiness::Init(Environment()); }), "单例实例已经创建！");
    // The clean-up covers what this Init built and leaves alone the instance that was there before
    // it.
    EXPECT_EQ(Existing(), std::vector<std::string>{"TAccountManager"});
    // TearDown would not release it, as it calls UnInit only when a configuration manager exists.
    // Left behind, it would make the next Init raise.
    TAccountManager::ReleaseInstance();
}

TEST_F(BusinessTest, ClearingIsRefusedWhileTheLayerIsUp)
{
    TBusiness::Init(Environment());
    // The layer being up is reason enough to refuse, and the data folder must still be there
    // afterwards.
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { TBusiness::ClearDataPathAllData(Environment()); }),
              "业务层已经初始化了，不能清除数据！");
    EXPECT_TRUE(std::filesystem::exists(FDir / "data"));
}

// Every hook the engine leaves to start-up reaches the platform once the layer is up, and is gone
// after it is down.
TEST_F(BusinessTest, StartUpConnectsTheEngineToThePlatform)
{
    testsupport::MorvekTestService service;
    // Written before Init, so that the layer starts with the test service's address in its
    // configuration.
    WriteConfig(service.ServiceUrl());
    TBusiness::Init(Environment());
    // This reference keeps the account alive past UnInit, where it is used again to show that its
    // hook is gone.
    TRcPtr<TRcAccountForSqlite> account = TBusiness::AccountManager()->CreateNewAccount();
    account->SetEmail("me@example.com");
    TBusiness::AccountManager()->SaveAccount(account.Get());
    TRcPtr<TRcResPath> accountPath = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});

    // One way of reaching the platform: Action is the name under which the service counts the
    // request that Call should cause.
    struct Row
    {
        const char* Name;
        const char* Action;
        std::function<void()> Call;
    };
    const std::vector<Row> rows = {
        {"registration-time poster", "getUserRegistrTime",
         [] {
             std::string error;
             TBusiness::ConfigManager()->GetEmailKORVREGDateTime("me@example.com", "secret", error);
         }},
        {"receive-mode reporter", "setMailReceiveState", [&] { account->SetReceiveMailType(rmmForeign); }},
        {"name-list platform", "setUserExtraInfo",
         [&] {
             TBusiness::NameListManager()->SaveNameListMailFilterToKORV(accountPath.Get(), "me@example.com");
         }},
        {"server driver's platform client", "setClientLoginInfo",
         [] { TBusiness::ServerDriver()->Platform().SaveAppMessageToKORV("me@example.com"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A pool for each row drops the objects that row left to it before the next row starts,
        // and all of them before UnInit.
        TRetainCountObjectAutoReleasePool pool;
        row.Call();
        // Exactly one: the row sent its request, and neither Init, saving the account nor an
        // earlier row had sent the same action.
        EXPECT_EQ(service.Count(row.Action), 1u);
        pool.End();
    }
    // The value that goes with rmmForeign, which the second row set.
    EXPECT_EQ(service.LastRequest("setMailReceiveState").Field("isReceive"), "1");
    EXPECT_EQ(service.LastRequest("setClientLoginInfo").Field("clientID"),
              TBusiness::ConfigManager()->QuendleAppId());

    TBusiness::UnInit();
    // A real change, from rmmForeign to rmmAll, made while the layer is down. The count staying at
    // one shows that the account no longer reports it.
    account->SetReceiveMailType(rmmAll);
    EXPECT_EQ(service.Count("setMailReceiveState"), 1u);
    account.Reset();
    // A configuration manager built alone, without Init, has nothing connected to ask the
    // platform. The call must then answer with the network error and leave the count at one. It is
    // released by hand because TearDown takes its presence as a layer that is up and would call
    // UnInit.
    TConfigManager::BuildInstance(Environment());
    std::string error;
    TConfigManager::ConfigManager()->GetEmailKORVREGDateTime("me@example.com", "secret", error);
    TConfigManager::ReleaseInstance();
    EXPECT_EQ(service.Count("getUserRegistrTime"), 1u);
    EXPECT_EQ(error, "服务器网络不通，请稍后再试");
}

TEST_F(BusinessTest, DisplayTextsOfResourcePaths)
{
    TBusiness::Init(Environment());
    TRetainCountObjectAutoReleasePool pool;
    TRcPtr<TRcAccountForSqlite> account = TBusiness::AccountManager()->CreateNewAccount();
    account->SetEmail("me@example.com");
    account->SetName("Me");
    TBusiness::AccountManager()->SaveAccount(account.Get());
    // A raw pointer, so account stays in scope for as long as the rows use it.
    TRcResId* accountId = account->ResId();
    auto path = [](std::vector<TRcResId*> aIds) { return MakeRc<TRcResPath>(aIds); };
    auto id = [](TResType aType, const std::string& aId) { return MakeRc<TRcResId>(aType, aId); };
    // This id and the ones below are newly made, so no stored record carries them and the lookups
    // find nothing.
    TRcPtr<TRcResId> unknownAccount = id(rtAccount, NewIdString());
    TRcPtr<TRcResId> goneLetter = id(rtLetter, NewIdString());
    TRcPtr<TRcResId> goneMail = id(rtAccountMail, NewIdString());
    TRcPtr<TRcResId> filter = id(rtFilter, NewIdString());
    // The right kind with an id other than the one the group manager gives for the address-book
    // folder. Kind and id are judged apart, which gives this row its own error text.
    TRcPtr<TRcResId> wrongBook = id(rtAccountAddressBookFolder, NewIdString());
    TRcPtr<TRcResId> letterFolder = id(rtLetterFolder, "1");

    // Resource is the text for the last element of the path alone; Pes is the text for the whole
    // path.
    struct Row
    {
        const char* Name;
        TRcPtr<TRcResPath> Path;
        std::string Resource;
        std::string Pes;
    };
    // In Pes each element is quoted and joined by " -> ". An element with no display text falls
    // back to its ToString there, while Resource shows a fixed text. For a mail that is gone below
    // account "Me", Resource is "不存在" and Pes is "Me" followed by the mail id's own text.
    const std::vector<Row> rows = {
        {"nil", nullptr, "<nil>", "<nil>"},
        {"account", path({accountId}), "Me", "\"Me\""},
        {"unknown account", path({unknownAccount.Get()}), "<不存在>",
         "\"" + unknownAccount->ToString() + "\""},
        {"mail that is gone", path({accountId, goneMail.Get()}), "不存在",
         "\"Me\" -> \"" + goneMail->ToString() + "\""},
        {"letter that is gone", path({letterFolder.Get(), goneLetter.Get()}), "不存在",
         "\"" + letterFolder->ToString() + "\" -> \"" + goneLetter->ToString() + "\""},
        {"address-book folder",
         TRcPtr<TRcResPath>(
             TAccountAddressBookGroupManager::GetAddressBookFolderResPath(path({accountId}).Get())),
         "地址簿文件夹", "\"Me\" -> \"地址簿文件夹\""},
        {"address-book folder of a wrong id", path({accountId, wrongBook.Get()}), "<错误资源 ID>",
         "\"Me\" -> \"" + wrongBook->ToString() + "\""},
        {"a kind without a text", path({accountId, filter.Get()}), "<错误资源类型>",
         "\"Me\" -> \"" + filter->ToString() + "\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(TBusiness::ResourceToString(row.Path.Get()), row.Resource);
        EXPECT_EQ(TBusiness::PesPathToGoodString(row.Path.Get()), row.Pes);
    }
    // Drained while the layer is still up; TearDown takes the managers down afterwards.
    pool.End();
}

} // namespace
