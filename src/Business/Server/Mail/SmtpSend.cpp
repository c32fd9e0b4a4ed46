#include "Business/Server/Mail/SmtpSend.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Server/Mail/ProtocolErrorText.h"
#include "Business/Server/Mail/SendMailStore.h"
#include "Business/Server/Morvek/BigAttachment.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Core/MessageText.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdSMTP.h"

#include <fmt/format.h>

#include <fstream>

namespace {

std::string Msg(const std::string& aKey)
{
    if (TConfigManager* config = ConfigManager()) {
        std::string text = config->Msg(aKey);
        if (!text.empty())
            return text;
    }
    return aKey;
}

// A cancel handle registered for as long as the scope runs.
class TCancelRegistration
{
public:
    TCancelRegistration(TRunableCancelList& aList, IRunableCancel* aHandle) : FList(aList), FHandle(aHandle)
    {
        FList.Register(FHandle);
    }
    ~TCancelRegistration()
    {
        try {
            FList.UnRegister(FHandle);
        } catch (...) {
        }
    }
    TCancelRegistration(const TCancelRegistration&) = delete;
    TCancelRegistration& operator=(const TCancelRegistration&) = delete;

private:
    TRunableCancelList& FList;
    IRunableCancel* FHandle;
};

// The envelope of a message as the SMTP client takes it from a message object: its Sender, else
// its From address; its To, Cc and Bcc recipients in that order.
std::string EnvelopeSender(TIdMessage& aHeader)
{
    std::string from = mailtext::Trim(aHeader.Sender.Address());
    return from.empty() ? mailtext::Trim(aHeader.From().Address()) : from;
}

TIdEMailAddressList EnvelopeRecipients(const TIdMessage& aHeader)
{
    TIdEMailAddressList recipients;
    recipients.AddItems(&aHeader.Recipients);
    recipients.AddItems(&aHeader.CCList);
    recipients.AddItems(&aHeader.BccList);
    return recipients;
}

} // namespace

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
    : FSmtp(std::make_unique<TIdSMTP>()), FMailResPathList(MakeRc<TRcResPathList>()), FId(aId),
      FObservable(aObservable), FResPath(aResPath)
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
    if (FObservable->IsCancelled() && !FNeedCancel.load())
        Cancel();
}

void TRcSendMessageToSmtpRunable::Cancel()
{
    if (FNeedCancel.exchange(true))
        return;
    try {
        FSmtp->Cancel();
    } catch (...) {
    }
}

void TRcSendMessageToSmtpRunable::OccurError(const std::string& aMessage)
{
    if (FNeedCancel.load()) {
        TLog::O(lolWorn, "TRcSendMessageToSmtpRunable.OccurError 取消");
        TLog::O(lolWorn, "Id: {}: {}", FId, aMessage);
        return;
    }
    FObservable->NotifyTaskOccurError(FId, aMessage);
}

void TRcSendMessageToSmtpRunable::Info(const std::string& aText)
{
    FObservable->NotifyTaskUpdateInfo(FId, aText);
}

void TRcSendMessageToSmtpRunable::Run()
{
    TCancelRegistration registration(FObservable->CancelList(), this);
    FObservable->NotifyActivityBegin(FId, "SMTP " + Msg("SendMail"), FResPath->First());
    struct TActivityEnd
    {
        TRcSendMessageToSmtpRunable* Self;
        ~TActivityEnd()
        {
            try {
                Self->FObservable->NotifyActivityEnd(Self->FId);
            } catch (...) {
            }
        }
    } activityEnd{this};

    TRetainCountObjectAutoReleasePool pool;
    try {
        TRcResPathList* mails = AccountMailManager()->GetSendingFolderMails(
            FResPath.Get(), TMailSendReceiveStates{msarsSendToSmtp});
        FMailResPathList = MakeRc<TRcResPathList>();
        if (mails)
            FMailResPathList->AddList(mails);
        if (FMailResPathList->IsEmpty()) {
            Info(Msg("NoMailToSend"));
        } else {
            TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FResPath.Get());
            if (!account)
                throw EQuendleError("账户不存在");
            ConfigureSmtpForAccount(*FSmtp, *account);
            Info(Msg("SendMailBegin"));
            try {
                ConnectSmtp(*FSmtp);
                SendAll();
            } catch (...) {
                try {
                    FSmtp->Disconnect(!FNeedCancel.load());
                } catch (...) {
                }
                Info(Msg("SendMailend"));
                throw;
            }
            try {
                FSmtp->Disconnect(!FNeedCancel.load());
            } catch (...) {
            }
            Info(Msg("SendMailend"));
        }
    } catch (const std::exception& error) {
        const std::string prefix = Msg("MsgTitleError") + "：";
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
    }
    ConnectSmtp(*FSmtp);
}

