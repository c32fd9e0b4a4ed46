/*
 * Keeps one mail account's settings as key and value rows in its own SQLite file,
 * Accounts/<id>/Account.db under the data folder. Constructing a TRcAccountForSqlite on an
 * existing file opens it, completes its schema if needed and loads the fields; for a new account
 * CreateDb must come before SaveToDb. LoadFromDb and SaveToDb mirror each other over the same key
 * names, sealing passwords on the way out and carrying unreadable ones through unchanged. The
 * connection is shared through TSQLiteDbRegistry, and two process-wide hooks are guarded by
 * HooksLock.
 */
#include "Business/Data/Account.h"

#include "Core/ConfigManager.h"
#include "Core/DbSchema.h"
#include "Core/Log.h"
#include "Core/SchemaUpgrade.h"
#include "Platform/DataProtection.h"
#include "Platform/SafeFileName.h"
#include "Platform/TextUtil.h"

#include <cmath>
#include <mutex>
#include <string_view>
#include <type_traits>

namespace fs = std::filesystem;

namespace {

// Guards the two hooks below. Users copy a hook under the lock and call the copy after letting go,
// so a hook may itself call a setter here without a deadlock.
std::mutex HooksLock;
TRcAccount::TReceiveMailTypeReporter ReceiveMailTypeReporter;
std::function<fs::path()> DataPathProvider;

// The stored keys, in the order they are written.
enum TInfoKey
{
    // The values index InfoKeys, so a new key goes at the same place in both lists and before
    // ikCount, which gives their length.
    ikName,
    ikEmail,
    ikPop3Host,
    ikPop3Port,
    ikPop3User,
    ikPop3Password,
    ikPop3UseSsl,
    ikSmtpHost,
    ikSmtpPort,
    ikSmtpUser,
    ikSmtpPassword,
    ikSmtpUsePop3,
    ikSmtpUseSsl,
    ikAutoReveiveSend,
    ikAutoReveiveSendInterval,
    ikAutoReveiveEarliestDate,
    ikUseSign,
    ikNickname,
    ikIcon,
    ikSignName,
    ikSignature,
    ikReceiveMailType,
    ikCount
};

// These exact spellings, "Reveive" included, are stored in the files. A changed one would no
// longer match existing rows, and the setting would fall back to its default.
constexpr const char* InfoKeys[ikCount] = {
    "Name",       "Email",       "Pop3Host",    "Pop3Port",        "Pop3User",
    "Pop3Password", "Pop3UseSsl", "SmtpHost",   "SmtpPort",        "SmtpUser",
    "SmtpPassword", "SmtpUsePop3", "SmtpUseSsl", "AutoReveiveSend", "AutoReveiveSendInterval",
    "AutoReveiveEarliestDate", "UseSign", "Nickname", "Icon", "SignName",
    "Signature",  "ReceiveMailType"};

// Ignores case and gives -1 for an unknown name, which LoadFromDb uses to skip the row.
int KeyIndex(const std::string& aField)
{
    const std::string lower = textutil::Lower(aField);
    for (int i = 0; i < ikCount; ++i)
        if (lower == textutil::Lower(InfoKeys[i]))
            return i;
    return -1;
}

[[noreturn]] void RaiseNotOpen()
{
    throw EQuendleError("账户数据库没有打开");
}

} // namespace

std::string ReceiveMailModeToText(TReceiveMailMode aMode)
{
    return aMode == rmmForeign ? "rmmForeign" : "rmmAll";
}

// Any text other than "rmmForeign", in whatever case, reads as rmmAll, so an empty or damaged
// value still gives a valid mode.
TReceiveMailMode ReceiveMailModeFromText(const std::string& aText)
{
    return textutil::Lower(aText) == "rmmforeign" ? rmmForeign : rmmAll;
}

// The form handed to the reporter; the database holds the ReceiveMailModeToText form instead.
std::string ReceiveMailModeToPlatformText(TReceiveMailMode aMode)
{
    return aMode == rmmForeign ? "1" : "0";
}

// --- TRcAccount

