/*
 * Runs one download behind a small fixed-size window and shows its progress, speed and remaining
 * time. DownFile plans the transfer, hands it to a worker on FThread and returns; the worker's
 * queued signals then bring byte counts and the outcome back to the window's own thread. Two
 * timers turn the counts into speed and remaining time. FState decides what each handler may still
 * do, so it is changed before the step that depends on it, such as closing the window or stopping
 * the worker.
 */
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

// The bar counts in int while sizes are 64-bit, so progress is scaled to these steps instead of
// bytes.
constexpr int KBarSteps = 10'000;

QString Text(const char* aUtf8)
{
    return QString::fromUtf8(aUtf8);
}

} // namespace

// FConfig is built from FToolFolder, not from the parameter, which has been moved from by then;
// this needs FToolFolder declared before FConfig.
TForm1::TForm1(std::filesystem::path aToolFolder, QWidget* aParent)
    : QWidget(aParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FToolFolder(std::move(aToolFolder)), FConfig(LoadRefitterConfig(FToolFolder))
{
    setWindowTitle(Text(KCaption));
    setFixedSize(444, 268);
    setFont(QFont("Tahoma", 8));

    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 444, 64);
    Image1->setPixmap(QPixmap(":/Refitter/RefitterBanner.png"));
    Image1->setScaledContents(true);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(8, 72, 428, 17);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, KBarSteps);
    ProgressBar1->setValue(0);

    Label1 = new QLabel(Text(KRemainingCaption), this);
    Label1->setGeometry(8, 96, 64, 16);
    Label2 = new QLabel(this);
    Label2->setGeometry(72, 96, 364, 16);
    Label3 = new QLabel(Text(KSpeedCaption), this);
    Label3->setGeometry(8, 114, 64, 16);
    Label4 = new QLabel(this);
    Label4->setGeometry(72, 114, 364, 16);

    JvMemo1 = new QPlainTextEdit(this);
    JvMemo1->setGeometry(8, 134, 428, 96);
    JvMemo1->setReadOnly(true);
    JvMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    BitBtn1 = new QPushButton(Text(KCancel), this);
    BitBtn1->setGeometry(361, 236, 75, 25);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);

    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer3.setInterval(1000);
    connect(&Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);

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
    return JvMemo1->toPlainText();
}

void TForm1::Log(const QString& aLine)
{
    JvMemo1->appendPlainText(aLine);
    JvMemo1->verticalScrollBar()->setValue(JvMemo1->verticalScrollBar()->maximum());
}

void TForm1::DownFile()
{
    // Any earlier call that got past this point has left Idle, even if planning failed, so a
    // second call does nothing.
    if (FState != TState::Idle || !FTask)
        return;
    FSpeed = 1;
    Timer3.start();
    JvMemo1->setFocus();

    TDownloadPlan plan;
    try {
        plan = PlanDownload(*FTask);
    } catch (const ERefitterError& e) {
        Timer3.stop();
        Log(QString::fromStdString(e.what()));
        FState = TState::Failed;
        return;
    }
    Log(QString::fromStdString(plan.FileName) + Text(KFrom) + QString::fromStdString(plan.Host));
    Label4->setText(Text(KMeasuringSpeed));
    Label2->clear();
    Log(QString::fromStdString(FTask->ShortDescribe));

    // Set before the thread starts, because IdHTTP1WorkEnd ignores an outcome that arrives in any
    // other state.
    FState = TState::Downloading;
    Timer1.start();
    FWorker = std::make_unique<TDownloadWorker>(*FTask, plan, FConfig.PublicKeyPem, FConfig.KeyError);
    FWorker->moveToThread(&FThread);
    // Queued delivery runs both slots in the window's thread, so the counters and widgets they
    // touch need no lock.
    connect(FWorker.get(), &TDownloadWorker::Progress, this, &TForm1::IdHTTP1Work, Qt::QueuedConnection);
    connect(FWorker.get(), &TDownloadWorker::Finished, this, &TForm1::IdHTTP1WorkEnd, Qt::QueuedConnection);
    FThread.start();
    // The call is posted to the worker's thread and runs once that thread's event loop is up; a
    // direct call would block the window.
    QMetaObject::invokeMethod(FWorker.get(), &TDownloadWorker::Run, Qt::QueuedConnection);
}

void TForm1::IdHTTP1Work(qint64 aDone, qint64 aTotal)
{
    FCount = aDone;
    FMaximum = aTotal;
    if (aTotal > 0) {
        ProgressBar1->setRange(0, KBarSteps);
        // Multiplying first keeps the fraction: 5,000,000 of 20,000,000 bytes gives step 2,500.
        // The minimum holds the bar at its end if more arrives than announced.
        ProgressBar1->setValue(static_cast<int>(std::min<qint64>(aDone, aTotal) * KBarSteps / aTotal));
    } else if (aTotal < 0) {
        ProgressBar1->setRange(0, 0); // size unknown: a busy bar
    }
}

void TForm1::IdHTTP1WorkEnd(int aOutcome, QString aMessage, qint64 aPid)
{
    if (FState != TState::Downloading)
        return; // the window is closing and has stopped the worker itself
    Timer1.stop();
    Timer3.stop();
    Label2->clear();
    Label4->clear();
    FThread.quit();
    FThread.wait();

    const auto outcome = static_cast<TDownloadOutcome>(aOutcome);
    if (outcome == TDownloadOutcome::Saved || outcome == TDownloadOutcome::Started) {
        ProgressBar1->setRange(0, KBarSteps);
        ProgressBar1->setValue(KBarSteps);
        FStartedPid = aPid;
        // Done must be set before close(), or closeEvent would take this for a cancelled transfer.
        FState = TState::Done;
        close();
        return;
    }
    // Ends the busy bar that an unknown size may have left behind.
    ProgressBar1->setRange(0, KBarSteps);
    for (const QString& line : aMessage.split('\n'))
        Log(line);
    FState = TState::Failed;
}

void TForm1::Timer1Timer()
{
    // The difference is what arrived since the last tick, about 100 ms ago: from 300,000 to
    // 350,000 it is 50,000. The first tick has no earlier count to compare with and shows nothing.
    if (FPrevious > 1)
        Label4->setText(QString::fromStdString(SpeedToStr(FCount - FPrevious)));
    // A tick without new bytes keeps the last positive speed, so the remaining time is still
    // worked out from a usable rate.
    if (FCount - FPrevious > 0 && FPrevious > 1)
        FSpeed = FCount - FPrevious;
    FPrevious = FCount;
}

void TForm1::Timer3Timer()
{
    Label2->setText(QString::fromStdString(RemainingToStr(FMaximum, FCount, FSpeed)));
}

void TForm1::BitBtn1Click()
{
    close();
}

void TForm1::StopWorker()
{
    // Cancel comes first: quit() only takes effect once Run returns to the event loop, so wait()
    // alone would sit out the whole download. Both closeEvent and the destructor come through
    // here, and a second pass finds the thread stopped.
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
        // Leaving Downloading first makes IdHTTP1WorkEnd drop a Finished signal that is still
        // queued.
        FState = TState::Cancelled;
        Timer1.stop();
        Timer3.stop();
    }
    StopWorker();
    aEvent->accept();
}
