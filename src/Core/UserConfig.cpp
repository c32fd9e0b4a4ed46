/*
 * Reads and writes single key/value rows of one table in "Accounts.db", and turns stored texts
 * into booleans. Load and InitUserConfigTable go through OpenExisting and do nothing when the file
 * is missing, while Save opens the database directly. Save does not create the table, so
 * InitUserConfigTable has to come first; Load tests for the table itself.
 */
#include "Core/UserConfig.h"

#include "Core/SqliteDb.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <charconv>
#include <system_error>

namespace {

std::filesystem::path DbFile(const std::filesystem::path& aAccountsFolder)
{
    return aAccountsFolder / "Accounts.db";
}

// The shared connection, or nil when the file does not exist (it is not created here).
TRcPtr<TSQLiteDatabase> OpenExisting(const std::filesystem::path& aAccountsFolder)
{
    // With an error code exists does not throw; a failed check returns false and so counts as a
    // missing file.
    std::error_code ec;
    if (!std::filesystem::exists(DbFile(aAccountsFolder), ec))
        return {};
    return TSQLiteDbRegistry::Open(DbFile(aAccountsFolder), false);
}

} // namespace

const char* TSqliteDbUserConfig::CreateTableSql()
{
    // The primary key on [Key] is what lets Save's "replace" overwrite a row instead of adding a
    // second one.
    return "create table [UserConfig] (    [Key] text primary key  , [Value] String)";
}

void TSqliteDbUserConfig::InitUserConfigTable(const std::filesystem::path& aAccountsFolder)
{
    auto db = OpenExisting(aAccountsFolder);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        if (!db->TableExists("UserConfig"))
            db->ExecSQL(CreateTableSql());
    });
}

TRcUserConfig* TSqliteDbUserConfig::Load(const std::filesystem::path& aAccountsFolder, const std::string& aKey)
{
    auto db = OpenExisting(aAccountsFolder);
    if (!db || !db->TableExists("UserConfig"))
        return nullptr;
    auto table = db->GetTable("select [Key],[Value]  from [UserConfig] where [Key] = ?",
                              [&](TSQLiteQueryEx& q) { q.BindStr(1, aKey); });
    if (table.Count() == 0)
        return nullptr;
    return ::CreateAndAutoRelease<TRcUserConfig>(table.FieldAsString(0), table.FieldAsString(1));
}

bool TSqliteDbUserConfig::Save(const std::filesystem::path& aAccountsFolder, const TRcUserConfig* aRow)
{
    if (!aRow)
        throw EInvalidPointer();
    auto db = TSQLiteDbRegistry::Open(DbFile(aAccountsFolder), false);
    InTransaction(db.Get(), [&] {
        TSQLiteQueryEx query(db.Get(), "replace into [UserConfig](   [Key] ,[Value] ) values(   ? , ? )");
        query.BindStr(1, aRow->Key());
        query.BindStr(2, aRow->Value());
        query.Exec();
    });
    return true;
}

// aValue is written only when the result is true, so a caller's default survives an unreadable
// text.
bool TSqliteDbUserConfig::TryStrToBool(const std::string& aText, bool& aValue)
{
    const std::string text = textutil::TrimSpace(aText);
    if (textutil::SameText(text, "True")) {
        aValue = true;
        return true;
    }
    if (textutil::SameText(text, "False")) {
        aValue = false;
        return true;
    }
    double number = 0;
    // The number must use up the whole trimmed text: "-1" gives true and "0.0" gives false, but
    // "12abc" stops at "a" and is refused. from_chars ignores the locale and takes no leading "+".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return false;
    aValue = number != 0;
    return true;
}
