#pragma once

#include "Support/Ui/UiTester.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/DuWindow.h"
#include "Ui/Utils/QtUiDispatcher.h"
#include "Ui/Utils/UiGuard.h"
#include "Ui/Utils/UiTexts.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::SaveCompositeShot;

// The client's skin with the test windows of the views, and the Qt dispatcher, set up once.
inline void UseViewsSkin()
{
    static bool done = [] {
        SetDuSkinFile(testsupport::SkinFile());
        GetDuWindowManager()->LoadFile(testsupport::SourceFolder() / "tests" / "Ui" / "Views" /
                                       "ViewsSkin.xml");
        static TQtUiDispatcher dispatcher;
        SetUiDispatcher(&dispatcher);
        return true;
    }();
    (void)done;
}

// A shown native window bound to a test style window, with its tester.
class TViewWindow
{
public:
    explicit TViewWindow(const std::string& aStyleWindow, QPoint aAt = QPoint(40, 40))
    {
        UseViewsSkin();
        FWindow.Init(&FHost, aStyleWindow);
        const TDuGeometry& geo = FWindow.DUiWindow()->Geometry();
        FHost.setWindowFlag(Qt::FramelessWindowHint);
        FHost.resize(geo.Width, geo.Height);
        FHost.move(aAt);
        FHost.show();
        FHost.activateWindow();
        testsupport::PumpEvents();
        FTester = std::make_unique<testsupport::TUiTester>(&FHost);
    }

    QWidget& Host() { return FHost; }
    TDuWindow& Window() { return FWindow; }
    testsupport::TUiTester& Tester() { return *FTester; }
    TDuPlugin* Plugin(const std::string& aName) { return FTester->Plugin(aName); }

    // A click with modifiers at the centre of the plugin, through the canvas.
    void ClickWith(TDuPlugin* aPlugin, Qt::KeyboardModifiers aModifiers)
    {
        FTester->Window()->Flush();
        QTest::mouseClick(FTester->Canvas(), Qt::LeftButton, aModifiers, aPlugin->WindowRect().center());
        testsupport::PumpEvents();
    }

private:
    QWidget FHost;
    TDuWindow FWindow;
    std::unique_ptr<testsupport::TUiTester> FTester;
};
