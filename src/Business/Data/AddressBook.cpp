/*
 * Stores the contact cards of an account in its [AddresBook] table and tells observers when cards
 * or groups change. The TSqliteDbAddressBook functions find the database from a path and run the
 * SQL, sending no notices. TAccountAddressBookManager sits above them: it checks paths, calls them
 * and notifies once the write is done. Element 2 of a group path is the group, which may also
 * stand for all cards or for those without a group. Without a database, queries give nil or 0 and
 * writes do nothing.
 */
#include "Business/Data/AddressBook.h"

#include "Business/Data/AccountData.h"
#include "Core/ConfigManager.h"
#include "Core/DbSchema.h"
#include "Core/SchemaUpgrade.h"
#include "Core/SqliteDb.h"
#include "Platform/DateTime.h"
#include "Platform/TextUtil.h"

// Only a card made this way is stamped with the present time; FromRow overwrites the creation time
// with the stored one.
TRcAddressBook::TRcAddressBook() : FCreateTime(NowLocal()) {}

std::string TRcAddressBook::ToString() const
{
    const std::string name = Name();
    return name.empty() ? fmt::format("<id: {}>", Id()) : name;
}

std::string TAddressBookKind::CreateTableSql()
{
    return DbSchema::AddresBookTableSql;
}

// Columns are read by position: 0 is the id, 1 the group, 2 to 23 the 22 texts in the order listed
// here, 24 and 25 the two times. The query behind aRow must deliver exactly this order, without
// [NameCard], which is not read here. A column added in the middle shifts all the later ones.
TRcPtr<TRcAddressBook> TAddressBookKind::FromRow(const TSQLiteTable& aRow)
{
    auto card = TRcPtr<TRcAddressBook>::Adopt(new TRcAddressBook(aRow.FieldAsString(0)));
    int c = 1;
    card->FGroupId = aRow.FieldAsString(c++);
    for (std::string* field : {&card->FLastName,      &card->FFirstName,
                               &card->FCompany,       &card->FDepartment,
                               &card->FOffice,        &card->FNickName,
                               &card->FEmail,         &card->FCompanyWeb,
                               &card->FCompanyTel,    &card->FPrivateTel,
                               &card->FFax,           &card->FCompanyAddr,
                               &card->FZipCode,       &card->FCountriesRegions,
                               &card->FLanguages,     &card->FProductCategory,
                               &card->FCustomerLevel, &card->FMemo,
                               &card->FHeadIcon,      &card->FQQ,
                               &card->FBirthday,      &card->FRelation})
        *field = aRow.FieldAsString(c++);
    card->FCreateTime = aRow.FieldAsDouble(c++);
    card->FModifiedTime = aRow.FieldAsDouble(c++);
    return card;
}

void TAddressBookKind::Bind(TSQLiteQueryEx&, const TRcAddressBook&)
{
    // Cards are written by TSqliteDbAddressBook::Save, which takes the group from its caller and
    // not from the card, so binding a card alone is refused.
    throw EOperationNotSupported();
}

TRcPtr<TSQLiteDatabase> TAddressBookKind::Database(const TRcResPath* aPath)
{
    return AccountDbOfPath(aPath);
}

void TAddressBookKind::OnDeleteResult(int aResult)
{
    // Exactly 1 is success; 0 raises as well as 2.
    if (aResult != 1)
        throw EQuendleError("删除地址簿不成功");
}

// --- Storage

namespace {

// A card without a group may hold null or NoGroupIdText, the id under which SaveMailContacts files
// its cards, so both are asked for. The single parameter is filled by BindNoGroup.
// GetGroupisNullAddressBookcount repeats the condition without the order and must change along
// with it.
const std::string NoGroupWhere = "where ([GroupId] is null or [GroupId] = ?) order by " + CreationOrder();

void BindNoGroup(TSQLiteQueryEx& aQuery)
{
    aQuery.BindStr(1, NoGroupIdText);
}

// Does no check of its own: callers first make sure that the path is a group path or has at least
// three elements.
std::string GroupIdOf(const TRcResPath* aGroupPath)
{
    return aGroupPath->At(2)->Id();
}

// Every received mail asks whether its sender is known yet: without this index each asking reads
// the whole address book. The expression is the one the lookup compares.
void CreateEmailIndex(TSQLiteDatabase* aDb)
{
    // A database that does not have the table yet is passed over, as creating the index would
    // raise there. SQLite uses an index on an expression only for the same expression and
    // collation, so this one and the query in GetAddressBookCountIgnoreCase must change together.
    if (SchemaTableExists(aDb, "AddresBook"))
        aDb->ExecSQL("CREATE INDEX IF NOT EXISTS [AddresBook_Index_Email] ON [AddresBook](trim([Email]) COLLATE NOCASE)");
}

// Registered at start-up, so every account database opened gets the index; removed at exit.
struct TEmailIndexRegistrar
{
    TEmailIndexRegistrar() { TAccountDb::RegisterCreateTableProc(&CreateEmailIndex); }
    ~TEmailIndexRegistrar() { TAccountDb::UnRegisterCreateTableProc(&CreateEmailIndex); }
} gEmailIndexRegistrar;

} // namespace

