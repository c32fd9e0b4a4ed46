/*
 * Puts connections, prepared statements and transactions of the SQLite C interface into objects
 * that free their handles on destruction and turn failed calls into ESqliteError. A connection
 * opens the file and sets it up; statements and transactions then work on its raw handle, so the
 * handle has to outlast a transaction. A statement is prepared once, bound from index 1, stepped,
 * and read by column from 0 while a row is current. Column reads and rollback report no errors.
 */
#include "Core/SqliteRaw.h"

namespace {

// With a handle the text is that of the connection's latest failure, so call this before anything
// else runs on it.
std::string Message(sqlite3* aDb, int aResult, const std::string& aWhat)
{
    std::string text = aWhat;
    text += ": ";
    text += aDb ? sqlite3_errmsg(aDb) : sqlite3_errstr(aResult);
    return text;
}

std::string StripBrackets(std::string_view aName)
{
    // "[Users]" becomes "Users"; the size test also keeps front() and back() off an empty name.
    if (aName.size() >= 2 && aName.front() == '[' && aName.back() == ']')
        aName = aName.substr(1, aName.size() - 2);
    return std::string(aName);
}

} // namespace

void SqliteCheck(sqlite3* aDb, int aResult, const std::string& aWhat)
{
    if (aResult != SQLITE_OK && aResult != SQLITE_ROW && aResult != SQLITE_DONE)
        throw ESqliteError(Message(aDb, aResult, aWhat), aResult);
}

void SqliteExec(sqlite3* aDb, const std::string& aSql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(aDb, aSql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copied before sqlite3_free releases the buffer.
        std::string text = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw ESqliteError(text + " (" + aSql + ")", rc);
    }
}

bool SqliteTableExists(sqlite3* aDb, std::string_view aName)
{
    TSqliteStatement query(aDb, "select count(*) from sqlite_master where (type = ?) and (name = ? collate nocase)");
    query.BindText(1, "table").BindText(2, StripBrackets(aName));
    return query.Step() && query.ColumnInt64(0) > 0;
}

int64_t SqliteUserVersion(sqlite3* aDb)
{
    TSqliteStatement query(aDb, "pragma user_version");
    return query.Step() ? query.ColumnInt64(0) : 0;
}

void SqliteSetUserVersion(sqlite3* aDb, int64_t aVersion)
{
    // A pragma takes no bound value; the number is ours, not data.
    SqliteExec(aDb, "pragma user_version = " + std::to_string(aVersion));
}

TSqliteStatement::TSqliteStatement(sqlite3* aDb, const std::string& aSql) : FDb(aDb), FSql(aSql)
{
    // If this throws, the destructor does not run, but SQLite leaves FStmt null on a failed
    // prepare, so nothing leaks.
    SqliteCheck(FDb, sqlite3_prepare_v2(FDb, aSql.c_str(), static_cast<int>(aSql.size()), &FStmt, nullptr),
                "Cannot prepare \"" + aSql + "\"");
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(FStmt);
}

TSqliteStatement& TSqliteStatement::BindText(int aIndex, std::string_view aText)
{
    // A non-null pointer even for an empty text, so "" is bound as a text, not as NULL.
    SqliteCheck(FDb, sqlite3_bind_text(FStmt, aIndex, aText.empty() ? "" : aText.data(), static_cast<int>(aText.size()),
                                       SQLITE_TRANSIENT),
                "Cannot bind");
    return *this;
}

// The same bytes as BindText, but column affinity leaves a blob alone: "0012" stays four bytes
// even in an integer column.
TSqliteStatement& TSqliteStatement::BindTextAsBlob(int aIndex, std::string_view aText)
{
    SqliteCheck(FDb, sqlite3_bind_blob(FStmt, aIndex, aText.empty() ? "" : aText.data(), static_cast<int>(aText.size()),
                                       SQLITE_TRANSIENT),
                "Cannot bind");
    return *this;
}

TSqliteStatement& TSqliteStatement::BindInteger(int aIndex, int32_t aValue)
{
    SqliteCheck(FDb, sqlite3_bind_int(FStmt, aIndex, aValue), "Cannot bind");
    return *this;
}

TSqliteStatement& TSqliteStatement::BindInt64(int aIndex, int64_t aValue)
{
    SqliteCheck(FDb, sqlite3_bind_int64(FStmt, aIndex, aValue), "Cannot bind");
    return *this;
}

