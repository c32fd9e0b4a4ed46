// A client stand-in for the single-instance test: the first start prints "first" and waits to be
// asked to show itself ("shown", then it ends); a second start asks and prints "second".
#include "Ui/Utils/Ui.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    if (!TUi::IsFirstInstance()) {
        TUi::ShowPrevInstance();
        std::puts("second");
        return 0;
    }
    TUi::SetShowPrevInstanceHandler([] {
        std::puts("shown");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    std::puts("first");
    std::fflush(stdout);
    QTimer::singleShot(20000, &application, [] { QCoreApplication::exit(3); });
    const int rc = QApplication::exec();
    TUi::ReleaseInstance();
    return rc;
}
