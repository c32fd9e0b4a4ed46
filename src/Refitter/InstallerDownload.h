#pragma once

#include "Platform/HttpClient.h"
#include "Refitter/HandOver.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Where one download comes from and goes to, worked out before it starts.
struct TDownloadPlan
{
    std::string Url;          // normalized http or https address
    std::string Host;         // shown in the log area
    std::string FileName;     // last path segment of the address, without query
    std::filesystem::path Target;
    std::string SignatureUrl; // "<Url>.sig": the detached signature beside the installer
};

class ERefitterError : public EQuendleError
{
public:
    using EQuendleError::EQuendleError;
};

// Raises ERefitterError with the text for the log area when the address or the folder cannot be
// used: not http or https, no usable file name (empty, "." or ".."), a relative folder.
TDownloadPlan PlanDownload(const TRefitterTask& aTask);

enum class TDownloadOutcome
{
    Saved,   // saved; nothing to run
    Started, // saved, verified and started
    Failed,  // the transfer failed or was cancelled; nothing saved
    Refused, // saved, but not run: no valid signature, or it could not be started
};

struct TDownloadResult
{
    TDownloadOutcome Outcome = TDownloadOutcome::Failed;
    std::string Message; // lines for the log area
    pid_t Pid = -1;      // the started installer
};

// The HTTP settings of the tool: what it sends, its time-outs and caps.
THttpOptions RefitterHttpOptions();

// Downloads aPlan.Target (streamed to a part file, renamed when complete) and, when aTask.DoExec
// is set, fetches the signature, verifies the saved file against aPublicKeyPem, makes it executable
// and starts it. A file that fails stays saved with mode 0600 and is not run. aProgress follows the
// installer's transfer on this thread and cancels it by answering false; the signature's transfer
// stops when aCancelled answers true. An empty aPublicKeyPem (aKeyError says why) runs nothing.
TDownloadResult RunInstallerDownload(const TRefitterTask& aTask, const TDownloadPlan& aPlan,
                                     const std::string& aPublicKeyPem, const std::string& aKeyError,
                                     const THttpProgress& aProgress, const std::function<bool()>& aCancelled);

// The programs a Debian package is installed with: absolute paths, so no PATH chooses them.
struct TPackageTools
{
    std::string Pkexec = "/usr/bin/pkexec";
    std::string AptGet = "/usr/bin/apt-get";
    std::string Dpkg = "/usr/bin/dpkg";
};

// How a saved installer runs: a Debian package (".deb", any case) through the system's package
// installer, as root "dpkg -i <file>", otherwise "pkexec apt-get install -y <file>" (the desktop's
// administrator prompt; apt also brings in what the package depends on); any other file is run
// itself with no arguments.
std::vector<std::string> InstallerCommand(const std::filesystem::path& aFile, bool aAsRoot,
                                          const TPackageTools& aTools = {});

// Starts InstallerCommand (no shell) in the file's folder and its own session. Raises
// ERefitterError when it cannot.
pid_t StartInstaller(const std::filesystem::path& aFile, const TPackageTools& aTools = {});
