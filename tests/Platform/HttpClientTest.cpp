/*
 * Runs the HTTP client against servers on the loopback interface and checks both what it returns
 * and what it sent. Handlers registered on the test server produce good, short, stalled, oversized
 * or redirecting answers, while a scripted peer is used where the raw request lines or a silent
 * connection matter. Most failure tests pass a call to one helper that turns the exception into
 * its error kind. Plain gets, downloads to a file and downloads to a writer treat an error status
 * differently, and the tests pin down each behaviour.
 */
#include "Platform/HttpClient.h"

#include "Support/HttpTestServer.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

using testsupport::HttpTestServer;
using testsupport::TempDir;
using testsupport::ReadFile;

namespace {

void WriteFile(const std::filesystem::path& aPath, const std::string& aText)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller goes on.
    std::ofstream(aPath, std::ios::binary) << aText;
}

// Repeats the alphabet, so lost or shifted bytes change the text: index 25 is 'z' and index 26 is
// 'a' again.
std::string Payload(std::size_t aSize)
{
    std::string text(aSize, '\0');
    for (std::size_t i = 0; i < aSize; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Announces aAnnounced bytes, sends the first aSent, then closes the connection.
HttpTestServer::Handler Truncating(std::size_t aAnnounced, std::size_t aSent)
{
    return [=](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_content_provider(aAnnounced, "application/octet-stream",
                                       [=](size_t aOffset, size_t, httplib::DataSink& aSink) {
                                           // The server asks again while announced bytes are still
                                           // owed. With 1000 announced and 500 sent, the second
                                           // call comes at offset 500 and returns false, which
                                           // drops the connection.
                                           if (aOffset == 0) {
                                               const std::string part = Payload(aSent);
                                               aSink.write(part.data(), part.size());
                                               return true;
                                           }
                                           return false;
                                       });
    };
}

// Sends a little, then holds the connection open until the server stops.
HttpTestServer::Handler Stalling(HttpTestServer& aServer, std::size_t aAnnounced, std::size_t aSent)
{
    return [&aServer, aAnnounced, aSent](const httplib::Request&, httplib::Response& aResponse) {
        // The inner callback runs after this handler has returned, so it holds its own copy of
        // aSent. The server is held by reference and must outlive the request.
        aResponse.set_content_provider(aAnnounced, "application/octet-stream",
                                       [&aServer, aSent](size_t aOffset, size_t, httplib::DataSink& aSink) {
                                           if (aOffset == 0) {
                                               const std::string part = Payload(aSent);
                                               aSink.write(part.data(), part.size());
                                               return true;
                                           }
                                           // The 20 second limit keeps a client that fails to give
                                           // up from blocking the test run for good.
                                           aServer.WaitForStop(std::chrono::seconds(20));
                                           return false;
                                       });
    };
}

// A loopback port that nothing listens on.
int ClosedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, so bind lets the system pick a free one and getsockname reads it back. The
    // socket never listens and is closed before returning, so a connection to that port is
    // refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the call and returns the kind of the EHttpError it raises. Exceptions of other types pass
// through to the test framework. If nothing is raised, the recorded failure fails the test even
// when the caller happens to expect the Transfer value returned at the end.
THttpErrorKind KindOfFailure(const std::function<void()>& aCall)
{
    try {
        aCall();
    } catch (const EHttpError& e) {
        return e.Kind();
    }
    ADD_FAILURE() << "no EHttpError raised";
    return THttpErrorKind::Transfer;
}

} // namespace

TEST(HttpUrl, ParsesOnlyHttpAndHttpsWithAHost)
{
    struct Case
    {
        const char* Url;
        bool Valid;
        const char* Host;
        int Port;
    };
    // The port comes from the scheme when the address has none, 80 or 443. The scheme is matched
    // without regard to case, while the host keeps its spelling. Host and Port are not looked at
    // in the invalid rows.
    const Case cases[] = {
        {"http://example.com/a/b.exe", true, "example.com", 80},
        {"https://example.com:8443/x", true, "example.com", 8443},
        {"HTTPS://Example.com/", true, "Example.com", 443},
        {"http://127.0.0.1:1/", true, "127.0.0.1", 1},
        {"ftp://example.com/a", false, "", 0},
        {"file:///etc/passwd", false, "", 0},
        {"javascript:alert(1)", false, "", 0},
        {"", false, "", 0},
        {"http://", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Url);
        if (!c.Valid) {
            EXPECT_EQ(KindOfFailure([&] { ParseHttpUrl(c.Url); }), THttpErrorKind::BadUrl);
            continue;
        }
        const THttpUrl url = ParseHttpUrl(c.Url);
        EXPECT_EQ(url.Host, c.Host);
        EXPECT_EQ(url.Port, c.Port);
    }
}

TEST(HttpUrl, FileNameIsTheDecodedLastSegmentWithoutQuery)
{
    // The name is judged after decoding, since it may become a local file name: "%2E%2E" turns
    // into "..", and "a%2Fb" and "a%00b" would gain a separator or a zero byte, so all three give
    // an empty name. The slash in "x=/y" belongs to the query and does not start a new segment.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/Update/Install/Setup.exe", "Setup.exe"},
        {"http://h/Setup.exe?version=2&x=/y", "Setup.exe"},
        {"http://h/Setup.exe#part", "Setup.exe"},
        {"http://h/a%20b.exe", "a b.exe"},
        {"http://h/a b.exe", "a b.exe"},
        {"http://h/%E4%B8%AD.exe", "\xE4\xB8\xAD.exe"},
        {"http://h/dir/", ""},
        {"http://h", ""},
        {"http://h/.", ""},
        {"http://h/x/..", ""},
        {"http://h/%2E%2E", ""},
        {"http://h/a%2Fb", ""},
        {"http://h/a%00b", ""},
    };
    for (const auto& [address, name] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(HttpUrlFileName(ParseHttpUrl(address)), name);
    }
}

