/*
 * Runs TAppUpdateManager against a local HTTP server, with settings and data kept in a temporary
 * folder. Config() writes the server URL into QuendleClient.cfg and builds a configuration from
 * it. DownLoadUpdateInfoFile then saves info.json under the data folder, and CheckVersion reads
 * that saved copy to fill a result. The fixture keeps one data folder per test, so a file saved
 * through one configuration is still there for the next.
 */
#include "Core/AppUpdateManager.h"

#include "Core/ConfigManager.h"
#include "Core/RcObject.h"
#include "Core/SqliteDb.h"
#include "Support/HttpTestServer.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::HttpTestServer;
using testsupport::TempDir;

namespace {

// Binary mode keeps the bytes as they are, so the text can be compared with what the server sent.
// A file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& aFile)
{
    std::ifstream in(aFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class AppUpdateManagerTest : public ::testing::Test
{
protected:
    AppUpdateManagerTest()
    {
        FEnv.ExePath = FDir / "app";
        FEnv.ResourcePath = FEnv.ExePath;
        FEnv.AppDataPath = FDir / "xdg";
        FEnv.UserConfigPath = FDir / "config";
        // Together with BaseDataPath=EVT in the file written by Config(), this makes the "data"
        // folder the DataPath of the configuration.
        FEnv.Qdc2Folder = (FDir / "data").string();
        fs::create_directories(FEnv.ExePath);
    }
    // The body runs before the members are destroyed, so the databases are closed while FDir still
    // exists.
    ~AppUpdateManagerTest() override { TSQLiteDbRegistry::CloseAll(); }

    // A configuration whose update server is aUrl ("" for none).
    std::unique_ptr<TConfigManager> Config(const std::string& aUrl)
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the manager reads it. A second call in the same test replaces the file.
        std::ofstream(FEnv.ExePath / "QuendleClient.cfg", std::ios::trunc)
            << "[MorvekServer]\nAppUpdateServerUrl=" << aUrl << "\n[Application]\nBaseDataPath=EVT\n";
        return std::make_unique<TConfigManager>(FEnv);
    }

    TempDir FDir;
    TConfigEnvironment FEnv;
    TRetainCountObjectAutoReleasePool FPool;
    HttpTestServer FServer;
};

// The newest version comes first. For an own version of Build 100 the first entry is newer (102 >
// 100) and the second is the own one.
const char* const KInfo = R"({"VersionList":[
  {"Version":"v4.0.2 Build 102","ShortDescribe":"修复收信问题","SetupUrl":"Quendle-4.0.2.run","ForceInstallFlag":false},
  {"Version":"v4.0.0 Build 100","ShortDescribe":"","SetupUrl":"Quendle-4.0.0.run"}]})";

} // namespace

TEST_F(AppUpdateManagerTest, DownloadsTheInformationFileAndFindsTheNewerVersion)
{
    FServer.ServeContent("/qdc/3/Update/info.json", KInfo, "application/json");
    // The URL has no trailing slash here; the SetupUrl expected below shows that one is put in
    // before the path is joined.
    const auto config = Config(FServer.Url("/qdc/3"));
    TAppUpdateManager manager;
    EXPECT_FALSE(manager.LocalUpdateInfoFileExist(*config));

    manager.DownLoadUpdateInfoFile(*config);
    ASSERT_TRUE(manager.LocalUpdateInfoFileExist(*config));
    EXPECT_EQ(ReadText(config->DataPath() / "Update" / "info.json"), KInfo);

    TVersionCheckResult result;
    manager.CheckVersion(*config, "v4.0.0 Build 100", result);
    EXPECT_TRUE(result.OldFlag);
    // The walk down the list meets Build 102 with the flag false and then the own version, so
    // nothing forces the update.
    EXPECT_FALSE(result.ForceFlag);
    EXPECT_EQ(result.Version, "v4.0.2 Build 102");
    EXPECT_EQ(result.ShortDescribe, "修复收信问题");
    EXPECT_EQ(result.SetupUrl, FServer.Url("/qdc/3/Update/Install/Quendle-4.0.2.run"));

    // An own version that does not parse reports nothing and clears what was there.
    manager.CheckVersion(*config, "v4.0.0 Build 100 - rc", result);
    EXPECT_FALSE(result.OldFlag);
    EXPECT_EQ(result.SetupUrl, "");
    // Build 102 against 102 with the same release type compares as equal, which is not old.
    manager.CheckVersion(*config, "v4.0.2 Build 102", result);
    EXPECT_FALSE(result.OldFlag);
}

