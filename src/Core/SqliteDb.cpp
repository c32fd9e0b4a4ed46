/*
 * Wraps SQLite connections, statements and result sets, and shares one connection per file through
 * a registry. A query takes a prepared statement from its database's cache or compiles one, binds
 * and steps it, and gives it back when destroyed. The database's recursive lock is held for the
 * length of a call, and from the beginning to the end of a transaction, so a transaction belongs
 * to one thread and nested calls on that thread still work. Results are either copied whole into a
 * table that outlives the statement or handed row by row to a callback. Optional background
 * checkpoints move that disk work off the committing thread.
 */
#include "Core/SqliteDb.h"

#include "Core/Log.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

namespace {

// How long a statement waits for a lock held by another connection before it fails as busy: 10000
// ms, ten seconds.
constexpr int kBusyTimeoutMs = 10000;

std::string SqlOf(std::string_view aSql)
{
    return std::string(aSql);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TSQLiteDatabase

TSQLiteDatabase::TSQLiteDatabase(const std::filesystem::path& aFileName, bool aCreate) : FFileName(aFileName)
{
    // A failure to create the folder is not raised here; the open below then fails and reports the
    // file name.
    std::error_code ec;
    if (aCreate && aFileName.has_parent_path())
        std::filesystem::create_directories(aFileName.parent_path(), ec);
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new database.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (aCreate)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(aFileName.c_str(), &FDb, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and the message lives in
        // it, so it is copied before the close. The handle is null only when there was no memory
        // for one.
        const std::string message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw ESQLiteException(fmt::format("Could not open database \"{}\": {}", aFileName.string(), message), rc);
    }
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, kBusyTimeoutMs);
    // A constructor that raises does not get its destructor run, so the connection has to be
    // closed here.
    try {
        ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    } catch (...) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw;
    }
}

// The kept statements are finalized first: sqlite3_close_v2 would otherwise keep the connection
// alive behind the scenes until the last of them is gone.
TSQLiteDatabase::~TSQLiteDatabase()
{
    for (auto& [sql, stmt] : FStatements)
        sqlite3_finalize(stmt);
    if (FDb)
        sqlite3_close_v2(FDb);
}

namespace {
// Enough for the statements the stores use over and over.
constexpr std::size_t kKeptStatements = 64;
} // namespace

// Takes the statement out of the cache, so a nested query with the same text cannot reset or
// rebind one that is still being stepped; it compiles its own. Nil means nothing is kept for this
// text.
sqlite3_stmt* TSQLiteDatabase::TakeStatement(const std::string& aSql)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto found = FStatements.find(aSql);
    if (found == FStatements.end())
        return nullptr;
    sqlite3_stmt* stmt = found->second;
    FStatements.erase(found);
    return stmt;
}

void TSQLiteDatabase::GiveBackStatement(const std::string& aSql, sqlite3_stmt* aStmt)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The reset ends the read the statement may still have open, and clearing the bindings keeps
    // one caller's values from showing up in the next use.
    sqlite3_reset(aStmt);
    sqlite3_clear_bindings(aStmt);
    // With 64 statements kept, the next one given back empties the cache and becomes its only
    // entry.
    if (FStatements.size() >= kKeptStatements) {
        // Start afresh: the statements in use again come back at once, one-off ones (schema) go.
        for (auto& [sql, stmt] : FStatements)
            sqlite3_finalize(stmt);
        FStatements.clear();
    }
    FStatements.emplace(aSql, aStmt);
}

// The text comes from the connection's latest error, so call this under the lock and before
// another SQLite call replaces it. aResult supplies the exception's code, and the text only when
// there is no connection.
void TSQLiteDatabase::RaiseError(int aResult, std::string_view aWhat, std::string_view aSql) const
{
    std::string message(aWhat);
    if (!aSql.empty())
        message += fmt::format(" [{}]", aSql);
    message += fmt::format(": {}", FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(aResult));
    throw ESQLiteException(message, aResult);
}

// Steps once: a statement that returns rows stops at its first row, which is discarded. Use it for
// statements that finish in a single step, and GetTable or ForEachRow for reading.
void TSQLiteDatabase::ExecSQL(std::string_view aSql, const TSQLiteBindProc& aBind)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TSQLiteQueryEx query(this, aSql);
    if (aBind)
        aBind(query);
    const int rc = sqlite3_step(query.Handle());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        sqlite3_reset(query.Handle());
        RaiseError(rc, "Error executing SQL statement", aSql);
    }
}

