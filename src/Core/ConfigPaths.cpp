/*
 * Works out where the program's read-only files and its writable data lie. FromProcess gathers the
 * executable's place, the environment and the parameters into one struct; ChooseDataPath then
 * takes that struct with the BaseDataPath setting and tries folders in order until one passes the
 * write check. An empty path stands for "unknown" throughout and counts as not writable.
 */
#include "Core/ConfigPaths.h"

#include "Platform/CommandLine.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace {

std::filesystem::path HomeFolder()
{
    // An empty HOME counts as unset, and the user's entry in the password database is asked
    // instead.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::filesystem::path XdgFolder(const char* aVariable, const char* aFallback)
{
    // A relative value is ignored, as the XDG rules require: "data" still gives ~/.local/share.
    if (const char* value = std::getenv(aVariable); value && *value && std::filesystem::path(value).is_absolute())
        return value;
    const auto home = HomeFolder();
    // Without this test an unknown home would give ".local/share" relative to the current folder.
    return home.empty() ? std::filesystem::path() : home / aFallback;
}

} // namespace

bool FolderIsWritable(const std::filesystem::path& aFolder)
{
    if (aFolder.empty())
        return false;
    std::error_code ec;
    std::filesystem::path probe = aFolder;
    // The nearest folder that exists decides.
    while (!std::filesystem::exists(probe, ec)) {
        // Ends the climb: the root is its own parent, and a relative name runs out of parents.
        if (!probe.has_parent_path() || probe.parent_path() == probe)
            return false;
        probe = probe.parent_path();
    }
    // Creating an entry in a folder takes both write and search permission; a plain file found
    // here gives false.
    return std::filesystem::is_directory(probe, ec) && ::access(probe.c_str(), W_OK | X_OK) == 0;
}

TConfigEnvironment TConfigEnvironment::FromProcess()
{
    TConfigEnvironment env;
    const auto exe = TCommandLine::ExeFile();
    env.ExePath = exe.parent_path();
    if (!exe.empty())
        env.ExeName = exe.stem().string();
    env.ResourcePath = ResourcePathFor(env.ExePath, env.ExeName);
    // A variable set to nothing is stored as an empty text, which ChooseDataPath later passes
    // over.
    if (const char* folder = std::getenv("QDC2FOLDER"))
        env.Qdc2Folder = folder;
    env.AppDataPath = XdgFolder("XDG_DATA_HOME", ".local/share");
    env.UserConfigPath = XdgFolder("XDG_CONFIG_HOME", ".config");
    env.Params = TCommandLine::Params();
    return env;
}

std::filesystem::path ResourcePathFor(const std::filesystem::path& aExePath, const std::string& aExeName)
{
    std::error_code ec;
    if (std::filesystem::exists(aExePath / (aExeName + ".cfg"), ec) || std::filesystem::is_directory(aExePath / "Skin", ec))
        return aExePath;
    // Resolved on the text alone: /opt/q/bin gives /opt/q/share/quendle.
    const auto share = (aExePath / ".." / "share" / "quendle").lexically_normal();
    if (std::filesystem::is_directory(share, ec))
        return share;
    return aExePath;
}

std::filesystem::path HomeDataPath(const TConfigEnvironment& aEnv)
{
    return aEnv.AppDataPath.empty() ? std::filesystem::path() : aEnv.AppDataPath / "Quendle 3 Mail";
}

std::filesystem::path ChooseDataPath(const std::string& aBaseDataPathFlag, const TConfigEnvironment& aEnv)
{
    auto writable = [&](const std::filesystem::path& aFolder) {
        if (aFolder.empty())
            return false;
        return aEnv.IsWritable ? aEnv.IsWritable(aFolder) : FolderIsWritable(aFolder);
    };
    const std::filesystem::path qdc2 = aEnv.Qdc2Folder ? std::filesystem::path(*aEnv.Qdc2Folder) : std::filesystem::path();
    const std::filesystem::path home = HomeDataPath(aEnv);
    const std::string flag = textutil::Lower(textutil::TrimSpace(aBaseDataPathFlag));

    std::filesystem::path chosen;
    if (flag == "evt")
        chosen = qdc2;
    else if (flag == "exe")
        chosen = aEnv.ExePath;
    else if (flag == "home")
        chosen = home;
    // An unknown setting leaves chosen empty, so it fails here like an unwritable folder and the
    // fallbacks follow.
    if (writable(chosen))
        return chosen;

    std::error_code ec;
    // Existing accounts beside the executable go before the home folder; without them the entry is
    // empty and skipped.
    const std::filesystem::path fallbacks[] = {
        qdc2,
        std::filesystem::is_directory(aEnv.ExePath / "Accounts", ec) ? aEnv.ExePath : std::filesystem::path(),
        home,
        aEnv.ExePath,
    };
    for (const auto& candidate : fallbacks)
        if (writable(candidate))
            return candidate;
    return {};
}
