#pragma once

#include "Support/Peers.h"
#include "Support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// aiosmtpd (tests/peers/smtp-options-server.py) with the behaviours the SMTP client tests need:
// recipients it refuses with 550, AUTH mechanisms it does not offer, logins it requires. Plain port
// with STARTTLS (AUTH offered only under TLS) and an implicit-TLS port, both on 127.0.0.1.
namespace testsupport {

class SmtpTestPeer
{
public:
    struct Options
    {
        std::string User = "tester";
        std::string Password = "secret";
        std::vector<std::string> Refuse;       // RCPT TO refused with 550
        std::vector<std::string> ExcludeMechs; // e.g. {"LOGIN"}: a PLAIN-only server
        bool AuthRequired = false;
        bool Fsync = false; // each message is flushed to disk before the server accepts it
    };
    struct Received
    {
        std::string Data;     // the message after DATA, dot stuffing undone
        std::string MetaJson; // {"mail_from", "rcpt_tos", "user", "tls", "port"}
    };

    explicit SmtpTestPeer(Options aOptions);
    ~SmtpTestPeer();
    SmtpTestPeer(const SmtpTestPeer&) = delete;
    SmtpTestPeer& operator=(const SmtpTestPeer&) = delete;

    static constexpr const char* Host = "127.0.0.1";
    uint16_t Port() const { return FPort; }
    uint16_t TlsPort() const { return FTlsPort; }
    const std::filesystem::path& CaFile() const { return FCerts.CaFile; }
    const std::filesystem::path& CertDir() const { return FCertDir; }
    const Options& Settings() const { return FOptions; }

    // The messages saved so far, in arrival order.
    std::vector<Received> Messages() const;
    // Every AUTH attempt: "<port> <mechanism> <user> ok|failed".
    std::vector<std::string> AuthLog() const;

private:
    Options FOptions;
    TempDir FDir;
    std::filesystem::path FOutDir, FCertDir;
    TestCertificates FCerts;
    uint16_t FPort = 0, FTlsPort = 0;
    ChildProcess FProcess;
};

} // namespace testsupport
