#pragma once

#include "App/ProgramBody.h"

class TfrmMain;
class TfrmSendReceivePressInfo;

// The client's windows in the program body: the application object with the Qt dispatcher, single
// instance through TUi (a second start raises the running main window), the main window and the
// progress window, the message loop, and at the end the windows, the instance lock and the skin's
// window manager released. aArgc and aArgv must outlive the returned slots.
TProgramUi QtProgramUi(int& aArgc, char** aArgv);

// The windows of the running client (nil before Start and after Stop).
TfrmMain* MainForm();
TfrmSendReceivePressInfo* SendReceivePressInfoForm();
