#include "Core/DbSchema.h"
#include "Core/SchemaUpgrade.h"
#include "Core/SqliteDb.h"
#include "Core/UserConfig.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// One expected or actual column. Names compare exactly, including case, while types compare
// without case, so "QunFaFlag Varchar(2)" equals "QunFaFlag VARCHAR(2)" but "CreateTime real"
// differs from "createtime real".
struct TColumn
{
    std::string Name;
    std::string Type;
    // PRAGMA table_info shows declared types in upper case; the exact text is checked on the
    // stored create statements.
    bool operator==(const TColumn& aOther) const
    {
        // Takes the string by value because it is lowered in place and then returned.
        auto lower = [](std::string s) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which a plain char may hold.
            for (char& c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        return Name == aOther.Name && lower(Type) == lower(aOther.Type);
    }
};

// Lets the test framework print a column as "Name type" when a comparison fails. It must stay in
// the namespace of TColumn to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& aOut, const TColumn& aColumn)
{
    return aOut << aColumn.Name << " " << aColumn.Type;
}

// "Id text, GroupId text, ..." as the layout lists them.
std::vector<TColumn> ParseColumns(const std::string& aList)
{
    // Splits at commas, then reads the first two words of each part, which also drops the blank
    // after a comma. A type must therefore be one word without a comma: "QunFaFlag Varchar(2)"
    // works. A column without a type, such as "Value" in the Info table, keeps an empty Type,
    // matching what SQLite reports for it.
    std::vector<TColumn> out;
    std::stringstream in(aList);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::stringstream words(item);
        TColumn c;
        words >> c.Name >> c.Type;
        out.push_back(c);
    }
    return out;
}

using TDb = TRcPtr<TSQLiteDatabase>;

// The fixture passes true to make a new file. Tests pass false when they look at a database that
// must already be on disk.
TDb Open(const fs::path& aFile, bool aCreate)
{
    return MakeRc<TSQLiteDatabase>(aFile, aCreate);
}

// Each call gives a new, empty database that exists only as long as its connection, so tests share
// no tables through it.
TDb Memory()
{
    return MakeRc<TSQLiteDatabase>(":memory:", true);
}

std::vector<TColumn> TableInfo(TSQLiteDatabase* aDb, const std::string& aTable)
{
    TSQLiteTable q = aDb->GetTable("PRAGMA table_info([" + aTable + "])");
    std::vector<TColumn> out;
    for (; !q.Eof(); q.Next())
        out.push_back({q.FieldAsString(1), q.FieldAsString(2)});
    return out;
}

// Lists the indexes made by explicit statements, sorted by name. The index SQLite builds for a
// text primary key has no stored SQL and is left out by "sql is not null". The table name is
// matched without case because IndexLists says "promoteTemplateItem" where the table is created as
// "promoteTemplateitem".
std::vector<std::string> IndexNames(TSQLiteDatabase* aDb, const std::string& aTable)
{
    TSQLiteTable q = aDb->GetTable("select name from sqlite_master where type = 'index' and tbl_name = ? collate nocase "
                                   "and sql is not null order by name",
                                   [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, aTable); });
    std::vector<std::string> out;
    for (; !q.Eof(); q.Next())
        out.push_back(q.FieldAsString(0));
    return out;
}

// Index name -> "col[ desc],col..." from PRAGMA index_xinfo.
std::string IndexColumns(TSQLiteDatabase* aDb, const std::string& aIndex)
{
    // Each row describes one index column: field 2 is its name as the table declares it, field 3
    // is nonzero for descending order and field 5 is nonzero for a key column.
    // Mail_Index_Type_Date comes out as "Type,Date desc".
    TSQLiteTable q = aDb->GetTable("PRAGMA index_xinfo([" + aIndex + "])");
    std::string out;
    for (; !q.Eof(); q.Next()) {
        // SQLite appends the rowid to an index as an auxiliary column. Without this check it would
        // show up as an extra entry at the end.
        if (q.FieldAsInt64(5) == 0) // key columns only
            continue;
        if (!out.empty())
            out += ",";
        out += q.FieldAsString(2);
        if (q.FieldAsInt64(3) != 0)
            out += " desc";
    }
    return out;
}

// Returns the first field of the first row, so it serves for reading a single value such as a
// mail's [Type] as well as for count(*). No row gives -1, which keeps a missing record apart from
// a value of 0.
int64_t Count(TSQLiteDatabase* aDb, const std::string& aSql)
{
    TSQLiteTable q = aDb->GetTable(aSql);
    return q.Count() > 0 ? q.FieldAsInt64(0) : -1;
}

