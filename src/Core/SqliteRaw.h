#pragma once

#include "Platform/Exceptions.h"

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Thin RAII over the SQLite C API used by the schema code and the account and mail storage: a
// prepared statement with bound values, a transaction guard and a table test. Every value from
// data goes through a bound "?"; statement texts are fixed.

class ESqliteError : public EQuendleError
{
public:
    ESqliteError(const std::string& aMessage, int aCode) : EQuendleError(aMessage), FCode(aCode) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// Raises ESqliteError with the connection's message when aResult is not one of the accepted codes.
void SqliteCheck(sqlite3* aDb, int aResult, const std::string& aWhat);

// Runs statements that yield no rows (several may be given, separated by ";").
void SqliteExec(sqlite3* aDb, const std::string& aSql);

// True when the database has a table of this name (compared without regard to case; brackets
// around the name are ignored).
bool SqliteTableExists(sqlite3* aDb, std::string_view aName);

// pragma user_version.
int64_t SqliteUserVersion(sqlite3* aDb);
void SqliteSetUserVersion(sqlite3* aDb, int64_t aVersion);

class TSqliteStatement
{
public:
    TSqliteStatement(sqlite3* aDb, const std::string& aSql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // Indexes start at 1. Texts are copied by SQLite.
    TSqliteStatement& BindText(int aIndex, std::string_view aText);
    // A text kept byte for byte: a blob is never converted by a column's numeric affinity.
    TSqliteStatement& BindTextAsBlob(int aIndex, std::string_view aText);
    TSqliteStatement& BindInteger(int aIndex, int32_t aValue);
    TSqliteStatement& BindInt64(int aIndex, int64_t aValue);
    TSqliteStatement& BindDouble(int aIndex, double aValue);
    TSqliteStatement& BindBoolean(int aIndex, bool aValue);
    TSqliteStatement& BindNull(int aIndex);

    // One step: true while a row is there.
    bool Step();
    // Steps a statement that must not yield rows, then resets it (bindings stay) for another run.
    void Exec();
    void Reset();

    // Columns start at 0 (of the current row).
    bool IsNull(int aColumn) const;
    int ColumnType(int aColumn) const;
    std::string ColumnText(int aColumn) const; // NULL gives ""
    int64_t ColumnInt64(int aColumn) const;
    double ColumnDouble(int aColumn) const;
    int ColumnCount() const;

    sqlite3_stmt* Handle() const { return FStmt; }

private:
    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
    std::string FSql;
};

class TSqliteConnection;

// BEGIN IMMEDIATE on construction; Commit ends it; destruction without Commit rolls back. Given a
// shared connection it holds that connection's transaction lock for its whole life, so threads
// sharing one connection never interleave their transactions.
class TSqliteTransaction
{
public:
    explicit TSqliteTransaction(sqlite3* aDb);
    explicit TSqliteTransaction(TSqliteConnection& aConnection);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

    void Commit();
    void Rollback() noexcept;

private:
    std::unique_lock<std::recursive_mutex> FLock;
    sqlite3* FDb;
    bool FOpen = false;
};

// An owned connection. The file is made when missing (with create); WAL and a busy time-out.
class TSqliteConnection
{
public:
    TSqliteConnection(const std::string& aFileName, bool aCreate);
    ~TSqliteConnection();
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    sqlite3* Handle() const { return FDb; }
    operator sqlite3*() const { return FDb; }
    // Held for each whole transaction on this connection (recursive: a transaction's own helpers
    // may take it again).
    std::recursive_mutex& TransactionLock() { return FTransactionLock; }
    const std::string& FileName() const { return FFileName; }

private:
    sqlite3* FDb = nullptr;
    std::string FFileName;
    std::recursive_mutex FTransactionLock;
};
