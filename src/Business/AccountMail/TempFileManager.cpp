/*
 * Claims a private numbered folder under the data folder's Temp for this run and hands out unique
 * file and folder names inside it. Start does the claiming under a start lock: it sweeps what
 * earlier runs left, makes the lowest free number and keeps that folder's lock open until the
 * destructor has removed it. Naming goes through UniqueName, which builds candidates and asks a
 * claim callback whether each could be taken. Creating a file and renaming a recycled one are such
 * callbacks, so finding a name and occupying it are one step. The stock of recycled files is
 * shared between threads under FRecycledLock.
 */
#include "Business/AccountMail/TempFileManager.h"

#include "Core/ConfigManager.h"
#include "Platform/SafeFileName.h"
#include "Platform/Utf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::function<fs::path()> TTempFileManager::DataPathSource;

namespace {

// The whole path may not pass this many UTF-16 characters; a longer name gives way to a random one.
constexpr std::size_t MaxPathChars = 247;
// Room kept in a component for the stamp "(mm-dd-hh-nn-ss-zzz)" and a counter "(nnnn)".
constexpr std::size_t StampRoom = 40;

// Gives eight characters, a dot and three more, for example "k3x9a0qz.7bd".
std::string RandomName()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Both ends are included, so 0 to 35 covers the 26 letters and 10 digits and stops before the
    // closing null.
    std::uniform_int_distribution<int> pick(0, 35);
    std::string name;
    for (int i = 0; i < 12; ++i)
        name += i == 8 ? '.' : letters[pick(generator)];
    return name;
}

// Seconds and milliseconds come from one clock reading, so they belong together. 9 March,
// 14:05:07.042 local time gives "(03-09-14-05-07-042)", 20 characters, which with a counter such
// as "(1234)" stays within StampRoom.
std::string TimeStamp()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    // The local time once a second per thread: localtime_r takes a process-wide lock and looks at
    // the zone file on every call, which stalled threads naming many files at once.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm cachedLocal{};
    if (seconds != cachedSecond) {
        localtime_r(&seconds, &cachedLocal);
        cachedSecond = seconds;
    }
    const std::tm& local = cachedLocal;
    return fmt::format("({:02}-{:02}-{:02}-{:02}-{:02}-{:03})", local.tm_mon + 1, local.tm_mday, local.tm_hour,
        local.tm_min, local.tm_sec, millis);
}

// Looks at the entry itself and not at a link's target, so a dangling link also counts as taken.
bool Taken(const std::string& aPath)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(aPath, error));
}

