#pragma once

#include "Business/Data/BusinessEntity.h"

#include <string>
#include <vector>

// The mail exchanged with one correspondent of an account: one [Conversation] row per
// correspondent address and one [ConversationItem] row per mail of it, both in Account.db. The
// tables and their indexes come with the account database (the schema upgrade); rows carry a
// delete flag and lists skip flagged rows. The managers send no notices.

// What a conversation and an item of one both carry: the id (also as ID()), the delete flag and
// the creation and change times.
template <class TDerived, TResType AResType>
class TRcConversationRow : public TRcTextIdEntity<TDerived, AResType>
{
public:
    const std::string& ID() const { return this->FId; }
    bool DeleteFlage() const { return FDeleteFlage; }
    void SetDeleteFlage(bool aValue) { FDeleteFlage = aValue; }
    double CreateTime() const { return FCreateTime; }
    void SetCreateTime(double aValue) { FCreateTime = aValue; }
    double ModifyTime() const { return FModifyTime; }
    void SetModifyTime(double aValue) { FModifyTime = aValue; }

protected:
    TRcConversationRow() = default;
    explicit TRcConversationRow(std::string aId) : TRcTextIdEntity<TDerived, AResType>(std::move(aId)) {}
    ~TRcConversationRow() override = default;

private:
    bool FDeleteFlage = false;
    double FCreateTime = 0;
    double FModifyTime = 0;
};

class TRcConversation : public TRcConversationRow<TRcConversation, rtConversation>
{
public:
    // A fresh id, created now.
    TRcConversation();
    explicit TRcConversation(std::string aId) : TRcConversationRow(std::move(aId)) {}

    const std::string& Subject() const { return FSubject; }
    void SetSubject(std::string aValue) { FSubject = std::move(aValue); }
    // The correspondent's address, lower-cased: the key of the conversation.
    const std::string& ConversationType() const { return FConversationType; }
    void SetConversationType(std::string aValue) { FConversationType = std::move(aValue); }
    double LastMailDate() const { return FLastMailDate; }
    void SetLastMailDate(double aValue) { FLastMailDate = aValue; }

    // The subject, else "<id: ...>".
    std::string ToString() const override;

protected:
    ~TRcConversation() override = default;

private:
    std::string FSubject;
    std::string FConversationType;
    double FLastMailDate = 0;
};

class TRcConversationItem : public TRcConversationRow<TRcConversationItem, rtConversationItems>
{
public:
    // A fresh id, created now.
    TRcConversationItem();
    explicit TRcConversationItem(std::string aId) : TRcConversationRow(std::move(aId)) {}

    const std::string& Conversationid() const { return FConversationid; }
    void SetConversationid(std::string aValue) { FConversationid = std::move(aValue); }
    // The mail's id (an rtAccountMail id).
    const std::string& EmailId() const { return FEmailId; }
    void SetEmailId(std::string aValue) { FEmailId = std::move(aValue); }
    const std::string& ItemsType() const { return FItemsType; }
    void SetItemsType(std::string aValue) { FItemsType = std::move(aValue); }
    double MailDate() const { return FMailDate; }
    void SetMailDate(double aValue) { FMailDate = aValue; }

    // The mail id, else "<id: ...>".
    std::string ToString() const override;

protected:
    ~TRcConversationItem() override = default;

private:
    std::string FConversationid;
    std::string FEmailId;
    std::string FItemsType;
    double FMailDate = 0;
};

// Conversations belong to [account]; a conversation is [account, conversation].
struct TConversationKind
{
    using TEntity = TRcConversation;
    static constexpr const char* Table = "Conversation";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns =
        "[Id],[Subject],[ConversationType],[LastMailDate],[CreateTime],[ModifyTime],[DeleteFlage]";

    static std::string CreateTableSql();
    static std::string CreateIndexSql();
    static TRcPtr<TRcConversation> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcConversation& aEntity);
    static TRcPtr<TSQLiteDatabase> Database(const TRcResPath* aPath);
    static bool IsParentPath(const TRcResPath* aPath) { return IsValidAccountPath(aPath); }
    static bool IsItemPath(const TRcResPath* aPath)
    {
        return IsValidConversationPath(aPath) && IsValidAccountRootedPath(aPath);
    }
    // Newest first, flagged rows left out.
    static std::pair<std::string, TSQLiteBindProc> ParentFilter(const TRcResPath* aParentPath);
};

