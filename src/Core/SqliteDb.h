#pragma once

#include "Core/RcObject.h"
#include "Platform/Exceptions.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Any SQLite failure: the helper's own text, the SQL text and SQLite's message.
class ESQLiteException : public EQuendleError
{
public:
    ESQLiteException(const std::string& aMessage, int aErrorCode)
        : EQuendleError(aMessage), FErrorCode(aErrorCode)
    {
    }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

class TSQLiteDatabase;

// A prepared statement with typed binding (indexes start at 1). Every value that comes from data
// reaches SQL through these binds; statement texts are fixed.
class TSQLiteQueryEx
{
public:
    TSQLiteQueryEx(TSQLiteDatabase* aDb, std::string_view aSql);
    ~TSQLiteQueryEx();
    TSQLiteQueryEx(const TSQLiteQueryEx&) = delete;
    TSQLiteQueryEx& operator=(const TSQLiteQueryEx&) = delete;

    // UTF-8 text, copied at once; an empty text binds an empty text, not NULL.
    void BindStr(int aIndex, std::string_view aText);
    void BindInteger(int aIndex, int32_t aValue);
    void BindInt64(int aIndex, int64_t aValue);
    void BindDouble(int aIndex, double aValue);
    void BindBoolean(int aIndex, bool aValue);
    void BindNull(int aIndex);
    void BindBlob(int aIndex, std::string_view aBytes);

    // Steps once. Done: resets and returns. Anything else (a row included): resets and raises
    // "Error executing prepared SQL statement" with the SQL text and SQLite's message.
    void Exec();

    const std::string& Sql() const { return FSql; }
    sqlite3_stmt* Handle() const { return FStmt; }
    TSQLiteDatabase* Db() const { return FDb; }

private:
    void Check(int aResult, const char* aWhat);

    TSQLiteDatabase* FDb;
    sqlite3_stmt* FStmt = nullptr;
    std::string FSql;
};

// Binds the parameters of a statement by index.
using TSQLiteBindProc = std::function<void(TSQLiteQueryEx&)>;

// One value of a result row as SQLite returned it.
struct TSQLiteValue
{
    enum TKind { Null, Integer, Float, Text, Blob };
    TKind Kind = Null;
    int64_t Int = 0;
    double Real = 0;
    // For Integer and Float: SQLite's own text of the number; for Text and Blob: the bytes.
    std::string Str;
};

// A result table read whole, so the connection is free again when it is returned. Move through the
// rows with Next; fields by column index (from 0) or column name (any case).
class TSQLiteTable
{
public:
    int Count() const { return static_cast<int>(FRows.size()); }
    int ColCount() const { return static_cast<int>(FColumns.size()); }
    const std::vector<std::string>& Columns() const { return FColumns; }
    bool Eof() const { return FRow >= FRows.size(); }
    void Next() { ++FRow; }
    void MoveFirst() { FRow = 0; }
    void MoveTo(int aRow) { FRow = static_cast<std::size_t>(aRow); }

    int FieldIndex(std::string_view aName) const; // -1 when absent
    bool FieldIsNull(int aCol) const;
    // Texts come back as stored; a number (a column of numeric affinity turns a numeric-looking
    // text into one) comes back as SQLite's text of it, e.g. "12" for a stored "0012".
    std::string FieldAsString(int aCol) const;
    int32_t FieldAsInteger(int aCol) const;
    int64_t FieldAsInt64(int aCol) const;
    double FieldAsDouble(int aCol) const;
    // Numbers: non-zero is true; texts: a number, "True"/"False" (any case); NULL false.
    bool FieldAsBoolean(int aCol) const;
    const TSQLiteValue& Field(int aCol) const;

    std::string FieldAsString(std::string_view aName) const { return FieldAsString(NeedField(aName)); }
    int32_t FieldAsInteger(std::string_view aName) const { return FieldAsInteger(NeedField(aName)); }
    int64_t FieldAsInt64(std::string_view aName) const { return FieldAsInt64(NeedField(aName)); }
    double FieldAsDouble(std::string_view aName) const { return FieldAsDouble(NeedField(aName)); }
    bool FieldAsBoolean(std::string_view aName) const { return FieldAsBoolean(NeedField(aName)); }

private:
    friend class TSQLiteDatabase;
    int NeedField(std::string_view aName) const;

