/*
 * Keeps an account's conversations and their mail items as rows in that account's SQLite database,
 * and turns the rows into entities and back. The two kind structs supply the SQL text, the column
 * order, the path tests and the parent filters; the managers combine these with the storage
 * template. Direct database access goes through AccountDbOf, so a path that leads to no account
 * makes saves and deletes do nothing. A new mail enters through AddConversationByMail, which must
 * store the sender's conversation first and then look up conversations by address to attach items.
 */
#include "Business/Data/Conversation.h"

#include "Business/Data/AccountData.h"
#include "Business/Data/AccountManager.h"
#include "Core/DbSchema.h"
#include "Platform/DateTime.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

namespace {

// Yields null when there is no account manager, when the path does not start at an account, or
// when the account is not found. Callers test the result instead of checking these cases
// themselves.
TRcPtr<TSQLiteDatabase> AccountDbOf(const TRcResPath* aPath)
{
    TAccountManager* accounts = TAccountManager::Instance();
    if (!accounts || !IsValidAccountRootedPath(aPath))
        return nullptr;
    TRcPtr<TRcAccountForSqlite> account = accounts->GetAccount(aPath);
    return account ? TRcPtr<TSQLiteDatabase>(account->GetDb()) : nullptr;
}

} // namespace

// --- Entities

TRcConversation::TRcConversation()
{
    // The constructor that takes an id leaves this time at 0, because FromRow fills it from the
    // stored row.
    SetCreateTime(NowLocal());
}

std::string TRcConversation::ToString() const
{
    return FSubject.empty() ? TRcTextIdEntity::ToString() : FSubject;
}

TRcConversationItem::TRcConversationItem()
{
    SetCreateTime(NowLocal());
}

std::string TRcConversationItem::ToString() const
{
    return FEmailId.empty() ? TRcTextIdEntity::ToString() : FEmailId;
}

// --- Conversations

std::string TConversationKind::CreateTableSql()
{
    return DbSchema::ConversationTableSql;
}

std::string TConversationKind::CreateIndexSql()
{
    // Serves the equality lookups by address in this file. The index is not unique, so it does not
    // stop two rows from having the same key. SQLite index names are shared by the whole database,
    // so this name must differ from the one on the item table.
    return "create index [Conversation_Index_ConversationType] ON [Conversation]([ConversationType])";
}

// The delete flag is read too: an entry loaded with the flag lost would be listed again when it is
// saved back.
TRcPtr<TRcConversation> TConversationKind::FromRow(const TSQLiteTable& aRow)
{
    // Field numbers follow the order of Columns and start at 0, so [DeleteFlage], the seventh
    // column, is field 6. Changing Columns means changing this method and Bind together.
    auto c = TRcPtr<TRcConversation>::Adopt(new TRcConversation(aRow.FieldAsString(0)));
    c->SetSubject(aRow.FieldAsString(1));
    c->SetConversationType(aRow.FieldAsString(2));
    c->SetLastMailDate(aRow.FieldAsDouble(3));
    c->SetCreateTime(aRow.FieldAsDouble(4));
    c->SetModifyTime(aRow.FieldAsDouble(5));
    c->SetDeleteFlage(aRow.FieldAsBoolean(6));
    return c;
}

void TConversationKind::Bind(TSQLiteQueryEx& aQuery, const TRcConversation& aEntity)
{
    // Bind parameters start at 1, one higher than the field numbers in FromRow: [LastMailDate] is
    // read as field 3 and bound as parameter 4.
    aQuery.BindStr(1, aEntity.ID());
    aQuery.BindStr(2, aEntity.Subject());
    aQuery.BindStr(3, aEntity.ConversationType());
    aQuery.BindDouble(4, aEntity.LastMailDate());
    aQuery.BindDouble(5, aEntity.CreateTime());
    aQuery.BindDouble(6, aEntity.ModifyTime());
    aQuery.BindBoolean(7, aEntity.DeleteFlage());
}

TRcPtr<TSQLiteDatabase> TConversationKind::Database(const TRcResPath* aPath)
{
    return AccountDbOf(aPath);
}