// The column lists of the stored layout, table by table, as the upgrade completes them.
const std::map<std::string, std::string> UpgradeColumnLists = {
    {"AddresBook",
     "Id text, GroupId text, LastName text, FirstName text, Company text, Department text, Office text, NickName text, "
     "Email text, CompanyWeb text, CompanyTel text, PrivateTel text, Fax text, CompanyAddr text, ZipCode text, "
     "CountriesRegions text, Languages text, ProductCategory text, CustomerLevel text, NameCard blob, Memo text, "
     "HeadIcon text, QQ text, Birthday text, Relation text, CreateTime real, ModifiedTime real"},
    {"AddresBookGroup", "Id text, Name text, CreateTime real"},
    {"Mail",
     "Id text, Type integer, SorceResId text, SorceType integer, SeenFlag integer, SourceLanguage integer, "
     "TargetLanguage integer, SendReciveState integer, Uid text, MessageId text, From text, To text, Subject text, "
     "Date real, HasAttachmentFlag integer, Size integer, MorvekUid text, QunFaFlag Varchar(2), References Boolean, "
     "ReceiptSend Boolean, MailSummary text, reTranslation varchar(2), UserSecretary Boolean, Secretaryer Boolean, "
     "SecretaryFlag varchar(2), SecretaryedType varchar(2), SecretaryMemo text"},
    {"MailComplex", "Id text, Deleted integer, Promot Boolean"},
    {"MailComplexFile", "Id text, ComplexId text, Deleted integer, Type integer, SortNumber integer, Valid integer, "
                        "ContentId text, FileName text, NeedTranslate integer"},
    {"MailHeader", "uid text, Data real, FromAddress string, Subject string"},
    {"NameList", "Id text, UserID String, Name String, EmailAddr String, Type String"},
    {"Sign", "Id text, SignName text"},
    {"Secretary", "Id text, SecretaryName String, SecretaryEmail String, CreateTime real"},
    {"Conversation", "Id text, Subject String, ConversationType String, LastMailDate real, CreateTime real, "
                     "ModifyTime real, DeleteFlage Boolean"},
    {"ConversationItem", "Id text, Conversationid String, EmailId String, ItemsType String, MailDate real, "
                         "CreateTime real, ModifyTime real, DeleteFlage Boolean"},
    {"promoteTemplate", "Id text, Name text, PromotionContent text, DeleteFlag boolean, CreateTime real, "
                        "ModifiedTime real, DeleteTime real"},
    {"promoteTemplateitem", "Id text, serialNumber integer, promoteTemplateId text, productid text, DeleteFlag boolean, "
                            "CreateTime real, ModifiedTime real, DeleteTime real"},
    {"promoteTemplateitemImage", "Id text, serialNumber integer, promoteTemplateItemId text, productImageId text, "
                                 "CreateTime real, ModifiedTime real, DeleteTime real"},
    {"ProductGroup", "Id text, Name text, ParentId text, CreateTime real, ModifyTime real"},
    {"Product", "Id text, GroupId text, Name text, Model text, Price real, Inventory real, Remarks text, "
                "CreateTime real, ModifiedTime real"},
    {"ProductImage", "Id text, ProductId text, ImageName text, CreateTime real, ModifiedTime real"},
};

// Index name -> its columns, table by table.
const std::map<std::string, std::map<std::string, std::string>> IndexLists = {
    {"Mail",
     {{"Mail_Index_Type", "Type"},
      {"Mail_Index_Date", "Date desc"},
      {"Mail_Index_Uid", "Uid"},
      {"Mail_Index_SeenFlag", "SeenFlag"},
      {"Mail_Index_Subject", "Subject"},
      {"Mail_Index_Size", "Size"},
      {"Mail_Index_SendReciveState", "SendReciveState"},
      {"Mail_Index_MessageId", "MessageId"},
      {"Mail_Index_Type_Date", "Type,Date desc"}}},
    {"MailComplexFile",
     {{"MailComplexFile_Index_ComplexId", "ComplexId"}, {"MailComplexFile_Index_Deleted", "Deleted"}}},
    {"Conversation", {{"Conversation_Index_ConversationType", "ConversationType"}}},
    {"ConversationItem", {{"Conversation_Index_ConversationId", "Conversationid"}}},
    {"promoteTemplateItem",
     {{"promoteTemplateItem_index_promoteTemplateId", "promoteTemplateId"},
      {"promoteTemplateItem_index_productid", "productid"},
      {"promoteTemplateItem_index_serialNumber", "serialNumber"},
      {"promoteTemplateItem_index_CreateTime", "CreateTime"},
      {"promoteTemplateItem_index_DeleteFlag", "DeleteFlag"}}},
    {"promoteTemplateItemImage",
     {{"promoteTemplateItemImage_index_promoteTemplateItemId", "promoteTemplateItemId"},
      {"promoteTemplateItemImage_index_productImageid", "productImageid"},
      {"promoteTemplateItemImage_index_serialNumber", "serialNumber"},
      {"promoteTemplateItemImage_index_CreateTime", "CreateTime"}}},
    {"Product", {{"Product_Index_GroupId", "GroupId"}}},
    {"ProductImage", {{"ProductImage_Index_ProductId", "ProductId"}}},
};

