/*
 * Runs real mail servers as child processes and gives tests access to their mailboxes, saved
 * messages and logs. Starting a peer makes a temporary directory, creates certificates in it and
 * launches the server; stopping it ends the process first and then deletes the directory, so
 * messages and logs have to be read before that. ChildProcess owns the pid and builds on Spawn and
 * WaitExit, which fork and reap. The shared peers are created on first use under one mutex and
 * destroyed by a GoogleTest environment after the last test.
 */
#include "Support/Peers.h"

#include "Support/AiosmtpdProcess.h"
#include "Support/TestUtil.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path MakeTempDir(const std::string& aPrefix)
{
    // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
    // name of the new directory.
    std::string pattern = (std::filesystem::temp_directory_path() / (aPrefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

using detail::CanConnect;

// Returns as soon as the fork succeeds. A program that cannot be executed does not throw here; it
// shows up later as exit status 127.
pid_t Spawn(const std::vector<std::string>& aArgv, const std::filesystem::path& aLogFile)
{
    // The array is built before the fork, so the child need not allocate memory, which could
    // deadlock if another thread held the allocator's lock. It points into aArgv, and execvp needs
    // the closing null.
    std::vector<char*> argv;
    for (const std::string& arg : aArgv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The peer goes down with the test program, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; the changed
        // parent pid reveals that case.
        if (getppid() != parent)
            _exit(127);
        int log = aLogFile.empty() ? open("/dev/null", O_WRONLY)
                                   : open(aLogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stream buffers
        // inherited from the test program.
        _exit(127);
    }
    return pid;
}

// Waits for the child to exit, at most aTimeoutMs; its status, or -1 when still running.
int WaitExit(pid_t aPid, int aTimeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(aPid, &status, WNOHANG);
        // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137, and -1
        // stays free to mean "still running". A timeout of 0 makes a single check.
        if (done == aPid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return 0; // not our child any more
        if (Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

uint16_t FreeLoopbackPort(const std::string& aAddress)
{
    // Close-on-exec keeps a child started meanwhile by another thread from inheriting the socket
    // and holding the port.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
    // The port in the zeroed address is 0, which lets the kernel choose; getsockname then reads
    // the choice back. After the close the port is no longer reserved, so callers must cope with
    // losing it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind a free port on " + aAddress);
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::filesystem::path PeersDir()
{
    const char* source = std::getenv("QUENDLE_SOURCE_DIR");
    // Without the variable, the root is three levels above this source file: Support, tests, then
    // the root. A relative __FILE__ makes the result depend on the working directory.
    std::filesystem::path root =
        source ? source : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return root / "tests" / "peers";
}

int RunCommand(const std::vector<std::string>& aArgv, int aTimeoutS)
{
    pid_t pid = Spawn(aArgv, {});
    int status = WaitExit(pid, aTimeoutS * 1000);
    // After the kill the child is reaped so that no zombie stays; that second status is dropped
    // and the caller still gets -1.
    if (status == -1) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
    }
    return status;
}

TestCertificates TestCertificates::Make(const std::filesystem::path& aDir)
{
    if (RunCommand({"bash", (PeersDir() / "make-certs.sh").string(), aDir.string()}) != 0)
        throw std::runtime_error("make-certs.sh failed");
    // The order has to follow the members of TestCertificates: CA file, CA key, server
    // certificate, server key.
    return {aDir / "ca.pem", aDir / "ca.key", aDir / "server.pem", aDir / "server.key"};
}

ChildProcess::~ChildProcess()
{
    Stop(15000);
}

void ChildProcess::Start(const std::vector<std::string>& aArgv, const std::filesystem::path& aLogFile)
{
    // Overwrites the pid, so an earlier child must have been stopped first, or nobody would stop
    // or reap it.
    FPid = Spawn(aArgv, aLogFile);
}

bool ChildProcess::Running()
{
    if (FPid <= 0)
        return false;
    // Finding the child ended also reaps it. The pid is then forgotten, because the system may
    // give it to another process that a later Stop would hit.
    if (WaitExit(FPid, 0) == -1)
        return true;
    FPid = -1;
    return false;
}

bool ChildProcess::Stop(int aTimeoutMs)
{
    if (FPid <= 0)
        return true;
    kill(FPid, SIGTERM);
    // Clean means that it ended in time, whatever its exit status.
    bool clean = WaitExit(FPid, aTimeoutMs) != -1;
    if (!clean) {
        kill(FPid, SIGKILL);
        WaitExit(FPid, 5000);
    }
    FPid = -1;
    return clean;
}

// ---------------------------------------------------------------- Dovecot

DovecotPeer::DovecotPeer(std::vector<User> aUsers) : FUsers(std::move(aUsers)) {}

DovecotPeer::~DovecotPeer()
{
    Stop();
}

bool DovecotPeer::WaitListening(int aTimeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (Clock::now() < deadline) {
        // A server that has already exited, for example because a port was taken, ends the wait at
        // once instead of using up the timeout.
        if (!FProcess.Running())
            return false;
        // One port on each address is probed, the plain one on the first and the TLS one on the
        // second.
        if (CanConnect(Host, Pop3Port()) && CanConnect(SecondHost, SecondPop3sPort()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void DovecotPeer::Start()
{
    FDir = MakeTempDir("quendle-dovecot");
    FCerts = TestCertificates::Make(FDir / "certs");
    // Free ports can be taken between the choice and Dovecot's bind: try again with new ones.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The order matters twice: the port getters index this array, and the setup script
        // receives the ports in the same order, after the directory and before the users.
        FPorts[0] = FreeLoopbackPort(Host);
        FPorts[1] = FreeLoopbackPort(Host);
        FPorts[2] = FreeLoopbackPort(SecondHost);
        FPorts[3] = FreeLoopbackPort(SecondHost);
        std::vector<std::string> setup = {"bash", (PeersDir() / "dovecot-setup.sh").string(), FDir.string()};
        for (uint16_t port : FPorts)
            setup.push_back(std::to_string(port));
        for (const User& user : FUsers)
            setup.push_back(user.Name + ":" + user.Password);
        // A failing script ends the start at once; only a server that does not come up is tried
        // again.
        if (RunCommand(setup) != 0)
            throw std::runtime_error("dovecot-setup.sh failed in " + FDir.string());
        // -F keeps the master in the foreground as our child, so its pid is the one in master.pid.
        FProcess.Start({"dovecot", "-F", "-c", (FDir / "dovecot.conf").string()}, FDir / "dovecot.out");
        if (WaitListening(10000))
            return;
        FProcess.Stop(15000);
    }
    // The log goes into the message because the directory is deleted with the peer.
    throw std::runtime_error("Dovecot did not start; see " + (FDir / "dovecot.log").string() + ": " + Log());
}

void DovecotPeer::Stop()
{
    if (FProcess.Pid() > 0) {
        // Stopped by the pid it wrote; it takes a few seconds to see its children out.
        std::string pidText = ReadFile(FDir / "run" / "master.pid");
        pid_t master = static_cast<pid_t>(std::atoi(pidText.c_str()));
        // atoi gives 0 for an empty text, and kill with pid 0 would signal the test program's
        // whole process group. When the pid is our own child, FProcess.Stop sends the signal.
        if (master > 0 && master != FProcess.Pid())
            kill(master, SIGTERM);
        FProcess.Stop(15000);
    }
    if (!FDir.empty()) {
        // The error code overload does not throw on a failed removal, which matters because the
        // destructor comes through here. Clearing FDir makes a second Stop do nothing.
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
        FDir.clear();
    }
}

std::filesystem::path DovecotPeer::MaildirOf(const std::string& aUser) const
{
    return FDir / "home" / aUser / "Maildir";
}

void DovecotPeer::ClearMailbox(const std::string& aUser)
{
    // The lock shared with Deliver keeps this from deleting a message in tmp before it is moved to
    // new. A missing subdirectory throws.
    std::lock_guard lock(FMutex);
    for (const char* sub : {"cur", "new", "tmp"})
        for (const auto& entry : std::filesystem::directory_iterator(MaildirOf(aUser) / sub))
            std::filesystem::remove(entry.path());
}

std::filesystem::path DovecotPeer::Deliver(const std::string& aUser, const std::string& aContent)
{
    std::lock_guard lock(FMutex);
    std::filesystem::path maildir = MaildirOf(aUser);
    // Time, pid and a counter make the name unique; the seventh message of process 4321 ends in
    // ".Q4321_000007.quendle-test". The zero padding keeps messages of the same second in delivery
    // order when sorted by name.
    std::string name = std::to_string(time(nullptr)) + ".Q" + std::to_string(getpid()) + "_" +
                       fmt::format("{:06}", ++FDelivered) + ".quendle-test";
    std::filesystem::path temp = maildir / "tmp" / name;
    {
        std::ofstream out(temp, std::ios::binary);
        out.write(aContent.data(), static_cast<std::streamsize>(aContent.size()));
        if (!out)
            throw std::runtime_error("cannot write " + temp.string());
    }
    struct stat owner
    {
    };
    stat(maildir.c_str(), &owner);
    // The message takes the owner of the Maildir before it becomes visible in new. Failure counts
    // only for root, since an ordinary user may not give files away.
    if (chown(temp.c_str(), owner.st_uid, owner.st_gid) != 0 && geteuid() == 0)
        throw std::runtime_error("cannot chown " + temp.string());
    std::filesystem::path target = maildir / "new" / name;
    // A rename within one file system is atomic, so Dovecot never sees a half-written message.
    std::filesystem::rename(temp, target);
    return target;
}

std::string DovecotPeer::Log() const
{
    return ReadFile(FDir / "dovecot.log") + ReadFile(FDir / "dovecot.out");
}

// ---------------------------------------------------------------- aiosmtpd

SmtpPeer::SmtpPeer(std::string aUser, std::string aPassword)
    : FUser(std::move(aUser)), FPassword(std::move(aPassword))
{
}

SmtpPeer::~SmtpPeer()
{
    Stop();
}

void SmtpPeer::Start()
{
    FDir = MakeTempDir("quendle-smtp");
    // Lies inside FDir, so Stop deletes the received messages too.
    FOutDir = FDir / "received";
    std::filesystem::create_directories(FOutDir);
    FCerts = TestCertificates::Make(FDir / "certs");
    detail::StartAiosmtpd(FProcess, {"smtp-server.py", FDir, FOutDir, Host, &FCerts, FUser, FPassword, {}}, FPort,
                          FTlsPort);
}

void SmtpPeer::Stop()
{
    FProcess.Stop(10000);
    if (!FDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
        FDir.clear();
    }
}

std::vector<SmtpPeer::Received> SmtpPeer::Messages() const
{
    return detail::SavedMessages<Received>(FOutDir);
}

bool SmtpPeer::WaitForMessages(std::size_t aCount, int aTimeoutMs) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (Clock::now() < deadline) {
        // Relies on messages being numbered in sequence: "3.eml" stands for at least three. Only
        // the .eml is awaited, not its .json.
        if (std::filesystem::exists(FOutDir / (std::to_string(aCount) + ".eml")))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ---------------------------------------------------------------- shared instances

namespace {

std::mutex GSharedMutex;
std::unique_ptr<DovecotPeer> GSharedDovecot;
std::unique_ptr<SmtpPeer> GSharedSmtp;

// Stops the shared peers once every test has run.
class SharedPeersEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        std::lock_guard lock(GSharedMutex);
        // Runs the destructors, which stop the servers; references from Shared() are invalid from
        // here on.
        GSharedDovecot.reset();
        GSharedSmtp.reset();
    }
};

// Registers during static initialisation, before main runs the tests. GoogleTest owns the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedPeersEnvironment);

} // namespace

DovecotPeer& DovecotPeer::Shared()
{
    // Held during the whole start, so other callers wait for the one instance instead of starting
    // a second.
    std::lock_guard lock(GSharedMutex);
    if (!GSharedDovecot) {
        auto peer = std::make_unique<DovecotPeer>(
            std::vector<User>{{"tester", "secret"}, {"big", "big-secret"}, {"other", "other-secret"}});
        peer->Start();
        // Stored only after Start succeeded. If it throws, the local peer cleans up after itself
        // and the next call tries afresh.
        GSharedDovecot = std::move(peer);
    }
    return *GSharedDovecot;
}

SmtpPeer& SmtpPeer::Shared()
{
    std::lock_guard lock(GSharedMutex);
    if (!GSharedSmtp) {
        auto peer = std::make_unique<SmtpPeer>();
        peer->Start();
        GSharedSmtp = std::move(peer);
    }
    return *GSharedSmtp;
}

} // namespace testsupport
