#include "Business/Server/Mail/SmtpSend.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Server/Mail/ProtocolErrorText.h"
#include "Business/Server/Mail/SendMailStore.h"
#include "Business/Server/Mail/SendPipeline.h"
#include "Business/Server/Morvek/BigAttachment.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Core/MessageText.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdSMTP.h"

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace {

// The envelope of a message as the SMTP client takes it from a message object: its Sender, else
// its From address; its To, Cc and Bcc recipients in that order.
std::string EnvelopeSender(TIdMessage& aHeader)
{
    std::string from = textutil::Trim(aHeader.Sender.Address());
    return from.empty() ? textutil::Trim(aHeader.From().Address()) : from;
}

TIdEMailAddressList EnvelopeRecipients(const TIdMessage& aHeader)
{
    TIdEMailAddressList recipients;
    recipients.AddItems(&aHeader.Recipients);
    recipients.AddItems(&aHeader.CCList);
    recipients.AddItems(&aHeader.BccList);
    return recipients;
}

bool HasBigAttachment(const TRcMailComplex& aComplex)
{
    for (const TRcMailComplexAttachmentFile* attachment : *aComplex.AttachmentFileList())
        if (attachment && attachment->FileSize() > BigAttachmentSizeLimit)
            return true;
    return false;
}

} // namespace

// A mail made ready for the wire: record and complex loaded and, unless big attachments must go
// up first, its raw message built. Errors wait for the mail's turn.
struct TRcSendMessageToSmtpRunable::TPreparedMail
{
    TRcPtr<TRcMail> Mail;
    TRcPtr<TRcMailComplex> Complex;
    bool Built = false;
    // The raw message was built and the record, refilled from it, is not saved yet: it is saved
    // with the state once the server took the mail, or before the mail is moved back.
    bool RecordPending = false;
    // The raw message opened for the wire, and its size.
    std::unique_ptr<std::istream> Raw;
    std::int64_t RawSize = -1;
    std::exception_ptr LoadError;  // reported as a failed mail
    std::exception_ptr BuildError; // reported as a failed mail that goes back to the drafts
};

void ConfigureSmtpForAccount(TIdSMTP& aSmtp, const TRcAccount& aAccount)
{
    aSmtp.Host = aAccount.SmtpHost();
    aSmtp.Port = static_cast<uint16_t>(aAccount.SmtpPort());
    // Implicit TLS on 465, a required STARTTLS on any other port; no TLS without the flag.
    aSmtp.ConfigureTLS(aAccount.SmtpUseSsl());
    if (aAccount.SmtpUsePop3()) {
        aSmtp.Username = aAccount.Pop3User();
        aSmtp.Password = aAccount.Pop3Password();
    } else {
        aSmtp.Username = aAccount.SmtpUser();
        aSmtp.Password = aAccount.SmtpPassword();
    }
}

void ConnectSmtp(TIdSMTP& aSmtp)
{
    aSmtp.Connect();
    if (!aSmtp.Authenticate() && !aSmtp.Username.empty()) {
        aSmtp.Disconnect(false);
        throw EIdSMTPException("The server offers no login method the client can use (AUTH LOGIN or PLAIN).");
    }
}

TRcSendMessageToSmtpRunable::TRcSendMessageToSmtpRunable(int aId, TRcMailSendReceiveObservable* aObservable,
                                                         TRcResPath* aResPath)
    : TRcTaskRunable(aId, aObservable, aResPath, "TRcSendMessageToSmtpRunable"),
      FSmtp(std::make_unique<TIdSMTP>()), FMailResPathList(MakeRc<TRcResPathList>())
{
    FSmtp->MailAgent = MailAgentText;
    // One session sends the whole queue: after a mail the server took, no RSET is needed.
    FSmtp->ResetBeforeEachMail = false;
    FSmtp->OnWorkBegin = [this](TMessageWork aWork) {
        if (aWork == TMessageWork::Write)
            FObservable->NotifyMailProgress(FId, "", 0, FWriteMaxCount);
    };
    FSmtp->OnWork = [this](TMessageWork aWork, std::int64_t aCount) {
        if (aWork == TMessageWork::Write)
            OnWrite(aCount);
    };
    if (ConfigManager())
        FileServerUrl = ConfigManager()->MorvekFileManagerServerUrl();
}

