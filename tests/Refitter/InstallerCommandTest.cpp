// How a verified installer is run: a Debian package through the system's package installer.
#include "Refitter/InstallerDownload.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// Whole argument vectors are compared, so an extra, missing or reordered argument fails the row.
// Nothing here creates the /d files, so each expectation depends only on the file name and the
// root flag.
TEST(InstallerCommand, ADebianPackageGoesThroughThePackageInstaller)
{
    struct Row
    {
        const char* Name;
        const char* File;
        bool AsRoot;
        std::vector<std::string> Command;
    };
    // The .deb ending counts in either case: a user gets pkexec with apt-get, root gets dpkg
    // directly. "/d/deb" has no ending at all, so it is run as its own program even for root.
    const std::vector<Row> rows = {
        {"package as a user",
         "/d/quendle-mail_3.0.0-2_amd64.deb",
         false,
         {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y", "/d/quendle-mail_3.0.0-2_amd64.deb"}},
        {"package as root",
         "/d/quendle-mail_3.0.0-2_amd64.deb",
         true,
         {"/usr/bin/dpkg", "-i", "/d/quendle-mail_3.0.0-2_amd64.deb"}},
        {"extension in capitals",
         "/d/Setup.DEB",
         false,
         {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y", "/d/Setup.DEB"}},
        {"any other installer runs itself", "/d/Setup.run", false, {"/d/Setup.run"}},
        {"a name that only holds deb", "/d/deb", true, {"/d/deb"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(InstallerCommand(row.File, row.AsRoot), row.Command);
    }
}

// The command really starts, with exactly these arguments, in the package's folder.
TEST(InstallerCommand, StartsThePackageInstallerWithThePackage)
{
    testsupport::TempDir dir;
    const std::filesystem::path record = dir / "called";
    const std::filesystem::path tool = dir / "tool";
    {
        // The inner scope closes the script before it is started: its text must be written out,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream script(tool);
        script << "#!/bin/sh\nprintf '%s|' \"$(pwd)\" \"$@\" > '" << record.string() << "'\n";
    }
    ::chmod(tool.c_str(), 0700);
    std::filesystem::create_directories(dir / "Install");
    const std::filesystem::path package = dir / "Install" / "quendle-mail_3.0.0-2_amd64.deb";
    std::ofstream(package) << "package";
    // The recording script takes the first and last place, so whichever branch is chosen starts it
    // and nothing gets installed; the apt-get path only travels along as an argument.
    TPackageTools tools{tool.string(), "/usr/bin/apt-get", tool.string()};

    const pid_t pid = StartInstaller(package, tools);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string folder = (dir / "Install").string();
    const std::string expected = ::geteuid() == 0
                                     ? folder + "|-i|" + package.string() + "|"
                                     : folder + "|/usr/bin/apt-get|install|-y|" + package.string() + "|";
    EXPECT_EQ(testsupport::ReadFile(record), expected);
}

} // namespace
