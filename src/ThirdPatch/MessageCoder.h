#pragma once

#include "Platform/LineIO.h"
#include "ThirdPatch/HeaderList.h"

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Part coders: the decoders that split a message body into parts while it is read (MIME
// boundaries, uuencoded "begin" blocks) and the encoders that turn part data into lines.

class TIdMessage;

enum TIdMessageCoderPartType
{
    mcptText,
    mcptAttachment,
    mcptIgnore,
    mcptEOF
};

class TIdMessageDecoder
{
public:
    explicit TIdMessageDecoder(TIdMessage* aOwner) : FOwner(aOwner) {}
    virtual ~TIdMessageDecoder() = default;

    // The lines the decoder reads (already without the dot convention: false = end of message).
    void SetSourceStream(ILineReader* aSource) { FSourceStream = aSource; }
    ILineReader* SourceStream() const { return FSourceStream; }

    virtual void ReadHeader() {}
    // Writes the part's decoded data to aDest; returns the decoder of the next part (or nil).
    // aMsgEnd becomes true when the message ended inside the part.
    virtual std::unique_ptr<TIdMessageDecoder> ReadBody(IByteWriter& aDest, bool& aMsgEnd) = 0;

    const std::string& Filename() const { return FFilename; }
    TIdMessageCoderPartType PartType() const { return FPartType; }
    // The part's header entries, continuation lines joined.
    const TIdHeaderList& Headers() const { return FHeaders; }

protected:
    bool ReadLn(std::string& aLine);

    TIdMessage* FOwner;
    ILineReader* FSourceStream = nullptr;
    std::string FFilename;
    TIdHeaderList FHeaders;
    TIdMessageCoderPartType FPartType = mcptText;
};

class TIdMessageDecoderMIME : public TIdMessageDecoder
{
public:
    explicit TIdMessageDecoderMIME(TIdMessage* aOwner);
    // With a line already read that belongs to the body.
    TIdMessageDecoderMIME(TIdMessage* aOwner, std::string aFirstLine);

    void ReadHeader() override;
    std::unique_ptr<TIdMessageDecoder> ReadBody(IByteWriter& aDest, bool& aMsgEnd) override;

    const std::string& MIMEBoundary() const { return FMIMEBoundary; }
    bool BodyEncoded() const { return FBodyEncoded; }
    void SetBodyEncoded(bool aValue) { FBodyEncoded = aValue; }

private:
    void DecideType(const std::string& aContentType, const std::string& aDisposition);

    std::string FFirstLine;
    bool FProcessFirstLine = false;
    bool FBodyEncoded = false;
    std::string FMIMEBoundary;
};

// The closing boundary line: nothing to read.
class TIdMessageDecoderMIMEIgnore : public TIdMessageDecoder
{
public:
    using TIdMessageDecoder::TIdMessageDecoder;
    void ReadHeader() override { FPartType = mcptIgnore; }
    std::unique_ptr<TIdMessageDecoder> ReadBody(IByteWriter&, bool&) override { return nullptr; }
};

class TIdMessageDecoderUUE : public TIdMessageDecoder
{
public:
    TIdMessageDecoderUUE(TIdMessage* aOwner, std::string aFileName);
    // Raises EIdException "Unrecognized UUE encoding scheme." for an unknown first data line.
    std::unique_ptr<TIdMessageDecoder> ReadBody(IByteWriter& aDest, bool& aMsgEnd) override;
    const std::string& CodingType() const { return FCodingType; }
    // The "begin" line and the data line that was not uuencoded after all (for the body).
    const std::string& BeginLine() const { return FBeginLine; }
    const std::string& RejectedLine() const { return FRejectedLine; }
    void SetBeginLine(std::string aLine) { FBeginLine = std::move(aLine); }

private:
    std::string FCodingType;
    std::string FBeginLine;
    std::string FRejectedLine;
};

class TIdMessageDecoderInfo
{
public:
    virtual ~TIdMessageDecoderInfo() = default;
    // The decoder for the part that aLine starts, or nil.
    virtual std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& aSender,
                                                             const std::string& aLine) const = 0;
};

