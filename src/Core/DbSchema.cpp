/*
 * Holds the SQL text that creates the client's tables and adds columns and indexes to existing
 * ones; nothing here runs it. Two lists pair table names with create statements, while
 * UpgradeColumns and UpgradeIndexes look up the statements of one table in maps built at first
 * use. They have to be run in that order, table, columns, indexes, since each step needs the one
 * before. No statement says "if not exists", so the caller must know what a database already
 * holds. Column names stand both in a create statement and in the column map, and a change belongs
 * in both.
 */
#include "Core/DbSchema.h"

#include "Platform/TextUtil.h"

#include <fmt/format.h>

#include <map>
#include <utility>

namespace DbSchema {

// Order and Delete are SQL keywords and work as column names only in brackets. The default makes a
// row inserted without [Delete] read 0. A text primary key is unique, but SQLite generates no
// value for it as it does for an integer one, so each insert has to supply the id.
const char* const AccountTableSql =
    "create table [Account] ([id] text primary key, [Order] integer, [Delete] Integer default 0)";
const char* const SecretaryTableSql =
    "create table [Secretary] (    [Id] text primary key  , [SecretaryName] String  , [SecretaryEmail] String  , "
    "[CreateTime] real)";

// One row per field name. [Value] has no declared type, so SQLite keeps each value in the type it
// was bound with, and numbers and texts can share the column.
const char* const InfoTableSql = "create table [Info] (    [Field] text primary key  , [Value])";
// From, To and References are SQL keywords, so queries need the brackets too. Spellings such as
// SorceResId and SendReciveState are the column names in the database itself: correcting one here
// alone would part it from the column map and from databases already created.
const char* const MailTableSql =
    "create table [Mail] (    [Id] text primary key  , [Type] integer  , [SorceResId] text  , [SorceType] integer  , "
    "[SeenFlag] integer  , [SourceLanguage] integer  , [TargetLanguage] integer  , [SendReciveState] integer  , "
    "[Uid] text  , [MessageId] text  , [From] text  , [To] text  , [Subject] text  , [Date] real  , "
    "[HasAttachmentFlag] integer  , [Size] integer  , [MorvekUid] text  , [QunFaFlag] Varchar(2)  , "
    "[References] Boolean  , [ReceiptSend] Boolean  , [MailSummary] text  , [reTranslation] varchar(2)  , "
    "[UserSecretary] Boolean  , [Secretaryer] text  , [SecretaryFlag] varchar(2)  , [SecretaryedType] varchar(2)  , "
    "[SecretaryMemo] text)";
// IndexMap hands out this same list under "mail", so an index added here reaches upgraded
// databases as well. Index names are shared by a whole SQLite database, not by one table, which is
// why they carry the table's name.
const std::vector<std::string> MailIndexSqls = {
    "create index [Mail_Index_Type] ON [Mail]([Type])",
    "create index [Mail_Index_Date] ON [Mail]([Date] desc)",
    "create index [Mail_Index_Uid] ON [Mail]([Uid])",
    "create index [Mail_Index_SeenFlag] ON [Mail]([SeenFlag])",
    "create index [Mail_Index_Subject] ON [Mail]([Subject])",
    "create index [Mail_Index_Size] ON [Mail]([Size])",
    "create index [Mail_Index_SendReciveState] ON [Mail]([SendReciveState])",
    "create index [Mail_Index_MessageId] ON [Mail]([MessageId])",
    // A folder's mails newest first, read in index order without a sort.
    "create index [Mail_Index_Type_Date] ON [Mail]([Type], [Date] desc)",
};
const char* const SignTableSql = "Create table [Sign] ([Id] text primary key , [SignName] text)";
const char* const AddresBookGroupTableSql =
    "create table [AddresBookGroup] (    [Id] text primary key  , [Name] text  , [Createtime] real)";
// Like the other tables here it declares no foreign key: GroupId is a plain column, so the
// database neither checks its value nor removes rows along with a group.
const char* const AddresBookTableSql =
    "create table [AddresBook] (    [Id] text primary key  , [GroupId] text  , [LastName] text  , "
    "[FirstName] text  , [Company] text  , [Department] text  , [Office] text  , [NickName] text  , "
    "[Email] text  , [CompanyWeb] text  , [CompanyTel] text  , [PrivateTel] text  , [Fax] text  , "
    "[CompanyAddr] text  , [ZipCode] text  , [CountriesRegions] text  , [Languages] text  , "
    "[ProductCategory] text  , [CustomerLevel] text  , [NameCard] blob  , [Memo] text  , [HeadIcon] text  , "
    "[QQ] text  , [Birthday] text  , [Relation] text  , [CreateTime] real  , [ModifiedTime] real)";
const char* const NameListTableSql =
    "create table [NameList] (    [Id] text primary key  , [UserID] String  , [Name] String  , "
    "[EmailAddr] String  , [Type] String)";
const char* const MailFilterTableSql = "create table [MailFilter] (    [Id] text primary key  , [Filter] String)";
const char* const MailHeaderTableSql =
    "create table [MailHeader]( [uid] text primary key, [Data] real, [FromAddress] string, [Subject] string)";
// [DeleteFlage] has no default, unlike [Delete] of Account: a row inserted without it holds NULL,
// which a condition "= 0" does not match.
const char* const ConversationTableSql =
    "create table [Conversation] (    [Id] text primary key  , [Subject] String  , [ConversationType] String  , "
    "[LastMailDate] real  , [CreateTime] real  , [ModifyTime] real  , [DeleteFlage] Boolean)";
const char* const ConversationItemTableSql =
    "create table [ConversationItem] (    [Id] text primary key  , [Conversationid] String  , [EmailId] String  , "
    "[ItemsType] String  , [MailDate] real  , [CreateTime] real  , [ModifyTime] real  , [DeleteFlage] Boolean)";
const char* const PromoteTemplateTableSql =
    "create table [promoteTemplate] (    [Id] text primary key  , [Name] text  , [PromotionContent] text  , "
    "[DeleteFlag] Boolean  , [CreateTime] real  , [ModifyTime] real  , [DeleteTime] real)";
const char* const PromoteTemplateItemTableSql =
    "create table [promoteTemplateitem] (    [Id] text primary key  , [serialNumber] integer  , "
    "[promoteTemplateId] text  , [productid] text  , [DeleteFlag] Boolean  , [CreateTime] real  , "
    "[ModifiedTime] real  , [DeleteTime] real)";
const char* const PromoteTemplateItemImageTableSql =
    "create table [promoteTemplateitemImage] (    [Id] text primary key  , [serialNumber] integer  , "
    "[promoteTemplateItemId] text  , [productImageid] text  , [CreateTime] real  , [ModifiedTime] real  , "
    "[DeleteTime] real)";

// The three product tables are in neither of the lists below, so running those lists does not
// create them; their columns and indexes can still be looked up by table name.
const char* const UpgradeProductGroupTableSql =
    "create table [ProductGroup] (    [Id] text primary key  , [Name] text  , [ParentId] text  , "
    "[CreateTime] real  , [ModifiedTime] real)";
const char* const ProductTableSql =
    "create table [Product] (    [Id] text primary key  , [GroupId] text  , [Name] text  , [Model] text  , "
    "[Price] real  , [Inventory] real  , [Remarks] text  , [CreateTime] real  , [ModifiedTime] real)";
const char* const ProductImageTableSql =
    "create table [ProductImage] (    [Id] text primary key  , [ProductId] text  , [ImageName] text  , "
    "[CreateTime] real  , [ModifiedTime] real)";

// The list is built once, at the first call, and the reference stays valid until the program ends.
// The name in an entry has to match the table its statement creates, as nothing checks the pair.
const std::vector<TTableDef>& AccountDbBaseTables()
{
    static const std::vector<TTableDef> tables = {
        {"Info", InfoTableSql},
        {"Mail", MailTableSql},
        {"Sign", SignTableSql},
        {"AddresBookGroup", AddresBookGroupTableSql},
        {"AddresBook", AddresBookTableSql},
        {"NameList", NameListTableSql},
        {"Secretary", SecretaryTableSql},
        {"MailFilter", MailFilterTableSql},
    };
    return tables;
}

// NameList and Sign are also in the base list. Running both lists blindly would create them twice,
// and the second create fails, so a table's presence has to be tested first.
const std::vector<TTableDef>& AccountDbUpgradeTables()
{
    // Some names differ from their statement in case only, such as PromoteTemplate and
    // [promoteTemplate]. SQL takes them as the same table; an exact text comparison with the names
    // stored in the database would not.
    static const std::vector<TTableDef> tables = {
        {"MailHeader", MailHeaderTableSql},
        {"NameList", NameListTableSql},
        {"Conversation", ConversationTableSql},
        {"ConversationItem", ConversationItemTableSql},
        {"PromoteTemplate", PromoteTemplateTableSql},
        {"PromoteTemplateItem", PromoteTemplateItemTableSql},
        {"PromoteTemplateItemImage", PromoteTemplateItemImageTableSql},
        {"Sign", SignTableSql},
    };
    return tables;
}

namespace {

// "name type" pairs as the format lists them.
using TColumns = std::vector<std::pair<const char*, const char*>>;

// Gives one statement per column, in the order listed, because SQLite adds a single column per
// "Alter Table". For Sign and the pair SignName, text the result is "Alter Table [Sign] Add
// [SignName] text". The type is copied as it stands, so forms like Varchar(2) pass through.
std::vector<std::string> AlterStatements(const std::string& aTable, const TColumns& aColumns, bool aBracketColumns)
{
    std::vector<std::string> out;
    for (const auto& [name, type] : aColumns) {
        const std::string column = aBracketColumns ? fmt::format("[{}]", name) : std::string(name);
        out.push_back(fmt::format("Alter Table [{}] Add {} {}", aTable, column, type));
    }
    return out;
}

// The name and table get their brackets here, but the columns must arrive already bracketed, which
// leaves room for several columns or a "desc". "[GroupId]" for Product gives "create index
// [Product_Index_GroupId] ON [Product]([GroupId])".
std::vector<std::string> IndexStatements(const std::string& aTable,
                                         const std::vector<std::pair<std::string, std::string>>& aIndexes)
{
    std::vector<std::string> out;
    for (const auto& [name, columns] : aIndexes)
        out.push_back("create index [" + name + "] ON [" + aTable + "](" + columns + ")");
    return out;
}

// Maps a lower-case table name to its "add column" statements. The lists start at Id, not at the
// columns added later, so on an existing table many of them would fail as duplicates; only those
// for absent columns can be run. Id is plain text here because SQLite cannot add a primary key
// column to an existing table.
const std::map<std::string, std::vector<std::string>>& ColumnMap()
{
    static const std::map<std::string, std::vector<std::string>> map = [] {
        std::map<std::string, std::vector<std::string>> m;
        // The key is lowered while the statement keeps the given spelling. Assignment replaces: a
        // second add for the same table would drop the first list instead of extending it.
        auto add = [&m](const std::string& aTable, const TColumns& aColumns, bool aBracket = true) {
            m[textutil::Lower(aTable)] = AlterStatements(aTable, aColumns, aBracket);
        };
        // The one table whose columns go without brackets, giving "Alter Table [AddresBook] Add
        // GroupId text". That works only while no column name here is an SQL keyword; code that
        // searches these statements for a column must allow for both forms.
        add("AddresBook",
            {{"Id", "text"},           {"GroupId", "text"},      {"LastName", "text"},        {"FirstName", "text"},
             {"Company", "text"},      {"Department", "text"},   {"Office", "text"},          {"NickName", "text"},
             {"Email", "text"},        {"CompanyWeb", "text"},   {"CompanyTel", "text"},      {"PrivateTel", "text"},
             {"Fax", "text"},          {"CompanyAddr", "text"},  {"ZipCode", "text"},         {"CountriesRegions", "text"},
             {"Languages", "text"},    {"ProductCategory", "text"}, {"CustomerLevel", "text"}, {"NameCard", "blob"},
             {"Memo", "text"},         {"HeadIcon", "text"},     {"QQ", "text"},              {"Birthday", "text"},
             {"Relation", "text"},     {"CreateTime", "real"},   {"ModifiedTime", "real"}},
            false);
        // CreateTime and the [Createtime] of the create statement are one column, since SQLite
        // ignores case in names.
        add("AddresBookGroup", {{"Id", "text"}, {"Name", "text"}, {"CreateTime", "real"}});
        // The brackets are needed for From, To and References. SQLite does not enforce the length
        // in Varchar(2), so longer texts are stored whole.
        add("Mail", {{"Id", "text"},
                     {"Type", "integer"},
                     {"SorceResId", "text"},
                     {"SorceType", "integer"},
                     {"SeenFlag", "integer"},
                     {"SourceLanguage", "integer"},
                     {"TargetLanguage", "integer"},
                     {"SendReciveState", "integer"},
                     {"Uid", "text"},
                     {"MessageId", "text"},
                     {"From", "text"},
                     {"To", "text"},
                     {"Subject", "text"},
                     {"Date", "real"},
                     {"HasAttachmentFlag", "integer"},
                     {"Size", "integer"},
                     {"MorvekUid", "text"},
                     {"QunFaFlag", "Varchar(2)"},
                     {"References", "Boolean"},
                     {"ReceiptSend", "Boolean"},
                     {"MailSummary", "text"},
                     {"reTranslation", "varchar(2)"},
                     {"UserSecretary", "Boolean"},
                     {"Secretaryer", "Boolean"},
                     {"SecretaryFlag", "varchar(2)"},
                     {"SecretaryedType", "varchar(2)"},
                     {"SecretaryMemo", "text"}});
        // Rows already stored get NULL in an added column, as no statement in this map gives a
        // default. Code reading Deleted or Promot after an upgrade has to expect that.
        add("MailComplex", {{"Id", "text"}, {"Deleted", "integer"}, {"Promot", "Boolean"}});
        add("MailComplexFile", {{"Id", "text"},
                                {"ComplexId", "text"},
                                {"Deleted", "integer"},
                                {"Type", "integer"},
                                {"SortNumber", "integer"},
                                {"Valid", "integer"},
                                {"ContentId", "text"},
                                {"FileName", "text"},
                                {"NeedTranslate", "integer"}});
        add("MailHeader", {{"uid", "text"}, {"Data", "real"}, {"FromAddress", "string"}, {"Subject", "string"}});
        add("NameList",
            {{"Id", "text"}, {"UserID", "String"}, {"Name", "String"}, {"EmailAddr", "String"}, {"Type", "String"}});
        add("Sign", {{"Id", "text"}, {"SignName", "text"}});
        add("Secretary",
            {{"Id", "text"}, {"SecretaryName", "String"}, {"SecretaryEmail", "String"}, {"CreateTime", "real"}});
        add("Conversation", {{"Id", "text"},
                             {"Subject", "String"},
                             {"ConversationType", "String"},
                             {"LastMailDate", "real"},
                             {"CreateTime", "real"},
                             {"ModifyTime", "real"},
                             {"DeleteFlage", "Boolean"}});
        add("ConversationItem", {{"Id", "text"},
                                 {"Conversationid", "String"},
                                 {"EmailId", "String"},
                                 {"ItemsType", "String"},
                                 {"MailDate", "real"},
                                 {"CreateTime", "real"},
                                 {"ModifyTime", "real"},
                                 {"DeleteFlage", "Boolean"}});
        add("promoteTemplate", {{"Id", "text"},
                                {"Name", "text"},
                                {"PromotionContent", "text"},
                                {"DeleteFlag", "boolean"},
                                {"CreateTime", "real"},
                                {"ModifiedTime", "real"},
                                {"DeleteTime", "real"}});
        // This spelling, PromoteTemplateItem in the table list and promoteTemplateItem in the
        // index statements all lower to "promotetemplateitem", so each of them finds the same
        // entry.
        add("promoteTemplateitem", {{"Id", "text"},
                                    {"serialNumber", "integer"},
                                    {"promoteTemplateId", "text"},
                                    {"productid", "text"},
                                    {"DeleteFlag", "boolean"},
                                    {"CreateTime", "real"},
                                    {"ModifiedTime", "real"},
                                    {"DeleteTime", "real"}});
        add("promoteTemplateitemImage", {{"Id", "text"},
                                         {"serialNumber", "integer"},
                                         {"promoteTemplateItemId", "text"},
                                         {"productImageId", "text"},
                                         {"CreateTime", "real"},
                                         {"ModifiedTime", "real"},
                                         {"DeleteTime", "real"}});
        add("ProductGroup", {{"Id", "text"},
                             {"Name", "text"},
                             {"ParentId", "text"},
                             {"CreateTime", "real"},
                             {"ModifyTime", "real"}});
        add("Product", {{"Id", "text"},
                        {"GroupId", "text"},
                        {"Name", "text"},
                        {"Model", "text"},
                        {"Price", "real"},
                        {"Inventory", "real"},
                        {"Remarks", "text"},
                        {"CreateTime", "real"},
                        {"ModifiedTime", "real"}});
        add("ProductImage", {{"Id", "text"},
                             {"ProductId", "text"},
                             {"ImageName", "text"},
                             {"CreateTime", "real"},
                             {"ModifiedTime", "real"}});
        return m;
    }();
    return map;
}

// Maps a lower-case table name to its "create index" statements. Unlike in ColumnMap the keys are
// written in lower case by hand; one with a capital would never be found, because the lookup
// lowers its argument.
const std::map<std::string, std::vector<std::string>>& IndexMap()
{
    static const std::map<std::string, std::vector<std::string>> map = [] {
        std::map<std::string, std::vector<std::string>> m;
        // Copies a global of this file, so the first call must not come before that global is
        // initialised, for instance from another file's static initialiser.
        m["mail"] = MailIndexSqls;
        m["mailcomplexfile"] = IndexStatements("MailComplexFile", {{"MailComplexFile_Index_ComplexId", "[ComplexId]"},
                                                                  {"MailComplexFile_Index_Deleted", "[Deleted]"}});
        m["conversation"] =
            IndexStatements("Conversation", {{"Conversation_Index_ConversationType", "[ConversationType]"}});
        m["conversationitem"] =
            IndexStatements("ConversationItem", {{"Conversation_Index_ConversationId", "[Conversationid]"}});
        std::vector<std::pair<std::string, std::string>> item;
        // Each column gets its own index, its name made from the column: productid gives "create
        // index [promoteTemplateItem_index_productid] ON [promoteTemplateItem]([productid])".
        // Changing a spelling in this list therefore changes the index name too, and a database
        // with the old name would gain a second index on the same column.
        for (const char* column : {"promoteTemplateId", "productid", "serialNumber", "CreateTime", "DeleteFlag"})
            item.emplace_back(std::string("promoteTemplateItem_index_") + column, std::string("[") + column + "]");
        m["promotetemplateitem"] = IndexStatements("promoteTemplateItem", item);
        std::vector<std::pair<std::string, std::string>> image;
        for (const char* column : {"promoteTemplateItemId", "productImageid", "serialNumber", "CreateTime"})
            image.emplace_back(std::string("promoteTemplateItemImage_index_") + column, std::string("[") + column + "]");
        m["promotetemplateitemimage"] = IndexStatements("promoteTemplateItemImage", image);
        m["product"] = IndexStatements("Product", {{"Product_Index_GroupId", "[GroupId]"}});
        m["productimage"] = IndexStatements("ProductImage", {{"ProductImage_Index_ProductId", "[ProductId]"}});
        return m;
    }();
    return map;
}

// Lets the lookups return a reference for an unknown table too; a temporary list would be gone
// before the caller read it.
const std::vector<std::string> Empty;

} // namespace

// Finds the table in any case: "SIGN" gives the two statements for Sign. An unknown or mistyped
// name is no error but gives an empty list, so a loop over the result quietly does nothing.
const std::vector<std::string>& UpgradeColumns(const std::string& aTable)
{
    // Calling ColumnMap again for end() is sound because it returns the same static map each time.
    auto it = ColumnMap().find(textutil::Lower(aTable));
    return it == ColumnMap().end() ? Empty : it->second;
}

// Works like UpgradeColumns, and a table without indexes, such as Sign, gives an empty list just
// as an unknown one does. Run the result after the missing columns are added: an index on
// DeleteFlag of promoteTemplateItem fails while that column is absent.
const std::vector<std::string>& UpgradeIndexes(const std::string& aTable)
{
    auto it = IndexMap().find(textutil::Lower(aTable));
    return it == IndexMap().end() ? Empty : it->second;
}

} // namespace DbSchema
