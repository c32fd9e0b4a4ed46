#pragma once

#include "Support/Ui/UiTester.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuForm.h"
#include "Ui/Utils/DuWindow.h"
#include "Ui/Utils/QtUiDispatcher.h"
#include "Ui/Utils/UiGuard.h"
#include "Ui/Utils/UiTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The process's skin (the client's, with the test windows) and the Qt dispatcher, set up once.
inline void UseTestSkin()
{
    static bool done = [] {
        SetDuSkinFile(testsupport::SkinFile());
        GetDuWindowManager()->LoadFile(testsupport::SourceFolder() / "tests" / "Ui" / "Skin" /
                                       "TestSkin.xml");
        static TQtUiDispatcher dispatcher;
        SetUiDispatcher(&dispatcher);
        return true;
    }();
    (void)done;
}

// Records what the catch-all reports instead of showing the box.
class TReportedErrors
{
public:
    TReportedErrors()
    {
        FOld = SetUiExceptionShower([this](const std::string& aWhat) { FErrors.push_back(aWhat); });
    }
    ~TReportedErrors() { SetUiExceptionShower(FOld); }
    const std::vector<std::string>& Errors() const { return FErrors; }

private:
    std::vector<std::string> FErrors;
    TUiExceptionShower FOld;
};

// A skinned form over the test window that records the codes its handlers see.
class TTestForm : public TDuForm
{
public:
    std::string FName = "test_wnd";
    std::string FBindName = "btn_ok";
    std::vector<std::string> FCalls;

protected:
    std::string GetDuWindowName() const override { return FName; }
    void BindingDuPlugin() override { GetDuPluginByName(FBindName); }
    void RegisterDuPlugin() override {}
};
