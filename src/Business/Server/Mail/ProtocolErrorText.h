#pragma once

#include <exception>
#include <string>

class TIdSMTPBase;
class TIdPOP3;

// The last reply a network client got, as the error text needs it.
struct TProtocolLastReply
{
    enum TKind
    {
        lrkNone,    // no reply yet
        lrkSmtp,    // numeric, with an enhanced status code when the server gave one
        lrkPop3,    // "+OK" / "-ERR" with an optional response code
        lrkNumeric, // another numeric protocol
        lrkOther,
    };
    TKind Kind = lrkNone;
    std::string ClassName; // for the log line
    int Code = 0;          // numeric replies
    std::string CodeText;  // POP3: "+OK" / "-ERR"; other: the reply's code as text
    std::string Extra;     // SMTP: the enhanced code; POP3: the response code
    std::string Text;      // the reply's lines joined by line breaks
};

TProtocolLastReply LastReplyOf(const TIdSMTPBase& aClient);
TProtocolLastReply LastReplyOf(const TIdPOP3& aClient);

// The text shown to the user for a failed protocol step. The exception and the client's last reply
// are logged at warning level after aPrefix; the prefix is never part of the result, callers put
// their own in front. Shared by every runable of the engine.
std::string ProtocolErrorText(const std::string& aPrefix, const std::exception& aError,
                              const TProtocolLastReply& aLastReply);

// The dynamic class name of an exception, demangled.
std::string ExceptionClassName(const std::exception& aError);
