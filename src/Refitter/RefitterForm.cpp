#include "Refitter/RefitterForm.h"

#include "Refitter/DownloadWorker.h"
#include "Refitter/Formatters.h"
#include "Refitter/InstallerDownload.h"
#include "Refitter/RefitterTexts.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

using namespace refittertexts;

namespace {

constexpr int KBarSteps = 10'000;

QString Text(const char* aUtf8)
{
    return QString::fromUtf8(aUtf8);
}

} // namespace

TForm1::TForm1(std::filesystem::path aToolFolder, QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FToolFolder(std::move(aToolFolder)), FConfig(LoadRefitterConfig(FToolFolder))
{
    setWindowTitle(Text(KCaption));
    setFixedSize(444, 268);
    setFont(QFont("Tahoma", 8));

    FBanner = new QLabel(this);
    FBanner->setObjectName("Banner");
    FBanner->setGeometry(0, 0, 444, 64);
    FBanner->setPixmap(QPixmap(":/Refitter/RefitterBanner.png"));
    FBanner->setScaledContents(true);

    FProgressBar = new QProgressBar(this);
    FProgressBar->setObjectName("ProgressBar");
    FProgressBar->setGeometry(8, 72, 428, 17);
    FProgressBar->setTextVisible(false);
    FProgressBar->setRange(0, KBarSteps);
    FProgressBar->setValue(0);

    FRemainingCaption = new QLabel(Text(KRemainingCaption), this);
    FRemainingCaption->setObjectName("RemainingCaption");
    FRemainingCaption->setGeometry(8, 96, 64, 16);
    FRemainingText = new QLabel(this);
    FRemainingText->setObjectName("RemainingText");
    FRemainingText->setGeometry(72, 96, 364, 16);
    FSpeedCaption = new QLabel(Text(KSpeedCaption), this);
    FSpeedCaption->setObjectName("SpeedCaption");
    FSpeedCaption->setGeometry(8, 114, 64, 16);
    FSpeedText = new QLabel(this);
    FSpeedText->setObjectName("SpeedText");
    FSpeedText->setGeometry(72, 114, 364, 16);

    FLogArea = new QPlainTextEdit(this);
    FLogArea->setObjectName("LogArea");
    FLogArea->setGeometry(8, 134, 428, 96);
    FLogArea->setReadOnly(true);
    FLogArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    FCancelButton = new QPushButton(Text(KCancel), this);
    FCancelButton->setObjectName("CancelButton");
    FCancelButton->setGeometry(361, 236, 75, 25);
    connect(FCancelButton, &QPushButton::clicked, this, &TForm1::OnCancelClicked);

    FSpeedTimer.setInterval(100);
    connect(&FSpeedTimer, &QTimer::timeout, this, &TForm1::OnSpeedTick);
    FRemainingTimer.setInterval(1000);
    connect(&FRemainingTimer, &QTimer::timeout, this, &TForm1::OnRemainingTick);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1()
{
    StopWorker();
}

bool TForm1::LoadTask()
{
    FTask = LoadRefitterTask(FToolFolder / "Refitter.json");
    return FTask.has_value();
}

QString TForm1::LogText() const
{
    return FLogArea->toPlainText();
}

void TForm1::Log(const QString& aLine)
{
    FLogArea->appendPlainText(aLine);
    FLogArea->verticalScrollBar()->setValue(FLogArea->verticalScrollBar()->maximum());
}

void TForm1::DownFile()
{
    if (FState != TState::Idle || !FTask)
        return;
    FSpeed = 1;
    FRemainingTimer.start();
    FLogArea->setFocus();

    TDownloadPlan plan;
    try {
        plan = PlanDownload(*FTask);
    } catch (const ERefitterError& e) {
        FRemainingTimer.stop();
        Log(QString::fromStdString(e.what()));
        FState = TState::Failed;
        return;
    }
    Log(QString::fromStdString(plan.FileName) + Text(KFrom) + QString::fromStdString(plan.Host));
    FSpeedText->setText(Text(KMeasuringSpeed));
    FRemainingText->clear();
    Log(QString::fromStdString(FTask->ShortDescribe));

    FState = TState::Downloading;
    FSpeedTimer.start();
    FWorker = std::make_unique<TDownloadWorker>(*FTask, plan, FConfig.PublicKeyPem, FConfig.KeyError);
    FWorker->moveToThread(&FThread);
    connect(FWorker.get(), &TDownloadWorker::Progress, this, &TForm1::OnDownloadProgress,
            Qt::QueuedConnection);
    connect(FWorker.get(), &TDownloadWorker::Finished, this, &TForm1::OnDownloadFinished,
            Qt::QueuedConnection);
    FThread.start();
    QMetaObject::invokeMethod(FWorker.get(), &TDownloadWorker::Run, Qt::QueuedConnection);
}

void TForm1::OnDownloadProgress(qint64 aDone, qint64 aTotal)
{
    FCount = aDone;
    FMaximum = aTotal;
    if (aTotal > 0) {
        FProgressBar->setRange(0, KBarSteps);
        FProgressBar->setValue(static_cast<int>(std::min<qint64>(aDone, aTotal) * KBarSteps / aTotal));
    } else if (aTotal < 0) {
        FProgressBar->setRange(0, 0); // size unknown: a busy bar
    }
}

void TForm1::OnDownloadFinished(int aOutcome, QString aMessage, qint64 aPid)
{
    if (FState != TState::Downloading)
        return; // the window is closing and has stopped the worker itself
    FSpeedTimer.stop();
    FRemainingTimer.stop();
    FRemainingText->clear();
    FSpeedText->clear();
    FThread.quit();
    FThread.wait();

    const auto outcome = static_cast<TDownloadOutcome>(aOutcome);
    if (outcome == TDownloadOutcome::Saved || outcome == TDownloadOutcome::Started) {
        FProgressBar->setRange(0, KBarSteps);
        FProgressBar->setValue(KBarSteps);
        FStartedPid = aPid;
        FState = TState::Done;
        close();
        return;
    }
    FProgressBar->setRange(0, KBarSteps);
    for (const QString& line : aMessage.split('\n'))
        Log(line);
    FState = TState::Failed;
}

void TForm1::OnSpeedTick()
{
    if (FPrevious > 1)
        FSpeedText->setText(QString::fromStdString(SpeedToStr(FCount - FPrevious)));
    if (FCount - FPrevious > 0 && FPrevious > 1)
        FSpeed = FCount - FPrevious;
    FPrevious = FCount;
}

void TForm1::OnRemainingTick()
{
    FRemainingText->setText(QString::fromStdString(RemainingToStr(FMaximum, FCount, FSpeed)));
}

void TForm1::OnCancelClicked()
{
    close();
}

void TForm1::StopWorker()
{
    if (FWorker)
        FWorker->Cancel();
    if (FThread.isRunning()) {
        FThread.quit();
        FThread.wait();
    }
}

void TForm1::closeEvent(QCloseEvent* aEvent)
{
    // Closing during the transfer stops it and waits for the worker, which removes the part file.
    if (FState == TState::Downloading) {
        FState = TState::Cancelled;
        FSpeedTimer.stop();
        FRemainingTimer.stop();
    }
    StopWorker();
    aEvent->accept();
}
