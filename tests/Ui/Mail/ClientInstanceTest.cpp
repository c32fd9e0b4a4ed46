// The real client, started twice as a person would: the second start raises the first and ends
// with 0; a termination request ends the first cleanly.
#include "Support/TempDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ClientInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"app", "data", "config", "share", "runtime"})
            fs::create_directories(FDir / folder);
        fs::permissions(FDir / "runtime", fs::perms::owner_all);
        // The build's client in a folder of its own: the program hard-linked (so that folder is its
        // own), its resources linked, a configuration without any address outside loopback and no
        // update tool, so nothing leaves the machine.
        const fs::path bin = fs::path(QUENDLE_BUILD_FOLDER) / "bin";
        for (const fs::directory_entry& entry : fs::directory_iterator(bin)) {
            const std::string name = entry.path().filename().string();
            if (name == "QuendleClient")
                fs::create_hard_link(entry.path(), FDir / "app" / name);
            else if (name != "QuendleClient.cfg" && name != "Refitter")
                fs::create_symlink(entry.path(), FDir / "app" / name);
        }
        std::ofstream(FDir / "app" / "QuendleClient.cfg")
            << "[Application]\nBaseDataPath=evt\nVersion=v3.0.0 Build 1\n";
    }
    void TearDown() override
    {
        for (QProcess* process : FStarted)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    // Starts the client with its log on stderr.
    void Start(QProcess& aProcess)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QDC2FOLDER", QString::fromStdString((FDir / "data").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((FDir / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((FDir / "share").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((FDir / "runtime").string()));
        aProcess.setProcessEnvironment(env);
        aProcess.setProgram(QString::fromStdString((FDir / "app" / "QuendleClient").string()));
        aProcess.setArguments({"-LogToMode", "FileAndView", "-LogOutLevel", "Info"});
        aProcess.start();
        FStarted.push_back(&aProcess);
        ASSERT_TRUE(aProcess.waitForStarted(10000));
    }
    // Reads the process's stderr until the text shows (bounded); everything read is kept.
    bool WaitForText(QProcess& aProcess, std::string& aSeen, const std::string& aText, int aLimitMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (aSeen.find(aText) == std::string::npos) {
            if (timer.elapsed() > aLimitMs)
                return false;
            aProcess.waitForReadyRead(200);
            aSeen += aProcess.readAllStandardError().toStdString();
            if (aProcess.state() == QProcess::NotRunning) {
                aSeen += aProcess.readAllStandardError().toStdString();
                return aSeen.find(aText) != std::string::npos;
            }
        }
        return true;
    }

    testsupport::TempDir FDir;
    std::vector<QProcess*> FStarted;
    QProcess first, second, third;
};

TEST_F(ClientInstanceTest, ASecondStartRaisesTheRunningMainWindowAndEndsWithZero)
{
    std::string firstLog, secondLog, thirdLog;
    Start(first);
    ASSERT_TRUE(WaitForText(first, firstLog, "主窗体 显示")) << firstLog;

    Start(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    secondLog = second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << secondLog;
    EXPECT_NE(secondLog.find("程序检测到已经有实例在运行，显示之"), std::string::npos) << secondLog;
    // The second built no manager.
    EXPECT_EQ(secondLog.find("业务层初始化"), std::string::npos) << secondLog;
    EXPECT_TRUE(WaitForText(first, firstLog, "程序再次启动，显示主窗体")) << firstLog;

    // A termination request ends the loop; the shut-down runs in order and the status is 0.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    firstLog += first.readAllStandardError().toStdString();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << firstLog;
    const std::size_t loopEnd = firstLog.find("程序运行循环执行后 反初始化");
    ASSERT_NE(loopEnd, std::string::npos) << firstLog;
    EXPECT_NE(firstLog.find("业务层反初始化", loopEnd), std::string::npos);

    // With the first gone the next start is the first again.
    Start(third);
    EXPECT_TRUE(WaitForText(third, thirdLog, "主窗体 显示")) << thirdLog;
    third.terminate();
    EXPECT_TRUE(third.waitForFinished(30000));
    thirdLog += third.readAllStandardError().toStdString();
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 0) << thirdLog;
}

} // namespace
