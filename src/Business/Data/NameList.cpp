/*
 * Keeps an account's black and white address entries, checks addresses against an in-memory copy,
 * and exchanges the lists and filter keywords with a platform through hooks set by the caller.
 * TSqliteDbNameList reads and writes [NameList] rows by path; TNameListManager adds notifications
 * and the cache. Init fills the cache that CheckBlackName and CheckWhitekName use, and no save,
 * delete or replacement refreshes it, so Init must run again after a change.
 * GetKORVNameListMailFilter reads the platform's whole answer before it replaces any row. The
 * hooks have their own lock, apart from FLock over the cache.
 */
#include "Business/Data/NameList.h"

#include "Business/Data/AccountData.h"
#include "Business/Data/MailFilter.h"
#include "Core/DbSchema.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <optional>

std::string NameTypeToString(TNameListType aType)
{
    return aType == nltWhite ? "W" : "B";
}

TNameListType StringToNameType(std::string_view aText)
{
    // Anything but exactly "W" reads as black, so "w", an empty text or an unknown one gives a
    // black entry.
    return aText == "W" ? nltWhite : nltBlack;
}

std::string TRcNameList::ToString() const
{
    // An entry without a name shows its user id, which is the account's id once it has been saved,
    // and not the entry's own id. User id 42 gives "<id: 42>".
    return FName.empty() ? fmt::format("<id: {}>", FUserId) : FName;
}

std::string TNameListKind::CreateTableSql()
{
    return DbSchema::NameListTableSql;
}

TRcPtr<TRcNameList> TNameListKind::FromRow(const TSQLiteTable& aRow)
{
    // The fields come as id, user id, name, address and type. Bind writes the same five in the
    // same order but counts from 1, so the two must change together.
    auto entry = TRcPtr<TRcNameList>::Adopt(new TRcNameList(aRow.FieldAsString(0)));
    entry->FUserId = aRow.FieldAsString(1);
    entry->FName = aRow.FieldAsString(2);
    entry->FEmailAddr = aRow.FieldAsString(3);
    entry->FNameType = StringToNameType(aRow.FieldAsString(4));
    return entry;
}

void TNameListKind::Bind(TSQLiteQueryEx& aQuery, const TRcNameList& aEntry)
{
    aQuery.BindStr(1, aEntry.ID());
    BindUserText(aQuery, 2, aEntry.UserId());
    BindUserText(aQuery, 3, aEntry.Name());
    BindUserText(aQuery, 4, aEntry.EmailAddr());
    aQuery.BindStr(5, NameTypeToString(aEntry.NameType()));
}

void TSqliteDbNameList::InitNameListTable(const TRcResPath* aResPath)
{
    if (auto db = AccountDbOfPath(aResPath))
        InitTable(db.Get());
}

// Nil means there is no account database or no table; an empty list means the table holds no entry
// of this type.
TRcResIdList* TSqliteDbNameList::GetIds(const TRcResPath* aResPath, TNameListType aType)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || !db->TableExists(TNameListKind::Table))
        return nullptr;
    TSQLiteTable table = db->GetTable("select [Id] from [NameList] where [Type] = ?",
                                      [&](TSQLiteQueryEx& q) { q.BindStr(1, NameTypeToString(aType)); });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    const TResType type = aType == nltWhite ? rtWhiteNameList : rtBlackNameList;
    for (; !table.Eof(); table.Next())
        ids->Add(MakeRc<TRcResId>(type, table.FieldAsString(0)).Get());
    return ids;
}

TRcNameList* TSqliteDbNameList::Load(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    // A path of [account] alone is refused, since its last id is the account's and not an entry's.
    // Delete has the same test.
    if (!db || aResPath->Count() < 2)
        return nullptr;
    return TSqliteDbEntity::Load(db.Get(), aResPath->Last()->Id());
}