// Runs each create statement and compares three things: the columns in order, the stored SQL text,
// and the primary key.
TEST(DbSchemaTest, CreatedTablesHaveTheStoredColumnsInOrder)
{
    // Holds plain pointers. Those taken with c_str() from UpgradeColumnLists stay valid because
    // that map is constant and outlives the test.
    struct TCase
    {
        const char* Table;
        const char* Sql;
        const char* Columns;
    };
    // A list is written out here where the create statement and the upgrade list differ. Mail
    // creates "Secretaryer text" but upgrades with Boolean, promoteTemplate creates ModifyTime but
    // upgrades with ModifiedTime, and ProductGroup has those two names the other way round. Do not
    // replace these entries with the shared list.
    const TCase cases[] = {
        {"Account", DbSchema::AccountTableSql, "id text, Order integer, Delete Integer"},
        {"UserConfig", TSqliteDbUserConfig::CreateTableSql(), "Key text, Value String"},
        {"Info", DbSchema::InfoTableSql, "Field text, Value"},
        {"Mail", DbSchema::MailTableSql,
         "Id text, Type integer, SorceResId text, SorceType integer, SeenFlag integer, SourceLanguage integer, "
         "TargetLanguage integer, SendReciveState integer, Uid text, MessageId text, From text, To text, Subject text, "
         "Date real, HasAttachmentFlag integer, Size integer, MorvekUid text, QunFaFlag Varchar(2), References Boolean, "
         "ReceiptSend Boolean, MailSummary text, reTranslation varchar(2), UserSecretary Boolean, Secretaryer text, "
         "SecretaryFlag varchar(2), SecretaryedType varchar(2), SecretaryMemo text"},
        {"Sign", DbSchema::SignTableSql, "Id text, SignName text"},
        {"AddresBookGroup", DbSchema::AddresBookGroupTableSql, "Id text, Name text, Createtime real"},
        {"AddresBook", DbSchema::AddresBookTableSql, UpgradeColumnLists.at("AddresBook").c_str()},
        {"NameList", DbSchema::NameListTableSql, UpgradeColumnLists.at("NameList").c_str()},
        {"Secretary", DbSchema::SecretaryTableSql, UpgradeColumnLists.at("Secretary").c_str()},
        {"MailFilter", DbSchema::MailFilterTableSql, "Id text, Filter String"},
        {"MailHeader", DbSchema::MailHeaderTableSql, UpgradeColumnLists.at("MailHeader").c_str()},
        {"Conversation", DbSchema::ConversationTableSql, UpgradeColumnLists.at("Conversation").c_str()},
        {"ConversationItem", DbSchema::ConversationItemTableSql, UpgradeColumnLists.at("ConversationItem").c_str()},
        {"promoteTemplate", DbSchema::PromoteTemplateTableSql,
         "Id text, Name text, PromotionContent text, DeleteFlag Boolean, CreateTime real, ModifyTime real, "
         "DeleteTime real"},
        {"promoteTemplateitem", DbSchema::PromoteTemplateItemTableSql,
         "Id text, serialNumber integer, promoteTemplateId text, productid text, DeleteFlag Boolean, CreateTime real, "
         "ModifiedTime real, DeleteTime real"},
        {"promoteTemplateitemImage", DbSchema::PromoteTemplateItemImageTableSql,
         "Id text, serialNumber integer, promoteTemplateItemId text, productImageid text, CreateTime real, "
         "ModifiedTime real, DeleteTime real"},
        {"ProductGroup", DbSchema::UpgradeProductGroupTableSql,
         "Id text, Name text, ParentId text, CreateTime real, ModifiedTime real"},
        {"Product", DbSchema::ProductTableSql, UpgradeColumnLists.at("Product").c_str()},
        {"ProductImage", DbSchema::ProductImageTableSql, UpgradeColumnLists.at("ProductImage").c_str()},
    };
    // The tables all go into one database, which works because their names are distinct.
    TDb db = Memory();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Table);
        db->ExecSQL(c.Sql);
        EXPECT_EQ(TableInfo(db.Get(), c.Table), ParseColumns(c.Columns));
        TSQLiteTable stored = db->GetTable("select sql from sqlite_master where type = 'table' and name = ?",
                                           [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, c.Table); });
        // Stops the test here if the table was not stored, since the next check reads a field of
        // that row.
        ASSERT_EQ(stored.Count(), 1);
        // SQLite keeps the text after its own upper-case "CREATE TABLE".
        EXPECT_EQ(stored.FieldAsString(0).substr(12), std::string(c.Sql).substr(12)) << "kept verbatim";
        // Field 5 of table_info is the column's position within the primary key, 0 meaning not
        // part of it. The cursor stands on the first row, so 1 says that the first column opens
        // the key.
        TSQLiteTable pk = db->GetTable(std::string("PRAGMA table_info([") + c.Table + "])");
        ASSERT_GT(pk.Count(), 0);
        EXPECT_EQ(pk.FieldAsInt64(5), 1) << "the first column is the primary key";
    }
    EXPECT_EQ(TableInfo(db.Get(), "Mail").size(), 27u);
}

