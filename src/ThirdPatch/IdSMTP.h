#pragma once

#include "ThirdPatch/EMailAddress.h"
#include "ThirdPatch/ExplicitTLSClient.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/MessageClient.h"
#include "ThirdPatch/Sasl.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class TIdMessage;

class EIdSMTPException : public EIdException
{
public:
    explicit EIdSMTPException(const std::string& aMessage) : EIdException(aMessage) {}
};

class EIdSMTPReplyInvalidClass : public EIdSMTPException
{
public:
    EIdSMTPReplyInvalidClass() : EIdSMTPException("Invalid Reply Class.") {}
};

class EIdSMTPReplyInvalidReplyString : public EIdSMTPException
{
public:
    EIdSMTPReplyInvalidReplyString() : EIdSMTPException("Invalid Reply String.") {}
};

// An RFC 3463 enhanced status code: class.subject.detail ("5.1.1").
class TIdSMTPEnhancedCode
{
public:
    int StatusClass() const { return FStatusClass; }
    // 2, 4 or 5; anything else raises EIdSMTPReplyInvalidClass.
    void SetStatusClass(int aValue);
    int Subject = 0;
    int Details = 0;

    bool Available() const { return FAvailable; }
    // Setting it true resets the code to 2.0.0.
    void SetAvailable(bool aValue);

    // Empty when not available.
    std::string ReplyAsStr() const;
    // Empty: unavailable; else the first word must be class.subject.detail (EIdSMTPReplyInvalidReplyString).
    void SetReplyAsStr(const std::string& aValue);
    // The first word of aText is a valid code.
    static bool IsValidReplyCode(const std::string& aText);

    bool operator==(const TIdSMTPEnhancedCode&) const = default;

private:
    int FStatusClass = 2;
    bool FAvailable = false;
};

// One SMTP reply: the numeric code, the text of each line and the enhanced code.
class TIdReplySMTP
{
public:
    int Code = 0;
    std::vector<std::string> Text;
    TIdSMTPEnhancedCode EnhancedCode;

    // Fills the reply from the lines of one reply.
    void SetFormattedReply(const std::vector<std::string>& aLines);
    // The reply as it would travel.
    std::vector<std::string> FormattedReply() const;
    // True when aLine is the last line of a reply ("250 ..." rather than "250-...").
    static bool IsLastLine(const std::string& aLine);
    // The text lines joined by line breaks.
    std::string TextString() const;
};

// A command got an unexpected reply: its code, the server's text and enhanced code.
class EIdSMTPReplyError : public EIdSMTPException
{
public:
    EIdSMTPReplyError(int aErrorCode, const TIdSMTPEnhancedCode& aEnhancedCode, const std::string& aText)
        : EIdSMTPException(aText), ErrorCode(aErrorCode), EnhancedCode(aEnhancedCode)
    {
    }
    int ErrorCode;
    TIdSMTPEnhancedCode EnhancedCode;
};

// The server refused the credentials (the text is the server's; the credentials are never in it).
class EIdSMTPAuthenticationError : public EIdSMTPReplyError
{
public:
    using EIdSMTPReplyError::EIdSMTPReplyError;
};

// A recipient the server refused, with its reply.
struct TIdSMTPFailedRecipient
{
    std::string Address;
    int Code = 0;
    TIdSMTPEnhancedCode EnhancedCode;
    std::string Text;
};

// Every recipient was refused: the last refusal's code and text, and all of them.
class EIdSMTPAllRecipientsRefused : public EIdSMTPReplyError
{
public:
    EIdSMTPAllRecipientsRefused(int aErrorCode, const TIdSMTPEnhancedCode& aEnhancedCode,
                                const std::string& aText, std::vector<TIdSMTPFailedRecipient> aRefused)
        : EIdSMTPReplyError(aErrorCode, aEnhancedCode, aText), Refused(std::move(aRefused))
    {
    }
    std::vector<TIdSMTPFailedRecipient> Refused;
};

