/*
 * Writes two configuration files into a temporary directory, loads them through TConfigManager and
 * checks that the resulting settings work against a local test service. The same settings are used
 * along two paths: the configuration's own registration time query, which needs a form poster
 * installed first, and a TMorvekPlatform built from them directly. Both must encipher with the
 * configured key and show the configured message texts.
 */
#include "Business/Server/Morvek/MorvekConfig.h"
#include "Business/Server/Morvek/MorvekPlatform.h"

#include "Core/ConfigManager.h"
#include "Core/Des.h"
#include "Core/RcObject.h"
#include "Core/SqliteDb.h"
#include "Platform/DateTime.h"
#include "Support/MorvekTestService.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

void WriteFile(const std::filesystem::path& aFile, const std::string& aText)
{
    std::filesystem::create_directories(aFile.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the configuration reads it.
    std::ofstream(aFile, std::ios::binary) << aText;
}

} // namespace

TEST(MorvekConfigTest, SettingsAndTheRegistrationTimeComeFromTheConfiguration)
{
    testsupport::MorvekTestService service;
    testsupport::TempDir dir;
    TRetainCountObjectAutoReleasePool pool;
    TConfigEnvironment env;
    env.ExePath = dir / "app";
    env.ResourcePath = env.ExePath;
    env.AppDataPath = dir / "xdg";
    env.UserConfigPath = dir / "config";
    env.Qdc2Folder = (dir / "data").string();
    WriteFile(env.ExePath / "QuendleClient.cfg", "[MorvekServer]\nUrl=" + service.Http().Url("/KORV") +
                                                     "\nFileManagerServerUrl=" + service.FileServerUrl() +
                                                     "\nDesPlatformKey=Zq8!Wm2p\n");
    WriteFile(env.ExePath / "Skin" / "Message.cfg",
              "[Language]\nNoUser=用户不存在\nKORVServerError=平台错误\n");
    {
        // The inner block destroys the configuration before the databases are closed and the
        // directory is removed.
        TConfigManager config(env);
        const TMorvekSettings settings = MorvekSettingsFromConfig(config);
        EXPECT_EQ(settings.ServiceUrl, service.ServiceUrl());
        EXPECT_EQ(settings.FileServerUrl, service.FileServerUrl());
        EXPECT_EQ(settings.DesKey, "Zq8!Wm2p");
        EXPECT_EQ(settings.ClientId, config.QuendleAppId());
        // The file spells the key NoUser; the lookup ignores case.
        EXPECT_EQ(settings.MessageText("nouser"), "用户不存在");

        InstallMorvekFormPoster();
        std::string error;
        const TDateTime time = config.GetEmailKORVREGDateTime("li.wei@example.com", "pw", error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(DecodeDateTime(time), (TDateTimeParts{2021, 3, 4, 5, 6, 7, 89}));
        const auto request = service.LastRequest("getUserRegistrTime");
        EXPECT_EQ(request.Field("user_email"), "li.wei@example.com");
        EXPECT_EQ(request.Field("user_password"), DesEncryptPassword("pw", "Zq8!Wm2p"));

        // The info of a refusal is a message key here, so the caller gets the configured text and
        // not the key.
        service.SetReply("getUserRegistrTime", R"({"result":false,"info":"NoUser"})");
        config.GetEmailKORVREGDateTime("li.wei@example.com", "pw", error);
        EXPECT_EQ(error, "用户不存在");
        // The poster is static, so it is taken out again to keep it from later tests.
        TConfigManager::SetFormPoster({});

        // The platform made from the same settings shows the configuration's texts.
        TMorvekPlatform platform(settings);
        service.SetReply("saveUserMailInfo", R"({"result":false,"info":"NoUser"})");
        EXPECT_FALSE(platform.SaveMailInfoToKORV(TMorvekMailServerInfo{}, error));
        EXPECT_EQ(error, "用户不存在");
        // An empty password is enciphered like any other, not sent as an empty field.
        EXPECT_EQ(service.LastRequest("saveUserMailInfo").Field("smtp_password"),
                  DesEncryptPassword("", "Zq8!Wm2p"));
    }
    TSQLiteDbRegistry::CloseAll();
}