TEST(DbSchemaTest, MailIndexesAreTheOnesOfTheLayout)
{
    TDb db = Memory();
    db->ExecSQL(DbSchema::MailTableSql);
    for (const std::string& sql : DbSchema::MailIndexSqls)
        db->ExecSQL(sql);
    // Comparing whole maps catches a surplus index as well as a missing one or one with other
    // columns or direction.
    std::map<std::string, std::string> found;
    for (const std::string& name : IndexNames(db.Get(), "Mail"))
        found[name] = IndexColumns(db.Get(), name);
    EXPECT_EQ(found, IndexLists.at("Mail"));
}

// Compares the upgrade statements as text, without running them. Their order matters too, because
// columns are added to a table in the order of the list.
TEST(DbSchemaTest, UpgradeListsAreTheStoredOnes)
{
    for (const auto& [table, columns] : UpgradeColumnLists) {
        SCOPED_TRACE(table);
        const std::vector<std::string>& statements = DbSchema::UpgradeColumns(table);
        const std::vector<TColumn> expected = ParseColumns(columns);
        // Must be fatal: the loop below indexes both vectors by the same position.
        ASSERT_EQ(statements.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The AddresBook statements write the column name without brackets, as in "Alter Table
            // [AddresBook] Add QQ text". In the other tables it is bracketed, which names such as
            // From, To and References need because they are SQL keywords.
            const bool bracket = table != "AddresBook";
            const std::string column = bracket ? "[" + expected[i].Name + "]" : expected[i].Name;
            EXPECT_EQ(statements[i], "Alter Table [" + table + "] Add " + column + " " + expected[i].Type);
            // The upgrade decides by this extracted name whether a column is missing, so it has to
            // come out equal for both spellings.
            EXPECT_EQ(ColumnNameOfAddStatement(statements[i]), expected[i].Name);
        }
    }
    for (const auto& [table, indexes] : IndexLists) {
        SCOPED_TRACE(table);
        std::map<std::string, std::string> got;
        for (const std::string& statement : DbSchema::UpgradeIndexes(table)) {
            const std::string name = IndexNameOfCreateStatement(statement);
            // The columns are copied from the expectation, so this map comparison is about names
            // only. An index unknown to IndexLists gets "?" and makes the maps differ, and a
            // missing one leaves its key out.
            got[name] = indexes.count(name) ? indexes.at(name) : "?";
            // Position 0 means that the statement starts with exactly this text, which ties the
            // index to the table it is listed under.
            EXPECT_EQ(statement.find("create index [" + name + "] ON [" + table + "]("), 0u) << statement;
        }
        EXPECT_EQ(got, indexes);
    }
}

// Pins how the two parsers read a statement. Brackets are optional and extra blanks before the
// name are skipped. The column parser needs " Add " in that exact case and otherwise returns an
// empty name, while the index parser accepts "create index" in different cases and does not need
// an ON part.
TEST(SchemaUpgradeTest, NamesAreTakenFromTheStatements)
{
    const std::pair<const char*, const char*> columns[] = {
        {"Alter Table [Mail] Add [SeenFlag] integer", "SeenFlag"},
        {"Alter Table [AddresBook] Add QQ text", "QQ"},
        {"Alter Table [Mail] Add  [Size]   integer", "Size"},
        {"Alter Table [Mail] ADD [Size] integer", ""}, // only the exact " Add " counts
    };
    for (const auto& [statement, name] : columns)
        EXPECT_EQ(ColumnNameOfAddStatement(statement), name) << statement;
    const std::pair<const char*, const char*> indexes[] = {
        {"create index [Mail_Index_Type] ON [Mail]([Type])", "Mail_Index_Type"},
        {"CREATE INDEX  Idx_A ON [T]([a])", "Idx_A"},
        {"Create Index [x]", "x"},
    };
    for (const auto& [statement, name] : indexes)
        EXPECT_EQ(IndexNameOfCreateStatement(statement), name) << statement;
}