void TSqliteDbNameList::LoadList(const TRcResPath* aResPath, const std::string& aTypeText,
                                 TRcNameListList* aList)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || !aList || !db->TableExists(TNameListKind::Table))
        return;
    // SQLite's like takes % and _ as wildcards, so a type text of "%" would load both lists. The
    // manager's two readers pass plain "B" and "W".
    TSqliteDbEntity::LoadList(db.Get(), aList, "where [Type] like ?",
                              [&](TSQLiteQueryEx& q) { q.BindStr(1, aTypeText); });
}

void TSqliteDbNameList::Save(const TRcResPath* aResPath, TRcNameList* aEntry)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || !aEntry)
        return;
    // The caller's object is changed as well as stored: its user id becomes the first id of the
    // path, whatever was set before.
    aEntry->SetUserId(aResPath->First()->Id());
    TSqliteDbEntity::Save(db.Get(), aEntry);
}

int TSqliteDbNameList::Delete(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || aResPath->Count() < 2)
        return 0;
    return TSqliteDbEntity::Delete(db.Get(), aResPath->Last()->Id());
}

void TSqliteDbNameList::DeleteAllNameList(const TRcResPath* aResPath)
{
    if (auto db = AccountDbOfPath(aResPath))
        DeleteAll(db.Get());
}

bool TSqliteDbNameList::CheckNameListByEmail(const TRcResPath* aResPath, const std::string& aEmailAddr,
                                             TNameListType aType)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return false;
    // In SQLite a blob never equals a text, so the cast lets an address stored as a blob match the
    // bound text too. The comparison is exact and does not go through AddressKey as the cached
    // checks do. The table must exist; GetIds and LoadList test for it, this does not.
    return db->GetTableValue(
               "select count(0) from [NameList] where CAST([EmailAddr] AS TEXT) = ? and [Type] = ?",
               [&](TSQLiteQueryEx& q) {
                   q.BindStr(1, aEmailAddr);
                   q.BindStr(2, NameTypeToString(aType));
               }) > 0;
}

void TSqliteDbNameList::UpdateNameListTypeByEmail(const TRcResPath* aResPath, const std::string& aEmail,
                                                  TNameListType aType)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return;
    // Every row with the address gets the new type, whatever it had before. No observer is told
    // and the cached lists stay as they are, so both are left to the caller.
    InTransaction(db.Get(), [&] {
        db->ExecSQL("update [NameList] set [Type] = ? where CAST([EmailAddr] AS TEXT) = ?",
                    [&](TSQLiteQueryEx& q) {
                        q.BindStr(1, NameTypeToString(aType));
                        q.BindStr(2, aEmail);
                    });
    });
}

// --- Manager

namespace {

// Guards PlatformHooks, which is one value for the whole process and not one per manager.
std::mutex HooksLock;
TNameListPlatformHooks PlatformHooks;

TNameListPlatformHooks Hooks()
{
    // The copy is made under the lock and used after its release, so a slow platform call does not
    // hold up SetPlatformHooks, and a hook may call that function without a deadlock.
    std::lock_guard<std::mutex> lock(HooksLock);
    return PlatformHooks;
}

// The text of a key of the platform's answer; empty when it is missing.
std::string TextOf(const nlohmann::json& aObject, const char* aKey)
{
    const auto found = aObject.find(aKey);
    if (found == aObject.end() || found->is_null())
        return {};
    // A wrong type raises instead of reading as empty, because an empty keywords text would go on
    // to remove all stored keywords.
    if (!found->is_string())
        throw EQuendleError(fmt::format("平台返回的名单格式错误：\"{}\" 不是文本", aKey));
    return found->get<std::string>();
}

} // namespace

void TNameListManager::SetPlatformHooks(TNameListPlatformHooks aHooks)
{
    std::lock_guard<std::mutex> lock(HooksLock);
    PlatformHooks = std::move(aHooks);
}

TNameListManager::TNameListManager() : FObservable(MakeRc<TRcNameListObservable>()) {}

TNameListManager::~TNameListManager() = default;