TRcSendMessageToSmtpRunable::~TRcSendMessageToSmtpRunable() = default;

void TRcSendMessageToSmtpRunable::OnWrite(std::int64_t aCount)
{
    if (aCount > FWriteMaxCount)
        FWriteMaxCount = aCount;
    FObservable->NotifyMailProgress(FId, "", aCount, FWriteMaxCount);
    FollowTaskCancel();
}

void TRcSendMessageToSmtpRunable::Cancel()
{
    if (FNeedCancel.exchange(true))
        return;
    try {
        FSmtp->Cancel();
    } catch (...) {
        TLog::Caught(lolDebug, "cancelling the SMTP connection");
    }
}

void TRcSendMessageToSmtpRunable::Run()
{
    TTaskActivityScope activity(FObservable.Get(), this, FId, "SMTP " + Text("SendMail"), FResPath->First());
    TRetainCountObjectAutoReleasePool pool;
    try {
        TRcResPathList* mails = AccountMailManager()->GetSendingFolderMails(
            FResPath.Get(), TMailSendReceiveStates{msarsSendToSmtp});
        FMailResPathList = MakeRc<TRcResPathList>();
        if (mails)
            FMailResPathList->AddList(mails);
        if (FMailResPathList->IsEmpty()) {
            Info(Text("NoMailToSend"));
        } else {
            TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FResPath.Get());
            if (!account)
                throw EQuendleError("账户不存在");
            ConfigureSmtpForAccount(*FSmtp, *account);
            Info(Text("SendMailBegin"));
            try {
                ConnectSmtp(*FSmtp);
                SendAll();
            } catch (...) {
                try {
                    FSmtp->Disconnect(!FNeedCancel.load());
                } catch (...) {
                    TLog::Caught(lolDebug, "disconnecting after a failed send");
                }
                Info(Text("SendMailend"));
                throw;
            }
            try {
                FSmtp->Disconnect(!FNeedCancel.load());
            } catch (...) {
                TLog::Caught(lolDebug, "disconnecting after the send");
            }
            Info(Text("SendMailend"));
        }
    } catch (const std::exception& error) {
        const std::string prefix = Text("MsgTitleError") + "：";
        OccurError(prefix + ProtocolErrorText(prefix, error, LastReplyOf(*FSmtp)));
    }
}

void TRcSendMessageToSmtpRunable::MoveToDraftsCancelled(TRcResPath* aMailPath)
{
    TRcPtr<TRcResPath> drafts =
        AccountFolderManager() ? AccountFolderManager()->GetStandardFolderResPath(FResPath.Get(), aftDraft)
                               : TRcPtr<TRcResPath>();
    if (!drafts || !AccountMailManager()->MoveMail(aMailPath, drafts.Get(), msarsNoneUser))
        return;
    TRcPtr<TRcResPath> moved = MakeRc<TRcResPath>(drafts.Get(), std::vector<TRcResId*>{aMailPath->Last()});
    AccountMailManager()->SetMailSendReceiveState(moved.Get(), msarsSendCancel);
}

void TRcSendMessageToSmtpRunable::Reconnect()
{
    try {
        FSmtp->Disconnect(false);
    } catch (...) {
        TLog::Caught(lolDebug, "disconnecting to reconnect");
    }
    ConnectSmtp(*FSmtp);
}

