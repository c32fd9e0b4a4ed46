#include "Core/SchemaUpgrade.h"

#include "Core/DbSchema.h"
#include "Core/SqliteRaw.h"
#include "Platform/DateTime.h"

#include <fstream>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

const char* const UpgradeFailed = "数据升级失败";

std::string Lower(std::string aText)
{
    for (char& c : aText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return aText;
}

std::string StripBrackets(std::string aName)
{
    if (!aName.empty() && aName.front() == '[')
        aName.erase(0, 1);
    if (!aName.empty() && aName.back() == ']')
        aName.pop_back();
    return aName;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string FirstWord(const std::string& aText, std::size_t aFrom)
{
    while (aFrom < aText.size() && IsBlank(aText[aFrom]))
        ++aFrom;
    std::size_t end = aFrom;
    while (end < aText.size() && !IsBlank(aText[end]))
        ++end;
    return aText.substr(aFrom, end - aFrom);
}

// Names of one column of a PRAGMA over the table, lower-cased.
std::unordered_set<std::string> PragmaNames(sqlite3* aDb, const char* aPragma, const std::string& aTable)
{
    // The table name is one of the fixed names of the layout, never data.
    TSqliteStatement query(aDb, std::string("PRAGMA ") + aPragma + "([" + StripBrackets(aTable) + "])");
    std::unordered_set<std::string> names;
    const int nameColumn = 1; // table_info: cid, name, ...; index_list: seq, name, ...
    while (query.Step())
        names.insert(Lower(query.ColumnText(nameColumn)));
    return names;
}

template <class NameOf>
void AddIfMissing(sqlite3* aDb, const std::string& aTable, const std::vector<std::string>& aStatements,
                  const char* aPragma, NameOf aNameOf)
{
    try {
        TSqliteTransaction transaction(aDb);
        const std::unordered_set<std::string> existing = PragmaNames(aDb, aPragma, aTable);
        for (const std::string& statement : aStatements)
            if (!existing.count(Lower(aNameOf(statement))))
                SqliteExec(aDb, statement);
        transaction.Commit();
    } catch (const std::exception&) {
        throw EQuendleError(UpgradeFailed);
    }
}

// Creates each missing table of the list in one transaction.
void CreateMissingTables(sqlite3* aDb, const std::vector<DbSchema::TTableDef>& aTables)
{
    try {
        TSqliteTransaction transaction(aDb);
        for (const DbSchema::TTableDef& table : aTables)
            if (!SqliteTableExists(aDb, table.Name))
                SqliteExec(aDb, table.CreateSql);
        transaction.Commit();
    } catch (const std::exception&) {
        throw EQuendleError(UpgradeFailed);
    }
}

void AddColumns(sqlite3* aDb, const std::string& aTable)
{
    AddColumnsIfMissing(aDb, aTable, DbSchema::UpgradeColumns(aTable));
}

void AddIndexes(sqlite3* aDb, const std::string& aTable)
{
    AddIndexesIfMissing(aDb, aTable, DbSchema::UpgradeIndexes(aTable));
}

// Accounts.db: its own tables, then the ids of the accounts not marked deleted.
std::vector<std::string> UpgradeAccountsDb(const fs::path& aFile)
{
    TSqliteConnection db(aFile.string(), false);
    for (const DbSchema::TTableDef& table : std::vector<DbSchema::TTableDef>{
             {"UserConfig", DbSchema::UserConfigTableSql}, {"Secretary", DbSchema::SecretaryTableSql}}) {
        if (SqliteTableExists(db, table.Name))
            continue;
        TSqliteTransaction transaction(db);
        SqliteExec(db, table.CreateSql);
        transaction.Commit();
    }
    AddColumns(db, "Secretary");

    std::vector<std::string> ids;
    if (!SqliteTableExists(db, "Account"))
        return ids;
    TSqliteStatement query(db, "Select * from [Account] where [Delete]= ? ");
    query.BindInteger(1, 0);
    while (query.Step())
        ids.push_back(query.ColumnText(0));
    return ids;
}

void UpgradeProductDb(const fs::path& aFile)
{
    TSqliteConnection db(aFile.string(), false);
    CreateMissingTables(db, {{"ProductGroup", DbSchema::UpgradeProductGroupTableSql},
                             {"Product", DbSchema::ProductTableSql},
                             {"ProductImage", DbSchema::ProductImageTableSql}});
    for (const char* table : {"ProductGroup", "Product", "ProductImage"}) {
        AddColumns(db, table);
        AddIndexes(db, table);
    }
}

} // namespace

std::string ColumnNameOfAddStatement(const std::string& aStatement)
{
    const std::size_t at = aStatement.find(" Add ");
    if (at == std::string::npos)
        return {};
    return StripBrackets(FirstWord(aStatement, at + 5));
}

std::string IndexNameOfCreateStatement(const std::string& aStatement)
{
    std::string rest = aStatement;
    const std::size_t at = Lower(rest).find("create index");
    if (at != std::string::npos)
        rest.erase(at, 12);
    return StripBrackets(FirstWord(rest, 0));
}

void AddColumnsIfMissing(sqlite3* aDb, const std::string& aTable, const std::vector<std::string>& aStatements)
{
    bool exists = false;
    try {
        exists = SqliteTableExists(aDb, aTable);
    } catch (const std::exception&) {
        throw EQuendleError(UpgradeFailed);
    }
    if (exists)
        AddIfMissing(aDb, aTable, aStatements, "table_info", ColumnNameOfAddStatement);
}

void AddIndexesIfMissing(sqlite3* aDb, const std::string& aTable, const std::vector<std::string>& aStatements)
{
    bool exists = false;
    try {
        exists = SqliteTableExists(aDb, aTable);
    } catch (const std::exception&) {
        throw EQuendleError(UpgradeFailed);
    }
    if (exists)
        AddIfMissing(aDb, aTable, aStatements, "index_list", IndexNameOfCreateStatement);
}

void UpgradeAccountDataBase(sqlite3* aDb)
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
    if (SqliteTableExists(aDb, "AddresBook")) {
        try {
            TSqliteTransaction transaction(aDb);
            const double now = NowLocal();
            TSqliteStatement update(aDb, "Update[AddresBook] set CreateTime = ? ,ModifiedTime=? where createtime is null");
            update.BindDouble(1, now).BindDouble(2, now).Exec();
            transaction.Commit();
        } catch (const std::exception&) {
            throw EQuendleError(UpgradeFailed);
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
    if (SqliteTableExists(aDb, "Mail"))
        SqliteExec(aDb, "update [Mail] set Type= 7 where id in (select [MorvekUid] from [Mail] where [MorvekUid]<>\"\")");
}

bool UpdateAccountDataBase(sqlite3* aDb)
{
    try {
        UpgradeAccountDataBase(aDb);
        return true;
    } catch (const std::exception&) {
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
        TSqliteConnection db(accountDb.string(), false);
        UpgradeAccountDataBase(db);
    }

    const fs::path productDb = aDataPath / "Product" / "Product.db";
    if (fs::exists(productDb))
        UpgradeProductDb(productDb);

    std::ofstream file(marker, std::ios::binary | std::ios::trunc);
    if (!file)
        throw EQuendleError(UpgradeFailed);
    return true;
}
