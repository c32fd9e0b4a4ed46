#pragma once

#include <stdexcept>
#include <string>

// Every failure of the system is an exception carrying the system's own text (UTF-8).
class EQuendleError : public std::runtime_error
{
public:
    explicit EQuendleError(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

// The runtime's own error kinds, with the texts the original runtime gave them.
class EInvalidPointer : public EQuendleError
{
public:
    EInvalidPointer() : EQuendleError("Invalid pointer operation") {}
};

class EInvalidCast : public EQuendleError
{
public:
    EInvalidCast() : EQuendleError("Invalid class typecast") {}
};

class EArgumentOutOfRange : public EQuendleError
{
public:
    EArgumentOutOfRange() : EQuendleError("Argument out of range") {}
};

class EAbstractError : public EQuendleError
{
public:
    EAbstractError() : EQuendleError("Abstract Error") {}
};

class EReadOnlyError : public EQuendleError
{
public:
    EReadOnlyError() : EQuendleError("Container is read-only") {}
};

class EOperationNotSupported : public EQuendleError
{
public:
    EOperationNotSupported() : EQuendleError("Operation not supported") {}
};

// Network failures of the connection layer; the text says what happened and, for TLS, OpenSSL's reason.
class ENetworkError : public EQuendleError
{
public:
    explicit ENetworkError(const std::string& aMessage) : EQuendleError(aMessage) {}
};

class ENetworkTimeout : public ENetworkError
{
public:
    explicit ENetworkTimeout(const std::string& aMessage) : ENetworkError(aMessage) {}
};

class ENetworkClosed : public ENetworkError
{
public:
    explicit ENetworkClosed(const std::string& aMessage) : ENetworkError(aMessage) {}
};

class ENetworkCancelled : public ENetworkError
{
public:
    explicit ENetworkCancelled(const std::string& aMessage) : ENetworkError(aMessage) {}
};

// The peer sent more than a limit allows (a line, a reply, a mail); the session cannot go on.
class ENetworkLimit : public ENetworkError
{
public:
    explicit ENetworkLimit(const std::string& aMessage) : ENetworkError(aMessage) {}
};

class ETlsError : public ENetworkError
{
public:
    explicit ETlsError(const std::string& aMessage) : ENetworkError(aMessage) {}
};

// The peer's certificate chain is not trusted or does not name the host.
class ETlsVerifyError : public ETlsError
{
public:
    explicit ETlsVerifyError(const std::string& aMessage) : ETlsError(aMessage) {}
};

// A protected value could not be sealed or deciphered (missing or damaged key, damaged value).
class EDataProtectionError : public EQuendleError
{
public:
    explicit EDataProtectionError(const std::string& aMessage) : EQuendleError(aMessage) {}
};
