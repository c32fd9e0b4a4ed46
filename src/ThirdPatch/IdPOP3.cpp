/*
 * Runs a POP3 session over one TCP connection: it sends commands, parses replies and streams
 * listings, headers and mails to a writer, a line list or a TIdMessage. A command passes through
 * SendCmd, which writes the line and leaves the parsed answer in FLastCmdResult; a multi-line
 * body, if one follows, is then read by ReceiveDotBlock or ReadMessage within line, byte and time
 * limits. Connect must come first, since it reads the greeting and capabilities that login and TLS
 * depend on. A refused command leaves the session usable, but a failure while body data is
 * arriving closes the connection, because unread data would be taken for the next reply.
 */
#include "ThirdPatch/IdPOP3.h"

#include "Platform/Exceptions.h"
#include "Platform/StreamIO.h"
#include "Platform/TcpConnection.h"
#include "Platform/TextUtil.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailText.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// RFC 2449 and RFC 3206 response codes.
const char* const KnownEnhancedCodes[] = {"IN-USE", "LOGIN-DELAY", "SYS/PERM", "SYS/TEMP", "AUTH"};

// The code of a line: up to the first blank or "-" (a leading "-" belongs to the code); aSeparator
// is the position after it.
std::string CodeOf(const std::string& aLine, std::size_t& aSeparator)
{
    // The search starts at 1 for "-ERR no" so that its own "-" does not end the code: the code is
    // "-ERR" and the separator 4. "+OK-more" gives "+OK" and 3. Without a separator the position
    // is npos and the whole line is the code.
    std::size_t end = aLine.find_first_of(" -", aLine.empty() || aLine[0] != '-' ? 0 : 1);
    aSeparator = end;
    return aLine.substr(0, end);
}

// Expects upper case without brackets. A code matches whole or followed by "/", so "LOGIN-DELAY/5"
// passes and "AUTHX" does not.
bool StartsWithKnownEnhancedCode(const std::string& aInner)
{
    for (const char* code : KnownEnhancedCodes) {
        std::string known = code;
        if (aInner == known || aInner.rfind(known + "/", 0) == 0)
            return true;
    }
    return false;
}

std::string FirstWord(const std::string& aText)
{
    std::size_t end = aText.find(' ');
    return aText.substr(0, end);
}

// Runs of blanks count as one separator and anything after the second word is dropped: "1 200
// octets" gives "200". A line with one word gives an empty string, which ParseNumber then refuses.
std::string SecondWord(const std::string& aText)
{
    std::size_t start = aText.find(' ');
    if (start == std::string::npos)
        return {};
    start = aText.find_first_not_of(' ', start);
    if (start == std::string::npos)
        return {};
    return FirstWord(aText.substr(start));
}