void TNameListManager::GetBlackNameList(const TRcResPath* aResPath, TRcNameListList* aList) const
{
    TSqliteDbNameList::LoadList(aResPath, "B", aList);
}

void TNameListManager::GetWhiteNameList(const TRcResPath* aResPath, TRcNameListList* aList) const
{
    TSqliteDbNameList::LoadList(aResPath, "W", aList);
}

TRcResIdList* TNameListManager::GetBlackNameListIds(const TRcResPath* aResPath) const
{
    return TSqliteDbNameList::GetIds(aResPath, nltBlack);
}

TRcResIdList* TNameListManager::GetWhiteNameListIds(const TRcResPath* aResPath) const
{
    return TSqliteDbNameList::GetIds(aResPath, nltWhite);
}

TRcResPath* TNameListManager::SaveNameList(const TRcResPath* aAccountPath, TRcNameList* aEntry)
{
    // The database is tested here because TSqliteDbNameList::Save returns nothing and skips
    // silently without one; observers would then be told of a save that did not happen.
    if (!aEntry || !IsValidAccountPath(aAccountPath) || !AccountDbOfPath(aAccountPath))
        return nullptr;
    TSqliteDbNameList::Save(aAccountPath, aEntry);
    // Only the entry's present type is reported: an entry moved from white to black and saved
    // notifies for black alone.
    FObservable->NotifyChanged(aEntry->NameType());
    return nullptr;
}

// No search is made for an entry that already has this address. SaveNameList's result is dropped,
// so an unusable account path is ignored without a sign to the caller. The white counterpart works
// the same way.
void TNameListManager::InsertBlackNameList(const TRcResPath* aAccountPath, const std::string& aName,
                                           const std::string& aAddress)
{
    TRcNameList* entry = CreateNameList();
    entry->SetName(aName);
    entry->SetEmailAddr(aAddress);
    entry->SetNameType(nltBlack);
    SaveNameList(aAccountPath, entry);
}

void TNameListManager::InsertWhiteNameList(const TRcResPath* aAccountPath, const std::string& aName,
                                           const std::string& aAddress)
{
    TRcNameList* entry = CreateNameList();
    entry->SetName(aName);
    entry->SetEmailAddr(aAddress);
    entry->SetNameType(nltWhite);
    SaveNameList(aAccountPath, entry);
}

void TNameListManager::DeleteNameList(const TRcResPath* aEntryPath)
{
    // The entry is loaded first because its type decides which notification goes out, and the type
    // cannot be read once the row is gone. An unknown entry ends here without a notification.
    TRcNameList* entry = TSqliteDbNameList::Load(aEntryPath);
    if (!entry)
        return;
    const TNameListType type = entry->NameType();
    TSqliteDbNameList::Delete(aEntryPath);
    FObservable->NotifyChanged(type);
}

void TNameListManager::Init(const TRcResPath* aResPath)
{
    auto black = MakeRc<TRcNameListList>();
    auto white = MakeRc<TRcNameListList>();
    // Reading and key building happen before the lock is taken, so checks do not wait for the
    // database.
    GetBlackNameList(aResPath, black.Get());
    GetWhiteNameList(aResPath, white.Get());
    std::vector<std::string> blackKeys, whiteKeys;
    // The checks pass their address through AddressKey as well; both sides must use the same key,
    // or equal addresses could miss each other.
    for (const TRcNameList* entry : *black)
        blackKeys.push_back(AddressKey(entry->EmailAddr()));
    for (const TRcNameList* entry : *white)
        whiteKeys.push_back(AddressKey(entry->EmailAddr()));
    // Both lists and the flag change under one lock, so a check never sees a cache that is half
    // replaced.
    std::lock_guard<std::mutex> lock(FLock);
    FBlackNameLists = std::move(blackKeys);
    FWhiteNameLists = std::move(whiteKeys);
    FLoaded = true;
}

