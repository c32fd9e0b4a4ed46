/*
 * Delivers lines or raw bytes from strings, streams and files, and writes bytes out, with the mail
 * dot convention as a wrapper in both directions. In the buffered reader, More pulls blocks from
 * the subclass's Fill into FBuffer, and ReadLine and Read both consume it from FPos, so their
 * calls may be mixed. The dot classes hold a reference to the inner reader or writer, which must
 * outlive them.
 */
#include "Platform/StreamIO.h"

#include "Platform/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

namespace {
constexpr std::size_t BlockSize = 64 * 1024;
}

// aLine[cut] is the byte after the cut, which is why aLine must hold more than aMax bytes. For
// "ab\rc" and 2 the cut moves to 1, leaving "b\rc". It stops at 1 so that a piece is never empty
// and the reader moves on.
std::size_t LineCut(std::string_view aLine, std::size_t aMax)
{
    std::size_t cut = aMax;
    while (cut > 1 && aLine[cut] == '\r')
        --cut;
    return cut;
}

bool TBufferedLineReader::More()
{
    if (FEof)
        return false;
    // Consumed bytes are dropped only once they fill half the buffer, which keeps the cost of
    // moving the rest low. FPos changes here, so callers must not keep absolute offsets across
    // this call.
    if (FPos > 0 && FPos >= FBuffer.size() / 2) {
        FBuffer.erase(0, FPos);
        FPos = 0;
    }
    // Filled through a block of its own: growing the string by a block would zero 64 KiB for
    // every fill, which would cost more than reading a small file.
    if (!FBlock)
        FBlock = std::make_unique_for_overwrite<char[]>(BlockSize);
    std::size_t got = Fill(FBlock.get(), BlockSize);
    FBuffer.append(FBlock.get(), got);
    // Remembered, so that Fill is not called again after it has reported the end.
    if (got == 0)
        FEof = true;
    return got > 0;
}

// Call only when more than FMaxLineLength bytes of the line are buffered, as LineCut needs. The
// line's end stays in the buffer for a later piece.
bool TBufferedLineReader::TakePiece(std::string& aLine)
{
    std::size_t cut = LineCut(std::string_view(FBuffer).substr(FPos), FMaxLineLength);
    aLine.assign(FBuffer, FPos, cut);
    FPos += cut;
    FLastLineEnd = "";
    return true;
}

bool TBufferedLineReader::ReadLine(std::string& aLine)
{
    std::size_t searchFrom = FPos;
    for (;;) {
        std::size_t lf = FBuffer.find('\n', searchFrom);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            FLastLineEnd = "\n";
            // The test against FPos keeps a CR that was already consumed from being taken as part
            // of this line's end.
            if (end > FPos && FBuffer[end - 1] == '\r') {
                --end;
                FLastLineEnd = "\r\n";
            }
            // Measured without the line end, so a line of exactly the limit passes whole.
            if (FMaxLineLength > 0 && end - FPos > FMaxLineLength) {
                return TakePiece(aLine);
            }
            aLine.assign(FBuffer, FPos, end - FPos);
            FPos = lf + 1;
            return true;
        }
        // Kept relative to FPos because More may shift the buffer; the next search then skips the
        // bytes already known to hold no LF.
        std::size_t scanned = FBuffer.size() - FPos;
        // Two bytes past the limit: longer than it whether or not a CR LF comes next.
        if (FMaxLineLength > 0 && scanned >= FMaxLineLength + 2) {
            return TakePiece(aLine);
        }
        if (!More()) {
            if (FPos >= FBuffer.size())
                return false;
            std::size_t end = FBuffer.size();
            FLastLineEnd = "";
            // A CR at the very end of the data is dropped from the line but reported, so the exact
            // bytes can be rebuilt.
            if (FBuffer[end - 1] == '\r') {
                --end;
                FLastLineEnd = "\r";
            }
            if (FMaxLineLength > 0 && end - FPos > FMaxLineLength) {
                return TakePiece(aLine);
            }
            aLine.assign(FBuffer, FPos, end - FPos);
            FPos = FBuffer.size();
            return true;
        }
        searchFrom = FPos + scanned;
    }
}

std::size_t TBufferedLineReader::Read(char* aBuffer, std::size_t aSize)
{
    if (FPos >= FBuffer.size() && !More())
        return 0;
    // Hands out only what is buffered, so a count below aSize does not mean the end of the data.
    std::size_t count = std::min(aSize, FBuffer.size() - FPos);
    std::memcpy(aBuffer, FBuffer.data() + FPos, count);
    FPos += count;
    return count;
}

TStringLineReader::TStringLineReader(std::string aData) : FData(std::move(aData)) {}