std::pair<std::string, TSQLiteBindProc> TConversationKind::ParentFilter(const TRcResPath*)
{
    // The filter names no account because each account has its own database, and with no
    // placeholder in the text the bind procedure stays empty.
    return {"where [DeleteFlage] = 0 order by [LastMailDate] desc", TSQLiteBindProc()};
}

TRcConversation* TConversationManager::GetConversationByEmail(const TRcResPath* aResPath,
                                                              const std::string& aFrom) const
{
    if (auto db = AccountDbOf(aResPath)) {
        // The delete flag is not part of the condition, so a flagged conversation is found too and
        // its row is reused rather than doubled. The key is compared as given; the caller does the
        // lower-casing.
        TSQLiteTable rows = db->GetTable(TStorage::SelectSql() + " where [ConversationType] = ?",
                                         [&](TSQLiteQueryEx& q) { q.BindStr(1, aFrom); });
        if (rows.Count() > 0)
            return ::AutoRelease(TConversationKind::FromRow(rows));
    }
    TRcConversation* created = Create();
    created->SetConversationType(aFrom);
    return created;
}

bool TConversationManager::CheckConversationByEmail(const TRcResPath* aResPath,
                                                    const std::string& aEmailAddress) const
{
    auto db = AccountDbOf(aResPath);
    // A missing database gives false. Flagged rows count as well, so true does not mean that the
    // conversation appears in the list.
    return db && db->GetTableValue("select count(0) from [Conversation] where [ConversationType] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aEmailAddress); }) > 0;
}

void TConversationManager::SaveConversation(const TRcResPath* aAccountPath,
                                            const TRcConversation* aConversation) const
{
    // Stricter than AccountDbOf, which accepts longer paths as long as they start at an account.
    if (!aConversation || !IsValidAccountPath(aAccountPath))
        return;
    if (auto db = AccountDbOf(aAccountPath))
        TStorage::Save(db.Get(), aConversation);
}

void TConversationManager::DeleteConversation(const TRcResPath* aResPath) const
{
    if (!TConversationKind::IsItemPath(aResPath))
        return;
    if (auto db = AccountDbOf(aResPath))
        TStorage::Delete(db.Get(), aResPath->Last()->Id());
}

void TConversationManager::DeleteAllConversationAndItems(const TRcResPath* aResPath) const
{
    auto db = AccountDbOf(aResPath);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        // No condition is needed since the database holds a single account; flagged rows go too.
        db->ExecSQL("delete from [Conversation]");
        db->ExecSQL("delete from [ConversationItem]");
    });
}

void TConversationManager::AddConversationByMail(const TRcResPath* aResPath,
                                                 const TConversationMail& aMail) const
{
    auto db = AccountDbOf(aResPath);
    if (!db)
        return;
    // Opened before the lookup, which hands back a stored conversation through AutoRelease, so the
    // pool's scope covers every use of that pointer.
    TRetainCountObjectAutoReleasePool pool;
    const std::string sender = textutil::Lower(aMail.Sender);
    TRcConversation* conversation = GetConversationByEmail(aResPath, sender);
    // Trimming serves the blank test alone: a summary of two spaces gives way to the subject,
    // while " Hi " is stored with its spaces.
    conversation->SetSubject(textutil::Trim(aMail.Summary).empty() ? aMail.Subject : aMail.Summary);
    conversation->SetConversationType(sender);
    conversation->SetLastMailDate(aMail.Date);
    // Brings a conversation that was flagged as deleted back into the list when new mail arrives
    // from its sender.
    conversation->SetDeleteFlage(false);
    conversation->SetModifyTime(NowLocal());
    // Must come before the loop below, which finds conversations by querying the table; a newly
    // made one would otherwise get no item for its first mail.
    TStorage::Save(db.Get(), conversation);

    InTransaction(db.Get(), [&] {
        for (const std::string& address : aMail.Addresses) {
            TSQLiteTable rows =
                db->GetTable("select [Id] from [Conversation] where [ConversationType] = ?",
                             [&](TSQLiteQueryEx& q) { q.BindStr(1, textutil::Lower(address)); });
            // Addresses without a conversation are passed over and none is made for them: with
            // three addresses of which two have a conversation, two items are stored.
            if (rows.Eof())
                continue;
            // Each round makes a new item with its own id, so the same mail can stand in several
            // conversations.
            auto item = MakeRc<TRcConversationItem>();
            item->SetConversationid(rows.FieldAsString(0));
            item->SetEmailId(aMail.MailId);
            item->SetMailDate(aMail.Date);
            item->SetModifyTime(NowLocal());
            TSqliteDbConversationItem::Save(db.Get(), item.Get());
        }
    });
}

