#pragma once

#include "Core/SqliteDb.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Brings the databases of a data folder written by older versions up to the current layout. It only
// adds what is missing (tables, columns, indexes) and never drops or changes what exists.

// The file in the data folder whose presence means the upgrade of that folder is done.
constexpr const char* SchemaUpgradeMarkerFileName = "4.0.1";

// True when the database has a table of this name, compared without regard to case (brackets
// around the name are ignored).
bool SchemaTableExists(TSQLiteDatabase* aDb, std::string_view aName);

// The column an "Alter Table [T] Add [C] type" statement adds: the first word after " Add ",
// brackets removed; "" when the statement has no " Add ".
std::string ColumnNameOfAddStatement(const std::string& aStatement);
// The index a "create index [I] ON ..." statement makes (the prefix in any case).
std::string IndexNameOfCreateStatement(const std::string& aStatement);

// Runs, in one transaction, every statement whose column the table lacks (names compared without
// regard to case). Nothing when the table does not exist. Any failure rolls back and raises
// "数据升级失败".
void AddColumnsIfMissing(TSQLiteDatabase* aDb, const std::string& aTable, const std::vector<std::string>& aStatements);
// The same for indexes. A missing table is skipped as well: an index statement on it could only fail
// and would stop every later start.
void AddIndexesIfMissing(TSQLiteDatabase* aDb, const std::string& aTable, const std::vector<std::string>& aStatements);

// The per-account steps on an open Account.db: missing tables, the mail store's columns and
// indexes, the address book's columns and time stamps, the rest. Raises on failure.
void UpgradeAccountDataBase(TSQLiteDatabase* aDb);
// The same, reporting any failure only as false (the database stays usable with what was added).
bool UpdateAccountDataBase(TSQLiteDatabase* aDb);

// The start-up upgrade of the data folder. True when done or nothing to do; failures raise
// ("数据升级失败" or the database's error) and leave no marker, so the next start tries again.
bool UpdateAllDataBases(const std::filesystem::path& aDataPath);
// The same on the configuration manager's data folder.
bool UpdateAllDataBases();
