#pragma once

#include "Core/ConfigPaths.h"
#include "Core/Log.h"
#include "Core/SqliteDb.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

// The log lines that hold aMark, each from aMark on, in the order written.
inline std::vector<std::string> LogLinesWith(const std::string& aLog, const std::string& aMark)
{
    std::vector<std::string> lines;
    for (std::size_t at = aLog.find(aMark); at != std::string::npos; at = aLog.find(aMark, at + 1)) {
        const std::size_t end = aLog.find_first_of("\r\n", at);
        lines.push_back(aLog.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return lines;
}

// A client laid out in a temporary folder: the program's folder with its configuration ("app"),
// the data folder ("data"), the user's configuration folder; the log written at level Debug into a
// folder of its own so a test can read what start-up and shut-down did.
class StartupFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        FOldConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        std::filesystem::create_directories(FDir / "app");
        WriteConfig("");
        TLog::SetLogFolder(FDir / "log");
        TLog::ApplyMode(LogModeFile);
        TLog::ApplyLevel(lolDebug);
    }

    void TearDown() override
    {
        TLog::ApplyMode(LogModeNull);
        TLog::ApplyLevel(lolWorn);
        TSQLiteDbRegistry::CloseAll();
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // QuendleClient.cfg beside the program, with the platform at aServiceUrl when given.
    void WriteConfig(const std::string& aServiceUrl)
    {
        std::string text = "[Application]\nBaseDataPath=evt\nVersion=v3.0.0 Build 1\n";
        if (!aServiceUrl.empty())
            text += "[MorvekServer]\nUrl=" + aServiceUrl + "\n";
        WriteText(FDir / "app" / "QuendleClient.cfg", text);
    }

    TConfigEnvironment Environment(std::vector<std::string> aParams = {}) const
    {
        TConfigEnvironment env;
        env.ExePath = FDir / "app";
        env.ResourcePath = FDir / "app";
        env.Qdc2Folder = (FDir / "data").string();
        env.AppDataPath = FDir / "share";
        env.UserConfigPath = FDir / "config";
        env.Params = std::move(aParams);
        return env;
    }

    static void WriteText(const std::filesystem::path& aFile, const std::string& aText)
    {
        std::filesystem::create_directories(aFile.parent_path());
        std::ofstream(aFile, std::ios::binary) << aText;
    }

    static std::string ReadLog()
    {
        TLog::Flush();
        return testsupport::ReadFile(TLog::CurrentFile());
    }

    testsupport::TempDir FDir;
    std::optional<std::string> FOldConfig;
};
