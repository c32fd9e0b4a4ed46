/*
 * Serves HTTP on a free loopback port from a background thread and records each request it
 * dispatches. The library gets catch-all handlers, so Dispatch alone chooses the answer from a
 * route table that can grow while the server runs. One lock guards routes, records and the stop
 * flag, and handlers run outside it, because they may block or ask the server themselves. Stop
 * wakes waiting handlers, ends the loop and joins the thread; the destructor calls it.
 */
#include "Support/HttpTestServer.h"

#include <stdexcept>
#include <utility>

namespace testsupport {

HttpTestServer::HttpTestServer()
{
    // A short keep-alive wait bounds how long Stop() waits for idle connections.
    FServer.set_keep_alive_timeout(1);
    FServer.set_read_timeout(5);
    FServer.set_write_timeout(5);
    auto dispatch = [this](const httplib::Request& aRequest, httplib::Response& aResponse) {
        Dispatch(aRequest, aResponse);
    };
    FServer.Get(".*", dispatch);
    FServer.Post(".*", dispatch);
    FServer.Put(".*", dispatch);
    FServer.Delete(".*", dispatch);
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw std::runtime_error("HttpTestServer: cannot bind 127.0.0.1");
    // The socket listens from here on; connections made before the loop runs wait in its backlog.
    FThread = std::thread([this] {
        FServer.listen_after_bind();
        FLoopEnded = true;
    });
    // stop() only ends a loop that has begun, so wait until it runs or has given up.
    while (!FServer.is_running() && !FLoopEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!FServer.is_running()) {
        // A thread must be joined before it is destroyed, and a throwing constructor does not run
        // this class's destructor.
        FThread.join();
        throw std::runtime_error("HttpTestServer: the serving loop did not start");
    }
}

HttpTestServer::~HttpTestServer()
{
    Stop();
}

std::string HttpTestServer::Url(const std::string& aPath) const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + aPath;
}

void HttpTestServer::AddRoute(const std::string& aMethod, const std::string& aPathPattern, Handler aHandler)
{
    std::lock_guard guard(FLock);
    FRoutes.push_back(Route{aMethod, std::regex(aPathPattern), std::move(aHandler)});
}

void HttpTestServer::Get(const std::string& aPathPattern, Handler aHandler)
{
    AddRoute("GET", aPathPattern, std::move(aHandler));
}

void HttpTestServer::Post(const std::string& aPathPattern, Handler aHandler)
{
    AddRoute("POST", aPathPattern, std::move(aHandler));
}

void HttpTestServer::ServeContent(const std::string& aPath, std::string aBody, std::string aContentType)
{
    // The path is matched literally.
    std::string pattern;
    // Puts a backslash before regex characters: /Setup.run becomes /Setup\.run, so the dot does
    // not match any other character.
    for (char c : aPath) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    Get(pattern, [body = std::move(aBody), type = std::move(aContentType)](const httplib::Request&,
                                                                             httplib::Response& aResponse) {
        aResponse.set_content(body, type);
    });
}

void HttpTestServer::Dispatch(const httplib::Request& aRequest, httplib::Response& aResponse)
{
    // The handler is copied out of the table, so it runs without the lock; one that calls
    // WaitForStop takes that same lock and would otherwise block itself.
    Handler answer;
    {
        std::lock_guard guard(FLock);
        RecordedRequest record;
        record.Method = aRequest.method;
        record.Path = aRequest.path;
        record.Params = std::multimap<std::string, std::string>(aRequest.params.begin(), aRequest.params.end());
        record.Headers = aRequest.headers;
        record.Body = aRequest.body;
        record.Files = aRequest.files;
        FRequests.push_back(std::move(record));
        // HEAD is answered like GET.
        const std::string method = aRequest.method == "HEAD" ? "GET" : aRequest.method;
        // Searched from the newest route back, so a test can override an earlier answer by adding
        // a route for the same path. The pattern must match the whole path, not a part.
        for (auto route = FRoutes.rbegin(); route != FRoutes.rend(); ++route) {
            std::smatch match;
            if (route->Method == method && std::regex_match(aRequest.path, match, route->Pattern)) {
                // Handlers read the groups of their own pattern; the request object is httplib's
                // own (not const), only passed on as const.
                const_cast<httplib::Request&>(aRequest).matches = match;
                answer = route->Answer;
                break;
            }
        }
    }
    if (!answer) {
        aResponse.status = 404;
        aResponse.set_content("Not Found", "text/plain");
        return;
    }
    answer(aRequest, aResponse);
}

std::vector<RecordedRequest> HttpTestServer::Requests() const
{
    std::lock_guard guard(FLock);
    return FRequests;
}

// Compares the path literally, whatever the method; requests answered with 404 count too.
std::size_t HttpTestServer::RequestCount(const std::string& aPath) const
{
    std::lock_guard guard(FLock);
    std::size_t count = 0;
    for (const RecordedRequest& request : FRequests)
        count += request.Path == aPath ? 1 : 0;
    return count;
}

void HttpTestServer::ClearRequests()
{
    std::lock_guard guard(FLock);
    FRequests.clear();
}

bool HttpTestServer::WaitForStop(std::chrono::milliseconds aLimit) const
{
    std::unique_lock guard(FLock);
    // Gives up the lock while waiting; true means the server is stopping, false that the limit
    // passed first.
    return FStopSignal.wait_for(guard, aLimit, [this] { return FStopping; });
}

void HttpTestServer::Stop()
{
    {
        std::lock_guard guard(FLock);
        if (FStopping && !FThread.joinable())
            return;
        FStopping = true;
    }
    // Wakes blocked handlers before the loop is joined; otherwise the join could last until their
    // own limit ends.
    FStopSignal.notify_all();
    FServer.stop();
    if (FThread.joinable())
        FThread.join();
}

} // namespace testsupport
