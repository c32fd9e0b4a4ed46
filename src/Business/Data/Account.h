#pragma once

#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/SqliteDb.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The settings window's switch for receiving foreign mail.
enum TReceiveMailMode : int32_t
{
    rmmAll = 0,
    rmmForeign = 1
};

// Stored in [Info] as "rmmAll" / "rmmForeign"; reading compares without regard to case and takes
// any other text as rmmAll.
std::string ReceiveMailModeToText(TReceiveMailMode aMode);
TReceiveMailMode ReceiveMailModeFromText(const std::string& aText);
// The platform's form: "0" / "1".
std::string ReceiveMailModeToPlatformText(TReceiveMailMode aMode);

// The earliest receive date of a new account: day -657434, 1 January 100.
constexpr double AccountMinEarliestDate = -657434.0;

// How a stored password was read.
enum TAccountPasswordState : int32_t
{
    apsPlain,     // written in the clear before; sealed at the next save
    apsSealed,    // deciphered
    apsUnreadable // sealed but not decipherable here: the password is empty and must be set again
};

// One mail identity of the user: address, POP3 and SMTP settings, automatic receive and send,
// signature choice and receive mode.
class TRcAccount : public TRcObject
{
public:
    // The platform call that tells the maker's platform a new receive mode (e-mail, "0"/"1"). The
    // engine installs it at start-up; it raises when the platform cannot be reached or refuses.
    using TReceiveMailTypeReporter = std::function<void(const std::string& aEmail, const std::string& aType)>;
    static void SetReceiveMailTypeReporter(TReceiveMailTypeReporter aReporter);

    TRcResId* ResId() const { return FResId.Get(); }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue) { FName = aValue; }
    const std::string& Email() const { return FEmail; }
    void SetEmail(const std::string& aValue) { FEmail = aValue; }
    const std::string& Pop3Host() const { return FPop3Host; }
    void SetPop3Host(const std::string& aValue) { FPop3Host = aValue; }
    int32_t Pop3Port() const { return FPop3Port; }
    void SetPop3Port(int32_t aValue) { FPop3Port = aValue; }
    const std::string& Pop3User() const { return FPop3User; }
    void SetPop3User(const std::string& aValue) { FPop3User = aValue; }
    const std::string& Pop3Password() const { return FPop3Password; }
    void SetPop3Password(const std::string& aValue);
    bool Pop3UseSsl() const { return FPop3UseSsl; }
    void SetPop3UseSsl(bool aValue) { FPop3UseSsl = aValue; }
    const std::string& SmtpHost() const { return FSmtpHost; }
    void SetSmtpHost(const std::string& aValue) { FSmtpHost = aValue; }
    int32_t SmtpPort() const { return FSmtpPort; }
    void SetSmtpPort(int32_t aValue) { FSmtpPort = aValue; }
    const std::string& SmtpUser() const { return FSmtpUser; }
    void SetSmtpUser(const std::string& aValue) { FSmtpUser = aValue; }
    const std::string& SmtpPassword() const { return FSmtpPassword; }
    void SetSmtpPassword(const std::string& aValue);
    bool SmtpUsePop3() const { return FSmtpUsePop3; }
    void SetSmtpUsePop3(bool aValue) { FSmtpUsePop3 = aValue; }
    bool SmtpUseSsl() const { return FSmtpUseSsl; }
    void SetSmtpUseSsl(bool aValue) { FSmtpUseSsl = aValue; }
    int32_t AutoReveiveSendInterval() const { return FAutoReveiveSendInterval; }
    void SetAutoReveiveSendInterval(int32_t aValue) { FAutoReveiveSendInterval = aValue; }
    bool AutoReveiveSend() const { return FAutoReveiveSend; }
    void SetAutoReveiveSend(bool aValue) { FAutoReveiveSend = aValue; }
    // The stored date form (days since 1899-12-30), a whole day.
    double AutoReveiveEarliestDate() const { return FAutoReveiveEarliestDate; }
    void SetAutoReveiveEarliestDate(double aValue) { FAutoReveiveEarliestDate = aValue; }
    bool UseSign() const { return FUseSign; }
    void SetUseSign(bool aValue) { FUseSign = aValue; }
    const std::string& Nickname() const { return FNickname; }
    void SetNickname(const std::string& aValue) { FNickname = aValue; }
    const std::string& Icon() const { return FIcon; }
    void SetIcon(const std::string& aValue) { FIcon = aValue; }
    const std::string& SignName() const { return FSignName; }
    void SetSignName(const std::string& aValue) { FSignName = aValue; }
    const std::string& Signature() const { return FSignature; }
    void SetSignature(const std::string& aValue) { FSignature = aValue; }
    TReceiveMailMode ReceiveMailType() const { return FReceiveMailType; }
    // Takes the value, then reports it to the platform (which may raise; the value stays set).
    void SetReceiveMailType(TReceiveMailMode aValue);

    // How the passwords were found in the store (apsUnreadable: the user must enter them again).
    TAccountPasswordState Pop3PasswordState() const { return FPop3PasswordState; }
    TAccountPasswordState SmtpPasswordState() const { return FSmtpPasswordState; }

    // The name, else "<id: %s>".
    std::string ToString() const override;