bool TNameListManager::CheckBlackName(std::string_view aEmailAdd) const
{
    const std::string key = AddressKey(aEmailAdd);
    std::lock_guard<std::mutex> lock(FLock);
    if (!FLoaded)
        return false;
    return std::find(FBlackNameLists.begin(), FBlackNameLists.end(), key) != FBlackNameLists.end();
}

bool TNameListManager::CheckWhitekName(std::string_view aEmailAdd) const
{
    const std::string key = AddressKey(aEmailAdd);
    std::lock_guard<std::mutex> lock(FLock);
    // Before Init and after UnInit the answer is true, the opposite of CheckBlackName: with
    // nothing loaded, no address counts as black and each counts as white. Once loaded, an empty
    // white list matches no address.
    if (!FLoaded)
        return true;
    return std::find(FWhiteNameLists.begin(), FWhiteNameLists.end(), key) != FWhiteNameLists.end();
}

void TNameListManager::UnInit()
{
    std::lock_guard<std::mutex> lock(FLock);
    FBlackNameLists.clear();
    FWhiteNameLists.clear();
    // Clearing the lists alone would not do: with the flag still set, CheckWhitekName would answer
    // false for every address instead of true.
    FLoaded = false;
}

TNameListPlatformTexts TNameListManager::MakePlatformTexts(const TRcResPath* aResPath) const
{
    auto join = [](const TRcNameListList& aList) {
        std::string text;
        for (const TRcNameList* entry : aList)
            text += fmt::format("\"{}\" <{}>;", entry->Name(), entry->EmailAddr());
        // Each entry ends in a semicolon and the last one is cut off. The test matters because
        // pop_back on an empty string is undefined.
        if (!text.empty())
            text.pop_back();
        return text;
    };
    TNameListPlatformTexts texts;
    auto list = MakeRc<TRcNameListList>();
    GetBlackNameList(aResPath, list.Get());
    texts.Black = join(*list);
    GetWhiteNameList(aResPath, list.Get());
    texts.White = join(*list);
    auto filters = MakeRc<TRcMailFilterList>();
    TSqliteDbMailFilter::LoadList(aResPath, filters.Get());
    // Keywords "sale" and "win" become "sale;win;" and, after the cut below, "sale;win", the form
    // SplitKeywords takes apart again.
    for (const TRcMailFilter* filter : *filters)
        texts.Keywords += filter->Filter() + ";";
    if (!texts.Keywords.empty())
        texts.Keywords.pop_back();
    return texts;
}

// Cuts at semicolons and drops empty pieces, but does not trim blanks. For "ab;;c" the first pass
// takes 0 to 2 and gives "ab", the second finds a semicolon at 3 and adds nothing, and the third
// runs from 4 to the end and gives "c".
std::vector<std::string> TNameListManager::SplitKeywords(std::string_view aText)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= aText.size()) {
        std::size_t end = aText.find(';', start);
        if (end == std::string_view::npos)
            end = aText.size();
        if (end > start)
            pieces.emplace_back(aText.substr(start, end - start));
        // After the last piece, end equals the text's size, so start passes it and the loop ends.
        // A text ending in a semicolon gets one more pass with start equal to the size, which adds
        // nothing.
        start = end + 1;
    }
    return pieces;
}