void TRcAccount::SetReceiveMailTypeReporter(TReceiveMailTypeReporter aReporter)
{
    std::lock_guard<std::mutex> lock(HooksLock);
    ReceiveMailTypeReporter = std::move(aReporter);
}

TRcAccount::TRcAccount(const std::string& aId)
{
    if (aId.empty())
        throw EQuendleError("账户ID为空串");
    // The ID becomes a folder name in PathByResId, so it has to be a single valid path component.
    if (!IsSafeFileName(aId))
        throw EQuendleError("账户ID无效");
    FResId = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccount, aId));
}

TRcAccount::~TRcAccount() = default;

// LoadFromDb calls this before reading the rows, so a key without a row ends up with the value
// given here.
void TRcAccount::SetDefaults()
{
    FName.clear();
    FEmail.clear();
    FPop3Host.clear();
    // 110 and 25 are the standard POP3 and SMTP ports, matching the SSL flags being off.
    FPop3Port = 110;
    FPop3User.clear();
    FPop3Password.clear();
    FPop3UseSsl = false;
    FSmtpHost.clear();
    FSmtpPort = 25;
    FSmtpUser.clear();
    FSmtpPassword.clear();
    FSmtpUsePop3 = true;
    FSmtpUseSsl = false;
    FAutoReveiveSendInterval = 10;
    FAutoReveiveSend = true;
    FAutoReveiveEarliestDate = AccountMinEarliestDate;
    FUseSign = false;
    FNickname.clear();
    FIcon.clear();
    FSignName.clear();
    FSignature.clear();
    FReceiveMailType = rmmAll;
    FPop3PasswordState = apsPlain;
    FSmtpPasswordState = apsPlain;
    FPop3PasswordUnreadable.clear();
    FSmtpPasswordUnreadable.clear();
}

// A new password replaces one that could not be read: the kept stored text is dropped and the
// state leaves apsUnreadable, otherwise SaveToDb would write the old text back and lose the new
// value. This holds for an empty new password too.
void TRcAccount::SetPop3Password(const std::string& aValue)
{
    FPop3Password = aValue;
    FPop3PasswordUnreadable.clear();
    if (FPop3PasswordState == apsUnreadable)
        FPop3PasswordState = apsPlain;
}

void TRcAccount::SetSmtpPassword(const std::string& aValue)
{
    FSmtpPassword = aValue;
    FSmtpPasswordUnreadable.clear();
    if (FSmtpPasswordState == apsUnreadable)
        FSmtpPasswordState = apsPlain;
}

// Reports on every call, even when the value is unchanged, and does not save. LoadFromDb sets the
// field directly, so loading an account reports nothing.
void TRcAccount::SetReceiveMailType(TReceiveMailMode aValue)
{
    FReceiveMailType = aValue;
    TReceiveMailTypeReporter reporter;
    {
        std::lock_guard<std::mutex> lock(HooksLock);
        reporter = ReceiveMailTypeReporter;
    }
    if (reporter)
        reporter(FEmail, ReceiveMailModeToPlatformText(aValue));
}

std::string TRcAccount::ToString() const
{
    if (!FName.empty())
        return FName;
    return "<id: " + FResId->Id() + ">";
}

// --- TRcAccountForSqlite

TRcAccountForSqlite::TRcAccountForSqlite(const std::string& aId) : TRcAccount(aId)
{
    // Without a file the object stays closed, and LoadFromDb or SaveToDb would throw until
    // CreateDb has run.
    if (fs::exists(DbFileNameByResId(FResId.Get()))) {
        OpenDb();
        try {
            LoadFromDb();
        } catch (const ESQLiteException& e) {
            const std::string file = DbFileNameByResId(FResId.Get()).string();
            // The registry holds its own reference to the connection, so letting the constructor
            // fail without this would leave the damaged file open.
            ReleaseDb();
            TLog::O(lolError, "账户数据库损坏: {}: {}", file, e.what());
            throw EAccountDbError("账户数据库损坏: " + file + ": " + e.what());
        }
    }
}

