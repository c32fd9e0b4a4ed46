/*
 * Fills the slots of TProgramUi with the Qt application, its windows and the handling of stop
 * signals. The slots share one TQtProgramState through a shared_ptr, so it lives as long as a copy
 * of them does. InitApplication must run before Start, and Start before Run; Stop releases the
 * windows, and the state's destructor releases the rest. SIGTERM and SIGINT travel through a
 * socket pair into the message loop, which then quits.
 */
#include "App/QtProgramUi.h"

#include "App/MessageLoop.h"
#include "Core/Log.h"
#include "Core/UiDispatcher.h"
#include "Platform/Exceptions.h"
#include "Ui/Mail/FrmMain.h"
#include "Ui/Mail/FrmSendReceivePressInfo.h"
#include "Ui/Utils/DuWindow.h"
#include "Ui/Utils/QtUiDispatcher.h"
#include "Ui/Utils/Ui.h"
#include "Ui/Utils/UiGuard.h"

#include <QFont>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::unique_ptr<QSocketNotifier> WatchStopSignals();

struct TQtProgramState
{
    int* Argc = nullptr;
    char** Argv = nullptr;
    std::unique_ptr<TQuendleApplication> Application;
    std::unique_ptr<TQtUiDispatcher> Dispatcher;
    std::unique_ptr<TfrmMain> Main;
    std::unique_ptr<TfrmSendReceivePressInfo> Progress;
    std::unique_ptr<QSocketNotifier> StopSignals;

    // Runs from Stop and again from the destructor, which covers an end without Stop. The handler
    // goes first because it holds a raw pointer to this state and uses Main.
    void ReleaseWindows()
    {
        TUi::SetShowPrevInstanceHandler(nullptr);
        Progress.reset();
        Main.reset();
        ReleaseDuWindowManager();
    }

    // The order matters: the dispatcher is withdrawn before it is destroyed, the signals get their
    // default action back before their notifier goes, and the application is destroyed last
    // because widgets and notifiers need it.
    ~TQtProgramState()
    {
        ReleaseWindows();
        TUi::ReleaseInstance();
        SetUiDispatcher(nullptr);
        Dispatcher.reset();
        if (StopSignals) {
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGINT, SIG_DFL);
            StopSignals.reset();
        }
        Application.reset();
    }
};

// Not owned: set by Start and cleared by Stop, so that MainForm() and SendReceivePressInfoForm()
// can find the windows.
TQtProgramState* Current = nullptr;

// SIGTERM and SIGINT (a session's logout, Ctrl+C) end the message loop, so the shut-down runs in
// order: the handler only writes a byte that the loop reads.
int SignalPipe[2] = {-1, -1};

// A signal may interrupt any code, so only an async-signal-safe call such as write is allowed
// here; logging or calling Qt could deadlock.
void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[0], &byte, 1);
}

std::unique_ptr<QSocketNotifier> WatchStopSignals()
{
    // The pair is made once and reused by later calls. If it cannot be made, no handler is
    // installed and the signals keep the action they had.
    if (SignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(SignalPipe[1], QSocketNotifier::Read);
    // Runs inside the message loop, where logging and quit() are allowed. The byte must be read,
    // or the notifier would fire again and again.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(SignalPipe[1], &byte, 1);
        TLog::O(lolInfo, "程序收到结束信号");
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are restarted where possible instead of failing with
    // EINTR in unrelated code.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return notifier;
}

} // namespace

TfrmMain* MainForm()
{
    return Current ? Current->Main.get() : nullptr;
}

TfrmSendReceivePressInfo* SendReceivePressInfoForm()
{
    return Current ? Current->Progress.get() : nullptr;
}

TProgramUi QtProgramUi(int& aArgc, char** aArgv)
{
    auto state = std::make_shared<TQtProgramState>();
    state->Argc = &aArgc;
    state->Argv = aArgv;
    TProgramUi ui;
    ui.InitApplication = [state] {
        // QApplication keeps a reference to argc, hence the pointer to the caller's variable
        // instead of a copy.
        state->Application = std::make_unique<TQuendleApplication>(*state->Argc, state->Argv);
        QApplication::setApplicationName("QuendleClient");
        // The main window hides into the tray; the program ends through "退出" or the loop's end.
        QApplication::setQuitOnLastWindowClosed(false);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(13);
        QApplication::setFont(font);
        state->Dispatcher = std::make_unique<TQtUiDispatcher>();
        SetUiDispatcher(state->Dispatcher.get());
        // From here on a termination request waits for the loop (a request during start-up ends
        // the loop as soon as it runs).
        state->StopSignals = WatchStopSignals();
    };
    ui.IsFirstInstance = [] { return TUi::IsFirstInstance(); };
    ui.ShowPrevInstance = [] { TUi::ShowPrevInstance(); };
    ui.Start = [state] {
        // Set before the windows are made, so MainForm() already works while the main window runs
        // its Init.
        Current = state.get();
        TUi::Init();
        state->Main = std::make_unique<TfrmMain>();
        state->Progress = std::make_unique<TfrmSendReceivePressInfo>();
        TUi::SetShowPrevInstanceHandler([raw = state.get()] {
            TLog::O(lolInfo, "程序再次启动，显示主窗体");
            if (raw->Main)
                raw->Main->ShowAndRaise();
        });
        // A false result becomes an exception, so ProgramSteps runs Stop and the business
        // shut-down as for other start-up errors.
        if (!state->Main->Init())
            throw EQuendleError("数据升级失败");
        state->Progress->Init();
        state->Main->show();
    };
    ui.Run = [state] {
        QApplication::setApplicationDisplayName(QString::fromUtf8(ApplicationTitle));
        RunMessageLoop();
    };
    // Also runs after a Start that failed part-way, so a window may be missing, or present without
    // its Init having run: if Main->Init() returns false, Progress exists and gets UnInit without
    // Init.
    ui.Stop = [state] {
        if (state->Progress)
            state->Progress->UnInit();
        if (state->Main)
            state->Main->UnInit();
        TUi::UnInit();
        state->ReleaseWindows();
        Current = nullptr;
    };
    return ui;
}