TEST(HttpUrl, SuffixGoesOnThePathAndKeepsTheQuery)
{
    // Appending to the whole address would put ".sig" into the query value, so it has to go in
    // before the question mark.
    EXPECT_EQ(HttpUrlWithPathSuffix(ParseHttpUrl("http://h:81/a/b.run?x=1"), ".sig"), "http://h:81/a/b.run.sig?x=1");
    EXPECT_EQ(HttpUrlWithPathSuffix(ParseHttpUrl("https://h/a b"), ".sig"), "https://h/a%20b.sig");
}

TEST(HttpClient, GetReturnsBodyStatusAndSendsHeaders)
{
    HttpTestServer server;
    server.ServeContent("/info.json", R"({"a":1})", "application/json");
    THttpOptions options;
    options.UserAgent = "QuendleTest/1";
    options.Headers = {"Accept: text/html, */*"};
    THttpClient client(options);

    const THttpResponse ok = client.Get(server.Url("/info.json"));
    EXPECT_EQ(ok.Status, 200);
    EXPECT_EQ(ok.Body, R"({"a":1})");
    EXPECT_EQ(ok.ContentType, "application/json");
    // The body {"a":1} is seven bytes long.
    EXPECT_EQ(ok.ContentLength, 7);

    // A plain get hands back an error status as a normal response, so the caller has to test
    // IsSuccess() itself.
    const THttpResponse missing = client.Get(server.Url("/none"));
    EXPECT_EQ(missing.Status, 404);
    EXPECT_FALSE(missing.IsSuccess());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Requests are recorded in order of arrival, so index 0 is the one for /info.json. The header
    // given as a "Name: value" line must arrive split into name and value.
    EXPECT_EQ(requests[0].Headers.find("User-Agent")->second, "QuendleTest/1");
    EXPECT_EQ(requests[0].Headers.find("Accept")->second, "text/html, */*");
}

