/*
 * Tests how the program finds its data folder and builds its configuration from several sources.
 * The first tests call the parts directly: ChooseDataPath, the message table and the readers of
 * the list sections. The ConfigManagerTest fixture then builds whole TConfigManager objects on a
 * temporary folder, often a second one after the first is gone, to see what a restart reads back.
 * Further tests load the shipped resource files and replace the form poster to play the platform's
 * answers.
 */
#include "Core/ConfigManager.h"

#include "Core/Des.h"
#include "Core/Log.h"
#include "Core/SqliteDb.h"
#include "Core/UserConfig.h"
#include "Platform/DateTime.h"
#include "Platform/IniFile.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

using testsupport::ReadFile;

namespace {

// Creates missing parent folders first, so tests can name nested files directly. The temporary
// stream is closed when the statement ends, and the text can then be read at once.
void WriteFile(const fs::path& aFile, const std::string& aText)
{
    fs::create_directories(aFile.parent_path());
    std::ofstream(aFile, std::ios::binary) << aText;
}

TEST(DataPathTest, ChoiceFollowsSettingEnvironmentAndWritableFolders)
{
    testsupport::TempDir dir;
    const fs::path exe = dir / "exe";
    // Differs from exe by its Accounts folder, which makes the folder of the executable a
    // candidate without any setting.
    const fs::path exeWithAccounts = dir / "exe2";
    fs::create_directories(exe);
    fs::create_directories(exeWithAccounts / "Accounts");
    const fs::path appData = dir / "share";
    // Neither this folder nor qdc2 is created by the test, yet both can be chosen.
    const fs::path home = appData / "Quendle 3 Mail";
    const fs::path qdc2 = dir / "qdc2";

    // The optional qdc2 keeps an unset variable apart from an empty one. An empty want means that
    // no folder could be found.
    struct Case
    {
        const char* name;
        std::string flag;
        std::optional<std::string> qdc2;
        fs::path exePath;
        bool exeWritable;
        fs::path appData;
        fs::path want;
    };
    // The flag is compared without regard to case. "home" takes the application-data folder even
    // when QDC2FOLDER is set, and "exe" takes the folder of the executable if it is writable. For
    // other values QDC2FOLDER comes first, then a writable executable folder that holds Accounts,
    // then home. Without an application-data folder a writable executable folder is the last
    // resort, and if that fails too the path is empty.
    const Case cases[] = {
        {"nothing set", "", std::nullopt, exe, true, appData, home},
        {"evt unset, Accounts beside exe", "EVT", std::nullopt, exeWithAccounts, true, appData, exeWithAccounts},
        {"evt set", "evt", qdc2.string(), exe, true, appData, qdc2},
        {"exe", "Exe", std::nullopt, exe, true, appData, exe},
        {"exe not writable falls back", "exe", std::nullopt, exe, false, appData, home},
        {"home", "home", std::nullopt, exeWithAccounts, true, appData, home},
        {"home wins over QDC2FOLDER", "HOME", qdc2.string(), exe, true, appData, home},
        {"no setting, QDC2FOLDER", "other", qdc2.string(), exe, true, appData, qdc2},
        {"Accounts beside read-only exe", "", std::nullopt, exeWithAccounts, false, appData, home},
        {"no app-data folder", "home", std::nullopt, exe, true, fs::path(), exe},
        {"empty QDC2FOLDER ignored", "evt", std::string(), exe, true, appData, home},
        {"nothing usable", "", std::nullopt, exe, false, fs::path(), fs::path()},
    };
    for (const Case& c : cases) {
        TConfigEnvironment env;
        env.ExePath = c.exePath;
        env.Qdc2Folder = c.qdc2;
        env.AppDataPath = c.appData;
        const fs::path exePath = c.exePath;
        const bool exeWritable = c.exeWritable;
        // The table decides for the executable folder alone; other folders get the real check. The
        // two values are captured by copy, so the function does not depend on the loop variable.
        env.IsWritable = [exePath, exeWritable](const fs::path& aFolder) {
            return aFolder == exePath ? exeWritable : FolderIsWritable(aFolder);
        };
        EXPECT_EQ(ChooseDataPath(c.flag, env), c.want) << c.name;
    }
}

TEST(MessageTextTest, LookupIgnoresCaseAndTextsAreNeverFormatStrings)
{
    TIniFile ini;
    // "Key" and "key" are the same name to the lookup, and the first one wins. The rest holds
    // percent sequences that would be dangerous or meaningless to printf.
    ini.LoadFromString("[Language]\nVantrelName=Quendle 邮件 %s\nRate=100% sure %d %n %p %*s\nKey=first\nkey=second\n"
                       "Indexed=%1:s-%0:s %99999999999999999999:s\n");
    TMessageTable table;
    ASSERT_TRUE(table.LoadSection(ini));
    // Get returns the stored text unchanged, with its placeholder still in it.
    EXPECT_EQ(table.Get("vantrelname"), "Quendle 邮件 %s");
    EXPECT_EQ(table.Get("KEY"), "first");
    EXPECT_EQ(table.Get("Absent"), "");
    struct Case { const char* key; std::vector<std::string> args; const char* want; };
    // "%s" and "%d" take the next argument as text, so "Rate" turns %d into x and leaves %n, %p
    // and %*s standing. In "%1:s" the number is a zero-based index, so {"a", "b"} gives "b-a". An
    // index too large to read stays as written, and so does a placeholder without an argument.
    const Case cases[] = {
        {"VantrelName", {"3.0.1"}, "Quendle 邮件 3.0.1"},
        {"VantrelName", {}, "Quendle 邮件 %s"},
        {"Rate", {"x"}, "100% sure x %n %p %*s"},
        {"Indexed", {"a", "b"}, "b-a %99999999999999999999:s"},
        {"Absent", {"x"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFormat(table.Get(c.key), c.args), c.want) << c.key;
    // "%%" becomes one percent sign and the "s" after it is plain text. The lone percent sign at
    // the end is kept.
    EXPECT_EQ(SafeFormat("%%s %s%", {"v"}), "%s v%");
    TIniFile none;
    // A missing section returns false and leaves the loaded texts alone. The count of 5 includes
    // both "Key" lines, although the lookup finds just the first.
    EXPECT_FALSE(table.LoadSection(none));
    EXPECT_EQ(table.Count(), 5);
}

TEST(ConfigListsTest, GrammarsOfTheListSections)
{
    TIniFile ini;
    // Mixes good lines with blanks around names, repeated names, empty values and lines without
    // "=", since users can edit these lists by hand.
    ini.LoadFromString("[TranslateLanguage]\n"
                       " 日文 =3\n"
                       "空=\n"
                       "德文=12\n"
                       "日文=4\n"
                       "broken line\n"
                       "法文=7x\n"
                       "[ProductCategory]\n"
                       "电子 = 1\n"
                       "服装=\n"
                       "电子=2\n"
                       "[Template]\n"
                       "1=信封\n"
                       "2=内容\n"
                       "2=重复\n"
                       "3 = 签名\n"
                       "[AccountInfoTemplate]\n"
                       "EXAMPLE.COM=1\n"
                       "ssl.example=1\n"
                       "nosection.example=1\n"
                       "example.com=dup\n"
                       "[AccountInfoTemplate.example.com]\n"
                       "[AccountInfoTemplate.ssl.example]\n"
                       "Pop3UseSsl=1\n"
                       "SmtpUseSsl=1\n"
                       "Smtp=mail.ssl.example\n"
                       "UserNameMode=namedomain\n");
    auto languages = MakeRc<TRcTranslateLanguageList>();
    ASSERT_TRUE(configlists::ReadTranslateLanguages(ini, *languages));
    // Three of the six lines count: 日文 with 3, 德文 with 12 and 法文 with 7. The empty value, the
    // repeated 日文 and the line without "=" are dropped.
    ASSERT_EQ(languages->Count(), 3);
    EXPECT_EQ(languages->GetItem(0)->Name(), "日文");
    EXPECT_EQ(languages->GetItem(1)->MorvekId(), 12);
    // "7x" matches the pattern with "7"; the line's name is new.
    EXPECT_EQ(languages->GetItem(2)->Name(), "法文");
    EXPECT_EQ(languages->IndexOfId(12), 1);
    EXPECT_EQ(languages->IndexOfName("德文"), 1);

    // The old entry must be gone afterwards, which shows that a section that is found replaces the
    // list instead of adding to it.
    std::vector<std::string> categories{"old"};
    ASSERT_TRUE(configlists::ReadNames(ini, "ProductCategory", categories));
    // Here the names alone matter: 服装 is kept although its value is empty, and the second 电子 is
    // dropped.
    EXPECT_EQ(categories, (std::vector<std::string>{"电子", "服装"}));
    std::vector<std::string> levels{"普通", "重要"};
    // Without the section the reader returns false and leaves the vector as it was, so defaults
    // put in beforehand stay.
    EXPECT_FALSE(configlists::ReadNames(ini, "CustomerLevel", levels));
    EXPECT_EQ(levels.size(), 2u);

    std::vector<std::string> templates;
    ASSERT_TRUE(configlists::ReadTemplates(ini, templates));
    // Entries keep the form "number=name" with the blanks around "=" removed. The number
    // identifies the entry, so the second line for 2 is ignored.
    EXPECT_EQ(templates, (std::vector<std::string>{"1=信封", "2=内容", "3=签名"}));

    auto presets = MakeRc<TRcAccountInfoTemplateList>();
    ASSERT_TRUE(configlists::ReadAccountInfoTemplates(ini, *presets));
    ASSERT_EQ(presets->Count(), 2);
    const TRcAccountInfoTemplate* plain = presets->FindDomain("Example.Com");
    ASSERT_NE(plain, nullptr);
    // The domain is stored in lower case although the list has EXAMPLE.COM, and the lookup above
    // ignores case as well.
    EXPECT_EQ(plain->Domain, "example.com");
    // The section of this domain is empty, so host names are derived from the domain and the ports
    // are the plain ones, 110 and 25.
    EXPECT_EQ(plain->Pop3, "pop3.example.com");
    EXPECT_EQ(plain->Pop3Port, 110);
    EXPECT_FALSE(plain->Pop3UseSsl);
    EXPECT_EQ(plain->Smtp, "smtp.example.com");
    EXPECT_EQ(plain->SmtpPort, 25);
    EXPECT_EQ(plain->UserNameMode, TRcAccountInfoTemplate::unmName);
    const TRcAccountInfoTemplate* ssl = presets->FindDomain("ssl.example");
    ASSERT_NE(ssl, nullptr);
    // The section sets no port; the SSL switches move the defaults to 995 and 465.
    EXPECT_EQ(ssl->Pop3Port, 995);
    EXPECT_EQ(ssl->SmtpPort, 465);
    EXPECT_EQ(ssl->Smtp, "mail.ssl.example");
    EXPECT_EQ(ssl->UserNameMode, TRcAccountInfoTemplate::unmNameDomain);
    EXPECT_EQ(presets->IndexOfDomain("nosection.example"), -1);
}

// Gives each test its own folder tree for program, settings and data. A test first writes the
// files it needs and then builds TConfigManager from env, because the values are expected to come
// from what is on disk at that point.
class ConfigManagerTest : public ::testing::Test
{
protected:
    ConfigManagerTest()
    {
        env.ExePath = dir / "app";
        env.ResourcePath = env.ExePath;
        env.AppDataPath = dir / "xdg";
        env.UserConfigPath = dir / "config";
        // Chosen as the data folder because no Accounts folder or other setting outranks it. It is
        // not created here.
        env.Qdc2Folder = (dir / "data" / "new").string();
        fs::create_directories(env.ExePath);
    }
    // Closes the databases before the members, and with them the temporary folder, are destroyed.
    ~ConfigManagerTest() override { TSQLiteDbRegistry::CloseAll(); }

    // Must name the same folder as Qdc2Folder in the constructor, or files written for the user
    // copy would not be found.
    fs::path DataPath() const { return dir / "data" / "new"; }

    testsupport::TempDir dir;
    TConfigEnvironment env;
    TRetainCountObjectAutoReleasePool pool;
};

TEST_F(ConfigManagerTest, WithoutAnyFileTheDefaultsApply)
{
    // Without the variable the choice falls to the folder under AppDataPath.
    env.Qdc2Folder.reset();
    TConfigManager config(env);
    EXPECT_EQ(config.DataPath(), dir / "xdg" / "Quendle 3 Mail");
    // The folder did not exist before, so building the configuration has created it.
    EXPECT_TRUE(fs::is_directory(config.DataPath()));
    EXPECT_EQ(config.MorvekServerUrl(), configdefaults::MorvekServerUrl);
    // The server URL gets a closing slash, so that paths can be appended to it directly.
    EXPECT_EQ(config.AppUpdateServerUrl(), std::string(configdefaults::AppUpdateServerUrl) + "/");
    EXPECT_EQ(config.MorvekMailSizeLimit(), 5);
    // The limit is held in bytes; the default is 256 MB.
    EXPECT_EQ(config.MaxMailSize(), 256 * 1024 * 1024);
    EXPECT_EQ(config.ApplicationVersion(), "<none>");
    ASSERT_EQ(config.TranslateLanguageList()->Count(), 1);
    EXPECT_EQ(config.TranslateLanguageList()->GetItem(0)->Name(), "英文");
    EXPECT_EQ(config.CustomerLevelList(), (std::vector<std::string>{"普通", "重要"}));
    EXPECT_EQ(config.TemplateList(), (std::vector<std::string>{"1=信封", "2=内容", "3=签名"}));
    EXPECT_TRUE(config.StatusBarVisible());
    EXPECT_EQ(config.MailEncoding(), "UTF-8");
    EXPECT_TRUE(config.EmailRemind());
    EXPECT_FALSE(config.DefaultQd());
    EXPECT_EQ(config.QuendleSkinFile(), "mainframe_change_skin_button00");
    EXPECT_EQ(config.DefaultAccountId(), nullptr);
    EXPECT_EQ(config.QuendleLanguage(), "ChineseSimp");
    EXPECT_EQ(config.DesPlatformKey(), DefaultDesPlatformKey);
    EXPECT_EQ(config.DesPromotionKey(), DefaultDesPromotionKey);
    // Compared with a fresh encryption under the default key, which shows which key EncryDes uses.
    EXPECT_EQ(config.EncryDes("secret"), DesEncryptPassword("secret", DefaultDesPlatformKey));
    EXPECT_FALSE(config.DebugSwitch());
    // No file supplied an id, so one of 32 characters was generated.
    EXPECT_EQ(config.QuendleAppId().size(), 32u);
}

TEST_F(ConfigManagerTest, FilesBesideTheExecutableThenUserCopiesInTheDataFolder)
{
    // The list of 甲 in this file is the weakest of three sources for the customer levels; the two
    // files below outrank it.
    WriteFile(env.ExePath / "QuendleClient.cfg", "[MorvekServer]\nUrl=http://m.example:8080/KORV\nMailSizeLimit=9\n"
                                                 "DesPlatformKey=K3y!K3y!\n[Mail]\nMaxMailSize=300\n[Application]\nBaseDataPath=EVT\n"
                                                 "Version=3.0.7\n[Log]\nLogToMode=Null\n"
                                                 "[CustomerLevel]\n甲=1\n");
    WriteFile(env.ExePath / "Skin" / "Message.cfg", "[Language]\nVantrelName=Quendle %s 版\nNoTranslation=不翻译\n"
                                                    "ChineseSimp=简体中文\nNonsupport=不支持\nUnknownLanguages=未知\n");
    WriteFile(env.ExePath / "CustomerLevel.ini", "[CustomerLevel]\n乙=1\n丙=2\n");
    WriteFile(env.ExePath / "TranslateLanguage.ini", "[TranslateLanguage]\n英文=2\n中文=1\n德文=12\n");
    WriteFile(env.ExePath / "Template.ini", "[Template]\n1=a\n");
    // The copy in the data folder replaces the list as a whole: 丁 is expected alone, not merged
    // with 乙 and 丙.
    WriteFile(DataPath() / "CustomerLevel.ini", "[CustomerLevel]\n丁=1\n");
    // A user copy without a [Template] section does not empty the list. The search goes on to the
    // file beside the executable, which gives "1=a", and the 戊 in the wrong file is not picked up.
    WriteFile(DataPath() / "Template.ini", "; no section of its own here\n[CustomerLevel]\n戊=1\n");
    // This parameter turns the debug switch on, and the log then goes to file and view although
    // the file above says Null.
    env.Params = {"/morvekqdcdebug"};
    TConfigManager config(env);
    EXPECT_EQ(config.DataPath(), DataPath());
    // The configured URL has no closing slash; it is added on reading.
    EXPECT_EQ(config.MorvekServerUrl(), "http://m.example:8080/KORV/");
    EXPECT_EQ(config.MorvekMailSizeLimit(), 9);
    // The file gives megabytes: 300 becomes 300 * 1024 * 1024 = 314572800 bytes.
    EXPECT_EQ(config.MaxMailSize(), 300LL * 1024 * 1024);
    // The title is the VantrelName text with the version 3.0.7 in place of %s.
    EXPECT_EQ(config.MainFormTitleBase(), "Quendle 3.0.7 版");
    EXPECT_EQ(config.CustomerLevelList(), (std::vector<std::string>{"丁"}));
    EXPECT_EQ(config.TemplateList(), (std::vector<std::string>{"1=a"}));
    EXPECT_EQ(config.EncryDes("pw"), DesEncryptPassword("pw", "K3y!K3y!"));
    auto* languages = config.TranslateLanguageList();
    EXPECT_EQ(languages->NameFromMorvekId(1), "简体中文") << "1 is the message text even when listed";
    // Special ids take their name from the message texts: -1 gives NoTranslation and 9997
    // UnknownLanguages. Id 12 comes from the list, and 77, which is not listed, gives Nonsupport.
    EXPECT_EQ(languages->NameFromMorvekId(-1), "不翻译");
    EXPECT_EQ(languages->NameFromMorvekId(9997), "未知");
    EXPECT_EQ(languages->NameFromMorvekId(12), "德文");
    EXPECT_EQ(languages->NameFromMorvekId(77), "不支持");
    EXPECT_TRUE(config.DebugSwitch());
    EXPECT_EQ(TLog::Mode(), LogModeFileAndView);
    EXPECT_EQ(TLog::CurrentFile().parent_path(), DataPath() / "Log");
    // The log mode is shared by the whole process. Without this reset later tests would go on
    // logging into a folder of this one.
    TLog::ApplyMode(LogModeNull);
}

TEST_F(ConfigManagerTest, PreferencesAreWrittenIntoTheUserCopyAndReadNextStart)
{
    // The id consists of blanks and counts as missing, so a new one is made. The comment line and
    // the unknown key are there to show that saving keeps what it does not know.
    WriteFile(DataPath() / "QuendleClient.cfg", "; mine\n[PreferSet]\nQuendleAppID=  \nStatusBarVisible=0\nOther=kept\n");
    std::string appId;
    {
        TConfigManager config(env);
        EXPECT_FALSE(config.StatusBarVisible());
        // Kept outside the scope, to compare with what the second manager reads.
        appId = config.QuendleAppId();
        EXPECT_EQ(appId.size(), 32u);
        auto account = TRcResId::CreateNew(rtAccount);
        config.SetDefaultAccountId(account.Get());
        config.SetMailPreviewVisible(false);
        config.SetQuendleSkinFile("skin_button03");
    }
    const std::string text = ReadFile(DataPath() / "QuendleClient.cfg");
    // Searching backwards from position 0 finds a match just at the start, so this asks whether
    // the text begins with the user's comment and section.
    EXPECT_EQ(text.rfind("; mine\n[PreferSet]\n", 0), 0u) << text;
    EXPECT_NE(text.find("Other=kept"), std::string::npos);
    // Stands for the next start of the program: it knows nothing but the files, so equal values
    // prove that they were saved.
    TConfigManager again(env);
    EXPECT_EQ(again.QuendleAppId(), appId);
    // Fatal on null, because the next line uses the pointer.
    ASSERT_NE(again.DefaultAccountId(), nullptr);
    EXPECT_TRUE(again.DefaultAccountId()->IsType(rtAccount));
    EXPECT_FALSE(again.MailPreviewVisible());
    EXPECT_EQ(again.QuendleSkinFile(), "skin_button03");
}

TEST_F(ConfigManagerTest, UserSettingRowsFallBackToDefaultsWhenTheyDoNotParse)
{
    {
        // The rows are written before a manager exists, so it meets them as a database left by an
        // earlier run.
        auto db = TSQLiteDbRegistry::Open(DataPath() / "Accounts" / "Accounts.db");
        db->ExecSQL(TSqliteDbUserConfig::CreateTableSql());
        // "yes please" and "x" are no truth values, so DefaultQd falls back to false and
        // EmailRemind to true, their defaults. "True" parses.
        for (auto [key, value] : {std::pair{"DefaultQd", "yes please"}, {"DefaultRun", "True"}, {"EmailRemind", "x"},
                                  {"MailEncoding", "GB2312"}})
            db->ExecSQL("insert into [UserConfig] values(?, ?)", [&](TSQLiteQueryEx& q) {
                // Parameters of an SQLite statement are numbered from 1: key first, then value.
                q.BindStr(1, key);
                q.BindStr(2, value);
            });
    }
    {
        TConfigManager config(env);
        EXPECT_FALSE(config.DefaultQd());
        EXPECT_TRUE(config.DefaultRun());
        EXPECT_TRUE(config.EmailRemind());
        EXPECT_EQ(config.MailEncoding(), "GB2312");
        config.SetDefaultQd(true);
        config.SetEmailRemind(false);
        // Chosen for its leading zeros, which do not survive the number conversion checked below.
        config.SetMailEncoding("0012");
    }
    TConfigManager again(env);
    EXPECT_TRUE(again.DefaultQd());
    EXPECT_FALSE(again.EmailRemind());
    // [Value] is declared String: a numeric-looking text reads back as SQLite's number text.
    EXPECT_EQ(again.MailEncoding(), "12");
    // Reads the row itself, past the manager, to pin down the stored form.
    TRcUserConfig* row = TSqliteDbUserConfig::Load(again.AccountsPath(), "DefaultQd");
    ASSERT_NE(row, nullptr);
    // True is saved as the text "-1", so a reader of this table must accept that as well as
    // "True".
    EXPECT_EQ(row->Value(), "-1");
}

// Switching autostart on writes a desktop entry under the user's configuration folder, and
// switching it off deletes the file again.
TEST_F(ConfigManagerTest, AutostartEntryIsWrittenAndRemoved)
{
    TConfigManager config(env);
    const fs::path entry = dir / "config" / "autostart" / "QuendleClient2.desktop";
    config.UpdateRegEditRun(true);
    // The path of the program stands in quotes, so that blanks in a folder name do not split the
    // command.
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + (env.ExePath / "QuendleClient").string() + "\""), std::string::npos);
    config.UpdateRegEditRun(false);
    EXPECT_FALSE(fs::exists(entry));
}

// The resource files shipped with the program parse and hold what the code looks up.
TEST(ShippedResourcesTest, ConfigurationListsAndMessagesLoad)
{
    const char* source = std::getenv("QUENDLE_SOURCE_DIR");
    // The variable must be set by whoever runs the tests. Building a path from a null pointer
    // would be undefined, so the test ends here.
    ASSERT_NE(source, nullptr);
    testsupport::TempDir dir;
    TRetainCountObjectAutoReleasePool pool;
    TConfigEnvironment env;
    env.ExePath = fs::path(source) / "resources";
    env.ResourcePath = env.ExePath;
    env.Qdc2Folder = (dir / "data").string();
    // Reports the temporary data folder as the one writable place, so the resource folder cannot
    // be chosen for user data.
    env.IsWritable = [&](const fs::path& aFolder) { return aFolder == dir / "data"; };
    TConfigManager config(env);
    EXPECT_EQ(config.DataPath(), dir / "data");
    EXPECT_EQ(config.DesPlatformKey(), DefaultDesPlatformKey);
    EXPECT_EQ(config.DesPromotionKey(), DefaultDesPromotionKey);
    // Shows that the shipped title text has a placeholder and that the version was put into it.
    EXPECT_NE(config.MainFormTitleBase().find(config.ApplicationVersion()), std::string::npos);
    for (const char* key : {"VantrelName", "NoTranslation", "ChineseSimp", "UnknownLanguages", "Nonsupport",
                            "KORVServerError", "MsgTitleError"})
        EXPECT_FALSE(config.Msg(key).empty()) << key;
    // Expected mail servers of well-known providers. The ports are those for SSL, which the loop
    // also requires for POP3.
    struct Preset { const char* domain; const char* pop3; int pop3Port; const char* smtp; int smtpPort; };
    const Preset presets[] = {{"qq.com", "pop.qq.com", 995, "smtp.qq.com", 465},
                              {"163.com", "pop.163.com", 995, "smtp.163.com", 465},
                              {"gmail.com", "pop.gmail.com", 995, "smtp.gmail.com", 465}};
    for (const Preset& p : presets) {
        const TRcAccountInfoTemplate* t = config.AccountInfoTemplateList()->FindDomain(p.domain);
        // Fatal, since the preset is used right after; the domain tells which one is missing.
        ASSERT_NE(t, nullptr) << p.domain;
        EXPECT_EQ(t->Pop3, p.pop3);
        EXPECT_EQ(t->Pop3Port, p.pop3Port);
        EXPECT_TRUE(t->Pop3UseSsl);
        EXPECT_EQ(t->Smtp, p.smtp);
        EXPECT_EQ(t->SmtpPort, p.smtpPort);
    }
    // Lower bounds instead of exact counts, so entries can be added to the lists without changing
    // the test.
    EXPECT_GE(config.TranslateLanguageList()->Count(), 5);
    EXPECT_FALSE(config.ProductCategoryList().empty());
    EXPECT_EQ(config.CustomerLevelList().front(), "普通");
    EXPECT_GE(config.TemplateList().size(), 3u);
}

} // namespace

