/*
 * Keeps mail templates in two sets, a system one and the user's, each a database plus a folder per
 * template. A call on the manager first checks the shape of the path, turns the folder id into its
 * [Type] number through the template list where a folder matters, and then runs TSqliteDbTemplate
 * on one or both databases. Reads cover both sets; imports and deletions go to the user set alone
 * and notify observers of the parent path once they succeed. AppSystemFlag of a loaded template
 * decides which set's folder its files come from.
 */
#include "Business/Data/Template.h"

#include "Business/Data/DataFiles.h"
#include "Core/ConfigManager.h"

#include <charconv>

namespace fs = std::filesystem;

namespace {

struct TListEntry
{
    std::string Name;
    std::string Caption;
};

// Splits at the first '=' only, so "3=A=B" gives the name "3" and the caption "A=B"; a line
// without '=' is a name with an empty caption. List order and duplicates are kept.
std::vector<TListEntry> EntriesOf(const std::vector<std::string>& aList)
{
    std::vector<TListEntry> entries;
    for (const std::string& line : aList) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            entries.push_back({line, std::string()});
        else
            entries.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return entries;
}

// The root has the same type as an ordinary folder and differs only in its id text, so both are
// tested.
bool IsRootId(const TRcResId* aId)
{
    return aId && aId->IsType(rtTemplateFolder) && aId->Id() == TemplateRootFolderId;
}

// [root, folder] with our root.
bool IsFolderPath(const TRcResPath* aPath)
{
    return IsValidTemplateFolderPath(aPath) && aPath->Count() == 2 && IsRootId(aPath->At(0));
}

bool IsTemplatePath(const TRcResPath* aPath)
{
    return IsValidTemplatePath(aPath) && IsRootId(aPath->At(0));
}

} // namespace

// --- Storage

TRcTemplate* TSqliteDbTemplate::CreateEmptyTemplate()
{
    return ::AutoRelease(new TRcTemplate());
}

std::string TSqliteDbTemplate::CreateTableSql()
{
    return "create table [Template] (    [Id] text primary key  , [Type] integer  , [Language] integer  , "
           "[Name] text  , "
           "[PreviewFileName] text  , [IndexFileName] text  , [SystemFlag] integer  , [Order] integer)";
}

// With aLanguage -1 the language condition is left out of the SQL rather than bound, so type 3
// with -1 returns templates of every language. No match gives an empty list, not nil.
TRcResIdList* TSqliteDbTemplate::GetIds(IFetchDb* aFetchDb, int aType, int aLanguage)
{
    TSQLiteDatabase* db = aFetchDb->GetDb();
    TSQLiteTable rows =
        aLanguage == -1 ? db->GetTable("select [id] from [Template] where [Type] = ?",
                                       [&](TSQLiteQueryEx& q) { q.BindInteger(1, aType); })
                        : db->GetTable("select [id] from [Template] where ([Type] = ?) and ([Language] = ?)",
                                       [&](TSQLiteQueryEx& q) {
                                           q.BindInteger(1, aType);
                                           q.BindInteger(2, aLanguage);
                                       });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    for (; !rows.Eof(); rows.Next())
        ids->Add(MakeRc<TRcResId>(rtTemplate, rows.FieldAsString(0)).Get());
    return ids;
}

