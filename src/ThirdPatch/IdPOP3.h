#pragma once

#include "Platform/LineIO.h"
#include "ThirdPatch/ExplicitTLSClient.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/MessageClient.h"
#include "ThirdPatch/Sasl.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class EIdPOP3Exception : public EIdException
{
public:
    explicit EIdPOP3Exception(const std::string& aMessage) : EIdException(aMessage) {}
};

class EIdDoesNotSupportAPOP : public EIdPOP3Exception
{
public:
    EIdDoesNotSupportAPOP() : EIdPOP3Exception("Server do not support APOP (no timestamp)") {}
};

// A mail announced larger than the client takes: it is not asked for, the session goes on.
class EIdPOP3MailTooLarge : public EIdPOP3Exception
{
public:
    explicit EIdPOP3MailTooLarge(const std::string& aMessage) : EIdPOP3Exception(aMessage) {}
};

class EIdPOP3ReplyInvalidEnhancedCode : public EIdPOP3Exception
{
public:
    explicit EIdPOP3ReplyInvalidEnhancedCode(const std::string& aValue)
        : EIdPOP3Exception("Invalid Enhanced Code: " + aValue)
    {
    }
};

// A command failed: the reply's code, its response code in brackets (RFC 2449/3206) and its text.
class EIdReplyPOP3Error : public EIdPOP3Exception
{
public:
    EIdReplyPOP3Error(std::string aErrorCode, std::string aEnhancedCode, const std::string& aText)
        : EIdPOP3Exception(aText), ErrorCode(std::move(aErrorCode)), EnhancedCode(std::move(aEnhancedCode))
    {
    }
    std::string ErrorCode;
    std::string EnhancedCode;
};

// One server reply: "+OK", "-ERR" or "+" (a SASL continuation), its text lines and, for "-ERR",
// a response code such as "[IN-USE]".
class TIdReplyPOP3
{
public:
    static constexpr const char* OK = "+OK";
    static constexpr const char* ERR = "-ERR";
    static constexpr const char* CONTINUE = "+";

    std::string Code;
    std::vector<std::string> Text;

    const std::string& EnhancedCode() const { return FEnhancedCode; }
    // Upper-cased, brackets added; anything but a known code raises EIdPOP3ReplyInvalidEnhancedCode.
    void SetEnhancedCode(const std::string& aValue);

    // Fills the reply from the lines of one reply.
    void SetFormattedReply(const std::vector<std::string>& aLines);
    // The reply as it would travel.
    std::vector<std::string> FormattedReply() const;
    // True when aLine is the last line of a reply.
    static bool IsLastLine(const std::string& aLine);
    // The text lines joined by line breaks (the error text).
    std::string TextString() const;
    bool IsOK() const { return Code == OK; }

private:
    std::string FEnhancedCode;
};

// How much a server may send in answer to one command; past a limit the session ends with an error
// (ENetworkLimit), so a hostile server cannot make the memory grow without end.
struct TIdPOP3Limits
{
    // A status reply ("+OK ..." and its continuation lines).
    std::size_t ReplyLines = 1000;
    std::size_t ReplyBytes = 1024 * 1024;
    // The listings of UIDL and LIST: a line per message.
    std::size_t ListingLines = 1000000;
    std::size_t ListingBytes = 64 * 1024 * 1024;
    // The capability list and a header read with TOP.
    std::size_t HeaderLines = 10000;
    std::size_t HeaderBytes = 1024 * 1024;
};

enum TIdPOP3AuthenticationType
{
    patUserPass,
    patAPOP,
    patSASL,
};

// One POP3 session (RFC 1939 with CAPA and response codes from RFC 2449, STLS from RFC 2595, APOP).
// One function per command; a command that gets an unexpected reply raises EIdReplyPOP3Error with
// the server's text (the commands that report "-ERR" as false say so). The message client parses
// what Retrieve and RetrieveHeader read.
class TIdPOP3 : public TIdExplicitTLSClient, public TIdMessageClient, private IIdSASLCommandPeer
{
public:
    static constexpr uint16_t DefaultPort = 110;
    static constexpr uint16_t DefaultImplicitTLSPort = 995;

    TIdPOP3();
    ~TIdPOP3() override;

    std::string Username;
    std::string Password;
    TIdPOP3AuthenticationType AuthType = patUserPass;
    bool AutoLogin = true;
    TIdPOP3Limits Limits;
    // The largest mail RETR takes; a mail announced larger is not asked for.
    static constexpr int64_t DefaultMaxMailSize = 256 * 1024 * 1024;
    int64_t MaxMailSize = DefaultMaxMailSize;
    // A transfer's deadline: CommandTimeoutMs plus the time the most it may bring takes at this
    // rate (bytes per second).
    int64_t MinTransferRate = 32 * 1024;

    const std::string& APOPToken() const { return FAPOPToken; }
    bool HasAPOP() const { return FHasAPOP; }
    bool HasCAPA() const { return FHasCAPA; }
    TIdSASLEntries& SASLMechanisms() { return FSASLMechanisms; }
    const TIdReplyPOP3& LastCmdResult() const { return FLastCmdResult; }

    // A capability line equal to "STLS" (ignoring case).
    bool SupportsTLS() const override;

