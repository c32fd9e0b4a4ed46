// The account mail manager: storing, moving and deleting mails and their files.

#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/AccountMailManagerParts.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountManager.h"
#include "Core/Log.h"
#include "Platform/Assertion.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

using namespace accountmail;

// Writes the whole row, then sends one notice: content for a mail that was already stored, folder
// for a new one. The notice waits until StoreMailRow has left its transaction, so an observer that
// reads the mail finds the new row. Returns nullptr when the folder has no place or the mail is
// null.
TRcResPath* TAccountMailManager::SaveMail(const TRcResPath* aFolderPath, TRcMail* aMail)
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || !aMail)
        return nullptr;
    const bool existed = StoreMailRow(*place, aFolderPath, aMail, {});
    TRcResPath* mailPath = MailPathOf(aFolderPath, MailIdOf(aMail));
    if (existed)
        FObservable->NotifyContentChanged(mailPath);
    else
        FObservable->NotifyChanged(const_cast<TRcResPath*>(aFolderPath));
    return mailPath;
}

// Saves the row, runs aAlso and saves the contacts in one transaction, so the three are committed
// together. Returns whether the id had a row before. It sends no mail notice; SaveMail and
// SaveTranslateMail choose theirs from the result.
bool TAccountMailManager::StoreMailRow(const TPlace& aPlace, const TRcResPath* aFolderPath, TRcMail* aMail,
                                       const std::function<void()>& aAlso)
{
    const std::string id = MailIdOf(aMail);
    bool existed = false;
    // The address book's notices wait until the mail's transaction is over.
    std::optional<TUpdateGuard<TAccountAddressBookManager>> contactBatch;
    if (AccountAddressBookManager())
        contactBatch.emplace(AccountAddressBookManager());
    InTransaction(aPlace.Db.Get(), [&] {
        // Counted before the save, because afterwards a row with this id is there in either case.
        existed = aPlace.Db->GetTableValue("select count(0) from [Mail] where [Id] = ?",
                                           [&](TSQLiteQueryEx& q) { q.BindStr(1, id); }) > 0;
        TSqliteDbMailRecord::Save(aPlace.Db.Get(), aMail, aPlace.Folder);
        if (aAlso)
            aAlso();
        SaveMailContacts(aFolderPath, aMail);
    });
    return existed;
}

// Writes just the columns that differ, where SaveMail replaces the whole row. Returns false when
// the mail has no place, its id is not the one in the path, or no row is stored; a mail without
// differences returns true and sends no notice.
bool TAccountMailManager::SaveMailChanges(const TRcResPath* aMailPath, TRcMail* aMail)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place || !aMail || MailIdOf(aMail) != aMailPath->Last()->Id())
        return false;
    TRcPtr<TRcResPath> folder(aMailPath->ParentPath());
    // Holds three outcomes: nullopt for no stored row, an empty list for nothing to write,
    // otherwise the names of the written columns. The contacts are saved in the first case not at
    // all, in the other two always.
    std::optional<std::vector<std::string>> changed;
    {
        // The inner block ends this guard, and with it the address book's batch, before the mail's
        // own notice is raised.
        std::optional<TUpdateGuard<TAccountAddressBookManager>> contactBatch;
        if (AccountAddressBookManager())
            contactBatch.emplace(AccountAddressBookManager());
        InTransaction(place->Db.Get(), [&] {
            changed = TSqliteDbMailRecord::SaveChanges(place->Db.Get(), aMail);
            if (changed)
                SaveMailContacts(folder.Get(), aMail);
        });
    }
    if (!changed)
        return false;
    if (!changed->empty())
        FObservable->NotifyContentChanged(MailPathOf(folder.Get(), MailIdOf(aMail)));
    return true;
}

// Opens no transaction and sends no notice; the callers do both around it. An id without a row
// updates nothing and is not reported.
void TAccountMailManager::SetTypeOf(TSQLiteDatabase* aDb, const std::string& aMailId,
                                    TAccountFolderType aFolder)
{
    aDb->ExecSQL("update [Mail] set [Type] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
        q.BindInteger(1, AccountFolderTypeToMailTypeCode(aFolder));
        q.BindStr(2, aMailId);
    });
}

