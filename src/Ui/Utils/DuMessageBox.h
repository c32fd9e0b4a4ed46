#pragma once

#include "Ui/Utils/DuForm.h"

#include <functional>
#include <string>

// The platform's message-box codes.
enum TDuMessageBoxType : int
{
    mbtOk = 0,
    mbtOkCancel = 1,
    mbtYesNoCancel = 3,
    mbtYesNo = 4,
};
enum TDuMessageBoxIcon : int
{
    mbiNone = 0,
    mbiError = 16,
    mbiQuestion = 32,
    mbiWarning = 48,
    mbiInformation = 64,
};
enum TDuMessageBoxResult : int
{
    mbrOk = 1,
    mbrCancel = 2,
    mbrYes = 6,
    mbrNo = 7,
};

// One question as the box asked it.
struct TDuMessageBoxQuestion
{
    std::string Text;
    std::string Caption;
    int Type = 0;
    int Icon = 0;
};

// The skinned message box ("warn_wnd"): the text in "warn_font", the caption on the root plugin,
// the icon on "warn_tag", up to three buttons laid out by the type.
class TFrmwarnWnd : public TDuForm
{
public:
    explicit TFrmwarnWnd(QWidget* aParent = nullptr);

    // Sets the box up and runs it modally; the result of the button pressed (closing gives Cancel).
    int Execute(const TDuMessageBoxQuestion& aQuestion);
    void Setup(const TDuMessageBoxQuestion& aQuestion);
    int Result() const { return FResult; }

protected:
    std::string GetDuWindowName() const override { return "warn_wnd"; }
    void BindingDuPlugin() override;
    void RegisterDuPlugin() override;
    void closeEvent(QCloseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void Finish(int aResult);

    TDuPlugin* FButtonOk = nullptr;
    TDuPlugin* FButtonCancle = nullptr;
    TDuPlugin* FButtonOther = nullptr;
    int FShowModalFlags = 0;
    int FResult = mbrCancel;
    std::function<void()> FQuit;
};

// Every question and notice of the client. A fresh box per call.
int DuMessageBox(const std::string& aText, const std::string& aCaption, int aType, int aIcon);

// Tests answer the box: the hook runs once the box is shown (inside its modal loop) and may click
// its buttons; the question is handed over as asked. An empty hook restores the user's answers.
using TDuMessageBoxHook = std::function<void(TFrmwarnWnd& aBox, const TDuMessageBoxQuestion& aQuestion)>;
TDuMessageBoxHook SetDuMessageBoxHook(TDuMessageBoxHook aHook);
