#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <ostream>
#include <streambuf>

// An output file stream that rewrites a file without truncating it first: the file is opened as
// it is, written from the start, and cut to the written length when it is closed.
// Truncating a file to zero length (which std::ofstream does on every open) makes ext4 write the
// file to disk synchronously when it is closed, a disk write for every small file the mail store
// makes; writing first and cutting afterwards leaves the data to normal write-back.
class TFileOutBuf : public std::streambuf
{
public:
    TFileOutBuf();
    ~TFileOutBuf() override;
    TFileOutBuf(const TFileOutBuf&) = delete;
    TFileOutBuf& operator=(const TFileOutBuf&) = delete;

    bool Open(const std::filesystem::path& aPath);
    bool IsOpen() const { return FFd >= 0; }
    // Writes what is buffered, cuts the file to the written length, closes; false on any failure.
    bool Close();

protected:
    int_type overflow(int_type aChar) override;
    std::streamsize xsputn(const char* aData, std::streamsize aCount) override;
    int sync() override;

private:
    bool FlushBuffer();
    bool WriteAll(const char* aData, std::size_t aCount);

    int FFd = -1;
    bool FFailed = false;
    std::uint64_t FWritten = 0;
    std::uint64_t FOldSize = 0;
    std::unique_ptr<char[]> FBuffer;
};

// The std::ofstream interface the code uses (is_open, close, fail), over TFileOutBuf.
class TFileOutStream : public std::ostream
{
public:
    TFileOutStream();
    explicit TFileOutStream(const std::filesystem::path& aPath);
    void open(const std::filesystem::path& aPath);
    bool is_open() const { return FBuf.IsOpen(); }
    void close();

private:
    TFileOutBuf FBuf;
};

// The whole content of aPath; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& aPath);

// Writes aData as the whole content of aPath; false when it could not be written completely.
bool WriteWholeFile(const std::filesystem::path& aPath, std::string_view aData);

// Copies aFrom over aTo the same way (no truncation first); false when either side fails.
bool CopyWholeFile(const std::filesystem::path& aFrom, const std::filesystem::path& aTo);
