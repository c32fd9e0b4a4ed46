#pragma once

#include "Business/AccountMail/AccountMailObservable.h"
#include "Business/AccountMail/Mail.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailComplexStore.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AddressBook.h"
#include "Core/RcList.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"
#include "Core/SqliteDb.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class TIdMessage;
class TRcMailComplex;
class TAccountMailManager;

// An account open for receiving, for as long as this lives (the whole run of a receive). See
// TAccountMailManager::OpenForReceiving.
class TReceivingAccount
{
public:
    TReceivingAccount(TReceivingAccount&& aOther) noexcept
        : FManager(std::exchange(aOther.FManager, nullptr)), FAccountId(std::move(aOther.FAccountId))
    {
    }
    TReceivingAccount& operator=(TReceivingAccount&&) = delete;
    ~TReceivingAccount();

private:
    friend class TAccountMailManager;
    TReceivingAccount(TAccountMailManager* aManager, std::string aAccountId)
        : FManager(aManager), FAccountId(std::move(aAccountId))
    {
    }
    TAccountMailManager* FManager;
    std::string FAccountId;
};

enum TGetMailsOpertionSortMode : int32_t
{
    gmosmDefault = 0,     // [Date] newest first
    gmosmSubject = 1,     // [Subject], then newest first
    gmosmSize = 2,        // [Size], then newest first
    gmosmReadedFlag = 3,  // unread first, then newest first
    gmosmNoReadedFlag = 4 // read first, then newest first
};

// What a mail list asks for: the filter texts (empty: not used; a row passes when no text is set
// or any set text is contained, ASCII case ignored, "%" and "_" plain) and the order.
class TGetMailsOpertion : public TRcObject
{
public:
    std::string FSubjectContainText;
    std::string FFromContainText;
    std::string FToContainText;
    TGetMailsOpertionSortMode FSortMode = gmosmDefault;

protected:
    ~TGetMailsOpertion() override = default;
};

// What a secretary attachment says about a received mail.
struct TSecretaryData
{
    int32_t FLanguage = -1;
    int32_t FSecretaryFlag = 0;
    int32_t FSendType = -1;
    std::string FMemo;
};

// The instructions file a secretary attaches to a mail.
inline constexpr const char* SecretaryIniFileName = "QdSfnSecretaryIniFile.ini";

// The one way into the stored mail of all accounts: the [Mail] rows, the header cache, the files
// of a mail and the list of new, not yet read mails. Used from the UI thread, the scheduler and
// the list loaders at once.
//
// Every write is one transaction on the account's connection, which holds the connection's lock
// from begin to commit, so writers on different threads never interleave and never meet "database
// is locked". Notices go out after the commit, never with that lock held. Paths: a folder is
// [account, folder], a mail [account, folder, mail]; an unknown account or folder makes readers
// answer nil, false or 0 and writers do nothing.
class TAccountMailManager : public TSingletonOf<TAccountMailManager>
{
public:
    TAccountMailManager();
    ~TAccountMailManager() override;
    static TAccountMailManager* AccountMailManager() { return Instance(); }

    void RegisterObserver(IAccountMailObserver* aObserver) { FObservable->RegisterObserver(aObserver); }
    void UnregisterObserver(IAccountMailObserver* aObserver) { FObservable->UnRegisterObserver(aObserver); }
    // Pair them through TMailUpdate so an exception cannot leave a batch open.
    void BeginUpdate() { FObservable->BeginUpdate(); }
    void EndUpdate() { FObservable->EndUpdate(); }
    TAccountMailObservable* Observable() const { return FObservable.Get(); }

    // --- Reading
    TRcPtr<TRcMail> CreateMail() const { return TRcMail::CreateEmpty(); }
    // Autoreleased; nil unless a stored mail of an existing account.
    TRcMail* GetMail(const TRcResPath* aMailPath) const;
    TRcMail* GetMailForUid(const TRcResPath* aResPath, const std::string& aUid) const;
    bool UidExists(const TRcResPath* aResPath, const std::string& aUid) const;
    // Every uid a stored mail of the account carries (what UidExists answers, for many at once).
    std::unordered_set<std::string> StoredUids(const TRcResPath* aResPath) const;
    bool CheckSourceMail(const TRcResPath* aResPath, const std::string& aMailId) const;
    // Ids of the folder's rows that pass the filter, in its order (nil option: the default).
    TRcResIdList* GetMails(const TRcResPath* aFolderPath, const TGetMailsOpertion* aOpertion = nullptr) const;
    // The same rows, read whole in one query (the mail list's rows).
    TRcList<TRcMail>* GetMailRecords(const TRcResPath* aFolderPath,
                                     const TGetMailsOpertion* aOpertion = nullptr) const;
    TRcResIdList* GetAllMails(const TRcResPath* aResPath) const;
    int32_t GetNotReadedMailCount(const TRcResPath* aFolderPath,
                                  const TGetMailsOpertion* aOpertion = nullptr) const;
    // Mail paths in the receiving / sending folder whose state is in the set: by state ascending,
    // newest first within one; state 0 never.
    TRcResPathList* GetReceivingFolderMails(const TRcResPath* aAccountPath,
                                            TMailSendReceiveStates aStates) const;
    TRcResPathList* GetSendingFolderMails(const TRcResPath* aAccountPath,
                                          TMailSendReceiveStates aStates) const;
    // The mail itself, then (newest first) the inbox, sending and sent mails between the same two
    // single addresses in either direction.
    TRcResIdList* GetRelateMailsOfMail(const TRcResPath* aMailPath) const;
    // The contacts of every mail's From and To of the account.
    void GetMailContactList(const TRcResPath* aResPath, TRcMailContactList* aList) const;
    // The secretary data of a received mail: the mail's flag, and what its secretary INI says.
    static TSecretaryData GetSecretaryData(const TRcMail* aMail, const std::string* aSecretaryIni);
    static TSecretaryData GetSecretaryData(TRcMailComplex* aMailComplex, const TRcMail* aMail);
    // The text of the complex's secretary attachment (bounded), or nothing.
    static std::optional<std::string> SecretaryIniOf(TRcMailComplex* aMailComplex);
    // The mail's complex from the account's Mails folder (autoreleased), or nil.
    TRcMailComplex* LoadMailComplex(const TRcResPath* aMailPath) const;
    int NotReadedFlagNewMailCount() const;

