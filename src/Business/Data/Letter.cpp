/*
 * Serves stationery letters: it lists, loads, imports and deletes them across the system and user
 * sets. Requests come as resource paths, and a path of the wrong shape gives nil or no action.
 * TSqliteDbLetter turns rows into objects on whichever database it is handed; TLetterManager
 * chooses the database through the shared both-set reads, and leaves imports and deletes to FSet
 * so that row and folder change together. Observers are told only after such a change has
 * succeeded. Until Init has run, letters can be neither listed, loaded, imported nor deleted.
 */
#include "Business/Data/Letter.h"

#include "Business/Data/DataFiles.h"

namespace fs = std::filesystem;

namespace {

// Type and id must both match, so the folder's id under another resource type is refused; a null
// id gives false.
bool IsFolderId(const TRcResId* aId)
{
    return aId && aId->IsType(rtLetterFolder) && aId->Id() == LetterFolderId;
}

bool IsLetterPath(const TRcResPath* aPath)
{
    // The shape check comes first because At(0) may be read only once it has passed.
    return IsValidLetterPath(aPath) && IsFolderId(aPath->At(0));
}

} // namespace

// --- Storage

TRcLetter* TSqliteDbLetter::CreateEmptyLetter()
{
    return ::AutoRelease(new TRcLetter());
}

std::string TSqliteDbLetter::CreateTableSql()
{
    return "create table [Letter] ([Id] text  primary key,[Type] Integer,[Name] text,[FileName] text,[Order] "
           "integer)";
}

TRcResIdList* TSqliteDbLetter::GetIds(IFetchDb* aFetchDb, int aType)
{
    // There is no order by, so callers must not rely on the order of the ids.
    TSQLiteTable rows = aFetchDb->GetDb()->GetTable("select [id] from [Letter] where [Type] = ?",
                                                    [&](TSQLiteQueryEx& q) { q.BindInteger(1, aType); });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    for (; !rows.Eof(); rows.Next())
        ids->Add(MakeRc<TRcResId>(rtLetter, rows.FieldAsString(0)).Get());
    return ids;
}

