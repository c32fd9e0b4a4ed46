#pragma once

#include "Support/HttpTestServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// One action request as the service saw it.
struct MorvekRequest
{
    std::string Action; // the name between "!" and ".action", e.g. "receiveMailList"
    std::string Path;   // the decoded path, e.g. "/KORV/mailOprAction!reTranslation.action "
    // Text fields by name; fields of the same name keep the order they came in.
    std::multimap<std::string, std::string> Fields;

    // The value of the first field of that name; "<absent>" when there is none.
    std::string Field(const std::string& aName) const;
    std::vector<std::string> FieldValues(const std::string& aName) const;
};

struct MorvekUpload
{
    std::string Folder; // the "path" field
    std::string FileName;
    std::string Content;
};

// How an action (or the upload) answers.
enum class MorvekMode
{
    Normal,    // the configured reply (a success by default)
    Refuse,    // {"result":"0","info":<info>}
    Fail,      // HTTP 500 (with a body that would read as success)
    Stall,     // holds the request without a byte until the server stops
    Malformed, // a 200 answer that is no JSON
    Truncated, // a 200 answer with the JSON cut in the middle
};

// The maker's translation service, platform and file server as the client expects them, on a free
// loopback port: every action of the client, mail files by URL, uploads. Every request is recorded.
class MorvekTestService
{
public:
    MorvekTestService();
    // The server stops first: a handler still running must not write into records already gone.
    ~MorvekTestService() { FHttp.Stop(); }
    MorvekTestService(const MorvekTestService&) = delete;
    MorvekTestService& operator=(const MorvekTestService&) = delete;

    HttpTestServer& Http() { return FHttp; }
    // "http://127.0.0.1:<port>/KORV/"
    std::string ServiceUrl() const;
    // The file-server address as configured: host, port and path, without a scheme.
    std::string FileServerUrl() const;

    // The JSON text an action answers in mode Normal.
    void SetReply(const std::string& aAction, std::string aJson);
    void SetMode(const std::string& aAction, MorvekMode aMode, std::string aInfo = "");
    void SetUploadMode(MorvekMode aMode);

    // Serves a mail file at /files/<name>; answers its URL.
    std::string ServeFile(const std::string& aName, std::string aContent);
    // /files/<name> redirects (302) to aLocation; answers its URL.
    std::string Redirect(const std::string& aName, const std::string& aLocation);
    // /files/<name> answers with the status and no body; answers its URL.
    std::string ServeStatus(const std::string& aName, int aStatus);

    std::vector<MorvekRequest> Requests(const std::string& aAction) const;
    // The last request of the action; a test failure when there is none.
    MorvekRequest LastRequest(const std::string& aAction) const;
    std::size_t Count(const std::string& aAction) const;
    std::vector<MorvekUpload> Uploads() const;

private:
    struct Answer
    {
        std::string Reply;
        MorvekMode Mode = MorvekMode::Normal;
        std::string Info;
    };

    void AnswerAction(const httplib::Request& aRequest, httplib::Response& aResponse);
    void AnswerUpload(const httplib::Request& aRequest, httplib::Response& aResponse);
    void AnswerFile(const httplib::Request& aRequest, httplib::Response& aResponse);
    // Mode handling shared by actions and uploads; false when the mode answered already.
    bool ApplyMode(MorvekMode aMode, const std::string& aInfo, const std::string& aNormal,
                   httplib::Response& aResponse);

    HttpTestServer FHttp;
    mutable std::mutex FLock;
    std::map<std::string, Answer> FAnswers;
    MorvekMode FUploadMode = MorvekMode::Normal;
    struct File
    {
        int Status = 200;
        std::string Content;
        std::string Location;
    };
    std::map<std::string, File> FFiles;
    std::vector<MorvekRequest> FRequests;
    std::vector<MorvekUpload> FUploads;
};

} // namespace testsupport
