/*
 * Turns an exception that escaped a UI entry point into a log line and a message for the user.
 * ReportUiException logs first, then calls the replaceable shower, or opens the error box when
 * none is set. TQuendleApplication runs event delivery through the guard, so failures in event
 * handlers end here too.
 */
#include "Ui/Utils/UiGuard.h"

#include "Core/Log.h"
#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/UiTexts.h"

#include <mutex>

namespace {

std::mutex& ShowerLock()
{
    static std::mutex lock;
    return lock;
}

TUiExceptionShower& Shower()
{
    static TUiExceptionShower shower;
    return shower;
}

// Kept per thread: an error on one thread does not silence another thread's.
thread_local bool Reporting = false;

} // namespace

TUiExceptionShower SetUiExceptionShower(TUiExceptionShower aShower)
{
    std::lock_guard lock(ShowerLock());
    TUiExceptionShower old = std::move(Shower());
    Shower() = std::move(aShower);
    return old;
}

void ReportUiException(const char* aWhere, const std::string& aWhat) noexcept
{
    try {
        TLog::O(lolError, "{} 时发生异常：{}", aWhere, aWhat);
        // A failure while the error itself is shown is only logged.
        if (Reporting)
            return;
        Reporting = true;
        TUiExceptionShower shower;
        {
            std::lock_guard lock(ShowerLock());
            // Copied under the lock and called outside it, so a shower may call
            // SetUiExceptionShower without deadlock.
            shower = Shower();
        }
        if (shower)
            shower(aWhat);
        else
            DuMessageBox(aWhat, UiMsg("MsgTitleError"), 0, 16);
        Reporting = false;
    } catch (...) {
        Reporting = false;
    }
}

TQuendleApplication::TQuendleApplication(int& aArgc, char** aArgv) : QApplication(aArgc, aArgv) {}

bool TQuendleApplication::notify(QObject* aReceiver, QEvent* aEvent)
{
    // Keeps false when a handler throws, so Qt is told the event was not handled.
    bool result = false;
    GuardUiEntry("处理窗口事件", [&] { result = QApplication::notify(aReceiver, aEvent); });
    return result;
}