// The SMTP session (RFC 5321) with EHLO, pipelining and enhanced status codes, on top of the message
// client, which writes the message itself. The message data is streamed to the connection with the
// line ends made CR LF, the dots stuffed and any Bcc header left out: Bcc recipients only ever appear
// in the envelope.
class TIdSMTPBase : public TIdExplicitTLSClient, public TIdMessageClient
{
public:
    static constexpr uint16_t DefaultPort = 25;
    static constexpr uint16_t DefaultImplicitTLSPort = 465;

    // Asked for each refused recipient; aContinue starts true (the mail still goes to the accepted
    // recipients); a handler that sets it false stops the delivery with the refusal's error.
    using TIdSMTPFailedRecipientEvent =
        std::function<void(TIdSMTPBase& aSender, const std::string& aAddress, bool& aContinue,
                           const std::string& aReplyText, int aReplyCode)>;

    TIdSMTPBase();
    ~TIdSMTPBase() override;

    std::string Username;
    std::string Password;
    // The "X-Mailer" header of every sent message; empty removes it.
    std::string MailAgent;
    // The EHLO/HELO name; empty: the local host name.
    std::string HeloName;
    bool UseVerp = false;
    std::string VerpDelims;
    TIdSMTPFailedRecipientEvent OnFailedRecipient;
    // RSET before every mail sent step by step. Off: only when the last mail may have left a
    // transaction open, which saves a round trip per mail on a session that sends many.
    bool ResetBeforeEachMail = true;

    bool PipeLine() const { return FPipeline; }
    // True also sets UseEhlo.
    void SetPipeLine(bool aValue);
    bool UseEhlo() const { return FUseEhlo; }
    virtual void SetUseEhlo(bool aValue);

    const TIdReplySMTP& LastCmdResult() const { return FLastCmdResult; }
    // The recipients the server refused during the last delivery, with its replies.
    const std::vector<TIdSMTPFailedRecipient>& FailedRecipients() const { return FFailedRecipients; }

    // A capability line equal to "STARTTLS" (ignoring case).
    bool SupportsTLS() const override;

    // Envelope from aFrom to aRecipients, then the message data.
    virtual void DeliverMessage(TIdMessage& aMsg, const std::string& aFrom,
                                const TIdEMailAddressList& aRecipients);
    // To, Cc and Bcc of the message; from its Sender, else its From address.
    virtual void Send(TIdMessage& aMsg);
    virtual void Send(TIdMessage& aMsg, const TIdEMailAddressList& aRecipients);
    virtual void Send(TIdMessage& aMsg, const std::string& aFrom);
    virtual void Send(TIdMessage& aMsg, const TIdEMailAddressList& aRecipients, const std::string& aFrom);

    // One command and its reply; a code outside aExpected (when given) raises EIdSMTPReplyError.
    // The command is never quoted in an error: it may hold a credential.
    const TIdReplySMTP& SendCmd(const std::string& aCommand, const std::vector<int>& aExpected = {});

protected:
    // EHLO (HELO when it fails or UseEhlo is off), filling Capabilities.
    void SendGreeting();
    void GetResponse();
    [[noreturn]] void RaiseReplyError(const TIdReplySMTP& aReply) const;
    // aText with the password (plain or as AUTH sent it) replaced by asterisks.
    std::string MaskSecrets(std::string aText) const;
    // A command that carries a credential: its reply is kept with the credential masked.
    const TIdReplySMTP& SendSecretCmd(const std::string& aCommand);
    // The envelope and the data; aWriteData writes the message (unstuffed) to the writer it gets.
    void DeliverData(const std::string& aFrom, const std::vector<std::string>& aRecipients,
                     const std::function<void(IByteWriter&)>& aWriteData);
    bool HasCapability(const std::string& aName) const;
    // Raises when the TLS mode asks for TLS and the connection is not under it.
    void CheckTLSIsUp() const;

private:
    std::string MailFromCommand(const std::string& aFrom) const;
    void SendStepByStep(const std::string& aFrom, const std::vector<std::string>& aRecipients,
                        const std::function<void(IByteWriter&)>& aWriteData);
    void SendPipelined(const std::string& aFrom, const std::vector<std::string>& aRecipients,
                       const std::function<void(IByteWriter&)>& aWriteData);
    // A refused recipient: recorded, the handler asked; false when delivery must stop.
    bool RecipientRefused(const std::string& aAddress);
    void WriteData(const std::function<void(IByteWriter&)>& aWriteData);
    void ResetQuietly();

