/*
 * Speaks the client side of SMTP: it reads numbered replies, negotiates extensions and TLS, logs
 * in, and hands over a mail as envelope plus data. The Send overloads collect sender and
 * recipients and go through DeliverMessage to DeliverData, which picks the pipelined or the
 * step-by-step exchange. Replies pass through GetResponse into FLastCmdResult, which the next
 * reply overwrites, so code that needs an earlier one copies it. FTransactionClosed remembers
 * whether a mail may be half open on the server. Connect comes first; login waits until the first
 * delivery, because STARTTLS replaces the capabilities that login and pipelining depend on.
 */
#include "ThirdPatch/IdSMTP.h"

#include "Core/Log.h"
#include "Platform/Exceptions.h"
#include "Platform/StreamIO.h"
#include "Platform/TcpConnection.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailText.h"
#include "ThirdPatch/SaslMechanisms.h"
#include "ThirdPatch/SmtpDataWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <optional>

using textutil::SameText;

namespace {

// A reply of more lines or bytes than this is not an SMTP reply: the session ends rather than
// the memory growing.
constexpr std::size_t MaxReplyLines = 1000;
constexpr std::size_t MaxReplyBytes = 1024 * 1024;
// How much of an unreadable reply line is quoted in the error.
constexpr std::size_t MaxQuotedLine = 200;

// Compares against '0' to '9' directly, so neither the locale nor a negative char value matters.
// Empty text is false, which lets callers pass the result to std::stoi without a further check.
bool AllDigits(std::string_view aText)
{
    return !aText.empty() &&
           std::all_of(aText.begin(), aText.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Without a space find gives npos and the whole text is the word; a leading space gives an empty
// word.
std::string FirstWord(const std::string& aText)
{
    return aText.substr(0, aText.find(' '));
}

// "2.1.5" into its three numbers; false when it is not such a code.
bool SplitEnhancedCode(const std::string& aWord, int& aClass, int& aSubject, int& aDetails)
{
    std::size_t first = aWord.find('.');
    std::size_t second = first == std::string::npos ? std::string::npos : aWord.find('.', first + 1);
    if (second == std::string::npos)
        return false;
    std::string classText = aWord.substr(0, first);
    std::string subject = aWord.substr(first + 1, second - first - 1);
    std::string details = aWord.substr(second + 1);
    // The limit of three digits also keeps std::stoi below within range: "5.7.1000" is turned down
    // here rather than converted.
    if (classText.size() != 1 || !AllDigits(classText) || !AllDigits(subject) || !AllDigits(details) ||
        subject.size() > 3 || details.size() > 3)
        return false;
    aClass = classText[0] - '0';
    // A class such as 3 is refused after aClass has been written, so the outputs mean something
    // only when the result is true.
    if (aClass != 2 && aClass != 4 && aClass != 5)
        return false;
    aSubject = std::stoi(subject);
    aDetails = std::stoi(details);
    return true;
}

// Clamps at zero and then cuts the text, not the value: 1234 becomes "123" and -5 becomes "0", so
// the written code keeps a form SplitEnhancedCode accepts.
std::string UpToThreeDigits(int aValue)
{
    std::string text = std::to_string(aValue < 0 ? 0 : aValue);
    return text.substr(0, 3);
}

std::string LocalHostName()
{
    // The zeroed array and the size less one keep a terminator at the end even when the system
    // truncates a long name.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    return "localhost";
}

// An address goes into the envelope between angle brackets: it may not break out of them or the line.
void CheckEnvelopeAddress(const std::string& aAddress)
{
    // SendPipelined writes its batch without going through SendCmd and its line break test, so for
    // the addresses this check is what keeps one command per line there. The error text shows
    // breaks as spaces to stay on one line.
    if (aAddress.find_first_of("\r\n<>") != std::string::npos)
        throw EIdSMTPException("The address \"" +
                               textutil::ReplaceAll(textutil::ReplaceAll(aAddress, "\r", " "), "\n", " ") +
                               "\" cannot be used in the envelope.");
}

} // namespace

// ---------------------------------------------------------------- TIdSMTPEnhancedCode

void TIdSMTPEnhancedCode::SetStatusClass(int aValue)
{
    if (aValue != 2 && aValue != 4 && aValue != 5)
        throw EIdSMTPReplyInvalidClass();
    FStatusClass = aValue;
}

// Switching from off to on starts at "2.0.0"; switching on again keeps the numbers already set.
// Switching off leaves them in place, but ReplyAsStr then returns empty text.
void TIdSMTPEnhancedCode::SetAvailable(bool aValue)
{
    if (aValue && !FAvailable) {
        FStatusClass = 2;
        Subject = 0;
        Details = 0;
    }
    FAvailable = aValue;
}

std::string TIdSMTPEnhancedCode::ReplyAsStr() const
{
    if (!FAvailable)
        return {};
    return std::to_string(FStatusClass) + "." + UpToThreeDigits(Subject) + "." + UpToThreeDigits(Details);
}

// Looks at the first word alone, so "2.1.5 Ok" is valid; the text after the code plays no part.
bool TIdSMTPEnhancedCode::IsValidReplyCode(const std::string& aText)
{
    int statusClass, subject, details;
    return SplitEnhancedCode(FirstWord(aText), statusClass, subject, details);
}

// Empty text means "no code" and is not an error. The fields are assigned after the split has
// succeeded, so a text that raises leaves the object as it was.
void TIdSMTPEnhancedCode::SetReplyAsStr(const std::string& aValue)
{
    if (aValue.empty()) {
        FAvailable = false;
        return;
    }
    int statusClass, subject, details;
    if (!SplitEnhancedCode(FirstWord(aValue), statusClass, subject, details))
        throw EIdSMTPReplyInvalidReplyString();
    FAvailable = true;
    FStatusClass = statusClass;
    Subject = subject;
    Details = details;
}

// ---------------------------------------------------------------- TIdReplySMTP

bool TIdReplySMTP::IsLastLine(const std::string& aLine)
{
    // The fourth character decides: "250-SIZE" continues, "250 OK" ends the reply, and a bare
    // "250" ends it too.
    return aLine.size() < 4 || aLine[3] != '-';
}

// Parses what FormattedReply writes. A first line without a three-digit code leaves Code at 0, and
// no lines at all give an empty reply.
void TIdReplySMTP::SetFormattedReply(const std::vector<std::string>& aLines)
{
    Code = 0;
    Text.clear();
    EnhancedCode = TIdSMTPEnhancedCode();
    if (aLines.empty())
        return;
    // Four characters are taken to cover both forms: "250 " is trimmed to "250", while "250-"
    // keeps its dash and is cut to three below.
    std::string code = textutil::Trim(aLines.front().substr(0, 4));
    if (code.size() == 4 && code[3] == '-')
        code.resize(3);
    if (code.size() == 3 && AllDigits(code))
        Code = std::stoi(code);
    for (const std::string& line : aLines) {
        std::string text = line.size() > 4 ? line.substr(4) : std::string();
        // The code is lifted out when more text follows it: "250 2.1.5 Ok" gives 2.1.5 and "Ok",
        // while "250 2.1.5" keeps "2.1.5" as its text. When several lines carry a code, the last
        // one stays.
        if (TIdSMTPEnhancedCode::IsValidReplyCode(text) && text.find(' ') != std::string::npos) {
            EnhancedCode.SetReplyAsStr(FirstWord(text));
            text.erase(0, text.find(' ') + 1);
        }
        Text.push_back(std::move(text));
    }
}

std::vector<std::string> TIdReplySMTP::FormattedReply() const
{
    std::vector<std::string> lines;
    // An empty reply still needs one line to carry its code, hence the single empty text.
    std::vector<std::string> text = Text.empty() ? std::vector<std::string>{""} : Text;
    std::string code = std::to_string(Code);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A dash marks every line but the last, the form IsLastLine reads: two texts under 250
        // give "250-a" and "250 b".
        std::string line = code + (i + 1 < text.size() ? "-" : " ");
        if (EnhancedCode.Available())
            line += EnhancedCode.ReplyAsStr() + " ";
        lines.push_back(line + text[i]);
    }
    return lines;
}

std::string TIdReplySMTP::TextString() const
{
    return textutil::JoinLines(Text, "\n");
}

// ---------------------------------------------------------------- TIdSMTPBase

TIdSMTPBase::TIdSMTPBase() : TIdExplicitTLSClient(DefaultPort, DefaultImplicitTLSPort) {}

TIdSMTPBase::~TIdSMTPBase()
{
    CloseConnection();
}

// Pipelining is announced in the EHLO answer, so switching it on forces EHLO; SetUseEhlo keeps the
// same rule from the other side by switching pipelining off.
void TIdSMTPBase::SetPipeLine(bool aValue)
{
    FPipeline = aValue;
    if (aValue)
        FUseEhlo = true;
}

void TIdSMTPBase::SetUseEhlo(bool aValue)
{
    FUseEhlo = aValue;
    if (!aValue)
        FPipeline = false;
}

// Compares the whole line ignoring case, so it suits extensions without parameters: "SIZE 1000"
// does not match "SIZE".
bool TIdSMTPBase::HasCapability(const std::string& aName) const
{
    return std::any_of(Capabilities().begin(), Capabilities().end(),
                       [&](const std::string& line) { return SameText(line, aName); });
}

bool TIdSMTPBase::SupportsTLS() const
{
    return HasCapability("STARTTLS");
}

std::string TIdSMTPBase::MaskSecrets(std::string aText) const
{
    // A server that echoes what it got must not put the password into an error text, neither as
    // it stands nor in the base64 forms AUTH LOGIN and AUTH PLAIN send it in.
    return mailtext::MaskSecrets(std::move(aText), SaslCredentialForms(Username, Password));
}

const TIdReplySMTP& TIdSMTPBase::SendSecretCmd(const std::string& aCommand)
{
    FMaskReply = true;
    // The destructor clears the flag on a thrown error too; left set, it would have the replies to
    // later, harmless commands masked as well.
    struct TReset
    {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FMaskReply};
    return SendCmd(aCommand);
}

void TIdSMTPBase::RaiseReplyError(const TIdReplySMTP& aReply) const
{
    throw EIdSMTPReplyError(aReply.Code, aReply.EnhancedCode, MaskSecrets(aReply.TextString()));
}

// Reads one whole reply, line by line, into FLastCmdResult without judging its code; that is left
// to the callers. It is also used alone where no command precedes the reply: the server's
// greeting, the end of the data and pipelined commands.
void TIdSMTPBase::GetResponse()
{
    std::vector<std::string> lines;
    try {
        TTcpConnection& connection = Connection();
        TTcpDeadline deadline(connection, CommandTimeoutMs);
        std::size_t bytes = 0;
        for (;;) {
            if (lines.size() >= MaxReplyLines)
                throw ENetworkLimit("The server's reply exceeds " + std::to_string(MaxReplyLines) +
                                    " lines.");
            try {
                // Each line gets what is left of the byte budget, so the limit holds for the reply
                // as a whole and not per line.
                lines.push_back(connection.ExpectLine(MaxReplyBytes - bytes));
            } catch (const ENetworkLimit&) {
                throw ENetworkLimit("The server's reply exceeds " + std::to_string(MaxReplyBytes) +
                                    " bytes.");
            }
            // The 2 stands for the line break. Without the cap a line of 1048575 bytes would bring
            // the count to 1048577, and the subtraction in the next round would wrap to a huge
            // limit.
            bytes = std::min(MaxReplyBytes, bytes + lines.back().size() + 2);
            const std::string& line = lines.back();
            // Accepts "250", "250 text" and "250-text". The check comes before IsLastLine, which
            // would take a short or garbled line for the end of the reply.
            if (line.size() < 3 || !AllDigits(std::string_view(line).substr(0, 3)) ||
                (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                throw EIdSMTPException("The server's reply is not SMTP: \"" + line.substr(0, MaxQuotedLine) +
                                       "\"");
            if (TIdReplySMTP::IsLastLine(line))
                break;
        }
    } catch (...) {
        // Whatever came, the session is out of step with it.
        CloseConnection();
        throw;
    }
    FLastCmdResult.SetFormattedReply(lines);
    // The reply to a credential is kept as the last reply, which logs and error texts quote.
    if (FMaskReply)
        for (std::string& text : FLastCmdResult.Text)
            text = MaskSecrets(std::move(text));
}

// The result refers to FLastCmdResult and changes with the next command. An empty aExpected
// accepts any code and leaves the decision to the caller. An unexpected code raises but keeps the
// connection open, since command and reply are still in step.
const TIdReplySMTP& TIdSMTPBase::SendCmd(const std::string& aCommand, const std::vector<int>& aExpected)
{
    // A line break inside an argument would smuggle in a second command.
    if (aCommand.find_first_of("\r\n") != std::string::npos)
        throw EIdSMTPException("An SMTP command argument may not contain a line break.");
    try {
        // GetResponse closes the connection on its own failures; the handler below is needed for a
        // failed write, after which it is unknown how much of the command went out.
        Connection().Write(aCommand + "\r\n");
        GetResponse();
    } catch (const ENetworkError&) {
        CloseConnection();
        throw;
    }
    if (!aExpected.empty() &&
        std::find(aExpected.begin(), aExpected.end(), FLastCmdResult.Code) == aExpected.end())
        RaiseReplyError(FLastCmdResult);
    return FLastCmdResult;
}

// Runs after connecting and again after the TLS handshake, since the server may offer other
// extensions once encrypted. A refused EHLO falls back to HELO, which leaves the capability list
// empty and so rules out STARTTLS and pipelining.
void TIdSMTPBase::SendGreeting()
{
    Capabilities().clear();
    FTransactionClosed = true;
    std::string name = HeloName.empty() ? LocalHostName() : HeloName;
    if (FUseEhlo && SendCmd("EHLO " + name).Code == 250) {
        // The first line is the server's greeting, the others its extensions.
        Capabilities().assign(FLastCmdResult.Text.begin() + 1, FLastCmdResult.Text.end());
        return;
    }
    SendCmd("HELO " + name, {250});
}

// With UseVerp and "-=" as VerpDelims the command ends in " VERP=-=", or " XVERP=-=" when the
// server does not list VERP. An empty aFrom gives "<>", the null sender.
std::string TIdSMTPBase::MailFromCommand(const std::string& aFrom) const
{
    std::string command = "MAIL FROM: <" + aFrom + ">";
    if (UseVerp) {
        command += HasCapability("VERP") ? " VERP" : " XVERP";
        if (!VerpDelims.empty())
            command += "=" + VerpDelims;
    }
    return command;
}

// Clears a half-open transaction so the connection can take another mail. If RSET fails or gets
// another code, the flag stays false and SendStepByStep sends RSET again before its next mail.
void TIdSMTPBase::ResetQuietly()
{
    try {
        if (Connected() && SendCmd("RSET").Code == 250)
            FTransactionClosed = true;
    } catch (...) {
        // The error that led here is the one to report.
        TLog::Caught(lolDebug, "RSET after a failure");
    }
}

// Records the refusal before asking the handler, so the list is complete even if the handler stops
// the mail. Without a handler the answer is to go on with the other recipients.
bool TIdSMTPBase::RecipientRefused(const std::string& aAddress)
{
    FFailedRecipients.push_back(
        {aAddress, FLastCmdResult.Code, FLastCmdResult.EnhancedCode, FLastCmdResult.TextString()});
    bool goOn = true;
    if (OnFailedRecipient)
        OnFailedRecipient(*this, aAddress, goOn, FLastCmdResult.TextString(), FLastCmdResult.Code);
    return goOn;
}

// Expects the server to have answered DATA with 354. A final reply other than 250 raises with the
// connection open, because the exchange is complete by then; an exception before that closes it.
void TIdSMTPBase::WriteData(const std::function<void(IByteWriter&)>& aWriteData)
{
    try {
        TSmtpDataWriter data(Connection());
        aWriteData(data);
        // The data ends with its "." line; the reply to it tells whether the mail was taken.
        data.Finish();
        GetResponse();
    } catch (...) {
        // Half a message is on the line: only closing ends it without delivering it.
        CloseConnection();
        throw;
    }
    if (FLastCmdResult.Code != 250)
        RaiseReplyError(FLastCmdResult);
    FTransactionClosed = true;
}

void TIdSMTPBase::SendStepByStep(const std::string& aFrom, const std::vector<std::string>& aRecipients,
                                 const std::function<void(IByteWriter&)>& aWriteData)
{
    // The reply to this RSET is not checked. It is skipped when the previous mail ended properly
    // and no reset is asked for.
    if (ResetBeforeEachMail || !FTransactionClosed)
        SendCmd("RSET");
    FTransactionClosed = false;
    // MAIL stands outside the try block: if it is refused, FTransactionClosed is still false and
    // the next mail starts with RSET.
    SendCmd(MailFromCommand(aFrom), {250});
    try {
        for (const std::string& recipient : aRecipients) {
            if (SendCmd("RCPT TO:<" + recipient + ">").Code == 250 || FLastCmdResult.Code == 251)
                continue;
            if (!RecipientRefused(recipient))
                RaiseReplyError(FLastCmdResult);
        }
        // DeliverData clears the list beforehand and rejects an empty recipient list, so equal
        // counts mean that no recipient was accepted and back() is valid. With three recipients
        // and one refusal the mail goes to the other two.
        if (FFailedRecipients.size() == aRecipients.size()) {
            const TIdSMTPFailedRecipient& last = FFailedRecipients.back();
            throw EIdSMTPAllRecipientsRefused(last.Code, last.EnhancedCode, last.Text, FFailedRecipients);
        }
        SendCmd("DATA", {354});
        WriteData(aWriteData);
    } catch (const EIdSMTPReplyError&) {
        ResetQuietly();
        throw;
    }
}

void TIdSMTPBase::SendPipelined(const std::string& aFrom, const std::vector<std::string>& aRecipients,
                                const std::function<void(IByteWriter&)>& aWriteData)
{
    FTransactionClosed = false;
    // Commands up to DATA go out in one write, saving a round trip for each. Replies are then read
    // in the same order: RSET, MAIL, one per recipient, DATA. A command added here needs its own
    // next() below.
    std::string batch = "RSET\r\n" + MailFromCommand(aFrom) + "\r\n";
    for (const std::string& recipient : aRecipients)
        batch += "RCPT TO:<" + recipient + ">\r\n";
    batch += "DATA\r\n";
    auto next = [this]() {
        try {
            GetResponse();
        } catch (const ENetworkError&) {
            CloseConnection();
            throw;
        }
        return FLastCmdResult.Code;
    };
    try {
        Connection().Write(batch);
    } catch (const ENetworkError&) {
        CloseConnection();
        throw;
    }

    // Every reply is read, so the session stays in step; the first unexpected one is kept.
    std::optional<TIdReplySMTP> error;
    auto keep = [&]() {
        // Copies the reply, as the following next() overwrites FLastCmdResult. Later failures are
        // often mere consequences of the first, so they do not replace it.
        if (!error)
            error = FLastCmdResult;
    };
    next(); // RSET: any reply will do
    bool mailOk = next() == 250;
    if (!mailOk)
        keep();
    for (const std::string& recipient : aRecipients) {
        int code = next();
        // After a refused MAIL every RCPT fails for that reason, not for the recipient.
        if (code == 250 || code == 251 || !mailOk)
            continue;
        if (!RecipientRefused(recipient))
            keep();
    }
    // A refused MAIL is excluded because its RCPT failures are not recorded as refused recipients.
    bool allRefused = mailOk && FFailedRecipients.size() == aRecipients.size();
    bool dataOk = next() == 354;
    // When all recipients were refused, a failing DATA follows from that and is not reported in
    // place of the refusals.
    if (!dataOk && !allRefused)
        keep();
    // DATA was already sent with the batch, so a 354 alone is not enough: a handler that stopped
    // the mail over one recipient has set error, and nothing may be written then.
    if (dataOk && !error && !allRefused) {
        try {
            WriteData(aWriteData);
        } catch (const EIdSMTPReplyError&) {
            ResetQuietly();
            throw;
        }
        return;
    }
    if (dataOk) {
        // The server waits for data that must not go, and even an empty message would be delivered:
        // only closing the connection takes the DATA back.
        CloseConnection();
    } else {
        ResetQuietly();
    }
    // Without a kept error the only way here is that all recipients were refused, so the list has
    // a last entry.
    if (!error) {
        const TIdSMTPFailedRecipient& last = FFailedRecipients.back();
        throw EIdSMTPAllRecipientsRefused(last.Code, last.EnhancedCode, last.Text, FFailedRecipients);
    }
    RaiseReplyError(*error);
}

// utUseExplicitTLS is not in the test: in that mode a session may go on unencrypted when the
// upgrade did not happen. Called before login and again in DeliverData, which covers deliveries
// without a login.
void TIdSMTPBase::CheckTLSIsUp() const
{
    // Whatever path led here, a session that must be encrypted carries no login or mail in plain text.
    if ((UseTLS() == utUseRequireTLS || UseTLS() == utUseImplicitTLS) && !IsTLS())
        throw EIdTLSClientTLSNotAvailable(TLSNotAvailableText);
}

void TIdSMTPBase::DeliverData(const std::string& aFrom, const std::vector<std::string>& aRecipients,
                              const std::function<void(IByteWriter&)>& aWriteData)
{
    // Addresses are checked before anything is sent, so a bad one leaves the session untouched.
    CheckEnvelopeAddress(aFrom);
    for (const std::string& recipient : aRecipients)
        CheckEnvelopeAddress(recipient);
    if (aRecipients.empty())
        throw EIdSMTPException("The message has no recipients.");
    CheckTLSIsUp();
    FFailedRecipients.clear();
    if (FPipeline && HasCapability("PIPELINING"))
        SendPipelined(aFrom, aRecipients, aWriteData);
    else
        SendStepByStep(aFrom, aRecipients, aWriteData);
}

void TIdSMTPBase::DeliverMessage(TIdMessage& aMsg, const std::string& aFrom,
                                 const TIdEMailAddressList& aRecipients)
{
    std::vector<std::string> recipients;
    for (std::size_t i = 0; i < aRecipients.Count(); ++i)
        recipients.push_back(textutil::Trim(aRecipients[i].Address()));
    DeliverData(aFrom, recipients, [&](IByteWriter& aWriter) { SendMsg(aMsg, aWriter); });
}

void TIdSMTPBase::Send(TIdMessage& aMsg)
{
    TIdEMailAddressList recipients;
    recipients.AddItems(&aMsg.Recipients);
    recipients.AddItems(&aMsg.CCList);
    recipients.AddItems(&aMsg.BccList);
    Send(aMsg, recipients);
}

void TIdSMTPBase::Send(TIdMessage& aMsg, const TIdEMailAddressList& aRecipients)
{
    // The Sender address goes into the envelope when there is one, otherwise the From address; if
    // both are empty the envelope carries the null sender.
    std::string from = textutil::Trim(aMsg.Sender.Address());
    if (from.empty())
        from = textutil::Trim(aMsg.From().Address());
    DeliverMessage(aMsg, from, aRecipients);
}

void TIdSMTPBase::Send(TIdMessage& aMsg, const std::string& aFrom)
{
    TIdEMailAddressList recipients;
    recipients.AddItems(&aMsg.Recipients);
    recipients.AddItems(&aMsg.CCList);
    recipients.AddItems(&aMsg.BccList);
    Send(aMsg, recipients, aFrom);
}

void TIdSMTPBase::Send(TIdMessage& aMsg, const TIdEMailAddressList& aRecipients, const std::string& aFrom)
{
    DeliverMessage(aMsg, textutil::Trim(aFrom), aRecipients);
}

// ---------------------------------------------------------------- TIdSMTP

TIdSMTP::TIdSMTP() = default;

TIdSMTP::~TIdSMTP()
{
    CloseConnection();
}

// STARTTLS is found through the EHLO answer, so the two modes that use it switch EHLO on. Implicit
// TLS needs no such command and leaves the setting alone.
void TIdSMTP::SetUseTLS(TIdUseTLS aValue)
{
    TIdSMTPBase::SetUseTLS(aValue);
    if (aValue == utUseRequireTLS || aValue == utUseExplicitTLS)
        TIdSMTPBase::SetUseEhlo(true);
}

void TIdSMTP::SetUseEhlo(bool aValue)
{
    // STARTTLS and AUTH are EHLO extensions: without EHLO neither can be asked for.
    if (!aValue) {
        AuthType = satDefault;
        if (UseTLS() == utUseRequireTLS || UseTLS() == utUseExplicitTLS)
            TIdSMTPBase::SetUseTLS(utNoTLSSupport);
        SetPipeLine(false);
    }
    TIdSMTPBase::SetUseEhlo(aValue);
}

void TIdSMTP::Connect()
{
    FDidAuthenticate = false;
    Capabilities().clear();
    TIdSMTPBase::Connect();
    try {
        // The server speaks first, so its 220 is read before anything is sent; sending EHLO
        // earlier would pair each command with the reply before it.
        GetResponse();
        if (LastCmdResult().Code != 220)
            RaiseReplyError(LastCmdResult());
        SendGreeting();
    } catch (...) {
        CloseConnection();
        throw;
    }
}

// The login flag is cleared so that the next session logs in again. With aNotifyPeer an answer to
// QUIT other than 221 is raised, but after the connection has been closed.
void TIdSMTP::Disconnect(bool aNotifyPeer)
{
    FDidAuthenticate = false;
    if (aNotifyPeer && Connected()) {
        try {
            SendCmd("QUIT", {221});
        } catch (...) {
            CloseConnection();
            throw;
        }
    }
    CloseConnection();
}

void TIdSMTP::StartTLSUpgrade()
{
    // Returning at once when TLS is up makes repeated calls harmless, which Authenticate, Expand
    // and Verify rely on.
    if (UseTLS() == utNoTLSSupport || UseTLS() == utUseImplicitTLS || IsTLS())
        return;
    CheckIfCanUseTLS();
    try {
        if (!SupportsTLS()) {
            // If the handler returns instead of raising, the session goes on without TLS and
            // CheckTLSIsUp decides later whether the mode permits that. The same holds for a
            // refused STARTTLS.
            ProcessTLSNotAvail();
            return;
        }
        if (SendCmd("STARTTLS").Code != 220) {
            ProcessTLSNegCmdFailed();
            return;
        }
        // The handshake throws away whatever came after the 220; nothing seen in plain text counts.
        Capabilities().clear();
        TLSHandshake();
        // The list was emptied before the handshake, so without this second EHLO no AUTH or
        // PIPELINING would be found.
        SendGreeting();
    } catch (...) {
        CloseConnection();
        throw;
    }
}

// The upgrade precedes the login so that credentials travel encrypted where TLS is available. A
// false result means no login took place; DeliverMessage and DeliverRaw do not stop for it and
// leave it to the server whether to take the mail.
bool TIdSMTP::Authenticate()
{
    if (FDidAuthenticate)
        return true;
    StartTLSUpgrade();
    if (AuthType != satNone)
        CheckTLSIsUp();
    switch (AuthType) {
    case satNone:
        FDidAuthenticate = true;
        break;
    case satDefault:
        FDidAuthenticate = AuthenticateDefault();
        break;
    case satSASL:
        FSASLMechanisms.LoginSASL("AUTH", Host, "AUTH", Capabilities(), *this, {"235"}, {"334"}, "smtp");
        FDidAuthenticate = true;
        break;
    }
    return FDidAuthenticate;
}

bool TIdSMTP::AuthenticateDefault()
{
    if (Username.empty())
        return false;
    std::vector<std::string> offered = ParseCapaReplyToList(Capabilities(), "AUTH");
    auto isOffered = [&](const char* aName) {
        return std::find(offered.begin(), offered.end(), aName) != offered.end();
    };
    // LOGIN as the server lists it; PLAIN, which many servers offer alone, when it does not.
    TIdSASLLogin login;
    // Both mechanisms live on the stack and entries holds a pointer to one of them; declared after
    // them, it is destroyed first.
    TIdSASLPlain plain;
    TIdSASLUserPass* mechanism = nullptr;
    if (!ValidateAuthLoginCapability || isOffered("LOGIN"))
        mechanism = &login;
    else if (isOffered("PLAIN"))
        mechanism = &plain;
    else
        return false;
    mechanism->Username = Username;
    mechanism->Password = Password;
    TIdSASLEntries entries;
    entries.Add(mechanism);
    // Without the capability check LOGIN is tried whatever the server lists.
    std::vector<std::string> capabilities = Capabilities();
    // The line goes into a copy, so the session's own list still shows what the server really
    // offered.
    if (mechanism == &login && !isOffered("LOGIN"))
        capabilities.push_back("AUTH LOGIN");
    entries.LoginSASL("AUTH", Host, "AUTH", capabilities, *this, {"235"}, {"334"}, "smtp");
    return true;
}

IIdSASLCommandPeer::Reply TIdSMTP::SendSASLCommand(const std::string& aLine)
{
    const TIdReplySMTP& reply = SendSecretCmd(aLine);
    std::string text = reply.Text.empty() ? std::string() : reply.Text.front();
    // The enhanced code travels with the text, so a kept failure can be raised in full later.
    if (reply.EnhancedCode.Available())
        text = reply.EnhancedCode.ReplyAsStr() + " " + text;
    // A failure keeps its further lines, each as it travelled, for the error text.
    if (reply.Code >= 400) {
        std::vector<std::string> lines = reply.FormattedReply();
        for (std::size_t i = 1; i < lines.size(); ++i)
            text += "\n" + lines[i];
    }
    return {std::to_string(reply.Code), text};
}

void TIdSMTP::RaiseSASLReplyError(const Reply& aReply)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits the text at its line breaks; the part after the last break, or the whole text if
    // there is none, is added after the loop. So lines has a front() even for empty text.
    for (std::size_t end = aReply.Text.find('\n'); end != std::string::npos;
         end = aReply.Text.find('\n', start)) {
        lines.push_back(aReply.Text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(aReply.Text.substr(start));
    // Puts the reply code back where SendSASLCommand left it out, so SetFormattedReply can read
    // "535 5.7.8 Bad" like a line from the server.
    lines.front() = aReply.Code + " " + lines.front();
    TIdReplySMTP reply;
    reply.SetFormattedReply(lines);
    throw EIdSMTPAuthenticationError(reply.Code, reply.EnhancedCode, MaskSecrets(reply.TextString()));
}

std::string TIdSMTP::Expand(const std::string& aUserName)
{
    StartTLSUpgrade();
    return SendCmd("EXPN " + aUserName, {250, 251}).TextString();
}

// Returns the first text line, where Expand returns the joined lines of the whole list. Neither
// logs in; a code other than 250 or 251 raises.
std::string TIdSMTP::Verify(const std::string& aUserName)
{
    StartTLSUpgrade();
    const TIdReplySMTP& reply = SendCmd("VRFY " + aUserName, {250, 251});
    return reply.Text.empty() ? std::string() : reply.Text.front();
}

void TIdSMTP::DeliverMessage(TIdMessage& aMsg, const std::string& aFrom,
                             const TIdEMailAddressList& aRecipients)
{
    // Must come before the delivery: it may bring up TLS and renew the capabilities by which
    // DeliverData chooses pipelining.
    Authenticate();
    // Written into the caller's message, where the header remains after sending.
    aMsg.ExtraHeaders.SetValue("X-Mailer", MailAgent);
    TIdSMTPBase::DeliverMessage(aMsg, aFrom, aRecipients);
}

void TIdSMTP::DeliverRaw(std::istream& aData, const std::string& aFrom,
                         const TIdEMailAddressList& aRecipients)
{
    Authenticate();
    std::vector<std::string> recipients;
    for (std::size_t i = 0; i < aRecipients.Count(); ++i)
        recipients.push_back(textutil::Trim(aRecipients[i].Address()));
    DeliverData(textutil::Trim(aFrom), recipients, [&](IByteWriter& aConnection) {
        // The same work events as a message object's writing, so progress looks alike.
        if (OnWorkBegin)
            OnWorkBegin(TMessageWork::Write);
        // Built after the begin event, so the end event follows on success and on an exception
        // alike. A destructor that lets an exception out would end the program, hence the catch
        // inside.
        struct TEnd
        {
            TIdSMTP& Smtp;
            ~TEnd()
            {
                try {
                    if (Smtp.OnWorkEnd)
                        Smtp.OnWorkEnd(TMessageWork::Write);
                } catch (...) {
                    TLog::Caught(lolWorn, "the work-end handler");
                }
            }
        } end{*this};
        // Work is reported per block, as a message object's writing reports it, not per line.
        class TCounting : public IByteWriter
        {
        public:
            TCounting(IByteWriter& aInner, TIdSMTP& aSmtp) : FInner(aInner), FSmtp(aSmtp) {}
            void Write(std::string_view aBytes) override
            {
                FInner.Write(aBytes);
                FCount += static_cast<std::int64_t>(aBytes.size());
                // Reports carry the running total, not the difference. A mail of 70000 bytes is
                // read as 65536 and 4464: the first block is reported at once, the second stays
                // below 8192 and is reported by Finish as 70000.
                if (FCount - FReported >= 8192)
                    Report();
            }
            void Finish()
            {
                if (FCount != FReported)
                    Report();
            }

        private:
            void Report()
            {
                FReported = FCount;
                if (FSmtp.OnWork)
                    FSmtp.OnWork(TMessageWork::Write, FCount);
            }
            IByteWriter& FInner;
            TIdSMTP& FSmtp;
            std::int64_t FCount = 0;
            std::int64_t FReported = 0;
        } counted(aConnection, *this);
        // Plain mail text: the data writer stuffs the dots and writes the final ".".
        std::vector<char> buffer(64 * 1024);
        char* block = buffer.data();
        // The last, partial read fails but still has a count, so gcount keeps its bytes from being
        // lost. The read after it gets nothing and ends the loop.
        while (aData.read(block, static_cast<std::streamsize>(buffer.size())) || aData.gcount() > 0)
            counted.Write(std::string_view(block, static_cast<std::size_t>(aData.gcount())));
        // End of input and a read error both end the loop. Raising here makes WriteData close the
        // connection, so a mail cut short is not completed with its final "." and delivered.
        if (aData.bad())
            throw EIdSMTPException("The stored message could not be read.");
        counted.Finish();
    });
}

void TIdSMTP::QuickSend(const std::string& aHost, const std::string& aSubject, const std::string& aText,
                        const std::string& aFrom, const std::string& aTo)
{
    QuickSend(aHost, aSubject, aText, aFrom, aTo, "", "", "");
}

void TIdSMTP::QuickSend(const std::string& aHost, const std::string& aSubject, const std::string& aText,
                        const std::string& aFrom, const std::string& aTo, const std::string& aContentType,
                        const std::string& aCharSet, const std::string& aContentTransferEncoding)
{
    TIdSMTP smtp;
    TIdMessage message;
    message.From().SetText(aFrom);
    message.Recipients.SetEMailAddresses(aTo);
    message.Subject = aSubject;
    message.Body.SetText(aText);
    // An empty type keeps the message's own content type, while character set and transfer
    // encoding are assigned even when empty.
    if (!aContentType.empty())
        message.SetContentType(aContentType);
    message.CharSet = aCharSet;
    message.ContentTransferEncoding = aContentTransferEncoding;
    smtp.Host = aHost;
    smtp.Connect();
    try {
        // The connection serves this one mail. On failure it is closed without QUIT, so that a
        // second error from QUIT cannot take the place of the first.
        smtp.Send(message);
    } catch (...) {
        smtp.CloseConnection();
        throw;
    }
    smtp.Disconnect();
}
