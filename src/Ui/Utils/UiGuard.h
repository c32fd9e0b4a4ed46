#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <string>

// No exception crosses Qt's event loop: every entry point (notification dispatch, custom events,
// delayed runables, timers, slots) runs its body through GuardUiEntry, which logs what escaped at
// error level and shows it in the message box.
void ReportUiException(const char* aWhere, const std::string& aWhat) noexcept;

template <class F> void GuardUiEntry(const char* aWhere, F&& aBody) noexcept
{
    try {
        aBody();
    } catch (const std::exception& e) {
        ReportUiException(aWhere, e.what());
    } catch (...) {
        ReportUiException(aWhere, "未知异常");
    }
}

// Replaces how a caught exception is shown (the default: the error message box); returns the old way.
using TUiExceptionShower = std::function<void(const std::string& aWhat)>;
TUiExceptionShower SetUiExceptionShower(TUiExceptionShower aShower);

// The client's application object: the last guard around every event Qt delivers.
class TQuendleApplication : public QApplication
{
public:
    TQuendleApplication(int& aArgc, char** aArgv);
    bool notify(QObject* aReceiver, QEvent* aEvent) override;
};