// --- Items

std::string TConversationItemKind::CreateTableSql()
{
    return DbSchema::ConversationItemTableSql;
}

std::string TConversationItemKind::CreateIndexSql()
{
    return "create index [Conversation_Index_ConversationId] ON [ConversationItem]([Conversationid])";
}

TRcPtr<TRcConversationItem> TConversationItemKind::FromRow(const TSQLiteTable& aRow)
{
    // Same rule as for conversations, but with another order: here the delete flag is field 4,
    // ahead of the dates, as in this kind's Columns.
    auto item = TRcPtr<TRcConversationItem>::Adopt(new TRcConversationItem(aRow.FieldAsString(0)));
    item->SetConversationid(aRow.FieldAsString(1));
    item->SetEmailId(aRow.FieldAsString(2));
    item->SetItemsType(aRow.FieldAsString(3));
    item->SetDeleteFlage(aRow.FieldAsBoolean(4));
    item->SetMailDate(aRow.FieldAsDouble(5));
    item->SetCreateTime(aRow.FieldAsDouble(6));
    item->SetModifyTime(aRow.FieldAsDouble(7));
    return item;
}

void TConversationItemKind::Bind(TSQLiteQueryEx& aQuery, const TRcConversationItem& aEntity)
{
    aQuery.BindStr(1, aEntity.ID());
    aQuery.BindStr(2, aEntity.Conversationid());
    aQuery.BindStr(3, aEntity.EmailId());
    aQuery.BindStr(4, aEntity.ItemsType());
    aQuery.BindBoolean(5, aEntity.DeleteFlage());
    aQuery.BindDouble(6, aEntity.MailDate());
    aQuery.BindDouble(7, aEntity.CreateTime());
    aQuery.BindDouble(8, aEntity.ModifyTime());
}

TRcPtr<TSQLiteDatabase> TConversationItemKind::Database(const TRcResPath* aPath)
{
    return AccountDbOf(aPath);
}

bool TConversationItemKind::IsParentPath(const TRcResPath* aPath)
{
    return IsValidConversationPath(aPath) && IsValidAccountRootedPath(aPath);
}

bool TConversationItemKind::IsItemPath(const TRcResPath* aPath)
{
    // The count is tested before the elements are read. In [account, conversation, item], At(1) is
    // the conversation and Last() the item; a two-part conversation path fails at the count.
    return aPath && aPath->Count() == 3 && IsValidAccountRootedPath(aPath) && aPath->At(1) &&
           aPath->At(1)->IsType(rtConversation) && aPath->Last() &&
           aPath->Last()->IsType(rtConversationItems);
}

std::pair<std::string, TSQLiteBindProc> TConversationItemKind::ParentFilter(const TRcResPath* aParentPath)
{
    // The path is read without a check, so it must already have passed IsParentPath. The id is
    // copied into the lambda, which runs after this method has returned and so cannot hold a
    // reference to the local.
    const std::string conversationId = aParentPath->Last()->Id();
    return {"where ([Conversationid] = ?) and ([DeleteFlage] = 0) order by [MailDate] desc",
            [conversationId](TSQLiteQueryEx& q) { q.BindStr(1, conversationId); }};
}

void TConversationItemManager::SaveConversationItem(const TRcResPath* aAccountPath,
                                                    const TRcConversationItem* aItem) const
{
    if (!aItem || !IsValidAccountPath(aAccountPath))
        return;
    if (auto db = AccountDbOf(aAccountPath))
        TStorage::Save(db.Get(), aItem);
}

void TConversationItemManager::DeleteConversationItem(const TRcResPath* aResPath) const
{
    if (!TConversationItemKind::IsItemPath(aResPath))
        return;
    if (auto db = AccountDbOf(aResPath))
        TStorage::Delete(db.Get(), aResPath->Last()->Id());
}