// Takes plain digits only, with no sign or blanks. On failure aValue is left untouched, so callers
// can preset a default.
bool ParseNumber(const std::string& aText, int64_t& aValue)
{
    // Eighteen digits are at most 999999999999999999, which fits int64_t, so std::stoll cannot
    // throw for a number that is too long.
    if (aText.empty() || aText.size() > 18 ||
        !std::all_of(aText.begin(), aText.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    aValue = std::stoll(aText);
    return true;
}

// Splits what is written into lines without their line ends, as they come.
class TLinesWriter : public IByteWriter
{
public:
    explicit TLinesWriter(std::vector<std::string>& aLines) : FLines(aLines) {}
    void Write(std::string_view aBytes) override
    {
        // Chunks may break anywhere, even between "\r" and "\n": "ab\r" waits in FPending, and the
        // "\n" that opens the next chunk completes the line, so the "\r" is still found and
        // removed there.
        for (std::size_t end = aBytes.find('\n'); end != std::string_view::npos; end = aBytes.find('\n')) {
            FPending.append(aBytes.substr(0, end));
            if (!FPending.empty() && FPending.back() == '\r')
                FPending.pop_back();
            FLines.push_back(std::move(FPending));
            // A moved-from string has no defined content, so it is emptied before the next line is
            // gathered.
            FPending.clear();
            aBytes.remove_prefix(end + 1);
        }
        FPending.append(aBytes);
    }
    // A last line without a line end.
    void Finish()
    {
        // An empty rest adds nothing, so data that ended in a line end does not get an extra empty
        // line.
        if (!FPending.empty())
            FLines.push_back(std::move(FPending));
        FPending.clear();
    }

private:
    std::vector<std::string>& FLines;
    std::string FPending;
};

// Marks a transfer bounded by bytes alone, as for whole mails.
constexpr std::size_t NoLineLimit = SIZE_MAX;

std::string LimitText(const std::string& aWhat, std::size_t aLimit, const char* aUnit)
{
    return "The server's " + aWhat + " exceeds " + std::to_string(aLimit) + " " + aUnit + ".";
}

// Passes data on while it stays within a number of lines and bytes; past either it raises
// ENetworkLimit, so nothing of a never-ending answer piles up.
class TLimitedWriter : public IByteWriter
{
public:
    TLimitedWriter(IByteWriter& aInner, std::string aWhat, std::size_t aLines, std::size_t aBytes,
                   std::string aBytesText = {})
        : FInner(aInner), FWhat(std::move(aWhat)), FMaxLines(aLines), FMaxBytes(aBytes),
          FBytesText(std::move(aBytesText))
    {
    }
    void Write(std::string_view aBytes) override
    {
        // FBytes never exceeds FMaxBytes, so the subtraction cannot wrap, whereas adding the sizes
        // first could. A chunk that would pass a limit is refused whole: none of it reaches
        // FInner.
        if (aBytes.size() > FMaxBytes - FBytes)
            throw ENetworkLimit(FBytesText.empty() ? LimitText(FWhat, FMaxBytes, "bytes") : FBytesText);
        FBytes += aBytes.size();
        if (FMaxLines != NoLineLimit) {
            FLines += static_cast<std::size_t>(std::count(aBytes.begin(), aBytes.end(), '\n'));
            if (FLines > FMaxLines)
                throw ENetworkLimit(LimitText(FWhat, FMaxLines, "lines"));
        }
        FInner.Write(aBytes);
    }

private:
    IByteWriter& FInner;
    std::string FWhat;
    std::size_t FMaxLines;
    std::size_t FMaxBytes;
    std::string FBytesText;
    std::size_t FLines = 0;
    std::size_t FBytes = 0;
};

// The connection's lines for the message reader, within a number of lines and bytes.
class TLimitedLineReader : public ILineReader
{
public:
    TLimitedLineReader(TTcpConnection& aConnection, std::string aWhat, std::size_t aLines, std::size_t aBytes)
        : FConnection(aConnection), FWhat(std::move(aWhat)), FMaxLines(aLines), FMaxBytes(aBytes)
    {
    }
    bool ReadLine(std::string& aLine) override
    {
        // Checked before reading: with a limit of 1000 lines, the 1000th is delivered and the call
        // for another raises.
        if (FLines == FMaxLines)
            throw ENetworkLimit(LimitText(FWhat, FMaxLines, "lines"));
        // No line is longer than the connection takes at all; within that, what is left of the bytes.
        const std::size_t left = FMaxBytes - FBytes;
        // With plenty of bytes left, the connection's own line limit is the tighter one and its
        // error passes through unchanged. Near the end of the allowance the remaining bytes become
        // the line limit, and the error is reworded below to name the total rather than one line.
        if (left >= TTcpConnection::MaxLineLength)
            return FConnection.ReadLine(aLine) && Counted(aLine);
        try {
            if (!FConnection.ReadLine(aLine, left))
                return false;
        } catch (const ENetworkLimit&) {
            throw ENetworkLimit(LimitText(FWhat, FMaxBytes, "bytes"));
        }
        return Counted(aLine);
    }
    // Block reads share the byte allowance with ReadLine but do not count lines. The request is
    // cut to what is left, so the limit can be reached but not passed; the next call then raises.
    std::size_t Read(char* aBuffer, std::size_t aSize) override
    {
        if (FBytes == FMaxBytes)
            throw ENetworkLimit(LimitText(FWhat, FMaxBytes, "bytes"));
        const std::size_t got = FConnection.Read(aBuffer, std::min(aSize, FMaxBytes - FBytes));
        FBytes += got;
        return got;
    }

private:
    bool Counted(const std::string& aLine)
    {
        ++FLines;
        // The two bytes stand for the line end that ReadLine has taken off. Because of them a line
        // that just fitted the remaining allowance can still be refused here: 99 characters with
        // 100 bytes left count as 101.
        const std::size_t size = aLine.size() + 2;
        if (size > FMaxBytes - FBytes)
            throw ENetworkLimit(LimitText(FWhat, FMaxBytes, "bytes"));
        FBytes += size;
        return true;
    }

    TTcpConnection& FConnection;
    std::string FWhat;
    std::size_t FMaxLines;
    std::size_t FMaxBytes;
    std::size_t FLines = 0;
    std::size_t FBytes = 0;
};

std::string Md5Hex(const std::string& aData)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An explicit fetch returns null when no loaded OpenSSL provider offers MD5, which allows a
    // clear error before any digest is computed. The smart pointer frees the fetched object on
    // both paths.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md5(EVP_MD_fetch(nullptr, "MD5", nullptr), &EVP_MD_free);
    if (!md5 || EVP_Digest(aData.data(), aData.size(), digest, &length, md5.get(), nullptr) != 1)
        throw EIdPOP3Exception("MD5 is not available on this system (FIPS mode?), so APOP cannot be used.");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, then low half: the byte 0xA7 becomes "a7". The 16 bytes of an MD5
        // digest give 32 lower-case digits, the form APOP expects.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------- TIdReplyPOP3

void TIdReplyPOP3::SetEnhancedCode(const std::string& aValue)
{
    // Brackets are optional on input and the stored form has them: "in-use" and "[IN-USE]" both
    // become "[IN-USE]". An empty value, or bare brackets, clears the code; an unknown one raises
    // and keeps the old value.
    std::string inner = textutil::Upper(aValue);
    if (!inner.empty() && inner.front() == '[')
        inner.erase(0, 1);
    if (!inner.empty() && inner.back() == ']')
        inner.pop_back();
    if (inner.empty()) {
        FEnhancedCode.clear();
        return;
    }
    if (!StartsWithKnownEnhancedCode(inner))
        throw EIdPOP3ReplyInvalidEnhancedCode(aValue);
    FEnhancedCode = "[" + inner + "]";
}

// A "-" directly after the code announces another line: "+OK-more" goes on, while "+OK done" and a
// bare "+OK" end the reply. GetResponse relies on this to know when to stop reading.
bool TIdReplyPOP3::IsLastLine(const std::string& aLine)
{
    std::size_t separator;
    CodeOf(aLine, separator);
    return separator == std::string::npos || aLine[separator] != '-';
}

void TIdReplyPOP3::SetFormattedReply(const std::vector<std::string>& aLines)
{
    Code.clear();
    Text.clear();
    FEnhancedCode.clear();
    // The first line with a known code decides Code; later codes are stripped from their lines but
    // otherwise ignored.
    bool haveCode = false;
    for (const std::string& line : aLines) {
        std::size_t separator;
        std::string code = CodeOf(line, separator);
        // An empty line counts as a valid (empty) code; a line of unknown code is text only.
        bool known =
            code == OK || code == ERR || code == CONTINUE || (code.empty() && separator == std::string::npos);
        if (!known) {
            Text.push_back(line);
            continue;
        }
        if (!haveCode) {
            Code = code;
            haveCode = true;
        }
        Text.push_back(separator == std::string::npos ? std::string() : line.substr(separator + 1));
    }
    // An answer without any recognised code is treated as a failure, with its lines kept as text.
    if (!haveCode)
        Code = ERR;
    // Moves a bracketed response code out of the first text line: "-ERR [in-use] mailbox locked"
    // leaves the text "mailbox locked" and the code "[IN-USE]". Unknown bracketed words stay in
    // the text, and replies other than errors are not examined.
    if (Code == ERR && !Text.empty()) {
        std::string word = FirstWord(Text.front());
        if (word.size() > 2 && word.front() == '[' && word.back() == ']' &&
            StartsWithKnownEnhancedCode(textutil::Upper(word.substr(1, word.size() - 2)))) {
            FEnhancedCode = textutil::Upper(word);
            std::string rest = Text.front().substr(word.size());
            // FirstWord stops at a blank, so a non-empty rest begins with that blank and exactly
            // one character is dropped.
            Text.front() = rest.empty() ? rest : rest.substr(1);
        }
    }
}

// The reverse of SetFormattedReply: each line but the last has "-" after the code, so the texts
// "a" and "b" with "+OK" give "+OK-a" and "+OK b". A reply without text still yields one line, and
// the enhanced code goes on the first line of an error only.
std::vector<std::string> TIdReplyPOP3::FormattedReply() const
{
    std::vector<std::string> lines;
    std::vector<std::string> text = Text.empty() ? std::vector<std::string>{""} : Text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string line = Code + (i + 1 < text.size() ? "-" : " ");
        if (i == 0 && Code == ERR && !FEnhancedCode.empty())
            line += FEnhancedCode + " ";
        lines.push_back(line + text[i]);
    }
    return lines;
}

std::string TIdReplyPOP3::TextString() const
{
    std::string text;
    for (const std::string& line : Text) {
        // The test is on the text gathered so far, so empty lines at the start leave no line break
        // behind.
        if (!text.empty())
            text += "\n";
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------- TIdPOP3

TIdPOP3::TIdPOP3() : TIdExplicitTLSClient(DefaultPort, DefaultImplicitTLSPort) {}

// Closes without going through the QUIT of Disconnect. A POP3 server removes mails marked by DELE
// only after QUIT, so call Disconnect with aNotifyPeer set first when deletions must take effect.
TIdPOP3::~TIdPOP3()
{
    CloseConnection();
}

// Reads the list that CAPA last stored, so it is false before the capabilities are known or after
// a refused CAPA. The whole line must match, in either case.
bool TIdPOP3::SupportsTLS() const
{
    for (const std::string& line : Capabilities())
        if (textutil::Upper(line) == "STLS")
            return true;
    return false;
}

std::string TIdPOP3::MaskSecrets(std::string aText) const
{
    // A server that echoes what it got must not put the password into an error text or a log.
    return mailtext::MaskSecrets(std::move(aText), SaslCredentialForms(Username, Password));
}

void TIdPOP3::RaiseReplyError(const TIdReplyPOP3& aReply) const
{
    throw EIdReplyPOP3Error(aReply.Code, aReply.EnhancedCode(), MaskSecrets(aReply.TextString()));
}

const TIdReplyPOP3& TIdPOP3::SendSecretCmd(const std::string& aCommand,
                                           const std::vector<std::string>& aExpected)
{
    // GetResponse reads this flag while the reply comes in. The local object clears it on every
    // way out, exceptions included, so that later replies are not masked.
    FMaskReply = true;
    struct TReset
    {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FMaskReply};
    return SendCmd(aCommand, aExpected);
}

void TIdPOP3::GetResponse()
{
    std::vector<std::string> lines;
    TTcpConnection& connection = Connection();
    // One deadline spans the whole reply rather than each line, so a server that trickles out
    // lines cannot stretch the wait.
    TTcpDeadline deadline(connection, CommandTimeoutMs);
    std::size_t bytes = 0;
    for (;;) {
        if (lines.size() >= Limits.ReplyLines)
            throw ENetworkLimit(LimitText("reply", Limits.ReplyLines, "lines"));
        try {
            lines.push_back(connection.ExpectLine(Limits.ReplyBytes - bytes));
        } catch (const ENetworkLimit&) {
            throw ENetworkLimit(LimitText("reply", Limits.ReplyBytes, "bytes"));
        }
        // The sum is held at the limit so the subtraction above cannot wrap. With a limit of 100,
        // a first line of 99 characters counts as 101 and is cut to 100, leaving 0 bytes for any
        // further line.
        bytes = std::min(Limits.ReplyBytes, bytes + lines.back().size() + 2);
        if (TIdReplyPOP3::IsLastLine(lines.back()))
            break;
    }
    FLastCmdResult.SetFormattedReply(lines);
    // The reply to a credential is kept as the last reply, which logs and error texts quote.
    if (FMaskReply)
        for (std::string& text : FLastCmdResult.Text)
            text = MaskSecrets(std::move(text));
}

// Sends without waiting for the answer, so several commands can be under way at once. Replies come
// back in the order of sending: each command needs one matching ReadResponse, ReceiveHeader or
// ReceiveRaw, in that same order, before an ordinary SendCmd.
void TIdPOP3::SendCmdAhead(const std::string& aCommand)
{
    // A line break inside an argument would smuggle in a second command. The command itself is
    // never quoted back: it may hold the password.
    if (aCommand.find_first_of("\r\n") != std::string::npos)
        throw EIdPOP3Exception("A POP3 command argument may not contain a line break.");
    try {
        Connection().Write(aCommand + "\r\n");
    } catch (const ENetworkError&) {
        CloseConnection();
        throw;
    }
}

void TIdPOP3::ReadResponse()
{
    try {
        GetResponse();
    } catch (const ENetworkError&) {
        // The session is out of step after a broken exchange.
        CloseConnection();
        throw;
    }
}

// With no expected codes every reply is accepted and the caller examines it; otherwise another
// code raises while the connection stays open. The returned reference is to FLastCmdResult, which
// the next reply overwrites, so take out what you need before sending again.
const TIdReplyPOP3& TIdPOP3::SendCmd(const std::string& aCommand, const std::vector<std::string>& aExpected)
{
    SendCmdAhead(aCommand);
    ReadResponse();
    if (!aExpected.empty() &&
        std::find(aExpected.begin(), aExpected.end(), FLastCmdResult.Code) == aExpected.end())
        RaiseReplyError(FLastCmdResult);
    return FLastCmdResult;
}

// The time allowed for a body: the command timeout plus the time its largest size takes at the
// lowest accepted rate. For 1,000,000 bytes at a MinTransferRate of 10,000, that adds 100,000 ms.
int64_t TIdPOP3::TransferTimeMs(std::size_t aBytes) const
{
    // A rate of at least 1 rules out division by zero, and the cap on the bytes keeps the
    // multiplication by 1000 within int64_t.
    const int64_t rate = std::max<int64_t>(MinTransferRate, 1);
    const int64_t bytes = static_cast<int64_t>(std::min<std::size_t>(aBytes, INT64_MAX / 1000));
    const int64_t transfer = bytes * 1000 / rate;
    return transfer > INT64_MAX - CommandTimeoutMs ? INT64_MAX : CommandTimeoutMs + transfer;
}

// Call only after a positive reply to a command that has a body; otherwise it would wait for data
// that does not come. aBytes sets both the size limit and the deadline, and an empty aBytesText
// selects the standard limit message.
void TIdPOP3::ReceiveDotBlock(IByteWriter& aDest, const std::string& aWhat, std::size_t aLines,
                              std::size_t aBytes, const std::string& aBytesText)
{
    try {
        TTcpConnection& connection = Connection();
        TTcpDeadline deadline(connection, TransferTimeMs(aBytes));
        TLimitedWriter limited(aDest, aWhat, aLines, aBytes, aBytesText);
        connection.ReadDotBlock(limited);
    } catch (...) {
        // A failed transfer (line dropped, cancel, a limit passed, a writer that cannot write)
        // leaves the rest of the data on the line: the session cannot go on.
        CloseConnection();
        throw;
    }
}

// Appends to aDest without clearing it. If the transfer fails, the lines completed so far remain
// there.
void TIdPOP3::CaptureLines(std::vector<std::string>& aDest, const std::string& aWhat, std::size_t aLines,
                           std::size_t aBytes)
{
    TLinesWriter writer(aDest);
    ReceiveDotBlock(writer, aWhat, aLines, aBytes);
    writer.Finish();
}

// False means the server refused: nothing was written, and the reply is in FLastCmdResult for a
// caller that wants to raise it. Failures during the body are thrown.
bool TIdPOP3::CaptureInto(const std::string& aCommand, IByteWriter& aDest, const std::string& aWhat,
                          std::size_t aLines, std::size_t aBytes)
{
    if (!SendCmd(aCommand).IsOK())
        return false;
    ReceiveDotBlock(aDest, aWhat, aLines, aBytes);
    return true;
}

// Runs before RETR is sent, so an oversized mail is rejected without any data on the line and the
// session can go on. A negative size, meaning unknown, passes.
void TIdPOP3::CheckMailSize(int aMsgNum, int64_t aAnnouncedSize) const
{
    if (aAnnouncedSize > MaxMailSize)
        throw EIdPOP3MailTooLarge("Mail " + std::to_string(aMsgNum) + " (" + std::to_string(aAnnouncedSize) +
                                  " bytes) is larger than the largest mail taken (" +
                                  std::to_string(MaxMailSize) + " bytes).");
}

void TIdPOP3::ReceiveMail(IByteWriter& aDest, int64_t aAnnouncedSize)
{
    // A server's size may be off (line ends counted differently, a mail changed since): a generous
    // margin over it, never more than the largest mail taken.
    const int64_t maxSize = std::max<int64_t>(MaxMailSize, 0);
    // Bounded only if twice the size plus 1 MiB still fits the maximum. With a maximum of 10 MiB,
    // announced sizes up to 4.5 MiB get their own limit, such as 1,068,576 bytes for 10,000
    // announced; larger or unknown sizes get the full 10 MiB.
    const bool bounded = aAnnouncedSize >= 0 && aAnnouncedSize <= (maxSize - 1024 * 1024) / 2;
    const int64_t limit = bounded ? aAnnouncedSize * 2 + 1024 * 1024 : maxSize;
    const std::string text =
        bounded ? "The mail is far larger than the " + std::to_string(aAnnouncedSize) +
                      " bytes the server announced (stopped after " + std::to_string(limit) + " bytes)."
                : "The mail is larger than the largest mail taken (" + std::to_string(maxSize) + " bytes).";
    ReceiveDotBlock(aDest, "mail", NoLineLimit, static_cast<std::size_t>(limit), text);
}

bool TIdPOP3::SupportsPipelining() const
{
    for (const std::string& line : Capabilities())
        if (textutil::Upper(line) == "PIPELINING")
            return true;
    return false;
}

// Second half of a TOP sent by SendCmdAhead. A refusal raises but has no body behind it, so the
// replies to commands sent after it can still be read.
void TIdPOP3::ReceiveHeader(TIdMessage& aMsg)
{
    ReadResponse();
    if (!FLastCmdResult.IsOK())
        RaiseReplyError(FLastCmdResult);
    ReadMessage(aMsg, true, "TOP header", Limits.HeaderLines, Limits.HeaderBytes);
}

// Second half of a RETR sent by SendCmdAhead. It returns false on a refusal, where ReceiveHeader
// raises, and leaves aDest untouched then.
bool TIdPOP3::ReceiveRaw(IByteWriter& aDest, int64_t aAnnouncedSize)
{
    ReadResponse();
    if (!FLastCmdResult.IsOK())
        return false;
    ReceiveMail(aDest, aAnnouncedSize);
    return true;
}

void TIdPOP3::Connect()
{
    // What an earlier connection learned is dropped first, so that neither its timestamp nor its
    // capabilities are used against the new server.
    FHasAPOP = false;
    FHasCAPA = false;
    FAPOPToken.clear();
    Capabilities().clear();
    TIdExplicitTLSClient::Connect();
    try {
        // The greeting arrives without a command having been sent, so it is read directly.
        GetResponse();
        if (!FLastCmdResult.IsOK())
            RaiseReplyError(FLastCmdResult);
        const std::string greeting =
            FLastCmdResult.Text.empty() ? std::string() : FLastCmdResult.Text.front();
        std::size_t open = greeting.find('<');
        std::size_t close = open == std::string::npos ? std::string::npos : greeting.find('>', open);
        // The angle brackets belong to the timestamp and go into the digest: "ready <18.4@host>"
        // gives "<18.4@host>". Without a complete pair the token stays empty and APOP counts as
        // not offered.
        if (close != std::string::npos)
            FAPOPToken = greeting.substr(open, close - open + 1);
        FHasAPOP = !FAPOPToken.empty();
        // Must precede Login, which looks up STLS and the SASL mechanisms in this list. The result
        // is not checked: a server that refuses CAPA just leaves the list empty.
        CAPA();
        if (AutoLogin)
            Login();
    } catch (...) {
        CloseConnection();
        throw;
    }
}

// The connection is closed in every case. If QUIT fails or is refused, the error is passed on
// after closing, so the caller learns that deletions may not have been carried out.
void TIdPOP3::Disconnect(bool aNotifyPeer)
{
    if (aNotifyPeer && Connected()) {
        try {
            SendCmd("QUIT", {TIdReplyPOP3::OK});
        } catch (...) {
            CloseConnection();
            throw;
        }
    }
    CloseConnection();
}

bool TIdPOP3::CAPA()
{
    // Emptied before sending, so a refusal leaves no outdated entries. FHasCAPA becomes true only
    // when at least one capability was listed.
    Capabilities().clear();
    FHasCAPA = false;
    if (!SendCmd("CAPA").IsOK())
        return false;
    CaptureLines(Capabilities(), "CAPA listing", Limits.HeaderLines, Limits.HeaderBytes);
    FHasCAPA = !Capabilities().empty();
    return true;
}

void TIdPOP3::StartTLSUpgrade()
{
    if (IsTLS())
        return;
    if (!SupportsTLS()) {
        // Unless this handler or the one for a refused STLS throws, control returns to Login,
        // which goes on to authenticate over the connection as it is.
        ProcessTLSNotAvail();
        return;
    }
    if (!SendCmd("STLS").IsOK()) {
        ProcessTLSNegCmdFailed();
        return;
    }
    TLSHandshake();
    // Nothing seen in plain text counts any more: not the capabilities, not the greeting's stamp.
    FAPOPToken.clear();
    FHasAPOP = false;
    // The list is requested again because a server may offer other capabilities once encrypted,
    // such as further login mechanisms.
    CAPA();
}

void TIdPOP3::Login()
{
    // The upgrade comes before any credential is sent. StartTLSUpgrade does nothing if the
    // connection is already encrypted.
    if (UseTLS() == utUseRequireTLS || UseTLS() == utUseExplicitTLS)
        StartTLSUpgrade();
    switch (AuthType) {
    case patUserPass:
        LoginUserPass();
        break;
    case patAPOP:
        LoginAPOP();
        break;
    case patSASL:
        FSASLMechanisms.LoginSASL("AUTH", Host, "SASL", Capabilities(), *this, {TIdReplyPOP3::OK},
                                  {TIdReplyPOP3::CONTINUE}, "pop");
        break;
    }
}

void TIdPOP3::LoginUserPass()
{
    SendCmd("USER " + Username, {TIdReplyPOP3::OK});
    // PASS goes through SendSecretCmd so that a server echoing the password does not leave it in
    // the stored reply.
    SendSecretCmd("PASS " + Password, {TIdReplyPOP3::OK});
}

void TIdPOP3::LoginAPOP()
{
    // The token is also empty after a successful StartTLSUpgrade, which discards the greeting's
    // timestamp, so APOP raises here in that case too.
    if (FAPOPToken.empty())
        throw EIdDoesNotSupportAPOP();
    SendCmd("APOP " + Username + " " + Md5Hex(FAPOPToken + Password), {TIdReplyPOP3::OK});
}

// Passes no expected codes, leaving it to the SASL login to judge the reply. Only the first text
// line is handed on.
IIdSASLCommandPeer::Reply TIdPOP3::SendSASLCommand(const std::string& aLine)
{
    const TIdReplyPOP3& reply = SendSecretCmd(aLine);
    // The response code travels with the text, so a kept failure can be raised in full later.
    std::string text = reply.Text.empty() ? std::string() : reply.Text.front();
    if (!reply.EnhancedCode().empty())
        text = reply.EnhancedCode() + " " + text;
    return {reply.Code, text};
}

void TIdPOP3::RaiseSASLReplyError(const Reply& aReply)
{
    // The kept reply may be an older one than the last: rebuild it for the error.
    TIdReplyPOP3 reply;
    // Joining code and text restores the reply line, for example "-ERR [AUTH] bad password", so
    // parsing it separates the enhanced code again.
    reply.SetFormattedReply({aReply.Code + (aReply.Text.empty() ? "" : " " + aReply.Text)});
    RaiseReplyError(reply);
}

// The count is the first number of the reply: "+OK 2 320" gives 2. A refusal raises, as does a
// reply without a number.
int TIdPOP3::CheckMessages()
{
    const TIdReplyPOP3& reply = SendCmd("STAT", {TIdReplyPOP3::OK});
    int64_t count = 0;
    if (reply.Text.empty() || !ParseNumber(FirstWord(reply.Text.front()), count))
        throw EIdPOP3Exception("The server's STAT reply holds no message count: " + reply.TextString());
    return static_cast<int>(count);
}

// The reply repeats the mail number before the size, so "+OK 2 200" gives 200. An unreadable size
// gives -1, while a refusal raises.
int64_t TIdPOP3::RetrieveMsgSize(int aMsgNum)
{
    const TIdReplyPOP3& reply = SendCmd("LIST " + std::to_string(aMsgNum), {TIdReplyPOP3::OK});
    int64_t size = -1;
    if (reply.Text.empty() || !ParseNumber(SecondWord(reply.Text.front()), size))
        return -1;
    return size;
}

// Adds up the second column: "1 120" and "2 200" give 320. Lines without a readable size add
// nothing.
int64_t TIdPOP3::RetrieveMailBoxSize()
{
    std::vector<std::string> lines;
    try {
        SendCmd("LIST", {TIdReplyPOP3::OK});
        // All lines up to "." are read so the session stays in step; the sum stops at an empty line.
        CaptureLines(lines, "LIST listing", Limits.ListingLines, Limits.ListingBytes);
    } catch (const EIdPOP3Exception&) {
        return -1;
    }
    int64_t total = 0;
    for (const std::string& line : lines) {
        if (line.empty())
            break;
        int64_t size = 0;
        if (ParseNumber(SecondWord(line), size))
            total += size;
    }
    return total;
}

bool TIdPOP3::RetrieveMsgSizes(std::map<int, int64_t>& aDest)
{
    aDest.clear();
    if (!SendCmd("LIST").IsOK())
        return false;
    std::vector<std::string> lines;
    CaptureLines(lines, "LIST listing", Limits.ListingLines, Limits.ListingBytes);
    for (const std::string& line : lines) {
        int64_t number = 0, size = 0;
        // The range is checked before the cast to int, so a number that does not fit is skipped
        // instead of landing on another mail's key. If a number is listed twice, the later size
        // wins.
        if (ParseNumber(FirstWord(line), number) && ParseNumber(SecondWord(line), size) && number > 0 &&
            number <= INT32_MAX)
            aDest[static_cast<int>(number)] = size;
    }
    return true;
}

// A negative aMsgNum asks for the whole listing. For a single mail the reply text is stored
// unsplit, so an entry holds number and identifier, just as the listing's lines do.
bool TIdPOP3::UIDL(std::vector<std::string>& aDest, int aMsgNum)
{
    aDest.clear();
    if (aMsgNum >= 0) {
        const TIdReplyPOP3& reply = SendCmd("UIDL " + std::to_string(aMsgNum));
        if (!reply.IsOK())
            return false;
        aDest.push_back(reply.Text.empty() ? std::string() : reply.Text.front());
        return true;
    }
    if (!SendCmd("UIDL").IsOK())
        return false;
    CaptureLines(aDest, "UIDL listing", Limits.ListingLines, Limits.ListingBytes);
    return true;
}

bool TIdPOP3::RetrieveHeader(int aMsgNum, IByteWriter& aDest)
{
    // A refused TOP is raised, as for the header read into a message.
    if (!CaptureInto("TOP " + std::to_string(aMsgNum) + " 0", aDest, "TOP header", Limits.HeaderLines,
                     Limits.HeaderBytes))
        RaiseReplyError(FLastCmdResult);
    return true;
}

// Call after a positive reply. aMsg is emptied only at this point, so a refused command leaves its
// earlier content, but a failed read can leave it partly filled.
void TIdPOP3::ReadMessage(TIdMessage& aMsg, bool aHeaderOnly, const std::string& aWhat, std::size_t aLines,
                          std::size_t aBytes)
{
    aMsg.Clear();
    try {
        TTcpConnection& connection = Connection();
        TTcpDeadline deadline(connection, TransferTimeMs(aBytes));
        TLimitedLineReader lines(connection, aWhat, aLines, aBytes);
        ProcessMessage(aMsg, lines, aHeaderOnly);
    } catch (...) {
        CloseConnection();
        throw;
    }
}

bool TIdPOP3::RetrieveHeader(int aMsgNum, TIdMessage& aMsg)
{
    SendCmd("TOP " + std::to_string(aMsgNum) + " 0", {TIdReplyPOP3::OK});
    ReadMessage(aMsg, true, "TOP header", Limits.HeaderLines, Limits.HeaderBytes);
    return true;
}

bool TIdPOP3::Retrieve(int aMsgNum, TIdMessage& aMsg)
{
    if (!SendCmd("RETR " + std::to_string(aMsgNum)).IsOK())
        return false;
    ReadMessage(aMsg, false, "mail", NoLineLimit,
                static_cast<std::size_t>(std::max<int64_t>(MaxMailSize, 0)));
    return true;
}

bool TIdPOP3::Top(int aMsgNum, IByteWriter& aDest, int aMaxLines)
{
    std::string command = "TOP " + std::to_string(aMsgNum);
    if (aMaxLines != 0)
        command += " " + std::to_string(aMaxLines);
    // The header alone within the header limits; with body lines, as much as a mail may be.
    if (aMaxLines == 0)
        return CaptureInto(command, aDest, "TOP header", Limits.HeaderLines, Limits.HeaderBytes);
    return CaptureInto(command, aDest, "TOP reply", NoLineLimit,
                       static_cast<std::size_t>(std::max<int64_t>(MaxMailSize, 0)));
}

// False leaves aDest empty. Finish adds a last line that came without a line end, which the writer
// would otherwise keep back.
bool TIdPOP3::Top(int aMsgNum, std::vector<std::string>& aDest, int aMaxLines)
{
    aDest.clear();
    TLinesWriter writer(aDest);
    if (!Top(aMsgNum, writer, aMaxLines))
        return false;
    writer.Finish();
    return true;
}

bool TIdPOP3::RetrieveRaw(int aMsgNum, IByteWriter& aDest, int64_t aAnnouncedSize)
{
    CheckMailSize(aMsgNum, aAnnouncedSize);
    if (!SendCmd("RETR " + std::to_string(aMsgNum)).IsOK())
        return false;
    ReceiveMail(aDest, aAnnouncedSize);
    return true;
}

// The list is emptied before the size check, so it is also empty when the mail is too large or
// refused.
bool TIdPOP3::RetrieveRaw(int aMsgNum, std::vector<std::string>& aDest, int64_t aAnnouncedSize)
{
    aDest.clear();
    TLinesWriter writer(aDest);
    if (!RetrieveRaw(aMsgNum, writer, aAnnouncedSize))
        return false;
    writer.Finish();
    return true;
}

bool TIdPOP3::RetrieveRaw(int aMsgNum, const std::filesystem::path& aFile, int64_t aAnnouncedSize)
{
    CheckMailSize(aMsgNum, aAnnouncedSize);
    if (!SendCmd("RETR " + std::to_string(aMsgNum)).IsOK())
        return false;
    try {
        // Opened only after the server has accepted, so a refused RETR does not touch a file
        // already at that path. Close is inside the try so that an error it raises is handled like
        // a failed transfer.
        TFileByteWriter writer(aFile);
        ReceiveMail(writer, aAnnouncedSize);
        writer.Close();
    } catch (...) {
        // Needed for failures outside ReceiveMail, such as a file that cannot be opened while the
        // mail is already on its way. The writer has been destroyed by now, so its file can be
        // removed, and an error in removing does not hide the original one.
        CloseConnection();
        std::error_code ignored;
        std::filesystem::remove(aFile, ignored);
        throw;
    }
    return true;
}

// DELE only marks the mail on the server; RSET, sent by Reset, takes the marks back, and QUIT
// carries them out.
bool TIdPOP3::Delete(int aMsgNum)
{
    return SendCmd("DELE " + std::to_string(aMsgNum)).IsOK();
}

bool TIdPOP3::Reset()
{
    return SendCmd("RSET").IsOK();
}

void TIdPOP3::KeepAlive()
{
    SendCmd("NOOP", {TIdReplyPOP3::OK});
}
