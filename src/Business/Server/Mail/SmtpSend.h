#pragma once

#include "Business/Server/SendReceiveObserver.h"
#include "Business/Server/SendReceiveRunners.h"
#include "Business/Server/TaskRunable.h"
#include "Core/RcList.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/Runable.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class TIdSMTP;
class TRcAccount;

// The account's SMTP settings on a client: TLS when the account asks for it (implicit on 465, a
// required STARTTLS on any other port, the server's certificate and host name verified), host and
// port, and the POP3 or the SMTP credentials. Shared with the account connection test.
void ConfigureSmtpForAccount(TIdSMTP& aSmtp, const TRcAccount& aAccount);
// Connects and logs in. With credentials set, a server that offers no usable AUTH is an error:
// nothing is ever sent without the login the account asks for.
void ConnectSmtp(TIdSMTP& aSmtp);

// Sends every mail of an account's sending folder in state msarsSendToSmtp, newest first, over one
// connection (a new one after a mail that failed). A mail the server took gets msarsSendOk and
// stays in the sending folder for the scheduler to file as sent; one it refused goes back to the
// drafts with the server's text in the error report. Big attachments are uploaded and linked first.
class TRcSendMessageToSmtpRunable : public TRcTaskRunable
{
public:
    TRcSendMessageToSmtpRunable(int aId, TRcMailSendReceiveObservable* aObservable, TRcResPath* aResPath);

    static constexpr const char* MailAgentText = "Morvek Quendle 2";

    // The file-server address for big attachments; by default the configuration's.
    std::string FileServerUrl;

    void Run() override;
    // Thread-safe: marks the runable cancelling and stops the transfer in progress.
    void Cancel() override;

protected:
    ~TRcSendMessageToSmtpRunable() override;

private:
    struct TPreparedMail;
    void SendAll();
    // Loads the mail and, unless it has big attachments, builds its raw message; writes nothing and
    // never raises (errors are kept for the mail's turn).
    void Prepare(TRcResPath* aMailPath, TPreparedMail& aMail);
    void UploadAndBuildRaw(TRcResPath* aMailPath, TPreparedMail& aMail);
    void BuildRaw(TPreparedMail& aMail);
    // Opens the built raw file for the wire; raises when it cannot be read.
    void OpenRaw(TPreparedMail& aMail);
    // After BuildRaw: refills the record from the raw message and saves it, unless that is done
    // already; errors are reported.
    void SavePendingRecord(TRcResPath* aMailPath, TPreparedMail& aMail, const std::string& aPosition);
    std::string RecordErrorText(const std::string& aPosition, const std::exception& aError);
    // False when the mail failed (it is back in the drafts then); aSent when the server took it.
    bool SendOne(TRcResPath* aMailPath, TPreparedMail& aPrepared, const std::string& aPosition, bool& aSent);
    void Reconnect();
    // Back to the drafts in state msarsSendCancel.
    void MoveToDraftsCancelled(TRcResPath* aMailPath);
    void OnWrite(std::int64_t aCount);

    std::unique_ptr<TIdSMTP> FSmtp;
    TRcPtr<TRcResPathList> FMailResPathList;
    std::int64_t FWriteMaxCount = 0;
};

// The scheduler's SMTP-send slot: one runable per send job.
void RunSmtpSend(const TSendReceiveActivityArgs& aArgs);
// Fills the slot.
void InstallSmtpSendRunner(TSendReceiveRunners& aRunners);