void TSQLiteDatabase::ExecScript(std::string_view aSql)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string sql = SqlOf(aSql);
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copied before the free, because the buffer belongs to SQLite and the exception outlives
        // it.
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw ESQLiteException(fmt::format("Error executing SQL statement [{}]: {}", sql, message), rc);
    }
}

// Copies the whole result under the lock, so the table can be read later without the lock or the
// statement. For large results ForEachRow avoids holding all rows in memory.
TSQLiteTable TSQLiteDatabase::GetTable(std::string_view aSql, const TSQLiteBindProc& aBind)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TSQLiteQueryEx query(this, aSql);
    if (aBind)
        aBind(query);
    sqlite3_stmt* stmt = query.Handle();
    TSQLiteTable table;
    const int cols = sqlite3_column_count(stmt);
    for (int c = 0; c < cols; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        table.FColumns.emplace_back(name ? name : "");
    }
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(stmt);
            RaiseError(rc, "Error retrieving SQL table", aSql);
        }
        std::vector<TSQLiteValue> row(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            TSQLiteValue& value = row[static_cast<std::size_t>(c)];
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                value.Kind = TSQLiteValue::Integer;
                value.Int = sqlite3_column_int64(stmt, c);
                // Both number forms are filled in for integers and floats, so the FieldAs methods
                // need no conversion later; a float 2.9 gets Int 2, cut toward zero.
                value.Real = static_cast<double>(value.Int);
                break;
            case SQLITE_FLOAT:
                value.Kind = TSQLiteValue::Float;
                value.Real = sqlite3_column_double(stmt, c);
                value.Int = static_cast<int64_t>(value.Real);
                break;
            case SQLITE_TEXT:
                value.Kind = TSQLiteValue::Text;
                break;
            case SQLITE_BLOB:
                value.Kind = TSQLiteValue::Blob;
                break;
            default:
                value.Kind = TSQLiteValue::Null;
                // Continues the column loop, not the switch, so a null skips the text step and
                // keeps an empty Str.
                continue;
            }
            // SQLite's own text of the value (for numbers too), then its byte length.
            const unsigned char* text = value.Kind == TSQLiteValue::Blob
                                            ? static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c))
                                            : sqlite3_column_text(stmt, c);
            const int bytes = sqlite3_column_bytes(stmt, c);
            // An empty blob comes back as a null pointer; Kind still says Blob, which tells it
            // from a null value.
            if (text && bytes > 0)
                value.Str.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
        }
        table.FRows.push_back(std::move(row));
    }
    return table;
}