    // --- Writing
    // Stores the row in the folder and the mail's new correspondents in the address book, in one
    // transaction; the mail path (autoreleased), or nil.
    TRcResPath* SaveMail(const TRcResPath* aFolderPath, TRcMail* aMail);
    TRcResPath* SaveTranslateMail(const TRcResPath* aFolderPath, TRcMail* aMail);
    // SaveMail into the folder the mail lies in, for a record refilled from its complex: only the
    // columns that changed are written (a whole row rewrites every index of the table, a column
    // only its own), the mail's new correspondents go to the address book,
    // and OnContentChanged is raised when anything changed. False when the mail has no row.
    bool SaveMailChanges(const TRcResPath* aMailPath, TRcMail* aMail);
    bool MoveMail(const TRcResPath* aMailPath, const TRcResPath* aNewFolderPath,
                  TMailSendReceiveState aNewReceiveSendState);
    bool MoveMails(const TRcResPathList* aMailPaths, const TRcResPath* aNewFolderPath,
                   TRcResPathList* aNewMailPaths = nullptr);
    void MoveMailToInBox(const TRcResPath* aMailPath, const TRcMail* aMail);
    // Kind 2: the mail goes to the hidden pair folder; kind 3: it goes to the inbox and its source
    // to the pair folder.
    void MoveMailToMorvekBox(const TRcResPath* aMailPath, const TRcMail* aMail, int aMailType);
    // Inside the caller's transaction: kind 2 links the source to this mail, kind 3 this mail to
    // its source.
    static void UpdateMailCorresMorvek(TSQLiteDatabase* aDb, const TRcMail* aMail, int aMailType);
    void SourceMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail, int aMailType);
    void UpdateMorvekMail(const TRcResPath* aMailPath, const TRcMail* aMail);
    // A secretary's answer: with flag 3 the received mail is hidden as a pair, and the user's own
    // mail it names ("mailResId") is linked to it and filed as sent. See the .cpp for what is
    // refused.
    void SaveSecretaryMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                         const std::string& aSecretaryIni);
    void SaveSecretaryMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                         TRcMailComplex* aMailComplex);
    // Stores the complex's files under the account's Mails folder (made when missing); waits while
    // the folder is swept, so never call it inside a transaction of the account's database.
    // aTakeFiles: see TSqliteDbMail::SaveMailComplex.
    void SaveMailComplex(const TRcResPath* aMailPath, TRcMailComplex* aMailComplex, bool aTakeFiles = false);
    // SaveMailComplex in its two halves: the files (any thread), then the rows. Only while the
    // account is open for receiving: until then nothing keeps the files from being swept.
    static TSqliteDbMail::TStoredFiles StoreMailComplexFiles(const TRcResPath* aMailPath, TRcMailComplex* aMailComplex,
                                                            bool aTakeFiles);
    void SaveMailComplexRows(const TRcResPath* aMailPath, TSqliteDbMail::TStoredFiles& aFiles);
    // The record's header fields, size and secretary fields from the complex.
    static void UpdateMailByMailComplex(TRcMail* aMail, TRcMailComplex* aMailComplex);
    // A stored mail made from an .eml file, filed in the folder; nil when the file is missing.
    TRcResPath* ImportMailFromFile(const TRcResPath* aFolderPath, const std::filesystem::path& aFileName);
    // Outside the trash: to the trash. In the trash: gone ([Type] 0), then its file rows and,
    // after them, its files. Twice is harmless.
    void DeleteMail(const TRcResPath* aMailPath);
    // [Type] 0 at once, files kept.
    void DirectDeleteMail(const TRcResPath* aMailPath);
    // Removes the rows of the account's deleted files, then the files.
    void DeleteMailComplex(const TRcResPath* aMailPath);
    void SetMailReadedFlag(const TRcResPath* aMailPath, bool aReadedFlag);
    void SetMailReceiptFlag(const TRcResPath* aMailPath, bool aReceiptFlag);
    void SetMailReTranslation(const TRcResPath* aMailPath);
    void SetMailSendReceiveState(const TRcResPath* aMailPath, TMailSendReceiveState aState);
    void SetMailReferences(const TRcResPath* aResPath, const std::string& aMsgUid);
    void AddNotReadedFlagNewMail(const TRcResPathList* aMailPaths);
    void RemoveNotReadedFlagNewMail(const TRcResPath* aMailPath);

    // --- Header cache
    void CreateMailHeaderTabel(const TRcResPath* aResPath);
    void ReplaceMailHeader(const TRcResPath* aResPath, const std::string& aUid, double aData,
                           const std::string& aFromAddress, const std::string& aSubject);
    // Many at once, in one transaction.
    void ReplaceMailHeaders(const TRcResPath* aResPath, const std::vector<TMailHeaderRow>& aRows);
    // Fills the message's uid, date, From address and subject from the cached row.
    bool CheckMailHeaderByUid(const TRcResPath* aResPath, TIdMessage* aMsg, const std::string& aUid);
    std::optional<TMailHeaderRow> FindMailHeader(const TRcResPath* aResPath, const std::string& aUid) const;
    std::vector<TMailHeaderRow> MailHeaders(const TRcResPath* aResPath) const;

    // <account folder>/Mails
    static std::filesystem::path MailsPath(const TRcResPath* aResPath);

    // Opens the account for receiving until the result is dropped. When nothing else of the
    // account uses its Mails folder (no other receive, no save on its way) the files no row names
    // are swept first: what a receive cut off (killed between a mail's files and its rows) left
    // behind. Saves and other receives wait while a sweep runs; nothing is swept while a receive
    // runs, so its files may wait for their rows as long as it likes.
    TReceivingAccount OpenForReceiving(const TRcResPath* aResPath);

