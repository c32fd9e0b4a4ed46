#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

// What the file server answers about a stored file.
struct TUploadedFile
{
    std::string guId;
    std::string fileName;
    std::int64_t fileSize = 0;
};

// Error codes of GetLastError.
enum TUploadError : int
{
    uerNone = 0,
    uerBadAddress = 1,
    uerConnect = 2,
    uerTimeout = 3,
    uerCancelled = 4,
    uerStatus = 5,   // the file server answered with a status other than 2xx
    uerBadReply = 6, // the answer is no JSON object with guId, fileName and fileSize
    uerFile = 7,     // the local file cannot be read
    uerTransfer = 8, // any other transfer failure
};

// Bytes sent so far and the total.
using TUploadProgress = std::function<void(std::int64_t aSent, std::int64_t aTotal)>;

// The upload of files to the maker's file server: a multipart POST (fields "path" = the remote
// folder and "file" = the file) to the file-server address; the server answers a JSON object with
// the stored file's "guId", "fileName" and "fileSize".
//
// One upload at a time per client; Cancel() may come from any thread (the progress callback too) and
// also ends every later upload until Reset().
class TUploadClient
{
public:
    long ConnectTimeoutMs = 15'000;
    long StallTimeoutMs = 120'000;
    std::int64_t MaxReplyBytes = 1024 * 1024;

    // Blocks until the upload ends. Answers the file server's JSON reply (trimmed), or an empty text
    // when the upload failed: GetLastError and GetLastErrorMessage then tell why. An address
    // without a scheme is taken as http.
    std::string UploadFile(const std::string& aServerUrl, const std::string& aRemoteFolder,
                           const std::filesystem::path& aLocalFile, const TUploadProgress& aProgress = {});
    void Cancel() { FCancelled.store(true); }
    void Reset() { FCancelled.store(false); }
    bool Cancelled() const { return FCancelled.load(); }
    int GetLastError() const;
    std::string GetLastErrorMessage() const;

    // Reads a reply; false unless it is a JSON object with a non-empty text "guId", a text
    // "fileName" and an integer "fileSize" of at least 0.
    static bool ParseReply(const std::string& aReply, TUploadedFile& aFile);

private:
    void SetError(int aCode, std::string aMessage);

    std::atomic<bool> FCancelled{false};
    mutable std::mutex FLock;
    int FLastError = uerNone;
    std::string FLastErrorMessage;
};
