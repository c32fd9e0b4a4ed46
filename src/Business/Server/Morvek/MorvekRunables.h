#pragma once

#include "Business/Server/Morvek/BigAttachment.h"
#include "Business/Server/Morvek/MorvekTranslation.h"
#include "Business/Server/Morvek/UploadClient.h"
#include "Business/Server/SendReceiveRunners.h"
#include "Business/Server/TaskRunable.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/Runable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TRcAccountForSqlite;
class TRcMail;
class TRcMailComplex;
class TRcMailSendReceiveObservable;

// What the translation service's runables share beside the task's: the service, whose texts they
// show, and the account.
class TMorvekRunableBase : public TRcTaskRunable
{
protected:
    // aName labels the runable's log lines.
    TMorvekRunableBase(TMorvekSettings aSettings, const TSendReceiveActivityArgs& aArgs, const char* aName);
    ~TMorvekRunableBase() override;

    std::string Text(std::string_view aKey) const override;

    mutable TMorvekTranslationService FService;
    TRcPtr<TRcAccountForSqlite> FAccount;
};

// Fetches the mails the translation service holds for an account into the account's store, with
// the links between translations and their source mails, and acknowledges each one. When the
// service refuses the account the observable's ReceiveMorvekServerRejected is set, on which the
// scheduler falls back to POP3.
//
// Each entry's files are all downloaded before any is stored, so a failed or empty download
// stores nothing and is not acknowledged: the service lists the entry again. An entry whose mail
// is stored already (the acknowledgement failed last time) is acknowledged without fetching.
class TRcReceiveMessageFromMorvekRunable : public TMorvekRunableBase
{
public:
    TRcReceiveMessageFromMorvekRunable(TMorvekSettings aSettings, const TSendReceiveActivityArgs& aArgs);

    void Run() override;
    // Any thread: ends the request or download in progress and stops after the current entry.
    void Cancel() override;

protected:
    ~TRcReceiveMessageFromMorvekRunable() override;

private:
    struct TEntry;
    bool AskList(std::vector<TEntry>& aEntries);
    void FetchAll(std::vector<TEntry>& aEntries);
    void FetchEntry(const TEntry& aEntry);
    void StoreMailFile(const TMorvekFetchStep& aStep, TRcMailComplex* aComplex);
    TMorvekStoreLookup StoreLookup() const;
    void ReadProgress(std::int64_t aDone, std::int64_t aTotal);

    TRcPtr<TRcResPath> FReceivingFolderResPath;
    std::string FOriginalMailId;
    std::int64_t FReadMaxCount = 0;
};

// Hands mails to the translation service, which translates and delivers them: each mail's
// attachments above the size limit go to the file server and are linked in its body, then its raw
// message goes there too, then its data and the upload's reply go out with sendMailInfo.
//
// Mode 1 (MorvekSendModeSendingFolder): the sending folder's mails in msarsSendToMorvek. Accepted:
// msarsSendOk (the scheduler files them as sent, a cancel after the acceptance included); any
// failure: back to the drafts in msarsNoneUser. A mail without any recipient stays waiting.
// Mode 2 (MorvekSendModeReceivingFolder): the receiving folder's received mails in
// msarsPop3Translate. Accepted: msarsPop3InMorvek; any failure: msarsPop3NotTranslate, so the
// next move to the inbox takes them. Received mail never goes to the drafts.
class TRcSendMessageToMorvekRunable : public TMorvekRunableBase
{
public:
    TRcSendMessageToMorvekRunable(TMorvekSettings aSettings, const TSendReceiveActivityArgs& aArgs);

    void Run() override;
    void Cancel() override;

    // The uploads' time-outs and size cap (tests shorten them).
    TUploadClient& Upload() { return FUploader.Client(); }

protected:
    ~TRcSendMessageToMorvekRunable() override;

private:
    void SendAll(TRcResPathList* aMails);
    void SendOne(TRcResPath* aMailPath);
    void GiveBack(TRcResPath* aMailPath);
    void WriteProgress(std::int64_t aDone, std::int64_t aTotal);

    // Big attachments and raw messages go through its one client, so one cancel ends either.
    TBigAttachmentUploader FUploader;
    int FSendMode;
    std::int64_t FWriteMaxCount = 0;
};

// Fills the scheduler's MorvekReceive and MorvekSend slots; the settings are read at each run.
void InstallMorvekRunners(TSendReceiveRunners& aRunners, std::function<TMorvekSettings()> aSettings);
// The same with the configuration manager's settings; a run without the manager raises (the
// scheduler reports it for the job). For start-up:
//   TServerDriver::ServerDriver()->UpdateRunners([](TSendReceiveRunners& r) { InstallMorvekRunners(r); });
void InstallMorvekRunners(TSendReceiveRunners& aRunners);

// A message text with its first "%d" or "%s" replaced by aValue; without one, the value is left out.
std::string MorvekFormatText(const std::string& aText, const std::string& aValue);
