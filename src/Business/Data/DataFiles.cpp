/*
 * Finds the program and data folders and offers file operations that avoid leaving half-written
 * results under the final name. WriteFileAtomic and CopyTreeAtomic share one pattern: build under
 * a temporary sibling name from PartName, rename it into place, and on failure remove the
 * temporary and rethrow. The tree functions examine links themselves instead of following them, so
 * copying and removing stay inside the given folder.
 */
#include "Business/Data/DataFiles.h"

#include "Business/Data/Account.h"
#include "Core/ConfigManager.h"
#include "Core/ResId.h"
#include "Platform/Exceptions.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace datafiles {

namespace {

std::mutex ProviderLock;
std::function<fs::path()> AppPathProvider;

} // namespace

bool IsResourceIdText(std::string_view aId)
{
    // Plain hex digits in either case; a GUID written with hyphens has 36 characters and fails
    // here.
    if (aId.size() != 32)
        return false;
    for (char c : aId)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

void SetAppPathProvider(std::function<fs::path()> aProvider)
{
    std::lock_guard<std::mutex> lock(ProviderLock);
    AppPathProvider = std::move(aProvider);
}

fs::path AppPath()
{
    // The provider is copied under the lock and called after it is released, so a provider that
    // itself calls SetAppPathProvider does not deadlock on the non-recursive mutex. An empty
    // provider falls through to the configuration.
    std::function<fs::path()> provider;
    {
        std::lock_guard<std::mutex> lock(ProviderLock);
        provider = AppPathProvider;
    }
    if (provider)
        return provider();
    if (TConfigManager* config = TConfigManager::ConfigManager())
        return config->AppPath();
    throw EQuendleError("程序目录没有设置");
}

fs::path DataPath()
{
    return TRcAccountForSqlite::DataPath();
}

fs::path PartName(const fs::path& aPath)
{
    // Staying in the same folder keeps the later rename within one file system, and the new id
    // keeps parallel writers apart: "a.txt" becomes ".a.txt.<id>.part".
    return aPath.parent_path() / fmt::format(".{}.{}.part", aPath.filename().string(), NewIdString());
}

void WriteFileAtomic(const fs::path& aFile, std::string_view aBytes)
{
    const fs::path part = PartName(aFile);
    try {
        {
            // The inner block closes the stream before the rename, since Windows can refuse to
            // rename an open file. The parent folder must already exist.
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            if (!out)
                throw EQuendleError("不能写文件: " + part.string());
            out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
            // Writes are buffered, so an error such as a full disk may not show until the flush;
            // hence the second test.
            out.flush();
            if (!out)
                throw EQuendleError("不能写文件: " + part.string());
        }
        fs::rename(part, aFile);
    } catch (...) {
        // The error code overload keeps a failed cleanup from replacing the original exception.
        std::error_code ec;
        fs::remove(part, ec);
        throw;
    }
}

bool ReadFile(const fs::path& aFile, std::string& aBytes)
{
    std::error_code ec;
    // A missing file, a folder or a failed status query gives false and leaves aBytes untouched; a
    // file that exists but cannot be opened throws.
    if (!fs::is_regular_file(aFile, ec))
        return false;
    std::ifstream in(aFile, std::ios::binary);
    if (!in)
        throw EQuendleError("不能读文件: " + aFile.string());
    aBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw EQuendleError("不能读文件: " + aFile.string());
    return true;
}

void CopyTree(const fs::path& aSource, const fs::path& aTarget)
{
    // A link to a folder is refused as the source. An existing target is merged into, with files
    // of the same name overwritten.
    if (!fs::is_directory(fs::symlink_status(aSource)))
        throw EQuendleError("文件夹不存在: " + aSource.string());
    fs::create_directories(aTarget);
    for (const fs::directory_entry& entry : fs::directory_iterator(aSource)) {
        const fs::file_status status = entry.symlink_status();
        const fs::path target = aTarget / entry.path().filename();
        if (fs::is_symlink(status))
            continue;
        if (fs::is_directory(status))
            CopyTree(entry.path(), target);
        else if (fs::is_regular_file(status))
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
}

void CopyTreeAtomic(const fs::path& aSource, const fs::path& aTarget)
{
    // Looking at the link itself makes even a dangling link count as existing. The test is needed
    // because a POSIX rename would silently replace an empty folder.
    if (fs::exists(fs::symlink_status(aTarget)))
        throw EQuendleError("文件夹已经存在: " + aTarget.string());
    const fs::path part = PartName(aTarget);
    try {
        CopyTree(aSource, part);
        fs::rename(part, aTarget);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(part, ec);
        throw;
    }
}

bool RemoveChildTree(const fs::path& aRoot, const std::string& aName)
{
    // The name is checked before it is joined to the root, as an absolute name or ".." would lead
    // outside it.
    if (!IsSafeFileName(aName))
        return false;
    const fs::path folder = aRoot / aName;
    const fs::file_status status = fs::symlink_status(folder);
    if (!fs::exists(status))
        return false;
    if (fs::is_symlink(status)) {
        fs::remove(folder); // the link only
        return true;
    }
    fs::remove_all(folder); // does not follow links inside
    return true;
}

} // namespace datafiles
