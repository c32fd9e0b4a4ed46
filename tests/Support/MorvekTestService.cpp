/*
 * Answers a client's HTTP calls with canned replies and keeps a copy of each action request and
 * upload, so that a test can set an answer, run the client and then check what arrived. The
 * handlers run on the embedded server's threads while tests set answers and read records from
 * their own, so both sides meet in the state guarded by FLock. An action or upload handler records
 * the call, copies the configured answer under the lock and writes the response after releasing
 * it. Answers have to be set before the client calls.
 */
#include "Support/MorvekTestService.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

// Replies that read as success for each action.
const std::map<std::string, std::string>& DefaultReplies()
{
    // Success is spelled differently from action to action: the string "1", the number 1 or true.
    // The map is built on the first call, and C++ makes that initialisation thread-safe for
    // handlers arriving together.
    static const std::map<std::string, std::string> replies = {
        {"setClientLoginInfo", R"({"result":"1","info":""})"},
        {"saveUserMailInfo", R"({"result":true,"info":""})"},
        {"setMailReceiveState", R"({"result":true,"info":""})"},
        {"setUserExtraInfo", R"({"result":"1","info":""})"},
        {"getUserExtraInfo", R"({"result":"1","info":"white@a.com;|black@b.com;|offer;"})"},
        {"reTranslation", R"({"result":"1","info":"ReTranslationAccepted"})"},
        {"getUserRegistrTime", R"({"result":true,"info":"2021-03-04 05:06:07.089"})"},
        {"receiveMailList", R"({"result":"1","info":[]})"},
        {"receiveMailReceipt", R"({"result":"1","info":""})"},
        {"sendMailInfo", R"({"result":1,"info":""})"},
    };
    return replies;
}