void TSQLiteDatabase::ForEachRow(std::string_view aSql, const TSQLiteBindProc& aBind,
                                 const TSQLiteRowProc& aRow)
{
    // Held through all the callbacks, so other threads wait until the last row is done. The
    // callback may use the same database on this thread because the lock is recursive.
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TSQLiteQueryEx query(this, aSql);
    if (aBind)
        aBind(query);
    sqlite3_stmt* stmt = query.Handle();
    // One object serves the whole loop, since it reads whatever row the statement is on; what it
    // shows is valid only during the callback. If the callback raises, the query's destructor
    // resets the statement.
    const TSQLiteRow row(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        aRow(row);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        RaiseError(rc, "Error executing prepared SQL statement", aSql);
}

// Copies a file into a private in-memory database that is not put in the registry; later changes
// on either side do not reach the other.
TRcPtr<TSQLiteDatabase> TSQLiteDatabase::MemoryCopyOf(const std::filesystem::path& aFile)
{
    sqlite3* source = nullptr;
    int rc = sqlite3_open_v2(aFile.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    // Closes the source on every way out, including a failed open, where SQLite may still have
    // handed out a connection.
    struct TCloseSource
    {
        sqlite3* Db;
        ~TCloseSource() { sqlite3_close_v2(Db); }
    } closeSource{source};
    if (rc != SQLITE_OK)
        throw ESQLiteException(fmt::format("Could not open database \"{}\": {}", aFile.string(),
                                           source ? sqlite3_errmsg(source) : sqlite3_errstr(rc)),
                               rc);
    TRcPtr<TSQLiteDatabase> memory = MakeRc<TSQLiteDatabase>(std::filesystem::path(":memory:"), false);
    sqlite3_backup* backup = sqlite3_backup_init(memory->Handle(), "main", source, "main");
    // The backup interface records its errors in the destination connection, hence the memory
    // database's handle here.
    if (!backup)
        throw ESQLiteException(fmt::format("Could not read database \"{}\": {}", aFile.string(),
                                           sqlite3_errmsg(memory->Handle())),
                               sqlite3_errcode(memory->Handle()));
    // -1 copies all pages in one step. Finish has to run before the result is checked, because it
    // frees the backup object on failure too.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw ESQLiteException(
            fmt::format("Could not read database \"{}\": {}", aFile.string(), sqlite3_errstr(rc)), rc);
    return memory;
}

// Gives 0 for an empty result, so a caller cannot tell "no row" from a stored 0 or null.
int64_t TSQLiteDatabase::GetTableValue(std::string_view aSql, const TSQLiteBindProc& aBind)
{
    TSQLiteTable table = GetTable(aSql, aBind);
    if (table.Count() == 0 || table.ColCount() == 0)
        return 0;
    return table.FieldAsInt64(0);
}

bool TSQLiteDatabase::TableExists(std::string_view aTableName)
{
    const std::string name(aTableName);
    return GetTableValue("select count(*) from sqlite_master where (type = ?) and (name = ?) ", [&](TSQLiteQueryEx& q) {
               q.BindStr(1, "table");
               q.BindStr(2, name);
           }) > 0;
}

// The lock taken here is kept until EndTransaction, so the same thread must end what it began.
// Depth 0 issues BEGIN IMMEDIATE, which takes the write lock at once rather than at the first
// write; depth 1 issues SAVEPOINT sp1, depth 2 sp2. The depth grows only after the statement
// succeeded, and a failure gives the lock back.
void TSQLiteDatabase::BeginTransaction()
{
    FLock.lock();
    try {
        if (FTransactionDepth == 0)
            ExecScript("BEGIN IMMEDIATE");
        else
            ExecScript(fmt::format("SAVEPOINT sp{}", FTransactionDepth));
        ++FTransactionDepth;
    } catch (...) {
        FLock.unlock();
        throw;
    }
}

void TSQLiteDatabase::EndTransaction(bool aCommit)
{
    // Only the thread that began holds the lock; another thread waits here until it is done and
    // then finds no open transaction of its own.
    std::unique_lock<std::recursive_mutex> check(FLock);
    if (FTransactionDepth <= 0)
        throw ESQLiteException(aCommit ? "Commit without a transaction" : "Rollback without a transaction", SQLITE_MISUSE);
    // Undoes only the level taken for the check; the level from BeginTransaction is still held and
    // guards the depth below.
    check.unlock();
    const int depth = FTransactionDepth;
    --FTransactionDepth;
    // The begin's lock is given back whatever the end statement does.
    struct TUnlock
    {
        std::recursive_mutex& Lock;
        ~TUnlock() { Lock.unlock(); }
    } unlock{FLock};
    if (depth == 1) {
        if (aCommit) {
            try {
                ExecScript("COMMIT");
            } catch (...) {
                // A failed commit leaves nothing half done.
                if (!sqlite3_get_autocommit(FDb))
                    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (!sqlite3_get_autocommit(FDb)) {
            // Skipped when autocommit is back on: SQLite ends a transaction by itself after some
            // errors, and a ROLLBACK would then fail.
            ExecScript("ROLLBACK");
        }
        return;
    }
    // The name uses the depth before the matching begin: ending depth 2 closes sp1. ROLLBACK TO
    // undoes the changes but leaves the savepoint on the stack, so RELEASE follows in both cases.
    const std::string name = fmt::format("sp{}", depth - 1);
    if (!aCommit)
        ExecScript(fmt::format("ROLLBACK TO {}", name));
    ExecScript(fmt::format("RELEASE {}", name));
}

void TSQLiteDatabase::Commit()
{
    EndTransaction(true);
}

void TSQLiteDatabase::Rollback()
{
    EndTransaction(false);
}

int TSQLiteDatabase::TransactionDepth() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FTransactionDepth;
}

// ---------------------------------------------------------------------------------------------
// TSQLiteTransaction

TSQLiteTransaction::TSQLiteTransaction(TSQLiteDatabase* aDb) : FDb(aDb)
{
    FDb->BeginTransaction();
}

// Rolls back when neither Commit nor Rollback was called, for instance when an exception leaves
// the scope. Errors are logged and go no further, since an exception escaping a destructor ends
// the process.
TSQLiteTransaction::~TSQLiteTransaction()
{
    if (!FOpen)
        return;
    try {
        FDb->Rollback();
    } catch (...) {
        TLog::Caught(lolError, "rolling back a transaction");
    }
}

void TSQLiteTransaction::Commit()
{
    // Cleared first because EndTransaction gives up its level and lock even when the commit
    // raises; a second end from the destructor would hit an outer transaction or none.
    FOpen = false;
    FDb->Commit();
}

void TSQLiteTransaction::Rollback()
{
    FOpen = false;
    FDb->Rollback();
}

// ---------------------------------------------------------------------------------------------
// TSQLiteQueryEx

TSQLiteQueryEx::TSQLiteQueryEx(TSQLiteDatabase* aDb, std::string_view aSql) : FDb(aDb), FSql(aSql)
{
    if (!FDb)
        throw EInvalidPointer();
    std::lock_guard<std::recursive_mutex> lock(FDb->Lock());
    FStmt = FDb->TakeStatement(FSql);
    if (FStmt)
        return;
    // Only the first statement of the text is compiled; a text with several belongs in ExecScript.
    const int rc = sqlite3_prepare_v2(FDb->Handle(), FSql.c_str(), static_cast<int>(FSql.size()), &FStmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
        FDb->RaiseError(rc, "Error preparing SQL statement", FSql);
    }
}

TSQLiteQueryEx::~TSQLiteQueryEx()
{
    if (FStmt)
        FDb->GiveBackStatement(FSql, FStmt);
}

void TSQLiteQueryEx::Check(int aResult, const char* aWhat)
{
    if (aResult != SQLITE_OK)
        FDb->RaiseError(aResult, aWhat, FSql);
}

// Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so aText need not
// outlive the call.
void TSQLiteQueryEx::BindStr(int aIndex, std::string_view aText)
{
    // A non-null pointer for the empty text, so it binds '' and not NULL.
    static const char kEmpty[] = "";
    const char* data = aText.empty() ? kEmpty : aText.data();
    Check(sqlite3_bind_text64(FStmt, aIndex, data, aText.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "Error binding text");
}

void TSQLiteQueryEx::BindInteger(int aIndex, int32_t aValue)
{
    Check(sqlite3_bind_int(FStmt, aIndex, aValue), "Error binding integer");
}

void TSQLiteQueryEx::BindInt64(int aIndex, int64_t aValue)
{
    Check(sqlite3_bind_int64(FStmt, aIndex, aValue), "Error binding integer");
}

void TSQLiteQueryEx::BindDouble(int aIndex, double aValue)
{
    Check(sqlite3_bind_double(FStmt, aIndex, aValue), "Error binding double");
}

void TSQLiteQueryEx::BindBoolean(int aIndex, bool aValue)
{
    Check(sqlite3_bind_int(FStmt, aIndex, aValue ? 1 : 0), "Error binding boolean");
}

void TSQLiteQueryEx::BindNull(int aIndex)
{
    Check(sqlite3_bind_null(FStmt, aIndex), "Error binding null");
}

void TSQLiteQueryEx::BindBlob(int aIndex, std::string_view aBytes)
{
    // As with text, a non-null pointer makes an empty value bind as a zero-length blob, not as
    // NULL.
    static const char kEmpty[] = "";
    const char* data = aBytes.empty() ? kEmpty : aBytes.data();
    Check(sqlite3_bind_blob64(FStmt, aIndex, data, aBytes.size(), SQLITE_TRANSIENT), "Error binding blob");
}

// The reset allows another run, and the bindings stay, so only the parameters that change need
// binding again. Unlike ExecSQL this raises for a statement that yields a row.
void TSQLiteQueryEx::Exec()
{
    std::lock_guard<std::recursive_mutex> lock(FDb->Lock());
    const int rc = sqlite3_step(FStmt);
    sqlite3_reset(FStmt);
    if (rc != SQLITE_DONE)
        FDb->RaiseError(rc, "Error executing prepared SQL statement", FSql);
}

// ---------------------------------------------------------------------------------------------
// TSQLiteRow

bool TSQLiteRow::IsNull(int aCol) const
{
    // Ask this before reading the column in another form: after a conversion SQLite no longer
    // defines the reported type.
    return sqlite3_column_type(FStmt, aCol) == SQLITE_NULL;
}

std::string TSQLiteRow::Text(int aCol) const
{
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. Using the length keeps embedded zero bytes; a null gives "".
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, aCol));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, aCol)))
                : std::string();
}