TEST(HttpClient, BodiesWithoutLengthEndWithTheTransfer)
{
    HttpTestServer server;
    const std::string body = Payload(100'000);
    // Sends the body in chunks of up to 7,000 bytes: fourteen full ones and a last one of 2,000,
    // after which done() writes the end marker.
    server.Get("/chunked", [&](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_chunked_content_provider("application/octet-stream", [&](size_t aOffset, httplib::DataSink& aSink) {
            if (aOffset < body.size())
                aSink.write(body.data() + aOffset, std::min<std::size_t>(7'000, body.size() - aOffset));
            else
                aSink.done();
            return true;
        });
    });
    // Uses neither a length nor chunks, so only the closing of the connection marks the end of the
    // body.
    server.Get("/closed", [&](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_content_provider("application/octet-stream", [&](size_t aOffset, httplib::DataSink& aSink) {
            if (aOffset < body.size())
                aSink.write(body.data() + aOffset, std::min<std::size_t>(9'000, body.size() - aOffset));
            else
                aSink.done();
            return true;
        });
    });
    THttpClient client;
    for (const char* path : {"/chunked", "/closed"}) {
        SCOPED_TRACE(path);
        const THttpResponse response = client.Get(server.Url(path));
        EXPECT_EQ(response.Status, 200);
        // -1 stands for a length the server did not announce.
        EXPECT_EQ(response.ContentLength, -1);
        EXPECT_EQ(response.Body, body);
    }
}

TEST(HttpClient, ShortBodiesAreTruncationErrors)
{
    HttpTestServer server;
    server.Get("/short", Truncating(1000, 500));
    server.Get("/short-chunked", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_chunked_content_provider("application/octet-stream", [](size_t aOffset, httplib::DataSink& aSink) {
            if (aOffset > 0)
                return false; // drops the line before the last chunk
            aSink.write("partial", 7);
            return true;
        });
    });
    THttpClient client;
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/short")); }), THttpErrorKind::Truncated);
    const THttpErrorKind chunked = KindOfFailure([&] { client.Get(server.Url("/short-chunked")); });
    // A chunked body has no announced size to fall short of, so either kind is accepted for the
    // broken line.
    EXPECT_TRUE(chunked == THttpErrorKind::Truncated || chunked == THttpErrorKind::Transfer);
}

TEST(HttpClient, SizeCapRefusesAnnouncedAndStreamedBodies)
{
    HttpTestServer server;
    server.ServeContent("/big", Payload(1000));
    server.Get("/big-chunked", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_chunked_content_provider("text/plain", [](size_t aOffset, httplib::DataSink& aSink) {
            // No length is announced here, so the client has to count as it reads: the tenth piece
            // of 100 bytes brings the total to 1000, one over the cap of 999.
            if (aOffset >= 1000) {
                aSink.done();
                return true;
            }
            const std::string part = Payload(100);
            aSink.write(part.data(), part.size());
            return true;
        });
    });
    THttpOptions options;
    options.MaxBodyBytes = 999;
    THttpClient client(options);
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/big")); }), THttpErrorKind::TooLarge);
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/big-chunked")); }), THttpErrorKind::TooLarge);
    // Options() gives access to the live settings, and the change applies to the next request. A
    // body of exactly the cap is allowed.
    client.Options().MaxBodyBytes = 1000;
    EXPECT_EQ(client.Get(server.Url("/big")).Body.size(), 1000u);
}

TEST(HttpClient, FollowsAtMostFiveRedirectsAndOnlyToHttp)
{
    HttpTestServer server;
    server.ServeContent("/final", "done", "text/plain");
    server.Get(R"(/hop/(\d+))", [&](const httplib::Request& aRequest, httplib::Response& aResponse) {
        // The first capture of the route holds the number of hops left, and each answer points to
        // the next lower number until 0 leads to /final.
        const int left = std::stoi(aRequest.matches[1]);
        aResponse.set_redirect(left == 0 ? server.Url("/final") : server.Url("/hop/" + std::to_string(left - 1)));
    });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_redirect("file:///etc/passwd");
    });
    server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_redirect("ftp://127.0.0.1/x");
    });
    THttpOptions options;
    options.MaxRedirects = 50; // more than five is not honoured
    THttpClient client(options);

    // Starting at 4 takes four redirects down to /hop/0 and a fifth to /final, which is just
    // within the limit. Starting at 5 needs a sixth and fails.
    const THttpResponse five = client.Get(server.Url("/hop/4"));
    EXPECT_EQ(five.Body, "done");
    EXPECT_EQ(five.EffectiveUrl, server.Url("/final"));
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/hop/5")); }), THttpErrorKind::Transfer);
    // A redirect target goes through the same scheme rule as a typed address, so a server cannot
    // lead the client to a local file.
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/to-file")); }), THttpErrorKind::BadUrl);
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/to-ftp")); }), THttpErrorKind::BadUrl);
}