std::string PercentDecoded(const std::string& aText)
{
    std::string result;
    for (std::size_t i = 0; i < aText.size(); ++i) {
        // An escape needs two characters after the '%'; a '%' in the last two places is copied as
        // it stands. In "a%20b" at i = 1, "20" read as hex gives 32, a space, and i moves to 3, so
        // the loop's own step goes on to "b".
        if (aText[i] == '%' && i + 2 < aText.size()) {
            result.push_back(static_cast<char>(std::stoi(aText.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            result.push_back(aText[i]);
        }
    }
    return result;
}

} // namespace

std::string MorvekRequest::Field(const std::string& aName) const
{
    // The marker tells a field that was not sent from one sent empty.
    const auto found = Fields.find(aName);
    return found == Fields.end() ? "<absent>" : found->second;
}

std::vector<std::string> MorvekRequest::FieldValues(const std::string& aName) const
{
    std::vector<std::string> values;
    // Equal keys in a multimap keep their insertion order; an unknown name gives an empty range
    // and so an empty vector.
    auto [first, last] = Fields.equal_range(aName);
    for (auto it = first; it != last; ++it)
        values.push_back(it->second);
    return values;
}

MorvekTestService::MorvekTestService()
{
    // The server is already running when the handlers are added. The group captures the action
    // name for AnswerAction, and the pattern also takes a path that ends in a space.
    FHttp.Post("/KORV/mailOprAction!([A-Za-z]+)\\.action ?",
               [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
                   AnswerAction(aRequest, aResponse);
               });
    FHttp.Post("/filemanager/index\\.php",
               [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
                   AnswerUpload(aRequest, aResponse);
               });
    FHttp.Get("/files/(.+)", [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
        AnswerFile(aRequest, aResponse);
    });
}

std::string MorvekTestService::ServiceUrl() const
{
    // Must stay the prefix of the action pattern in the constructor, or the action requests get a
    // 404.
    return FHttp.Url("/KORV/");
}

std::string MorvekTestService::FileServerUrl() const
{
    return "127.0.0.1:" + std::to_string(FHttp.Port()) + "/filemanager/index.php";
}

void MorvekTestService::SetReply(const std::string& aAction, std::string aJson)
{
    // Setting a reply also ends a mode set earlier, so SetMode has to come second when both are
    // wanted, as for a Truncated answer of a custom text. An empty aJson brings the default reply
    // back.
    std::lock_guard guard(FLock);
    FAnswers[aAction].Reply = std::move(aJson);
    FAnswers[aAction].Mode = MorvekMode::Normal;
}

void MorvekTestService::SetMode(const std::string& aAction, MorvekMode aMode, std::string aInfo)
{
    // Reply is left alone, so the mode works on the text set before. Only Refuse uses aInfo.
    std::lock_guard guard(FLock);
    FAnswers[aAction].Mode = aMode;
    FAnswers[aAction].Info = std::move(aInfo);
}

void MorvekTestService::SetUploadMode(MorvekMode aMode)
{
    std::lock_guard guard(FLock);
    FUploadMode = aMode;
}

std::string MorvekTestService::ServeFile(const std::string& aName, std::string aContent)
{
    std::lock_guard guard(FLock);
    // Replaces any entry of the same name, including one made by Redirect or ServeStatus.
    FFiles[aName] = File{200, std::move(aContent), {}};
    return FHttp.Url("/files/" + aName);
}

std::string MorvekTestService::Redirect(const std::string& aName, const std::string& aLocation)
{
    std::lock_guard guard(FLock);
    // AnswerFile knows a redirect by its non-empty Location; with an empty aLocation it sends a
    // bare 302.
    FFiles[aName] = File{302, {}, aLocation};
    return FHttp.Url("/files/" + aName);
}

std::string MorvekTestService::ServeStatus(const std::string& aName, int aStatus)
{
    std::lock_guard guard(FLock);
    FFiles[aName] = File{aStatus, {}, {}};
    return FHttp.Url("/files/" + aName);
}

bool MorvekTestService::ApplyMode(MorvekMode aMode, const std::string& aInfo, const std::string& aNormal,
                                  httplib::Response& aResponse)
{
    switch (aMode) {
    case MorvekMode::Normal:
        aResponse.set_content(aNormal, "application/json;charset=UTF-8");
        return true;
    case MorvekMode::Refuse:
        // Going through the JSON library escapes quotes and backslashes in aInfo.
        aResponse.set_content(nlohmann::json{{"result", "0"}, {"info", aInfo}}.dump(),
                              "application/json;charset=UTF-8");
        return true;
    case MorvekMode::Fail:
        aResponse.status = 500;
        aResponse.set_content(R"({"result":"1","info":[]})", "application/json");
        return true;
    case MorvekMode::Stall:
        // Gives up after 60 seconds even if the server is not stopping. Callers must have released
        // FLock, or whoever needs it would wait as long.
        FHttp.WaitForStop(std::chrono::seconds(60));
        aResponse.status = 503;
        return true;
    case MorvekMode::Malformed:
        aResponse.set_content("<html><body>Service Unavailable</body></html>", "text/html");
        return true;
    case MorvekMode::Truncated:
        // The 24 characters of {"result":"1","info":[]} are cut to the first 12, {"result":"1,
        // which no JSON parser accepts.
        aResponse.set_content(aNormal.substr(0, aNormal.size() / 2), "application/json");
        return true;
    }
    return false;
}

void MorvekTestService::AnswerAction(const httplib::Request& aRequest, httplib::Response& aResponse)
{
    MorvekRequest record;
    record.Action = aRequest.matches[1].str();
    record.Path = aRequest.path;
    // Only multipart parts become Fields; url-encoded values do not.
    for (const auto& [name, part] : aRequest.files)
        record.Fields.emplace(name, part.content);
    Answer answer;
    {
        // Recording comes before answering, so a stalled or failed request shows up in Requests()
        // too.
        std::lock_guard guard(FLock);
        FRequests.push_back(record);
        const auto found = FAnswers.find(record.Action);
        if (found != FAnswers.end())
            answer = found->second;
    }
    // Reply is empty when nothing was set or only a mode was. An action that the table does not
    // list gets a plain success.
    if (answer.Reply.empty()) {
        const auto fallback = DefaultReplies().find(record.Action);
        answer.Reply = fallback == DefaultReplies().end() ? R"({"result":"1","info":""})" : fallback->second;
    }
    ApplyMode(answer.Mode, answer.Info, answer.Reply, aResponse);
}

void MorvekTestService::AnswerUpload(const httplib::Request& aRequest, httplib::Response& aResponse)
{
    MorvekUpload upload;
    // A missing part leaves its strings empty, and the upload is recorded all the same.
    if (aRequest.has_file("path"))
        upload.Folder = aRequest.get_file_value("path").content;
    if (aRequest.has_file("file")) {
        const auto file = aRequest.get_file_value("file");
        upload.FileName = file.filename;
        upload.Content = file.content;
    }
    MorvekMode mode;
    std::size_t index;
    {
        std::lock_guard guard(FLock);
        FUploads.push_back(upload);
        // Taken under the same lock as the push, the size numbers uploads from 1, so two at once
        // cannot share a guId; the first gets "f00d1".
        index = FUploads.size();
        mode = FUploadMode;
    }
    const std::string reply = nlohmann::json{
        {"guId", "f00d" + std::to_string(index)},
        {"fileName", upload.FileName},
        {"fileSize",
         upload.Content.size()}}.dump();
    // A refused upload is an empty body, not the result "0" of a refused action, so ApplyMode is
    // bypassed.
    if (mode == MorvekMode::Refuse) {
        aResponse.set_content("", "application/json");
        return;
    }
    ApplyMode(mode, {}, reply, aResponse);
}

void MorvekTestService::AnswerFile(const httplib::Request& aRequest, httplib::Response& aResponse)
{
    const std::string name = PercentDecoded(aRequest.matches[1].str());
    File file;
    {
        std::lock_guard guard(FLock);
        const auto found = FFiles.find(name);
        if (found == FFiles.end()) {
            aResponse.status = 404;
            return;
        }
        // The copy stays valid if a test replaces the entry while the response is being built.
        file = found->second;
    }
    if (!file.Location.empty()) {
        aResponse.set_redirect(file.Location, file.Status);
        return;
    }
    aResponse.status = file.Status;
    if (!file.Content.empty())
        aResponse.set_content(file.Content, "message/rfc822");
}

std::vector<MorvekRequest> MorvekTestService::Requests(const std::string& aAction) const
{
    std::lock_guard guard(FLock);
    std::vector<MorvekRequest> result;
    for (const MorvekRequest& request : FRequests)
        if (request.Action == aAction)
            result.push_back(request);
    return result;
}

MorvekRequest MorvekTestService::LastRequest(const std::string& aAction) const
{
    // Requests() takes FLock itself and the mutex is not recursive, so it must not be held here.
    const std::vector<MorvekRequest> requests = Requests(aAction);
    if (requests.empty()) {
        // This failure is non-fatal: the test runs on with an empty record.
        ADD_FAILURE() << "no request of " << aAction;
        return {};
    }
    return requests.back();
}

std::size_t MorvekTestService::Count(const std::string& aAction) const
{
    return Requests(aAction).size();
}

std::vector<MorvekUpload> MorvekTestService::Uploads() const
{
    std::lock_guard guard(FLock);
    return FUploads;
}

} // namespace testsupport