    std::vector<std::string> FColumns;
    std::vector<std::vector<TSQLiteValue>> FRows;
    std::size_t FRow = 0;
};

// The current row of a statement being stepped, read by column index (from 0). It is valid only
// during the call it is handed to.
class TSQLiteRow
{
public:
    explicit TSQLiteRow(sqlite3_stmt* aStmt) : FStmt(aStmt) {}

    bool IsNull(int aCol) const;
    // The stored text (SQLite's text of a number); NULL gives "".
    std::string Text(int aCol) const;
    int64_t Int64(int aCol) const;
    // The low 32 bits of the stored integer, so an unsigned 32-bit value comes back as it was bound.
    int32_t Int32(int aCol) const;
    double Double(int aCol) const;
    // A non-zero integer.
    bool Boolean(int aCol) const { return Int64(aCol) != 0; }

private:
    sqlite3_stmt* FStmt;
};

using TSQLiteRowProc = std::function<void(const TSQLiteRow&)>;

// One SQLite connection, shared by every thread that uses its file (UI thread, scheduler, loaders).
// A recursive lock serializes them: each call holds it, and a transaction holds it from
// BeginTransaction to its Commit or Rollback, so no other thread's statements fall inside it.
// Opened in WAL mode with synchronous=NORMAL and a busy timeout.
class TSQLiteDatabase : public TRcObject
{
public:
    // Opens (creating it and its folder when allowed) the file. Raises ESQLiteException.
    explicit TSQLiteDatabase(const std::filesystem::path& aFileName, bool aCreate = true);
    // A new in-memory database holding a copy of aFile, which is only read (so a file in a
    // write-protected folder serves too). Raises ESQLiteException.
    static TRcPtr<TSQLiteDatabase> MemoryCopyOf(const std::filesystem::path& aFile);

    const std::filesystem::path& FileName() const { return FFileName; }
    sqlite3* Handle() const { return FDb; }

    // A statement that yields no rows, with its values bound.
    void ExecSQL(std::string_view aSql, const TSQLiteBindProc& aBind = {});
    // Several statements without parameters (schema scripts).
    void ExecScript(std::string_view aSql);
    TSQLiteTable GetTable(std::string_view aSql, const TSQLiteBindProc& aBind = {});
    // Hands each row of the query to aRow as it is stepped, so a large result is never held whole.
    // The lock is held for the whole walk; an exception from aRow ends it and passes on.
    void ForEachRow(std::string_view aSql, const TSQLiteBindProc& aBind, const TSQLiteRowProc& aRow);
    // The first column of the first row as a number; 0 when there is no row.
    int64_t GetTableValue(std::string_view aSql, const TSQLiteBindProc& aBind = {});
    bool TableExists(std::string_view aTableName);
    int64_t LastInsertRowId() const;

    // Nested use is allowed: the outermost pair is the real transaction, inner pairs are
    // savepoints (an inner Rollback undoes only its own part). Begin and its end must be on one
    // thread; the lock is held in between.
    void BeginTransaction();
    void Commit();
    void Rollback();
    int TransactionDepth() const;

    // For callers that need several calls as one unit without a transaction.
    std::recursive_mutex& Lock() { return FLock; }

    // Raises ESQLiteException with aWhat, the SQL text and SQLite's message.
    [[noreturn]] void RaiseError(int aResult, std::string_view aWhat, std::string_view aSql) const;

protected:
    ~TSQLiteDatabase() override;

private:
    friend class TSQLiteQueryEx;
    void EndTransaction(bool aCommit);
    // Prepared statements kept for reuse, so the few texts the stores run over and over are parsed
    // once. Each is reset and unbound while it waits here.
    sqlite3_stmt* TakeStatement(const std::string& aSql);
    void GiveBackStatement(const std::string& aSql, sqlite3_stmt* aStmt);

