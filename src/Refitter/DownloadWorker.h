#pragma once

#include "Refitter/InstallerDownload.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>

// Runs one installer download on the thread it was moved to and reports through signals, which
// reach the window queued on its own thread.
class TDownloadWorker : public QObject
{
    Q_OBJECT

public:
    TDownloadWorker(TRefitterTask aTask, TDownloadPlan aPlan, std::string aPublicKeyPem, std::string aKeyError);

    // From any thread: the transfer stops at its next progress check.
    void Cancel() { FCancel = true; }

public slots:
    void Run();

signals:
    void Progress(qint64 aDone, qint64 aTotal);
    // aOutcome is a TDownloadOutcome; aPid the started installer or -1.
    void Finished(int aOutcome, QString aMessage, qint64 aPid);

private:
    TRefitterTask FTask;
    TDownloadPlan FPlan;
    std::string FPublicKeyPem;
    std::string FKeyError;
    std::atomic<bool> FCancel{false};
    std::chrono::steady_clock::time_point FLastReport{};
};
