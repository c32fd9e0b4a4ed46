#pragma once

#include "ThirdPatch/IdException.h"

#include <mutex>
#include <string>
#include <vector>

class EIdSASLException : public EIdException
{
public:
    explicit EIdSASLException(const std::string& aMessage) : EIdException(aMessage) {}
};

class EIdSASLMechNeeded : public EIdSASLException
{
public:
    EIdSASLMechNeeded() : EIdSASLException("Need SASL mechanisms to login with it!!") {}
};

class EIdSASLNotSupported : public EIdSASLException
{
public:
    EIdSASLNotSupported() : EIdSASLException("Doesn't support AUTH or the specified SASL handlers!!") {}
};

class EIdSASLNotReady : public EIdSASLException
{
public:
    EIdSASLNotReady() : EIdSASLException("The specified SASL handlers are not ready!!") {}
};

// One SASL mechanism (RFC 4422). Every mechanism object is known to a global list while it exists;
// freeing one removes it from every TIdSASLEntries that holds it.
class TIdSASL
{
public:
    TIdSASL();
    virtual ~TIdSASL();
    TIdSASL(const TIdSASL&) = delete;
    TIdSASL& operator=(const TIdSASL&) = delete;

    int SecurityLevel = 0;

    // The mechanism name as the server lists it ("PLAIN").
    virtual std::string ServiceName() const = 0;
    // The first response, to the server's (decoded) challenge.
    virtual std::string StartAuthenticate(const std::string& aChallenge, const std::string& aHost,
                                          const std::string& aProtocolName) = 0;
    // Each further response; empty here.
    virtual std::string ContinueAuthenticate(const std::string& aLastResponse, const std::string& aHost,
                                             const std::string& aProtocolName);
    virtual void FinishAuthenticate() {}
    virtual bool IsReadyToStart() { return true; }
    // The server's mechanism list names this one.
    virtual bool IsAuthProtocolAvailable(const std::vector<std::string>& aFeatures) const;

    // The mechanisms that exist right now (for diagnostics and tests).
    static std::size_t LiveCount();
};

// The words of every capability line that begins with aKeyword followed by a blank or "=", upper-cased,
// "=" read as a blank, each name once.
std::vector<std::string> ParseCapaReplyToList(const std::vector<std::string>& aCapabilities,
                                              const std::string& aKeyword);

// What LoginSASL needs of the protocol client: one command and its reply.
class IIdSASLCommandPeer
{
public:
    struct Reply
    {
        std::string Code; // "+OK", "+", "235", "334", ...
        std::string Text; // the text of the reply's first line
    };
    virtual ~IIdSASLCommandPeer() = default;
    virtual Reply SendSASLCommand(const std::string& aLine) = 0;
    // Raises the protocol's error for a failed reply (with the server's text).
    [[noreturn]] virtual void RaiseSASLReplyError(const Reply& aReply) = 0;
};

// The mechanisms a client may use, in the order assigned. Holds borrowed pointers: a mechanism
// removes itself from here when it is freed.
class TIdSASLEntries
{
public:
    TIdSASLEntries();
    ~TIdSASLEntries();
    TIdSASLEntries(const TIdSASLEntries&) = delete;
    TIdSASLEntries& operator=(const TIdSASLEntries&) = delete;

    void Add(TIdSASL* aMechanism);
    void Remove(TIdSASL* aMechanism);
    void Clear();
    std::size_t Count() const;
    TIdSASL* Item(std::size_t aIndex) const;

    // SASL login: the assigned mechanisms the server offers, last assigned first, until one succeeds.
    void LoginSASL(const std::string& aCmd, const std::string& aHost, const std::string& aServiceKeyword,
                   const std::vector<std::string>& aCapabilities, IIdSASLCommandPeer& aPeer,
                   const std::vector<std::string>& aOkReplies,
                   const std::vector<std::string>& aContinueReplies, const std::string& aProtocolName);

private:
    friend class TIdSASL;
    std::vector<TIdSASL*> FItems;
};

// Base64 as SASL exchanges it (no line breaks).
std::string SaslBase64Encode(const std::string& aData);
std::string SaslBase64Decode(const std::string& aText);
// The forms a password travels in during a login (as it stands, base64, the PLAIN messages), to
// mask what a server echoes of them; empty without a password.
std::vector<std::string> SaslCredentialForms(const std::string& aUsername, const std::string& aPassword);
