#pragma once

// Black and white name lists of an account: rows of [NameList] marked "B" or "W". On the entity
// pattern with these differences: a plain text id, a one-operation observer told the list type,
// the loaded lists of one account kept in memory for the receive engine's checks, saves only under
// [account].

#include "Business/Data/BusinessEntity.h"

#include <functional>
#include <mutex>
#include <vector>

enum TNameListType : int32_t
{
    nltBlack = 0, // stored "B"
    nltWhite = 1  // stored "W"
};

// "B" or "W".
std::string NameTypeToString(TNameListType aType);
// "W" is white; every other text black.
TNameListType StringToNameType(std::string_view aText);

struct TNameListKind;

class TRcNameList : public TRcTextIdEntity<TRcNameList, rtBlackNameList>
{
public:
    const std::string& ID() const { return FId; }
    const std::string& UserId() const { return FUserId; }
    void SetUserId(std::string aValue) { FUserId = std::move(aValue); }
    const std::string& Name() const { return FName; }
    void SetName(std::string aValue) { FName = std::move(aValue); }
    const std::string& EmailAddr() const { return FEmailAddr; }
    void SetEmailAddr(std::string aValue) { FEmailAddr = std::move(aValue); }
    TNameListType NameType() const { return FNameType; }
    void SetNameType(TNameListType aValue) { FNameType = aValue; }

    // The entry's path type follows its list.
    TResType PathResType() const { return FNameType == nltWhite ? rtWhiteNameList : rtBlackNameList; }
    // The name, else "<id: UserId>".
    std::string ToString() const override;

protected:
    friend class TSqliteDbEntity<TNameListKind>;
    friend struct TNameListKind;
    TRcNameList() = default;
    explicit TRcNameList(std::string aId) : TRcTextIdEntity(std::move(aId)) {}
    ~TRcNameList() override = default;

private:
    std::string FUserId;
    std::string FName;
    std::string FEmailAddr;
    TNameListType FNameType = nltBlack;
};

using TRcNameListList = TRcList<TRcNameList>;

struct TNameListKind
{
    using TEntity = TRcNameList;
    static constexpr const char* Table = "NameList";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns = "[Id],[UserID],[Name],[EmailAddr],[Type]";
    static std::string CreateTableSql();
    static TRcPtr<TRcNameList> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcNameList& aEntry);
};

class TSqliteDbNameList : public TSqliteDbEntity<TNameListKind>
{
public:
    static std::string CreateTableSql() { return TNameListKind::CreateTableSql(); }
    static int64_t NameListSqliteDatabaseUserVision() { return 1; }
    static void InitNameListTable(const TRcResPath* aResPath);
    static TRcNameList* CreateEmptyNameList() { return CreateEmpty(); }
    // Nil when the account has no [NameList] table; ids typed by the list.
    static TRcResIdList* GetIds(const TRcResPath* aResPath, TNameListType aType);
    // The entry of the path's last id, or nil.
    static TRcNameList* Load(const TRcResPath* aResPath);
    static void LoadList(const TRcResPath* aResPath, const std::string& aTypeText, TRcNameListList* aList);
    // [UserID] is element 0 of the path (the entry's UserId is set to it).
    static void Save(const TRcResPath* aResPath, TRcNameList* aEntry);
    static int Delete(const TRcResPath* aResPath);
    static void DeleteAllNameList(const TRcResPath* aResPath);
    static bool CheckNameListByEmail(const TRcResPath* aResPath, const std::string& aEmailAddr,
                                     TNameListType aType);
    static void UpdateNameListTypeByEmail(const TRcResPath* aResPath, const std::string& aEmail,
                                          TNameListType aType);
};

class INameListObserver
{
public:
    virtual void OnChanged(TNameListType aNameListType) = 0;

protected:
    ~INameListObserver() = default;
};

class TRcNameListObservable : public TRcObservable<INameListObserver>
{
public:
    void NotifyChanged(TNameListType aType)
    {
        Notify([aType](INameListObserver* aObserver) { aObserver->OnChanged(aType); });
    }

protected:
    ~TRcNameListObservable() override = default;
};

// One name and address of a list that comes from outside (the platform).
struct TNameListAddress
{
    std::string Name;
    std::string Address;
};

// The three texts the platform keeps: "name" <address>;... and keyword;...
struct TNameListPlatformTexts
{
    std::string Black;
    std::string Keywords;
    std::string White;
};

// The maker's platform keeps a copy of an account's lists and subject filters. This layer can
// neither reach the platform nor read address lists: the engine fills these in at start-up.
struct TNameListPlatformHooks
{
    // setUserExtraInfo with the account's address; raises with the text to show when the platform
    // cannot be reached or refuses.
    std::function<void(const std::string& aEmail, const TNameListPlatformTexts& aTexts)> SaveLists;
    // getUserExtraInfo: the lists as a JSON text; empty when the platform cannot be reached or refuses.
    std::function<std::string(const std::string& aEmail)> GetLists;
    // A list text ("name" <address>;...) read into its mailboxes, in order.
    std::function<std::vector<TNameListAddress>(const std::string& aText)> ReadAddressList;
};

