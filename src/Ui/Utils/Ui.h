#pragma once

#include "Core/AppUpdateVersion.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class TConfigManager;

// The presentation layer's application-wide services.
class TUi
{
public:
    // The single-instance name; the lock file and the local socket are named from it and the user.
    static constexpr const char* MutexName = "{CAA164C4-7196-4FA7-9CF2-6717959782B4}";
    static std::string InstanceName();

    // True for the first client of this user: it holds the lock file for the life of the process and
    // listens on the local socket for a second start.
    static bool IsFirstInstance();
    // Tells the running client to show and raise its main window; nothing when none runs.
    static void ShowPrevInstance();
    // What the first client does when a second start knocks (the main window shows and raises itself).
    static void SetShowPrevInstanceHandler(std::function<void()> aHandler);
    // Gives up the lock and the socket (at exit, and in tests).
    static void ReleaseInstance();

    static bool DataBaseUpdate();
    static void Init();
    static void UnInit();

    // The update check: blocking, so it runs off the UI thread. The newer version announced, or
    // nothing (version "<none>", no tool beside the executable, no information file, no newer one).
    static std::optional<TVersionCheckResult> CheckForUpdate(const TConfigManager& aConfig,
                                                             const std::filesystem::path& aTool);
    // The hand-over: copies the tool to <data>/Update/Refitter with its executable bit, writes
    // Refitter.json beside it and starts the copy. Raises when the old file cannot be removed or the
    // copy fails; false when the copy could not be started.
    using TLauncher = std::function<bool(const std::filesystem::path& aProgram)>;
    static bool HandOverToRefitter(const std::filesystem::path& aTool,
                                   const std::filesystem::path& aDataFolder,
                                   const TVersionCheckResult& aUpdate, const TLauncher& aLauncher = {});
    // The update tool beside the executable.
    static std::filesystem::path RefitterTool();
    // Checks on a worker thread; on the UI thread then hands over and asks the application to quit.
    // aDone gets true when the client is handing over (after an error it gets false and the text).
    static void ApplicateUpdateProcessInBackground(std::function<void(bool, const std::string&)> aDone);
};
