#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// Real mail servers on loopback for the tests: Dovecot (POP3) and aiosmtpd (SMTP), started from the
// project's own scripts in tests/peers on free ports, stopped by their pid with bounded waits.
namespace testsupport {

// A port nobody listens on right now at aAddress (the kernel's choice).
uint16_t FreeLoopbackPort(const std::string& aAddress = "127.0.0.1");
// tests/peers of the source tree.
std::filesystem::path PeersDir();

// A test CA and a server certificate for localhost and 127.0.0.1 (not 127.0.0.2), made in aDir.
struct TestCertificates
{
    std::filesystem::path CaFile, CaKey, ServerCert, ServerKey;
    static TestCertificates Make(const std::filesystem::path& aDir);
};

// A child process that dies with the test program (PR_SET_PDEATHSIG), so nothing is left running.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Start(const std::vector<std::string>& aArgv, const std::filesystem::path& aLogFile);
    // SIGTERM, then waits up to aTimeoutMs; SIGKILL after that. Returns false when it had to kill.
    bool Stop(int aTimeoutMs);
    bool Running();
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
};

// Runs a command to its end, at most aTimeoutS seconds; its exit status (or -1).
int RunCommand(const std::vector<std::string>& aArgv, int aTimeoutS = 60);

// Dovecot 2.3 serving POP3 for passwd-file users:
//   127.0.0.1: Pop3Port (plain, STLS offered) and Pop3sPort (implicit TLS);
//   127.0.0.2: SecondPop3Port and SecondPop3sPort, where plain-text logins are refused.
class DovecotPeer
{
public:
    struct User
    {
        std::string Name, Password;
    };

    explicit DovecotPeer(std::vector<User> aUsers);
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    void Start();
    void Stop();

    // One Dovecot for the whole test program, started on first use and stopped when the tests end.
    // Users: "tester"/"secret", "big"/"big-secret", "other"/"other-secret".
    static DovecotPeer& Shared();

    static constexpr const char* Host = "127.0.0.1";
    static constexpr const char* SecondHost = "127.0.0.2";
    uint16_t Pop3Port() const { return FPorts[0]; }
    uint16_t Pop3sPort() const { return FPorts[1]; }
    uint16_t SecondPop3Port() const { return FPorts[2]; }
    uint16_t SecondPop3sPort() const { return FPorts[3]; }
    const std::filesystem::path& CaFile() const { return FCerts.CaFile; }
    const TestCertificates& Certificates() const { return FCerts; }
    const std::filesystem::path& Dir() const { return FDir; }

    // Mailbox of a user: each message is written to new/ (through tmp/, as a delivery agent does).
    void ClearMailbox(const std::string& aUser);
    std::filesystem::path Deliver(const std::string& aUser, const std::string& aContent);
    // The server's log (what it saw of each session).
    std::string Log() const;

private:
    std::filesystem::path MaildirOf(const std::string& aUser) const;
    bool WaitListening(int aTimeoutMs);

    std::vector<User> FUsers;
    std::filesystem::path FDir;
    TestCertificates FCerts;
    uint16_t FPorts[4] = {0, 0, 0, 0};
    ChildProcess FProcess;
    std::mutex FMutex;
    int FDelivered = 0;
};

// aiosmtpd with AUTH (PLAIN, LOGIN after STARTTLS) on Port and implicit TLS on TlsPort (127.0.0.1).
// Every message it accepts is saved in ReceivedDir as <n>.eml with <n>.json (envelope, user).
class SmtpPeer
{
public:
    struct Received
    {
        std::string Data;     // the message as sent after DATA, dot stuffing undone
        std::string MetaJson; // {"mail_from", "rcpt_tos", "user", "tls", "port"}
    };

    SmtpPeer(std::string aUser = "tester", std::string aPassword = "secret");
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    void Start();
    void Stop();
    static SmtpPeer& Shared();

    static constexpr const char* Host = "127.0.0.1";
    uint16_t Port() const { return FPort; }
    uint16_t TlsPort() const { return FTlsPort; }
    const std::filesystem::path& CaFile() const { return FCerts.CaFile; }
    const std::filesystem::path& ReceivedDir() const { return FOutDir; }
    const std::string& User() const { return FUser; }
    const std::string& Password() const { return FPassword; }
    // The messages saved so far, in arrival order.
    std::vector<Received> Messages() const;
    // Waits (bounded) until at least aCount messages are saved.
    bool WaitForMessages(std::size_t aCount, int aTimeoutMs = 10000) const;

private:
    std::string FUser, FPassword;
    std::filesystem::path FDir, FOutDir;
    TestCertificates FCerts;
    uint16_t FPort = 0, FTlsPort = 0;
    ChildProcess FProcess;
};

} // namespace testsupport