int64_t TSQLiteRow::Int64(int aCol) const
{
    return sqlite3_column_int64(FStmt, aCol);
}

int32_t TSQLiteRow::Int32(int aCol) const
{
    // Keeps the low 32 bits instead of limiting the value: 4294967297 gives 1 and 4294967295 gives
    // -1.
    return static_cast<int32_t>(static_cast<uint64_t>(sqlite3_column_int64(FStmt, aCol)));
}

double TSQLiteRow::Double(int aCol) const
{
    return sqlite3_column_double(FStmt, aCol);
}

// ---------------------------------------------------------------------------------------------
// TSQLiteTable

int TSQLiteTable::FieldIndex(std::string_view aName) const
{
    // When two columns share a name, as after a join, the first one wins.
    for (std::size_t i = 0; i < FColumns.size(); ++i)
        if (textutil::SameText(FColumns[i], aName))
            return static_cast<int>(i);
    return -1;
}

int TSQLiteTable::NeedField(std::string_view aName) const
{
    const int index = FieldIndex(aName);
    if (index < 0)
        throw ESQLiteException(fmt::format("Field not found in dataset: {}", aName), SQLITE_ERROR);
    return index;
}

// The one place that checks position and column, so the FieldAs methods raise past the last row
// instead of returning a default. The reference points into the table's own rows.
const TSQLiteValue& TSQLiteTable::Field(int aCol) const
{
    if (FRow >= FRows.size())
        throw ESQLiteException("Table is at end of file", SQLITE_RANGE);
    if (aCol < 0 || aCol >= ColCount())
        throw ESQLiteException(fmt::format("Field index out of range: {}", aCol), SQLITE_RANGE);
    return FRows[FRow][static_cast<std::size_t>(aCol)];
}

