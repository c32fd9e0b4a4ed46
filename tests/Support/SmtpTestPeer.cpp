#include "Support/SmtpTestPeer.h"
#include "Support/TestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

bool CanConnect(const std::string& aAddress, uint16_t aPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

SmtpTestPeer::SmtpTestPeer(Options aOptions) : FOptions(std::move(aOptions))
{
    FOutDir = FDir / "received";
    FCertDir = FDir / "certs";
    std::filesystem::create_directories(FOutDir);
    FCerts = TestCertificates::Make(FCertDir);
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreeLoopbackPort(Host);
        FTlsPort = FreeLoopbackPort(Host);
        std::filesystem::path ready = FDir / ("ready" + std::to_string(attempt));
        // Debian's own python3: aiosmtpd imports only there.
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (PeersDir() / "smtp-options-server.py").string(),
                                         "--out",
                                         FOutDir.string(),
                                         "--host",
                                         Host,
                                         "--port",
                                         std::to_string(FPort),
                                         "--tls-port",
                                         std::to_string(FTlsPort),
                                         "--cert",
                                         FCerts.ServerCert.string(),
                                         "--key",
                                         FCerts.ServerKey.string(),
                                         "--user",
                                         FOptions.User,
                                         "--password",
                                         FOptions.Password,
                                         "--ready",
                                         ready.string()};
        for (const std::string& address : FOptions.Refuse)
            argv.insert(argv.end(), {"--refuse", address});
        for (const std::string& mechanism : FOptions.ExcludeMechs)
            argv.insert(argv.end(), {"--exclude-mech", mechanism});
        if (FOptions.AuthRequired)
            argv.push_back("--auth-required");
        FProcess.Start(argv, FDir / "smtp.log");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline && FProcess.Running() &&
               !std::filesystem::exists(ready))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::filesystem::exists(ready) && CanConnect(Host, FPort) && CanConnect(Host, FTlsPort))
            return;
        FProcess.Stop(5000);
    }
    throw std::runtime_error("aiosmtpd did not start: " + ReadFile(FDir / "smtp.log"));
}

SmtpTestPeer::~SmtpTestPeer()
{
    FProcess.Stop(10000);
}

std::vector<SmtpTestPeer::Received> SmtpTestPeer::Messages() const
{
    std::vector<Received> messages;
    for (int number = 1;; ++number) {
        std::filesystem::path eml = FOutDir / (std::to_string(number) + ".eml");
        if (!std::filesystem::exists(eml))
            break;
        messages.push_back({ReadFile(eml), ReadFile(FOutDir / (std::to_string(number) + ".json"))});
    }
    return messages;
}

std::vector<std::string> SmtpTestPeer::AuthLog() const
{
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(FOutDir / "auth.log"));
    std::string line;
    while (std::getline(text, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace testsupport