private:
    friend class TReceivingAccount;
    // Who uses an account's Mails folder now.
    struct TMailsUsers
    {
        int Receives = 0;
        int Savers = 0;
        bool Sweeping = false;
    };
    // A save of files and rows in one: no sweep between the two.
    class TMailsSave
    {
    public:
        TMailsSave(TAccountMailManager* aManager, std::string aAccountId);
        ~TMailsSave();
        TMailsSave(const TMailsSave&) = delete;
        TMailsSave& operator=(const TMailsSave&) = delete;

    private:
        TAccountMailManager* FManager;
        std::string FAccountId;
    };
    // Under FMailsUsersLock: waits until no sweep of the account runs.
    TMailsUsers& MailsUsersOf(std::unique_lock<std::mutex>& aLock, const std::string& aAccountId);
    void CloseReceiving(const std::string& aAccountId);

    struct TPlace;
    std::optional<TPlace> FolderPlace(const TRcResPath* aFolderPath) const;
    std::optional<TPlace> MailPlace(const TRcResPath* aMailPath) const;
    TRcPtr<TRcResPath> StandardFolder(const TRcResPath* aResPath, TAccountFolderType aType) const;
    TRcResPathList* StateFolderMails(const TRcResPath* aAccountPath, TAccountFolderType aFolder,
                                     TMailSendReceiveStates aStates) const;
    // Sets one integer column (a fixed identifier) of the mail's row in a transaction; false when
    // the mail has no place. With aFailText a failure is logged under that text and gives false;
    // without one it is raised.
    bool UpdateMailColumn(const TRcResPath* aMailPath, std::string_view aColumn, int64_t aValue,
                          const char* aFailText);
    void SetTypeOf(TSQLiteDatabase* aDb, const std::string& aMailId, TAccountFolderType aFolder);
    void SaveMailContacts(const TRcResPath* aFolderPath, const TRcMail* aMail);
    // Writes the mail's row and its new contacts in one commit, aAlso inside it; whether the row
    // was there before.
    bool StoreMailRow(const TPlace& aPlace, const TRcResPath* aFolderPath, TRcMail* aMail,
                      const std::function<void()>& aAlso);

    TRcPtr<TGetMailsOpertion> FDefaultGetMailsOpertion;
    TRcPtr<TAccountMailObservable> FObservable;
    mutable std::mutex FNotReadedLock; // the monitor of the list below
    TRcPtr<TRcResPathList> FNotReadedNewReceiveMailList;
    std::mutex FMailsUsersLock;
    std::condition_variable FMailsUsersChanged;
    std::unordered_map<std::string, TMailsUsers> FMailsUsers; // by account id
};

inline TAccountMailManager* AccountMailManager()
{
    return TAccountMailManager::AccountMailManager();
}

// One batch of mail notices for a scope; an exception on the way out still ends it.
using TMailUpdate = TUpdateGuard<TAccountMailManager>;

// The correspondents the address book learns from a stored mail: the senders of a received mail,
// the recipients of one queued for sending, none otherwise (name, address; as parsed).
std::vector<std::pair<std::string, std::string>> MailContactsOf(const TRcMail* aMail);
