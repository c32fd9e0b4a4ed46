/*
 * Prepares a temporary folder with certificates, turns the options into command-line flags and
 * starts the Python SMTP server with them. The server's results come back as files in the
 * "received" folder, which Messages and AuthLog read afresh at each call.
 */
#include "Support/SmtpTestPeer.h"

#include "Support/AiosmtpdProcess.h"
#include "Support/TestUtil.h"

#include <sstream>

namespace testsupport {

SmtpTestPeer::SmtpTestPeer(Options aOptions) : FOptions(std::move(aOptions))
{
    FOutDir = FDir / "received";
    FCertDir = FDir / "certs";
    std::filesystem::create_directories(FOutDir);
    FCerts = TestCertificates::Make(FCertDir);
    std::vector<std::string> extra;
    // The flag is repeated for each entry: two addresses give --refuse A --refuse B.
    for (const std::string& address : FOptions.Refuse)
        extra.insert(extra.end(), {"--refuse", address});
    for (const std::string& mechanism : FOptions.ExcludeMechs)
        extra.insert(extra.end(), {"--exclude-mech", mechanism});
    if (FOptions.AuthRequired)
        extra.push_back("--auth-required");
    if (FOptions.Fsync)
        extra.push_back("--fsync");
    detail::StartAiosmtpd(FProcess,
                          {"smtp-options-server.py", FDir.Path(), FOutDir, Host, &FCerts, FOptions.User,
                           FOptions.Password, std::move(extra)},
                          FPort, FTlsPort);
}

SmtpTestPeer::~SmtpTestPeer()
{
    // Runs before the members are destroyed, so the server is told to stop before its folder is
    // removed.
    FProcess.Stop(10000);
}

std::vector<SmtpTestPeer::Received> SmtpTestPeer::Messages() const
{
    return detail::SavedMessages<Received>(FOutDir);
}

std::vector<std::string> SmtpTestPeer::AuthLog() const
{
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(FOutDir / "auth.log"));
    std::string line;
    // A log that doesn't exist yet reads as empty text and gives an empty list.
    while (std::getline(text, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace testsupport
