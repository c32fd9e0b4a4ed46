#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the mail code reads from: a server connection, a file or a string. Implementations buffer in
// large blocks and split lines themselves.
class ILineReader
{
public:
    virtual ~ILineReader() = default;
    // One line without its line end (CR LF or a lone LF); false at the end of the data.
    virtual bool ReadLine(std::string& aLine) = 0;
    // Up to aSize raw bytes (what is buffered first); 0 at the end of the data.
    virtual std::size_t Read(char* aBuffer, std::size_t aSize) = 0;
    // What ended the last line delivered: "\r\n", "\n", or "" (the data ended without a line end);
    // readers that cannot tell say CR LF. Binary parts keep their exact bytes by it.
    virtual const char* LastLineEnd() const { return "\r\n"; }
    // From now on a line longer than aMax bytes comes in pieces of at most aMax bytes, each but
    // the last without a line end (LastLineEnd ""), never an empty one; 0 takes the limit away.
    // Readers that cannot split lines ignore it.
    virtual void LimitLineLength(std::size_t aMax) { (void)aMax; }
};

// What the mail code writes to: a server connection, a file or a string.
class IByteWriter
{
public:
    virtual ~IByteWriter() = default;
    virtual void Write(std::string_view aBytes) = 0;
};
