/*
 * Runs the built program as a separate process and judges it by its exit status, the marker file
 * an installer leaves and the requests a local server saw. Each test copies the binary into a
 * fresh folder and writes the hand-over, and where needed a key and settings, beside it before
 * RunTool starts it, since the program reads them from there. RunTool waits for the program only;
 * what the program itself started is awaited through WaitForFile.
 */
#include "Support/HttpTestServer.h"
#include "Support/TempDir.h"
#include "TestSigning.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

using testsupport::HttpTestServer;
using testsupport::TempDir;

namespace {

// The built tool, copied into aFolder: it reads what lies beside its real location.
std::filesystem::path InstallTool(const std::filesystem::path& aFolder)
{
    const std::filesystem::path tool = aFolder / "Refitter";
    std::filesystem::copy_file(QUENDLE_REFITTER_BINARY, tool);
    return tool;
}

// Runs the tool offscreen; answers its exit status, or -1 when it had to be killed after aLimit.
int RunTool(const std::filesystem::path& aTool, std::chrono::seconds aLimit)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        // Inherited values of the two variables are dropped, because with duplicates in an
        // environment it is not certain which one a program reads.
        if (variable.rfind("ASAN_OPTIONS=", 0) != 0 && variable.rfind("QT_QPA_PLATFORM=", 0) != 0)
            variables.push_back(variable);
    }
    // The tool's own leak report is not what this test is about.
    variables.push_back("ASAN_OPTIONS=detect_leaks=0");
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    // These pointers lead into the strings of variables, so that vector must not change or go away
    // before the spawn.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string path = aTool.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -2;
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A death by signal n answers 128 + n, as a shell does, e.g. 139 for signal 11; -2 means the
    // program could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitForFile(const std::filesystem::path& aPath, std::chrono::seconds aLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (!std::filesystem::exists(aPath)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(RefitterProgram, EndsSilentlyWithoutAUsableHandOver)
{
    HttpTestServer server;
    // No file, broken JSON and an empty save folder are treated alike: the program ends by itself
    // with status 0.
    for (const char* handOver : {static_cast<const char*>(nullptr), "{not json",
                                 R"({"Url": "http://127.0.0.1:1/Setup.run", "SavePath": ""})"}) {
        SCOPED_TRACE(handOver ? handOver : "no file");
        TempDir tool;
        const auto binary = InstallTool(tool.Path());
        if (handOver)
            WriteWholeFile(tool / "Refitter.json", handOver);
        EXPECT_EQ(RunTool(binary, std::chrono::seconds(60)), 0);
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(RefitterProgram, DownloadsVerifiesRunsTheInstallerAndCloses)
{
    HttpTestServer server;
    TempDir tool;
    TempDir save;
    const auto binary = InstallTool(tool.Path());
    TestSigningKey key;
    const std::string installer = "#!/bin/sh\necho installed > '" + (save / "marker").string() + "'\n";
    server.ServeContent("/Update/Install/Setup.run", installer);
    server.ServeContent("/Update/Install/Setup.run.sig", key.Sign(installer));
    WriteWholeFile(tool / "key.pem", key.PublicPem());
    WriteWholeFile(tool / "Refitter.cfg", "PublicKeyFile=key.pem\n");
    WriteWholeFile(tool / "Refitter.json", R"({
  "Url": ")" + server.Url("/Update/Install/Setup.run") + R"(",
  "SavePath": ")" + (save / "Update").string() + R"(",
  "ShortDescribe": "\u65b0\u7248\u672c",
  "DoExec": true
})");

    EXPECT_EQ(RunTool(binary, std::chrono::seconds(60)), 0);
    // The program may end before the installer script has finished, so the marker gets its own
    // time limit.
    ASSERT_TRUE(WaitForFile(save / "marker", std::chrono::seconds(20)));
    EXPECT_EQ(server.RequestCount("/Update/Install/Setup.run"), 1u);
    EXPECT_EQ(server.RequestCount("/Update/Install/Setup.run.sig"), 1u);
}
