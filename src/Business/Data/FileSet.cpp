/*
 * Keeps database rows and per-id folders in step, for a read-only system set and a writable user
 * set. Open loads the system database as a memory copy, then hands over to OpenUser, which creates
 * or completes the user database and clears leftover work folders; Close drops both. ImportFolder
 * puts the folder in place before its row is written, and DeleteWithFolder renames the folder
 * aside inside the row's transaction, so each can undo its file step when the database step fails.
 * Both need an open user set and check for it first.
 */
#include "Business/Data/FileSet.h"

#include "Business/Data/DataFiles.h"
#include "Core/Log.h"

#include <fmt/format.h>

namespace fs = std::filesystem;

TFileSet::~TFileSet()
{
    Close();
}

void TFileSet::Open(TLayout aLayout)
{
    // Without this, OpenUser would return early on a set that is already open and go on serving
    // the old database under the new layout.
    Close();
    FLayout = std::move(aLayout);
    const fs::path sysFile = FLayout.SysFolder / FLayout.DbFileName;
    std::error_code ec;
    // An unusable system database is logged and left out, and the user set still opens.
    if (fs::is_regular_file(sysFile, ec)) {
        try {
            TRcPtr<TSQLiteDatabase> db = TSQLiteDatabase::MemoryCopyOf(sysFile);
            if (db->GetTableValue("pragma user_version") == FLayout.Version && db->TableExists(FLayout.Table))
                FSysFetch = MakeRc<TRcSimpleFetchDb>(db.Get());
            else
                TLog::O(lolError, "不支持的系统模板数据库版本: {}", sysFile.string());
        } catch (const ESQLiteException& e) {
            TLog::O(lolError, "不支持的系统模板数据库版本: {}: {}", sysFile.string(), e.what());
        }
    }
    // The by-value parameter takes a copy of FLayout, so the assignment inside OpenUser does not
    // move the member onto itself.
    OpenUser(FLayout);
}

void TFileSet::OpenUser(TLayout aLayout)
{
    if (FUserFetch)
        return;
    FLayout = std::move(aLayout);
    const fs::path file = FLayout.UserFolder / FLayout.DbFileName;
    fs::create_directories(FLayout.UserFolder);
    TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, true);
    try {
        // Also a file left without its table (made but never finished) gets it now.
        InTransaction(db.Get(), [&] {
            if (db->TableExists(FLayout.Table))
                return;
            db->ExecSQL(FLayout.CreateTableSql);
            db->ExecSQL(fmt::format("pragma user_version = {}", FLayout.Version));
        });
    } catch (...) {
        // FUserFetch is still null here, so a failed open leaves the user set closed and OpenUser
        // can be tried again.
        db.Reset();
        TSQLiteDbRegistry::Close(file);
        throw;
    }
    FUserFetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    RemoveLeftParts();
}

// Copies and deletes interrupted by a crash leave hidden work folders; no row names them.
void TFileSet::RemoveLeftParts() const
{
    std::error_code ec;
    for (fs::directory_iterator it(FLayout.UserFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The shortest name that matches has seven characters, such as ".a.part"; a bare ".part"
        // has five and stays.
        if (name.size() > 6 && name.front() == '.' && name.ends_with(".part")) {
            try {
                datafiles::RemoveChildTree(FLayout.UserFolder, name);
            } catch (const std::exception& e) {
                TLog::O(lolWorn, "文件夹删除失败: {}: {}", it->path().string(), e.what());
            }
        }
    }
}

void TFileSet::Close()
{
    if (FUserFetch)
        FUserFetch->FreeDb();
    FUserFetch.Reset();
    FSysFetch.Reset();
}

fs::path TFileSet::SysItemFolder(const std::string& aId) const
{
    return datafiles::IsResourceIdText(aId) ? FLayout.SysFolder / aId : fs::path();
}

fs::path TFileSet::UserItemFolder(const std::string& aId) const
{
    return datafiles::IsResourceIdText(aId) ? FLayout.UserFolder / aId : fs::path();
}

void TFileSet::ImportFolder(const fs::path& aSource, const std::string& aId,
                            const std::function<void()>& aSaveRow)
{
    const fs::path target = UserItemFolder(aId);
    if (target.empty())
        throw EQuendleError("ID无效: " + aId);
    TSQLiteDatabase* db = UserDb();
    if (!db)
        throw EQuendleError("数据库没有打开");
    // Stays outside the try: the target must not exist yet, and if this call fails because it
    // does, the cleanup below would delete a folder this import did not make.
    datafiles::CopyTreeAtomic(aSource, target);
    try {
        InTransaction(db, aSaveRow);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(target, ec);
        throw;
    }
}

int TFileSet::DeleteWithFolder(const std::string& aId, const std::function<int()>& aDeleteRow)
{
    TSQLiteDatabase* db = UserDb();
    if (!db)
        return -1;
    const fs::path folder = UserItemFolder(aId);
    fs::path aside;
    int result = -1;
    try {
        InTransaction(db, [&] {
            // A nonzero result is not an exception: the folder stays where it is and the caller
            // gets the number.
            result = aDeleteRow();
            if (result != 0 || folder.empty())
                return;
            // symlink_status looks at the entry itself, so a link is renamed and not what it
            // points to. With nothing there, aside stays empty and the row still goes.
            const fs::file_status status = fs::symlink_status(folder);
            if (fs::is_directory(status) || fs::is_symlink(status)) {
                aside = datafiles::PartName(folder);
                fs::rename(folder, aside);
            }
        });
    } catch (...) {
        std::error_code ec;
        // aside is set before the rename, so a failed rename also arrives here, with nothing to
        // move back; the existence test tells the two cases apart.
        if (!aside.empty() && fs::exists(fs::symlink_status(aside)))
            fs::rename(aside, folder, ec);
        throw;
    }
    if (!aside.empty()) {
        // The row is gone for good: a folder that will not go is only logged (its hidden name
        // lists nothing).
        try {
            datafiles::RemoveChildTree(FLayout.UserFolder, aside.filename().string());
        } catch (const std::exception& e) {
            TLog::O(lolWorn, "文件夹删除失败: {}: {}", aside.string(), e.what());
        }
    }
    return result;
}