// The connection is the registry's shared one for the file: another object of the same account may
// still use it, so only an explicit CloseDb takes it out of the registry.
TRcAccountForSqlite::~TRcAccountForSqlite() = default;

void TRcAccountForSqlite::ReleaseDb()
{
    if (!FDb)
        return;
    // The name is copied first because FDb is empty after Reset and the registry is addressed by
    // file.
    const fs::path file = FDb->FileName();
    FDb.Reset();
    // The registry's reference goes too; the connection closes when the last user lets go.
    TSQLiteDbRegistry::Close(file);
}

void TRcAccountForSqlite::SetDataPathProvider(std::function<fs::path()> aProvider)
{
    std::lock_guard<std::mutex> lock(HooksLock);
    DataPathProvider = std::move(aProvider);
}

// The provider has priority over the configuration manager; with neither the call throws, so no
// path is ever built on an empty folder.
fs::path TRcAccountForSqlite::DataPath()
{
    std::function<fs::path()> provider;
    {
        std::lock_guard<std::mutex> lock(HooksLock);
        provider = DataPathProvider;
    }
    if (provider)
        return provider();
    if (TConfigManager* config = TConfigManager::ConfigManager())
        return config->DataPath();
    throw EQuendleError("数据目录没有设置");
}

fs::path TRcAccountForSqlite::AccountsPath()
{
    return DataPath() / "Accounts";
}

// Checks the ID again because this takes any TRcResId, not just the one the constructor approved.
// ID "7" gives <data folder>/Accounts/7.
fs::path TRcAccountForSqlite::PathByResId(const TRcResId* aResId)
{
    if (!aResId || !IsSafeFileName(aResId->Id()))
        throw EQuendleError("账户ID无效");
    return AccountsPath() / aResId->Id();
}

fs::path TRcAccountForSqlite::DbFileNameByResId(const TRcResId* aResId)
{
    return PathByResId(aResId) / "Account.db";
}

// Brings a new or half-made file to the full set of tables. Tables already there are skipped, so
// it can be run again on the same file, which OpenDb does for as long as user_version is 0.
void TRcAccountForSqlite::CompleteDb(TSQLiteDatabase* aDb, bool aNew)
{
    InTransaction(aDb, [&] {
        for (const DbSchema::TTableDef& table : DbSchema::AccountDbBaseTables()) {
            if (SchemaTableExists(aDb, table.Name))
                continue;
            aDb->ExecSQL(table.CreateSql);
            // The indexes are made only together with the Mail table; a Mail table that already
            // exists is not given them here.
            if (table.Name == "Mail")
                for (const std::string& index : DbSchema::MailIndexSqls)
                    aDb->ExecSQL(index);
        }
        if (aNew) {
            // In a new file a failure here is passed on to CreateDb. In an existing file it is
            // logged and the work goes on.
            TAccountDb::CreateTable(aDb);
        } else {
            // A half-made file may already hold some of the other units' tables.
            try {
                InTransaction(aDb, [&] { TAccountDb::CreateTable(aDb); });
            } catch (const std::exception& e) {
                TLog::O(lolWorn, "账户数据库补建表格失败: {}: {}", aDb->FileName().string(), e.what());
            }
        }
        // A failed upgrade leaves the file unmarked, so the next open tries again; the database is
        // usable meanwhile.
        if (UpdateAccountDataBase(aDb))
            aDb->ExecSQL("pragma user_version = 1");
    });
}

void TRcAccountForSqlite::CreateDb()
{
    if (FDb)
        throw EQuendleError("账户数据库已经被打开");
    const fs::path file = DbFileNameByResId(FResId.Get());
    fs::create_directories(file.parent_path());
    // Has to be asked before Open, which makes the file. After a failed attempt the file is not
    // deleted, so the next one sees it as existing and completes it.
    const bool isNew = !fs::exists(file);
    TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, true);
    try {
        CompleteDb(db.Get(), isNew);
    } catch (...) {
        // The local reference goes before the registry's. FDb was not set yet, so the object stays
        // closed and CreateDb may be called again.
        db.Reset();
        TSQLiteDbRegistry::Close(file);
        throw;
    }
    FDb = db;
}

