/*
 * Starts a Python SMTP peer as a child process and returns only once it can be reached. Each
 * attempt picks two ports, starts the script, waits for its ready file and then tries both ports
 * from outside. A failed attempt stops the child before the next one begins; after the third the
 * server log goes into the exception. The caller gets the ports through the reference parameters
 * and keeps ownership of the process.
 */
#include "Support/AiosmtpdProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testsupport::detail {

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

void StartAiosmtpd(ChildProcess& aProcess, const AiosmtpdStart& aStart, uint16_t& aPort, uint16_t& aTlsPort)
{
    const std::string& host = aStart.Host;
    // A port found free can be taken by another process before the script binds it, so a new pair
    // is picked for each try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        aPort = FreeLoopbackPort(host);
        aTlsPort = FreeLoopbackPort(host);
        // A separate name per attempt, ready0 to ready2, keeps a file from a failed try from
        // passing for the current one.
        std::filesystem::path ready = aStart.Dir / ("ready" + std::to_string(attempt));
        // Debian's own python3: aiosmtpd imports only there.
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (PeersDir() / aStart.Script).string(),
                                         "--out",
                                         aStart.OutDir.string(),
                                         "--host",
                                         host,
                                         "--port",
                                         std::to_string(aPort),
                                         "--tls-port",
                                         std::to_string(aTlsPort),
                                         "--cert",
                                         aStart.Certs->ServerCert.string(),
                                         "--key",
                                         aStart.Certs->ServerKey.string(),
                                         "--user",
                                         aStart.User,
                                         "--password",
                                         aStart.Password,
                                         "--ready",
                                         ready.string()};
        argv.insert(argv.end(), aStart.ExtraArgs.begin(), aStart.ExtraArgs.end());
        aProcess.Start(argv, aStart.Dir / "smtp.log");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Ends early when the script dies, so a failed start does not cost the full 15 seconds.
        while (std::chrono::steady_clock::now() < deadline && aProcess.Running() &&
               !std::filesystem::exists(ready))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::filesystem::exists(ready) && CanConnect(host, aPort) && CanConnect(host, aTlsPort))
            return;
        aProcess.Stop(5000);
    }
    throw std::runtime_error("aiosmtpd did not start: " + ReadFile(aStart.Dir / "smtp.log"));
}

} // namespace testsupport::detail