// A move rewrites the row's type and send state and keeps its id, so the mail's files stay where
// they are. Both paths must be of one account, since a single database is updated. True means that
// the update ran, not that a row matched.
bool TAccountMailManager::MoveMail(const TRcResPath* aMailPath, const TRcResPath* aNewFolderPath,
                                   TMailSendReceiveState aNewReceiveSendState)
{
    CheckMailPath(aMailPath);
    CheckMailFolderPath(aNewFolderPath);
    if (!SameAccount(aMailPath, aNewFolderPath))
        return false;
    std::optional<TPlace> from = MailPlace(aMailPath);
    std::optional<TPlace> to = FolderPlace(aNewFolderPath);
    // Type code 0 marks a deleted mail (see DeleteMail), so a target folder with that code is
    // refused; moving there would make the mail vanish.
    if (!from || !to || to->Code == 0)
        return false;
    InTransaction(to->Db.Get(), [&] {
        to->Db->ExecSQL("update [Mail] set [Type] = ?, [SendReciveState] = ? where [Id] = ?",
                        [&](TSQLiteQueryEx& q) {
                            q.BindInteger(1, to->Code);
                            q.BindInteger(2, MailSendReceiveStateToInt(aNewReceiveSendState));
                            q.BindStr(3, aMailPath->Last()->Id());
                        });
    });
    FObservable->NotifyChanged(aMailPath->ParentPath());
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aNewFolderPath));
    return true;
}

// The first path fixes the account and the source folder that is notified. A later path that is no
// mail path, or is of another account, is skipped without failing the call: of three paths with
// one foreign, two are moved and the result is true.
bool TAccountMailManager::MoveMails(const TRcResPathList* aMailPaths, const TRcResPath* aNewFolderPath,
                                    TRcResPathList* aNewMailPaths)
{
    if (!aMailPaths || aMailPaths->IsEmpty())
        return false;
    const TRcResPath* first = aMailPaths->First();
    CheckMailPath(first);
    CheckMailFolderPath(aNewFolderPath);
    if (!SameAccount(first, aNewFolderPath))
        return false;
    std::optional<TPlace> to = FolderPlace(aNewFolderPath);
    if (!to || to->Code == 0 || !MailPlace(first))
        return false;
    TRcPtr<TRcResPath> oldFolder(first->ParentPath());
    try {
        InTransaction(to->Db.Get(), [&] {
            for (const TRcResPath* path : *aMailPaths) {
                if (!IsValidMailPath(path) || !SameAccount(path, aNewFolderPath))
                    continue;
                to->Db->ExecSQL("update [Mail] set [Type] = ?, [SendReciveState] = ? where [Id] = ?",
                                [&](TSQLiteQueryEx& q) {
                                    q.BindInteger(1, to->Code);
                                    // MoveMail takes the new state from its caller; here each
                                    // moved mail gets msarsNoneUser.
                                    q.BindInteger(2, msarsNoneUser);
                                    q.BindStr(3, path->Last()->Id());
                                });
                if (aNewMailPaths)
                    aNewMailPaths->Add(aNewFolderPath->Append(path->Last()));
            }
        });
    } catch (...) {
        // The paths were added while the transaction was still open, so after a failure they would
        // name moves that did not take place. The whole list is emptied, including entries the
        // caller had put in before.
        if (aNewMailPaths)
            aNewMailPaths->Clear();
        throw;
    }
    FObservable->NotifyChanged(oldFolder.Get());
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aNewFolderPath));
    return true;
}

// The path gives the database and the folder to notify, while the row is found by the id of aMail.
// The send state stays as it is, unlike in MoveMail.
void TAccountMailManager::MoveMailToInBox(const TRcResPath* aMailPath, const TRcMail* aMail)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !aMail)
        return;
    InTransaction(db.Get(), [&] { SetTypeOf(db.Get(), MailIdOf(aMail), aftInBox); });
    FObservable->NotifyChanged(aMailPath->ParentPath());
    FObservable->NotifyChanged(StandardFolder(aMailPath, aftInBox).Get());
}

// First half of a save in two steps: the files go into the account's mails directory, and the
// returned record of them is passed to SaveMailComplexRows, which writes the rows.
TSqliteDbMail::TStoredFiles TAccountMailManager::StoreMailComplexFiles(const TRcResPath* aMailPath,
                                                                       TRcMailComplex* aMailComplex,
                                                                       bool aTakeFiles)
{
    QuendleAssert(aMailComplex != nullptr, __FILE__, __LINE__);
    CheckMailPath(aMailPath);
    return TSqliteDbMail::StoreMailComplexFiles(MailsPath(aMailPath).string(), aMailComplex, aTakeFiles);
}

void TAccountMailManager::SaveMailComplexRows(const TRcResPath* aMailPath,
                                              TSqliteDbMail::TStoredFiles& aFiles)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db) {
        // With no database there can be no rows for these files, so they are given up instead of
        // being kept without anything that refers to them.
        aFiles.Drop();
        return;
    }
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    TSqliteDbMail::SaveMailComplexRows(fetch.Get(), aFiles, aMailPath->Last()->Id());
}

