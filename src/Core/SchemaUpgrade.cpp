/*
 * Upgrades a data folder in a fixed order: the account list, the databases of the listed accounts,
 * the product database, then the marker file that lets later starts skip the work. The steps that
 * add tables, columns and indexes compare a list of SQL statements with what the database reports
 * and run those whose result is absent, so an upgrade that was cut short can be repeated. Steps
 * commit separately: a failure undoes its own step and leaves the earlier ones in place. Tables
 * must be created before columns and indexes are added, because the latter two skip a table that
 * does not exist.
 */
#include "Core/SchemaUpgrade.h"

#include "Core/ConfigManager.h"
#include "Core/DbSchema.h"
#include "Core/Log.h"
#include "Core/UserConfig.h"
#include "Platform/DateTime.h"
#include "Platform/TextUtil.h"

#include <fstream>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

const char* const UpgradeFailed = "数据升级失败";

// Takes at most one bracket off each end, independently, so "[Mail]" and "Mail" both give "Mail"
// and can be compared with the bare names SQLite reports.
std::string StripBrackets(std::string aName)
{
    if (!aName.empty() && aName.front() == '[')
        aName.erase(0, 1);
    if (!aName.empty() && aName.back() == ']')
        aName.pop_back();
    return aName;
}

// Returns "" when only spaces follow aFrom. aFrom may equal the length of the text, but beyond it
// substr raises std::out_of_range.
std::string FirstWord(const std::string& aText, std::size_t aFrom)
{
    while (aFrom < aText.size() && textutil::IsSpace(aText[aFrom]))
        ++aFrom;
    std::size_t end = aFrom;
    while (end < aText.size() && !textutil::IsSpace(aText[end]))
        ++end;
    return aText.substr(aFrom, end - aFrom);
}

// Names of one column of a PRAGMA over the table, lower-cased.
std::unordered_set<std::string> PragmaNames(TSQLiteDatabase* aDb, const char* aPragma, const std::string& aTable)
{
    // The table name is one of the fixed names of the layout, never data.
    TSQLiteTable table = aDb->GetTable(std::string("PRAGMA ") + aPragma + "([" + StripBrackets(aTable) + "])");
    std::unordered_set<std::string> names;
    const int nameColumn = 1; // table_info: cid, name, ...; index_list: seq, name, ...
    for (; !table.Eof(); table.Next())
        names.insert(textutil::Lower(table.FieldAsString(nameColumn)));
    return names;
}

// Puts the place and the cause in the log and raises only the fixed text, so whoever catches it
// has to look in the log for details. Being noreturn, it lets a function that returns a value end
// its catch block here.
[[noreturn]] void RaiseUpgradeFailed(const std::string& aWhere, const std::exception& aError)
{
    TLog::O(lolError, "{}: {}: {}", UpgradeFailed, aWhere, aError.what());
    throw EQuendleError(UpgradeFailed);
}

// The shared body of the column and index steps: aPragma lists what the table has, aNameOf
// extracts from a statement the name it would add. The public callers check first that the table
// exists.
template <class NameOf>
void AddIfMissing(TSQLiteDatabase* aDb, const std::string& aTable, const std::vector<std::string>& aStatements,
                  const char* aPragma, NameOf aNameOf)
{
    try {
        InTransaction(aDb, [&] {
            // Read once, in the same transaction as the changes. The set is not updated while
            // statements run, so a list that adds one name twice would fail on the second
            // statement and undo the first.
            const std::unordered_set<std::string> existing = PragmaNames(aDb, aPragma, aTable);
            for (const std::string& statement : aStatements)
                if (!existing.count(textutil::Lower(aNameOf(statement))))
                    aDb->ExecSQL(statement);
        });
    } catch (const std::exception& e) {
        RaiseUpgradeFailed(aTable, e);
    }
}

// Creates each missing table of the list in one transaction.
void CreateMissingTables(TSQLiteDatabase* aDb, const std::vector<DbSchema::TTableDef>& aTables)
{
    try {
        InTransaction(aDb, [&] {
            for (const DbSchema::TTableDef& table : aTables)
                if (!SchemaTableExists(aDb, table.Name))
                    aDb->ExecSQL(table.CreateSql);
        });
    } catch (const std::exception& e) {
        RaiseUpgradeFailed("create tables", e);
    }
}

void AddColumns(TSQLiteDatabase* aDb, const std::string& aTable)
{
    AddColumnsIfMissing(aDb, aTable, DbSchema::UpgradeColumns(aTable));
}

void AddIndexes(TSQLiteDatabase* aDb, const std::string& aTable)
{
    AddIndexesIfMissing(aDb, aTable, DbSchema::UpgradeIndexes(aTable));
}