// false is also the answer when there is no database or no group in the path, so by itself it does
// not prove that a card was added.
bool TSqliteDbAddressBook::Save(const TRcResPath* aGroupPath, const TRcAddressBook* aCard)
{
    auto db = AccountDbOfPath(aGroupPath);
    if (!db || !aGroupPath || aGroupPath->Count() < 3)
        return false;
    return Save(db.Get(), GroupIdOf(aGroupPath), aCard);
}

// Returns false when a row was added. true means that the card's id was already stored and its row
// was updated, or that a new card was refused because its address is in the book; nothing is
// written in that second case. A caller that must tell the two apart has to look for the row, as
// SaveAddressBook does.
bool TSqliteDbAddressBook::Save(TSQLiteDatabase* aDb, const std::string& aGroupId,
                                const TRcAddressBook* aCard)
{
    if (!aCard)
        throw EInvalidPointer();
    // The duplicate check and the write are one transaction, so two threads filling the book at
    // once cannot both add the same address.
    return InTransaction(aDb, [&] {
        const bool existed = aDb->GetTableValue("select count(0) from [AddresBook] where [Id] = ?",
                                                [&](TSQLiteQueryEx& q) { q.BindStr(1, aCard->Id()); }) > 0;
        // Only new cards are refused. A stored card can be edited even if another one has the same
        // address, and cards with a blank address do not count as duplicates, since the count for
        // them is 0.
        if (!existed && GetAddressBookCountIgnoreCase(aDb, aCard->Email()) > 0)
            return true;
        // Built once and reused. The 27 columns here and the binds below must stay in the same
        // order, because the parameters are matched by position alone.
        static const std::string UpsertCard = UpsertSql(
            "AddresBook", "Id",
            "[Id],[GroupId],[LastName],[FirstName],[Company],[Department],[Office],[NickName],[Email],"
            "[CompanyWeb],[CompanyTel],[PrivateTel],[Fax],[CompanyAddr],[ZipCode],[CountriesRegions],"
            "[Languages],[ProductCategory],[CustomerLevel],[NameCard],[Memo],[HeadIcon],[QQ],[Birthday],"
            "[Relation],[CreateTime],[ModifiedTime]");
        TSQLiteQueryEx query(aDb, UpsertCard);
        // Raised before each use, as SQLite numbers parameters from 1: the id is 1, the group 2,
        // the texts up to [CustomerLevel] 3 to 19.
        int i = 0;
        query.BindStr(++i, aCard->Id());
        query.BindStr(++i, aGroupId);
        for (const std::string* field :
             {&aCard->LastName(), &aCard->FirstName(), &aCard->Company(), &aCard->Department(),
              &aCard->Office(), &aCard->NickName(), &aCard->Email(), &aCard->CompanyWeb(),
              &aCard->CompanyTel(), &aCard->PrivateTel(), &aCard->Fax(), &aCard->CompanyAddr(),
              &aCard->ZipCode(), &aCard->CountriesRegions(), &aCard->Languages(), &aCard->ProductCategory(),
              &aCard->CustomerLevel()})
            query.BindStr(++i, *field);
        // A card has no value for this column, but it holds place 20. Leaving the bind out would
        // put [Memo] and all that follow one column too early.
        query.BindNull(++i); // [NameCard]
        for (const std::string* field :
             {&aCard->Memo(), &aCard->HeadIcon(), &aCard->QQ(), &aCard->Birthday(), &aCard->Relation()})
            query.BindStr(++i, *field);
        query.BindDouble(++i, aCard->CreateTime());
        query.BindDouble(++i, aCard->ModifiedTime());
        query.Exec();
        return existed;
    });
}

void TSqliteDbAddressBook::DeleteAllAddressBook(const TRcResPath* aResPath)
{
    if (auto db = AccountDbOfPath(aResPath))
        DeleteAll(db.Get());
}

