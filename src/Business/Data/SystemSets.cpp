/*
 * Builds the two shipped sets, templates and letters, as databases plus copied files, from ini
 * files with one section per entry. BuildTemplates and BuildLetters each hand BuildSet a lambda
 * for one entry; BuildSet works out the folders and checks the ids, and WriteDb runs the lambda
 * for the sections inside one transaction on a temporary database. The first invalid entry throws
 * through all of them, so the finished database is put in place only if every entry passed.
 */
#include "Business/Data/SystemSets.h"

#include "Business/Data/DataFiles.h"
#include "Business/Data/Letter.h"
#include "Business/Data/Template.h"
#include "Platform/IniFile.h"

namespace fs = std::filesystem;

namespace systemsets {

namespace {

// When an entry fails, the throw reaches the catch block of WriteDb, which removes the partial
// database, so a check needs no cleanup of its own.
void Need(bool aCondition, const fs::path& aSource, const std::string& aSection, const std::string& aWhat)
{
    if (!aCondition)
        throw EQuendleError(fmt::format("{}: [{}]: {}", aSource.string(), aSection, aWhat));
}

// A new database at a temporary name, filled by aFill, then put in place.
template <class F> void WriteDb(const fs::path& aFile, const std::string& aCreateSql, F&& aFill)
{
    fs::create_directories(aFile.parent_path());
    const fs::path part = datafiles::PartName(aFile);
    try {
        {
            // This block ends before the rename so that both handles are released by then; the
            // sidecar files of a connection still open would not move along with the database.
            auto db = MakeRc<TSQLiteDatabase>(part, true);
            auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
            InTransaction(db.Get(), [&] {
                db->ExecSQL(aCreateSql);
                aFill(static_cast<IFetchDb*>(fetch.Get()), db.Get());
                db->ExecSQL("pragma user_version = 1");
            });
            // Run after the transaction, since SQLite does not switch into or out of WAL inside
            // one. Leaving WAL also folds its content into the main file, the only one that is
            // renamed.
            db->ExecScript("PRAGMA journal_mode=DELETE;");
        }
        fs::rename(part, aFile);
    } catch (...) {
        std::error_code ec;
        // The empty suffix is the database itself. Removal failures land in ec, so the original
        // exception is the one that goes on to the caller.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(part.string() + suffix, ec);
        throw;
    }
}

// Where one system set is read from and written to.
struct TSetSource
{
    fs::path SourceFolder;
    fs::path Ini;
    fs::path Target;
    // Sources already in place: the files are not copied onto themselves.
    bool SameFolder = false;
};

// One system set: <aSourceDir>/<aFolder>/<aIniName> has a section per entry, named by its
// resource id; aEntry(set, ini, id, fetch, db) checks one entry, stores its row in
// <aOutputDir>/<aFolder>/<aDbName> and copies its files.
template <class F>
void BuildSet(const fs::path& aSourceDir, const fs::path& aOutputDir, const char* aFolder,
              const char* aIniName, const char* aDbName, const std::string& aCreateSql, F&& aEntry)
{
    TSetSource set;
    set.SourceFolder = aSourceDir / aFolder;
    set.Ini = set.SourceFolder / aIniName;
    set.Target = aOutputDir / aFolder;
    const TIniFile ini(set.Ini);
    Need(fs::is_regular_file(set.Ini), set.Ini, "", "文件不存在");
    std::error_code ec;
    // A target that does not exist yet gives false here, through ec, and the files are copied;
    // WriteDb creates the folder only afterwards.
    set.SameFolder = fs::equivalent(set.SourceFolder, set.Target, ec);
    WriteDb(set.Target / aDbName, aCreateSql, [&](IFetchDb* aFetch, TSQLiteDatabase* aDb) {
        for (const std::string& id : ini.ReadSections()) {
            Need(datafiles::IsResourceIdText(id), set.Ini, id, "ID无效");
            aEntry(set, ini, id, aFetch, aDb);
        }
    });
}

} // namespace

void BuildTemplates(const fs::path& aSourceDir, const fs::path& aOutputDir)
{
    BuildSet(aSourceDir, aOutputDir, "SysTemplates", "Templates.ini", "Templates.db",
             TSqliteDbTemplate::CreateTableSql(),
             [](const TSetSource& aSet, const TIniFile& aIni, const std::string& aId, IFetchDb* aFetch,
                TSQLiteDatabase* aDb) {
                 auto t = MakeRc<TRcTemplate>(aId);
                 t->SetName(aIni.ReadString(aId, "Name", ""));
                 t->SetLanguage(aIni.ReadInteger(aId, "Language", -1));
                 t->SetPreviewFileName(aIni.ReadString(aId, "PreviewFileName", ""));
                 t->SetIndexFileName(aIni.ReadString(aId, "IndexFileName", ""));
                 // A missing Type reads as -1 and fails the check below, while a missing Language
                 // is stored as -1, which GetIds returns only when no language is asked for.
                 const int type = aIni.ReadInteger(aId, "Type", -1);
                 Need(!t->Name().empty() && type >= 0, aSet.Ini, aId, "名称或类型无效");
                 for (const std::string& file : {t->PreviewFileName(), t->IndexFileName()})
                     Need(IsSafeFileName(file) && fs::is_regular_file(aSet.SourceFolder / aId / file),
                          aSet.Ini, aId, "文件无效: " + file);
                 // Save writes 0 into [SystemFlag] whatever the template holds, so the update has
                 // to come after it.
                 TSqliteDbTemplate::Save(aFetch, type, t.Get());
                 // Shipped templates are protected from deletion.
                 aDb->ExecSQL("update [Template] set [SystemFlag] = 1 where [Id] = ?",
                              [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
                 if (!aSet.SameFolder)
                     datafiles::CopyTree(aSet.SourceFolder / aId, aSet.Target / aId);
             });
}

void BuildLetters(const fs::path& aSourceDir, const fs::path& aOutputDir)
{
    BuildSet(aSourceDir, aOutputDir, "SysLetter", "Letter.ini", "Letter.db",
             TSqliteDbLetter::CreateTableSql(),
             [](const TSetSource& aSet, const TIniFile& aIni, const std::string& aId, IFetchDb* aFetch,
                TSQLiteDatabase*) {
                 auto letter = MakeRc<TRcLetter>(aId);
                 letter->SetName(aIni.ReadString(aId, "Name", ""));
                 letter->SetFileName(aIni.ReadString(aId, "FileName", ""));
                 // Without a Type the entry becomes LetterType instead of being refused as a
                 // template would be. Letter files lie directly in the set's folder, not in one
                 // named by the id.
                 const int type = aIni.ReadInteger(aId, "Type", LetterType);
                 Need(!letter->Name().empty(), aSet.Ini, aId, "名称无效");
                 Need(IsSafeFileName(letter->FileName()) &&
                          fs::is_regular_file(aSet.SourceFolder / letter->FileName()),
                      aSet.Ini, aId, "文件无效: " + letter->FileName());
                 TSqliteDbLetter::Save(aFetch, type, letter.Get());
                 if (!aSet.SameFolder)
                     fs::copy_file(aSet.SourceFolder / letter->FileName(), aSet.Target / letter->FileName(),
                                   fs::copy_options::overwrite_existing);
             });
}

} // namespace systemsets
