// The switch "ClearAllData" on a data folder the client really made, with the user's own things and
// links in and around it.
#include "Business/Startup/DataClearing.h"
#include "Business/Startup/Business.h"
#include "Business/Startup/StartupFixture.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ErrorOf;

// Starts each test with a data folder that a real run of the layer has made and closed again, so
// the tests follow the layout the client writes and not a copy of it kept here.
class DataClearingTest : public StartupFixture
{
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        // A client that ran once with an account: its databases, folders and user copies.
        TBusiness::Init(Environment());
        {
            // The inner braces end the account's reference and the pool before UnInit takes the
            // managers down.
            TRetainCountObjectAutoReleasePool pool;
            TRcPtr<TRcAccountForSqlite> account = TBusiness::AccountManager()->CreateNewAccount();
            account->SetEmail("me@example.com");
            TBusiness::AccountManager()->SaveAccount(account.Get());
            pool.End();
        }
        TBusiness::UnInit();
        TBusiness::ReleaseLastingManagers();
        // Closes the databases, so that no open connection holds the files the tests are about to
        // remove.
        TSQLiteDbRegistry::CloseAll();
        const fs::path data = Data();
        // These entries are written by hand, so that each name has something to clear whether or
        // not such a short run made it.
        WriteText(data / "4.0.1", "");
        WriteText(data / "Template.ini", "[Template]\n1=a\n");
        WriteText(data / "Update" / "info.json", "{}");
        WriteText(data / "Temp" / "(1)" / "part.eml", "x");
        WriteText(data / "Sign" / "a.html", "x");
        WriteText(data / "Log" / "old.csl", "x");
        WriteText(data / "Product" / "Image" / "0123", "x");
        // The user's own things: a file of theirs in the data folder, a file outside it, and links
        // from the client's folders to it.
        WriteText(data / "Notes.txt", "mine");
        WriteText(FDir / "outside" / "keep.txt", "mine");
        // One link to a folder and one to a file, as the two could be treated differently. Neither
        // call makes parent folders, so Accounts and Templates must already exist from the run
        // above.
        fs::create_directory_symlink(FDir / "outside", data / "Accounts" / "link");
        fs::create_symlink(FDir / "outside" / "keep.txt", data / "Templates" / "keep.lnk");
    }

    // The folder that Environment gives the client as its data folder; the two must stay the same.
    fs::path Data() const { return FDir / "data"; }
};

TEST_F(DataClearingTest, OnlyTheClientsEntriesGoAndNoLinkIsFollowed)
{
    // Without this, the later check that the database is gone would also pass if it had never been
    // made.
    ASSERT_TRUE(fs::exists(Data() / "Accounts" / "Accounts.db"));
    TBusiness::ClearDataPathAllData(Environment());

    EXPECT_EQ(TBusiness::ConfigManager(), nullptr);
    // symlink_status looks at the entry itself. A plain exists follows links and would report a
    // link with a lost target as gone.
    for (const char* gone : {"Product", "Letter", "Temp", "Log", "Update", "Sign", "4.0.1", "Template.ini",
                             "QuendleClient.cfg", "Accounts/Accounts.db", "Templates/Templates.db"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(Data() / gone))) << gone;
    // A link stays with the folders above it; what it points to is untouched.
    EXPECT_TRUE(fs::is_symlink(Data() / "Accounts" / "link"));
    EXPECT_TRUE(fs::is_symlink(Data() / "Templates" / "keep.lnk"));
    // Counts the entries left in Accounts: only the link, so everything else in the folder was
    // cleared around it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Data() / "Accounts"), fs::directory_iterator()), 1);
    EXPECT_EQ(testsupport::ReadFile(FDir / "outside" / "keep.txt"), "mine");
    EXPECT_EQ(testsupport::ReadFile(Data() / "Notes.txt"), "mine");
    const std::string log = ReadLog();
    // An entry that is kept is logged with its reason, so the log explains why its folder is still
    // there.
    EXPECT_NE(log.find("没有清除 " + (Data() / "Accounts" / "link").string() + ": 符号链接"),
              std::string::npos);
    EXPECT_NE(log.find("已清除 " + (Data() / "Product").string()), std::string::npos);
}

