/*
 * Asks one question in a skinned modal box and answers with the code of the button pressed.
 * DuMessageBox builds the box on the stack; Execute fills it, shows it and blocks in a local event
 * loop. The button handlers, Escape and the close event all meet in Finish, which stores the
 * result, hides the box and ends that loop through FQuit. A process-wide hook, when set, is called
 * from inside the loop and can answer in the user's place.
 */
#include "Ui/Utils/DuMessageBox.h"

#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/UiTexts.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace {

TDuMessageBoxHook& Hook()
{
    static TDuMessageBoxHook hook;
    return hook;
}

struct TButtonPlace
{
    const char* Key;
    int Left;
};

} // namespace

// Hands the previous hook back, so that a caller can put it in place again afterwards.
TDuMessageBoxHook SetDuMessageBoxHook(TDuMessageBoxHook aHook)
{
    TDuMessageBoxHook old = std::move(Hook());
    Hook() = std::move(aHook);
    return old;
}

TFrmwarnWnd::TFrmwarnWnd(QWidget* aParent) : TDuForm(aParent)
{
    // DuMessageBox keeps the box on its stack, so Qt must not delete it on close.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void TFrmwarnWnd::BindingDuPlugin()
{
    FButtonOk = GetDuPluginByName("warn_button_ok");
    FButtonCancle = GetDuPluginByName("warn_button_cancle");
    FButtonOther = GetDuPluginByName("warn_button_ignore");
}

void TFrmwarnWnd::RegisterDuPlugin()
{
    RegisterDuPluginNotifyEvent("frm_Close", dnClick, [this](TDuPlugin*, TDuNotify*) { Finish(mbrCancel); });
    RegisterDuPluginNotifyEvent("warn_button_ok", dnClick, [this](TDuPlugin*, TDuNotify*) {
        // The same button means Yes or OK by the type Setup stored: type 4 (Yes/No) gives 6, type
        // 1 (OK/Cancel) gives 1.
        Finish(FShowModalFlags == mbtYesNoCancel || FShowModalFlags == mbtYesNo ? mbrYes : mbrOk);
    });
    RegisterDuPluginNotifyEvent("warn_button_cancle", dnClick, [this](TDuPlugin*, TDuNotify*) {
        Finish(FShowModalFlags == mbtYesNoCancel || FShowModalFlags == mbtYesNo ? mbrNo : mbrCancel);
    });
    // The third button is Cancel of Yes/No/Cancel.
    RegisterDuPluginNotifyEvent("warn_button_ignore", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { Finish(mbrCancel); });
}

void TFrmwarnWnd::Setup(const TDuMessageBoxQuestion& aQuestion)
{
    DuPluginSetText(GetDuPluginByName("warn_font"), aQuestion.Text);
    setWindowTitle(QString::fromStdString(aQuestion.Caption));
    DuPluginSetText(GetDUiWindow(), aQuestion.Caption);
    FShowModalFlags = aQuestion.Type;
    auto place = [](TDuPlugin* aButton, const TButtonPlace* aPlace) {
        ::DuPluginSetVisible(aButton, aPlace != nullptr);
        if (aPlace) {
            DuPluginSetText(aButton, UiMsg(aPlace->Key));
            DuPluginSetLeft(aButton, aPlace->Left);
        }
    };
    // The places are 81 apart and fill from the right: a lone button sits at 162, a pair at 81 and
    // 162, three at 0, 81 and 162.
    static const TButtonPlace okOnly{"BtnOk", 162}, okLeft{"BtnOk", 81}, cancelRight{"BtnCancle", 162},
        yesFirst{"BtnYes", 0}, noMiddle{"BtnNO", 81}, cancelLast{"BtnCancle", 162}, yesLeft{"BtnYes", 81},
        noRight{"BtnNO", 162};
    switch (aQuestion.Type) {
    case mbtOk:
        place(FButtonOk, &okOnly);
        place(FButtonCancle, nullptr);
        place(FButtonOther, nullptr);
        break;
    case mbtOkCancel:
        place(FButtonOk, &okLeft);
        place(FButtonCancle, &cancelRight);
        place(FButtonOther, nullptr);
        break;
    case mbtYesNoCancel:
        place(FButtonOk, &yesFirst);
        place(FButtonCancle, &noMiddle);
        place(FButtonOther, &cancelLast);
        break;
    case mbtYesNo:
        place(FButtonOk, &yesLeft);
        place(FButtonCancle, &noRight);
        place(FButtonOther, nullptr);
        break;
    default:
        break; // the buttons stay as they are
    }
    TDuPlugin* tag = GetDuPluginByName("warn_tag");
    switch (aQuestion.Icon) {
    case mbiNone:
        DuPluginSetImage(tag, "");
        break;
    case mbiError:
        DuPluginSetImage(tag, "cancel");
        break;
    case mbiQuestion:
        DuPluginSetImage(tag, "ask");
        break;
    case mbiWarning:
        DuPluginSetImage(tag, "warn");
        break;
    case mbiInformation:
        DuPluginSetImage(tag, "tip");
        break;
    default:
        break;
    }
    DuPluginSetFocused(FButtonOk, true);
    DirectUiWindow()->Invalidate();
}

int TFrmwarnWnd::Execute(const TDuMessageBoxQuestion& aQuestion)
{
    Setup(aQuestion);
    // Set before the box is shown, so that closing it without pressing a button returns Cancel.
    FResult = mbrCancel;
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // Refers to the local loop, so it has to be emptied before Execute returns.
    FQuit = [&loop] { loop.quit(); };
    show();
    raise();
    activateWindow();
    if (TDuMessageBoxHook hook = Hook()) {
        QPointer<TFrmwarnWnd> self(this);
        // The zero timer fires once the loop handles events. The hook is captured by value, so it
        // may replace the global one while it runs.
        QTimer::singleShot(0, this, [self, hook, aQuestion] {
            if (self)
                hook(*self, aQuestion);
        });
    }
    // quit() does nothing to a loop that is not running yet. Had the box been finished while it
    // was being shown, exec() would wait with nothing left to end it.
    if (isVisible())
        loop.exec();
    FQuit = nullptr;
    hide();
    return FResult;
}

void TFrmwarnWnd::Finish(int aResult)
{
    FResult = aResult;
    hide();
    if (FQuit)
        FQuit();
}

void TFrmwarnWnd::closeEvent(QCloseEvent* aEvent)
{
    aEvent->accept();
    // Passes the stored result on unchanged, which is still Cancel while the question is open.
    Finish(FResult);
}

void TFrmwarnWnd::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        Finish(mbrCancel);
        return;
    }
    TDuForm::keyPressEvent(aEvent);
}

int DuMessageBox(const std::string& aText, const std::string& aCaption, int aType, int aIcon)
{
    TFrmwarnWnd box;
    box.CreateForm();
    return box.Execute(TDuMessageBoxQuestion{aText, aCaption, aType, aIcon});
}
