#include "Refitter/RefitterForm.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Everything the tool needs lies beside it: the hand-over file and its own settings.
    TForm1 form(QCoreApplication::applicationDirPath().toStdString());
    if (!form.LoadTask())
        return 0; // no usable hand-over: end without a word, as the client expects
    form.show();
    QTimer::singleShot(100, &form, &TForm1::DownFile);
    return application.exec();
}