TEST_F(DataClearingTest, TheLogBeingWrittenStays)
{
    // The third field names the log file in use. Here old.csl plays that part, inside the very
    // folder that is to be cleared.
    const TDataClearingReport report =
        ClearClientData(Data(), {FDir / "app", FDir / "home", Data() / "Log" / "old.csl"});
    EXPECT_TRUE(fs::exists(Data() / "Log" / "old.csl"));
    // Reported once, not once for the file and again for the folder that holds it.
    EXPECT_EQ(std::count(report.Kept.begin(), report.Kept.end(),
                         (Data() / "Log" / "old.csl").string() + ": 正在使用"),
              1);
}

TEST_F(DataClearingTest, InTheResourceFolderTheConfigurationFilesAreTheOriginals)
{
    // The first field makes the data folder the program's resource folder as well, so the two
    // configuration files there are the only copies. The empty third field means no log is in use.
    ClearClientData(Data(), {Data(), FDir / "home", {}});
    EXPECT_TRUE(fs::exists(Data() / "QuendleClient.cfg"));
    EXPECT_TRUE(fs::exists(Data() / "Template.ini"));
    // Shows that the clearing did run and only spared those files.
    EXPECT_FALSE(fs::exists(Data() / "Letter"));
}

TEST_F(DataClearingTest, FoldersThatAreNotTheClientsAreRefusedBeforeAnythingGoes)
{
    const fs::path home = FDir / "home";
    // A home that looks like a data folder: it must stay whole all the same.
    WriteText(home / "4.0.1", "");
    WriteText(home / "Templates" / "letter.odt", "mine");
    // Has folders named like the client's but lacks what marks a folder as made by it, so matching
    // names are not enough.
    WriteText(FDir / "plain" / "Templates" / "letter.odt", "mine");
    WriteText(FDir / "plain" / "Log" / "x.log", "mine");
    // Leads to a real data folder, so being a link is the only ground for refusing it.
    fs::create_directory_symlink(Data(), FDir / "data-link");

    struct Row
    {
        const char* Name;
        fs::path Folder;
        std::string Error;
    };
    // The texts also fix how a path is compared: home with a trailing slash is refused under its
    // name without the slash. The folder above home is refused as well, because clearing it would
    // reach home.
    const std::vector<Row> rows = {
        {"empty", "", "数据目录为空，不能清除数据"},
        {"root", "/", "不能清除根目录的数据：/"},
        {"home", home, "不能清除用户主目录的数据：" + home.string()},
        {"home with a trailing slash", home.string() + "/", "不能清除用户主目录的数据：" + home.string()},
        {"above home", FDir.Path(), "不能清除用户主目录的数据：" + FDir.Path().string()},
        {"not made by the client", FDir / "plain",
         "不是客户端的数据目录，不能清除数据：" + (FDir / "plain").string()},
        {"a link", FDir / "data-link", "数据目录是符号链接，不能清除数据：" + (FDir / "data-link").string()},
        {"missing", FDir / "none", "数据目录不存在，不能清除数据：" + (FDir / "none").string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ErrorOf<EDataClearingRefused>([&] {
                      ClearClientData(row.Folder, {FDir / "app", home, {}});
                  }),
                  row.Error);
    }
    // Checked after all the rows, since a refusal must come before the first removal. The client's
    // own data folder is checked too, because one row reached it through a link.
    EXPECT_TRUE(fs::exists(home / "4.0.1"));
    EXPECT_TRUE(fs::exists(home / "Templates" / "letter.odt"));
    EXPECT_TRUE(fs::exists(FDir / "plain" / "Log" / "x.log"));
    EXPECT_TRUE(fs::exists(Data() / "Accounts" / "Accounts.db"));
    EXPECT_TRUE(fs::exists(Data() / "Letter"));
}

} // namespace
