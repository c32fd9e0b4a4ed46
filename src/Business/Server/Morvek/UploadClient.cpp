/*
 * Posts one local file to the file server as a multipart form and returns the server's reply once
 * it proves to describe a stored file. UploadFile resets the last error, checks the file and the
 * cancel flag, sends, and lets ParseReply judge the body; each failure is recorded through
 * SetError and answered with an empty text. The atomic cancel flag is polled by the transfer's
 * progress callback, and FLock guards the error code and message.
 */
#include "Business/Server/Morvek/UploadClient.h"

#include "Core/Log.h"
#include "Platform/HttpClient.h"
#include "Platform/TextUtil.h"
#include "Platform/Utf.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>

namespace {

int CodeOf(THttpErrorKind aKind)
{
    switch (aKind) {
    case THttpErrorKind::BadUrl:
        return uerBadAddress;
    case THttpErrorKind::Connect:
        return uerConnect;
    case THttpErrorKind::Timeout:
        return uerTimeout;
    case THttpErrorKind::Cancelled:
        return uerCancelled;
    case THttpErrorKind::Status:
        return uerStatus;
    case THttpErrorKind::File:
        return uerFile;
    default:
        return uerTransfer;
    }
}

} // namespace

bool TUploadClient::ParseReply(const std::string& aReply, TUploadedFile& aFile)
{
    // Parsing runs without exceptions and marks bad input as discarded. Invalid UTF-8 would make
    // the parser reject the reply, so it is repaired first.
    const nlohmann::json json = nlohmann::json::parse(MakeValidUtf8(aReply), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return false;
    const auto guId = json.find("guId");
    const auto fileName = json.find("fileName");
    const auto fileSize = json.find("fileSize");
    if (guId == json.end() || !guId->is_string() || guId->get<std::string>().empty())
        return false;
    if (fileName == json.end() || !fileName->is_string())
        return false;
    // A size given as 12.0 or "12" is refused. An unsigned value too large for int64 turns
    // negative in the conversion and is refused as well.
    if (fileSize == json.end() || !fileSize->is_number_integer() || fileSize->get<std::int64_t>() < 0)
        return false;
    // aFile is written after all checks have passed, so a false result leaves it as it was.
    aFile.guId = guId->get<std::string>();
    aFile.fileName = fileName->get<std::string>();
    aFile.fileSize = fileSize->get<std::int64_t>();
    return true;
}

void TUploadClient::SetError(int aCode, std::string aMessage)
{
    // Code and message change together under the lock, but the getters lock separately; read them
    // after the upload has ended to get a matching pair.
    std::lock_guard guard(FLock);
    FLastError = aCode;
    FLastErrorMessage = std::move(aMessage);
}

int TUploadClient::GetLastError() const
{
    std::lock_guard guard(FLock);
    return FLastError;
}

std::string TUploadClient::GetLastErrorMessage() const
{
    std::lock_guard guard(FLock);
    return FLastErrorMessage;
}

std::string TUploadClient::UploadFile(const std::string& aServerUrl, const std::string& aRemoteFolder,
                                      const std::filesystem::path& aLocalFile,
                                      const TUploadProgress& aProgress)
{
    SetError(uerNone, {});
    std::string url = textutil::TrimSpace(aServerUrl);
    if (url.find("://") == std::string::npos)
        url = "http://" + url;

    std::error_code error;
    // The error_code overload does not throw; a missing path or a folder ends here as uerFile.
    if (!std::filesystem::is_regular_file(aLocalFile, error)) {
        SetError(uerFile, fmt::format("Cannot read {}", aLocalFile.string()));
        return {};
    }
    // A cancel from before this call still holds, because the flag is cleared by Reset and not by
    // a new upload.
    if (FCancelled.load()) {
        SetError(uerCancelled, "The upload was cancelled");
        return {};
    }

    THttpOptions options;
    options.ConnectTimeoutMs = ConnectTimeoutMs;
    options.StallTimeoutMs = StallTimeoutMs;
    options.MaxBodyBytes = MaxReplyBytes;
    options.MaxRedirects = 0;
    options.Headers.push_back("Expect:");
    // aProgress is captured by reference, which works because the client lives and ends within
    // this call. The flag is read after the callback, so a Cancel made inside it stops the
    // transfer at once.
    options.Progress = [this, &aProgress](const THttpProgressInfo& aInfo) {
        if (aProgress && aInfo.ExpectedSend > 0)
            aProgress(aInfo.Sent, aInfo.ExpectedSend);
        return !FCancelled.load();
    };
    THttpFormField folder;
    folder.Name = "path";
    folder.Value = aRemoteFolder;
    THttpFormField file;
    file.Name = "file";
    file.FilePath = aLocalFile;
    file.FileName = aLocalFile.filename().string();
    file.ContentType = "application/octet-stream";

    try {
        THttpClient client(std::move(options));
        TLog::O(lolDebug, "Upload {} to {}", aLocalFile.string(), url);
        const THttpResponse response = client.PostForm(url, {folder, file});
        if (!response.IsSuccess()) {
            SetError(uerStatus, fmt::format("The file server answered with status {}", response.Status));
            return {};
        }
        const std::string reply = textutil::TrimSpace(response.Body);
        TUploadedFile stored;
        if (!ParseReply(reply, stored)) {
            SetError(uerBadReply, "The file server's answer does not describe a stored file");
            return {};
        }
        // The text is repaired the same way as in ParseReply, so the caller gets what was checked.
        return MakeValidUtf8(reply);
    } catch (const EHttpError& e) {
        // A cancelled transfer may surface as another kind of error, so the flag decides before
        // the kind does.
        SetError(FCancelled.load() ? uerCancelled : CodeOf(e.Kind()), e.what());
    } catch (const std::exception& e) {
        SetError(uerTransfer, e.what());
    }
    TLog::O(lolWorn, "Upload of {} failed: {}", aLocalFile.string(), GetLastErrorMessage());
    return {};
}