bool TStringLineReader::ReadLine(std::string& aLine)
{
    if (FPos >= FData.size())
        return false;
    std::size_t lf = FData.find('\n', FPos);
    std::size_t end = lf == std::string::npos ? FData.size() : lf;
    // The CR of a line end does not count: "abc\r\n" has length 3 and passes a limit of 3.
    std::size_t length = end - FPos - (end > FPos && FData[end - 1] == '\r' ? 1 : 0);
    if (FMaxLineLength > 0 && length > FMaxLineLength) {
        std::size_t cut = LineCut(std::string_view(FData).substr(FPos), FMaxLineLength);
        aLine.assign(FData, FPos, cut);
        FPos += cut;
        FLastLineEnd = "";
        return true;
    }
    std::size_t next = lf == std::string::npos ? FData.size() : lf + 1;
    FLastLineEnd = lf == std::string::npos ? "" : "\n";
    if (end > FPos && FData[end - 1] == '\r') {
        --end;
        FLastLineEnd = lf == std::string::npos ? "\r" : "\r\n";
    }
    aLine.assign(FData, FPos, end - FPos);
    FPos = next;
    return true;
}

std::size_t TStringLineReader::Read(char* aBuffer, std::size_t aSize)
{
    std::size_t count = std::min(aSize, FData.size() - FPos);
    std::memcpy(aBuffer, FData.data() + FPos, count);
    FPos += count;
    return count;
}

std::size_t TStreamLineReader::Fill(char* aBuffer, std::size_t aSize)
{
    if (!FStream)
        return 0;
    FStream.read(aBuffer, static_cast<std::streamsize>(aSize));
    // A short last block puts the stream in a failed state, yet gcount still gives its bytes; the
    // test above makes the next call return 0.
    return static_cast<std::size_t>(FStream.gcount());
}

TFileLineReader::TFileLineReader(const std::filesystem::path& aPath) : FFile(aPath, std::ios::binary)
{
    if (!FFile)
        throw EQuendleError("Cannot open file " + aPath.string());
}

std::size_t TFileLineReader::Fill(char* aBuffer, std::size_t aSize)
{
    if (!FFile)
        return 0;
    FFile.read(aBuffer, static_cast<std::streamsize>(aSize));
    return static_cast<std::size_t>(FFile.gcount());
}

bool TDotLineReader::ReadLine(std::string& aLine)
{
    // Stops further reads on the inner reader, which on a connection would run into whatever
    // follows the "." line.
    if (FEnded)
        return false;
    if (!FInner.ReadLine(aLine) || aLine == ".") {
        FEnded = true;
        aLine.clear();
        return false;
    }
    // "..a" becomes ".a", while ".a" with its single dot stays as it is.
    if (aLine.size() >= 2 && aLine[0] == '.' && aLine[1] == '.')
        aLine.erase(0, 1);
    return true;
}

std::size_t TDotLineReader::Read(char* aBuffer, std::size_t aSize)
{
    // One unstuffed line is held and handed out in parts. ReadLine does not look at this rest, so
    // finish the line with Read before switching to ReadLine.
    if (FPendingPos >= FPending.size()) {
        FPending.clear();
        FPendingPos = 0;
        if (!ReadLine(FPending))
            return 0;
        FPending += "\r\n";
    }
    std::size_t count = std::min(aSize, FPending.size() - FPendingPos);
    std::memcpy(aBuffer, FPending.data() + FPendingPos, count);
    FPendingPos += count;
    return count;
}

void TStreamByteWriter::Write(std::string_view aBytes)
{
    FStream.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    if (!FStream)
        throw EQuendleError("Write to stream failed");
}

TFileByteWriter::TFileByteWriter(const std::filesystem::path& aPath) : FPath(aPath), FFile(aPath)
{
    if (!FFile)
        throw EQuendleError("Cannot create file " + aPath.string());
}

void TFileByteWriter::Write(std::string_view aBytes)
{
    FFile.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    if (!FFile)
        throw EQuendleError("Write to file failed: " + FPath.string());
}

void TFileByteWriter::Close()
{
    if (!FFile.is_open())
        return;
    FFile.flush();
    // The state is taken after the flush and the file closed before raising, so a failure does not
    // leave it open. A second Close does nothing.
    bool ok = static_cast<bool>(FFile);
    FFile.close();
    if (!ok || FFile.fail())
        throw EQuendleError("Write to file failed: " + FPath.string());
}

void TDotStuffingWriter::Write(std::string_view aBytes)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < aBytes.size(); ++i) {
        if (FAtLineStart && aBytes[i] == '.') {
            // Sends the run before the dot, then an extra dot; start stays on the original dot,
            // which goes out with the next run. "a\n.b" is written as "a\n", ".", ".b".
            FInner.Write(aBytes.substr(start, i - start));
            FInner.Write(".");
            start = i;
        }
        // Kept between calls, so a dot that opens a block is doubled if the block before ended in
        // LF.
        FAtLineStart = aBytes[i] == '\n';
    }
    if (start < aBytes.size())
        FInner.Write(aBytes.substr(start));
}

void TDotStuffingWriter::WriteTerminator()
{
    FInner.Write(FAtLineStart ? ".\r\n" : "\r\n.\r\n");
    // Leaves the writer ready for another message.
    FAtLineStart = true;
}
