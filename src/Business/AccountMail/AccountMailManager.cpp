/*
 * Reads and updates the [Mail] rows of an account's SQLite database and keeps the in-memory list
 * of new unread mail. Folder and mail paths are resolved to a TPlace by FolderPlace or MailPlace,
 * while account-wide lookups go straight to AccountDbOfPath. The folder listings share the
 * condition and order from BuildMailQuery, bound by MailQueryBinds. Updates run in a transaction
 * and observers are told after it. Mails and lists returned as raw pointers are autoreleased, so a
 * caller that keeps one beyond the current pool must retain it.
 */
#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/AccountMailManagerParts.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountManager.h"
#include "Core/Log.h"
#include "Platform/TextUtil.h"
#include "ThirdPatch/EMailAddress.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

using namespace accountmail;

namespace {

// "where [Type] = ? and (...)" with the option's texts and its order.
struct TMailQuery
{
    std::string Where;
    std::string Order;
    // In the order of their placeholders in Where; the first placeholder is the [Type] code and
    // has no entry here.
    std::vector<std::string> Patterns;
};

// Turns the options into SQL pieces. Texts that are set are joined with "or": a subject text and a
// To text give "[Type] = ? and ([Subject] like ? or [To] like ?)", each like with its escape
// clause, and two patterns. With no text set, the folder's mails are limited by type alone.
TMailQuery BuildMailQuery(const TGetMailsOpertion* aOpertion)
{
    TMailQuery query;
    query.Where = "where [Type] = ?";
    std::vector<std::string> tests;
    auto add = [&](const std::string& aText, const char* aColumn) {
        if (aText.empty())
            return;
        // The test and its pattern must be added together: the SQL gets only a placeholder, and
        // the n-th test takes the n-th pattern. The text itself never enters the SQL.
        tests.push_back(fmt::format("{} like ?{}", aColumn, LikeEscapeClause));
        query.Patterns.push_back(LikeContainsPattern(aText));
    };
    add(aOpertion->FSubjectContainText, "[Subject]");
    add(aOpertion->FFromContainText, "[From]");
    add(aOpertion->FToContainText, "[To]");
    if (!tests.empty()) {
        // The parentheses are needed because "and" binds tighter than "or": without them the type
        // test would apply to the first text test only, and the unread test that
        // GetNotReadedMailCount appends would apply to the last one only.
        query.Where += " and (";
        for (std::size_t i = 0; i < tests.size(); ++i)
            query.Where += (i ? " or " : "") + tests[i];
        query.Where += ")";
    }
    // Mails that are equal in the chosen column are ordered by date, newest first; an unlisted
    // mode sorts by date alone.
    switch (aOpertion->FSortMode) {
    case gmosmSubject:
        query.Order = "order by [Subject], [Date] desc";
        break;
    case gmosmSize:
        query.Order = "order by [Size], [Date] desc";
        break;
    case gmosmReadedFlag:
        query.Order = "order by [SeenFlag], [Date] desc";
        break;
    case gmosmNoReadedFlag:
        query.Order = "order by [SeenFlag] desc, [Date] desc";
        break;
    default:
        query.Order = "order by [Date] desc";
        break;
    }
    return query;
}

// Binds the type code at 1 and the patterns from 2 on, matching BuildMailQuery. The returned
// procedure refers to aQuery without copying it, so the query must live until the statement has
// run.
TSQLiteBindProc MailQueryBinds(int32_t aCode, const TMailQuery& aQuery)
{
    return [aCode, &aQuery](TSQLiteQueryEx& q) {
        q.BindInteger(1, aCode);
        int i = 1;
        for (const std::string& pattern : aQuery.Patterns)
            q.BindStr(++i, pattern);
    };
}

// The one address of a list, lower-cased; nothing unless the list holds exactly one.
std::optional<std::string> SingleAddress(const std::string& aList)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses(aList);
    if (list.Count() != 1)
        return std::nullopt;
    return textutil::Lower(textutil::Trim(list[0].Address()));
}

} // namespace

TAccountMailManager::TAccountMailManager()
    : FDefaultGetMailsOpertion(MakeRc<TGetMailsOpertion>()), FObservable(MakeRc<TAccountMailObservable>()),
      FNotReadedNewReceiveMailList(MakeRc<TRcResPathList>())
{
}

TAccountMailManager::~TAccountMailManager() = default;

