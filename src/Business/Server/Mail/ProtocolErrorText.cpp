/*
 * Turns a failed mail or HTTP step into a text for the user and a warning in the log. A caller
 * snapshots its client's last reply with one of the two overloads, then passes it in with the
 * caught exception. What a reply error carries wins over the snapshot, which supplies the text
 * only for exceptions that are neither reply nor HTTP errors.
 */
#include "Business/Server/Mail/ProtocolErrorText.h"

#include "Core/Log.h"
#include "Platform/HttpClient.h"
#include "Platform/TextUtil.h"
#include "ThirdPatch/IdPOP3.h"
#include "ThirdPatch/IdSMTP.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

std::string ExceptionClassName(const std::exception& aError)
{
    // typeid on a reference to a polymorphic object yields the dynamic type, so a derived
    // exception keeps its own name.
    const char* mangled = typeid(aError).name();
    int status = 0;
    // The demangler returns a malloc buffer, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

TProtocolLastReply LastReplyOf(const TIdSMTPBase& aClient)
{
    TProtocolLastReply reply;
    const TIdReplySMTP& last = aClient.LastCmdResult();
    reply.ClassName = "TIdReplySMTP";
    // Kind stays lrkNone here, so a client without a reply never counts as failed; ClassName is
    // still set for the log.
    if (last.Code == 0 && last.Text.empty())
        return reply;
    reply.Kind = TProtocolLastReply::lrkSmtp;
    reply.Code = last.Code;
    reply.CodeText = std::to_string(last.Code);
    reply.Extra = last.EnhancedCode.ReplyAsStr();
    reply.Text = last.TextString();
    return reply;
}

TProtocolLastReply LastReplyOf(const TIdPOP3& aClient)
{
    TProtocolLastReply reply;
    const TIdReplyPOP3& last = aClient.LastCmdResult();
    reply.ClassName = "TIdReplyPOP3";
    if (last.Code.empty() && last.Text.empty())
        return reply;
    reply.Kind = TProtocolLastReply::lrkPop3;
    reply.CodeText = last.Code;
    reply.Extra = last.EnhancedCode();
    reply.Text = last.TextString();
    return reply;
}

namespace {

bool LastReplyIsFailure(const TProtocolLastReply& aReply)
{
    // A numeric 250 or 354 is no failure, 550 is; for POP3 anything but an exact +OK is one.
    switch (aReply.Kind) {
    case TProtocolLastReply::lrkNone:
        return false;
    case TProtocolLastReply::lrkPop3:
        return aReply.CodeText != TIdReplyPOP3::OK;
    case TProtocolLastReply::lrkSmtp:
    case TProtocolLastReply::lrkNumeric:
        return aReply.Code >= 400;
    case TProtocolLastReply::lrkOther:
        return true;
    }
    return true;
}

std::string WithExtra(const std::string& aCode, const std::string& aExtra)
{
    return aExtra.empty() ? aCode : aCode + " " + aExtra;
}

} // namespace

std::string ProtocolErrorText(const std::string& aPrefix, const std::exception& aError,
                              const TProtocolLastReply& aLastReply)
{
    TLog::O(lolWorn, "{}发生错误：Exception({} : {}); LastCmdResult({}: {})", aPrefix,
            ExceptionClassName(aError), aError.what(), aLastReply.ClassName, aLastReply.Text);

    std::string code;
    std::string detail = aError.what();
    // ErrorCode 550 with an enhanced code of 5.1.1 gives "550 5.1.1"; an SMTP error without a
    // positive code ends in the empty branch below.
    if (const auto* smtp = dynamic_cast<const EIdSMTPReplyError*>(&aError); smtp && smtp->ErrorCode > 0) {
        code = WithExtra(std::to_string(smtp->ErrorCode), smtp->EnhancedCode.ReplyAsStr());
    } else if (const auto* pop3 = dynamic_cast<const EIdReplyPOP3Error*>(&aError)) {
        code = pop3->ErrorCode == TIdReplyPOP3::ERR && pop3->EnhancedCode.empty()
                   ? pop3->ErrorCode
                   : WithExtra(pop3->ErrorCode, pop3->EnhancedCode);
    } else if (dynamic_cast<const EIdSMTPReplyError*>(&aError) || dynamic_cast<const EHttpError*>(&aError)) {
        // A reply error without a code: its message says it all.
    } else if (LastReplyIsFailure(aLastReply)) {
        switch (aLastReply.Kind) {
        case TProtocolLastReply::lrkSmtp:
        case TProtocolLastReply::lrkPop3:
            code = WithExtra(aLastReply.CodeText, aLastReply.Extra);
            break;
        default:
            code = aLastReply.CodeText;
            break;
        }
        // The server's refusal replaces what(); after a successful last reply, say a connection
        // lost after +OK, what() stands.
        detail = aLastReply.Text;
    }

    // Trailing blank lines go first, so a one-line detail stays inline after the code; longer ones
    // get an indented line each.
    std::vector<std::string> lines = textutil::SplitLines(detail);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty())
        return code;
    if (lines.size() == 1)
        return code.empty() ? lines.front() : code + " " + lines.front();
    std::string text;
    if (!code.empty())
        text += "\r\n  " + code;
    for (const std::string& line : lines)
        text += "\r\n  " + line;
    return text;
}