class TIdMessageDecoderInfoMIME : public TIdMessageDecoderInfo
{
public:
    std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& aSender,
                                                     const std::string& aLine) const override;
};

class TIdMessageDecoderInfoUUE : public TIdMessageDecoderInfo
{
public:
    std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& aSender,
                                                     const std::string& aLine) const override;
};

// Registered decoders ("MIME", "UUE" built in, in that order).
class TIdMessageDecoderList
{
public:
    static void RegisterDecoder(const std::string& aName, std::unique_ptr<TIdMessageDecoderInfo> aInfo);
    // Raises EIdException "Message decoder not found: NAME".
    static const TIdMessageDecoderInfo& ByName(std::string_view aName);
    static std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& aSender, const std::string& aLine);
};

class TIdMessageEncoder
{
public:
    virtual ~TIdMessageEncoder() = default;
    virtual void Encode(std::istream& aSrc, IByteWriter& aDest) = 0;
    void Encode(const std::filesystem::path& aFileName, IByteWriter& aDest);
    std::vector<std::string> EncodeToLines(std::istream& aSrc);

    std::string Filename;
    int PermissionCode = 660;
};

// Base64 in 76-character lines.
class TIdMessageEncoderMIME : public TIdMessageEncoder
{
public:
    void Encode(std::istream& aSrc, IByteWriter& aDest) override;
};

class TIdMessageEncoderQuotedPrintable : public TIdMessageEncoder
{
public:
    void Encode(std::istream& aSrc, IByteWriter& aDest) override;
};

class TIdMessageEncoderBinHex4 : public TIdMessageEncoder
{
public:
    void Encode(std::istream& aSrc, IByteWriter& aDest) override;
};

// "begin 660 name", lines of 45 bytes, the fill line and "end".
class TIdMessageEncoderUUEBase : public TIdMessageEncoder
{
public:
    explicit TIdMessageEncoderUUEBase(bool aXXE) : FXXE(aXXE) {}
    void Encode(std::istream& aSrc, IByteWriter& aDest) override;

private:
    bool FXXE;
};

class TIdMessageEncoderUUE : public TIdMessageEncoderUUEBase
{
public:
    TIdMessageEncoderUUE() : TIdMessageEncoderUUEBase(false) {}
};

class TIdMessageEncoderXXE : public TIdMessageEncoderUUEBase
{
public:
    TIdMessageEncoderXXE() : TIdMessageEncoderUUEBase(true) {}
};

class TIdMessageEncoderInfo
{
public:
    virtual ~TIdMessageEncoderInfo() = default;
    virtual std::unique_ptr<TIdMessageEncoder> Create() const = 0;
    virtual void InitializeHeaders(TIdMessage&) const {}
};

template <class T> class TIdMessageEncoderInfoOf : public TIdMessageEncoderInfo
{
public:
    std::unique_ptr<TIdMessageEncoder> Create() const override { return std::make_unique<T>(); }
};

class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfoOf<TIdMessageEncoderMIME>
{
public:
    // A message without Content-Type gets the multipart type its parts call for.
    void InitializeHeaders(TIdMessage& aMsg) const override;
};

// Registered encoders ("MIME", "binhex4", "QP", "UUE", "XXE" built in).
class TIdMessageEncoderList
{
public:
    static void RegisterEncoder(const std::string& aName, std::unique_ptr<TIdMessageEncoderInfo> aInfo);
    // Raises EIdException "Message encoder not found: NAME".
    static const TIdMessageEncoderInfo& ByName(std::string_view aName);
};

struct TIdMIMEBoundaryStrings
{
    // 34 letters and digits with "=_" at a random place (never at the end).
    static std::string GenerateBoundary();
};