TEST(HttpClient, RefusedConnectionIsAConnectError)
{
    THttpOptions options;
    options.ConnectTimeoutMs = 2000;
    THttpClient client(options);
    // A refusal is reported as Connect and must not be mistaken for the two second connect
    // time-out.
    EXPECT_EQ(KindOfFailure([&] { client.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"); }),
              THttpErrorKind::Connect);
}

TEST(HttpClient, StalledTransferTimesOut)
{
    HttpTestServer server;
    // This route sends its headers and 100 bytes before going quiet, while /silent sends nothing
    // at all. The stall limit of one second must end both, well before the server's own 20
    // seconds.
    server.Get("/stall", Stalling(server, 10'000, 100));
    THttpOptions options;
    options.StallTimeoutMs = 1000;
    server.Get("/silent", [&](const httplib::Request&, httplib::Response& aResponse) {
        server.WaitForStop(std::chrono::seconds(20)); // no answer at all
        aResponse.set_content("late", "text/plain");
    });
    THttpClient client(options);
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/stall")); }), THttpErrorKind::Timeout);
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/silent")); }), THttpErrorKind::Timeout);
}

TEST(HttpClient, ProgressReportsSizesAndCancels)
{
    HttpTestServer server;
    server.ServeContent("/file", Payload(300'000));
    server.Get("/stall", Stalling(server, 10'000, 100));

    // The start values lie below what a report should carry: -1 lets a first report of 0 bytes
    // pass the comparison, and -2 differs from the -1 used for an unknown length.
    std::int64_t lastReceived = -1, lastExpected = -2;
    THttpOptions options;
    options.Progress = [&](const THttpProgressInfo& aInfo) {
        // Received may repeat between reports but must not go down.
        EXPECT_GE(aInfo.Received, lastReceived);
        lastReceived = aInfo.Received;
        lastExpected = aInfo.ExpectedReceive;
        return true;
    };
    THttpClient client(options);
    EXPECT_EQ(client.Get(server.Url("/file")).Body.size(), 300'000u);
    EXPECT_EQ(lastReceived, 300'000);
    EXPECT_EQ(lastExpected, 300'000);

    // Cancelling works while nothing flows; no stall time-out is involved.
    std::atomic<bool> cancel{false};
    client.Options().StallTimeoutMs = 0;
    client.Options().Progress = [&](const THttpProgressInfo& aInfo) {
        // The peer stops after 100 bytes, so the report that first shows them all sets the flag
        // and returns false in the same call. Were that answer ignored, the server would later
        // close the connection short of 10,000 bytes and the error would be of another kind.
        if (aInfo.Received >= 100)
            cancel = true;
        return !cancel;
    };
    EXPECT_EQ(KindOfFailure([&] { client.Get(server.Url("/stall")); }), THttpErrorKind::Cancelled);
}

TEST(HttpClient, GetToFileRenamesOnlyACompleteSuccess)
{
    HttpTestServer server;
    const std::string body = Payload(50'000);
    server.ServeContent("/setup.run", body);
    server.Get("/short", Truncating(1000, 500));
    TempDir dir;
    const auto target = dir / "setup.run";
    // The download is written under the target's name plus ".part" and takes the final name only
    // once it is complete.
    const auto part = dir / "setup.run.part";
    THttpClient client;

    // A stale part file and an older download are replaced.
    WriteFile(part, "stale");
    WriteFile(target, "old");
    const THttpResponse response = client.GetToFile(server.Url("/setup.run"), target);
    EXPECT_EQ(response.Received, 50'000);
    EXPECT_EQ(ReadFile(target), body);
    EXPECT_FALSE(std::filesystem::exists(part));
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask keeps the permission bits. 0600 lets only the owner read and write, whatever mode
    // the replaced file had.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Failures keep the earlier file and leave no part file.
    WriteFile(target, "old");
    // Caught here instead of through KindOfFailure because the status code is checked as well.
    // Unlike a plain get, saving to a file turns a 404 into an exception, so an error page cannot
    // replace the earlier file.
    try {
        client.GetToFile(server.Url("/missing"), target);
        ADD_FAILURE() << "a 404 was saved";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Status);
        EXPECT_EQ(e.Status(), 404);
    }
    EXPECT_EQ(KindOfFailure([&] { client.GetToFile(server.Url("/short"), target); }), THttpErrorKind::Truncated);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_FALSE(std::filesystem::exists(part));

    // The part file would sit beside the target, so a missing folder already stops it from being
    // created.
    EXPECT_EQ(KindOfFailure([&] { client.GetToFile(server.Url("/setup.run"), dir / "no-such-folder" / "x"); }),
              THttpErrorKind::File);
}

TEST(HttpClient, GetToWriterPassesOnlySuccessfulBodies)
{
    struct Collect : IByteWriter
    {
        std::string Text;
        // Appends, because a body may arrive in several pieces.
        void Write(std::string_view aBytes) override { Text.append(aBytes); }
    };
    HttpTestServer server;
    server.Get("/error", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.status = 500;
        aResponse.set_content("server trouble", "text/plain");
    });
    THttpClient client;
    Collect sink;
    // An error status raises nothing here: its body is kept in the response and the writer gets no
    // bytes, so a caller that ignores the status ends up with empty output.
    const THttpResponse response = client.GetToWriter(server.Url("/error"), sink);
    EXPECT_EQ(response.Status, 500);
    EXPECT_EQ(response.Body, "server trouble");
    EXPECT_EQ(sink.Text, "");
}

TEST(HttpClient, PostFormSendsTextAndFileParts)
{
    HttpTestServer server;
    server.Post("/action", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_content(R"({"result":"1"})", "application/json");
    });
    TempDir dir;
    WriteFile(dir / "mail.eml", "Subject: x\r\n\r\nbody");
    THttpClient client;
    // The three fields cover plain text, a file part held in memory and a file part read from
    // disk.
    const THttpResponse response = client.PostForm(
        server.Url("/action"), {{"user", "\xE5\xBC\xA0\xE4\xB8\x89", "", {}, "", ""},
                                {"blob", std::string("a\0b", 3), "a.bin", {}, "application/octet-stream", ""},
                                {"mail", "", "", dir / "mail.eml", "message/rfc822", ""}});
    EXPECT_EQ(response.Body, R"({"result":"1"})");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& files = requests[0].Files;
    // Each count is asserted before the lookup, because find() on a missing name would give an end
    // iterator that must not be dereferenced.
    ASSERT_EQ(files.count("user"), 1u);
    EXPECT_EQ(files.find("user")->second.content, "\xE5\xBC\xA0\xE4\xB8\x89");
    ASSERT_EQ(files.count("blob"), 1u);
    // The explicit length of 3 keeps the zero byte; built from the bare literal, the string would
    // stop after "a".
    EXPECT_EQ(files.find("blob")->second.content, std::string("a\0b", 3));
    EXPECT_EQ(files.find("blob")->second.filename, "a.bin");
    ASSERT_EQ(files.count("mail"), 1u);
    // The field left its file name empty, so the name comes from the last part of the path.
    EXPECT_EQ(files.find("mail")->second.filename, "mail.eml");
    EXPECT_EQ(files.find("mail")->second.content_type, "message/rfc822");
    EXPECT_EQ(files.find("mail")->second.content, "Subject: x\r\n\r\nbody");
}

// A part with its own transfer encoding says so in its own headers only; with redirects off the
// redirect answer is the response and the client asks for nothing more.
TEST(HttpClient, PostFormEncodesPerFieldAndCanStopAtARedirect)
{
    std::vector<std::string> lines;
    testsupport::ScriptedPeer peer([&](testsupport::ScriptedSession& aSession) {
        std::string boundary;
        // Reads the request headers up to the blank line and keeps the boundary, which is needed
        // to find the parts in the body.
        for (std::string line = aSession.ReadLine(); !line.empty(); line = aSession.ReadLine()) {
            const std::string key = "Content-Type: multipart/form-data; boundary=";
            if (line.rfind(key, 0) == 0)
                boundary = line.substr(key.size());
        }
        // Stops at the closing delimiter, which has two more dashes at its end. Part delimiters
        // are stored as a bare "--", so the expected list does not depend on the boundary the
        // client chose.
        for (std::string line = aSession.ReadLine(); line != "--" + boundary + "--";
             line = aSession.ReadLine())
            lines.push_back(line == "--" + boundary ? "--" : line);
        // The zero length completes the answer without closing the connection, so ExpectClosed()
        // can tell whether the client follows the redirect or hangs up.
        aSession.Send("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
        aSession.ExpectClosed();
    });
    THttpOptions options;
    options.MaxRedirects = 0;
    THttpClient client(options);
    // The value goes out as it stands: "a%20b" is neither decoded nor escaped again, and the
    // encoding only adds a header to this part.
    THttpFormField coded{"coded", "a%20b", "", {}, "", "7bit"};
    THttpFormField plain{"plain", "\xE5\xBC\xA0", "", {}, "", ""};
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/action";
    const THttpResponse response = client.PostForm(url, {coded, plain});
    EXPECT_EQ(response.Status, 302);
    EXPECT_EQ(response.EffectiveUrl, url);
    // Finish() comes before the comparison because the peer's script fills the list during the
    // request.
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"--", "Content-Disposition: form-data; name=\"coded\"",
                                               "Content-Transfer-Encoding: 7bit", "", "a%20b", "--",
                                               "Content-Disposition: form-data; name=\"plain\"", "",
                                               "\xE5\xBC\xA0"}));

    // An encoding name that is not known must raise an error instead of sending the part without
    // it.
    THttpFormField unknown{"x", "y", "", {}, "", "rot13"};
    EXPECT_EQ(KindOfFailure([&] { client.PostForm(url, {unknown}); }), THttpErrorKind::Transfer);
}

// A peer that takes the connection and never answers the TLS handshake: with the stall clock
// running from the start it ends the request long before the connect time-out.
TEST(HttpClient, StallClockFromTheStartCoversASilentHandshake)
{
    testsupport::ScriptedPeer peer(
        [](testsupport::ScriptedSession& aSession) { aSession.WaitClosed(20'000); });
    THttpOptions options;
    options.ConnectTimeoutMs = 60'000;
    // One second against a connect limit of 60 seconds makes it plain which clock ended the
    // request, and the message checked below names the 1000 ms.
    options.StallTimeoutMs = 1'000;
    options.StallFromStart = true;
    THttpClient client(options);
    try {
        client.Get("https://127.0.0.1:" + std::to_string(peer.Port()) + "/");
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Timeout);
        EXPECT_STREQ(e.what(), "No data for 1000 ms");
    }
    EXPECT_EQ(peer.Finish(), "");
}