// The connection of a file for the upgrade: the shared one when it is already open, else a private
// one that closes when the upgrade of that file is done.
TRcPtr<TSQLiteDatabase> OpenForUpgrade(const fs::path& aFile)
{
    if (TRcPtr<TSQLiteDatabase> open = TSQLiteDbRegistry::Find(aFile))
        return open;
    // False means a file that does not exist raises instead of becoming a new, empty database.
    return MakeRc<TSQLiteDatabase>(aFile, false);
}

// Accounts.db: its own tables, then the ids of the accounts not marked deleted.
std::vector<std::string> UpgradeAccountsDb(const fs::path& aFile)
{
    TRcPtr<TSQLiteDatabase> db = OpenForUpgrade(aFile);
    // Each table gets its own transaction, and errors here reach the caller as the database's own,
    // not as UpgradeFailed.
    for (const DbSchema::TTableDef& table :
         std::vector<DbSchema::TTableDef>{{"UserConfig", TSqliteDbUserConfig::CreateTableSql()},
                                          {"Secretary", DbSchema::SecretaryTableSql}}) {
        if (!SchemaTableExists(db.Get(), table.Name))
            InTransaction(db.Get(), [&] { db->ExecSQL(table.CreateSql); });
    }
    AddColumns(db.Get(), "Secretary");

    std::vector<std::string> ids;
    if (!SchemaTableExists(db.Get(), "Account"))
        return ids;
    // The id is taken by position from "Select *", so it has to remain the first column of
    // Account. The bound 0 selects the accounts not marked deleted.
    TSQLiteTable rows = db->GetTable("Select * from [Account] where [Delete]= ? ",
                                     [](TSQLiteQueryEx& aQuery) { aQuery.BindInteger(1, 0); });
    for (; !rows.Eof(); rows.Next())
        ids.push_back(rows.FieldAsString(0));
    return ids;
}

// Creating the tables comes first so that the loop finds all three; a table that already existed
// gets just the columns and indexes it lacks.
void UpgradeProductDb(const fs::path& aFile)
{
    TRcPtr<TSQLiteDatabase> db = OpenForUpgrade(aFile);
    CreateMissingTables(db.Get(), {{"ProductGroup", DbSchema::UpgradeProductGroupTableSql},
                                   {"Product", DbSchema::ProductTableSql},
                                   {"ProductImage", DbSchema::ProductImageTableSql}});
    for (const char* table : {"ProductGroup", "Product", "ProductImage"}) {
        AddColumns(db.Get(), table);
        AddIndexes(db.Get(), table);
    }
}

// Whether aTable is there to upgrade; a failing look-up fails the upgrade of that table.
bool UpgradedTableExists(TSQLiteDatabase* aDb, const std::string& aTable)
{
    try {
        return SchemaTableExists(aDb, aTable);
    } catch (const std::exception& e) {
        RaiseUpgradeFailed(aTable, e);
    }
}

} // namespace

// For "Alter Table [Mail] Add [Size] integer" the search stops at the space before Add; skipping
// the 5 characters of " Add " leaves "[Size] integer", which gives "Size". The search is
// case-sensitive, so statements have to spell the word exactly so.
std::string ColumnNameOfAddStatement(const std::string& aStatement)
{
    const std::size_t at = aStatement.find(" Add ");
    if (at == std::string::npos)
        return {};
    return StripBrackets(FirstWord(aStatement, at + 5));
}

// "Create Index [IX] ON [Mail]" loses the 12 characters of "create index", and the first word of
// the rest gives "IX". Without that exact phrase the first word of the whole statement is
// returned, so statements must keep to the plain form.
std::string IndexNameOfCreateStatement(const std::string& aStatement)
{
    std::string rest = aStatement;
    const std::size_t at = textutil::Lower(rest).find("create index");
    if (at != std::string::npos)
        rest.erase(at, 12);
    return StripBrackets(FirstWord(rest, 0));
}

// Unlike TSQLiteDatabase::TableExists, which compares the name exactly, this ignores the case of
// ASCII letters. Views do not count, since the type has to be "table".
bool SchemaTableExists(TSQLiteDatabase* aDb, std::string_view aName)
{
    const std::string name = StripBrackets(std::string(aName));
    return aDb->GetTableValue("select count(*) from sqlite_master where (type = ?) and (name = ? collate nocase)",
                              [&](TSQLiteQueryEx& aQuery) {
                                  aQuery.BindStr(1, "table");
                                  aQuery.BindStr(2, name);
                              }) > 0;
}

void AddColumnsIfMissing(TSQLiteDatabase* aDb, const std::string& aTable, const std::vector<std::string>& aStatements)
{
    if (UpgradedTableExists(aDb, aTable))
        AddIfMissing(aDb, aTable, aStatements, "table_info", ColumnNameOfAddStatement);
}

void AddIndexesIfMissing(TSQLiteDatabase* aDb, const std::string& aTable, const std::vector<std::string>& aStatements)
{
    if (UpgradedTableExists(aDb, aTable))
        AddIfMissing(aDb, aTable, aStatements, "index_list", IndexNameOfCreateStatement);
}

