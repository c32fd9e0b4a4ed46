/*
 * Keeps one transaction open across several stored mails, with the list of files that belong to
 * it. Step closes a full or old group and opens the next, and the destructor commits what remains.
 */
#include "Business/Server/Mail/ReceivePipeline.h"

#include "Core/Log.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TReceiveGroupCommit::TReceiveGroupCommit(TRcPtr<TSQLiteDatabase> aDb) : FDb(std::move(aDb))
{
    Begin();
}

TReceiveGroupCommit::~TReceiveGroupCommit()
{
    // An exception leaving a destructor would end the process, so a failed last commit is only
    // logged.
    try {
        End();
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable commit: {}", e.what());
    }
}

void TReceiveGroupCommit::Step()
{
    if (++FCount >= GroupSize || std::chrono::steady_clock::now() - FStart >= GroupTime) {
        End();
        Begin();
    }
}

void TReceiveGroupCommit::Keep(const std::vector<std::string>& aFiles)
{
    FFiles.insert(FFiles.end(), aFiles.begin(), aFiles.end());
}

void TReceiveGroupCommit::End()
{
    if (!FOpen)
        return;
    // Cleared before the commit, so that a second End after a failure does nothing.
    FOpen = false;
    std::vector<std::string> files;
    files.swap(FFiles);
    try {
        FDb->Commit();
    } catch (...) {
        std::error_code error;
        for (const std::string& file : files)
            fs::remove(file, error);
        throw;
    }
}

void TReceiveGroupCommit::Begin()
{
    if (!FDb)
        return;
    FDb->BeginTransaction();
    FOpen = true;
    FCount = 0;
    FStart = std::chrono::steady_clock::now();
}