TEST(SchemaUpgradeTest, HelpersAddOnlyWhatIsMissingAndRollBackAsAWhole)
{
    TDb db = Memory();
    // The time column is deliberately lower case. SQLite treats "createtime" and "CreateTime" as
    // the same column and would reject a second one, so the helper has to compare names without
    // case and add only B.
    db->ExecSQL("create table [T] ([id] text primary key, [createtime] real)");
    AddColumnsIfMissing(db.Get(), "T",
                        {"Alter Table [T] Add [CreateTime] real", "Alter Table [T] Add [B] text"});
    EXPECT_EQ(TableInfo(db.Get(), "T"),
              (std::vector<TColumn>{{"id", "text"}, {"createtime", "real"}, {"B", "text"}}));

    // A failing statement undoes the whole step.
    try {
        // Names the table "t" although it was created as "T", so the table lookup must ignore case
        // as well. C on its own would succeed. D fails because of the open parenthesis, as SQLite
        // would accept the words before it as a type name.
        AddColumnsIfMissing(db.Get(), "t",
                            {"Alter Table [T] Add [C] text", "Alter Table [T] Add [D] no such syntax ("});
        FAIL() << "no exception";
    } catch (const EQuendleError& e) {
        // Callers get this fixed message as an EQuendleError instead of SQLite's own error text.
        EXPECT_STREQ(e.what(), "数据升级失败");
    }
    // Still id, createtime and B. A fourth column would mean that C had been committed before D
    // failed.
    EXPECT_EQ(TableInfo(db.Get(), "T").size(), 3u);

    // Missing tables are left alone by both helpers.
    EXPECT_NO_THROW(AddColumnsIfMissing(db.Get(), "Nope", {"Alter Table [Nope] Add [X] text"}));
    EXPECT_NO_THROW(AddIndexesIfMissing(db.Get(), "Nope", {"create index [I] ON [Nope]([X])"}));

    // The first call creates the index. The second must recognise it, since SQLite index names
    // ignore case and creating [t_b] would fail, so only the first spelling remains.
    AddIndexesIfMissing(db.Get(), "T", {"create index [T_B] ON [T]([B])"});
    AddIndexesIfMissing(db.Get(), "T", {"create index [t_b] ON [T]([B])"}); // same name in another case
    EXPECT_EQ(IndexNames(db.Get(), "T"), std::vector<std::string>{"T_B"});
}

// A data folder as an older version left it.
class OldDataFolder : public ::testing::Test
{
protected:
    fs::path Data() const { return FDir.Path(); }
    fs::path AccountDb(const std::string& aId) const { return Data() / "Accounts" / aId / "Account.db"; }

    // Writes the account list from pairs of id and deleted flag, numbering the accounts from 1 in
    // the given order. UserConfig is absent and Secretary has only two of its four columns, which
    // gives the upgrade something to complete. Call it once per test, because the create
    // statements fail on a file that already has the tables.
    void MakeAccountsDb(const std::vector<std::pair<std::string, int>>& aAccounts)
    {
        fs::create_directories(Data() / "Accounts");
        TDb db = Open(Data() / "Accounts" / "Accounts.db", true);
        db->ExecSQL(DbSchema::AccountTableSql);
        db->ExecSQL("create table [Secretary] ([Id] text primary key, [SecretaryName] String)");
        int order = 1;
        for (const auto& [id, deleted] : aAccounts) {
            db->ExecSQL("insert into [Account]([id],[Order],[Delete]) values(?,?,?)", [&](TSQLiteQueryEx& aQuery) {
                aQuery.BindStr(1, id);
                aQuery.BindInteger(2, order++);
                aQuery.BindInteger(3, deleted);
            });
        }
    }

    // The oldest account layout: a short [Mail], an address book whose time column is lower case,
    // no header cache, no conversations, no promote templates.
    void MakeOldAccountDb(const std::string& aId)
    {
        fs::create_directories(AccountDb(aId).parent_path());
        TDb db = Open(AccountDb(aId), true);
        db->ExecSQL(DbSchema::InfoTableSql);
        // The inserts below give no column names, so their values depend on these four columns and
        // their order.
        db->ExecSQL("create table [Mail] ([Id] text primary key, [Type] integer, [Subject] text, "
                       "[MorvekUid] text)");
        // Already present under its final name, so the upgrade has to skip this one while adding
        // the other Mail indexes.
        db->ExecSQL("create index [Mail_Index_Type] ON [Mail]([Type])");
        db->ExecSQL("create table [AddresBook] ([Id] text primary key, [GroupId] text, [createtime] real)");
        db->ExecSQL("create table [AddresBookGroup] ([Id] text primary key, [Name] text)");
        db->ExecSQL("create table [MailComplexFile] ([Id] text primary key, [ComplexId] text)");
        // A and B form a pair: A's [MorvekUid] holds B's id and both have type 2. B is the one
        // that an upgrade retypes. C has NULL there and belongs to no pair.
        db->ExecSQL("insert into [Mail] values('A', 2, 'visible', 'B'), ('B', 2, 'hidden', ''), "
                       "('C', 3, 'draft', NULL)");
        // P has no time and must receive one. Q has one that must survive unchanged.
        db->ExecSQL("insert into [AddresBook] values('P', NULL, NULL), ('Q', NULL, 40000.5)");
    }

    // A new fixture object is made for each test, so each one starts with its own folder.
    testsupport::TempDir FDir;
};