TRcTemplate* TSqliteDbTemplate::Load(IFetchDb* aFetchDb, const std::string& aId)
{
    // [Type] is not read, so a loaded template does not know its folder number. AppSystemFlag is
    // not set here either, because this function cannot tell which set the database belongs to.
    TSQLiteTable row =
        aFetchDb->GetDb()->GetTable("select    [Id] , [Language] , [Name], [PreviewFileName], "
                                    "[IndexFileName] , [SystemFlag] from [Template] where [id] = ?",
                                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    if (row.Count() == 0)
        return nullptr;
    auto* t = new TRcTemplate(row.FieldAsString(0));
    t->SetLanguage(row.FieldAsInteger(1));
    t->SetName(row.FieldAsString(2));
    t->SetPreviewFileName(row.FieldAsString(3));
    t->SetIndexFileName(row.FieldAsString(4));
    t->SetSystemFlag(row.FieldAsBoolean(5));
    return ::AutoRelease(t);
}

bool TSqliteDbTemplate::Save(IFetchDb* aFetchDb, int aType, const TRcTemplate* aTemplate)
{
    if (!aTemplate)
        throw EInvalidPointer();
    TSQLiteDatabase* db = aFetchDb->GetDb();
    InTransaction(db, [&] {
        // An existing row with this id is replaced whole: the unnamed [Order] becomes null, and
        // [SystemFlag] is bound as 0 even when the entity's flag is set.
        db->ExecSQL("replace into [Template](   [Id] , [Type], [Language] , [Name], [PreviewFileName], "
                    "[IndexFileName] , "
                    "[SystemFlag]) values(   ? , ?, ? , ?, ?, ? , ? )",
                    [&](TSQLiteQueryEx& q) {
                        q.BindStr(1, aTemplate->Id());
                        q.BindInteger(2, aType);
                        q.BindInteger(3, aTemplate->Language());
                        q.BindStr(4, aTemplate->Name());
                        q.BindStr(5, aTemplate->PreviewFileName());
                        q.BindStr(6, aTemplate->IndexFileName());
                        q.BindInteger(7, 0);
                    });
    });
    return true;
}

int TSqliteDbTemplate::Delete(IFetchDb* aFetchDb, const std::string& aId)
{
    TSQLiteDatabase* db = aFetchDb->GetDb();
    return InTransaction(db, [&] {
        TSQLiteTable row = db->GetTable("select [Id], [SystemFlag] from [Template] where [id] = ?",
                                        [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
        // A missing row and a protected one both give 1, which DeleteTemplate treats as nothing to
        // do rather than as an error.
        if (row.Count() == 0 || row.FieldAsBoolean(1))
            return 1;
        db->ExecSQL("delete from [Template] where ([id] = ?)", [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
        return 0;
    });
}

// --- Folder ids

std::string TTemplateFolderResId::ResIdToCaption(const TRcResId* aResId,
                                                 const std::vector<std::string>& aList)
{
    if (IsRootId(aResId)) {
        TConfigManager* config = TConfigManager::ConfigManager();
        return config ? config->Msg("TemplateFolder") : std::string();
    }
    if (!aResId || !aResId->IsType(rtTemplateFolder))
        return {};
    // With duplicate names the first entry wins, here and in ResIdToSqlTypeInt, so caption and
    // number agree.
    for (const TListEntry& entry : EntriesOf(aList))
        if (entry.Name == aResId->Id())
            return entry.Caption;
    return {};
}

// The folder's number is its entry's name, the same entry its caption comes from: the list need not
// be numbered 1, 2, 3 ... in order.
int TTemplateFolderResId::ResIdToSqlTypeInt(const TRcResId* aResId, const std::vector<std::string>& aList)
{
    if (!aResId || !aResId->IsType(rtTemplateFolder) || IsRootId(aResId))
        return -1;
    for (const TListEntry& entry : EntriesOf(aList)) {
        if (entry.Name != aResId->Id())
            continue;
        int value = -1;
        const auto [end, ec] =
            std::from_chars(entry.Name.data(), entry.Name.data() + entry.Name.size(), value);
        // The whole name has to be a number: "12" gives 12, "12a" stops early at the 'a' and gives
        // -1, and "-3" parses but is refused as negative. Zero is valid.
        return ec == std::errc() && end == entry.Name.data() + entry.Name.size() && value >= 0 ? value : -1;
    }
    return -1;
}

// --- Manager

TTemplateManager::TTemplateManager() : TFileSetManager(rtTemplateFolder, TemplateRootFolderId) {}

fs::path TTemplateManager::SysFolder()
{
    return datafiles::AppPath() / "SysTemplates";
}

fs::path TTemplateManager::UserFolder()
{
    return datafiles::DataPath() / "Templates";
}

TFileSet::TLayout TTemplateManager::Layout() const
{
    return {"Template",    TSqliteDbTemplate::CreateTableSql(), DataVersion(), SysFolder(), UserFolder(),
            "Templates.db"};
}

std::vector<std::string> TTemplateManager::TemplateList() const
{
    // A list given to SetTemplateList wins even when it is empty; the flag tells that apart from
    // no list having been set.
    if (FHasOwnList)
        return FTemplateList;
    TConfigManager* config = TConfigManager::ConfigManager();
    return config ? config->TemplateList() : std::vector<std::string>();
}

TRcResIdList* TTemplateManager::GetTemplateFolders(const TRcResPath* aResPath) const
{
    if (IsEmptyResPath(aResPath)) {
        auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
        ids->Add(FRootPath->At(0));
        return ids;
    }
    if (!aResPath->Equals(FRootPath.Get()))
        return nullptr;
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    for (const TListEntry& entry : EntriesOf(TemplateList()))
        ids->Add(MakeRc<TRcResId>(rtTemplateFolder, entry.Name).Get());
    return ids;
}

std::string TTemplateManager::GetTemplateFolderCaption(const TRcResId* aResId) const
{
    return TTemplateFolderResId::ResIdToCaption(aResId, TemplateList());
}

TRcResIdList* TTemplateManager::GetTemplates(const TRcResPath* aResPath, int aLanguage) const
{
    if (!IsFolderPath(aResPath) || !FSet.UserDb())
        return nullptr;
    const int type = TTemplateFolderResId::ResIdToSqlTypeInt(aResPath->At(1), TemplateList());
    if (type == -1)
        return nullptr;
    return IdsOfBothSets(
        [&](IFetchDb* aFetchDb) { return TSqliteDbTemplate::GetIds(aFetchDb, type, aLanguage); });
}

TRcTemplate* TTemplateManager::GetTemplate(const TRcResPath* aResPath) const
{
    if (!IsTemplatePath(aResPath))
        return nullptr;
    // Only the last id is looked up; the folder in the path is not compared with the row's [Type].
    const std::string& id = aResPath->At(2)->Id();
    return LoadFromEitherSet([&](IFetchDb* aFetchDb) { return TSqliteDbTemplate::Load(aFetchDb, id); });
}

TRcTemplate* TTemplateManager::BuildTemplateInstance(const TRcResPath* aResPath, const fs::path& aPath) const
{
    TRcTemplate* t = GetTemplate(aResPath);
    if (!t)
        return nullptr;
    // AppSystemFlag says which set the row was read from, whereas SystemFlag is just a column of
    // the row, so only the former can pick the folder.
    const fs::path folder = t->AppSystemFlag() ? FSet.SysItemFolder(t->Id()) : FSet.UserItemFolder(t->Id());
    if (folder.empty())
        throw EQuendleError("模板ID无效: " + t->Id());
    datafiles::CopyTree(folder, aPath);
    return t;
}

fs::path TTemplateManager::FetchTemplateFullFileName(const TRcTemplate* aTemplate,
                                                     const std::string& aFileName) const
{
    // Accepts one plain file name only, as it is appended to the folder as it stands. Whether the
    // file exists is not tested, so a non-empty result is no proof of it.
    if (!aTemplate || aFileName.empty() || !IsSafeFileName(aFileName))
        return {};
    const fs::path folder = aTemplate->AppSystemFlag() ? FSet.SysItemFolder(aTemplate->Id())
                                                       : FSet.UserItemFolder(aTemplate->Id());
    return folder.empty() ? fs::path() : folder / aFileName;
}

TRcResPath* TTemplateManager::ImportTemplate(const fs::path& aFolderPath, const std::string& aName,
                                             const std::string& aPreViewFileName,
                                             const std::string& aIndexFileName, const TRcResPath* aPath,
                                             int aLanguage)
{
    // The refusals come before the first change, so a nil result leaves database, folders and
    // observers untouched. A name of only spaces, tabs and line breaks counts as empty, because
    // find_first_not_of returns npos for it.
    if (!IsFolderPath(aPath) || aName.find_first_not_of(" \t\r\n") == std::string::npos || !FSet.UserDb())
        return nullptr;
    std::error_code ec;
    if (!IsSafeFileName(aIndexFileName) || !IsSafeFileName(aPreViewFileName) ||
        !fs::is_directory(aFolderPath, ec) || !fs::is_regular_file(aFolderPath / aIndexFileName, ec) ||
        !fs::is_regular_file(aFolderPath / aPreViewFileName, ec))
        return nullptr;
    const int type = TTemplateFolderResId::ResIdToSqlTypeInt(aPath->At(1), TemplateList());
    if (type == -1)
        return nullptr;
    TRcPtr<TRcTemplate> t(TSqliteDbTemplate::CreateEmptyTemplate());
    t->SetName(aName);
    t->SetLanguage(aLanguage);
    t->SetPreviewFileName(aPreViewFileName);
    t->SetIndexFileName(aIndexFileName);
    t->SetSystemFlag(false);
    // Row and folder share the template's id, the link by which the other methods find the files.
    // The row is saved from within ImportFolder, and observers are told only after it returns, so
    // a throw sends no notice.
    FSet.ImportFolder(aFolderPath, t->Id(),
                      [&] { TSqliteDbTemplate::Save(FSet.UserFetchDb(), type, t.Get()); });
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aPath));
    return aPath->Append(t->ResId());
}

void TTemplateManager::DeleteTemplate(const TRcResPath* aTemplatePath)
{
    if (!IsTemplatePath(aTemplatePath) || !FSet.UserDb())
        return;
    const std::string id = aTemplatePath->At(2)->Id();
    // Delete gets the user database only, so an id held by the system set alone finds no row and
    // gives 1.
    const int result =
        FSet.DeleteWithFolder(id, [&] { return TSqliteDbTemplate::Delete(FSet.UserFetchDb(), id); });
    // Only 0 sends a notice. Delete itself returns just 0 or 1, so a 2 comes from DeleteWithFolder
    // and is passed over silently, while other values raise.
    if (result == 0)
        FObservable->NotifyChanged(aTemplatePath->ParentPath());
    else if (result != 1 && result != 2)
        throw EQuendleError("删除模板不成功");
}
