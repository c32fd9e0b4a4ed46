#pragma once

#include "Platform/LineIO.h"
#include "Platform/StreamIO.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

class TIdMessage;
class TIdMessageDecoder;
class TIdMessagePart;
class TIdText;
class TIdAttachment;

// Reads a TIdMessage from lines and writes one as bytes.
//
// Reading: from a POP3-style connection (ProcessMessage with an ILineReader: a line "." ends the
// message, ".." loses a dot), from lines without that convention (ReadMessage), or from a stream or
// file, which hold plain RFC 5322 text (the end of the data ends the message). The dot convention
// belongs to the connection only (TDotLineReader); the decoders see plain lines.
//
// Writing: SendMsg with an IByteWriter writes the message as plain text (files, streams, and SMTP,
// whose data writer stuffs dots itself). SendMsg over the IO handler stuffs dots.
enum class TMessageWork
{
    Read,
    Write
};

class TIdMessageClient
{
public:
    TIdMessageClient() = default;
    virtual ~TIdMessageClient() = default;

    // Work events: reading and writing run inside a begin/end bracket (closed on failure too);
    // OnWork reports the bytes moved so far; OnStatus gives "Encoding text" / "Encoding attachment".
    std::function<void(TMessageWork aWork)> OnWorkBegin;
    std::function<void(TMessageWork aWork, std::int64_t aCount)> OnWork;
    std::function<void(TMessageWork aWork)> OnWorkEnd;
    std::function<void(const std::string& aStatus)> OnStatus;

    // Not consulted by reading or writing; callers may set them.
    int MsgLineLength = 79;
    std::string MsgLineFold = "\t";

    // The connection this client reads from and writes to (borrowed).
    void SetIOHandler(ILineReader* aReader, IByteWriter* aWriter)
    {
        FReader = aReader;
        FWriter = aWriter;
    }
    ILineReader* Reader() const { return FReader; }
    IByteWriter* Writer() const { return FWriter; }

    // One message from the IO handler's reader (dot convention); nothing without one.
    void ProcessMessage(TIdMessage& aMsg, bool aHeaderOnly = false);
    // One message from a connection using the dot convention. With aHeaderOnly the rest of the
    // message is still read up to its "." line, so the connection stays in step.
    void ProcessMessage(TIdMessage& aMsg, ILineReader& aConnection, bool aHeaderOnly);
    // The stored form from a stream or a file: plain mail text, no dot convention.
    void ProcessMessage(TIdMessage& aMsg, std::istream& aStream, bool aHeaderOnly = false);
    void ProcessMessage(TIdMessage& aMsg, const std::filesystem::path& aFileName, bool aHeaderOnly = false);
    // One message from lines without the dot convention (the end of the data ends it).
    void ReadMessage(TIdMessage& aMsg, ILineReader& aLines, bool aHeaderOnly = false);
    // The mail store's reader: clears the message, then reads the stored form.
    static void LoadMessageFromStream(TIdMessage& aMsg, std::istream& aStream, bool aHeadersOnly = false);

    // Writes to the IO handler's writer, dot-stuffed (the caller writes the final ".").
    virtual void SendMsg(TIdMessage& aMsg, bool aHeadersOnly = false);
    // Writes to aWriter as it is (no dot-stuffing).
    void SendMsg(TIdMessage& aMsg, IByteWriter& aWriter, bool aHeadersOnly = false);

protected:
    // Header lines up to the empty line; true when the empty line was seen (not the end).
    virtual bool ReadHeaderLines(TIdMessage& aMsg, ILineReader& aLines);
    virtual void ReadBodyParts(TIdMessage& aMsg, ILineReader& aLines);
    virtual void WriteHeaderLines(TIdMessage& aMsg, IByteWriter& aWriter);
    virtual void WriteBodyParts(TIdMessage& aMsg, IByteWriter& aWriter);

private:
    std::unique_ptr<TIdMessageDecoder> ReadTextPart(TIdMessage& aMsg, TIdMessageDecoder& aDecoder,
                                                    int aParentIndex, bool aMultipart, bool& aMsgEnd);
    std::unique_ptr<TIdMessageDecoder> ReadAttachmentPart(TIdMessage& aMsg, TIdMessageDecoder& aDecoder,
                                                          int aParentIndex, bool aMultipart, bool& aMsgEnd);
    void KeepRestUnsplit(TIdMessage& aMsg, TIdMessageDecoder& aDecoder, ILineReader& aLines);
    void WriteTextPart(TIdMessage& aMsg, TIdText& aPart, IByteWriter& aWriter, char aEncoding,
                       const std::string& aCharSet);
    void WriteAttachmentPart(TIdMessage& aMsg, TIdAttachment& aPart, IByteWriter& aWriter, char aEncoding,
                             const std::string& aCharSet);

    ILineReader* FReader = nullptr;
    IByteWriter* FWriter = nullptr;
    // A line that ended the header block without the blank line: the first line of the body.
    std::optional<std::string> FFirstBodyLine;
};