// Runs the full upgrade over three kinds of account: ACC1 is live, GONE is flagged as deleted and
// NOFILE is listed without a database file. Neither of the last two may stop the run or keep the
// marker from being written.
TEST_F(OldDataFolder, UpgradeCompletesEveryListedAccountAndWritesTheMarker)
{
    MakeAccountsDb({{"ACC1", 0}, {"GONE", 1}, {"NOFILE", 0}});
    MakeOldAccountDb("ACC1");
    MakeOldAccountDb("GONE");

    ASSERT_TRUE(UpdateAllDataBases(Data()));
    EXPECT_TRUE(fs::exists(Data() / "4.0.1"));
    EXPECT_FALSE(fs::exists(Data() / "Product" / "Product.db")) << "a missing catalogue is not created";
    EXPECT_FALSE(fs::exists(AccountDb("NOFILE")));

    {
        TDb accounts = Open(Data() / "Accounts" / "Accounts.db", false);
        EXPECT_EQ(TableInfo(accounts.Get(), "UserConfig"), ParseColumns("Key text, Value String"));
        EXPECT_EQ(TableInfo(accounts.Get(), "Secretary"),
                  ParseColumns("Id text, SecretaryName String, SecretaryEmail String, CreateTime real"));
    }

    TDb db = Open(AccountDb("ACC1"), false);
    // Old columns keep their place; the missing ones follow in list order.
    std::vector<TColumn> mail = TableInfo(db.Get(), "Mail");
    // Four old columns plus 23 added ones.
    ASSERT_EQ(mail.size(), 27u);
    std::vector<TColumn> expected = ParseColumns(UpgradeColumnLists.at("Mail"));
    // Positions 0, 1, 12 and 16 of the list are Id, Type, Subject and MorvekUid, the columns
    // MakeOldAccountDb creates. SQLite appends added columns at the end, so the expected table is
    // these four followed by the remainder of the list.
    std::vector<TColumn> old = {expected[0], expected[1], expected[12], expected[16]};
    std::vector<TColumn> added;
    for (const TColumn& c : expected)
        if (std::find(old.begin(), old.end(), c) == old.end())
            added.push_back(c);
    old.insert(old.end(), added.begin(), added.end());
    EXPECT_EQ(mail, old);

    for (const char* table : {"MailHeader", "NameList", "Conversation", "ConversationItem", "promoteTemplate",
                              "promoteTemplateitem", "promoteTemplateitemImage", "Sign"})
        EXPECT_TRUE(SchemaTableExists(db.Get(), table)) << table;
    // The table is first created with ModifyTime and ends in DeleteTime. The column list then asks
    // for ModifiedTime, which is a different name, so it is appended last and the table keeps
    // both.
    EXPECT_EQ(TableInfo(db.Get(), "promoteTemplate").back(), (TColumn{"ModifiedTime", "real"}));

    for (const auto& [table, indexes] : IndexLists) {
        // These two tables belong to Product.db, not to an account database.
        if (table == "Product" || table == "ProductImage")
            continue;
        std::map<std::string, std::string> got;
        for (const std::string& name : IndexNames(db.Get(), table))
            got[name] = IndexColumns(db.Get(), name);
        EXPECT_EQ(got, indexes) << table;
    }

    // The lower-case time column was not added twice; cards without a time got one.
    std::vector<TColumn> book = TableInfo(db.Get(), "AddresBook");
    // Three old columns plus 24 added ones. A second CreateTime would make 28, and the check below
    // shows that the lower-case spelling is kept.
    EXPECT_EQ(book.size(), 27u);
    EXPECT_EQ(book[2], (TColumn{"createtime", "real"}));
    EXPECT_EQ(Count(db.Get(), "select count(*) from [AddresBook] where createtime is null"), 0);
    // P gets the same value in both columns, so the two stamps must come from one moment and not
    // from two readings of the clock.
    EXPECT_EQ(
        Count(db.Get(), "select count(*) from [AddresBook] where [Id] = 'P' and ModifiedTime = createtime"),
        1);
    EXPECT_EQ(Count(db.Get(), "select count(*) from [AddresBook] where [Id] = 'Q' and createtime = 40000.5"),
              1);
    EXPECT_EQ(TableInfo(db.Get(), "AddresBookGroup").size(), 3u);

    // The hidden half of the translated pair moved to the translation folder.
    EXPECT_EQ(Count(db.Get(), "select [Type] from [Mail] where [Id] = 'B'"), 7);
    EXPECT_EQ(Count(db.Get(), "select [Type] from [Mail] where [Id] = 'A'"), 2);
    EXPECT_EQ(Count(db.Get(), "select [Type] from [Mail] where [Id] = 'C'"), 3);

    // The account marked deleted was not touched.
    TDb gone = Open(AccountDb("GONE"), false);
    // Still the four columns of the old layout.
    EXPECT_EQ(TableInfo(gone.Get(), "Mail").size(), 4u);
    EXPECT_FALSE(SchemaTableExists(gone.Get(), "MailHeader"));
}

