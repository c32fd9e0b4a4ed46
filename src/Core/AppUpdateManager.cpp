/*
 * Runs the client's update check as two separate steps: one call downloads the server's
 * information file into the data folder, another reads the saved file and compares it with the
 * client's own version. The overloads without a configuration hand Config() to those that take
 * one. The steps share nothing but the file, so a check after a failed download works on whatever
 * was saved earlier.
 */
#include "Core/AppUpdateManager.h"

#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <typeinfo>

namespace {

using textutil::TrimSpace;

// The error's class name for the log, as the log has always shown it.
std::string ClassName(const std::exception& aError)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so std::free has to release it; a status other
    // than 0 means there is no readable name and the raw typeid name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(aError).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(aError).name());
}

// Throws when no manager exists; the overloads call this outside the try blocks, so that exception
// reaches their caller.
const TConfigManager& Config()
{
    const TConfigManager* config = TConfigManager::ConfigManager();
    if (!config)
        throw EQuendleError("TConfigManager is not built");
    return *config;
}

} // namespace

void TAppUpdateManager::DownLoadUpdateInfoFile() const
{
    DownLoadUpdateInfoFile(Config());
}

bool TAppUpdateManager::LocalUpdateInfoFileExist() const
{
    return LocalUpdateInfoFileExist(Config());
}

void TAppUpdateManager::CheckVersion(const std::string& aOwnVersion, TVersionCheckResult& aResult) const
{
    CheckVersion(Config(), aOwnVersion, aResult);
}

void TAppUpdateManager::DownLoadUpdateInfoFile(const TConfigManager& aConfig) const
{
    const std::string server = TrimSpace(aConfig.AppUpdateServerUrl());
    if (server.empty())
        return;
    THttpOptions options;
    options.ConnectTimeoutMs = ConnectTimeoutMs;
    options.StallTimeoutMs = ReadTimeoutMs;
    options.MaxBodyBytes = 1024 * 1024;
    // EHttpError is itself a std::exception and handlers are tried in order, so its handler has to
    // stay first.
    try {
        FetchUpdateInfoFile(server, aConfig.DataPath(), options);
    } catch (const EHttpError& e) {
        TLog::O(lolWorn, "下载 升级信息文件 时发生 异常：{} - {}", ClassName(e), e.what());
    } catch (const std::exception& e) {
        // Writing the file failed; the older saved file (if any) stays in use.
        TLog::O(lolDebug, "下载 升级信息文件 时发生 异常：{} - {}", ClassName(e), e.what());
    }
}

bool TAppUpdateManager::LocalUpdateInfoFileExist(const TConfigManager& aConfig) const
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(UpdateInfoFile(aConfig.DataPath()), ignored);
}

void TAppUpdateManager::CheckVersion(const TConfigManager& aConfig, const std::string& aOwnVersion,
                                     TVersionCheckResult& aResult) const
{
    // Cleared before the early returns, so the result of a former check cannot pass for a new one.
    aResult = TVersionCheckResult();
    TVersionStruct own;
    const std::string server = TrimSpace(aConfig.AppUpdateServerUrl());
    if (!ParseVersion(aOwnVersion, own) || server.empty() || !LocalUpdateInfoFileExist(aConfig))
        return;
    try {
        std::ifstream in(UpdateInfoFile(aConfig.DataPath()), std::ios::binary);
        if (!in)
            throw EQuendleError("Cannot open " + UpdateInfoFile(aConfig.DataPath()).string());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CheckVersionText(own, server, text, aResult);
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "分析 升级信息文件 时发生 异常：{} - {}", ClassName(e), e.what());
        // CheckVersionText sets OldFlag before it has walked the whole list, so an exception on
        // the way has to take it back.
        aResult.OldFlag = false;
    }
}
