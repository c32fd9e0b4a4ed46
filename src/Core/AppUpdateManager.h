#pragma once

#include "Core/AppUpdateVersion.h"
#include "Core/Singleton.h"

#include <string>

class TConfigManager;

// Learns whether a newer client exists: fetches the update server's information file into the data
// folder and compares its version list with the client's own version. Network and file errors are
// logged at level Worn and never reach the caller; they leave the result at "no update".
class TAppUpdateManager : public TSingletonOf<TAppUpdateManager>
{
public:
    using TVersionType = ::TVersionType;

    TAppUpdateManager() = default;

    static TAppUpdateManager* AppUpdateManager() { return Instance(); }

    // With the configuration manager's update server and data folder.
    void DownLoadUpdateInfoFile() const;
    bool LocalUpdateInfoFileExist() const;
    void CheckVersion(const std::string& aOwnVersion, TVersionCheckResult& aResult) const;

    // The same with a given configuration.
    void DownLoadUpdateInfoFile(const TConfigManager& aConfig) const;
    bool LocalUpdateInfoFileExist(const TConfigManager& aConfig) const;
    void CheckVersion(const TConfigManager& aConfig, const std::string& aOwnVersion,
                      TVersionCheckResult& aResult) const;

    // The wait is bounded: the check runs on the UI thread.
    static constexpr long ConnectTimeoutMs = 2000;
    static constexpr long ReadTimeoutMs = 3000;
};

// The same instance as TAppUpdateManager::AppUpdateManager().
inline TAppUpdateManager* AppUpdateManager()
{
    return TAppUpdateManager::Instance();
}
