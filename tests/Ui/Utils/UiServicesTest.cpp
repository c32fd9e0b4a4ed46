/*
 * Exercises two startup services: the rule that one client instance runs at a time, and the
 * hand-over of a found update to a separate tool. The instance tests start real probe processes
 * and read the words they print. The update tests lay out a small installation in a temporary
 * folder, point its configuration at a local HTTP server, and pass the result of the check on to
 * the hand-over. Configuration and tool have to be on disk before the check runs. The last test
 * runs the check in the background and needs a pumped event loop to receive its report.
 */
#include "UtilsTestFixture.h"

#include "Core/ConfigManager.h"
#include "Core/RcObject.h"
#include "Core/SqliteDb.h"
#include "Refitter/HandOver.h"
#include "Support/HttpTestServer.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"
#include "Ui/Utils/Ui.h"

#include <QProcess>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Starts the probe and reads its first line.
std::string StartProbe(QProcess& aProcess)
{
    aProcess.setProgram(QUENDLE_INSTANCE_PROBE);
    aProcess.start();
    // A probe that does not start within 5 seconds or prints nothing within 10 yields an empty
    // string, so the caller's comparison fails instead of hanging.
    if (!aProcess.waitForStarted(5000) || !aProcess.waitForReadyRead(10000))
        return {};
    return aProcess.readLine().trimmed().toStdString();
}

// Can be called on a probe that has already ended. The wait after the kill lets the child finish
// before its QProcess is destroyed.
void Stop(QProcess& aProcess)
{
    if (aProcess.state() != QProcess::NotRunning) {
        aProcess.kill();
        aProcess.waitForFinished(5000);
    }
}

TEST(SingleInstanceTest, ASecondStartRaisesTheFirstAndEndsWithZero)
{
    QProcess first, second, third;
    ASSERT_EQ(StartProbe(first), "first");
    EXPECT_EQ(StartProbe(second), "second");
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The first was asked to show itself and ends.
    EXPECT_TRUE(first.waitForFinished(10000));
    // StartProbe already consumed the line "first", so what is left is the output written after
    // the second start.
    EXPECT_EQ(first.readAll().trimmed().toStdString(), "shown");
    EXPECT_EQ(first.exitCode(), 0);
    // Once it has gone, the next start is the first again.
    EXPECT_EQ(StartProbe(third), "first");
    Stop(first);
    Stop(second);
    Stop(third);
}

TEST(SingleInstanceTest, ALockLeftByAKilledClientIsTakenOver)
{
    QProcess first, next;
    ASSERT_EQ(StartProbe(first), "first");
    // A kill gives the probe no chance to clean up, so the next start meets whatever the first one
    // left behind.
    first.kill();
    // Without this wait the next probe could start while the first is still alive and answer
    // "second".
    first.waitForFinished(5000);
    EXPECT_EQ(StartProbe(next), "first");
    Stop(next);
}

// Builds a private installation for each test. FTool is only a path at first; the file exists once
// WriteTool has run, which lets a test leave the tool out.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FEnv.ExePath = FDir / "exe";
        FEnv.ResourcePath = FEnv.ExePath;
        FEnv.AppDataPath = FDir / "xdg";
        FEnv.UserConfigPath = FDir / "config";
        FEnv.Qdc2Folder = (FDir / "data").string();
        fs::create_directories(FEnv.ExePath);
        FTool = FEnv.ExePath / "Refitter";
    }
    // Runs before the members are destroyed, so the databases are closed while FDir still exists.
    void TearDown() override { TSQLiteDbRegistry::CloseAll(); }
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return and a TConfigManager can be built right after it.
    void WriteConfig(const std::string& aVersion)
    {
        std::ofstream(FEnv.ExePath / "QuendleClient.cfg")
            << "[MorvekServer]\nAppUpdateServerUrl=" << FServer.Url("/")
            << "\n[Application]\nBaseDataPath=EVT\n"
            << "Version=" << aVersion << "\n[Log]\nLogToMode=Null\n";
    }
    void WriteTool() { std::ofstream(FTool) << "#!/bin/sh\nexit 0\n"; }

    testsupport::TempDir FDir;
    TConfigEnvironment FEnv;
    fs::path FTool;
    testsupport::HttpTestServer FServer;
    TRetainCountObjectAutoReleasePool FPool;
};

const char* const Announcement =
    R"({"VersionList":[{"Version":"v3.0.2 Build 120","SetupUrl":"quendle_3.0.2_amd64.deb",)"
    R"("ShortDescribe":"修复若干问题"}]})";

// The tool is present here, so the missing version alone has to stop the check, and it must do so
// before any request goes out.
TEST_F(UpdateTest, NoVersionMeansNoCheck)
{
    WriteConfig("<none>");
    WriteTool();
    TConfigManager config(FEnv);
    EXPECT_FALSE(TUi::CheckForUpdate(config, FTool));
    EXPECT_EQ(FServer.Requests().size(), 0u);
}

