#include "Business/Server/Morvek/MorvekPlatform.h"
#include "Business/Server/Morvek/MorvekTranslation.h"
#include "Business/Server/Morvek/UploadClient.h"
#include "Business/Server/MorvekTestSupport.h"

#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using testsupport::MorvekTestService;

namespace {

// A port that takes connections (the kernel completes them) and never answers a byte.
class BlackHole
{
public:
    BlackHole()
    {
        // SOCK_CLOEXEC keeps the listening socket out of any child process, which would otherwise
        // hold the port open after this object is gone.
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port is 0 and the kernel picks a free port at bind; getsockname then
        // writes the chosen one back into the same struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The chain stops at the first call that fails, so the order socket, bind, listen,
        // getsockname must stay. Nothing ever calls accept: each client connection sits in the
        // backlog, which with 16 places has room for the few that the test opens one after
        // another.
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(FFd, 16) != 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        FPort = ntohs(address.sin_port);
    }
    ~BlackHole()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // The object owns a descriptor that its destructor closes, so a copy would close the same
    // number twice.
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
};

// An https service whose certificate comes from a CA the system does not trust.
class UntrustedHttps
{
public:
    // FCerts is declared before FServer and so is built first; the server's constructor needs the
    // certificate and key files to be there already.
    explicit UntrustedHttps(const std::filesystem::path& aDir)
        : FCerts(testsupport::TestCertificates::Make(aDir)),
          FServer(FCerts.ServerCert.c_str(), FCerts.ServerKey.c_str())
    {
        // Both handlers answer any path with a well-formed success. A client that went on despite
        // the certificate would therefore get a good reply, and the test would notice.
        FServer.Post(".*", [](const httplib::Request&, httplib::Response& aResponse) {
            aResponse.set_content(R"({"result":"1","info":[]})", "application/json");
        });
        FServer.Get(".*", [](const httplib::Request&, httplib::Response& aResponse) {
            aResponse.set_content("From: a@b.c\r\n\r\nx\r\n", "message/rfc822");
        });
        // The port is bound on this thread, so Url() can use it at once; only the accept loop runs
        // on the other thread. The wait for is_running() keeps a quick destructor from calling
        // stop() before the loop has started, after which join() would wait on a loop nobody ends.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UntrustedHttps()
    {
        // stop() makes listen_after_bind() return, which lets join() finish. The thread must be
        // joined before the members go, since destroying a joinable std::thread ends the process.
        FServer.stop();
        FThread.join();
    }
    std::string Url(const std::string& aPath) const
    {
        return "https://127.0.0.1:" + std::to_string(FPort) + aPath;
    }

private:
    testsupport::TestCertificates FCerts;
    httplib::SSLServer FServer;
    std::thread FThread;
    int FPort = 0;
};

} // namespace

TEST(MorvekTransportTest, ABlackHoleServerReturnsWithinTheTimeouts)
{
    BlackHole hole;
    MorvekTestService service;
    TMorvekSettings settings = MorvekTestSettings(service);
    settings.ServiceUrl = "http://127.0.0.1:" + std::to_string(hole.Port()) + "/KORV/";
    settings.StallTimeoutMs = 1'000;

    TMorvekPlatform platform(settings);
    std::string error;
    // One fault, three ways of reporting it: this call returns false and fills the error text, the
    // list query returns an empty string, and ReTranslation throws.
    EXPECT_FALSE(platform.SaveMailInfoToKORV(TMorvekMailServerInfo{}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform.GetNameListMailFilterToKORV("a@b.c"), "");
    EXPECT_THROW(platform.ReTranslation("a@b.c", "u", error, "1"), EMorvekError);

    TMorvekTranslationService translation(settings);
    // Caught by hand and not with EXPECT_THROW, because the kind matters: a silent peer has to be
    // reported as Timeout and not as a failed connect.
    try {
        translation.ReceiveMailList("a@b.c", "p");
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Timeout) << e.what();
    }
    testsupport::TempDir dir;
    EXPECT_THROW(
        translation.DownloadMail("http://127.0.0.1:" + std::to_string(hole.Port()) + "/1.eml", dir / "1.eml"),
        EHttpError);

    const std::filesystem::path file = dir / "eml.eml";
    // The upload gets a real file of one byte, so the error it reports comes from waiting on the
    // peer. This client does not throw: it returns an empty string and keeps the reason for
    // GetLastError().
    std::ofstream(file) << "x";
    TUploadClient upload;
    upload.StallTimeoutMs = 1'000;
    EXPECT_EQ(upload.UploadFile("127.0.0.1:" + std::to_string(hole.Port()) + "/up", "./dev/", file), "");
    EXPECT_EQ(upload.GetLastError(), uerTimeout) << upload.GetLastErrorMessage();
}

TEST(MorvekTransportTest, HttpsCertificatesAreVerified)
{
    testsupport::TempDir dir;
    UntrustedHttps https(dir / "certs");
    MorvekTestService service;
    TMorvekSettings settings = MorvekTestSettings(service);
    settings.ServiceUrl = https.Url("/KORV/");

    TMorvekPlatform platform(settings);
    std::string error;
    EXPECT_FALSE(platform.SaveMailInfoToKORV(TMorvekMailServerInfo{}, error));
    EXPECT_EQ(platform.GetNameListMailFilterToKORV("a@b.c"), "");

    TMorvekTranslationService translation(settings);
    try {
        translation.ReceiveMailList("a@b.c", "p");
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const EHttpError& e) {
        // The handshake fails before any HTTP is exchanged, so a refused certificate counts as
        // Connect, the same kind for the list call and for the download below.
        EXPECT_EQ(e.Kind(), THttpErrorKind::Connect) << e.what();
    }
    try {
        translation.DownloadMail(https.Url("/1.eml"), dir / "1.eml");
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Connect) << e.what();
    }
}

// A reply cut short of its announced length is a transport error, never a reply read in part.
TEST(MorvekTransportTest, AReplyCutShortIsAnError)
{
    // The script reads the request to its very end before it answers: first the headers up to the
    // blank line, picking out the multipart boundary, then the body up to the closing boundary
    // line. Closing a socket with unread input can reset the connection, and the client would then
    // see a reset in place of a short reply.
    testsupport::ScriptedPeer peer([](testsupport::ScriptedSession& aSession) {
        std::string boundary;
        for (std::string line = aSession.ReadLine(); !line.empty(); line = aSession.ReadLine()) {
            const std::string key = "Content-Type: multipart/form-data; boundary=";
            if (line.rfind(key, 0) == 0)
                boundary = line.substr(key.size());
        }
        while (aSession.ReadLine() != "--" + boundary + "--") {
        }
        // The body is complete, valid JSON of 24 bytes under an announced length of 400. Parsing
        // alone would accept it; only the comparison with Content-Length shows that 376 bytes are
        // missing.
        aSession.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"
                      R"({"result":"1","info":[]})");
        aSession.Close();
    });
    MorvekTestService service;
    TMorvekSettings settings = MorvekTestSettings(service);
    settings.ServiceUrl = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/KORV/";
    TMorvekTranslationService translation(settings);
    try {
        translation.ReceiveMailList("a@b.c", "p");
        ADD_FAILURE() << "a cut reply was taken";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Truncated) << e.what();
    }
    EXPECT_EQ(peer.Finish(), "");
}
