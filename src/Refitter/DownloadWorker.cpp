/*
 * Carries one download from its constructor arguments to the Finished signal. Run blocks its
 * thread in RunInstallerDownload, while Cancel merely sets an atomic flag that both transfers poll
 * through the callbacks passed in.
 */
#include "Refitter/DownloadWorker.h"

#include <utility>

TDownloadWorker::TDownloadWorker(TRefitterTask aTask, TDownloadPlan aPlan, std::string aPublicKeyPem,
                                 std::string aKeyError)
    : FTask(std::move(aTask)), FPlan(std::move(aPlan)), FPublicKeyPem(std::move(aPublicKeyPem)),
      FKeyError(std::move(aKeyError))
{
}

void TDownloadWorker::Run()
{
    // No real byte count is -1, so a first report of zero bytes is not taken for a repeat.
    std::int64_t lastDone = -1;
    auto progress = [&](const THttpProgressInfo& aInfo) {
        if (FCancel)
            return false;
        // The window redraws a few times a second at most; the last byte is always reported.
        const auto now = std::chrono::steady_clock::now();
        // A negative expected size means the total is unknown, and then no report counts as the
        // last.
        const bool finished = aInfo.ExpectedReceive >= 0 && aInfo.Received == aInfo.ExpectedReceive;
        if (aInfo.Received != lastDone && (finished || now - FLastReport >= std::chrono::milliseconds(50))) {
            FLastReport = now;
            lastDone = aInfo.Received;
            emit Progress(aInfo.Received, aInfo.ExpectedReceive);
        }
        return true;
    };
    TDownloadResult result;
    try {
        result = RunInstallerDownload(FTask, FPlan, FPublicKeyPem, FKeyError, progress, [this] { return FCancel.load(); });
    } catch (const std::exception& e) {
        // A standard exception becomes a Failed result, so Finished is still emitted.
        result.Outcome = TDownloadOutcome::Failed;
        result.Message = e.what();
    }
    emit Finished(static_cast<int>(result.Outcome), QString::fromStdString(result.Message), result.Pid);
}
