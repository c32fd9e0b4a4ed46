#pragma once

// Contacts: the cards of an account's address book, rows of [AddresBook], each in one contact
// group or in none. On the entity pattern with these differences: a batched observable; a new card
// whose address another card holds is not stored; Delete knows 0 and 1 (missing); the contact
// lists take a selector for the pseudo-groups "all" and "ungrouped"; the book fills itself from
// mail traffic (SaveMailContacts).

#include "Business/Data/AddressBookGroup.h"

#include <filesystem>
#include <vector>

// The pseudo-group of the cards in no group.
inline constexpr const char* NoGroupIdText = "未分组";

struct TAddressBookKind;

#define QUENDLE_CONTACT_TEXT_FIELDS(X)                                                                       \
    X(HeadIcon)                                                                                              \
    X(FirstName) X(LastName) X(Department) X(Company) X(Office) X(NickName) X(Email) X(CompanyWeb)           \
        X(CompanyTel) X(PrivateTel) X(Fax) X(CompanyAddr) X(ZipCode) X(CountriesRegions) X(Languages)        \
            X(CustomerLevel) X(ProductCategory) X(QQ) X(Birthday) X(Relation) X(Memo)

class TRcAddressBook : public TRcResIdEntity<TRcAddressBook, rtAccountAddressBook>
{
public:
#define QUENDLE_CONTACT_ACCESSORS(N)                                                                         \
    const std::string& N() const                                                                             \
    {                                                                                                        \
        return F##N;                                                                                         \
    }                                                                                                        \
    void Set##N(std::string aValue)                                                                          \
    {                                                                                                        \
        F##N = std::move(aValue);                                                                            \
    }
    QUENDLE_CONTACT_TEXT_FIELDS(QUENDLE_CONTACT_ACCESSORS)
#undef QUENDLE_CONTACT_ACCESSORS

    // The group the card was loaded from.
    const std::string& GroupId() const
    {
        return FGroupId;
    }
    double CreateTime() const
    {
        return FCreateTime;
    }
    void SetCreateTime(double aValue)
    {
        FCreateTime = aValue;
    }
    double ModifiedTime() const
    {
        return FModifiedTime;
    }
    void SetModifiedTime(double aValue)
    {
        FModifiedTime = aValue;
    }

    // First name directly followed by the last name.
    std::string Name() const
    {
        return FFirstName + FLastName;
    }
    std::string ToString() const override;

protected:
    friend class TSqliteDbEntity<TAddressBookKind>;
    friend struct TAddressBookKind;
    friend class TAccountAddressBookManager;
    TRcAddressBook();
    explicit TRcAddressBook(std::string aId) : TRcResIdEntity(std::move(aId)) {}
    ~TRcAddressBook() override = default;

private:
    std::string FGroupId;
#define QUENDLE_CONTACT_FIELD(N) std::string F##N;
    QUENDLE_CONTACT_TEXT_FIELDS(QUENDLE_CONTACT_FIELD)
#undef QUENDLE_CONTACT_FIELD
    double FCreateTime = 0;
    double FModifiedTime = 0;
};

using TRcAddressBookList = TRcList<TRcAddressBook>;

// One name and address pair (address completion, contacts of mail).
class TRcMailContact : public TRcObject
{
public:
    TRcMailContact(std::string aName, std::string aMail) : FName(std::move(aName)), FMail(std::move(aMail)) {}
    const std::string& Name() const { return FName; }
    void SetName(std::string aValue) { FName = std::move(aValue); }
    const std::string& Mail() const { return FMail; }
    void SetMail(std::string aValue) { FMail = std::move(aValue); }

protected:
    ~TRcMailContact() override = default;

private:
    std::string FName;
    std::string FMail;
};

using TRcMailContactList = TRcList<TRcMailContact>;

// Names the pseudo-group ids of a contact-list query: AllResId means every card, NoGroupResId
// the ungrouped ones.
class TContactOpertion : public TRcObject
{
public:
    const std::string& AllResId() const { return FAllResId; }
    void SetAllResId(std::string aValue) { FAllResId = std::move(aValue); }
    const std::string& NoGroupResId() const { return FNoGroupResId; }
    void SetNoGroupResId(std::string aValue) { FNoGroupResId = std::move(aValue); }

protected:
    ~TContactOpertion() override = default;

private:
    std::string FAllResId;
    std::string FNoGroupResId;
};

struct TAddressBookKind
{
    using TEntity = TRcAddressBook;
    using TBatched = void;
    static constexpr const char* Table = "AddresBook";
    static constexpr const char* IdColumn = "Id";
    // Every column but [NameCard], which is never read.
    static constexpr const char* Columns =
        "[Id],[GroupId],[LastName],[FirstName],[Company],[Department],[Office],[NickName],[Email],["
        "CompanyWeb],"
        "[CompanyTel],[PrivateTel],[Fax],[CompanyAddr],[ZipCode],[CountriesRegions],[Languages],["
        "ProductCategory],"
        "[CustomerLevel],[Memo],[HeadIcon],[QQ],[Birthday],[Relation],[CreateTime],[ModifiedTime]";
    static constexpr int MissingRowResult = 1;
    static std::string CreateTableSql();
    static TRcPtr<TRcAddressBook> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcAddressBook& aCard); // unused: Save is the kind's own
    static TRcPtr<TSQLiteDatabase> Database(const TRcResPath* aPath);
    static bool IsParentPath(const TRcResPath* aPath) { return IsValidAddressBookGroupPath(aPath); }
    static bool IsItemPath(const TRcResPath* aPath) { return IsValidAddressBookPath(aPath); }
    static void OnDeleteResult(int aResult);
};