// Items belong to [account, conversation]; an item is [account, conversation, item].
struct TConversationItemKind
{
    using TEntity = TRcConversationItem;
    static constexpr const char* Table = "ConversationItem";
    static constexpr const char* IdColumn = "Id";
    static constexpr const char* Columns =
        "[Id],[Conversationid],[EmailId],[ItemsType],[DeleteFlage],[MailDate],[CreateTime],[ModifyTime]";

    static std::string CreateTableSql();
    static std::string CreateIndexSql();
    static TRcPtr<TRcConversationItem> FromRow(const TSQLiteTable& aRow);
    static void Bind(TSQLiteQueryEx& aQuery, const TRcConversationItem& aEntity);
    static TRcPtr<TSQLiteDatabase> Database(const TRcResPath* aPath);
    static bool IsParentPath(const TRcResPath* aPath);
    static bool IsItemPath(const TRcResPath* aPath);
    // The items of the path's conversation, newest mail first, flagged rows left out.
    static std::pair<std::string, TSQLiteBindProc> ParentFilter(const TRcResPath* aParentPath);
};

using TSqliteDbConversation = TSqliteDbEntity<TConversationKind>;
using TSqliteDbConversationItem = TSqliteDbEntity<TConversationItemKind>;
using IConversationObserver = IBusinessObserver<TConversationKind>;
using IConversationItemObserver = IBusinessObserver<TConversationItemKind>;

inline constexpr int64_t ConversationSqliteDatabaseUserVision = 1;
inline constexpr int64_t ConversationItemSqliteDatabaseUserVision = 1;

// What one mail gives the conversations: its id and date, the texts a conversation shows, its
// sender's address and the distinct addresses of its sender and then its recipients.
struct TConversationMail
{
    std::string MailId;
    double Date = 0;
    std::string Summary;
    std::string Subject;
    std::string Sender;
    std::vector<std::string> Addresses;
};

class TConversationManager : public TBusinessManager<TConversationManager, TConversationKind>
{
public:
    static TConversationManager* ConversationManager() { return Instance(); }

    TRcConversation* CreateConversation() const { return Create(); }
    TRcConversation* GetConversation(const TRcResPath* aResPath) const { return Get(aResPath); }
    // Ids (rtConversation) of the account's conversations, newest first; nil for another path.
    TRcResIdList* GetConversationIds(const TRcResPath* aAccountPath) const { return GetIds(aAccountPath); }
    // The stored conversation whose key is exactly aFrom, else a new one (not stored) keyed so.
    TRcConversation* GetConversationByEmail(const TRcResPath* aResPath, const std::string& aFrom) const;
    bool CheckConversationByEmail(const TRcResPath* aResPath, const std::string& aEmailAddress) const;
    // Stores only under an account path; sends nothing.
    void SaveConversation(const TRcResPath* aAccountPath, const TRcConversation* aConversation) const;
    void DeleteConversation(const TRcResPath* aResPath) const;
    // Every conversation and every item of the account, in one transaction.
    void DeleteAllConversationAndItems(const TRcResPath* aResPath) const;
    // The sender's conversation (keyed by the lower-cased address, made when missing) takes the
    // mail's summary (its subject when the summary is blank) and date, and is saved on its own.
    // Then, in one transaction, each conversation keyed by one of the addresses (lower-cased) gets
    // an item for the mail: only conversations that exist, the sender's by then among them. A mail
    // added twice gets its items twice. Nothing for a path that does not start at an existing account.
    void AddConversationByMail(const TRcResPath* aResPath, const TConversationMail& aMail) const;
};

class TConversationItemManager : public TBusinessManager<TConversationItemManager, TConversationItemKind>
{
public:
    static TConversationItemManager* ConversationItemManager() { return Instance(); }

    TRcConversationItem* CreateConversationItem() const { return Create(); }
    TRcConversationItem* GetConversationItem(const TRcResPath* aItemPath) const { return Get(aItemPath); }
    // Ids (rtConversationItems) of the conversation's items; nil for another path.
    TRcResIdList* GetConversationItemIds(const TRcResPath* aConversationPath) const
    {
        return GetIds(aConversationPath);
    }
    // Stores only under an account path; sends nothing.
    void SaveConversationItem(const TRcResPath* aAccountPath, const TRcConversationItem* aItem) const;
    void DeleteConversationItem(const TRcResPath* aResPath) const;
};

inline TConversationManager* ConversationManager()
{
    return TConversationManager::Instance();
}
inline TConversationItemManager* ConversationItemManager()
{
    return TConversationItemManager::Instance();
}