// Changes only the group; the modified time stays. The database comes from the contact's path
// alone, so both paths must belong to one account, which MoveAddressBook checks beforehand. An
// unknown card id updates no row and is not reported.
void TSqliteDbAddressBook::Move(const TRcResPath* aContactPath, const TRcResPath* aGroupPath)
{
    auto db = AccountDbOfPath(aContactPath);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        db->ExecSQL("update [AddresBook] set [GroupId] = ? where ([id] = ?)", [&](TSQLiteQueryEx& q) {
            q.BindStr(1, aGroupPath->Last()->Id());
            q.BindStr(2, aContactPath->Last()->Id());
        });
    });
}

TRcResIdList* TSqliteDbAddressBook::GetAddressBookIds(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    return db ? TSqliteDbEntity::GetIds(db.Get(), "order by " + CreationOrder()) : nullptr;
}

TRcResIdList* TSqliteDbAddressBook::GetGroupisNullAddressBookIds(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    return db ? TSqliteDbEntity::GetIds(db.Get(), NoGroupWhere, BindNoGroup) : nullptr;
}

// The group id is first compared with the two special ids of aOpertion, for all cards and for
// cards without a group. Without aOpertion every id is taken literally and matched against
// [GroupId]. nil means no database or a path too short to name a group.
TRcResIdList* TSqliteDbAddressBook::GetIds(const TRcResPath* aGroupPath, const TContactOpertion* aOpertion)
{
    auto db = AccountDbOfPath(aGroupPath);
    if (!db || aGroupPath->Count() < 3)
        return nullptr;
    const std::string group = GroupIdOf(aGroupPath);
    if (aOpertion && group == aOpertion->AllResId())
        return TSqliteDbEntity::GetIds(db.Get(), "order by " + CreationOrder());
    if (aOpertion && group == aOpertion->NoGroupResId())
        return TSqliteDbEntity::GetIds(db.Get(), NoGroupWhere, BindNoGroup);
    return TSqliteDbEntity::GetIds(db.Get(), "where [GroupId] = ? order by " + CreationOrder(),
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, group); });
}

TRcResIdList* TSqliteDbAddressBook::GetIds(const TRcResPath* aResPath, const std::string& aText)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return nullptr;
    // One pattern serves both columns, and each "like" needs its own escape clause. Cards made by
    // SaveMailContacts are found by name too, as it puts the whole name into the first name.
    const std::string pattern = LikeContainsPattern(aText);
    return TSqliteDbEntity::GetIds(db.Get(),
                                   fmt::format("where ([FirstName] like ?{0}) or ([Email] like ?{0}) "
                                               "order by {1}",
                                               LikeEscapeClause, CreationOrder()),
                                   [&](TSQLiteQueryEx& q) {
                                       q.BindStr(1, pattern);
                                       q.BindStr(2, pattern);
                                   });
}

// Compares the column just as it is stored, without the trim and nocase of
// GetAddressBookCountIgnoreCase, so the two can disagree about the same address.
TRcResIdList* TSqliteDbAddressBook::GetIdsByEmail(const TRcResPath* aResPath, const std::string& aEmail)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return nullptr;
    return TSqliteDbEntity::GetIds(db.Get(), "where [Email] = ? order by " + CreationOrder(),
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aEmail); });
}

int32_t TSqliteDbAddressBook::GetAllAddressBookCount(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    return db ? static_cast<int32_t>(db->GetTableValue("select count(0) from [AddresBook]")) : 0;
}

int32_t TSqliteDbAddressBook::GetGroupisNullAddressBookcount(const TRcResPath* aResPath)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return 0;
    return static_cast<int32_t>(db->GetTableValue(
        "select count(0) from [AddresBook] where ([GroupId] is null or [GroupId] = ?)", BindNoGroup));
}

// Follows the same three cases as GetIds for a group, so that the number agrees with the list. A
// change to one belongs in the other.
int32_t TSqliteDbAddressBook::GetAddressBookCount(const TRcResPath* aGroupPath,
                                                  const TContactOpertion* aOpertion)
{
    auto db = AccountDbOfPath(aGroupPath);
    if (!db || aGroupPath->Count() < 3)
        return 0;
    const std::string group = GroupIdOf(aGroupPath);
    if (aOpertion && group == aOpertion->AllResId())
        return GetAllAddressBookCount(aGroupPath);
    if (aOpertion && group == aOpertion->NoGroupResId())
        return GetGroupisNullAddressBookcount(aGroupPath);
    return static_cast<int32_t>(db->GetTableValue("select count(0) from [AddresBook] where [GroupId] = ?",
                                                  [&](TSQLiteQueryEx& q) { q.BindStr(1, group); }));
}