// Stores files and rows in one call, for a caller that does not need the two steps apart. Without
// a database it returns before touching the disk.
void TAccountMailManager::SaveMailComplex(const TRcResPath* aMailPath, TRcMailComplex* aMailComplex,
                                          bool aTakeFiles)
{
    QuendleAssert(aMailComplex != nullptr, __FILE__, __LINE__);
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db)
        return;
    const fs::path mails = MailsPath(aMailPath);
    // Creates missing parent directories too and does nothing when the directory is there; a
    // failure throws, before any file is stored.
    fs::create_directories(mails);
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    // Counts this save until the function returns. Files may lie on disk before their rows are
    // written, and a sweep at that moment would take them for orphans; OpenForReceiving starts no
    // sweep while a save is counted, and this constructor waits for one that is running.
    TMailsSave saving(this, aMailPath->First()->Id());
    TSqliteDbMail::SaveMailComplex(fetch.Get(), mails.string(), aMailComplex, aMailPath->Last()->Id(),
                                   aTakeFiles);
}

// The caller must hold aLock on FMailsUsersLock. The wait releases it while sleeping, so other
// counts may change before the return; after it no sweep of this account is running, and that
// stays true as long as the lock is held. An account not seen before gets a new entry.
TAccountMailManager::TMailsUsers& TAccountMailManager::MailsUsersOf(std::unique_lock<std::mutex>& aLock,
                                                                    const std::string& aAccountId)
{
    TMailsUsers& users = FMailsUsers[aAccountId]; // nodes stay where they are when the map grows
    // One condition variable serves all accounts, so a wake-up may concern another one; the
    // predicate looks at this account again and goes back to sleep if needed.
    FMailsUsersChanged.wait(aLock, [&] { return !users.Sweeping; });
    return users;
}

TAccountMailManager::TMailsSave::TMailsSave(TAccountMailManager* aManager, std::string aAccountId)
    : FManager(aManager), FAccountId(std::move(aAccountId))
{
    std::unique_lock<std::mutex> lock(FManager->FMailsUsersLock);
    ++FManager->MailsUsersOf(lock, FAccountId).Savers;
}

// Goes to the map directly instead of through MailsUsersOf: no sweep can start while this save is
// counted, so there is nothing to wait for.
TAccountMailManager::TMailsSave::~TMailsSave()
{
    std::lock_guard<std::mutex> lock(FManager->FMailsUsersLock);
    --FManager->FMailsUsers[FAccountId].Savers;
    FManager->FMailsUsersChanged.notify_all();
}

// Registers a receive for the account and, when it has no other receive or save, first removes
// files that no row refers to. A second receive arriving during the sweep waits for its end, then
// finds the first one counted and does not sweep. The returned object takes the count back when it
// is destroyed; for an invalid path it is empty.
TReceivingAccount TAccountMailManager::OpenForReceiving(const TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath))
        return TReceivingAccount(nullptr, {});
    const std::string accountId = aResPath->First()->Id();
    std::unique_lock<std::mutex> lock(FMailsUsersLock);
    TMailsUsers& users = MailsUsersOf(lock, accountId);
    // Must be read before this receive is counted, or it would never be true. With both counts at
    // 0 the account is swept; with one save under way it is not, as that save's files may still
    // lack their rows.
    const bool alone = users.Receives == 0 && users.Savers == 0;
    ++users.Receives;
    // From here on this object owns the count just taken, also when something below throws.
    TReceivingAccount receiving(this, accountId);
    if (!alone)
        return receiving;
    // The flag, not the mutex, keeps others out during the sweep. The mutex is released for the
    // slow file and database work, so other accounts go on, while new saves and receives of this
    // account wait for the flag.
    users.Sweeping = true;
    lock.unlock();
    try {
        if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath)) {
            auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
            TSqliteDbMail::SweepOrphanFiles(fetch.Get(), MailsPath(aResPath).string());
        }
    } catch (const std::exception& e) {
        // A failed sweep costs some leftover files, not the receive. Going on also matters for the
        // flag: if it were not cleared below, later saves and receives of this account would wait
        // forever.
        TLog::O(lolWorn, "清理无主的邮件文件失败: {}", e.what());
    }
    lock.lock();
    users.Sweeping = false;
    FMailsUsersChanged.notify_all();
    return receiving;
}

// Takes back the count of OpenForReceiving. As in the destructor of TMailsSave, no sweep has to be
// waited for here.
void TAccountMailManager::CloseReceiving(const std::string& aAccountId)
{
    std::lock_guard<std::mutex> lock(FMailsUsersLock);
    --FMailsUsers[aAccountId].Receives;
    FMailsUsersChanged.notify_all();
}

// An object made for an invalid path has no manager and took no count, so it gives none back.
TReceivingAccount::~TReceivingAccount()
{
    if (FManager)
        FManager->CloseReceiving(FAccountId);
}