// A missing file is no error: the method returns with FDb still empty.
void TRcAccountForSqlite::OpenDb()
{
    if (FDb)
        throw EQuendleError("账户数据库已经被打开");
    const fs::path file = DbFileNameByResId(FResId.Get());
    if (!fs::exists(file))
        return;
    try {
        TRcPtr<TSQLiteDatabase> db = TSQLiteDbRegistry::Open(file, false);
        FDb = db;
        // SQLite reports 0 for a file whose user_version was never set.
        if (db->GetTableValue("pragma user_version") == 0) {
            // Never finished being made (or made by a version that did not mark it): complete it.
            CompleteDb(db.Get(), false);
        } else if (!SchemaTableExists(db.Get(), "Sign")) {
            // A marked file does not pass through CompleteDb, so a missing Sign table is added
            // here by itself.
            InTransaction(db.Get(), [&] { db->ExecSQL(DbSchema::SignTableSql); });
        }
    } catch (const ESQLiteException& e) {
        ReleaseDb();
        // ReleaseDb does nothing when Open itself failed and FDb was never set; this call covers
        // that case.
        TSQLiteDbRegistry::Close(file);
        TLog::O(lolError, "账户数据库损坏: {}: {}", file.string(), e.what());
        throw EAccountDbError("账户数据库损坏: " + file.string() + ": " + e.what());
    }
}

// Throws when nothing is open, whereas ReleaseDb returns quietly and so suits the error paths.
void TRcAccountForSqlite::CloseDb()
{
    if (!FDb)
        RaiseNotOpen();
    ReleaseDb();
}

void TRcAccountForSqlite::LoadFromDb()
{
    if (!FDb)
        RaiseNotOpen();
    // The query runs before SetDefaults, so if it fails the fields keep their earlier values.
    TSQLiteTable rows = FDb->GetTable("select [Field], [Value] from [Info]");
    SetDefaults();
    for (; !rows.Eof(); rows.Next()) {
        const int key = KeyIndex(rows.FieldAsString(0));
        if (key < 0)
            continue;
        const std::string text = rows.FieldAsString(1);
        // Keeps the low 32 bits of the stored number: 4294967321, which is 2^32 + 25, becomes 25.
        // The flag below tests all 64 bits.
        const int32_t integer = static_cast<int32_t>(static_cast<uint64_t>(rows.FieldAsInt64(1)));
        const bool flag = rows.FieldAsInt64(1) != 0;
        switch (key) {
        case ikName: FName = text; break;
        case ikEmail: FEmail = text; break;
        case ikPop3Host: FPop3Host = text; break;
        case ikPop3Port: FPop3Port = integer; break;
        case ikPop3User: FPop3User = text; break;
        case ikPop3Password:
        case ikSmtpPassword: {
            const DataProtection::TStoredSecret secret = DataProtection::ReadStored(text);
            const TAccountPasswordState state = secret.Kind == DataProtection::TStoredSecret::Plain    ? apsPlain
                                                : secret.Kind == DataProtection::TStoredSecret::Sealed ? apsSealed
                                                                                                        : apsUnreadable;
            // The stored text is kept only when it cannot be read, so that SaveToDb can write it
            // back exactly and a later run that can read it still finds it.
            const std::string unreadable = state == apsUnreadable ? text : std::string();
            if (key == ikPop3Password) {
                FPop3Password = secret.Value;
                FPop3PasswordState = state;
                FPop3PasswordUnreadable = unreadable;
            } else {
                FSmtpPassword = secret.Value;
                FSmtpPasswordState = state;
                FSmtpPasswordUnreadable = unreadable;
            }
            break;
        }
        case ikPop3UseSsl: FPop3UseSsl = flag; break;
        case ikSmtpHost: FSmtpHost = text; break;
        case ikSmtpPort: FSmtpPort = integer; break;
        case ikSmtpUser: FSmtpUser = text; break;
        case ikSmtpUsePop3: FSmtpUsePop3 = flag; break;
        case ikSmtpUseSsl: FSmtpUseSsl = flag; break;
        case ikAutoReveiveSend: FAutoReveiveSend = flag; break;
        case ikAutoReveiveSendInterval: FAutoReveiveSendInterval = integer; break;
        // Drops the fraction, so 45000.75 loads as 45000.
        case ikAutoReveiveEarliestDate: FAutoReveiveEarliestDate = std::trunc(rows.FieldAsDouble(1)); break;
        case ikUseSign: FUseSign = flag; break;
        case ikNickname: FNickname = text; break;
        case ikIcon: FIcon = text; break;
        case ikSignName: FSignName = text; break;
        case ikSignature: FSignature = text; break;
        case ikReceiveMailType: FReceiveMailType = ReceiveMailModeFromText(text); break;
        default: break;
        }
    }
}