std::optional<TAccountMailManager::TPlace>
TAccountMailManager::FolderPlace(const TRcResPath* aFolderPath) const
{
    if (!IsValidMailFolderPath(aFolderPath))
        return std::nullopt;
    // The first element of the path is the account, the second names the folder, and its id text
    // decides the type.
    const std::optional<TAccountFolderType> type = AccountFolderTypeByIdText(aFolderPath->At(1)->Id());
    if (!type)
        return std::nullopt;
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aFolderPath);
    if (!db)
        return std::nullopt;
    return TPlace{db, *type, AccountFolderTypeToMailTypeCode(*type)};
}

// Resolves the folder that holds the mail. It says nothing about whether the mail's row exists;
// callers find that out from their own query.
std::optional<TAccountMailManager::TPlace> TAccountMailManager::MailPlace(const TRcResPath* aMailPath) const
{
    if (!IsValidMailPath(aMailPath))
        return std::nullopt;
    TRcPtr<TRcResPath> folder(aMailPath->ParentPath());
    return FolderPlace(folder.Get());
}

// Asks the folder manager when there is one; otherwise the path is built from the account and the
// id belonging to the folder type, so the lookup also works without that manager.
TRcPtr<TRcResPath> TAccountMailManager::StandardFolder(const TRcResPath* aResPath,
                                                       TAccountFolderType aType) const
{
    return AccountFolderManager() ? AccountFolderManager()->GetStandardFolderResPath(aResPath, aType)
                                  : TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease(
                                        {aResPath->First(), AccountFolderResId(aType)}));
}

// The "Mails" directory inside the account's own folder. A path that does not start at an account
// gives an empty path, which must not be used as a base for file names.
fs::path TAccountMailManager::MailsPath(const TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath))
        return {};
    return TRcAccountForSqlite::PathByResId(aResPath->First()) / "Mails";
}

// Loads one mail by its path. An unresolvable path and a failed read both give nullptr.
TRcMail* TAccountMailManager::GetMail(const TRcResPath* aMailPath) const
{
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return nullptr;
    TRcPtr<TRcMail> mail = TRcMail::Load(aMailPath->Last(), nullptr);
    if (!TSqliteDbMailRecord::Read(place->Db.Get(), mail.Get()))
        return nullptr;
    // Detach gives up the local pointer's reference and the pool takes it over, so the mail
    // outlives this method without leaking.
    return ::AutoRelease(mail.Detach());
}

// Searches the whole account, whatever the folder. Should several rows carry the uid, an
// unspecified one of them is returned, as the query sets no order.
TRcMail* TAccountMailManager::GetMailForUid(const TRcResPath* aResPath, const std::string& aUid) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return nullptr;
    TRcPtr<TRcMail> found;
    db->ForEachRow(
        fmt::format("select {} from [Mail] where [Uid] = ? limit 1", TSqliteDbMailRecord::SelectColumns()),
        [&](TSQLiteQueryEx& q) { q.BindStr(1, aUid); },
        [&](const TSQLiteRow& aRow) { found = TSqliteDbMailRecord::FromRow(aRow); });
    return found ? ::AutoRelease(found.Detach()) : nullptr;
}

// A missing database also gives false, so the answer "not stored" does not prove that the account
// could be read.
bool TAccountMailManager::UidExists(const TRcResPath* aResPath, const std::string& aUid) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    return db && db->GetTableValue("select count(0) from [Mail] where [Uid] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aUid); }) > 0;
}

// Reads all uids in one query, so a caller with a long list from the server can test each in
// memory instead of calling UidExists for it. Rows without a uid are left out.
std::unordered_set<std::string> TAccountMailManager::StoredUids(const TRcResPath* aResPath) const
{
    std::unordered_set<std::string> uids;
    if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath))
        for (TSQLiteTable rows = db->GetTable("select [Uid] from [Mail] where [Uid] is not null");
             !rows.Eof(); rows.Next())
            uids.insert(rows.FieldAsString(0));
    return uids;
}

// Tests just that a mail with this id has a row in the account's database, in whatever folder.
bool TAccountMailManager::CheckSourceMail(const TRcResPath* aResPath, const std::string& aMailId) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    return db && db->GetTableValue("select count(0) from [Mail] where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailId); }) > 0;
}

