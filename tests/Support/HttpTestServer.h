#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One request as the server saw it.
struct RecordedRequest
{
    std::string Method;
    std::string Path;
    std::multimap<std::string, std::string> Params; // query and url-encoded form values
    httplib::Headers Headers;
    std::string Body;
    httplib::MultipartFormDataMap Files; // multipart/form-data parts, text fields included
};

// An HTTP server on 127.0.0.1 with a port chosen at start, serving on its own threads. Tests
// register handlers at any time, also while it runs; the most recent handler whose pattern matches
// the whole path answers, else 404. Every request is recorded before its handler runs.
class HttpTestServer
{
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpTestServer();  // binds and starts serving
    ~HttpTestServer(); // Stop()
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>"; aPath is appended as given.
    std::string Url(const std::string& aPath = "") const;

    // aPathPattern is an ECMAScript regular expression matched against the whole path.
    void Get(const std::string& aPathPattern, Handler aHandler);
    void Post(const std::string& aPathPattern, Handler aHandler);
    // Serves aBody with status 200 and the given type for GET of exactly aPath.
    void ServeContent(const std::string& aPath, std::string aBody,
                      std::string aContentType = "application/octet-stream");

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount(const std::string& aPath) const;
    void ClearRequests();

    // For handlers that hold a request open: waits up to aLimit and answers true as soon as the
    // server is stopping, so a stalled answer never outlives the test.
    bool WaitForStop(std::chrono::milliseconds aLimit) const;

    // Ends the stalled handlers, stops listening and joins the serving thread; idempotent.
    void Stop();

private:
    struct Route
    {
        std::string Method;
        std::regex Pattern;
        Handler Answer;
    };

    void Dispatch(const httplib::Request& aRequest, httplib::Response& aResponse);
    void AddRoute(const std::string& aMethod, const std::string& aPathPattern, Handler aHandler);

    httplib::Server FServer;
    std::thread FThread;
    std::atomic<bool> FLoopEnded{false};
    int FPort = 0;
    mutable std::mutex FLock;
    mutable std::condition_variable FStopSignal;
    bool FStopping = false;
    std::vector<Route> FRoutes;
    std::vector<RecordedRequest> FRequests;
};

} // namespace testsupport
