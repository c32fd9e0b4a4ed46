/*
 * Drives the download window against a local HTTP server and checks its final state, its log text
 * and the files it leaves. The fixture supplies one folder for the tool's settings and one for
 * downloads, plus a throwaway key; tests register routes, build a form on the tool folder and hand
 * it a task. Run starts the transfer and pumps the Qt event loop until the state leaves
 * Downloading, since the worker's reports arrive through that loop. Signature tests place a
 * settings file before the form is constructed and look for the marker the installer script would
 * leave.
 */
#include "Refitter/RefitterForm.h"
#include "Refitter/RefitterTexts.h"

#include "Support/HttpTestServer.h"
#include "Support/TempDir.h"
#include "TestSigning.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

using namespace refittertexts;
using testsupport::HttpTestServer;
using testsupport::TempDir;

namespace {

// Built on the first call and kept for the whole process, as Qt allows one application object at a
// time. QApplication keeps references to argc and argv, so they are static too and must outlive
// it.
QApplication& Application()
{
    static int argc = 1;
    static char name[] = "RefitterTests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

// Runs the event loop until aDone answers true or aLimit passes.
bool PumpUntil(const std::function<bool()>& aDone, std::chrono::seconds aLimit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (!aDone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Handles pending events for at most about 20 ms; the short sleep keeps the loop from
        // spinning when there are none.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits (bounded) for a started child and reaps it; false when it did not end in time.
bool Reap(pid_t aPid, int& aStatus)
{
    // 1000 rounds of 10 ms give the child about ten seconds. After that it is killed and waited
    // for without WNOHANG, so no zombie stays behind even on failure.
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(aPid, &aStatus, WNOHANG) == aPid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(aPid, SIGKILL);
    ::waitpid(aPid, &aStatus, 0);
    return false;
}

// Keeps only the nine permission bits, e.g. 0600; a missing file also answers 0, so comparing with
// a real mode fails then too.
unsigned ModeOf(const std::filesystem::path& aPath)
{
    struct stat info{};
    return ::stat(aPath.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

std::string Payload(std::size_t aSize)
{
    std::string text(aSize, '\0');
    // Steps of 7 through 26 letters give A, H, O, V, C and so on, visiting each letter once per 26
    // bytes, so lost or swapped blocks usually show up in a comparison.
    for (std::size_t i = 0; i < aSize; ++i)
        text[i] = static_cast<char>('A' + i * 7 % 26);
    return text;
}

class RefitterForm : public ::testing::Test
{
protected:
    void SetUp() override { Application(); }

    TRefitterTask Task(const std::string& aPath, bool aExec = false) const
    {
        return TRefitterTask{FServer.Url(aPath), (FSave / "Update").string(), "新版本：更快", aExec};
    }

    // Points the tool's own settings at the throwaway key.
    void TrustTestKey()
    {
        // The settings name the key without a folder, so it is looked up beside them in the tool
        // folder.
        WriteWholeFile(FTool / "test-key.pem", FKey.PublicPem());
        WriteWholeFile(FTool / "Refitter.cfg", "PublicKeyFile=test-key.pem\n");
    }

    // A test installer: a shell script that leaves a marker behind.
    std::string Installer() const
    {
        return "#!/bin/sh\necho installed > '" + (FSave / "marker").string() + "'\n";
    }

    // Runs the form to its end; the window is shown offscreen like the real one.
    TForm1::TState Run(TForm1& aForm, const TRefitterTask& aTask)
    {
        // The task must be set before DownFile uses it. The wait is checked with EXPECT, so on a
        // timeout the caller still gets Downloading back and its own comparison fails as well.
        aForm.SetTask(aTask);
        aForm.show();
        aForm.DownFile();
        EXPECT_TRUE(PumpUntil([&] { return aForm.State() != TForm1::TState::Downloading; }));
        return aForm.State();
    }

    std::filesystem::path Target(const std::string& aName) const { return FSave / "Update" / aName; }

    // Members live until the test body has ended, so the server and the folders outlast every
    // form, which is a local of the test.
    HttpTestServer FServer;
    TempDir FTool;
    TempDir FSave;
    TestSigningKey FKey;
};

} // namespace

TEST_F(RefitterForm, ShowsThePartsTextsAndSavesTheDownload)
{
    const std::string body = Payload(300'000);
    FServer.ServeContent("/Update/Install/Setup.bin", body);
    std::filesystem::create_directories(FSave / "Update");
    // An older file under the same name must be replaced by the download, not kept or appended to.
    WriteWholeFile(Target("Setup.bin"), "an older installer");

    TForm1 form(FTool.Path());
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(KCaption));
    EXPECT_EQ(form.size(), QSize(444, 268));
    QStringList captions;
    bool banner = false;
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        captions << label->text();
        banner = banner || label->pixmap().size() == QSize(444, 64);
    }
    EXPECT_TRUE(banner) << "the built-in banner picture is missing";
    EXPECT_TRUE(captions.contains(QString::fromUtf8(KRemainingCaption)));
    EXPECT_TRUE(captions.contains(QString::fromUtf8(KSpeedCaption)));
    ASSERT_NE(form.findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(form.findChild<QPushButton*>()->text(), QString::fromUtf8(KCancel));

    EXPECT_EQ(Run(form, Task("/Update/Install/Setup.bin")), TForm1::TState::Done);
    EXPECT_EQ(ReadWholeFile(Target("Setup.bin")), body);
    EXPECT_EQ(ModeOf(Target("Setup.bin")), 0600u); // not run, so not executable
    EXPECT_FALSE(std::filesystem::exists(Target("Setup.bin.part")));
    EXPECT_EQ(form.LogText(), QString::fromUtf8("Setup.bin 来自 127.0.0.1\n新版本：更快"));
    EXPECT_FALSE(form.isVisible()); // done: the window closed
    // The task did not ask to run the file, so no signature is fetched for it.
    EXPECT_EQ(FServer.RequestCount("/Update/Install/Setup.bin.sig"), 0u);

    const auto requests = FServer.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Headers.find("User-Agent")->second, "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(RefitterForm, ChunkedAndRedirectedDownloadsComplete)
{
    const std::string body = Payload(200'000);
    FServer.Get("/chunked/Setup.bin", [&](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_chunked_content_provider("application/octet-stream", [&](size_t aOffset, httplib::DataSink& aSink) {
            // Without a declared length the provider is asked until it calls done. 200,000 bytes
            // go out in 13 writes: twelve of 16,384 and a last one of 3,392.
            if (aOffset >= body.size()) {
                aSink.done();
                return true;
            }
            aSink.write(body.data() + aOffset, std::min<std::size_t>(16'384, body.size() - aOffset));
            return true;
        });
    });
    FServer.ServeContent("/files/real-name.bin", body);
    FServer.Get("/go/Setup2.bin", [&](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_redirect(FServer.Url("/files/real-name.bin"));
    });

    {
        TForm1 form(FTool.Path());
        EXPECT_EQ(Run(form, Task("/chunked/Setup.bin")), TForm1::TState::Done) << form.LogText().toStdString();
        EXPECT_EQ(ReadWholeFile(Target("Setup.bin")), body);
    }
    {
        // The name comes from the address handed over, not from where it led.
        TForm1 form(FTool.Path());
        EXPECT_EQ(Run(form, Task("/go/Setup2.bin")), TForm1::TState::Done) << form.LogText().toStdString();
        EXPECT_EQ(ReadWholeFile(Target("Setup2.bin")), body);
        EXPECT_FALSE(std::filesystem::exists(Target("real-name.bin")));
    }
}

TEST_F(RefitterForm, FailuresSaveNothingAndKeepTheWindowOpen)
{
    FServer.Get("/short/Setup.bin", [](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_content_provider(100'000, "application/octet-stream", [](size_t aOffset, size_t, httplib::DataSink& aSink) {
            // The header promises 100,000 bytes, but the second call comes with offset 40,000 and
            // gives up, so the connection ends 60,000 bytes short.
            if (aOffset > 0)
                return false;
            const std::string part = Payload(40'000);
            aSink.write(part.data(), part.size());
            return true;
        });
    });
    struct Case
    {
        const char* Path;
        std::vector<const char*> Lines;
    };
    const Case cases[] = {
        {"/short/Setup.bin", {KNetworkError, KIncomplete}},
        {"/missing/Setup.bin", {KNetworkError, "404"}},
        {"/no-name/", {KBadAddress}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        TForm1 form(FTool.Path());
        EXPECT_EQ(Run(form, Task(c.Path)), TForm1::TState::Failed);
        for (const char* line : c.Lines)
            EXPECT_TRUE(form.LogText().contains(QString::fromUtf8(line))) << form.LogText().toStdString();
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(std::filesystem::exists(Target("Setup.bin")));
        EXPECT_FALSE(std::filesystem::exists(Target("Setup.bin.part")));
    }
}

TEST_F(RefitterForm, CancelStopsAStalledTransferAndCloses)
{
    FServer.Get("/stall/Setup.bin", [&](const httplib::Request&, httplib::Response& aResponse) {
        aResponse.set_content_provider(1'000'000, "application/octet-stream", [&](size_t aOffset, size_t, httplib::DataSink& aSink) {
            if (aOffset == 0) {
                const std::string part = Payload(1000);
                aSink.write(part.data(), part.size());
                return true;
            }
            // Holds the server's thread without sending or closing, so the client sees a stall and
            // not an error. Stopping the server releases it before the 30 seconds are over.
            FServer.WaitForStop(std::chrono::seconds(30));
            return false;
        });
    });
    TForm1 form(FTool.Path());
    form.SetTask(Task("/stall/Setup.bin"));
    form.show();
    form.DownFile();
    // The first bytes are in the part file, then nothing more comes.
    ASSERT_TRUE(PumpUntil([&] {
        std::error_code ignored;
        // While the file does not exist the error overload returns the largest possible value, not
        // an exception, so the comparison is simply false.
        return std::filesystem::file_size(Target("Setup.bin.part"), ignored) == 1000;
    }));
    EXPECT_EQ(form.State(), TForm1::TState::Downloading);

    form.findChild<QPushButton*>()->click();
    // No events are pumped between the click and these checks, so closing and removing the part
    // file must happen inside the click itself.
    EXPECT_EQ(form.State(), TForm1::TState::Cancelled);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(std::filesystem::exists(Target("Setup.bin.part")));
    EXPECT_FALSE(std::filesystem::exists(Target("Setup.bin")));
    // The worker's last report comes after the window closed and changes nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.State(), TForm1::TState::Cancelled);
}

TEST_F(RefitterForm, CancelAfterAFailureCloses)
{
    TForm1 form(FTool.Path());
    EXPECT_EQ(Run(form, Task("/missing/Setup.bin")), TForm1::TState::Failed);
    EXPECT_TRUE(form.isVisible());
    form.findChild<QPushButton*>()->click();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(RefitterForm, RunsOnlyAVerifiedInstaller)
{
    TrustTestKey();
    const std::string installer = Installer();
    FServer.ServeContent("/Install/Setup.run", installer);
    // The signature is expected at the installer's address plus .sig and covers exactly the served
    // bytes.
    FServer.ServeContent("/Install/Setup.run.sig", FKey.Sign(installer));

    TForm1 form(FTool.Path());
    ASSERT_EQ(Run(form, Task("/Install/Setup.run", true)), TForm1::TState::Done) << form.LogText().toStdString();
    ASSERT_GT(form.StartedPid(), 0);
    int status = 0;
    // The form starts the installer without waiting for it; the test process is the parent, so it
    // reaps the child before reading the marker.
    ASSERT_TRUE(Reap(static_cast<pid_t>(form.StartedPid()), status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(FSave / "marker"), "installed\n");
    EXPECT_EQ(ModeOf(Target("Setup.run")), 0700u);
}

TEST_F(RefitterForm, RefusesTamperedUnsignedAndUntrustedInstallers)
{
    const std::string installer = Installer();
    FServer.ServeContent("/tampered/Setup.run", installer + "echo more\n");
    FServer.ServeContent("/tampered/Setup.run.sig", FKey.Sign(installer));
    FServer.ServeContent("/unsigned/Setup.run", installer);
    FServer.ServeContent("/signed/Setup.run", installer);
    FServer.ServeContent("/signed/Setup.run.sig", FKey.Sign(installer));

    struct Case
    {
        const char* Path;
        bool TrustKey;
        const char* Line;
    };
    const Case cases[] = {
        {"/tampered/Setup.run", true, KSignatureRefused},
        {"/unsigned/Setup.run", true, KNoSignature},
        // Only the tool's own settings choose the key: by default the built-in key decides.
        {"/signed/Setup.run", false, KSignatureRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        // Starts each case without settings; removing a missing file is no error. The key file may
        // remain, but nothing refers to it without Refitter.cfg.
        std::filesystem::remove(FTool / "Refitter.cfg");
        if (c.TrustKey)
            TrustTestKey();
        TForm1 form(FTool.Path());
        EXPECT_EQ(Run(form, Task(c.Path, true)), TForm1::TState::Failed);
        EXPECT_TRUE(form.LogText().contains(QString::fromUtf8(c.Line))) << form.LogText().toStdString();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.StartedPid(), -1);
        EXPECT_EQ(ModeOf(Target("Setup.run")), 0600u); // kept, not executable
        EXPECT_FALSE(std::filesystem::exists(FSave / "marker"));
    }

    // A configured key that cannot be read runs nothing.
    WriteWholeFile(FTool / "Refitter.cfg", "PublicKeyFile=/nonexistent/key.pem\n");
    // A bad key path must end in the same refusal as a bad signature, with no fallback that runs
    // the file.
    TForm1 form(FTool.Path());
    EXPECT_EQ(Run(form, Task("/signed/Setup.run", true)), TForm1::TState::Failed);
    EXPECT_TRUE(form.LogText().contains(QString::fromUtf8(KSignatureRefused)));
    EXPECT_FALSE(std::filesystem::exists(FSave / "marker"));
}