void TRcSendMessageToSmtpRunable::Prepare(TRcResPath* aMailPath, TPreparedMail& aMail)
{
    try {
        TRetainCountObjectAutoReleasePool pool;
        aMail.Mail = TRcPtr<TRcMail>(AccountMailManager()->GetMail(aMailPath));
        aMail.Complex = sendstore::LoadMailComplex(aMailPath);
    } catch (...) {
        aMail.LoadError = std::current_exception();
        return;
    }
    // Uploads report progress and may be cancelled: they run in the mail's turn, and so does all
    // that follows them.
    if (!aMail.Mail || !aMail.Complex || HasBigAttachment(*aMail.Complex))
        return;
    try {
        TRetainCountObjectAutoReleasePool pool;
        BuildRaw(aMail);
        OpenRaw(aMail);
        aMail.Built = true;
    } catch (...) {
        aMail.BuildError = std::current_exception();
    }
}

void TRcSendMessageToSmtpRunable::BuildRaw(TPreparedMail& aMail)
{
    TRcMailComplex* complex = aMail.Complex.Get();
    if (complex->Raw() && complex->Raw()->Valid())
        return;
    // The raw message goes out as it stands, so the mail agent is written into it here.
    complex->MessageHeader().ExtraHeaders.SetValue("X-Mailer", MailAgentText);
    complex->BuildRaw();
    // Only the record changes (its size); the complex is stored as it was, since the raw file is
    // never kept.
    aMail.RecordPending = true;
}

void TRcSendMessageToSmtpRunable::SavePendingRecord(TRcResPath* aMailPath, TPreparedMail& aMail,
                                                    const std::string& aPosition)
{
    if (!aMail.RecordPending)
        return;
    aMail.RecordPending = false;
    try {
        TRetainCountObjectAutoReleasePool pool;
        sendstore::SaveMailRecord(aMailPath, aMail.Mail.Get(), aMail.Complex.Get());
    } catch (const std::exception& error) {
        OccurError(RecordErrorText(aPosition, error));
    }
}

std::string TRcSendMessageToSmtpRunable::RecordErrorText(const std::string& aPosition,
                                                         const std::exception& aError)
{
    const std::string prefix = SafeFormat("SMTP " + Text("SendSMTPMailIndex"), {aPosition});
    return SafeFormat("SMTP " + Text("SendSMTPMailIndex") + Text("OccurredError") + "：%s",
                      {aPosition, ProtocolErrorText(prefix, aError, TProtocolLastReply{})});
}

