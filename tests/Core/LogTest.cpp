/*
 * Drives a process-wide logger from its settings through to the text in its file. The tests that
 * look at records write a small configuration into a temporary directory, start the logger on it,
 * emit records and then read the file back. Mode and level are static state that outlives a test,
 * so they have to be put back before the next one starts. The fixture does that in its teardown,
 * while the last test stands outside the fixture and ends the logger and restores the level by
 * itself.
 */
#include "Core/Log.h"
#include "Core/Runable.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::string ReadLog()
{
    // Flushing comes first so that records still held by the logger reach the file before it is
    // read.
    TLog::Flush();
    std::ifstream in(TLog::CurrentFile(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountOf(const std::string& aText, const std::string& aWhat)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (auto pos = aText.find(aWhat); pos != std::string::npos; pos = aText.find(aWhat, pos + 1))
        ++n;
    return n;
}

class LogTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown runs before dir is destroyed, so logging is already off when the directory
        // holding the log goes away.
        TLog::ApplyMode(LogModeNull);
        TLog::ApplyLevel(lolWorn);
    }

    void WriteConfig(const std::string& aText)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // StartUp reads it. Opening also truncates, which lets a loop write one configuration
        // after another.
        std::ofstream(dir / "QuendleClient.cfg") << aText;
    }

    testsupport::TempDir dir;
};

TEST_F(LogTest, TextsConvertToModesAndLevels)
{
    struct ModeCase { const char* text; int current; int want; };
    const ModeCase modes[] = {{"File", 0, 1}, {"file", 0, 1}, {"FILEANDVIEW", 0, 2}, {"Null", 1, 0},
                              {"", 2, 0},     {"Files", 2, 2}, {"-", 1, 1}};
    // Case does not matter, and an empty text means mode 0 whatever was set. An unknown text keeps
    // the current mode, as "Files" does with 2.
    for (const ModeCase& c : modes)
        EXPECT_EQ(TLog::ModeFromText(c.text, c.current), c.want) << c.text;
    struct LevelCase { const char* text; TLogOutLevel current; TLogOutLevel want; };
    const LevelCase levels[] = {{"Error", lolDebug, lolError}, {"worn", lolDebug, lolWorn}, {"INFO", lolError, lolInfo},
                                {"Debug", lolError, lolDebug}, {"", lolDebug, lolWorn},     {"Warn", lolInfo, lolInfo}};
    // The same rule holds for levels: empty gives lolWorn, while "Warn" is not a known spelling
    // and leaves lolInfo in place.
    for (const LevelCase& c : levels)
        EXPECT_EQ(TLog::LevelFromText(c.text, c.current), c.want) << c.text;
}

TEST_F(LogTest, FileIsNamedByLocalStartTime)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    // Months count from zero, so 2 is March and appears as "03" in the name.
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    // A negative value lets mktime work out whether daylight saving applies, so the local hour
    // stays 5 in the result.
    tm.tm_isdst = -1;
    EXPECT_EQ(TLog::FileNameFor(std::mktime(&tm)), "20260304050607.csl");
}

TEST_F(LogTest, NoConfigurationAndNoSwitchesLogsNothing)
{
    TLog::StartUp(dir / "QuendleClient.cfg", {}, dir / "Log");
    EXPECT_EQ(TLog::Mode(), LogModeNull);
    EXPECT_FALSE(TLog::Enabled(lolError));
    TLog::O(lolError, "nothing");
    // With logging off, not even the directory is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "Log"));
}

TEST_F(LogTest, SwitchesOverrideTheConfigurationFile)
{
    struct Case { std::string config; std::vector<std::string> params; int mode; TLogOutLevel level; };
    // Both switch forms are covered, "-Name:Value" and "/name" followed by a separate value, with
    // names matched regardless of case.
    const Case cases[] = {
        {"[Log]\nLogToMode=file\nLogOutLevel=Error\n", {"-LogOutLevel:Debug"}, LogModeFile, lolDebug},
        {"[Log]\nLogToMode=file\nLogOutLevel=Error\n", {"/logoutlevel", "Debug"}, LogModeFile, lolDebug},
        {"[Log]\nLogToMode=Files\nLogOutLevel=Info\n", {}, LogModeNull, lolInfo},
        {"[Log]\nLogOutLevel=Info\n", {"-LogToMode", "File"}, LogModeFile, lolInfo},
        {"", {"-LogToMode:Null"}, LogModeNull, lolWorn},
    };
    for (const Case& c : cases) {
        WriteConfig(c.config);
        TLog::StartUp(dir / "QuendleClient.cfg", c.params, dir / "Log");
        EXPECT_EQ(TLog::Mode(), c.mode) << c.config;
        EXPECT_EQ(TLog::OutLevel(), c.level) << c.config;
        // Mode is reset between cases, so that a File mode left by one case cannot show up in the
        // next.
        TLog::ApplyMode(LogModeNull);
    }
}