void RemoveTree(const fs::path& aPath)
{
    std::error_code error;
    // Read-only files and folders first made writable, so that they go too.
    for (auto it = fs::recursive_directory_iterator(aPath, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Links are passed over because setting permissions would follow them to a target that may
        // lie outside the tree. A folder gets its rights before the iterator steps into it.
        if (!it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(aPath, error);
}

// An exclusive non-blocking lock on aFolder/.lock; -1 when another process holds it.
int TryLock(const fs::path& aFolder)
{
    // The lock lives as long as this open descriptor. The end of the process closes it too, so a
    // crashed run leaves its folder free to be cleared.
    int fd = ::open((aFolder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Held while old folders are cleared and the run's own is chosen, so two starting instances never
// pick or remove each other's folder.
class TStartLock
{
public:
    // Waits for the other instance to finish, unlike TryLock, which gives up at once.
    explicit TStartLock(const fs::path& aBase)
    {
        FFd = ::open((aBase / ".start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (FFd >= 0)
            ::flock(FFd, LOCK_EX);
    }
    // Closing the descriptor drops the lock; the file stays so that later instances lock the same
    // one.
    ~TStartLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }

private:
    int FFd = -1;
};

} // namespace

// With base "a", extension ".txt" and no stamp the candidates are "a.txt", "a(1).txt", "a(2).txt"
// and so on until one is accepted. With aClaim the accepted name is already occupied on return;
// without it the name was merely free when checked, and the caller must cope with losing it.
std::string TTempFileManager::UniqueName(const std::string& aFolder, const std::string& aName, bool aHaveTimeFlag,
    const std::string& aEmptyName, const std::function<bool(const std::string&)>& aClaim)
{
    auto taken = [&](const std::string& aPath) { return aClaim ? !aClaim(aPath) : Taken(aPath); };
    // Taking StampRoom off a 255 character component leaves 215 for the name, so stamp and counter
    // still fit.
    std::string safe = aName.empty() ? aEmptyName : SafeFileName(aName, aEmptyName, 255 - StampRoom);
    std::string base, extension;
    SplitExtension(safe, base, extension);
    std::string stamp = aHaveTimeFlag ? TimeStamp() : std::string();
    auto tooLong = [](const std::string& aPath) { return Utf16Length(aPath) > MaxPathChars; };
    for (;;) {
        std::string name = fmt::format("{}{}{}{}", aFolder, base, stamp, extension);
        // The random base replaces both the long name and the stamp; the extension is kept.
        if (tooLong(name)) {
            base = RandomName();
            stamp.clear();
            name = fmt::format("{}{}{}{}", aFolder, base, stamp, extension);
        }
        bool restart = false;
        for (int count = 1; taken(name); ++count) {
            name = fmt::format("{}{}{}({}){}", aFolder, base, stamp, count, extension);
            // A counter can push a name that fitted over the limit, so the search starts again
            // from a random base.
            if (tooLong(name)) {
                base = RandomName();
                stamp.clear();
                restart = true;
                break;
            }
        }
        if (!restart)
            return name;
    }
}

TTempFileManager::TTempFileManager()
{
    if (DataPathSource) {
        Start(DataPathSource());
        return;
    }
    TConfigManager* config = TConfigManager::ConfigManager();
    if (!config)
        throw EQuendleError("Unable to create directory");
    Start(config->DataPath());
}

TTempFileManager::TTempFileManager(const fs::path& aDataPath) { Start(aDataPath); }

void TTempFileManager::Start(const fs::path& aDataPath)
{
    fs::path base = aDataPath / "Temp";
    std::error_code error;
    fs::create_directories(base, error);
    if (!fs::is_directory(base, error))
        throw EQuendleError("Unable to create directory");
    // Held until this method ends, also by an exception: a folder just made by mkdir is unlocked
    // until TryLock, and another instance's sweep would take it for a leftover.
    TStartLock startLock(base);
    // What earlier runs left: every folder whose lock is free, and loose files.
    for (auto it = fs::directory_iterator(base, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& entry = it->path();
        // If this file were removed, the next instance would lock a new one of the same name while
        // this one still holds the old, and both would run at once.
        if (entry.filename() == ".start.lock")
            continue;
        if (it->is_directory(error) && !it->is_symlink(error)) {
            int fd = TryLock(entry);
            if (fd < 0)
                continue; // another running instance
            RemoveTree(entry);
            ::close(fd);
        } else {
            fs::remove(entry, error);
        }
    }
    // With (1) held by another instance, this run gets (2).
    for (int n = 1;; ++n) {
        std::string candidate = fmt::format("{}/({})/", base.string(), n);
        if (Taken(candidate))
            continue;
        if (::mkdir(candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throw EQuendleError("Unable to create directory");
        }
        FLockFd = TryLock(candidate);
        if (FLockFd < 0) {
            RemoveTree(candidate);
            throw EQuendleError("Unable to create directory");
        }
        FTempFolder = candidate;
        std::error_code canonicalError;
        FCanonicalTempFolder = fs::weakly_canonical(fs::absolute(candidate, canonicalError), canonicalError);
        if (canonicalError)
            FCanonicalTempFolder.clear();
        return;
    }
}

// The tree goes first and the lock last, so the folder stays marked as held while it is emptied.
TTempFileManager::~TTempFileManager()
{
    if (!FTempFolder.empty())
        RemoveTree(FTempFolder);
    if (FLockFd >= 0)
        ::close(FLockFd);
}

std::string TTempFileManager::MakeTempFileName(const std::string& aName, bool aHaveTimeFlag) const
{
    return UniqueName(FTempFolder, aName, aHaveTimeFlag, "qdc.tmp");
}

std::string TTempFileManager::MakeTempDirectoryName(const std::string& aName, bool aHaveTimeFlag) const
{
    return UniqueName(FTempFolder, aName, aHaveTimeFlag, "tmp");
}

std::string TTempFileManager::CreateTempFile(const std::string& aName, bool aHaveTimeFlag, const std::string& aFolder) const
{
    const std::string& folder = aFolder.empty() ? FTempFolder : aFolder;
    // FTempFolder ends in a slash, so the prefix test tells "(1)/" from "(10)/". The closing slash
    // is required because UniqueName joins folder and name without adding one.
    if (folder.rfind(FTempFolder, 0) != 0 || folder.back() != '/')
        throw EQuendleError("文件(" + folder + aName + ")不能创建");
    // The names are tried in the usual order, each by creating it exclusively: one call per name,
    // and two threads never get the same one.
    return UniqueName(folder, aName, aHaveTimeFlag, "qdc.tmp", [](const std::string& aPath) {
        int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Only a taken name leads to the next candidate; any other error ends the search by an
        // exception.
        if (errno != EEXIST)
            throw EQuendleError("文件(" + aPath + ")不能创建");
        return false;
    });
}

// Works through the stock from the back until a rename succeeds. A recycled file still holds its
// old bytes, so the caller has to truncate it or replace all of them.
std::string TTempFileManager::TakeTempFileForRewrite(const std::string& aName, bool aHaveTimeFlag) const
{
    for (;;) {
        std::string recycled;
        {
            // The path leaves the stock under the lock, so two threads never get the same entry;
            // the renaming runs unlocked.
            std::lock_guard<std::mutex> lock(FRecycledLock);
            if (FRecycled.empty())
                break;
            recycled = std::move(FRecycled.back());
            FRecycled.pop_back();
        }
        // The names are tried in the usual order, each claimed by renaming the file onto it.
        bool lost = false;
        std::string path = UniqueName(FTempFolder, aName, aHaveTimeFlag, "qdc.tmp", [&](const std::string& aPath) {
            if (::renameat2(AT_FDCWD, recycled.c_str(), AT_FDCWD, aPath.c_str(), RENAME_NOREPLACE) == 0)
                return true;
            // Any failure but a taken name: the file is gone or cannot be renamed, so it leaves the stock.
            lost = errno != EEXIST;
            // Returning true for a lost file only ends the search in UniqueName; the path it gives
            // is dropped and the next recycled file is tried.
            return lost;
        });
        if (!lost)
            return path;
    }
    return CreateTempFile(aName, aHaveTimeFlag);
}

void TTempFileManager::Recycle(const std::string& aPath) const
{
    constexpr std::size_t MaxRecycled = 64;
    // parent_path strips the closing slash from one side and the file name from the other, so a
    // file in a subfolder does not match.
    if (aPath.empty() || fs::path(aPath).parent_path() != fs::path(FTempFolder).parent_path())
        return;
    struct stat info
    {
    };
    if (::lstat(aPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    std::lock_guard<std::mutex> lock(FRecycledLock);
    // A file that finds no room stays on disk until the folder itself is removed.
    if (FRecycled.size() < MaxRecycled &&
        std::find(FRecycled.begin(), FRecycled.end(), aPath) == FRecycled.end())
        FRecycled.push_back(aPath);
}

// MakeTempDirectoryName only looks for a free name; mkdir is what claims it. EEXIST means somebody
// was quicker, so a new name is sought, up to 1000 times. The closing slash makes the result fit
// as aFolder of CreateTempFile.
std::string TTempFileManager::CreateTempDirectory(const std::string& aName, bool aHaveTimeFlag) const
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = MakeTempDirectoryName(aName, aHaveTimeFlag);
        if (::mkdir(path.c_str(), 0700) == 0)
            return path + "/";
        if (errno != EEXIST)
            throw EQuendleError("Unable to create directory");
    }
    throw EQuendleError("Unable to create directory");
}

std::string TSimpleMakeTempFilenameImpl::GetTempFileName(const std::string& aBaseFileName, bool aWithTimeFlag)
{
    const TTempFileManager* manager = FManager ? FManager : TTempFileManager::TempFileManager();
    if (!manager)
        throw EInvalidPointer();
    return manager->CreateTempFile(aBaseFileName, aWithTimeFlag);
}