    // Greeting, CAPA and (with AutoLogin) the login; a failure closes the connection without QUIT.
    void Connect() override;
    // STLS when the mode asks for it, then USER/PASS, APOP or AUTH.
    virtual void Login();
    // QUIT (expecting "+OK") when aNotifyPeer, then the connection closes in any case.
    void Disconnect(bool aNotifyPeer);
    void Disconnect() override { Disconnect(true); }

    bool CAPA();
    int CheckMessages();
    int64_t RetrieveMsgSize(int aMsgNum);
    int64_t RetrieveMailBoxSize();
    // "LIST": every message's size by its number, in one exchange; false when refused.
    bool RetrieveMsgSizes(std::map<int, int64_t>& aDest);
    // All messages: the "number uid" lines; one message: the reply text ("number uid").
    bool UIDL(std::vector<std::string>& aDest, int aMsgNum = -1);
    // "TOP n 0": the header block, byte for byte with the dot stuffing undone.
    bool RetrieveHeader(int aMsgNum, IByteWriter& aDest);
    // "TOP n 0" into a cleared message: its header lines, processed.
    bool RetrieveHeader(int aMsgNum, TIdMessage& aMsg);
    // "RETR n" into a cleared message: headers and body parsed.
    bool Retrieve(int aMsgNum, TIdMessage& aMsg);
    bool Top(int aMsgNum, std::vector<std::string>& aDest, int aMaxLines);
    bool Top(int aMsgNum, IByteWriter& aDest, int aMaxLines);
    // RETR captured byte for byte (dot stuffing undone); streamed, never held whole. aAnnouncedSize
    // (from LIST, -1 when unknown) bounds the transfer too: a mail far larger than announced ends
    // the session, one announced above MaxMailSize is refused before RETR is sent.
    bool RetrieveRaw(int aMsgNum, std::vector<std::string>& aDest, int64_t aAnnouncedSize = -1);
    bool RetrieveRaw(int aMsgNum, IByteWriter& aDest, int64_t aAnnouncedSize = -1);
    // Into a file; the file exists only when the whole message arrived.
    bool RetrieveRaw(int aMsgNum, const std::filesystem::path& aFile, int64_t aAnnouncedSize = -1);
    // Raises EIdPOP3MailTooLarge when a mail of that announced size is above MaxMailSize.
    void CheckMailSize(int aMsgNum, int64_t aAnnouncedSize) const;
    bool Delete(int aMsgNum);
    bool Reset();
    void KeepAlive();

    // One command and its reply; a reply code outside aExpected (when given) raises EIdReplyPOP3Error.
    const TIdReplyPOP3& SendCmd(const std::string& aCommand, const std::vector<std::string>& aExpected = {});

    // A capability line equal to "PIPELINING": commands may go out before the replies to earlier ones.
    bool SupportsPipelining() const;
    // Pipelining: the command goes out now, its reply is read later, in order, by one of the
    // Receive calls below.
    void SendCmdAhead(const std::string& aCommand);
    // The reply to a "TOP n 0" sent ahead: the header into a cleared message; a refusal raises
    // EIdReplyPOP3Error, as RetrieveHeader does.
    void ReceiveHeader(TIdMessage& aMsg);
    // The reply to a "RETR n" sent ahead, byte for byte into aDest; false when refused.
    bool ReceiveRaw(IByteWriter& aDest, int64_t aAnnouncedSize = -1);

private:
    void GetResponse();
    void ReadResponse();
    // The data after a "+OK", bounded by aLines lines and aBytes bytes (aWhat names it in the error;
    // aBytesText, when given, is the error past aBytes).
    void ReceiveDotBlock(IByteWriter& aDest, const std::string& aWhat, std::size_t aLines, std::size_t aBytes,
                         const std::string& aBytesText = {});
    void ReceiveMail(IByteWriter& aDest, int64_t aAnnouncedSize);
    int64_t TransferTimeMs(std::size_t aBytes) const;
    [[noreturn]] void RaiseReplyError(const TIdReplyPOP3& aReply) const;
    // aText with the password (plain or as AUTH sent it) replaced by asterisks.
    std::string MaskSecrets(std::string aText) const;
    // A command that carries a credential: its reply is kept with the credential masked.
    const TIdReplyPOP3& SendSecretCmd(const std::string& aCommand,
                                      const std::vector<std::string>& aExpected = {});
    void CaptureLines(std::vector<std::string>& aDest, const std::string& aWhat, std::size_t aLines,
                      std::size_t aBytes);
    bool CaptureInto(const std::string& aCommand, IByteWriter& aDest, const std::string& aWhat,
                     std::size_t aLines, std::size_t aBytes);
    void ReadMessage(TIdMessage& aMsg, bool aHeaderOnly, const std::string& aWhat, std::size_t aLines,
                     std::size_t aBytes);
    void StartTLSUpgrade();
    void LoginUserPass();
    void LoginAPOP();

    Reply SendSASLCommand(const std::string& aLine) override;
    [[noreturn]] void RaiseSASLReplyError(const Reply& aReply) override;

    std::string FAPOPToken;
    bool FHasAPOP = false;
    bool FHasCAPA = false;
    bool FMaskReply = false;
    TIdSASLEntries FSASLMechanisms;
    TIdReplyPOP3 FLastCmdResult;
};