// Upgrades a folder whose account database is already current. The schema must stay identical, yet
// the two data repairs still have to run on rows that need them.
TEST_F(OldDataFolder, CurrentFolderChangesOnlyTheTranslationTypeAndMissingStamps)
{
    MakeAccountsDb({{"CUR", 0}});
    fs::create_directories(AccountDb("CUR").parent_path());
    // Turns the whole schema into one string, sorted by name so that two snapshots can be
    // compared. The ifnull matters: automatic indexes have NULL as their SQL, the joined text
    // would become NULL, and group_concat would silently drop them.
    auto schema = [](TSQLiteDatabase* aDb) {
        TSQLiteTable q = aDb->GetTable("select group_concat(type || name || ifnull(sql, ''), ';') from "
                                       "(select * from sqlite_master order by name)");
        return q.FieldAsString(0);
    };
    std::string before;
    {
        TDb db = Open(AccountDb("CUR"), true);
        for (const DbSchema::TTableDef& table : DbSchema::AccountDbBaseTables())
            db->ExecSQL(table.CreateSql);
        for (const std::string& sql : DbSchema::MailIndexSqls)
            db->ExecSQL(sql);
        db->ExecSQL(
            "create table [MailComplex] ([Id] text primary key, [Deleted] integer, [Promot] Boolean)");
        db->ExecSQL(
            "create table [MailComplexFile] ([Id] text primary key, [ComplexId] text, [Deleted] integer, "
            "[Type] integer, [SortNumber] integer, [Valid] integer, [ContentId] text, [FileName] text, "
            "[NeedTranslate] integer)");
        // The rows below are inserted after this call, so that they reach UpdateAllDataBases
        // unrepaired. No marker exists yet, because this call works on one database and not on the
        // folder.
        UpgradeAccountDataBase(db.Get()); // now current
        db->ExecSQL("insert into [Mail]([Id], [Type], [MorvekUid]) values('V', 2, 'H'), ('H', 2, '')");
        db->ExecSQL("insert into [AddresBook]([Id], [CreateTime], [ModifiedTime]) values('N', NULL, NULL), "
                    "('S', 1.5, 2.5)");
        before = schema(db.Get());
    }
    ASSERT_TRUE(UpdateAllDataBases(Data()));
    EXPECT_TRUE(fs::exists(Data() / "4.0.1"));
    TDb db = Open(AccountDb("CUR"), false);
    EXPECT_EQ(schema(db.Get()), before) << "no table, column or index added";
    EXPECT_EQ(Count(db.Get(), "select [Type] from [Mail] where [Id] = 'H'"), 7);
    EXPECT_EQ(Count(db.Get(), "select [Type] from [Mail] where [Id] = 'V'"), 2);
    // N has neither time and gets the same new one in both. The lower bound rules out a filler
    // such as 0. S has both and must keep 1.5 and 2.5.
    EXPECT_EQ(Count(db.Get(), "select count(*) from [AddresBook] where [Id] = 'N' and CreateTime > 40000 "
                              "and ModifiedTime = CreateTime"),
              1);
    EXPECT_EQ(Count(db.Get(), "select count(*) from [AddresBook] where [Id] = 'S' and CreateTime = 1.5 "
                              "and ModifiedTime = 2.5"),
              1);
}

// The catalogue file exists but holds only a two-column ProductGroup, so one table has to be
// completed and two have to be created. ACC1 has no database file here, which leaves the catalogue
// as the subject.
TEST_F(OldDataFolder, ProductDatabaseGetsItsTablesColumnsAndIndexes)
{
    MakeAccountsDb({{"ACC1", 0}});
    fs::create_directories(Data() / "Product");
    {
        TDb product = Open(Data() / "Product" / "Product.db", true);
        product->ExecSQL("create table [ProductGroup] ([Id] text primary key, [Name] text)");
    }
    ASSERT_TRUE(UpdateAllDataBases(Data()));
    TDb product = Open(Data() / "Product" / "Product.db", false);
    // The existing table is completed from the upgrade list, so its last column is ModifyTime. A
    // table made by UpgradeProductGroupTableSql would have ModifiedTime instead.
    EXPECT_EQ(TableInfo(product.Get(), "ProductGroup"),
              ParseColumns("Id text, Name text, ParentId text, CreateTime real, ModifyTime real"));
    EXPECT_EQ(TableInfo(product.Get(), "Product"), ParseColumns(UpgradeColumnLists.at("Product")));
    EXPECT_EQ(TableInfo(product.Get(), "ProductImage"), ParseColumns(UpgradeColumnLists.at("ProductImage")));
    EXPECT_EQ(IndexNames(product.Get(), "Product"), std::vector<std::string>{"Product_Index_GroupId"});
    EXPECT_EQ(IndexNames(product.Get(), "ProductImage"),
              std::vector<std::string>{"ProductImage_Index_ProductId"});
}