using IAccountAddressBookObserver = IBusinessObserver<TAddressBookKind>;

class TSqliteDbAddressBook : public TSqliteDbEntity<TAddressBookKind>
{
public:
    static std::string CreateTableSql() { return TAddressBookKind::CreateTableSql(); }
    static TRcAddressBook* CreateEmptyAddressBook() { return CreateEmpty(); }
    // Stores the card in the group of element 2 of aGroupPath. A new card whose address (ignoring
    // ASCII case) another card holds is not stored and counts as existing; an empty address is
    // never a duplicate. Whether the card counts as existing.
    static bool Save(const TRcResPath* aGroupPath, const TRcAddressBook* aCard);
    static bool Save(TSQLiteDatabase* aDb, const std::string& aGroupId, const TRcAddressBook* aCard);
    static void DeleteAllAddressBook(const TRcResPath* aResPath);
    static void Move(const TRcResPath* aContactPath, const TRcResPath* aGroupPath);

    static TRcResIdList* GetAddressBookIds(const TRcResPath* aResPath);
    static TRcResIdList* GetGroupisNullAddressBookIds(const TRcResPath* aResPath);
    static TRcResIdList* GetIds(const TRcResPath* aGroupPath, const TContactOpertion* aOpertion);
    // Cards whose first name or address contains the text (ASCII case ignored; "%" and "_" are
    // plain characters).
    static TRcResIdList* GetIds(const TRcResPath* aResPath, const std::string& aText);
    static TRcResIdList* GetIdsByEmail(const TRcResPath* aResPath, const std::string& aEmail);

    static int32_t GetAllAddressBookCount(const TRcResPath* aResPath);
    static int32_t GetGroupisNullAddressBookcount(const TRcResPath* aResPath);
    static int32_t GetAddressBookCount(const TRcResPath* aGroupPath, const TContactOpertion* aOpertion);
    static int32_t GetAddressBookCount(const TRcResPath* aResPath, const std::string& aEmail);
    // Cards of the address, ignoring ASCII case.
    static int32_t GetAddressBookCountIgnoreCase(TSQLiteDatabase* aDb, const std::string& aEmail);
    static void GetMailContactList(const TRcResPath* aResPath, TRcMailContactList* aList);
};

using TRcAddressBookObservable = TRcEntityObservable<IAccountAddressBookObserver>;

class TAccountAddressBookManager
    : public TBusinessManager<TAccountAddressBookManager, TAddressBookKind, TRcAddressBookObservable>
{
public:
    static TAccountAddressBookManager* AccountAddressBookManager() { return Instance(); }

    TRcAddressBook* CreateAddressBook() const { return Create(); }
    TRcAddressBook* GetAddressBook(const TRcResPath* aContactPath) const { return Get(aContactPath); }
    TRcAddressBook* GetAddressBook(const TRcResPath* aResPath, const TRcResId* aResId) const;
    TRcResIdList* GetAddressBooks(const TRcResPath* aGroupPath, const TContactOpertion* aOpertion) const;
    TRcResIdList* GetAddressBooks(const TRcResPath* aAccountPath, const std::string& aText) const;
    TRcResIdList* GetAddressBooksByEmail(const TRcResPath* aResPath, const std::string& aEmail) const;
    TRcResIdList* GetAllAddressBooks(const TRcResPath* aResPath) const
    {
        return TSqliteDbAddressBook::GetAddressBookIds(aResPath);
    }
    TRcResIdList* GetGroupisNullAddressBooks(const TRcResPath* aResPath) const
    {
        return TSqliteDbAddressBook::GetGroupisNullAddressBookIds(aResPath);
    }
    int32_t GetAllAddressBookCount(const TRcResPath* aResPath) const
    {
        return TSqliteDbAddressBook::GetAllAddressBookCount(aResPath);
    }
    int32_t GetGroupisNullAddressBookCount(const TRcResPath* aResPath) const
    {
        return TSqliteDbAddressBook::GetGroupisNullAddressBookcount(aResPath);
    }
    int32_t GetAddressBookCount(const TRcResPath* aGroupPath, const TContactOpertion* aOpertion) const
    {
        return TSqliteDbAddressBook::GetAddressBookCount(aGroupPath, aOpertion);
    }
    int32_t GetAddressBookCount(const TRcResPath* aResPath, const std::string& aEmail) const
    {
        return TSqliteDbAddressBook::GetAddressBookCount(aResPath, aEmail);
    }
    void GetMailContactList(const TRcResPath* aResPath, TRcMailContactList* aList) const;

    // Stores the card in the group; notices as the pattern, a move between groups as two list
    // changes. The contact path (autoreleased), or nil for a path that is not a group's.
    TRcResPath* SaveAddressBook(TRcResPath* aGroupPath, TRcAddressBook* aCard);
    // Result 1 (not stored) is ignored.
    void DeleteAddressBook(TRcResPath* aContactPath) { Delete(aContactPath); }
    void MoveAddressBook(const TRcResPath* aContactPath, TRcResPath* aGroupPath);

    // The address book fills itself: every address not yet a card's (ignoring ASCII case) becomes
    // a card in the ungrouped pseudo-group; a blank name takes the address's local part. Addresses
    // with neither name nor address are skipped. One batch: at most one list notice.
    void SaveMailContacts(const TRcResPath* aResPath,
                          const std::vector<std::pair<std::string, std::string>>& aContacts);

    // <resource folder>/system_head_picture/<name>; empty for an empty name.
    static std::filesystem::path FetchHeadPicFullFileName(const std::string& aPicName);
};

inline TAccountAddressBookManager* AccountAddressBookManager()
{
    return TAccountAddressBookManager::AccountAddressBookManager();
}
