#pragma once

#include "Support/Peers.h"
#include "Support/TestUtil.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What the two aiosmtpd peers (SmtpPeer, SmtpTestPeer) share: starting their script and reading
// what it saved. Internal to the test support.
namespace testsupport::detail {

// True when something accepts a connection at aAddress:aPort.
bool CanConnect(const std::string& aAddress, uint16_t aPort);

struct AiosmtpdStart
{
    std::string Script; // file name in tests/peers
    std::filesystem::path Dir, OutDir;
    std::string Host;
    const TestCertificates* Certs = nullptr;
    std::string User, Password;
    std::vector<std::string> ExtraArgs; // after the common ones
};

// Starts the script in aProcess on two free ports of the host (three tries), and waits until it
// wrote its ready file and both ports answer; raises with the server's log when it never came up.
void StartAiosmtpd(ChildProcess& aProcess, const AiosmtpdStart& aStart, uint16_t& aPort, uint16_t& aTlsPort);

// The messages the script saved in aOutDir (<n>.eml with <n>.json), in arrival order.
template <class TReceived> std::vector<TReceived> SavedMessages(const std::filesystem::path& aOutDir)
{
    std::vector<TReceived> messages;
    for (int number = 1;; ++number) {
        std::filesystem::path eml = aOutDir / (std::to_string(number) + ".eml");
        if (!std::filesystem::exists(eml))
            break;
        messages.push_back({ReadFile(eml), ReadFile(aOutDir / (std::to_string(number) + ".json"))});
    }
    return messages;
}

} // namespace testsupport::detail