bool TSQLiteTable::FieldIsNull(int aCol) const
{
    return Field(aCol).Kind == TSQLiteValue::Null;
}

std::string TSQLiteTable::FieldAsString(int aCol) const
{
    return Field(aCol).Str;
}

int64_t TSQLiteTable::FieldAsInt64(int aCol) const
{
    const TSQLiteValue& value = Field(aCol);
    switch (value.Kind) {
    case TSQLiteValue::Integer:
    case TSQLiteValue::Float:
        return value.Int;
    case TSQLiteValue::Text: {
        int64_t result = 0;
        // Trimmed because from_chars does not skip leading spaces. It reads as far as the digits
        // go: "12abc" gives 12, while "abc" or a number too large for 64 bits leaves 0.
        const std::string text = textutil::TrimSpace(value.Str);
        std::from_chars(text.data(), text.data() + text.size(), result);
        return result;
    }
    default:
        return 0;
    }
}

int32_t TSQLiteTable::FieldAsInteger(int aCol) const
{
    return static_cast<int32_t>(FieldAsInt64(aCol));
}

double TSQLiteTable::FieldAsDouble(int aCol) const
{
    const TSQLiteValue& value = Field(aCol);
    switch (value.Kind) {
    case TSQLiteValue::Integer:
    case TSQLiteValue::Float:
        return value.Real;
    case TSQLiteValue::Text: {
        // Not std::stod: the user's locale must not change what "1.5" means.
        const std::string text = textutil::TrimSpace(value.Str);
        double result = 0;
        std::from_chars(text.data(), text.data() + text.size(), result);
        return result;
    }
    default:
        return 0;
    }
}

