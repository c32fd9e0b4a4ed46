/*
 * Writes files from the start over their old content and cuts off the rest on closing, and offers
 * whole-file read, write and copy on top. TFileOutStream hands characters to TFileOutBuf, which
 * collects them in one buffer and passes them to the descriptor through FlushBuffer and WriteAll.
 * A write error is remembered in FFailed and stops further output until the next Open. Since
 * buffered data and the cut wait for Close, success is known only after it.
 */
#include "Platform/FileOutStream.h"

#include <fstream>
#include <sstream>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 64 * 1024;

} // namespace

TFileOutBuf::TFileOutBuf() : FBuffer(new char[BufferSize])
{
    setp(FBuffer.get(), FBuffer.get() + BufferSize);
}

TFileOutBuf::~TFileOutBuf() { Close(); }

bool TFileOutBuf::Open(const std::filesystem::path& aPath)
{
    Close();
    FFailed = false;
    FWritten = 0;
    FOldSize = 0;
    FFd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (FFd < 0)
        return false;
    // Only a regular file has a size that can be compared and cut, so devices and pipes are
    // refused.
    struct stat info {};
    if (::fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(FFd);
        FFd = -1;
        return false;
    }
    FOldSize = static_cast<std::uint64_t>(info.st_size);
    // Drops characters left in the buffer from before this file was opened.
    setp(FBuffer.get(), FBuffer.get() + BufferSize);
    return true;
}

bool TFileOutBuf::WriteAll(const char* aData, std::size_t aCount)
{
    // write may take only part: of 100,000 bytes it may accept 60,000, and the loop goes on with
    // the other 40,000.
    while (aCount > 0) {
        const ssize_t done = ::write(FFd, aData, aCount);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            FFailed = true;
            return false;
        }
        aData += done;
        aCount -= static_cast<std::size_t>(done);
        FWritten += static_cast<std::uint64_t>(done);
    }
    return true;
}

bool TFileOutBuf::FlushBuffer()
{
    if (FFd < 0 || FFailed)
        return false;
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    // Emptying the buffer only moves the pointers; the bytes stay in FBuffer for the write below.
    setp(FBuffer.get(), FBuffer.get() + BufferSize);
    return WriteAll(FBuffer.get(), pending);
}

// Called when the buffer is full. An eof argument asks only for the flush, and not_eof then gives
// a value that does not read as failure.
TFileOutBuf::int_type TFileOutBuf::overflow(int_type aChar)
{
    if (!FlushBuffer())
        return traits_type::eof();
    if (!traits_type::eq_int_type(aChar, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(aChar);
        pbump(1);
    }
    return traits_type::not_eof(aChar);
}

std::streamsize TFileOutBuf::xsputn(const char* aData, std::streamsize aCount)
{
    const auto count = static_cast<std::size_t>(aCount);
    const auto room = static_cast<std::size_t>(epptr() - pptr());
    if (count <= room) {
        std::memcpy(pptr(), aData, count);
        pbump(static_cast<int>(count));
        return aCount;
    }
    // Large blocks go straight to the file, past the buffer.
    if (!FlushBuffer() || !WriteAll(aData, count))
        return 0;
    return aCount;
}

// Hands the data to the system only; it neither cuts the file nor forces it to disk.
int TFileOutBuf::sync() { return FlushBuffer() ? 0 : -1; }

bool TFileOutBuf::Close()
{
    if (FFd < 0)
        return !FFailed;
    // Flushing comes first because it completes FWritten. If it fails, the file is not cut, but
    // the descriptor is still closed.
    bool ok = FlushBuffer();
    // Whatever an older, longer content left behind the new end goes now.
    if (ok && FOldSize > FWritten && ::ftruncate(FFd, static_cast<off_t>(FWritten)) != 0)
        ok = false;
    if (::close(FFd) != 0)
        ok = false;
    FFd = -1;
    FFailed = !ok;
    return ok;
}

// The base is built before FBuf and just keeps its address.
TFileOutStream::TFileOutStream() : std::ostream(&FBuf) {}

TFileOutStream::TFileOutStream(const std::filesystem::path& aPath) : TFileOutStream() { open(aPath); }

void TFileOutStream::open(const std::filesystem::path& aPath)
{
    clear();
    if (!FBuf.Open(aPath))
        setstate(std::ios::failbit);
}

void TFileOutStream::close()
{
    if (!FBuf.IsOpen()) {
        setstate(std::ios::failbit);
        return;
    }
    if (!FBuf.Close())
        setstate(std::ios::failbit);
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    if (!file)
        return std::nullopt;
    // An empty file sets failbit on data, not on file, so it gives an empty string and not
    // nullopt.
    std::ostringstream data;
    data << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return std::move(data).str();
}

bool WriteWholeFile(const std::filesystem::path& aPath, std::string_view aData)
{
    TFileOutStream file(aPath);
    if (!file)
        return false;
    file.write(aData.data(), static_cast<std::streamsize>(aData.size()));
    file.close();
    return !file.fail();
}

bool CopyWholeFile(const std::filesystem::path& aFrom, const std::filesystem::path& aTo)
{
    // The source is opened first, so a missing one leaves the target untouched. A later read error
    // does not: the target is then cut to the part copied.
    const int from = ::open(aFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    TFileOutStream to(aTo);
    bool ok = static_cast<bool>(to);
    char buffer[BufferSize];
    while (ok) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = static_cast<bool>(to.write(buffer, got));
    }
    ::close(from);
    if (to.is_open())
        to.close();
    return ok && !to.fail();
}
