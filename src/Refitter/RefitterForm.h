#pragma once

#include "Refitter/HandOver.h"
#include "Refitter/RefitterConfig.h"

#include <QThread>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TDownloadWorker;

// The tool's one window: banner, progress, remaining time, speed, log area and the cancel button.
// The download runs on a worker thread; the window learns of it through queued signals.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    enum class TState
    {
        Idle,
        Downloading,
        Failed,    // stays open with the reason in the log area
        Done,      // saved (and started when asked); the window closes
        Cancelled, // closed during the transfer: stopped, nothing saved
    };

    // aToolFolder holds Refitter.json and Refitter.cfg.
    explicit TForm1(std::filesystem::path aToolFolder, QWidget* aParent = nullptr);
    ~TForm1() override;

    // Reads Refitter.json from the tool's folder; false when it is missing or unusable.
    bool LoadTask();
    void SetTask(TRefitterTask aTask) { FTask = std::move(aTask); }
    // Starts the download (once).
    void DownFile();

    TState State() const { return FState; }
    QString LogText() const;
    qint64 StartedPid() const { return FStartedPid; }

protected:
    void closeEvent(QCloseEvent* aEvent) override;

private slots:
    void IdHTTP1Work(qint64 aDone, qint64 aTotal);
    void IdHTTP1WorkEnd(int aOutcome, QString aMessage, qint64 aPid);
    void Timer1Timer();
    void Timer3Timer();
    void BitBtn1Click();

private:
    void Log(const QString& aLine);
    void StopWorker();

    std::filesystem::path FToolFolder;
    TRefitterConfig FConfig;
    std::optional<TRefitterTask> FTask;
    TState FState = TState::Idle;
    qint64 FStartedPid = -1;

    // Progress as the worker last reported it; FMaximum is -1 while the size is unknown.
    qint64 FCount = 0;
    qint64 FMaximum = -1;
    qint64 FPrevious = 0;
    qint64 FSpeed = 1; // bytes per 100 ms

    QLabel* Image1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QPlainTextEdit* JvMemo1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QTimer Timer1;
    QTimer Timer3;

    QThread FThread;
    std::unique_ptr<TDownloadWorker> FWorker;
};