// Safe to repeat on a database that is partly or fully upgraded: the structural steps look before
// they add, and the time stamps go only to cards whose CreateTime is still null.
void UpgradeAccountDataBase(TSQLiteDatabase* aDb)
{
    // A: the tables later versions added.
    CreateMissingTables(aDb, DbSchema::AccountDbUpgradeTables());

    // B: the mail store.
    for (const char* table : {"Mail", "MailComplex", "MailComplexFile", "MailHeader"})
        AddColumns(aDb, table);
    AddIndexes(aDb, "Mail");
    AddIndexes(aDb, "MailComplexFile");

    // C: the address book, and time stamps for cards that never had one.
    AddColumns(aDb, "AddresBook");
    AddColumns(aDb, "AddresBookGroup");
    if (SchemaTableExists(aDb, "AddresBook")) {
        try {
            // Read once, so the cards stamped in this pass share one time and their CreateTime
            // equals their ModifiedTime. The columns were brought up to date just above, before
            // this statement names them.
            const double now = NowLocal();
            InTransaction(aDb, [&] {
                aDb->ExecSQL("Update[AddresBook] set CreateTime = ? ,ModifiedTime=? where createtime is null",
                             [now](TSQLiteQueryEx& aQuery) {
                                 aQuery.BindDouble(1, now);
                                 aQuery.BindDouble(2, now);
                             });
            });
        } catch (const std::exception& e) {
            RaiseUpgradeFailed("AddresBook", e);
        }
    }

    // D: the rest.
    AddColumns(aDb, "NameList");
    AddColumns(aDb, "Sign");
    AddColumns(aDb, "Conversation");
    AddIndexes(aDb, "Conversation");
    AddIndexes(aDb, "ConversationItem");
    AddColumns(aDb, "ConversationItem");
    AddColumns(aDb, "promoteTemplate");
    AddColumns(aDb, "promoteTemplateitem");
    AddIndexes(aDb, "promoteTemplateItem");
    AddColumns(aDb, "promoteTemplateitemImage");
    AddIndexes(aDb, "promoteTemplateItemImage");
    // The hidden halves of translation pairs belong to the translation folder (code 7).
    if (SchemaTableExists(aDb, "Mail"))
        aDb->ExecSQL("update [Mail] set Type= 7 where id in (select [MorvekUid] from [Mail] where [MorvekUid]<>\"\")");
}

// For callers that can go on with a partly upgraded database; steps committed before the failure
// stay.
bool UpdateAccountDataBase(TSQLiteDatabase* aDb)
{
    try {
        UpgradeAccountDataBase(aDb);
        return true;
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "账户数据库升级没有完成: {}: {}", aDb->FileName().string(), e.what());
        return false;
    }
}

bool UpdateAllDataBases(const fs::path& aDataPath)
{
    const fs::path marker = aDataPath / SchemaUpgradeMarkerFileName;
    if (fs::exists(marker))
        return true;

    const fs::path accountsDb = aDataPath / "Accounts" / "Accounts.db";
    std::vector<std::string> ids;
    if (fs::exists(accountsDb))
        ids = UpgradeAccountsDb(accountsDb);
    // No marker is written on this way out, so the next start looks again, and the product
    // database is left for a start that finds an account.
    if (ids.empty())
        return true;

    for (const std::string& id : ids) {
        // Ids come from our own table, but they name a folder: refuse anything that is not one
        // plain path component.
        if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
            id.find('\\') != std::string::npos)
            continue;
        const fs::path accountDb = aDataPath / "Accounts" / id / "Account.db";
        if (!fs::exists(accountDb))
            continue;
        // The first account that fails ends the whole upgrade. The log entry adds the file name,
        // which the exception need not carry; accounts already done are simply checked again next
        // time.
        try {
            TRcPtr<TSQLiteDatabase> db = OpenForUpgrade(accountDb);
            UpgradeAccountDataBase(db.Get());
        } catch (const std::exception& e) {
            TLog::O(lolError, "数据升级失败: {}: {}", accountDb.string(), e.what());
            throw;
        }
    }

    const fs::path productDb = aDataPath / "Product" / "Product.db";
    if (fs::exists(productDb))
        UpgradeProductDb(productDb);

    // Written last, because its presence makes later starts return at once. The file stays empty:
    // only its existence is tested.
    std::ofstream file(marker, std::ios::binary | std::ios::trunc);
    if (!file)
        throw EQuendleError(UpgradeFailed);
    return true;
}

// Raises when the configuration manager has not been built yet, so it has to run after that step
// of the start-up.
bool UpdateAllDataBases()
{
    TConfigManager* config = TConfigManager::ConfigManager();
    if (!config)
        throw EQuendleError(UpgradeFailed);
    return UpdateAllDataBases(config->DataPath());
}