int32_t TSqliteDbAddressBook::GetAddressBookCount(const TRcResPath* aResPath, const std::string& aEmail)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return 0;
    return static_cast<int32_t>(db->GetTableValue("select count(0) from [AddresBook] where [Email] = ?",
                                                  [&](TSQLiteQueryEx& q) { q.BindStr(1, aEmail); }));
}

// Takes the database and not a path, so that Save can call it within its own transaction.
int32_t TSqliteDbAddressBook::GetAddressBookCountIgnoreCase(TSQLiteDatabase* aDb, const std::string& aEmail)
{
    const std::string email = textutil::Trim(aEmail);
    // A blank address would otherwise match every card stored with an empty one, and Save would
    // refuse a second card without an address.
    if (email.empty())
        return 0;
    // The stored side is trimmed by the SQL and the asked one above. SQLite's nocase equates only
    // the letters A to Z with a to z; other letters must match exactly.
    return static_cast<int32_t>(
        aDb->GetTableValue("select count(0) from [AddresBook] where trim([Email]) = ? collate nocase",
                           [&](TSQLiteQueryEx& q) { q.BindStr(1, email); }));
}

void TSqliteDbAddressBook::GetMailContactList(const TRcResPath* aResPath, TRcMailContactList* aList)
{
    auto db = AccountDbOfPath(aResPath);
    if (!db || !aList)
        return;
    TSQLiteTable table =
        db->GetTable("select [LastName], [FirstName], [Email] from [AddresBook] order by " + CreationOrder());
    // Appends to what the list already holds. The last name comes first with nothing between: "AB"
    // and "CD" give "ABCD". Cards without an address are added as well.
    for (; !table.Eof(); table.Next())
        aList->Add(
            MakeRc<TRcMailContact>(table.FieldAsString(0) + table.FieldAsString(1), table.FieldAsString(2))
                .Get());
}

// --- Manager

TRcAddressBook* TAccountAddressBookManager::GetAddressBook(const TRcResPath* aResPath,
                                                           const TRcResId* aResId) const
{
    // The path only selects the account; the card is found by aResId, which must be of the address
    // book type.
    if (!IsValidAccountRootedPath(aResPath) || !aResId || !aResId->IsType(rtAccountAddressBook))
        return nullptr;
    auto db = AccountDbOfPath(aResPath);
    return db ? TSqliteDbAddressBook::Load(db.Get(), aResId->Id()) : nullptr;
}

TRcResIdList* TAccountAddressBookManager::GetAddressBooks(const TRcResPath* aGroupPath,
                                                          const TContactOpertion* aOpertion) const
{
    if (!IsValidAddressBookGroupPath(aGroupPath))
        return nullptr;
    return TSqliteDbAddressBook::GetIds(aGroupPath, aOpertion);
}

TRcResIdList* TAccountAddressBookManager::GetAddressBooks(const TRcResPath* aAccountPath,
                                                          const std::string& aText) const
{
    if (!IsValidAccountPath(aAccountPath))
        return nullptr;
    return TSqliteDbAddressBook::GetIds(aAccountPath, aText);
}

TRcResIdList* TAccountAddressBookManager::GetAddressBooksByEmail(const TRcResPath* aResPath,
                                                                 const std::string& aEmail) const
{
    const std::string email = textutil::Trim(aEmail);
    // A blank address gives nil rather than the cards that have no address.
    if (email.empty())
        return nullptr;
    return TSqliteDbAddressBook::GetIdsByEmail(aResPath, email);
}

void TAccountAddressBookManager::GetMailContactList(const TRcResPath* aResPath,
                                                    TRcMailContactList* aList) const
{
    if (!IsValidAccountRootedPath(aResPath) || !aList)
        return;
    TSqliteDbAddressBook::GetMailContactList(aResPath, aList);
}