void TRcAccountForSqlite::SaveToDb()
{
    if (!FDb)
        RaiseNotOpen();
    // Sealing first: a key that cannot be made stops the save before anything is written, and a
    // password is never stored in the clear.
    const std::string pop3Password =
        FPop3PasswordState == apsUnreadable ? FPop3PasswordUnreadable : DataProtection::Seal(FPop3Password);
    const std::string smtpPassword =
        FSmtpPasswordState == apsUnreadable ? FSmtpPasswordUnreadable : DataProtection::Seal(FSmtpPassword);

    // One transaction holds all the rows, so a failing write does not leave old and new settings
    // mixed.
    InTransaction(FDb.Get(), [&] {
        TSQLiteQueryEx replace(FDb.Get(), "replace into [Info]([Field], [Value]) values(?, ?)");
        // The value is bound by its own type: text, whole number, flag or date.
        auto put = [&]<class T>(TInfoKey aKey, const T& aValue) {
            // The single prepared statement serves every key; both parameters are bound anew
            // before each Exec. A type without a branch of its own must convert to string_view, or
            // the code does not compile.
            replace.BindStr(1, InfoKeys[aKey]);
            if constexpr (std::is_same_v<T, bool>)
                replace.BindBoolean(2, aValue);
            else if constexpr (std::is_same_v<T, int32_t>)
                replace.BindInteger(2, aValue);
            else if constexpr (std::is_same_v<T, double>)
                replace.BindDouble(2, aValue);
            else
                replace.BindStr(2, std::string_view(aValue));
            replace.Exec();
        };
        put(ikName, FName);
        put(ikEmail, FEmail);
        put(ikPop3Host, FPop3Host);
        put(ikPop3Port, FPop3Port);
        put(ikPop3User, FPop3User);
        put(ikPop3Password, pop3Password);
        put(ikPop3UseSsl, FPop3UseSsl);
        put(ikSmtpHost, FSmtpHost);
        put(ikSmtpPort, FSmtpPort);
        put(ikSmtpUser, FSmtpUser);
        put(ikSmtpPassword, smtpPassword);
        put(ikSmtpUsePop3, FSmtpUsePop3);
        put(ikSmtpUseSsl, FSmtpUseSsl);
        put(ikAutoReveiveSend, FAutoReveiveSend);
        put(ikAutoReveiveSendInterval, FAutoReveiveSendInterval);
        put(ikAutoReveiveEarliestDate, FAutoReveiveEarliestDate);
        put(ikUseSign, FUseSign);
        put(ikNickname, FNickname);
        put(ikIcon, FIcon);
        put(ikSignName, FSignName);
        put(ikSignature, FSignature);
        // Stored by name and not by number, the form that ReceiveMailModeFromText reads back.
        put(ikReceiveMailType, ReceiveMailModeToText(FReceiveMailType));
    });
    // Reached only when the transaction went through, so a failed save leaves the states alone. An
    // unreadable password stays unreadable and is written back unchanged by the next save as well.
    if (FPop3PasswordState != apsUnreadable)
        FPop3PasswordState = apsSealed;
    if (FSmtpPasswordState != apsUnreadable)
        FSmtpPasswordState = apsSealed;
}