    bool FPipeline = false;
    bool FUseEhlo = true;
    // No mail transaction open: just greeted, or the last mail's data was taken.
    bool FTransactionClosed = false;
    bool FMaskReply = false;
    TIdReplySMTP FLastCmdResult;
    std::vector<TIdSMTPFailedRecipient> FFailedRecipients;
};

enum TIdSMTPAuthenticationType
{
    satNone,
    satDefault, // AUTH LOGIN, or AUTH PLAIN when the server offers no LOGIN
    satSASL,    // the assigned SASL mechanisms
};

class TIdSMTP : public TIdSMTPBase, private IIdSASLCommandPeer
{
public:
    TIdSMTP();
    ~TIdSMTP() override;

    TIdSMTPAuthenticationType AuthType = satDefault;
    // With satDefault: use AUTH LOGIN only when the server lists it (else AUTH PLAIN when listed).
    bool ValidateAuthLoginCapability = true;
    TIdSASLEntries& SASLMechanisms() { return FSASLMechanisms; }
    bool DidAuthenticate() const { return FDidAuthenticate; }

    // Greeting (220) and EHLO/HELO; implicit TLS negotiates first. A failure closes without QUIT.
    void Connect() override;
    // QUIT (expecting 221) when aNotifyPeer, then the connection closes in any case.
    void Disconnect(bool aNotifyPeer);
    void Disconnect() override { Disconnect(true); }

    // STARTTLS when the mode asks for it, then the login. True when authenticated; false when no
    // credentials are set or the server offers no usable method (nothing is sent then). Refused
    // credentials raise EIdSMTPAuthenticationError.
    virtual bool Authenticate();
    // "EXPN name" / "VRFY name" (250 or 251); Verify gives the first reply line.
    virtual std::string Expand(const std::string& aUserName);
    virtual std::string Verify(const std::string& aUserName);

    void SetUseTLS(TIdUseTLS aValue) override;
    void SetUseEhlo(bool aValue) override;

    // Authenticates, sets X-Mailer, then the base delivery.
    void DeliverMessage(TIdMessage& aMsg, const std::string& aFrom,
                        const TIdEMailAddressList& aRecipients) override;
    // A stored raw message (plain RFC 5322 text, as TIdMessage::SaveToStream writes it) sent as it
    // stands, streamed. Bcc headers are left out.
    void DeliverRaw(std::istream& aData, const std::string& aFrom, const TIdEMailAddressList& aRecipients);

    // One plain message to aHost on the default port.
    static void QuickSend(const std::string& aHost, const std::string& aSubject, const std::string& aText,
                          const std::string& aFrom, const std::string& aTo);
    static void QuickSend(const std::string& aHost, const std::string& aSubject, const std::string& aText,
                          const std::string& aFrom, const std::string& aTo, const std::string& aContentType,
                          const std::string& aCharSet, const std::string& aContentTransferEncoding);

private:
    // STARTTLS on a plain connection when the mode asks for it; EHLO again after it.
    void StartTLSUpgrade();
    bool AuthenticateDefault();

    Reply SendSASLCommand(const std::string& aLine) override;
    [[noreturn]] void RaiseSASLReplyError(const Reply& aReply) override;

    bool FDidAuthenticate = false;
    TIdSASLEntries FSASLMechanisms;
};