TRcResPath* TAccountAddressBookManager::SaveAddressBook(TRcResPath* aGroupPath, TRcAddressBook* aCard)
{
    if (!aCard || !IsValidAddressBookGroupPath(aGroupPath))
        return nullptr;
    auto db = AccountDbOfPath(aGroupPath);
    if (!db)
        return nullptr;
    const std::string newGroup = GroupIdOf(aGroupPath);
    // Save does not touch the card, so its GroupId still names the old group for the comparison
    // below. That is why FGroupId is set only at the end. A refused duplicate also comes back as
    // true, and the Load there tells it apart: it finds no row.
    const bool existed = TSqliteDbAddressBook::Save(db.Get(), newGroup, aCard);
    TRcResPath* contactPath = aGroupPath->Append(aCard->ResId());
    const bool groupChanged = aCard->GroupId() != newGroup;
    // A card saved in its own group sends a content notice for the card. One that moves from group
    // A to group B sends a change for A and then for B, since both lists differ. A new card
    // changes only the group it was added to.
    if (existed && !groupChanged) {
        FObservable->NotifyContentChanged(contactPath);
    } else if (existed) {
        // The card knows just the id of its old group, so the path is rebuilt from the account and
        // folder of the new one.
        auto oldGroupId = MakeRc<TRcResId>(rtAccountAddressBookGroup, aCard->GroupId());
        FObservable->NotifyChanged(
            TRcResPath::CreateAndAutoRelease({aGroupPath->At(0), aGroupPath->At(1), oldGroupId.Get()}));
        FObservable->NotifyChanged(aGroupPath);
    } else {
        FObservable->NotifyChanged(aGroupPath);
    }
    // The card now lies in the group it was saved under; a refused duplicate stays where it was.
    if (!existed || TSqliteDbAddressBook::Load(db.Get(), aCard->Id()))
        aCard->FGroupId = newGroup;
    return contactPath;
}

void TAccountAddressBookManager::MoveAddressBook(const TRcResPath* aContactPath, TRcResPath* aGroupPath)
{
    if (!IsValidAddressBookPath(aContactPath) || !IsValidAddressBookGroupPath(aGroupPath))
        return;
    if (aContactPath->At(0)->Id() != aGroupPath->At(0)->Id())
        return; // a card belongs to one account's book
    // Already in that group: nothing is written and no notice is sent.
    if (aContactPath->At(2)->Id() == aGroupPath->At(2)->Id())
        return;
    // The move is committed before the notices, so an observer that reads the groups again finds
    // the card in its new place. The contact's parent path is the group it has left.
    TSqliteDbAddressBook::Move(aContactPath, aGroupPath);
    FObservable->NotifyChanged(aContactPath->ParentPath());
    FObservable->NotifyChanged(aGroupPath);
}

// Adds the unknown addresses among the given names and addresses as new cards without a group.
// Cards already in the book are left as they are, even if the name given here is different.
void TAccountAddressBookManager::SaveMailContacts(
    const TRcResPath* aResPath, const std::vector<std::pair<std::string, std::string>>& aContacts)
{
    if (!IsValidAccountRootedPath(aResPath))
        return;
    auto db = AccountDbOfPath(aResPath);
    if (!db)
        return;
    TUpdateGuard<TRcAddressBookObservable> batch(FObservable.Get());
    auto noGroup = MakeRc<TRcResId>(rtAccountAddressBookGroup, NoGroupIdText);
    // Has the three elements of a group path, as SaveAddressBook takes the group from element 2.
    TRcResPath* groupPath =
        TRcResPath::CreateAndAutoRelease({aResPath->First(), AddressBookFolderResId(), noGroup.Get()});
    for (const auto& [rawName, rawAddress] : aContacts) {
        std::string name = textutil::Trim(rawName);
        const std::string address = textutil::Trim(rawAddress);
        if (name.empty() && address.empty())
            continue;
        // The part before the "@" becomes the name: "info" for an address that starts with
        // "info@". Without an "@" the length is 0 and the name stays empty.
        if (name.empty())
            name = address.substr(0, address.find('@') == std::string::npos ? 0 : address.find('@'));
        // A name without an address is dropped. Each round asks the database again, so an address
        // that occurs twice in aContacts is added once, with the first name. Save repeats the test
        // inside its transaction, because another thread may add the address in between; asking
        // here first also spares the notices for known ones.
        if (address.empty() || TSqliteDbAddressBook::GetAddressBookCountIgnoreCase(db.Get(), address) > 0)
            continue;
        TRcAddressBook* card = CreateAddressBook();
        card->SetFirstName(name);
        card->SetEmail(address);
        SaveAddressBook(groupPath, card);
    }
}

std::filesystem::path TAccountAddressBookManager::FetchHeadPicFullFileName(const std::string& aPicName)
{
    // The name comes from the database: only its last component is used, so it cannot leave the
    // picture folder.
    const std::filesystem::path name = std::filesystem::path(aPicName).filename();
    // "a/b.png" is reduced to "b.png", while "a/" leaves an empty name. That, "." and ".." name no
    // picture, so the result is an empty path, as it is without a configuration manager.
    if (aPicName.empty() || name.empty() || name == "." || name == ".." || !ConfigManager())
        return {};
    // Only puts the path together; whether the picture exists is not checked here.
    return ConfigManager()->AppPath() / "system_head_picture" / name;
}