bool TNameListManager::ReplaceNameListsAndFilters(const TRcResPath* aResPath,
                                                  const std::vector<TNameListAddress>& aBlack,
                                                  const std::vector<TNameListAddress>& aWhite,
                                                  const std::vector<std::string>& aKeywords)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return false;
    const std::string userId = aResPath->First()->Id();
    // The deletes and inserts share one transaction, so an entry that fails to save does not leave
    // the account with only part of the new lists.
    InTransaction(db.Get(), [&] {
        // An account may lack either table, and the deletes below need both.
        TSqliteDbNameList::InitTable(db.Get());
        TSqliteDbMailFilter::InitTable(db.Get());
        db->ExecSQL("delete from [NameList]");
        db->ExecSQL("delete from [MailFilter]");
        auto add = [&](const TNameListAddress& aItem, TNameListType aType) {
            TRcNameList* entry = TSqliteDbNameList::CreateEmptyNameList();
            entry->SetUserId(userId);
            entry->SetName(aItem.Name);
            entry->SetEmailAddr(aItem.Address);
            entry->SetNameType(aType);
            // This saves straight to the open database. The path-based Save would look the
            // database up again for each entry; as it is also the one that fills in the user id,
            // that is done by hand above.
            TSqliteDbEntity<TNameListKind>::Save(db.Get(), entry);
        };
        for (const TNameListAddress& item : aBlack)
            add(item, nltBlack);
        for (const TNameListAddress& item : aWhite)
            add(item, nltWhite);
        for (const std::string& keyword : aKeywords) {
            TRcMailFilter* filter = TSqliteDbMailFilter::CreateEmptyMailFilter();
            filter->SetFilter(keyword);
            TSqliteDbEntity<TMailFilterKind>::Save(db.Get(), filter);
        }
    });
    // Both types are reported even when a new list is empty, since old rows of that type may have
    // gone.
    FObservable->NotifyChanged(nltBlack);
    FObservable->NotifyChanged(nltWhite);
    // The filter rows were changed without their manager, so its observers are told through it.
    // The cached keywords and addresses still wait for each manager's Init.
    if (MailFilterManager())
        MailFilterManager()->NotifyChanged();
    return true;
}

void TNameListManager::SaveNameListMailFilterToKORV(const TRcResPath* aResPath,
                                                    const std::string& aEmail) const
{
    const TNameListPlatformHooks hooks = Hooks();
    // A missing hook raises here, while GetKORVNameListMailFilter only returns false for one.
    if (!hooks.SaveLists)
        throw EQuendleError("没有连接平台的功能");
    // The texts are built from the tables and not from the cache, so saved changes are included
    // even if Init has not run since.
    hooks.SaveLists(aEmail, MakePlatformTexts(aResPath));
}

// False means missing hooks, an answer that is not a JSON object, or no account database. A field
// of the wrong type raises instead. In all these cases the rows and aReceiveMailType stay as they
// were.
bool TNameListManager::GetKORVNameListMailFilter(const TRcResPath* aResPath, const std::string& aEmail,
                                                 int& aReceiveMailType)
{
    const TNameListPlatformHooks hooks = Hooks();
    if (!hooks.GetLists || !hooks.ReadAddressList)
        return false;
    // The last argument turns parse exceptions off; malformed text gives a discarded value, which
    // the next test catches.
    const nlohmann::json lists = nlohmann::json::parse(hooks.GetLists(aEmail), nullptr, false);
    if (lists.is_discarded() || !lists.is_object())
        return false;
    // Everything is read before anything is replaced: a bad answer leaves the lists as they are.
    const std::vector<std::string> keywords = SplitKeywords(TextOf(lists, "keywords"));
    std::vector<TNameListAddress> black = hooks.ReadAddressList(TextOf(lists, "blacklist"));
    std::vector<TNameListAddress> white = hooks.ReadAddressList(TextOf(lists, "whitelist"));
    std::optional<int> mode;
    const auto foreign = lists.find("receiveforeign");
    if (foreign != lists.end() && !foreign->is_null()) {
        // The integer test comes first, so 1.5 or a text raises before any conversion. The range
        // test stops a value such as 3000000000, above the 2147483647 a 32-bit int can hold, from
        // being silently changed by get<int>.
        if (!foreign->is_number_integer() || foreign->get<long long>() < INT_MIN ||
            foreign->get<long long>() > INT_MAX)
            throw EQuendleError("平台返回的名单格式错误：\"receiveforeign\" 不是整数");
        mode = foreign->get<int>();
    }
    if (!ReplaceNameListsAndFilters(aResPath, black, white, keywords))
        return false;
    // Set only after the replacement has succeeded, so the caller's mode does not move ahead of
    // the stored lists. A missing or null field leaves it unchanged.
    if (mode)
        aReceiveMailType = *mode;
    return true;
}