void TRcSendMessageToSmtpRunable::SendAll()
{
    const int count = FMailResPathList->Count();
    Info(SafeFormat(Msg("SendSMTPMailCount"), {std::to_string(count)}));
    bool cancelled = false;
    for (int i = 0; i < count; ++i) {
        TRcResPath* mailPath = FMailResPathList->GetItem(i);
        const std::string position = std::to_string(i + 1);
        Info(SafeFormat(Msg("SendSMTPMailIndex"), {position}));
        FObservable->NotifyMailSwitch(FId, count, MailSwitchDirectionSend, i + 1);
        bool reconnect = false;
        try {
            reconnect = !SendOne(mailPath);
        } catch (const std::exception& error) {
            const std::string prefix = SafeFormat("SMTP " + Msg("SendSMTPMailIndex"), {position});
            OccurError(SafeFormat("SMTP " + Msg("SendSMTPMailIndex") + Msg("OccurredError") + "：%s",
                                  {position, ProtocolErrorText(prefix, error, LastReplyOf(*FSmtp))}));
            reconnect = true;
        }
        if (FNeedCancel.load() || FObservable->IsCancelled()) {
            // Every mail the server has not taken goes back to the drafts; one it took stays sent.
            for (int j = i + 1; j < count; ++j)
                MoveToDraftsCancelled(FMailResPathList->GetItem(j));
            cancelled = true;
            break;
        }
        if (reconnect && i + 1 < count)
            Reconnect();
    }
    Info(Msg(cancelled ? "SendSMTPMailCancle" : "SendSMTPMailSuccess"));
}

bool TRcSendMessageToSmtpRunable::SendOne(TRcResPath* aMailPath)
{
    TLog::O(lolInfo, "TRcSendMessageToSmtpRunable.SmtpSend Send");
    TRetainCountObjectAutoReleasePool pool;
    TRcPtr<TRcMail> mail(AccountMailManager()->GetMail(aMailPath));
    TRcPtr<TRcMailComplex> complex = sendstore::LoadMailComplex(aMailPath);
    if (!mail || !complex)
        throw EQuendleError("邮件文件不存在");

    TRcPtr<TRcResPath> drafts =
        AccountFolderManager() ? AccountFolderManager()->GetStandardFolderResPath(FResPath.Get(), aftDraft)
                               : TRcPtr<TRcResPath>();
    auto backToDrafts = [&](const std::exception& aError) {
        const std::string prefix = Msg("MsgTitleError") + "：";
        OccurError(prefix + ProtocolErrorText(prefix, aError, LastReplyOf(*FSmtp)));
        if (drafts)
            AccountMailManager()->MoveMail(aMailPath, drafts.Get(), msarsNoneUser);
    };

    std::ifstream raw;
    try {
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
        uploader.UploadBigAttachments(aMailPath, mail.Get(), complex.Get());
        if (!complex->Raw() || !complex->Raw()->Valid()) {
            // The raw message goes out as it stands, so the mail agent is written into it here.
            complex->MessageHeader().ExtraHeaders.SetValue("X-Mailer", MailAgentText);
            complex->BuildRaw();
            // Only the record changes (its size); the complex is stored as it was, since the raw
            // file is never kept.
            sendstore::SaveMailRecord(aMailPath, mail.Get(), complex.Get());
        }
        // The raw file goes out byte for byte (Bcc lines left out) instead of being parsed into a
        // message object and written again, which gave the same bytes.
        raw.open(complex->Raw()->FileName(), std::ios::binary);
        if (!raw)
            throw EQuendleError("文件(" + complex->Raw()->FileName() + ")不存在");
    } catch (const std::exception& error) {
        backToDrafts(error);
        return false;
    }
    if (FNeedCancel.load() || FObservable->IsCancelled()) {
        // Cancelled while its attachments went up: not a byte of it has gone to the server.
        FNeedCancel.store(true);
        MoveToDraftsCancelled(aMailPath);
        return true;
    }

    const std::string subject = mail->Subject();
    Info(SafeFormat("    " + Msg("MailListMailStatus1") + "：%s", {subject}));
    FObservable->NotifyMailUpdateDesc(FId, subject);

    FWriteMaxCount = complex->Raw()->Size();
    FObservable->ResetProgressThrottle();
    try {
        FSmtp->DeliverRaw(raw, EnvelopeSender(complex->MessageHeader()), EnvelopeRecipients(complex->MessageHeader()),
                          true);
    } catch (const std::exception& error) {
        if (FNeedCancel.load()) {
            // Stopped by the user before the server took it: the caller files it as cancelled.
            MoveToDraftsCancelled(aMailPath);
            return true;
        }
        backToDrafts(error);
        return false;
    }
    // The completion always shows, whatever the throttle let through before.
    FObservable->ResetProgressThrottle();
    FObservable->NotifyMailProgress(FId, "", FWriteMaxCount, FWriteMaxCount);

    // The server took the mail: it is sent, whatever comes after, so no retry sends it twice.
    AccountMailManager()->SetMailSendReceiveState(aMailPath, msarsSendOk);
    for (const TIdSMTPFailedRecipient& refused : FSmtp->FailedRecipients()) {
        std::string code = std::to_string(refused.Code);
        if (refused.EnhancedCode.Available())
            code += " " + refused.EnhancedCode.ReplyAsStr();
        OccurError(fmt::format("{}：{}: {} {}", Msg("MsgTitleError"), refused.Address, code, refused.Text));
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