TEST_F(UpdateTest, WithoutTheToolTheServerIsNotAsked)
{
    WriteConfig("v3.0.1 Build 110");
    TConfigManager config(FEnv);
    EXPECT_FALSE(TUi::CheckForUpdate(config, FTool));
    EXPECT_EQ(FServer.Requests().size(), 0u);
}

TEST_F(UpdateTest, ANewerVersionIsHandedOverToTheTool)
{
    WriteConfig("v3.0.1 Build 110");
    WriteTool();
    // The announcement names only a file, quendle_3.0.2_amd64.deb. The check turns it into a full
    // address by putting the server's base and Update/Install/ in front.
    FServer.ServeContent("/Update/info.json", Announcement, "application/json");
    TConfigManager config(FEnv);
    const std::optional<TVersionCheckResult> update = TUi::CheckForUpdate(config, FTool);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->SetupUrl, FServer.Url("/") + "Update/Install/quendle_3.0.2_amd64.deb");

    // A stale hand-over file from an earlier run goes first.
    const fs::path folder = config.DataPath() / "Update";
    fs::create_directories(folder);
    std::ofstream(folder / "Refitter.json") << "old";
    std::vector<fs::path> started;
    // The callback takes the place of the real process start: it records the program it is given
    // and reports success, so nothing is launched.
    EXPECT_TRUE(TUi::HandOverToRefitter(FTool, config.DataPath(), *update, [&](const fs::path& aProgram) {
        started.push_back(aProgram);
        return true;
    }));
    // What gets started is the copy in the data folder, not the tool in the program folder.
    EXPECT_EQ(started, (std::vector<fs::path>{folder / "Refitter"}));
    EXPECT_EQ(testsupport::ReadFile(folder / "Refitter"), testsupport::ReadFile(FTool));
    // WriteTool creates a plain file without the execute bit, so the hand-over itself has to set
    // it on the copy.
    EXPECT_NE(fs::status(folder / "Refitter").permissions() & fs::perms::owner_exec, fs::perms::none);
    const std::string expected = "{\n  \"Url\": \"" + update->SetupUrl + "\",\n  \"SavePath\": \"" +
                                 (folder / "Install").string() +
                                 "\",\n  \"ShortDescribe\": \"\\u4fee\\u590d\\u82e5\\u5e72\\u95ee\\u9898\",\n"
                                 "  \"DoExec\": true\n}";
    EXPECT_EQ(testsupport::ReadFile(folder / "Refitter.json"), expected);
    // The tool reads exactly what was written.
    const std::optional<TRefitterTask> task = LoadRefitterTask(folder / "Refitter.json");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->Url, update->SetupUrl);
    EXPECT_EQ(task->SavePath, (folder / "Install").string());
    EXPECT_EQ(task->ShortDescribe, "修复若干问题");
    EXPECT_TRUE(task->DoExec);
}

TEST_F(UpdateTest, AFailedCopyRaisesAndStartsNothing)
{
    TVersionCheckResult update;
    update.SetupUrl = "http://example.invalid/x.deb";
    bool started = false;
    const std::string error = testsupport::ErrorOf<EQuendleError>([&] {
        TUi::HandOverToRefitter(FTool /* missing */, FDir / "data", update, [&](const fs::path&) {
            started = true;
            return true;
        });
    });
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and the message may go on with further detail.
    EXPECT_EQ(error.rfind("无法复制升级程序到 " + (FDir / "data" / "Update" / "Refitter").string(), 0), 0u)
        << error;
    EXPECT_FALSE(started);
}

} // namespace

namespace {

TEST(UpdateInBackgroundTest, TheCheckRunsOffTheUiThreadAndReportsBackOnIt)
{
    UseTestSkin();
    TRetainCountObjectAutoReleasePool pool;
    // The process's own configuration: its data folder is the harness's temporary one, and there is
    // no update tool beside the test program, so the check ends without asking any server.
    TConfigManager::BuildInstance();
    const std::thread::id ui = std::this_thread::get_id();
    bool done = false;
    // Starts as true so that the later check proves the callback really delivered false.
    bool handedOver = true;
    std::thread::id reportedOn;
    TUi::ApplicateUpdateProcessInBackground([&](bool aHandedOver, const std::string&) {
        done = true;
        handedOver = aHandedOver;
        reportedOn = std::this_thread::get_id();
    });
    EXPECT_FALSE(done); // nothing ran on the calling thread
    // The report arrives only while events are pumped. The plain flags need no lock because the
    // callback runs on this same thread, which the check of reportedOn confirms.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return done; }, 10000));
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(reportedOn, ui);
    TConfigManager::ReleaseInstance();
    TSQLiteDbRegistry::CloseAll();
}

} // namespace