    std::filesystem::path FFileName;
    sqlite3* FDb = nullptr;
    std::multimap<std::string, sqlite3_stmt*> FStatements;
    mutable std::recursive_mutex FLock;
    int FTransactionDepth = 0;
};

// Runs a transaction for one scope: commits on Commit(), rolls back when the scope ends otherwise
// (an exception on the way out included).
class TSQLiteTransaction
{
public:
    explicit TSQLiteTransaction(TSQLiteDatabase* aDb);
    ~TSQLiteTransaction();
    TSQLiteTransaction(const TSQLiteTransaction&) = delete;
    TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
    void Commit();
    void Rollback();

private:
    TSQLiteDatabase* FDb;
    bool FOpen = true;
};

// Runs aProc inside a transaction: commit when it returns, rollback and re-raise when it raises.
template <class F>
auto InTransaction(TSQLiteDatabase* aDb, F&& aProc) -> decltype(aProc())
{
    TSQLiteTransaction transaction(aDb);
    if constexpr (std::is_void_v<decltype(aProc())>) {
        aProc();
        transaction.Commit();
    } else {
        auto result = aProc();
        transaction.Commit();
        return result;
    }
}

// One connection per database file: every caller that opens the same file gets the same
// connection. Thread-safe.
class TSQLiteDbRegistry
{
public:
    // The open connection of the file, opening it on first use.
    static TRcPtr<TSQLiteDatabase> Open(const std::filesystem::path& aFileName, bool aCreate = true);
    // The connection when the file is open, else nil.
    static TRcPtr<TSQLiteDatabase> Find(const std::filesystem::path& aFileName);
    // Drops the registry's reference; the connection closes when its last holder lets go.
    static void Close(const std::filesystem::path& aFileName);
    static void CloseAll();
    static int OpenCount();

private:
    static std::string KeyOf(const std::filesystem::path& aFileName);
};

// Hands out an opened database.
class IFetchDb
{
public:
    virtual TSQLiteDatabase* GetDb() = 0;

protected:
    ~IFetchDb() = default;
};

class TRcSimpleFetchDb : public TRcObject, public IFetchDb
{
public:
    explicit TRcSimpleFetchDb(TSQLiteDatabase* aDb) : FDb(aDb) {}
    static TRcSimpleFetchDb* CreateAndAutoRelease(TSQLiteDatabase* aDb)
    {
        return ::CreateAndAutoRelease<TRcSimpleFetchDb>(aDb);
    }
    TSQLiteDatabase* GetDb() override { return FDb.Get(); }
    // Closes the database in the registry and lets it go.
    void FreeDb();

protected:
    ~TRcSimpleFetchDb() override = default;

private:
    TRcPtr<TSQLiteDatabase> FDb;
};

// While it lives, the database's write-ahead log is copied back into the database file by a thread
// of its own, through a second connection that waits for no reader or writer (a passive
// checkpoint), at most every aIntervalMs, instead of by the commit that finds the log past its
// limit, so no committing thread waits for the disk flushes that end the copy. The log may grow
// while commits keep coming; at the end the copy runs once more and the connection's own
// checkpoints come back. A database not in WAL mode, or one the second connection cannot open, is
// left as it is.
class TSQLiteBackgroundCheckpoints
{
public:
    explicit TSQLiteBackgroundCheckpoints(TSQLiteDatabase* aDb, int aIntervalMs = 100);
    ~TSQLiteBackgroundCheckpoints();
    TSQLiteBackgroundCheckpoints(const TSQLiteBackgroundCheckpoints&) = delete;
    TSQLiteBackgroundCheckpoints& operator=(const TSQLiteBackgroundCheckpoints&) = delete;

    bool Active() const { return FConnection != nullptr; }

private:
    static int OnCommit(void* aSelf, sqlite3* aDb, const char* aName, int aPages);
    void Loop();

    TRcPtr<TSQLiteDatabase> FDb;
    sqlite3* FConnection = nullptr;
    int FPagesLimit = 1000;
    int FIntervalMs;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FPending = false;
    bool FStop = false;
    std::thread FThread;
};

// The procedures that add their tables to every new account database, in registration order.
class TAccountDb
{
public:
    using TCreateTableProc = void (*)(TSQLiteDatabase* aDb);
    static void RegisterCreateTableProc(TCreateTableProc aProc);
    static void UnRegisterCreateTableProc(TCreateTableProc aProc);
    static void CreateTable(TSQLiteDatabase* aDb);
};

// The short byte-size text: "512 bytes", "1.5 KB", "12.3 MB", "1.2 GB".
std::string FormatByteSize(int64_t aBytes);