void TRcSendMessageToSmtpRunable::SendAll()
{
    const int count = FMailResPathList->Count();
    Info(SafeFormat(Text("SendSMTPMailCount"), {std::to_string(count)}));
    bool cancelled = false;
    // A mail the server took is saved (its record with its new state, one write) on the helper
    // thread after the next mail is made ready; its errors are reported in the next mail's turn.
    std::vector<std::string> stateErrors;
    std::mutex stateErrorsLock;
    auto reportStateErrors = [&] {
        std::vector<std::string> errors;
        {
            std::lock_guard<std::mutex> lock(stateErrorsLock);
            errors.swap(stateErrors);
        }
        for (const std::string& error : errors)
            OccurError(error);
    };
    // A mail commits a few pages (its record with its state); the log is copied back into the
    // database on a thread of its own, so the helper never waits for the disk flushes of that copy.
    TSQLiteBackgroundCheckpoints checkpoints(AccountDbOfPath(FResPath.Get()).Get());
    TSendPipeline<TPreparedMail> mails(
        static_cast<std::size_t>(count),
        [this](std::size_t aIndex, TPreparedMail& aMail) {
            Prepare(FMailResPathList->GetItem(static_cast<int>(aIndex)), aMail);
        },
        [](TPreparedMail& aMail) {
            // The complex was loaded for this send alone: its working files serve later mails.
            aMail.Raw.reset();
            if (aMail.Complex && aMail.Complex->RetainCount() == 1)
                aMail.Complex->RecycleWorkingFiles();
        });
    for (int i = 0; i < count; ++i) {
        TRcResPath* mailPath = FMailResPathList->GetItem(i);
        const std::string position = std::to_string(i + 1);
        Info(SafeFormat(Text("SendSMTPMailIndex"), {position}));
        FObservable->NotifyMailSwitch(FId, count, MailSwitchDirectionSend, i + 1);
        TPreparedMail& current = mails.Take(!Cancelling());
        reportStateErrors();
        bool reconnect = false;
        try {
            bool sent = false;
            reconnect = !SendOne(mailPath, current, position, sent);
            if (sent) {
                // The server took the mail: it is sent, whatever comes after, so no retry sends it
                // twice. The refilled record goes with the state.
                const bool withRecord = std::exchange(current.RecordPending, false);
                mails.Later(
                    [&, mailPath, position, withRecord, mail = current.Mail, complex = current.Complex] {
                        try {
                            TRetainCountObjectAutoReleasePool pool;
                            if (withRecord) {
                                mail->SetSendReceiveState(msarsSendOk);
                                sendstore::SaveMailRecord(mailPath, mail.Get(), complex.Get());
                            } else {
                                AccountMailManager()->SetMailSendReceiveState(mailPath, msarsSendOk);
                            }
                        } catch (const std::exception& error) {
                            const std::string text = RecordErrorText(position, error);
                            std::lock_guard<std::mutex> lock(stateErrorsLock);
                            stateErrors.push_back(text);
                        }
                    });
            }
        } catch (const std::exception& error) {
            const std::string prefix = SafeFormat("SMTP " + Text("SendSMTPMailIndex"), {position});
            OccurError(SafeFormat("SMTP " + Text("SendSMTPMailIndex") + Text("OccurredError") + "：%s",
                                  {position, ProtocolErrorText(prefix, error, LastReplyOf(*FSmtp))}));
            reconnect = true;
        }
        if (Cancelling()) {
            // Nothing touches a later mail while the helper may still be making it ready.
            mails.Finish();
            // Every mail the server has not taken goes back to the drafts; one it took stays sent.
            if (TPreparedMail* ahead = mails.ReadyAhead())
                SavePendingRecord(FMailResPathList->GetItem(i + 1), *ahead, std::to_string(i + 2));
            for (int j = i + 1; j < count; ++j)
                MoveToDraftsCancelled(FMailResPathList->GetItem(j));
            cancelled = true;
            break;
        }
        if (reconnect && i + 1 < count)
            Reconnect();
    }
    mails.Finish();
    reportStateErrors();
    Info(Text(cancelled ? "SendSMTPMailCancle" : "SendSMTPMailSuccess"));
}

void TRcSendMessageToSmtpRunable::OpenRaw(TPreparedMail& aMail)
{
    // The raw message goes out byte for byte (Bcc lines left out): it already is the mail's wire
    // form, so nothing is parsed or written again.
    TRcMailComplexRawFile* raw = aMail.Complex->Raw();
    if (raw->InMemory()) {
        aMail.Raw = std::make_unique<std::istringstream>(raw->ReadAll());
    } else {
        const std::string& fileName = raw->FileName();
        aMail.Raw = std::make_unique<std::ifstream>(fileName, std::ios::binary);
        if (!*aMail.Raw)
            throw EQuendleError("文件(" + fileName + ")不存在");
    }
    aMail.RawSize = raw->Size();
}

void TRcSendMessageToSmtpRunable::UploadAndBuildRaw(TRcResPath* aMailPath, TPreparedMail& aMail)
{
    TBigAttachmentUploader uploader;
    uploader.ServerUrl = FileServerUrl;
    uploader.OnSubject = [this](const std::string& aText) {
        FObservable->NotifyTaskUpdateSubject(FId, aText, "");
    };
    uploader.OnProgress = [this](std::int64_t aSent, std::int64_t aTotal) {
        FObservable->NotifyMailProgress(FId, "", aSent, aTotal);
        // The upload runs to its end; the mails after it are not sent.
        if (FObservable->IsCancelled())
            FNeedCancel.store(true);
    };
    uploader.UploadBigAttachments(aMailPath, aMail.Mail.Get(), aMail.Complex.Get());
    BuildRaw(aMail);
}

