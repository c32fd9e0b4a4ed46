// The main of the window tests: the client's application object on the offscreen platform, a temporary data
// folder for everything the windows write, and the skin's font.
#include "Support/Ui/UiTester.h"
#include "Ui/Utils/UiGuard.h"

#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char pattern[] = "/tmp/quendle-ui-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return 2;
    const std::filesystem::path data(folder);
    std::filesystem::create_directories(data / "data");
    std::filesystem::create_directories(data / "runtime");
    std::filesystem::permissions(data / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (data / "runtime").c_str(), 1);
    setenv("QDC2FOLDER", (data / "data").c_str(), 1);
    testsupport::SetUiTestFolder(data);
    int rc = 0;
    {
        // The client's own application object: the catch-all around every event is under test too.
        TQuendleApplication application(argc, argv);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(13);
        QApplication::setFont(font);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    return rc;
}
