// The program body of the client with a recording stand-in for the windows, on a real data folder.
#include "App/ProgramBody.h"
#include "Business/Startup/Business.h"
#include "Business/Startup/StartupFixture.h"
#include "Core/ConfigManager.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ErrorOf;

// Runs the program body with callbacks that only write to FSteps, so a test can compare the whole
// sequence of window calls with a list.
class ProgramBodyTest : public StartupFixture
{
protected:
    void TearDown() override
    {
        // Some managers outlive TBusiness::UnInit. They are released here, ahead of the fixture's
        // own tear-down, so that none reaches the next test.
        TBusiness::ReleaseLastingManagers();
        StartupFixture::TearDown();
    }

    // A UI whose every slot records its name, the pools open and whether the business layer is up.
    TProgramUi RecordingUi(bool aFirstInstance = true)
    {
        auto record = [this](const char* aName) {
            // Only the pointer aName is captured, so callers must pass string literals or other
            // text that outlives the TProgramUi.
            return [this, aName] {
                FSteps.push_back(std::string(aName) +
                                 " pools=" + std::to_string(TAutoReleasePoolManager::Current()->Depth()) +
                                 (TBusiness::ConfigManager() ? " business" : ""));
            };
        };
        TProgramUi ui;
        ui.InitApplication = record("InitApplication");
        // This one records its bare name, without pool depth or business mark, which is why the
        // expected lists hold a plain "IsFirstInstance".
        ui.IsFirstInstance = [this, aFirstInstance] {
            FSteps.push_back("IsFirstInstance");
            return aFirstInstance;
        };
        ui.ShowPrevInstance = record("ShowPrevInstance");
        ui.Start = record("Start");
        ui.Run = record("Run");
        ui.Stop = record("Stop");
        return ui;
    }

    std::vector<std::string> FSteps;
};

// Listed in the order the log must show them. The search is by substring, so a text added here
// must not also occur inside an earlier log line; "业务层初始化", for example, is not part of "业务层反初始化".
const std::vector<std::string> BodyTexts = {"程序启动",
                                            "程序初始化(应用、应用标题和应用风格等)",
                                            "程序检测是否已经有实例在运行",
                                            "程序运行循环执行前 初始化",
                                            "业务层初始化",
                                            "程序运行循环执行后 反初始化",
                                            "业务层反初始化",
                                            "程序结束"};

// The first line of each text in aTexts, in the order of the log; a missing text is "<missing>".
std::vector<std::string> InLogOrder(const std::string& aLog, const std::vector<std::string>& aTexts)
{
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const std::string& text : aTexts) {
        const std::size_t at = aLog.find(text);
        found.emplace_back(at, at == std::string::npos ? "<missing>" : text);
    }
    // Sorting goes by position in the log. A text that was not found has npos, the largest value,
    // so "<missing>" moves to the end and the comparison with BodyTexts fails visibly.
    std::stable_sort(found.begin(), found.end());
    std::vector<std::string> texts;
    for (const auto& [at, text] : found)
        texts.push_back(text);
    return texts;
}

TEST_F(ProgramBodyTest, EachStepRunsInItsOwnPoolAroundTheBusinessLayer)
{
    EXPECT_EQ(RunQuendleClient(Environment(), RecordingUi()), 0);
    // Depth 2 is the outer pool plus the step's own; Run shows 1 because it is called with the
    // outer pool only. The "business" mark appears from Start on, so the business layer comes up
    // after the instance check and is still there in Stop.
    EXPECT_EQ(FSteps, (std::vector<std::string>{"InitApplication pools=2", "IsFirstInstance",
                                                "Start pools=2 business", "Run pools=1 business",
                                                "Stop pools=2 business"}));
    // After the return the managers must be gone and the outer pool closed: Current() is null
    // again.
    EXPECT_EQ(TBusiness::ConfigManager(), nullptr);
    EXPECT_EQ(TBusiness::ServerDriver(), nullptr);
    EXPECT_EQ(TAutoReleasePoolManager::Current(), nullptr);
    EXPECT_EQ(InLogOrder(ReadLog(), BodyTexts), BodyTexts);
}

TEST_F(ProgramBodyTest, ASecondInstanceShowsTheFirstAndBuildsNoManager)
{
    EXPECT_EQ(RunQuendleClient(Environment(), RecordingUi(false)), 0);
    EXPECT_EQ(FSteps, (std::vector<std::string>{"InitApplication pools=2", "IsFirstInstance",
                                                "ShowPrevInstance pools=2"}));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("程序检测到已经有实例在运行，显示之"), std::string::npos);
    EXPECT_EQ(log.find("业务层初始化"), std::string::npos);
    // The second client must leave before anything touches the disk, so not even the data folder
    // may exist.
    EXPECT_FALSE(fs::exists(FDir / "data"));
}

TEST_F(ProgramBodyTest, ClearAllDataBuildsOnlyTheConfigurationManagerAndStartsNoWindow)
{
    // The first run, without windows, creates the data that the switch is to clear. The assertion
    // below makes sure the later check for a missing folder proves something.
    RunQuendleClient(Environment(), HeadlessProgramUi());
    TBusiness::ReleaseLastingManagers();
    ASSERT_TRUE(fs::exists(FDir / "data" / "Templates" / "Templates.db"));
    // Both runs write to the same log. What lies past this length belongs to the second run, which
    // keeps the first run's "业务层初始化" out of the search.
    const std::size_t logBefore = ReadLog().size();

    EXPECT_EQ(RunQuendleClient(Environment({"/ClearAllData"}), RecordingUi()), 0);
    EXPECT_EQ(FSteps, (std::vector<std::string>{"InitApplication pools=2", "IsFirstInstance"}));
    EXPECT_FALSE(fs::exists(FDir / "data" / "Templates"));
    EXPECT_EQ(TBusiness::ConfigManager(), nullptr);
    const std::string log = ReadLog().substr(logBefore);
    EXPECT_NE(log.find("程序检测到命令行参数 \"ClearAllData\""), std::string::npos);
    EXPECT_EQ(log.find("业务层初始化"), std::string::npos);
    EXPECT_EQ(log.find("创建 T"), std::string::npos);
}