// Deletes in two stages, chosen by the stored type. A mail in the in box first goes to the trash;
// a second call finds it there, sets type 0 and removes its complex rows and files; a third finds
// 0 and changes nothing. The [Mail] row itself stays in the table.
void TAccountMailManager::DeleteMail(const TRcResPath* aMailPath)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    const std::string id = aMailPath->Last()->Id();
    const int32_t trashCode = AccountFolderTypeToMailTypeCode(aftThrashBag);
    bool purge = false;
    bool changed = false;
    InTransaction(place->Db.Get(), [&] {
        // The row decides, not the path: a stale path cannot delete a mail twice over.
        TSQLiteTable row = place->Db->GetTable("select [Type] from [Mail] where [Id] = ?",
                                               [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
        // This leaves the lambda only. Both flags are still false then, so the purge is skipped
        // and the call ends without a notice.
        if (row.Count() == 0 || row.FieldAsInteger(0) == 0)
            return;
        changed = true;
        purge = row.FieldAsInteger(0) == trashCode;
        place->Db->ExecSQL("update [Mail] set [Type] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
            q.BindInteger(1, purge ? 0 : trashCode);
            q.BindStr(2, id);
        });
    });
    if (purge) {
        InTransaction(place->Db.Get(), [&] {
            // Either table can be absent, hence the checks. The rows are just marked here;
            // DeleteMailComplex picks them up by that mark and deletes them together with their
            // files.
            if (place->Db->TableExists("MailComplexFile"))
                place->Db->ExecSQL("update [MailComplexFile] set [Deleted] = 1 where [ComplexId] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
            if (place->Db->TableExists("MailComplex"))
                place->Db->ExecSQL("update [MailComplex] set [Deleted] = 1 where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
        });
        // Runs after the marks are committed, since it opens its own transaction and selects by
        // [Deleted].
        DeleteMailComplex(aMailPath);
    }
    if (!changed)
        return;
    FObservable->NotifyChanged(aMailPath->ParentPath());
    // The trash has gained a mail. When the path's folder is the trash, the line above has
    // notified it already.
    if (place->Folder != aftThrashBag)
        FObservable->NotifyChanged(StandardFolder(aMailPath, aftThrashBag).Get());
}

// Sets type 0 at once, whatever the mail's folder, without the stop in the trash. Unlike the
// second stage of DeleteMail, it leaves the complex rows and files alone.
void TAccountMailManager::DirectDeleteMail(const TRcResPath* aMailPath)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    InTransaction(place->Db.Get(), [&] {
        place->Db->ExecSQL("update [Mail] set [Type] = 0 where [Id] = ?",
                           [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailPath->Last()->Id()); });
    });
    FObservable->NotifyChanged(aMailPath->ParentPath());
    if (place->Folder != aftThrashBag)
        FObservable->NotifyChanged(StandardFolder(aMailPath, aftThrashBag).Get());
}

// The path only selects the account: all complex rows marked as deleted are removed, not just
// those of this mail. Marks left by an earlier call that failed are therefore cleared by the next
// one.
void TAccountMailManager::DeleteMailComplex(const TRcResPath* aMailPath)
{
    CheckAccountRootedPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !db->TableExists("MailComplexFile"))
        return;
    // Rows first: once they are gone nothing refers to the files, so a failure between the two
    // steps leaves at worst an unreferenced file, never a row whose file is missing.
    std::vector<std::string> fileIds;
    try {
        InTransaction(db.Get(), [&] {
            db->ForEachRow("select [Id] from [MailComplexFile] where [Deleted] <> 0", {},
                           [&](const TSQLiteRow& aRow) { fileIds.push_back(aRow.Text(0)); });
            db->ExecSQL("delete from [MailComplexFile] where [Deleted] <> 0");
            if (db->TableExists("MailComplex"))
                db->ExecSQL("delete from [MailComplex] where [Deleted] <> 0");
        });
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "清理已删除的邮件文件失败: {}", e.what());
        // The rows were not removed, so their files must stay as well; a later call can try both
        // again.
        return;
    }
    const fs::path mails = MailsPath(aMailPath);
    for (const std::string& fileId : fileIds) {
        // The id becomes a file name in the mails directory, so directory parts are cut off: an id
        // "a/b" leads to b.mcf and b.mcfz there. Names that are empty or stand for a directory are
        // passed over.
        const fs::path name = fs::path(fileId).filename();
        if (name.empty() || name == "." || name == "..")
            continue;
        std::error_code ec;
        // A file may exist under either name, so both are tried. This form of remove reports
        // through ec instead of throwing, and one missing or locked file does not keep the rest
        // from being removed.
        fs::remove(mails / (name.string() + ".mcf"), ec);
        fs::remove(mails / (name.string() + ".mcfz"), ec);
    }
}