class TNameListManager : public TSingletonOf<TNameListManager>
{
public:
    // Replaces the hooks (empty ones remove them).
    static void SetPlatformHooks(TNameListPlatformHooks aHooks);

    TNameListManager();
    ~TNameListManager() override;
    static TNameListManager* NameListManager() { return Instance(); }

    static std::string NameTypeToString(TNameListType aType) { return ::NameTypeToString(aType); }
    TRcNameList* CreateNameList() const { return TSqliteDbNameList::CreateEmptyNameList(); }
    TRcNameList* GetNameList(const TRcResPath* aResPath) const { return TSqliteDbNameList::Load(aResPath); }
    void GetBlackNameList(const TRcResPath* aResPath, TRcNameListList* aList) const;
    void GetWhiteNameList(const TRcResPath* aResPath, TRcNameListList* aList) const;
    TRcResIdList* GetBlackNameListIds(const TRcResPath* aResPath) const;
    TRcResIdList* GetWhiteNameListIds(const TRcResPath* aResPath) const;

    // Only under exactly [account]: stores, then tells the entry's list type. Always nil.
    TRcResPath* SaveNameList(const TRcResPath* aAccountPath, TRcNameList* aEntry);
    TRcResPath* InsertNameList(const TRcResPath* aAccountPath, TRcNameList* aEntry)
    {
        return SaveNameList(aAccountPath, aEntry);
    }
    void InsertBlackNameList(const TRcResPath* aAccountPath, const std::string& aName,
                             const std::string& aAddress);
    void InsertWhiteNameList(const TRcResPath* aAccountPath, const std::string& aName,
                             const std::string& aAddress);
    void DeleteNameList(const TRcResPath* aEntryPath);
    bool CheckNameListByEmail(const TRcResPath* aResPath, const std::string& aEmailAddr,
                              TNameListType aType) const
    {
        return TSqliteDbNameList::CheckNameListByEmail(aResPath, aEmailAddr, aType);
    }
    void UpdateNameListTypeByEmail(const TRcResPath* aResPath, const std::string& aEmail, TNameListType aType)
    {
        TSqliteDbNameList::UpdateNameListTypeByEmail(aResPath, aEmail, aType);
    }

    // Reloads both lists of the path's account for the checks.
    void Init(const TRcResPath* aResPath);
    // Nothing loaded: false. Else whether the address (trimmed, upper-cased) is a black entry's.
    bool CheckBlackName(std::string_view aEmailAdd) const;
    // Nothing loaded: true. Else whether it is a white entry's (an empty white list passes none).
    bool CheckWhitekName(std::string_view aEmailAdd) const;
    void InitDb(const TRcResPath* aResPath) { TSqliteDbNameList::InitNameListTable(aResPath); }
    void UnInit();

    // The texts sent to the platform: black and white entries as "name" <address> joined by ";",
    // the account's subject filters joined by ";".
    TNameListPlatformTexts MakePlatformTexts(const TRcResPath* aResPath) const;
    // The platform's "keywords" text: pieces between ";" as they stand, empty ones dropped.
    static std::vector<std::string> SplitKeywords(std::string_view aText);
    // Replaces every name-list row and subject filter of the account with the given ones, in one
    // transaction: all of it or, on any failure, nothing. Then tells both name-list types and the
    // filter observers. Nothing (false) unless aResPath starts at an account.
    bool ReplaceNameListsAndFilters(const TRcResPath* aResPath, const std::vector<TNameListAddress>& aBlack,
                                    const std::vector<TNameListAddress>& aWhite,
                                    const std::vector<std::string>& aKeywords);

    // Sends the account's lists and subject filters (MakePlatformTexts) to the platform under
    // aEmail. The platform's failure reaches the caller as an exception with the text to show.
    void SaveNameListMailFilterToKORV(const TRcResPath* aResPath, const std::string& aEmail) const;
    // Replaces the account's lists and subject filters with the platform's copy for aEmail: a JSON
    // object with the texts "keywords" (split by SplitKeywords), "blacklist" and "whitelist"
    // (address lists) and the integer "receiveforeign", which is the receive mode aReceiveMailType
    // gets. A missing key counts as empty (the mode stays as it was). No answer, or an answer that is
    // no JSON object, changes nothing and returns false; an answer whose values have the wrong type
    // raises EQuendleError and changes nothing.
    bool GetKORVNameListMailFilter(const TRcResPath* aResPath, const std::string& aEmail,
                                   int& aReceiveMailType);

    void RegisterObserver(INameListObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(INameListObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }

private:
    TRcPtr<TRcNameListObservable> FObservable;
    mutable std::mutex FLock; // the loaded lists: the scheduler reloads, any thread may check
    bool FLoaded = false;
    std::vector<std::string> FBlackNameLists; // AddressKey of each entry
    std::vector<std::string> FWhiteNameLists;
};

inline TNameListManager* NameListManager()
{
    return TNameListManager::NameListManager();
}
