/*
 * Provides the shared skin and the base fixture for tests that need a live skinned window. SetUp
 * binds a fresh QWidget to a style window, installs a handler that records each notification,
 * shows the widget and then creates the tester that drives it. The skin manager outlives the
 * individual tests, so a change made to its resources is visible to later tests in the same
 * program.
 */
#pragma once

#include "Support/Ui/UiTester.h"
#include "Ui/Skin/DuCanvas.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The client's skin with the test windows, read once per program.
inline TDuWindowManager& TestSkin()
{
    // The initialiser runs on the first call. The client's skin is loaded first and the test skin
    // is then added to the same manager.
    static std::unique_ptr<TDuWindowManager> manager = [] {
        auto made = std::make_unique<TDuWindowManager>();
        made->LoadFile(testsupport::SkinFile());
        made->LoadFile(testsupport::SourceFolder() / "tests" / "Ui" / "Skin" / "TestSkin.xml");
        return made;
    }();
    return *manager;
}

// One notification as a handler saw it.
struct TSeenNotify
{
    std::string Plugin;
    int Code;
    std::intptr_t WParam;
    std::intptr_t LParam;
};

// A native window bound to a test style window, recording every notification.
class SkinWindowTest : public ::testing::Test
{
protected:
    void Bind(const std::string& aStyleWindow = "test_wnd")
    {
        FHost = std::make_unique<QWidget>();
        FWindow = TestSkin().BindWindow(FHost.get(), aStyleWindow);
        // A fatal failure here leaves Bind, and because SetUp called it, the test body is skipped
        // too.
        ASSERT_NE(FWindow, nullptr);
        const TDuPlugin* root = FWindow->Root();
        FHost->resize(root->Geometry().Width, root->Geometry().Height);
        FWindow->SetNotifyHandler([this](TDuPlugin* aPlugin, TDuNotify& aNotify) {
            // The notification is recorded before FOnNotify runs, so an entry exists even when the
            // hook raises or triggers further notifications.
            FSeen.push_back({aPlugin->Name(), aNotify.uMsg, aNotify.wParam, aNotify.lParam});
            if (FOnNotify)
                FOnNotify(aPlugin, aNotify);
        });
        FHost->show();
        testsupport::PumpEvents();
        FTester = std::make_unique<testsupport::TUiTester>(FHost.get());
    }

    void SetUp() override { Bind(); }

    TDuPlugin* P(const std::string& aName) { return FTester->Plugin(aName); }
    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const TSeenNotify& seen : FSeen)
            codes.push_back(seen.Code);
        return codes;
    }

    std::unique_ptr<QWidget> FHost;
    // A plain pointer handed out by BindWindow; the fixture does not delete it.
    TDuSkinWindow* FWindow = nullptr;
    std::unique_ptr<testsupport::TUiTester> FTester;
    std::vector<TSeenNotify> FSeen;
    // Optional hook for a test that must react during a notification; it may stay empty.
    std::function<void(TDuPlugin*, TDuNotify&)> FOnNotify;
};
