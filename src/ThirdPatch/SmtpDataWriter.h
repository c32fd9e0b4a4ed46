#pragma once

#include "Platform/LineIO.h"

#include <cstddef>
#include <string>
#include <string_view>

// The message data after SMTP DATA, on its way to the connection:
// - every line end becomes CR LF (a lone CR or LF would let a server see a different end of data
//   than the client meant, RFC 5321 2.3.8);
// - a "." at the start of a line goes out as "..";
// - in the header block, Bcc and Resent-Bcc fields (with their continuation lines) are left out, so
//   blind copies stay blind whatever the message object or a stored raw file holds;
// - written in large blocks; Finish ends the data with the "." line.
// The input may come in chunks of any size: nothing depends on where a chunk ends.
class TSmtpDataWriter : public IByteWriter
{
public:
    static constexpr std::size_t BlockSize = 64 * 1024;

    explicit TSmtpDataWriter(IByteWriter& aInner) : FInner(aInner) {}
    void Write(std::string_view aBytes) override;
    // Closes an open last line, writes "." CR LF and flushes.
    void Finish();
    // Bytes of message data taken so far (as given, before stuffing).
    std::size_t Count() const { return FCount; }

private:
    void Emit(std::string_view aBytes);
    void Flush();
    // One complete line (without its end) of the data.
    void Line(std::string_view aLine);
    void HeaderLine(std::string_view aLine);

    IByteWriter& FInner;
    std::string FOut;
    std::string FLine; // the line being collected
    bool FPendingCR = false;
    bool FInHeader = true;
    bool FDroppingField = false;
    std::size_t FCount = 0;
};
