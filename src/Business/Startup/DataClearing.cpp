/*
 * Clears a data folder in two stages: ClearClientData first checks the path, throwing before it
 * deletes anything, then hands each listed name to TClearing, which deletes depth first and
 * records what it had to leave. Deletion works through open folder descriptors and single names
 * rather than full paths, so each level is checked and entered from the one above it. A failure in
 * the second stage does not throw: it becomes a line in the report and the run goes on with the
 * next entry.
 */
#include "Business/Startup/DataClearing.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* UpgradeMarker = "4.0.1";

std::string SystemText(int aError)
{
    return std::error_code(aError, std::generic_category()).message();
}

// A folder descriptor that closes itself.
class TFolderFd
{
public:
    // Takes ownership of aFd. The negative result of a failed open is accepted too, so callers
    // test Get() before using it.
    explicit TFolderFd(int aFd) : FFd(aFd) {}
    ~TFolderFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same descriptor number twice, perhaps after the system had given it
    // to another file.
    TFolderFd(const TFolderFd&) = delete;
    TFolderFd& operator=(const TFolderFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

struct TClearing
{
    // File system of the data folder; RemoveAt compares each entry with it, which stops at mount
    // points.
    dev_t Device = 0;
    // Identity of the file to leave in place, meaningful only while HasKeep is true.
    struct stat Keep
    {
    };
    bool HasKeep = false;
    TDataClearingReport Report;

    void Kept(const fs::path& aPath, const std::string& aWhy)
    {
        Report.Kept.push_back(aPath.string() + ": " + aWhy);
    }

    // Removes aName inside the open folder aParent. False when anything stayed.
    bool RemoveAt(int aParent, const std::string& aName, const fs::path& aShown)
    {
        struct stat st
        {
        };
        if (::fstatat(aParent, aName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that is already gone counts as removed, since nothing stayed.
            if (errno == ENOENT)
                return true;
            Kept(aShown, SystemText(errno));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            Kept(aShown, "符号链接");
            return false;
        }
        if (st.st_dev != Device) {
            Kept(aShown, "在另一个文件系统上");
            return false;
        }
        // Device and inode identify the file however its path was spelled, so a relative KeepFile
        // matches as well.
        if (HasKeep && st.st_dev == Keep.st_dev && st.st_ino == Keep.st_ino) {
            Kept(aShown, "正在使用");
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(aParent, aName.c_str(), 0) != 0) {
                Kept(aShown, SystemText(errno));
                return false;
            }
            return true;
        }
        // O_NOFOLLOW: a folder swapped for a link after the check is not entered.
        TFolderFd folder(::openat(aParent, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0) {
            Kept(aShown, SystemText(errno));
            return false;
        }
        // RemoveAt stands left of && so that it runs even after a sibling failed. With children a,
        // b, c where b must stay, c is still deleted and all ends false.
        bool all = true;
        for (const std::string& child : Children(folder.Get(), aShown, all))
            all = RemoveAt(folder.Get(), child, aShown / child) && all;
        // No report line here: the entry that stayed below has already written its own.
        if (!all)
            return false;
        if (::unlinkat(aParent, aName.c_str(), AT_REMOVEDIR) != 0) {
            Kept(aShown, SystemText(errno));
            return false;
        }
        return true;
    }

    // The names in the open folder (read through a duplicate, so aFolder stays open).
    std::vector<std::string> Children(int aFolder, const fs::path& aShown, bool& aAll)
    {
        std::vector<std::string> names;
        // closedir also closes the descriptor it was given. The names are collected before any
        // deletion, so removing entries cannot disturb the listing.
        const int copy = ::dup(aFolder);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            Kept(aShown, SystemText(errno));
            // Tells RemoveAt that the folder was not fully read, so it does not try to remove it.
            aAll = false;
            return names;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        return names;
    }
};

bool IsRegularFileAt(int aFolder, const char* aName)
{
    struct stat st
    {
    };
    return ::fstatat(aFolder, aName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The client made this folder when one of its databases or the upgrade marker is in it.
bool HoldsClientMark(int aFolder)
{
    for (const char* mark :
         {"Accounts/Accounts.db", "Templates/Templates.db", "Letter/Letter.db", "Product/Product.db"}) {
        // For "Accounts/Accounts.db" slash is 8, giving the folder "Accounts" and the file
        // "Accounts.db". They are checked separately because the no-follow flags cover only the
        // last component of a path.
        const std::string text = mark;
        const auto slash = text.find('/');
        struct stat st
        {
        };
        if (::fstatat(aFolder, text.substr(0, slash).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        TFolderFd sub(::openat(aFolder, text.substr(0, slash).c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.Get() >= 0 && IsRegularFileAt(sub.Get(), text.substr(slash + 1).c_str()))
            return true;
    }
    return IsRegularFileAt(aFolder, UpgradeMarker);
}

bool SameFolder(const fs::path& aLeft, const fs::path& aRight)
{
    // The comparison is by identity, not spelling. With ec given, a path that cannot be examined
    // yields false instead of an exception.
    std::error_code ec;
    return !aLeft.empty() && !aRight.empty() && fs::equivalent(aLeft, aRight, ec);
}

// aFolder is aHome or a folder above it.
bool IsHomeOrAbove(const fs::path& aFolder, const fs::path& aHome)
{
    std::error_code ec;
    const fs::path home = fs::weakly_canonical(aHome, ec);
    if (ec || home.empty())
        return false;
    // For home /home/user this tries /home/user, /home and /. The root is its own parent, which
    // ends the loop.
    for (fs::path step = home;; step = step.parent_path()) {
        if (SameFolder(step, aFolder))
            return true;
        if (step == step.parent_path())
            return false;
    }
}

} // namespace

const std::vector<std::string>& ClientDataFolderNames()
{
    static const std::vector<std::string> names = {"Accounts", "Product", "Templates", "Letter",
                                                   "Temp",     "Log",     "Update",    "Sign"};
    return names;
}

const std::vector<std::string>& ClientDataFileNames()
{
    static const std::vector<std::string> names = {"QuendleClient.cfg", "TranslateLanguage.ini",
                                                   "ProductCategory.ini", "CustomerLevel.ini",
                                                   "Template.ini"};
    return names;
}

fs::path UserHomeFolder()
{
    // An empty HOME is treated like an unset one.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

TDataClearingReport ClearClientData(const fs::path& aDataPath, const TDataClearingOptions& aOptions)
{
    if (aDataPath.empty())
        throw EDataClearingRefused("数据目录为空，不能清除数据");
    // The slash must go before lstat: "link/" would be resolved to the link's target, and the
    // symbolic link test below would miss it.
    fs::path data = aDataPath;
    // "folder/" names the folder itself.
    if (!data.has_filename() && data.has_parent_path() && data != data.root_path())
        data = data.parent_path();
    struct stat st
    {
    };
    if (::lstat(data.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
        throw EDataClearingRefused("数据目录不存在，不能清除数据：" + data.string());
    if (S_ISLNK(st.st_mode))
        throw EDataClearingRefused("数据目录是符号链接，不能清除数据：" + data.string());
    std::error_code ec;
    // Resolving the path first lets spellings such as "/home/.." be recognised as the root.
    const fs::path canonical = fs::canonical(data, ec);
    if (ec || canonical == canonical.root_path())
        throw EDataClearingRefused("不能清除根目录的数据：" + data.string());
    if (IsHomeOrAbove(canonical, aOptions.HomePath))
        throw EDataClearingRefused("不能清除用户主目录的数据：" + data.string());

    TFolderFd folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0)
        throw EDataClearingRefused("无法打开数据目录：" + data.string() + ": " + SystemText(errno));
    if (!HoldsClientMark(folder.Get()))
        throw EDataClearingRefused("不是客户端的数据目录，不能清除数据：" + data.string());

    TClearing clearing;
    clearing.Device = st.st_dev;
    // A KeepFile that does not exist leaves HasKeep false, and nothing is spared for it.
    if (!aOptions.KeepFile.empty() && ::lstat(aOptions.KeepFile.c_str(), &clearing.Keep) == 0)
        clearing.HasKeep = true;

    // A copy, because names are appended below and the shared list must not change.
    std::vector<std::string> names = ClientDataFolderNames();
    // In the resource folder the configuration and list files are the originals.
    if (!SameFolder(canonical, aOptions.ResourcePath)) {
        names.insert(names.end(), ClientDataFileNames().begin(), ClientDataFileNames().end());
    }
    // The marker goes last: if the run is cut short after the databases are gone, a marker still
    // present lets HoldsClientMark accept the folder next time.
    names.push_back(UpgradeMarker);
    for (const std::string& name : names) {
        struct stat entry
        {
        };
        // Skips absent names, which RemoveAt would report as success and so list as removed.
        if (::fstatat(folder.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A folder that is only partly emptied is not listed. If Log holds the kept file and one
        // other, the other is deleted, Log stays out of Removed, and Kept gains one line.
        if (clearing.RemoveAt(folder.Get(), name, data / name))
            clearing.Report.Removed.push_back(data / name);
    }
    return clearing.Report;
}