protected:
    explicit TRcAccount(const std::string& aId);
    ~TRcAccount() override;

    // Every setting back to the value a new account has; the id stays.
    void SetDefaults();

    TRcPtr<TRcResId> FResId;
    std::string FName;
    std::string FEmail;
    std::string FPop3Host;
    int32_t FPop3Port = 110;
    std::string FPop3User;
    std::string FPop3Password;
    bool FPop3UseSsl = false;
    std::string FSmtpHost;
    int32_t FSmtpPort = 25;
    std::string FSmtpUser;
    std::string FSmtpPassword;
    bool FSmtpUsePop3 = true;
    bool FSmtpUseSsl = false;
    int32_t FAutoReveiveSendInterval = 10;
    bool FAutoReveiveSend = true;
    double FAutoReveiveEarliestDate = AccountMinEarliestDate;
    bool FUseSign = false;
    std::string FNickname;
    std::string FIcon;
    std::string FSignName;
    std::string FSignature;
    TReceiveMailMode FReceiveMailType = rmmAll;

    TAccountPasswordState FPop3PasswordState = apsPlain;
    TAccountPasswordState FSmtpPasswordState = apsPlain;
    // A sealed value that could not be deciphered, written back unchanged until a new password is
    // set, so a key restored later still opens it.
    std::string FPop3PasswordUnreadable;
    std::string FSmtpPasswordUnreadable;
};

// A broken Account.db (not a database, unreadable): names the file and SQLite's reason.
class EAccountDbError : public EQuendleError
{
public:
    explicit EAccountDbError(const std::string& aMessage) : EQuendleError(aMessage) {}
};

// The account with its own database <DataPath>Accounts/<id>/Account.db, which it opens, creates and
// fills; it owns the connection and closes it when destroyed.
class TRcAccountForSqlite : public TRcAccount
{
public:
    // Raises "账户ID为空串" for an empty id and "账户ID无效" for one that is not a plain folder
    // name. Opens and loads Account.db when it exists (EAccountDbError when it is broken).
    explicit TRcAccountForSqlite(const std::string& aId);
    static TRcAccountForSqlite* CreateAndAutoRelease(const std::string& aId)
    {
        return ::CreateAndAutoRelease<TRcAccountForSqlite>(aId);
    }

    // The data folder every account lives under: the provider's when one is set, else the
    // configuration manager's.
    static void SetDataPathProvider(std::function<std::filesystem::path()> aProvider);
    static std::filesystem::path DataPath();
    static std::filesystem::path AccountsPath(); // <DataPath>Accounts/
    static std::filesystem::path PathByResId(const TRcResId* aResId);
    static std::filesystem::path DbFileNameByResId(const TRcResId* aResId);

    // The account's connection (shared through the database registry); nil while the account has
    // no database or it is closed.
    TSQLiteDatabase* GetDb() const { return FDb.Get(); }

    void CreateDb();
    void OpenDb();
    void CloseDb();
    void LoadFromDb();
    // All settings in one transaction: either every row is written or none.
    void SaveToDb();

protected:
    ~TRcAccountForSqlite() override;

private:
    // In one transaction: every missing table of an account database, the registered creators, the
    // upgrade, and the mark of a complete file (user_version 1). Safe to run again on a half-made
    // file, which is what an interrupted creation leaves.
    void CompleteDb(TSQLiteDatabase* aDb, bool aNew);
    void ReleaseDb();

    TRcPtr<TSQLiteDatabase> FDb;
};
