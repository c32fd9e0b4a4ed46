#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the configuration depends on outside its files: where the program lies, its environment and
// its command line. FromProcess reads the running process; tests fill one by hand.
struct TConfigEnvironment
{
    std::filesystem::path ExePath;      // the executable's folder
    std::filesystem::path ResourcePath; // read-only files: beside the executable or the install's share folder
    std::string ExeName = "QuendleClient";
    std::optional<std::string> Qdc2Folder; // the variable "QDC2FOLDER"
    std::filesystem::path AppDataPath;     // $XDG_DATA_HOME, else ~/.local/share; empty when unknown
    std::filesystem::path UserConfigPath;  // $XDG_CONFIG_HOME, else ~/.config; empty when unknown
    std::vector<std::string> Params;
    // Whether the program may write into a folder (or create it); the default asks the system.
    std::function<bool(const std::filesystem::path&)> IsWritable;

    static TConfigEnvironment FromProcess();
    std::filesystem::path ConfigFile() const { return ResourcePath / (ExeName + ".cfg"); }
};

// The folder of "Quendle 3 Mail" under the application-data folder; empty when that is unknown.
std::filesystem::path HomeDataPath(const TConfigEnvironment& aEnv);

// The data folder by the BaseDataPath rules, given the setting (any case):
//   "evt" the variable QDC2FOLDER, "exe" the executable's folder, "home" "Quendle 3 Mail" in the
//   application-data folder; anything else nothing. While nothing is chosen, in turn: QDC2FOLDER;
//   the executable's folder when it holds a folder "Accounts"; "Quendle 3 Mail"; the executable's
//   folder. A candidate the program cannot write to (an installed program's folder) is passed over.
// The folder is not created here.
std::filesystem::path ChooseDataPath(const std::string& aBaseDataPathFlag, const TConfigEnvironment& aEnv);

// The folder an installed program's read-only files lie in, given the executable's folder: the
// folder itself when it holds the configuration or the skin, else "../share/quendle" when that exists.
std::filesystem::path ResourcePathFor(const std::filesystem::path& aExePath, const std::string& aExeName);

// True when the folder exists and is writable, or does not exist and could be created.
bool FolderIsWritable(const std::filesystem::path& aFolder);
