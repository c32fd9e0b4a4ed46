#pragma once

#include "Business/AccountMail/Mail.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailComplexStore.h"
#include "Business/AccountMail/MailStates.h"
#include "Business/Server/SendReceiveRunners.h"
#include "Business/Server/TaskRunable.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/Runable.h"
#include "Platform/DateTime.h"
#include "ThirdPatch/IdPOP3.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TRcAccount;
class TRcMailComplex;
class TRcMailSendReceiveObservable;
class TIdMessage;

// One message of the server's UIDL listing.
struct TUidItem
{
    int Id = 0;         // message number
    std::string UidlId; // the unique id
    bool NeedRetrFlag = true;
    bool NeedDeleFlag = false; // fetched and stored; the server is never asked to delete
    int64_t Size = -1;         // from the one LIST of the pass; -1: ask when fetching
};

class TUidList
{
public:
    std::vector<TUidItem> Items;
    int GetNeedRetrCount() const;
};

// The connection settings of an account's POP3 side: host, port, user, password and the TLS rule
// (implicit on 995, a required STLS upgrade elsewhere, none without the account's TLS flag). Shared
// with the account connection test.
void SetupPop3Connection(TIdPOP3& aPop3, const TRcAccount& aAccount);

// The list summary of a mail: its body's text, trimmed, at most 100 characters.
std::string MailSummaryOfHtml(const std::string& aHtml);

// Fetches the new mail of one account from its POP3 server into its receiving folder. A uid counts
// as received only once its mail is committed; nothing is ever deleted on the server.
class TRcReceiveMessageFromPop3Runable : public TRcTaskRunable
{
public:
    // Mails over this size are never handed to translation.
    static constexpr int64_t MaxTranslateSize = 52428800;
    // Mails up to this size are read into memory rather than straight into their raw file.
    static constexpr int64_t InMemoryRawLimit = 262144;

    TRcReceiveMessageFromPop3Runable(int aTaskId, TRcMailSendReceiveObservable* aObservable,
                                     TDateTime aEndDate, TDateTime aBeginDate, TPop3Mode aPop3Mode,
                                     TRcResPath* aResPath);

    void Run() override;
    // From another thread: stops the running command at once.
    void Cancel() override;

    // The client's read time-out (a silent server fails the command after it).
    void SetReadTimeoutMs(int aMilliseconds) { FPop3.ReadTimeoutMs = aMilliseconds; }
    // The largest mail taken (the configuration's MaxMailSize by default).
    void SetMaxMailSize(int64_t aBytes) { FPop3.MaxMailSize = aBytes; }
    // Overrides the TLS mode the account's settings ask for (tools that reach a server's implicit
    // TLS port other than 995). utNoTLSSupport is refused for an account with its TLS flag set.
    void SetTLSModeOverride(TIdUseTLS aMode) { FTLSModeOverride = aMode; }
    const TUidList& UidList() const { return FUidList; }
    int RetrCount() const { return FRetrCount; }

protected:
    ~TRcReceiveMessageFromPop3Runable() override;

private:
    struct THeader
    {
        double Date = 0;
        std::string From;
        std::string Subject;
    };

    // The user's text for a failure, with the client's last reply (the shared protocol error text).
    std::string ErrorText(const std::string& aPrefix, const std::exception& aError) const;
    void Connect();
    void ListAndDecide();
    bool DecideItem(TUidItem& aItem);
    bool ReadHeader(TUidItem& aItem, THeader& aHeader);
    // Writes the headers read since the last call to the header cache.
    void CacheNewHeaders();
    // A mail read off the line on its way into the store.
    struct TReceivedMail
    {
        TUidItem* Item = nullptr;
        int Position = 0;
        TRcPtr<TRcMailComplex> Complex;
        // A small mail's raw bytes until the worker writes its raw file (the complex has none yet).
        std::string RawData;
        int64_t RawSize = 0;
        // Filled while preparing (on a worker thread):
        TRcPtr<TRcMail> Mail;
        TRcPtr<TRcResPath> MailPath;
        std::optional<TSqliteDbMail::TStoredFiles> Files;
        std::optional<std::string> SecretaryIni;
        std::string ReportMessageId;
        std::string Error;
    };
    void Fetch();
    // The mail read off the line into aMail; false when there is nothing to store.
    bool FetchOne(TUidItem& aItem, TReceivedMail& aMail);
    // Parses the mail and puts its files into the store (any thread).
    void PrepareMail(TReceivedMail& aJob);
    // Writes its rows (the one storing thread); failures are reported; true when stored.
    bool StoreMail(TReceivedMail& aJob);
    void StoreRows(TReceivedMail& aJob);
    std::string MailErrorText(int aPosition, const std::string& aDetail) const;
    void OnBytesRead(int64_t aCount);
    // Under PIPELINING the next commands of a pass go out ahead of their replies, a window of
    // them, so the pass does not wait one round trip per mail. Replies come back in sending order.
    struct TCommandsAhead
    {
        bool Enabled = false;
        std::vector<int> Planned; // message numbers, in the order of the pass
        std::size_t Next = 0;     // the first planned one not sent yet
        std::deque<int> Sent;     // sent, reply not read yet
    };
    bool SendAhead(TCommandsAhead& aAhead, int aId, std::size_t aWindow, const std::string& aVerb,
                   const std::function<void()>& aSkipReply);
    void RetrieveHeader(int aId, TIdMessage& aMsg);
    void SkipHeaderReply();
    bool RetrieveRaw(int aId, IByteWriter& aDest, int64_t aAnnouncedSize);

    TIdPOP3 FPop3;
    TUidList FUidList;
    TPop3Mode FPop3Mode;
    TDateTime FBeginDate;
    TDateTime FEndDate;
    bool FReadHeader = false;
    int FMailHeaderCount = 0;
    int FCurrHeaderCount = 0;
    TRcPtr<TRcResPath> FReceivingFolderResPath;
    TMailSendReceiveState FReceiveState = msarsPop3Translate;
    int FRetrCount = 0;
    int64_t FReadMaxCount = 0;
    // Mails read whole while deciding (a server without TOP), by message number.
    std::map<int, TRcPtr<TRcMailComplex>> FPrefetched;
    std::optional<TIdUseTLS> FTLSModeOverride;
    TCommandsAhead FTopAhead;
    TCommandsAhead FRetrAhead;
    std::string FRawFolder;
    // While deciding: the uids the store has and the cached headers, by uid.
    std::unordered_set<std::string> FStoredUids;
    std::unordered_map<std::string, TMailHeaderRow> FCachedHeaders;
    // Headers read with TOP, not in the cache yet.
    std::vector<TMailHeaderRow> FNewHeaders;
};

// The scheduler's slot: one runable per call, run on the calling thread.
std::function<void(const TSendReceiveActivityArgs&)> Pop3ReceiveRunner();
// Fills the POP3 receive slot of the runners.
void InstallPop3ReceiveRunner(TSendReceiveRunners& aRunners);