TEST_F(ProgramBodyTest, AFailingStartStillShutsTheWindowsAndTheBusinessDown)
{
    TProgramUi ui = RecordingUi();
    // The replacement throws without recording, so "Start" is absent from FSteps while "Stop" is
    // still expected. The error itself must reach the caller with its text unchanged.
    ui.Start = [] { throw EQuendleError("数据升级失败"); };
    EXPECT_EQ(ErrorOf<EQuendleError>([&] { RunQuendleClient(Environment(), ui); }), "数据升级失败");
    EXPECT_EQ(FSteps, (std::vector<std::string>{"InitApplication pools=2", "IsFirstInstance",
                                                "Stop pools=2 business"}));
    EXPECT_EQ(TBusiness::ServerDriver(), nullptr);
    EXPECT_NE(ReadLog().find("业务层反初始化"), std::string::npos);
}

TEST_F(ProgramBodyTest, WithoutWindowsTheClientStartsUpgradesAndEnds)
{
    EXPECT_EQ(RunQuendleClient(Environment(), HeadlessProgramUi()), 0);
    // The database file shows that the business layer did its start-up work although no window was
    // there to ask for it.
    EXPECT_TRUE(fs::exists(FDir / "data" / "Templates" / "Templates.db"));
    EXPECT_EQ(TBusiness::ConfigManager(), nullptr);
}

// The command-line switches of the client: "-" or "/", any case; a value after ":" or as the next
// parameter.
TEST_F(ProgramBodyTest, Switches)
{
    // One command line and what it must lead to: whether the templates folder is gone afterwards,
    // and the log mode, log level and debug switch read back.
    struct Row
    {
        const char* Name;
        std::vector<std::string> Params;
        bool Cleared;
        int LogMode;
        TLogOutLevel LogLevel;
        bool Debug;
    };
    // The configuration beside the program logs nothing by itself.
    const std::vector<Row> rows = {
        {"no switch", {}, false, LogModeNull, lolWorn, false},
        {"ClearAllData", {"-ClearAllData"}, true, LogModeNull, lolWorn, false},
        {"ClearAllData with a slash in small letters", {"/clearalldata"}, true, LogModeNull, lolWorn, false},
        {"ClearAllData without a switch character", {"ClearAllData"}, false, LogModeNull, lolWorn, false},
        {"ClearAllData with two dashes", {"--ClearAllData"}, false, LogModeNull, lolWorn, false},
        {"LogToMode with a colon", {"-LogToMode:File"}, false, LogModeFile, lolWorn, false},
        {"LogToMode with the value next",
         {"/logtomode", "FileAndView"},
         false,
         LogModeFileAndView,
         lolWorn,
         false},
        {"LogOutLevel", {"-LOGOUTLEVEL:Debug", "-LogToMode:File"}, false, LogModeFile, lolDebug, false},
        {"LogOutLevel with the value next",
         {"/LogOutLevel", "Info", "/LogToMode", "File"},
         false,
         LogModeFile,
         lolInfo,
         false},
        {"MorvekQdcDebug", {"/morvekqdcdebug"}, false, LogModeNull, lolWorn, true},
        {"MorvekQdcDebug without a switch character", {"MorvekQdcDebug"}, false, LogModeNull, lolWorn, false},
    };
    WriteText(FDir / "app" / "QuendleClient.cfg", "[Application]\nBaseDataPath=evt\n[Log]\nLogToMode=Null\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row starts from newly built data. Otherwise a folder cleared by an earlier row
        // would look as if the current row had cleared it.
        fs::remove_all(FDir / "data");
        TBusiness::Init(Environment());
        TBusiness::UnInit();
        TBusiness::ReleaseLastingManagers();
        // Connections are closed here and at the end of the row because the data folder is deleted
        // under them when the next row starts.
        TSQLiteDbRegistry::CloseAll();
        ASSERT_TRUE(fs::exists(FDir / "data" / "Templates" / "Templates.db"));

        const TConfigEnvironment env = Environment(row.Params);
        // The log switches take effect in StartProgramUnits, so mode and level are read before any
        // configuration manager exists. The debug switch is asked of the manager, which is built
        // just for that and released again.
        StartProgramUnits(env);
        const int mode = TLog::Mode();
        const TLogOutLevel level = TLog::OutLevel();
        TConfigManager::BuildInstance(env);
        const bool debug = TConfigManager::ConfigManager()->DebugSwitch();
        TConfigManager::ReleaseInstance();
        // The log mode is static state; once read, it goes back to null so the row's value is not
        // left standing.
        TLog::ApplyMode(LogModeNull);
        EXPECT_EQ(RunQuendleClient(env, HeadlessProgramUi()), 0);
        StopProgramUnits();
        TSQLiteDbRegistry::CloseAll();

        // For "/clearalldata" the folder is missing, the left side is true and Cleared is true.
        // For "--ClearAllData" the folder is still there and both sides are false.
        EXPECT_EQ(!fs::exists(FDir / "data" / "Templates"), row.Cleared);
        EXPECT_EQ(mode, row.LogMode);
        EXPECT_EQ(level, row.LogLevel);
        EXPECT_EQ(debug, row.Debug);
    }
}

} // namespace