// With no account list at all, and again with only a deleted account, the upgrade reports success
// but writes no marker. A folder that gains a live account later is therefore still upgraded.
TEST_F(OldDataFolder, WithoutAccountsNothingIsMarked)
{
    EXPECT_TRUE(UpdateAllDataBases(Data()));
    EXPECT_FALSE(fs::exists(Data() / "4.0.1"));
    MakeAccountsDb({{"GONE", 1}});
    EXPECT_TRUE(UpdateAllDataBases(Data()));
    EXPECT_FALSE(fs::exists(Data() / "4.0.1"));
}

TEST_F(OldDataFolder, WithTheMarkerNothingIsOpened)
{
    fs::create_directories(Data() / "Accounts");
    // SQLite rejects a file with a wrong header as soon as it reads it. A result of true therefore
    // shows that the marker is checked before this file is used.
    std::ofstream(Data() / "Accounts" / "Accounts.db") << "not a database at all, opening it would fail";
    // Creates an empty file: its existence counts, not its content. The temporary stream closes at
    // the end of the statement, before the upgrade looks for it.
    std::ofstream(Data() / "4.0.1");
    EXPECT_TRUE(UpdateAllDataBases(Data()));
}

TEST_F(OldDataFolder, InterruptedUpgradeIsFinishedByTheNextStart)
{
    // ACC1 is listed first so that its upgrade is finished by the time the damaged ACC2 fails. The
    // check on ACC1 after the exception depends on that order.
    MakeAccountsDb({{"ACC1", 0}, {"ACC2", 0}});
    MakeOldAccountDb("ACC1");
    fs::create_directories(AccountDb("ACC2").parent_path());
    std::ofstream(AccountDb("ACC2")) << "a damaged file that is not a database..............................";

    EXPECT_ANY_THROW(UpdateAllDataBases(Data()));
    EXPECT_FALSE(fs::exists(Data() / "4.0.1")) << "no marker after a failure";
    {
        TDb db = Open(AccountDb("ACC1"), false);
        EXPECT_EQ(TableInfo(db.Get(), "Mail").size(), 27u) << "what was committed stays";
    }

    // The damaged file is replaced (restored from a backup); the next start finishes the work.
    fs::remove(AccountDb("ACC2"));
    MakeOldAccountDb("ACC2");
    // Without a marker this run starts from the beginning and passes over ACC1 again, so the steps
    // must tolerate a database that is already complete.
    ASSERT_TRUE(UpdateAllDataBases(Data()));
    EXPECT_TRUE(fs::exists(Data() / "4.0.1"));
    TDb db = Open(AccountDb("ACC2"), false);
    EXPECT_EQ(TableInfo(db.Get(), "Mail").size(), 27u);
}

// Calls the account upgrade directly on an open connection, without an account list or marker. Two
// of its tables are there already and must be kept while the others are created around them.
TEST_F(OldDataFolder, HalfCreatedAccountDatabaseIsRepairedByARerun)
{
    fs::create_directories(AccountDb("X").parent_path());
    TDb db = Open(AccountDb("X"), true);
    // Only some of the tables made it to disk.
    db->ExecSQL(DbSchema::MailHeaderTableSql);
    db->ExecSQL(DbSchema::ConversationTableSql);
    ASSERT_TRUE(UpdateAccountDataBase(db.Get()));
    for (const DbSchema::TTableDef& table : DbSchema::AccountDbUpgradeTables())
        EXPECT_TRUE(SchemaTableExists(db.Get(), table.Name)) << table.Name;
    // A current database changes nothing on another run.
    auto schema = [&] {
        // Entries without SQL, such as automatic indexes, are NULL and are skipped by
        // group_concat, so this snapshot covers what was created by statements.
        TSQLiteTable q = db->GetTable("select group_concat(sql, ';') from (select sql from sqlite_master order by name)");
        return q.Count() > 0 ? q.FieldAsString(0) : std::string();
    };
    const std::string before = schema();
    // The same connection is used again, so the first run must not have left a transaction open.
    ASSERT_TRUE(UpdateAccountDataBase(db.Get()));
    EXPECT_EQ(schema(), before);
}

// For a single account a failure comes back as false and not as an exception, unlike
// UpdateAllDataBases, which throws when an account database is damaged.
TEST_F(OldDataFolder, AccountUpgradeReportsFailureAsFalse)
{
    TDb db = Memory();
    // Reading still works but writes are refused. The database is empty, so the upgrade has tables
    // to create and fails at its first write.
    db->ExecSQL("pragma query_only = 1");
    EXPECT_FALSE(UpdateAccountDataBase(db.Get()));
}

} // namespace