TSqliteStatement& TSqliteStatement::BindDouble(int aIndex, double aValue)
{
    SqliteCheck(FDb, sqlite3_bind_double(FStmt, aIndex, aValue), "Cannot bind");
    return *this;
}

TSqliteStatement& TSqliteStatement::BindBoolean(int aIndex, bool aValue)
{
    return BindInteger(aIndex, aValue ? 1 : 0);
}

TSqliteStatement& TSqliteStatement::BindNull(int aIndex)
{
    SqliteCheck(FDb, sqlite3_bind_null(FStmt, aIndex), "Cannot bind");
    return *this;
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(FStmt);
    throw ESqliteError(Message(FDb, rc, "Error executing SQL statement \"" + FSql + "\""), rc);
}

void TSqliteStatement::Exec()
{
    // The reset comes before the check, so the statement can be run again after success or
    // failure. A returned row counts as failure.
    const int rc = sqlite3_step(FStmt);
    sqlite3_reset(FStmt);
    if (rc != SQLITE_DONE)
        throw ESqliteError(Message(FDb, rc == SQLITE_ROW ? SQLITE_MISUSE : rc,
                                   "Error executing prepared SQL statement \"" + FSql + "\""),
                           rc);
}

void TSqliteStatement::Reset()
{
    // Bound values survive a reset; only the execution starts over.
    sqlite3_reset(FStmt);
}

bool TSqliteStatement::IsNull(int aColumn) const
{
    return sqlite3_column_type(FStmt, aColumn) == SQLITE_NULL;
}

int TSqliteStatement::ColumnType(int aColumn) const
{
    return sqlite3_column_type(FStmt, aColumn);
}

std::string TSqliteStatement::ColumnText(int aColumn) const
{
    const unsigned char* text = sqlite3_column_text(FStmt, aColumn);
    if (!text)
        return {};
    // The length is asked for after the text, so it counts the bytes of the converted UTF-8,
    // embedded zeros included.
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(FStmt, aColumn)));
}

int64_t TSqliteStatement::ColumnInt64(int aColumn) const
{
    // SQLite converts: NULL gives 0, the text "12abc" gives 12.
    return sqlite3_column_int64(FStmt, aColumn);
}

double TSqliteStatement::ColumnDouble(int aColumn) const
{
    return sqlite3_column_double(FStmt, aColumn);
}

int TSqliteStatement::ColumnCount() const
{
    return sqlite3_column_count(FStmt);
}

TSqliteTransaction::TSqliteTransaction(sqlite3* aDb) : FDb(aDb)
{
    // Takes the write lock now, so a competing writer is met here and not halfway through the
    // work.
    SqliteExec(FDb, "begin immediate");
    FOpen = true;
}

TSqliteTransaction::TSqliteTransaction(TSqliteConnection& aConnection)
    : FLock(aConnection.TransactionLock()), FDb(aConnection.Handle())
{
    SqliteExec(FDb, "begin immediate");
    FOpen = true;
}

TSqliteTransaction::~TSqliteTransaction()
{
    Rollback();
}

void TSqliteTransaction::Commit()
{
    if (!FOpen)
        return;
    // If the commit throws, FOpen stays true and the destructor still rolls back.
    SqliteExec(FDb, "commit");
    FOpen = false;
}

void TSqliteTransaction::Rollback() noexcept
{
    if (!FOpen)
        return;
    // Cleared first, so rollback is tried once; its result is ignored because this may run during
    // unwinding.
    FOpen = false;
    sqlite3_exec(FDb, "rollback", nullptr, nullptr, nullptr);
}

TSqliteConnection::TSqliteConnection(const std::string& aFileName, bool aCreate) : FFileName(aFileName)
{
    const int flags = SQLITE_OPEN_READWRITE | (aCreate ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(aFileName.c_str(), &FDb, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        const std::string text = Message(FDb, rc, "Cannot open " + aFileName);
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw ESqliteError(text, rc);
    }
    sqlite3_busy_timeout(FDb, 5000);
    // Errors carry primary codes: a unique violation is 19, not 2067.
    sqlite3_extended_result_codes(FDb, 0);
    try {
        SqliteExec(FDb, "pragma journal_mode = wal");
        SqliteExec(FDb, "pragma synchronous = normal");
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw;
    }
}

TSqliteConnection::~TSqliteConnection()
{
    // With statements still unfinalized, SQLite delays the real close until the last is finalized.
    sqlite3_close_v2(FDb);
}
