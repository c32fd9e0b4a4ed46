#pragma once

#include <string>
#include <vector>

// The stored layout of every database under the data folder: the create statements of the tables
// and indexes, and the statements by which older files are brought up to date. The texts (names,
// their spellings, column order, declared types) are the stored format and must stay as they are.
namespace DbSchema {

// --- Accounts\Accounts.db
extern const char* const AccountTableSql;
// [UserConfig] is the user-settings storage's own (TSqliteDbUserConfig::CreateTableSql).
extern const char* const SecretaryTableSql;

// --- Accounts\<id>\Account.db
extern const char* const InfoTableSql;
extern const char* const MailTableSql;
extern const std::vector<std::string> MailIndexSqls; // its indexes, made right after [Mail]
extern const char* const SignTableSql;
extern const char* const AddresBookGroupTableSql;
extern const char* const AddresBookTableSql;
extern const char* const NameListTableSql;
extern const char* const MailFilterTableSql;
extern const char* const MailHeaderTableSql;
extern const char* const ConversationTableSql;
extern const char* const ConversationItemTableSql;
extern const char* const PromoteTemplateTableSql;
extern const char* const PromoteTemplateItemTableSql;
extern const char* const PromoteTemplateItemImageTableSql;

// --- Product\Product.db, as the upgrade creates them
extern const char* const UpgradeProductGroupTableSql;
extern const char* const ProductTableSql;
extern const char* const ProductImageTableSql;

// A table the upgrade creates when it is missing.
struct TTableDef
{
    std::string Name; // without brackets
    std::string CreateSql;
};

// The tables of a new Account.db, in the order they are made (the registered creators of other
// units follow them).
const std::vector<TTableDef>& AccountDbBaseTables();
// The tables the per-account upgrade creates when missing (step A), in order.
const std::vector<TTableDef>& AccountDbUpgradeTables();

// The "Alter Table ... Add ..." statements of one table, in the order the columns are added.
// Table names are given without brackets; an unknown table gives an empty list.
const std::vector<std::string>& UpgradeColumns(const std::string& aTable);
// The "create index ..." statements of one table.
const std::vector<std::string>& UpgradeIndexes(const std::string& aTable);

} // namespace DbSchema
