/*
 * Gives the mail format code its own exception family under EQuendleError. A catch of EIdException
 * takes each failure declared here, while a catch of EIdMessageException takes that class and the
 * two derived from it.
 */
#pragma once

#include "Platform/Exceptions.h"

// Failures of the mail format code, with the texts the mail library gives them.
class EIdException : public EQuendleError
{
public:
    explicit EIdException(const std::string& aMessage) : EQuendleError(aMessage) {}
};

class EIdMessageException : public EIdException
{
public:
    using EIdException::EIdException;
};

class EIdMessageCannotLoad : public EIdMessageException
{
public:
    using EIdMessageException::EIdMessageException;
};

class EIdCanNotCreateMessagePart : public EIdMessageException
{
public:
    EIdCanNotCreateMessagePart()
        : EIdMessageException("TIdMessagePart can not be created.  Use descendant classes. ")
    {
    }
};

class EIdHeaderEncodeError : public EIdException
{
public:
    explicit EIdHeaderEncodeError(const std::string& aCharSet)
        : EIdException("Could not encode header data using charset \"" + aCharSet + "\"")
    {
    }
};

class EIdMissingFileName : public EIdException
{
public:
    EIdMissingFileName() : EIdException("Data passed to TIdEncoderBinHex4.Encode is missing a filename") {}
};

// Derives from EIdException directly, so a handler for EIdMessageException lets it pass, as it
// does the two classes above.
class EIdMissingColon : public EIdException
{
public:
    using EIdException::EIdException;
};