// Lists the ids of a folder's mails that fit the options, in the options' order; null options mean
// the default ones. Nullptr means the folder cannot be listed, while a folder without matching
// mails gives an empty list.
TRcResIdList* TAccountMailManager::GetMails(const TRcResPath* aFolderPath,
                                            const TGetMailsOpertion* aOpertion) const
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || place->Code == 0)
        return nullptr;
    const TMailQuery query = BuildMailQuery(aOpertion ? aOpertion : FDefaultGetMailsOpertion.Get());
    std::vector<TRcPtr<TRcResId>> found;
    place->Db->ForEachRow(fmt::format("select [Id] from [Mail] {} {}", query.Where, query.Order),
                          MailQueryBinds(place->Code, query), [&](const TSQLiteRow& aRow) {
                              found.push_back(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)));
                          });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    FillList(ids, found);
    return ids;
}

// Like GetMails, with the same filter, order and null result, but it builds the complete records
// from one query, which spares a GetMail call for each id.
TRcList<TRcMail>* TAccountMailManager::GetMailRecords(const TRcResPath* aFolderPath,
                                                      const TGetMailsOpertion* aOpertion) const
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || place->Code == 0)
        return nullptr;
    const TMailQuery query = BuildMailQuery(aOpertion ? aOpertion : FDefaultGetMailsOpertion.Get());
    std::vector<TRcPtr<TRcMail>> found;
    place->Db->ForEachRow(fmt::format("select {} from [Mail] {} {}", TSqliteDbMailRecord::SelectColumns(),
                                      query.Where, query.Order),
                          MailQueryBinds(place->Code, query), [&](const TSQLiteRow& aRow) {
                              found.push_back(TSqliteDbMailRecord::FromRow(aRow));
                          });
    auto* mails = ::CreateAndAutoRelease<TRcList<TRcMail>>();
    FillList(mails, found);
    return mails;
}

// Takes the mails of all folders of the account, and in no defined order, since the query has
// neither a condition nor a sort.
TRcResIdList* TAccountMailManager::GetAllMails(const TRcResPath* aResPath) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return nullptr;
    std::vector<TRcPtr<TRcResId>> found;
    db->ForEachRow("select [Id] from [Mail]", {}, [&](const TSQLiteRow& aRow) {
        found.push_back(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)));
    });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    FillList(ids, found);
    return ids;
}

// Counts the unread mails that fit the same filter as GetMails, so the number matches a list made
// with the same options. A folder that cannot be resolved counts 0.
int32_t TAccountMailManager::GetNotReadedMailCount(const TRcResPath* aFolderPath,
                                                   const TGetMailsOpertion* aOpertion) const
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || place->Code == 0)
        return 0;
    const TMailQuery query = BuildMailQuery(aOpertion ? aOpertion : FDefaultGetMailsOpertion.Get());
    return static_cast<int32_t>(place->Db->GetTableValue(
        fmt::format("select count(0) from [Mail] {} and ([SeenFlag] = 0)", query.Where),
        MailQueryBinds(place->Code, query)));
}

// Lists a folder's mails in the given states. Each state has its own query, so the result is
// grouped by ascending state number and newest first only within a group: an old mail in state 2
// comes before a new one in state 5.
TRcResPathList* TAccountMailManager::StateFolderMails(const TRcResPath* aAccountPath,
                                                      TAccountFolderType aFolder,
                                                      TMailSendReceiveStates aStates) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aAccountPath);
    if (!db)
        return nullptr;
    TRcPtr<TRcResPath> folder = StandardFolder(aAccountPath, aFolder);
    auto* paths = ::CreateAndAutoRelease<TRcResPathList>();
    // Only states 1 to 15 are asked for; a state with a higher number would need this bound
    // raised, or its mails would be missing from the result.
    for (int state = 1; state <= 15; ++state) {
        if (!aStates.Contains(static_cast<TMailSendReceiveState>(state)))
            continue;
        db->ForEachRow(
            "select [Id] from [Mail] where [Type] = ? and [SendReciveState] = ? order by [Date] desc",
            [&](TSQLiteQueryEx& q) {
                q.BindInteger(1, AccountFolderTypeToMailTypeCode(aFolder));
                q.BindInteger(2, state);
            },
            [&](const TSQLiteRow& aRow) { paths->Add(MailPathOf(folder.Get(), aRow.Text(0))); });
    }
    return paths;
}

TRcResPathList* TAccountMailManager::GetReceivingFolderMails(const TRcResPath* aAccountPath,
                                                             TMailSendReceiveStates aStates) const
{
    return StateFolderMails(aAccountPath, aftReceiving, aStates);
}

