#include "Business/Data/SystemSets.h"

#include "Business/Data/DataFiles.h"
#include "Business/Data/Letter.h"
#include "Business/Data/Template.h"
#include "Platform/IniFile.h"

namespace fs = std::filesystem;

namespace systemsets {

namespace {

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
            auto db = MakeRc<TSQLiteDatabase>(part, true);
            auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
            InTransaction(db.Get(), [&] {
                db->ExecSQL(aCreateSql);
                aFill(static_cast<IFetchDb*>(fetch.Get()), db.Get());
                db->ExecSQL("pragma user_version = 1");
            });
            db->ExecScript("PRAGMA journal_mode=DELETE;");
        }
        fs::rename(part, aFile);
    } catch (...) {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(part.string() + suffix, ec);
        throw;
    }
}

} // namespace

void BuildTemplates(const fs::path& aSourceDir, const fs::path& aOutputDir)
{
    const fs::path sourceFolder = aSourceDir / "SysTemplates";
    const fs::path source = sourceFolder / "Templates.ini";
    const fs::path target = aOutputDir / "SysTemplates";
    const TIniFile ini(source);
    Need(fs::is_regular_file(source), source, "", "文件不存在");
    std::error_code ec;
    const bool sameFolder = fs::equivalent(sourceFolder, target, ec);
    WriteDb(target / "Templates.db", TSqliteDbTemplate::CreateTableSql(),
            [&](IFetchDb* aFetch, TSQLiteDatabase* aDb) {
                for (const std::string& id : ini.ReadSections()) {
                    Need(datafiles::IsResourceIdText(id), source, id, "ID无效");
                    auto t = MakeRc<TRcTemplate>(id);
                    t->SetName(ini.ReadString(id, "Name", ""));
                    t->SetLanguage(ini.ReadInteger(id, "Language", -1));
                    t->SetPreviewFileName(ini.ReadString(id, "PreviewFileName", ""));
                    t->SetIndexFileName(ini.ReadString(id, "IndexFileName", ""));
                    const int type = ini.ReadInteger(id, "Type", -1);
                    Need(!t->Name().empty() && type >= 0, source, id, "名称或类型无效");
                    for (const std::string& file : {t->PreviewFileName(), t->IndexFileName()})
                        Need(IsSafeFileName(file) && fs::is_regular_file(sourceFolder / id / file), source,
                             id, "文件无效: " + file);
                    TSqliteDbTemplate::Save(aFetch, type, t.Get());
                    // Shipped templates are protected from deletion.
                    aDb->ExecSQL("update [Template] set [SystemFlag] = 1 where [Id] = ?",
                                 [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
                    if (!sameFolder)
                        datafiles::CopyTree(sourceFolder / id, target / id);
                }
            });
}

void BuildLetters(const fs::path& aSourceDir, const fs::path& aOutputDir)
{
    const fs::path sourceFolder = aSourceDir / "SysLetter";
    const fs::path source = sourceFolder / "Letter.ini";
    const fs::path target = aOutputDir / "SysLetter";
    const TIniFile ini(source);
    Need(fs::is_regular_file(source), source, "", "文件不存在");
    std::error_code ec;
    const bool sameFolder = fs::equivalent(sourceFolder, target, ec);
    WriteDb(target / "Letter.db", TSqliteDbLetter::CreateTableSql(), [&](IFetchDb* aFetch, TSQLiteDatabase*) {
        for (const std::string& id : ini.ReadSections()) {
            Need(datafiles::IsResourceIdText(id), source, id, "ID无效");
            auto letter = MakeRc<TRcLetter>(id);
            letter->SetName(ini.ReadString(id, "Name", ""));
            letter->SetFileName(ini.ReadString(id, "FileName", ""));
            const int type = ini.ReadInteger(id, "Type", LetterType);
            Need(!letter->Name().empty(), source, id, "名称无效");
            Need(IsSafeFileName(letter->FileName()) && fs::is_regular_file(sourceFolder / letter->FileName()),
                 source, id, "文件无效: " + letter->FileName());
            TSqliteDbLetter::Save(aFetch, type, letter.Get());
            if (!sameFolder)
                fs::copy_file(sourceFolder / letter->FileName(), target / letter->FileName(),
                              fs::copy_options::overwrite_existing);
        }
    });
}

} // namespace systemsets
