#pragma once

#include "Business/AccountMail/MailStates.h"
#include "Business/Data/AccountFolder.h"
#include "Platform/DateTime.h"

#include <functional>
#include <optional>
#include <string>

class TRcResPath;
class TRcMailSendReceiveObservable;

// How a POP3 receive stores its mails: prmPop3Translate gives msarsPop3Translate,
// prmPop3NoTranslate gives msarsPop3NotTranslate.
enum TPop3Mode : int32_t
{
    prmPop3Translate = 0,
    prmPop3NoTranslate = 1
};

// The modes of the translation-service send: the sending folder's waiting mails, or the receiving
// folder's mails that wait for translation.
inline constexpr int MorvekSendModeSendingFolder = 1;
inline constexpr int MorvekSendModeReceivingFolder = 2;

// What one runable of a job gets. Pointers are borrowed for the call; a runable that keeps one
// beyond the call retains it.
struct TSendReceiveActivityArgs
{
    int TaskId = 0;                                     // the job id: task id of every notice
    TRcResPath* AccountPath = nullptr;                  // the account (one id)
    TRcMailSendReceiveObservable* Observable = nullptr; // notices, flags, cancel list
    TPop3Mode Pop3Mode = prmPop3Translate;              // POP3 receive only
    TDateTime BeginDate = 0;                            // POP3 receive only, whole days
    TDateTime EndDate = 0;                              // POP3 receive only, whole days
    int MorvekSendMode = MorvekSendModeSendingFolder;   // translation-service send only
};

// Moving a job's finished mails to the folder the user sees.
struct TMailMoveRequest
{
    int TaskId = 0;
    TRcResPath* AccountPath = nullptr;
    TAccountFolderType FromFolder = aftReceiving;
    TMailSendReceiveStates States;
    TAccountFolderType ToFolder = aftInBox;
    TMailSendReceiveState NewState = msarsNoneUser;
    // The moved mails' new paths join the not-read new mail list.
    bool AddToNotReadNewMailList = false;
    std::string JobText; // for the log
};

// An account's settings as the scheduler reads them.
struct TSchedulerAccountSettings
{
    bool AutoReceiveSend = false;
    int AutoReceiveSendInterval = 0; // minutes
    TDateTime AutoReceiveBeginDate = 0;
};

// Everything the scheduler does not do itself: the runables of the other engine units, the mail
// store's folder moves, the filter reload, the account settings and the message texts. Each slot
// is filled by the unit that owns the work (at start-up, before the driver's Init, or later through
// TServerDriver::UpdateRunners). An empty slot is skipped with a warning in the log; an empty
// AccountSettings reads as "account unknown", an empty MessageText gives the key.
//
// Runners are called on the scheduler thread. They report through the observable (a task error sets
// the error flag and marks the job failed) and may also raise: the scheduler catches per job.
struct TSendReceiveRunners
{
    // POP3 receive of the account into its receiving folder.
    std::function<void(const TSendReceiveActivityArgs&)> Pop3Receive;
    // Translation-service receive; sets the observable's ReceiveMorvekServerRejected when the
    // service refuses the account.
    std::function<void(const TSendReceiveActivityArgs&)> MorvekReceive;
    // SMTP send of the sending folder's mails in msarsSendToSmtp.
    std::function<void(const TSendReceiveActivityArgs&)> SmtpSend;
    // Translation-service send in args.MorvekSendMode.
    std::function<void(const TSendReceiveActivityArgs&)> MorvekSend;
    // The account mail manager's move; returns the number of mails moved.
    std::function<int(const TMailMoveRequest&)> MoveMails;
    // Reloads the account's name lists and subject filters before its job.
    std::function<void(TRcResPath* aAccountPath)> ReloadFilters;
    // Nothing for an unknown account.
    std::function<std::optional<TSchedulerAccountSettings>(TRcResPath* aAccountPath)> AccountSettings;
    // Stores the earliest automatic receive date and saves the account.
    std::function<void(TRcResPath* aAccountPath, TDateTime aBeginDate)> SaveAutoReceiveBeginDate;
    // The message text of a key.
    std::function<std::string(const std::string& aKey)> MessageText;
};

// The runners of the real program: AccountSettings and SaveAutoReceiveBeginDate on the account
// manager, MessageText on the configuration manager, MoveMails on the account mail manager,
// ReloadFilters on the name-list and filter managers (each read when called, so the managers may be
// built after the driver; without one the slot behaves as empty), the POP3 receive and the SMTP
// send. Until the translation-service runables are installed, a receive job finds the service
// refusing the account and receives by POP3; the translation-service send stays empty.
TSendReceiveRunners StandardSendReceiveRunners();