TEST_F(AppUpdateManagerTest, ServerThatFailsOrDoesNotAnswerLeavesTheSavedFileInUse)
{
    FServer.ServeContent("/good/Update/info.json", KInfo, "application/json");
    FServer.Get("/broken/Update/info.json", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.status = 502;
        aResponse.set_content("<html>Bad gateway</html>", "text/html");
    });
    FServer.Get("/silent/Update/info.json", [&](const httplib::Request&, httplib::Response& aResponse) {
        // Holds the answer back for up to 30 seconds or until the server stops, so the client has
        // to give up by its own time-out.
        FServer.WaitForStop(std::chrono::seconds(30));
        aResponse.set_content("{}", "application/json");
    });
    TAppUpdateManager manager;
    // Seeds the saved file that the failing servers below must leave alone. The temporary
    // configuration lives until the call has returned.
    manager.DownLoadUpdateInfoFile(*Config(FServer.Url("/good/")));

    // The first path answers 502, the second does not answer in time and the third has no handler.
    for (const char* path : {"/broken/", "/silent/", "/absent/"}) {
        SCOPED_TRACE(path);
        const auto config = Config(FServer.Url(path));
        manager.DownLoadUpdateInfoFile(*config); // bounded by the time-outs, never raises
        EXPECT_EQ(ReadText(config->DataPath() / "Update" / "info.json"), KInfo);
        TVersionCheckResult result;
        manager.CheckVersion(*config, "v4.0.0 Build 100", result);
        EXPECT_TRUE(result.OldFlag);
    }
    // One request means that a time-out is not followed by another try.
    EXPECT_EQ(FServer.RequestCount("/silent/Update/info.json"), 1u);
}

TEST_F(AppUpdateManagerTest, NothingWithoutAServerOrASavedFile)
{
    TAppUpdateManager manager;
    {
        const auto config = Config(FServer.Url("/qdc/3/"));
        TVersionCheckResult result;
        manager.CheckVersion(*config, "v4.0.0 Build 100", result);
        EXPECT_FALSE(result.OldFlag); // no saved file yet
    }
    FServer.ServeContent("/qdc/3/Update/info.json", KInfo, "application/json");
    manager.DownLoadUpdateInfoFile(*Config(FServer.Url("/qdc/3/")));

    const auto config = Config("");
    // An empty URL stays empty instead of becoming "/", which is how the manager can tell that no
    // server is set.
    ASSERT_EQ(config->AppUpdateServerUrl(), "");
    // Drops the record of the download above, so that an empty request list proves the next call
    // sent nothing.
    FServer.ClearRequests();
    manager.DownLoadUpdateInfoFile(*config);
    EXPECT_TRUE(FServer.Requests().empty());
    TVersionCheckResult result;
    manager.CheckVersion(*config, "v4.0.0 Build 100", result);
    EXPECT_FALSE(result.OldFlag); // the saved file is not used without a server

    // A saved file that is not JSON is no update.
    std::ofstream(config->DataPath() / "Update" / "info.json", std::ios::trunc) << "<html>";
    // A server is configured again, so the unreadable file is the reason for finding no update.
    manager.CheckVersion(*Config(FServer.Url("/qdc/3/")), "v4.0.0 Build 100", result);
    EXPECT_FALSE(result.OldFlag);
}

TEST_F(AppUpdateManagerTest, IsASingleton)
{
    TAppUpdateManager::BuildInstance();
    EXPECT_NE(AppUpdateManager(), nullptr);
    EXPECT_EQ(AppUpdateManager(), TAppUpdateManager::AppUpdateManager());
    // A second build without a release in between throws and does not replace the instance.
    EXPECT_THROW(TAppUpdateManager::BuildInstance(), EQuendleError);
    // After the release the accessor returns null, so no instance is left for later tests.
    TAppUpdateManager::ReleaseInstance();
    EXPECT_EQ(AppUpdateManager(), nullptr);
}
