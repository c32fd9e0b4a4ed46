#pragma once

#include "Platform/FileOutStream.h"
#include "Platform/LineIO.h"

#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>

// Where a line longer than aMax (aLine holds more than aMax bytes of it) is cut, so that the rest
// never starts with a CR: at aMax, or before the CRs that stand there.
std::size_t LineCut(std::string_view aLine, std::size_t aMax);

// Line readers over data that is already at hand: a string, a std::istream, a file. They read in
// large blocks and split lines themselves; a line ends at LF (a CR before it is dropped), and a
// last line without a line end is still delivered.
class TBufferedLineReader : public ILineReader
{
public:
    bool ReadLine(std::string& aLine) override;
    std::size_t Read(char* aBuffer, std::size_t aSize) override;
    const char* LastLineEnd() const override { return FLastLineEnd; }
    void LimitLineLength(std::size_t aMax) override { FMaxLineLength = aMax; }

protected:
    // Appends up to aSize bytes to aBuffer; 0 at the end of the data.
    virtual std::size_t Fill(char* aBuffer, std::size_t aSize) = 0;

private:
    bool More();
    // The next piece of a line past the limit.
    bool TakePiece(std::string& aLine);

    std::size_t FMaxLineLength = 0;

    std::unique_ptr<char[]> FBlock;
    std::string FBuffer;
    std::size_t FPos = 0;
    bool FEof = false;
    const char* FLastLineEnd = "\r\n";
};

class TStringLineReader : public ILineReader
{
public:
    explicit TStringLineReader(std::string aData);
    bool ReadLine(std::string& aLine) override;
    std::size_t Read(char* aBuffer, std::size_t aSize) override;
    const char* LastLineEnd() const override { return FLastLineEnd; }
    void LimitLineLength(std::size_t aMax) override { FMaxLineLength = aMax; }

private:
    std::string FData;
    std::size_t FPos = 0;
    std::size_t FMaxLineLength = 0;
    const char* FLastLineEnd = "\r\n";
};

class TStreamLineReader : public TBufferedLineReader
{
public:
    explicit TStreamLineReader(std::istream& aStream) : FStream(aStream) {}

protected:
    std::size_t Fill(char* aBuffer, std::size_t aSize) override;

private:
    std::istream& FStream;
};

class TFileLineReader : public TBufferedLineReader
{
public:
    // Raises EQuendleError when the file cannot be opened.
    explicit TFileLineReader(const std::filesystem::path& aPath);

protected:
    std::size_t Fill(char* aBuffer, std::size_t aSize) override;

private:
    std::ifstream FFile;
};

// The POP3/SMTP dot convention over another reader: a line "." ends the data, a leading ".." loses
// one dot. The end of the inner data also ends it (a connection closed before its "." line).
class TDotLineReader : public ILineReader
{
public:
    explicit TDotLineReader(ILineReader& aInner) : FInner(aInner) {}
    bool ReadLine(std::string& aLine) override;
    // Raw reads deliver the unstuffed lines, each ended by CR LF.
    std::size_t Read(char* aBuffer, std::size_t aSize) override;
    const char* LastLineEnd() const override { return FInner.LastLineEnd(); }
    void LimitLineLength(std::size_t aMax) override { FInner.LimitLineLength(aMax); }
    bool Ended() const { return FEnded; }

private:
    ILineReader& FInner;
    bool FEnded = false;
    std::string FPending;
    std::size_t FPendingPos = 0;
};

class TStringByteWriter : public IByteWriter
{
public:
    void Write(std::string_view aBytes) override { FData.append(aBytes); }
    const std::string& Data() const { return FData; }
    std::string& Data() { return FData; }

private:
    std::string FData;
};

class TStreamByteWriter : public IByteWriter
{
public:
    explicit TStreamByteWriter(std::ostream& aStream) : FStream(aStream) {}
    // Raises EQuendleError when the stream refuses the data (a full disk).
    void Write(std::string_view aBytes) override;

private:
    std::ostream& FStream;
};

class TFileByteWriter : public IByteWriter
{
public:
    // Creates (or rewrites) the file; raises EQuendleError when it cannot.
    explicit TFileByteWriter(const std::filesystem::path& aPath);
    void Write(std::string_view aBytes) override;
    // Flushes and closes; raises when the data could not be written.
    void Close();

private:
    std::filesystem::path FPath;
    TFileOutStream FFile;
};

// The dot convention on the way out: a "." at the start of a line goes out as "..".
class TDotStuffingWriter : public IByteWriter
{
public:
    explicit TDotStuffingWriter(IByteWriter& aInner) : FInner(aInner) {}
    void Write(std::string_view aBytes) override;
    // Writes the final "." line (after a CR LF when the last line is still open).
    void WriteTerminator();

private:
    IByteWriter& FInner;
    bool FAtLineStart = true;
};