TRcResPathList* TAccountMailManager::GetSendingFolderMails(const TRcResPath* aAccountPath,
                                                           TMailSendReceiveStates aStates) const
{
    return StateFolderMails(aAccountPath, aftSending, aStates);
}

// Finds the conversation of a mail: the mail itself first, then the mails between the same two
// addresses in either direction, newest first. If its From or To does not hold exactly one
// address, the list has the mail alone.
TRcResIdList* TAccountMailManager::GetRelateMailsOfMail(const TRcResPath* aMailPath) const
{
    TRcMail* mail = GetMail(aMailPath);
    if (!mail)
        return nullptr;
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    ids->Add(mail->ResId());
    const std::optional<std::string> from = SingleAddress(mail->From());
    const std::optional<std::string> to = SingleAddress(mail->Tto());
    if (!from || !to)
        return ids;
    std::optional<TPlace> place = MailPlace(aMailPath);
    // The LIKE tests only narrow the rows; the parsed addresses decide.
    const std::string fromPattern = LikeContainsPattern(*from);
    const std::string toPattern = LikeContainsPattern(*to);
    place->Db->ForEachRow(
        fmt::format("select [Id], [From], [To] from [Mail] where [Type] in (?, ?, ?) and [Id] <> ? and "
                    "(([From] like ?{0} and [To] like ?{0}) or ([From] like ?{0} and [To] like ?{0})) "
                    "order by [Date] desc",
                    LikeEscapeClause),
        [&](TSQLiteQueryEx& q) {
            q.BindInteger(1, AccountFolderTypeToMailTypeCode(aftInBox));
            q.BindInteger(2, AccountFolderTypeToMailTypeCode(aftSending));
            q.BindInteger(3, AccountFolderTypeToMailTypeCode(aftOutBox));
            q.BindStr(4, MailIdOf(mail));
            // Parameters 5 and 6 are the mail's own direction, 7 and 8 the reply direction with
            // the two patterns swapped.
            q.BindStr(5, fromPattern);
            q.BindStr(6, toPattern);
            q.BindStr(7, toPattern);
            q.BindStr(8, fromPattern);
        },
        [&](const TSQLiteRow& aRow) {
            const std::optional<std::string> rowFrom = SingleAddress(aRow.Text(1));
            const std::optional<std::string> rowTo = SingleAddress(aRow.Text(2));
            if (!rowFrom || !rowTo)
                return;
            if ((*rowFrom == *from && *rowTo == *to) || (*rowFrom == *to && *rowTo == *from))
                ids->Add(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)).Get());
        });
    return ids;
}

// Puts the message together from the account's database, read through the fetch object, and the
// account's mail directory. Nullptr means there is no database or nothing could be loaded.
TRcMailComplex* TAccountMailManager::LoadMailComplex(const TRcResPath* aMailPath) const
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db)
        return nullptr;
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    TRcPtr<TRcMailComplex> complex =
        TSqliteDbMail::LoadMailComplex(fetch.Get(), MailsPath(aMailPath).string(), aMailPath->Last()->Id());
    return complex ? ::AutoRelease(complex.Detach()) : nullptr;
}

int TAccountMailManager::NotReadedFlagNewMailCount() const
{
    std::lock_guard<std::mutex> lock(FNotReadedLock);
    return FNotReadedNewReceiveMailList->Count();
}

// Sets the read flag and tells observers only when it really changes: a missing row or a flag that
// already has the value ends quietly. A database error is logged, not passed on, and then nobody
// is notified.
void TAccountMailManager::SetMailReadedFlag(const TRcResPath* aMailPath, bool aReadedFlag)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    bool changed = false;
    try {
        // The read and the write are one transaction, so a flag set on another thread meanwhile
        // is not overwritten from a stale read.
        InTransaction(place->Db.Get(), [&] {
            TSQLiteTable row =
                place->Db->GetTable("select [SeenFlag] from [Mail] where [Id] = ?",
                                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailPath->Last()->Id()); });
            // A stored value other than 0 counts as read, so the comparison is made on the meaning
            // and not on the number.
            if (row.Count() == 0 || (row.FieldAsInt64(0) != 0) == aReadedFlag)
                return;
            place->Db->ExecSQL("update [Mail] set [SeenFlag] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
                q.BindInteger(1, aReadedFlag ? 1 : 0);
                q.BindStr(2, aMailPath->Last()->Id());
            });
            changed = true;
        });
    } catch (const std::exception& e) {
        TLog::O(lolError, "设置邮件已读标志失败: {}", e.what());
        return;
    }
    if (!changed)
        return;
    // Reached only after the transaction, so an observer that reads the database sees the new
    // flag. A change in either direction takes the mail off the list of new unread mail.
    RemoveNotReadedFlagNewMail(aMailPath);
    FObservable->NotifyReadedFlagChanged(const_cast<TRcResPath*>(aMailPath));
}

