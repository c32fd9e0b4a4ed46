#pragma once

#include "ThirdPatch/Sasl.h"

// The user name and password mechanisms. The credentials live only in the object and are never
// part of an error text.
class TIdSASLUserPass : public TIdSASL
{
public:
    std::string Username;
    std::string Password;
    bool IsReadyToStart() override { return !Username.empty(); }
};

// RFC 4616: authorization id, user and password in one response.
class TIdSASLPlain : public TIdSASLUserPass
{
public:
    std::string AuthorizationIdentity;
    std::string ServiceName() const override { return "PLAIN"; }
    std::string StartAuthenticate(const std::string& aChallenge, const std::string& aHost,
                                  const std::string& aProtocolName) override;
};

// The common LOGIN exchange: the user name to the first challenge, the password to the second.
class TIdSASLLogin : public TIdSASLUserPass
{
public:
    std::string ServiceName() const override { return "LOGIN"; }
    std::string StartAuthenticate(const std::string& aChallenge, const std::string& aHost,
                                  const std::string& aProtocolName) override;
    std::string ContinueAuthenticate(const std::string& aLastResponse, const std::string& aHost,
                                     const std::string& aProtocolName) override;
};

// RFC 2195: the user name and the HMAC-MD5 of the server's challenge keyed with the password.
class TIdSASLCRAMMD5 : public TIdSASLUserPass
{
public:
    std::string ServiceName() const override { return "CRAM-MD5"; }
    std::string StartAuthenticate(const std::string& aChallenge, const std::string& aHost,
                                  const std::string& aProtocolName) override;
};
