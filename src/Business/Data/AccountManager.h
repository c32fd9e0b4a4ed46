#pragma once

#include "Business/Data/Account.h"
#include "Core/Observable.h"
#include "Core/RcList.h"
#include "Core/RcObjectHashMap.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"

#include <functional>
#include <memory>
#include <mutex>

// Told about the accounts: one account's settings changed, or the list of accounts changed.
class IAccountObserver
{
public:
    virtual void OnContentChanged(TRcResId* aResId) = 0;
    virtual void OnChanged() = 0;

protected:
    ~IAccountObserver() = default;
};

class TAccountObservable : public TRcObservable<IAccountObserver>
{
public:
    void NotifyContentChanged(TRcResId* aResId)
    {
        Notify([aResId](IAccountObserver* aObserver) { aObserver->OnContentChanged(aResId); });
    }
    void NotifyChanged()
    {
        Notify([](IAccountObserver* aObserver) { aObserver->OnChanged(); });
    }

protected:
    ~TAccountObservable() override = default;
};

// The one way to the accounts and their open databases. Opened accounts are cached (with their
// connection open) until they are deleted or the manager is released. The cache is locked, as the
// UI thread, the scheduler and the list loaders all reach it.
class TAccountManager : public TSingletonOf<TAccountManager>
{
public:
    TAccountManager();
    ~TAccountManager() override;

    static TAccountManager* AccountManager() { return Instance(); }

    // The cached account, else a newly opened one put into the cache; never nil for an id.
    // EAccountDbError when its database is broken (nothing is cached then).
    TRcPtr<TRcAccountForSqlite> GetAccount(const TRcResId* aResId);
    // nil unless element 0 of the path is an account id.
    TRcPtr<TRcAccountForSqlite> GetAccount(const TRcResPath* aResPath);

    // The ids of the listed accounts in their order; empty when Accounts.db is missing or
    // unreadable.
    TRcPtr<TRcList<TRcResId>> GetAccounts();

    // A new account with a fresh id; nothing stored, the cache untouched.
    TRcPtr<TRcAccountForSqlite> CreateNewAccount();

    // Writes the settings (creating the account's folder and database the first time) and lists the
    // account; OnChanged for a newly listed account, else OnContentChanged. Every failure raises and
    // sends no notice.
    void SaveAccount(TRcAccount* aAccount);

    // The first deletion marks the account (no longer listed, files kept); deleting a marked or
    // unknown id removes its row and then its (empty) folder. The account's database is closed
    // first. A failure raises and sends no notice.
    void DeleteAccount(const TRcResId* aResId);

    // A listed account with exactly this address (case-sensitive). Accounts whose database is
    // broken are skipped.
    bool AccountExistsByEmail(const std::string& aEmail);
    bool AccountExistsByResPath(const TRcResPath* aResPath);

    std::filesystem::path SignPathByResId(const TRcResId* aResId) const;

    // The picture of a built-in face: <resource folder>/system_head_picture/<name>.png; empty for an
    // empty name and for "自定义头像" (a face of the user's own). The name comes from stored settings,
    // so only its last path component is used.
    static std::filesystem::path FetchAccountFaceFullFileName(const std::string& aFaceName);

    void RegisterObserver(IAccountObserver* aObserver);
    void UnregisterObserver(IAccountObserver* aObserver);

    // Data-version operations on Accounts.db.
    void InitForDataUpdate();
    void DataUpdate(const std::function<void(TSQLiteDatabase* aDb)>& aProc);
    static constexpr int64_t DataVersion() { return 1; }
    int64_t RealDataVersion();
    void UnInitForDataUpdate();

private:
    enum TDeleteResult
    {
        drGone,
        drMarked
    };
    TDeleteResult UnlistAccount(const std::string& aId);
    // Opens Accounts.db (creating the folder, the file and its tables when new).
    TRcPtr<TSQLiteDatabase> OpenAccountsDb();

    std::mutex FCacheLock;
    TRcPtr<TRcObjectHashMap> FAccountCacheMap;
    TRcPtr<TAccountObservable> FObservable;
    TRcPtr<TRcSimpleFetchDb> FFetchDb;
};

inline TAccountManager* AccountManager()
{
    return TAccountManager::AccountManager();
}