TEST_F(LogTest, RecordsCarryThreadNameKindAndTextUpToTheLevel)
{
    WriteConfig("[Log]\nLogToMode=File\nLogOutLevel=Info\n");
    TLog::StartUp(dir / "QuendleClient.cfg", {}, dir / "Log");
    ASSERT_EQ(TLog::CurrentFile().parent_path(), dir / "Log");
    EXPECT_TRUE(std::regex_match(TLog::CurrentFile().filename().string(), std::regex("[0-9]{14}\\.csl")));
    TLog::O(lolInfo, "shown info");
    TLog::O(lolDebug, "hidden debug");
    TLog::O(lolError, "count {} of {}", 1, "x");
    // Texts are data: placeholders of either kind are written as they stand.
    TLog::O(lolWorn, std::string("%s %n %d {} {0}"));
    TLog::OValue(lolInfo, "key", "value");
    TLog::OutDateTime(lolInfo, "when", 46000.5);
    // The worker is joined before the log is read, so its record is certain to have been issued by
    // then.
    std::thread([] {
        TLog::UpdateCurrentThreadName("调度线程");
        TLog::O(lolInfo, "from worker");
    }).join();
    const std::string log = ReadLog();
    EXPECT_NE(log.find("[主线程["), std::string::npos) << log;
    EXPECT_NE(log.find("Log 启动"), std::string::npos);
    // The kind is padded to eight columns: "info" takes four blanks and "error" three before the
    // bracket.
    EXPECT_NE(log.find("info    [主线程["), std::string::npos) << log;
    EXPECT_NE(log.find("shown info"), std::string::npos);
    EXPECT_EQ(log.find("hidden debug"), std::string::npos);
    EXPECT_NE(log.find("error   [主线程[") , std::string::npos) << log;
    EXPECT_NE(log.find("count 1 of x"), std::string::npos);
    EXPECT_NE(log.find("%s %n %d {} {0}"), std::string::npos);
    EXPECT_NE(log.find("key = value"), std::string::npos);
    // The value counts days from 1899-12-30: 46000 days lead to 2025-12-09 and the fraction .5 is
    // noon.
    EXPECT_NE(log.find("when = 2025-12-09 12:00:00.000"), std::string::npos) << log;
    EXPECT_NE(log.find("[调度线程["), std::string::npos);
}

TEST_F(LogTest, MethodScopesFollowTheEnabledLevels)
{
    WriteConfig("[Log]\nLogToMode=File\nLogOutLevel=Info\n");
    TLog::StartUp(dir / "QuendleClient.cfg", {}, dir / "Log");
    {
        // At level Info the first level passes and the second does not. That gives flag 2 and a
        // single plain line, without the Enter and Exit pair.
        auto scope = TLog::MEnterExit(lolInfo, lolDebug, "PlainAtEntry");
        EXPECT_EQ(scope.EnterFlag(), 2);
    }
    {
        // The inner block matters: the Exit record, with the tag set here, is written when scope
        // is destroyed, which has to happen before ReadLog.
        auto scope = TLog::MEnterExit(lolInfo, lolInfo, "Recorded");
        EXPECT_EQ(scope.EnterFlag(), 3);
        scope.SetExitTag("3 mails");
    }
    {
        auto scope = TLog::MEnterExit(lolDebug, lolDebug, "Silent");
        EXPECT_EQ(scope.EnterFlag(), 1);
    }
    int ran = 0;
    TLog::Mid("Proc", [&] { ++ran; });
    TLog::D([&] { ran += 10; });
    TLog::I([&] { ran += 100; });
    EXPECT_EQ(ran, 101);
    const std::string log = ReadLog();
    EXPECT_EQ(CountOf(log, "PlainAtEntry"), 1) << log;
    EXPECT_EQ(CountOf(log, "Enter PlainAtEntry"), 0);
    EXPECT_EQ(CountOf(log, "Enter Recorded"), 1);
    EXPECT_EQ(CountOf(log, "Exit  Recorded  |  3 mails"), 1) << log;
    EXPECT_EQ(CountOf(log, "Silent"), 0);
}

} // namespace

namespace {

TEST(LogReporterTest, RunableFailuresAreLoggedAtErrorLevel)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "QuendleClient.cfg") << "[Log]\nLogToMode=File\nLogOutLevel=Error\n";
    TLog::StartUp(dir / "QuendleClient.cfg", {}, dir / "Log");
    // The braces and the percent sign must come out unchanged, which shows that the message is not
    // used as a format string.
    ReportRunableFailure("runable broke: {} %s");
    const std::string log = ReadLog();
    TLog::ShutDown();
    EXPECT_NE(log.find("error   [主线程["), std::string::npos);
    EXPECT_NE(log.find("runable broke: {} %s"), std::string::npos) << log;
    TLog::ApplyLevel(lolWorn);
}

} // namespace