bool TSQLiteTable::FieldAsBoolean(int aCol) const
{
    const TSQLiteValue& value = Field(aCol);
    switch (value.Kind) {
    case TSQLiteValue::Integer:
    case TSQLiteValue::Float:
        // Compares the real value, so 0.5 is true although its integer form is 0.
        return value.Real != 0;
    case TSQLiteValue::Text: {
        const std::string text = textutil::TrimSpace(value.Str);
        if (textutil::SameText(text, "true"))
            return true;
        int number = 0;
        return inifile::TryStrToInt(text, number) && number != 0;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// TSQLiteDbRegistry

namespace {

std::mutex gRegistryLock;
// Allocated once and not destroyed at exit, so code that runs late in the shut-down can still use
// it. Callers hold gRegistryLock while they touch the map.
std::map<std::string, TRcPtr<TSQLiteDatabase>>& Registry()
{
    static auto* registry = new std::map<std::string, TRcPtr<TSQLiteDatabase>>();
    return *registry;
}

} // namespace

// Makes different spellings of one path share a key: "data/x/../a.db" and "data/a.db" meet, as do
// links that resolve to the same file. If the file system cannot answer, it falls back to a less
// resolved path rather than raising.
std::string TSQLiteDbRegistry::KeyOf(const std::filesystem::path& aFileName)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(aFileName, ec);
    if (ec)
        absolute = aFileName;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute : canonical).lexically_normal().string();
}

// Does nothing when the database is nil, not in WAL mode, without automatic checkpoints, or when
// the second connection cannot be opened; FConnection then stays nil and the destructor returns at
// once.
TSQLiteBackgroundCheckpoints::TSQLiteBackgroundCheckpoints(TSQLiteDatabase* aDb, int aIntervalMs)
    : FDb(aDb), FIntervalMs(std::max(aIntervalMs, 1))
{
    if (!FDb)
        return;
    std::lock_guard<std::recursive_mutex> lock(FDb->Lock());
    TSQLiteTable mode = FDb->GetTable("PRAGMA journal_mode");
    if (mode.Eof() || mode.FieldAsString(0) != "wal")
        return;
    // Read before the hook is installed, since the hook replaces the automatic checkpoint; the
    // destructor restores this limit.
    const int limit = static_cast<int>(FDb->GetTableValue("PRAGMA wal_autocheckpoint"));
    if (limit <= 0)
        return; // checkpoints are someone else's business already
    if (sqlite3_open_v2(FDb->FileName().c_str(), &FConnection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(FConnection);
        FConnection = nullptr;
        return;
    }
    // No waiting: a checkpoint that finds the database busy gives up, and a later one catches up.
    sqlite3_busy_timeout(FConnection, 0);
    FPagesLimit = limit;
    FThread = std::thread([this] { Loop(); });
    // Takes the place of the connection's own checkpoint after each commit.
    sqlite3_wal_hook(FDb->Handle(), &TSQLiteBackgroundCheckpoints::OnCommit, this);
}

// The order matters. Restoring the automatic checkpoint removes the hook, under the database lock
// so that no commit is inside OnCommit; then the thread is told to stop and joined, and only after
// that is the connection it uses closed.
TSQLiteBackgroundCheckpoints::~TSQLiteBackgroundCheckpoints()
{
    if (!FConnection)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(FDb->Lock());
        sqlite3_wal_autocheckpoint(FDb->Handle(), FPagesLimit);
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
    sqlite3_close_v2(FConnection);
}

// Runs on the committing thread, so it only sets a flag and wakes the loop. aPages is the length
// of the log: with a limit of 1000, a commit that leaves 999 pages does nothing and one that
// leaves 1000 asks for a checkpoint. Another result than SQLITE_OK would surface as an error of
// the commit.
int TSQLiteBackgroundCheckpoints::OnCommit(void* aSelf, sqlite3*, const char*, int aPages)
{
    auto* self = static_cast<TSQLiteBackgroundCheckpoints*>(aSelf);
    if (aPages >= self->FPagesLimit) {
        {
            std::lock_guard<std::mutex> lock(self->FLock);
            self->FPending = true;
        }
        self->FWake.notify_all();
    }
    return SQLITE_OK;
}

void TSQLiteBackgroundCheckpoints::Loop()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || FPending; });
        // Noted before the checkpoint, so a stop request still gets one last pass, even with
        // nothing pending.
        const bool last = FStop;
        FPending = false;
        // Released during the disk work; otherwise a commit calling OnCommit would wait for the
        // checkpoint.
        lock.unlock();
        // Busy (another checkpoint running) or failed: the log waits for the next one.
        sqlite3_wal_checkpoint_v2(FConnection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        if (last)
            return;
        // Keeps at least the interval between two checkpoints. Only a stop cuts the pause short;
        // commits that ask meanwhile share the one FPending flag and lead to a single checkpoint
        // afterwards.
        FWake.wait_for(lock, std::chrono::milliseconds(FIntervalMs), [this] { return FStop; });
    }
}

