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

// A protected value could not be sealed or deciphered (missing or damaged key, damaged value).
class EDataProtectionError : public EQuendleError
{
public:
    explicit EDataProtectionError(const std::string& aMessage) : EQuendleError(aMessage) {}
};