namespace {

// Asks for a registration time with the network call replaced by canned replies. It checks the
// returned time, the error text and what was sent.
TEST_F(ConfigManagerTest, RegistrationTimeFromThePlatform)
{
    WriteFile(env.ExePath / "Skin" / "Message.cfg", "[Language]\nKORVServerError=服务器错误\nNoUser=用户不存在\n");
    TConfigManager config(env);
    // A row gives the reply, the expected error text and the expected time. No time means that the
    // current time is expected, and raises marks the row that must throw.
    struct Case
    {
        const char* name;
        std::function<std::string()> reply;
        std::string error;
        std::optional<TDateTimeParts> time;
        bool raises = false;
    };
    // A refusal carries a message key: "NoUser" is looked up in Message.cfg and gives 用户不存在. A
    // reply that is not JSON gives the general server error, and an exception while sending passes
    // its own text on. An accepted reply with an unreadable time is thrown to the caller instead.
    const Case cases[] = {
        {"time", [] { return R"({"result":true,"info":"2024-02-29 13:14:15.678"})"; }, "",
         TDateTimeParts{2024, 2, 29, 13, 14, 15, 678}},
        {"date only", [] { return R"({"result":true,"info":"2023-01-05"})"; }, "", TDateTimeParts{2023, 1, 5, 0, 0, 0, 0}},
        {"refused", [] { return R"({"result":false,"info":"NoUser"})"; }, "用户不存在", std::nullopt},
        {"no json", [] { return "<html>"; }, "服务器错误", std::nullopt},
        {"transport", []() -> std::string { throw EQuendleError("connection refused"); }, "connection refused", std::nullopt},
        {"bad time", [] { return R"({"result":true,"info":"soon"})"; }, "", std::nullopt, true},
    };
    // Declared outside the loop, so they still hold the request of the last row when they are
    // checked at the end.
    std::vector<std::pair<std::string, std::string>> sent;
    std::string url;
    for (const Case& c : cases) {
        // The poster is static and captures local variables and the current row by reference. It
        // has to be replaced in every round and removed before those go out of scope.
        TConfigManager::SetFormPoster([&](const std::string& aUrl, const std::vector<std::pair<std::string, std::string>>& aFields) {
            url = aUrl;
            sent = aFields;
            return c.reply();
        });
        std::string error;
        if (c.raises) {
            EXPECT_THROW(config.GetEmailKORVREGDateTime("a@b.c", "pw", error), EQuendleError) << c.name;
            continue;
        }
        // Taken before the call: in the rows without a time the method returns the current one,
        // which cannot be earlier than this.
        const double before = NowLocal();
        const double value = config.GetEmailKORVREGDateTime("a@b.c", "pw", error);
        EXPECT_EQ(error, c.error) << c.name;
        if (c.time)
            EXPECT_EQ(DecodeDateTime(value), *c.time) << c.name;
        else
            EXPECT_GE(value, before) << c.name;
    }
    // Removes the poster, which still refers to local variables of this test.
    TConfigManager::SetFormPoster({});
    EXPECT_EQ(url, config.MorvekServerUrl() + "mailOprAction!getUserRegistrTime.action");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, std::string>{"user_email", "a@b.c"}));
    // The password leaves the program encrypted with the platform key, not as the plain "pw"
    // passed in.
    EXPECT_EQ(sent[1].second, DesEncryptPassword("pw", DefaultDesPlatformKey));
}

} // namespace