TRcPtr<TSQLiteDatabase> TSQLiteDbRegistry::Open(const std::filesystem::path& aFileName, bool aCreate)
{
    const std::string key = KeyOf(aFileName);
    // Held while the file is opened, so two threads asking for the same file get one connection.
    // aCreate has no effect when the file is already registered, and an open that raises registers
    // nothing.
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto& registry = Registry();
    auto found = registry.find(key);
    if (found != registry.end())
        return found->second;
    auto db = TRcPtr<TSQLiteDatabase>::Adopt(new TSQLiteDatabase(aFileName, aCreate));
    registry.emplace(key, db);
    return db;
}

TRcPtr<TSQLiteDatabase> TSQLiteDbRegistry::Find(const std::filesystem::path& aFileName)
{
    const std::string key = KeyOf(aFileName);
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto found = Registry().find(key);
    return found == Registry().end() ? TRcPtr<TSQLiteDatabase>() : found->second;
}

void TSQLiteDbRegistry::Close(const std::filesystem::path& aFileName)
{
    const std::string key = KeyOf(aFileName);
    // Declared outside the locked block so that the reference is let go after the registry lock is
    // free; closing a database can take disk time. Others who hold the database keep it open, and
    // a later Open makes a new connection.
    TRcPtr<TSQLiteDatabase> dropped;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        auto found = Registry().find(key);
        if (found == Registry().end())
            return;
        dropped = std::move(found->second);
        Registry().erase(found);
    }
}

void TSQLiteDbRegistry::CloseAll()
{
    // Swapped out under the lock and released after it, for the same reason as in Close.
    std::map<std::string, TRcPtr<TSQLiteDatabase>> dropped;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        dropped.swap(Registry());
    }
}

int TSQLiteDbRegistry::OpenCount()
{
    std::lock_guard<std::mutex> lock(gRegistryLock);
    return static_cast<int>(Registry().size());
}

void TRcSimpleFetchDb::FreeDb()
{
    // Removes the database from the registry for all users, not just this object. FDb is reset
    // afterwards because it keeps the database, and with it the file name, alive during Close.
    if (FDb)
        TSQLiteDbRegistry::Close(FDb->FileName());
    FDb.Reset();
}

// ---------------------------------------------------------------------------------------------
// TAccountDb

namespace {

std::mutex gCreateTableLock;
std::vector<TAccountDb::TCreateTableProc>& CreateTableProcs()
{
    static auto* procs = new std::vector<TAccountDb::TCreateTableProc>();
    return *procs;
}

} // namespace

// Duplicates are not checked: a procedure registered twice runs twice, and
// UnRegisterCreateTableProc removes one entry per call.
void TAccountDb::RegisterCreateTableProc(TCreateTableProc aProc)
{
    std::lock_guard<std::mutex> lock(gCreateTableLock);
    CreateTableProcs().push_back(aProc);
}

void TAccountDb::UnRegisterCreateTableProc(TCreateTableProc aProc)
{
    std::lock_guard<std::mutex> lock(gCreateTableLock);
    auto& procs = CreateTableProcs();
    auto found = std::find(procs.begin(), procs.end(), aProc);
    if (found != procs.end())
        procs.erase(found);
}

void TAccountDb::CreateTable(TSQLiteDatabase* aDb)
{
    // Runs a copy, in registration order, so the lock is not held while tables are created and a
    // procedure may itself register or unregister; such changes count from the next call. An
    // exception ends the pass and reaches the caller.
    std::vector<TCreateTableProc> procs;
    {
        std::lock_guard<std::mutex> lock(gCreateTableLock);
        procs = CreateTableProcs();
    }
    for (TCreateTableProc proc : procs)
        if (proc)
            proc(aDb);
}