bool TRcSendMessageToSmtpRunable::SendOne(TRcResPath* aMailPath, TPreparedMail& aPrepared,
                                          const std::string& aPosition, bool& aSent)
{
    TLog::O(lolInfo, "TRcSendMessageToSmtpRunable.SmtpSend Send");
    TRetainCountObjectAutoReleasePool pool;
    if (aPrepared.LoadError)
        std::rethrow_exception(aPrepared.LoadError);
    TRcPtr<TRcMail> mail = aPrepared.Mail;
    TRcPtr<TRcMailComplex> complex = aPrepared.Complex;
    if (!mail || !complex)
        throw EQuendleError("邮件文件不存在");

    auto backToDrafts = [&](const std::exception& aError) {
        const std::string prefix = Text("MsgTitleError") + "：";
        OccurError(prefix + ProtocolErrorText(prefix, aError, LastReplyOf(*FSmtp)));
        SavePendingRecord(aMailPath, aPrepared, aPosition);
        TRcPtr<TRcResPath> drafts =
            AccountFolderManager()
                ? AccountFolderManager()->GetStandardFolderResPath(FResPath.Get(), aftDraft)
                : TRcPtr<TRcResPath>();
        if (drafts)
            AccountMailManager()->MoveMail(aMailPath, drafts.Get(), msarsNoneUser);
    };

    try {
        if (aPrepared.BuildError)
            std::rethrow_exception(aPrepared.BuildError);
        if (!aPrepared.Built) {
            UploadAndBuildRaw(aMailPath, aPrepared);
            OpenRaw(aPrepared);
        }
    } catch (const std::exception& error) {
        backToDrafts(error);
        return false;
    }
    if (Cancelling()) {
        // Cancelled while its attachments went up: not a byte of it has gone to the server.
        FNeedCancel.store(true);
        SavePendingRecord(aMailPath, aPrepared, aPosition);
        MoveToDraftsCancelled(aMailPath);
        return true;
    }

    const std::string subject = mail->Subject();
    Info(SafeFormat("    " + Text("MailListMailStatus1") + "：%s", {subject}));
    FObservable->NotifyMailUpdateDesc(FId, subject);

    FWriteMaxCount = aPrepared.RawSize;
    FObservable->ResetProgressThrottle();
    try {
        FSmtp->DeliverRaw(*aPrepared.Raw, EnvelopeSender(complex->MessageHeader()),
                          EnvelopeRecipients(complex->MessageHeader()));
    } catch (const std::exception& error) {
        if (FNeedCancel.load()) {
            // Stopped by the user before the server took it: the caller files it as cancelled.
            SavePendingRecord(aMailPath, aPrepared, aPosition);
            MoveToDraftsCancelled(aMailPath);
            return true;
        }
        backToDrafts(error);
        return false;
    }
    // The completion always shows, whatever the throttle let through before.
    FObservable->ResetProgressThrottle();
    FObservable->NotifyMailProgress(FId, "", FWriteMaxCount, FWriteMaxCount);

    aSent = true;
    for (const TIdSMTPFailedRecipient& refused : FSmtp->FailedRecipients()) {
        std::string code = std::to_string(refused.Code);
        if (refused.EnhancedCode.Available())
            code += " " + refused.EnhancedCode.ReplyAsStr();
        OccurError(fmt::format("{}：{}: {} {}", Text("MsgTitleError"), refused.Address, code, refused.Text));
    }
    return true;
}

void RunSmtpSend(const TSendReceiveActivityArgs& aArgs)
{
    TRcPtr<TRcSendMessageToSmtpRunable> runable =
        MakeRc<TRcSendMessageToSmtpRunable>(aArgs.TaskId, aArgs.Observable, aArgs.AccountPath);
    runable->Run();
}

void InstallSmtpSendRunner(TSendReceiveRunners& aRunners)
{
    aRunners.SmtpSend = RunSmtpSend;
}