// Sets one integer column of a mail. With aFailText an error is logged under that text and gives
// false; with null the exception goes to the caller. True means the statement ran, not that a row
// had the id. aColumn is placed in the SQL text itself, so it must be a fixed column name from the
// code.
bool TAccountMailManager::UpdateMailColumn(const TRcResPath* aMailPath, std::string_view aColumn,
                                           int64_t aValue, const char* aFailText)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return false;
    auto update = [&] {
        InTransaction(place->Db.Get(), [&] {
            place->Db->ExecSQL(fmt::format("update [Mail] set [{}] = ? where [Id] = ?", aColumn),
                               [&](TSQLiteQueryEx& q) {
                                   q.BindInt64(1, aValue);
                                   q.BindStr(2, aMailPath->Last()->Id());
                               });
        });
    };
    if (!aFailText) {
        update();
        return true;
    }
    try {
        update();
    } catch (const std::exception& e) {
        TLog::O(lolError, "{}: {}", aFailText, e.what());
        return false;
    }
    return true;
}

// Observers learn of a changed receipt flag through the same notification as for the read flag.
// Unlike SetMailReadedFlag, it is sent even if the column already had the value.
void TAccountMailManager::SetMailReceiptFlag(const TRcResPath* aMailPath, bool aReceiptFlag)
{
    if (UpdateMailColumn(aMailPath, "ReceiptSend", aReceiptFlag ? 1 : 0, "设置邮件回执标志失败"))
        FObservable->NotifyReadedFlagChanged(const_cast<TRcResPath*>(aMailPath));
}

// Can only set the mark; observers are told if the update went through.
void TAccountMailManager::SetMailReTranslation(const TRcResPath* aMailPath)
{
    if (UpdateMailColumn(aMailPath, "reTranslation", 1, "设置邮件重新翻译失败"))
        FObservable->NotifyReTranslationChanged(const_cast<TRcResPath*>(aMailPath));
}

// Null as the fail text lets a database error reach the caller, who must know that the state was
// not stored. A mail path that resolves to no place is passed over without a sign, and observers
// are not told.
void TAccountMailManager::SetMailSendReceiveState(const TRcResPath* aMailPath, TMailSendReceiveState aState)
{
    UpdateMailColumn(aMailPath, "SendReciveState", MailSendReceiveStateToInt(aState), nullptr);
}

// Marks the mails that a reply refers to. In spite of its name, aMsgUid is compared with
// [MessageId] and not with [Uid], and every mail of the account with that message id is marked.
void TAccountMailManager::SetMailReferences(const TRcResPath* aResPath, const std::string& aMsgUid)
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        db->ExecSQL("update [Mail] set [References] = 1 where [MessageId] = ?",
                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aMsgUid); });
    });
}

// Adds the paths that are not listed yet. A batch causes one notification at most, and none if all
// its mails were already there.
void TAccountMailManager::AddNotReadedFlagNewMail(const TRcResPathList* aMailPaths)
{
    if (!aMailPaths)
        return;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(FNotReadedLock);
        const int before = FNotReadedNewReceiveMailList->Count();
        for (TRcResPath* path : *aMailPaths)
            if (path && !FNotReadedNewReceiveMailList->Contains(path))
                FNotReadedNewReceiveMailList->Add(path);
        changed = FNotReadedNewReceiveMailList->Count() != before;
    }
    // Notified after the lock is released: an observer may well ask for NotReadedFlagNewMailCount,
    // which takes the same non-recursive mutex and would deadlock if it were still held.
    if (changed)
        FObservable->NotifyNotReadedNewReceiveMailListChanged();
}

void TAccountMailManager::RemoveNotReadedFlagNewMail(const TRcResPath* aMailPath)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(FNotReadedLock);
        // Remove gives the index of the removed entry, negative if the path was not listed; index
        // 0 is a real removal, hence >= 0. As in AddNotReadedFlagNewMail, the notification waits
        // until the lock is gone.
        changed = FNotReadedNewReceiveMailList->Remove(aMailPath) >= 0;
    }
    if (changed)
        FObservable->NotifyNotReadedNewReceiveMailListChanged();
}