// Unlike GetIds this ignores [Type], so a row the lists leave out can still be loaded by its id.
// The letter does not carry its type, which is why Save takes it as a parameter.
TRcLetter* TSqliteDbLetter::Load(IFetchDb* aFetchDb, const std::string& aId)
{
    TSQLiteTable row =
        aFetchDb->GetDb()->GetTable("select    [Id] , [Name], [FileName] from [Letter] where [id] = ?",
                                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    if (row.Count() == 0)
        return nullptr;
    auto* letter = new TRcLetter(row.FieldAsString(0));
    letter->SetName(row.FieldAsString(1));
    letter->SetFileName(row.FieldAsString(2));
    return ::AutoRelease(letter);
}

bool TSqliteDbLetter::Save(IFetchDb* aFetchDb, int aType, const TRcLetter* aLetter)
{
    if (!aLetter)
        throw EInvalidPointer();
    TSQLiteDatabase* db = aFetchDb->GetDb();
    InTransaction(db, [&] {
        // For an Id that exists, replace drops the old row and inserts a new one, so [Order],
        // which is not listed here, becomes null even if it had a value.
        db->ExecSQL("replace into [Letter](   [Id] , [Type], [Name] , [FileName]) values(   ? , ?, ? , ? )",
                    [&](TSQLiteQueryEx& q) {
                        q.BindStr(1, aLetter->Id());
                        q.BindInteger(2, aType);
                        q.BindStr(3, aLetter->Name());
                        q.BindStr(4, aLetter->FileName());
                    });
    });
    return true;
}

int TSqliteDbLetter::Delete(IFetchDb* aFetchDb, const std::string& aId)
{
    TSQLiteDatabase* db = aFetchDb->GetDb();
    InTransaction(db, [&] {
        db->ExecSQL("delete from [Letter] where ([id] = ?)", [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    });
    // 0 means that no exception came, not that a row was found; DeleteLetter checks for the row
    // beforehand.
    return 0;
}

std::string TLetterFolderResId::ResIdToCaption(const TRcResId* aResId)
{
    return IsFolderId(aResId) ? "信纸文件夹" : std::string();
}

// --- Manager

TLetterManager::TLetterManager() : TFileSetManager(rtLetterFolder, LetterFolderId) {}

fs::path TLetterManager::SysFolder()
{
    return datafiles::AppPath() / "SysLetter";
}

fs::path TLetterManager::UserFolder()
{
    return datafiles::DataPath() / "Letter";
}

TFileSet::TLayout TLetterManager::Layout() const
{
    // The values are matched to TLayout by position. Swapping the two folders would still compile
    // and would make the system folder the one written to.
    return {"Letter",   TSqliteDbLetter::CreateTableSql(), DataVersion(), SysFolder(), UserFolder(),
            "Letter.db"};
}

TRcResIdList* TLetterManager::GetLetterFolders(const TRcResPath* aResPath) const
{
    if (!IsEmptyResPath(aResPath))
        return nullptr;
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    // The id comes from FRootPath and not from a database, so this works without an open set.
    ids->Add(FRootPath->At(0));
    return ids;
}

TRcResIdList* TLetterManager::GetLetters(const TRcResPath* aResPath) const
{
    // The UserDb test is needed because IdsOfBothSets uses the user set without checking it for
    // null.
    if (!aResPath || aResPath->Count() != 1 || !IsFolderId(aResPath->At(0)) || !FSet.UserDb())
        return nullptr;
    return IdsOfBothSets([](IFetchDb* aFetchDb) { return TSqliteDbLetter::GetIds(aFetchDb, LetterType); });
}

TRcLetter* TLetterManager::GetLetter(const TRcResPath* aResPath) const
{
    if (!IsLetterPath(aResPath))
        return nullptr;
    const std::string& id = aResPath->At(1)->Id();
    return LoadFromEitherSet([&](IFetchDb* aFetchDb) { return TSqliteDbLetter::Load(aFetchDb, id); });
}

fs::path TLetterManager::FetchLetterFullFileName(const TRcLetter* aLetter, const std::string& aFileName) const
{
    // Only the path is built; whether a file lies there is not tested. For "a.htm" a system letter
    // gives SysLetter/a.htm and a user letter gives Letter/<id>/a.htm.
    if (!aLetter || aFileName.empty() || !IsSafeFileName(aFileName))
        return {};
    if (aLetter->AppSystemFlag())
        return FSet.Layout().SysFolder / aFileName;
    const fs::path folder = FSet.UserItemFolder(aLetter->Id());
    // Joining an empty folder with the name would give a bare relative path, looked up in the
    // current directory.
    return folder.empty() ? fs::path() : folder / aFileName;
}

TRcResPath* TLetterManager::ImportLetter(const TRcResPath* aResPath, const std::string& aName,
                                         const std::string& aFileName, const fs::path& aPath)
{
    // find_first_not_of gives npos for an empty name as well as for one of blanks only, so both
    // are refused. aFileName must pass IsSafeFileName before it is joined to aPath below.
    if (!aResPath || aResPath->Count() != 1 || !IsFolderId(aResPath->At(0)) || !FSet.UserDb() ||
        aName.find_first_not_of(" \t\r\n") == std::string::npos || !IsSafeFileName(aFileName))
        return nullptr;
    std::error_code ec;
    // With the error code, a folder that cannot be examined counts as missing and gives nil
    // instead of raising.
    if (!fs::is_directory(aPath, ec) || !fs::is_regular_file(aPath / aFileName, ec))
        return nullptr;
    TRcPtr<TRcLetter> letter(TSqliteDbLetter::CreateEmptyLetter());
    letter->SetName(aName);
    letter->SetFileName(aFileName);
    // The folder and the row both take their id from this one letter object, so they cannot
    // differ.
    FSet.ImportFolder(aPath, letter->Id(),
                      [&] { TSqliteDbLetter::Save(FSet.UserFetchDb(), LetterType, letter.Get()); });
    // ImportFolder raises on failure, so observers hear of the letter only when folder and row are
    // both in place.
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aResPath));
    return aResPath->Append(letter->ResId());
}

void TLetterManager::DeleteLetter(const TRcResPath* aLetterPath)
{
    if (!IsLetterPath(aLetterPath) || !FSet.UserDb())
        return;
    const std::string id = aLetterPath->At(1)->Id();
    // Only rows of the user set go; a system letter's id names no user row.
    const bool known = FSet.UserDb()->GetTableValue("select count(0) from [Letter] where [id] = ?",
                                                    [&](TSQLiteQueryEx& q) { q.BindStr(1, id); }) > 0;
    // Delete reports 0 even when no row matched, so without this return an unknown id would still
    // have its folder moved away and the observers told.
    if (!known)
        return;
    if (FSet.DeleteWithFolder(id, [&] { return TSqliteDbLetter::Delete(FSet.UserFetchDb(), id); }) == 0)
        FObservable->NotifyChanged(aLetterPath->ParentPath());
}
