// The time from the client's process start to its main window shown, on the offscreen platform:
// once with an empty data folder, once with one account holding N stored mails in its inbox. The
// client is the QuendleClient beside this program, laid out in a folder of its own with a
// configuration that names no server, so nothing leaves the machine; each start is ended by SIGTERM
// and waited for.
//
//   startup_bench [N] [runs]      (N mails, default 10000; runs per case, default 5)
//
// Prints one JSON line: {"mails", "runs", "empty_s", "empty_median_s", "mails_s", "mails_median_s"}
// (the best and the median of the runs).

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Startup/Business.h"
#include "Core/ConfigPaths.h"
#include "Core/RcObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TFolders
{
    fs::path Root;
    fs::path Data() const { return Root / "data"; }
    fs::path Config() const { return Root / "config"; }
    fs::path Share() const { return Root / "share"; }
    fs::path Runtime() const { return Root / "runtime"; }
};

TFolders MakeFolders(const fs::path& aRoot)
{
    TFolders folders{aRoot};
    for (const fs::path& folder : {folders.Data(), folders.Config(), folders.Share(), folders.Runtime()})
        fs::create_directories(folder);
    fs::permissions(folders.Runtime(), fs::perms::owner_all);
    return folders;
}

// The client in aApp: the program hard-linked (so aApp is its own folder), its resources linked, a
// configuration without servers and without the update tool. Returns the program.
fs::path LayOutClient(const fs::path& aBin, const fs::path& aApp)
{
    fs::create_directories(aApp);
    for (const fs::directory_entry& entry : fs::directory_iterator(aBin)) {
        const std::string name = entry.path().filename().string();
        if (name == "QuendleClient")
            fs::create_hard_link(entry.path(), aApp / name);
        else if (name != "QuendleClient.cfg" && name != "Refitter" && name != "startup_bench")
            fs::create_symlink(entry.path(), aApp / name);
    }
    std::ofstream(aApp / "QuendleClient.cfg") << "[Application]\nBaseDataPath=evt\nVersion=v3.0.0 Build 1\n";
    return aApp / "QuendleClient";
}

// The data folder as the client sees it: one account with aCount mails in its inbox, half unread.
void FillDataFolder(const fs::path& aClient, const TFolders& aFolders, int aCount)
{
    TConfigEnvironment env;
    env.ExePath = aClient.parent_path();
    env.ExeName = aClient.stem().string();
    env.ResourcePath = ResourcePathFor(env.ExePath, env.ExeName);
    env.Qdc2Folder = aFolders.Data().string();
    env.AppDataPath = aFolders.Share();
    env.UserConfigPath = aFolders.Config();
    TRetainCountObjectAutoReleasePool pool;
    TBusiness::Init(env);
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
    account->SetEmail("sales@example.com");
    account->SetName("sales");
    AccountManager()->SaveAccount(account.Get());
    const auto accountPath = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
    TRcPtr<TRcResPath> inbox = AccountFolderManager()->GetStandardFolderResPath(accountPath.Get(), aftInBox);
    AccountMailManager()->BeginUpdate();
    for (int i = 0; i < aCount; ++i) {
        TRetainCountObjectAutoReleasePool turn;
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        mail->SetSubject(fmt::format("Quote {} for pumps and valves", i));
        mail->SetDate(46000 + i / 100.0);
        mail->SetSeenFlag(i % 2 == 0);
        AccountMailManager()->SaveMail(inbox.Get(), mail.Get());
    }
    AccountMailManager()->EndUpdate();
    TBusiness::UnInit();
    TBusiness::ReleaseLastingManagers();
}

// One start: seconds until the client logs its main window shown; negative on failure.
double TimeOneStart(const fs::path& aClient, const TFolders& aFolders)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QDC2FOLDER", QString::fromStdString(aFolders.Data().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(aFolders.Config().string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(aFolders.Share().string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(aFolders.Runtime().string()));
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProgram(QString::fromStdString(aClient.string()));
    client.setArguments({"-LogToMode", "FileAndView", "-LogOutLevel", "Info"});
    QElapsedTimer timer;
    timer.start();
    client.start();
    std::string seen;
    double seconds = -1;
    while (timer.elapsed() < 60000 && client.state() != QProcess::NotRunning) {
        client.waitForReadyRead(50);
        seen += client.readAllStandardError().toStdString();
        if (seen.find("主窗体 显示") != std::string::npos) {
            seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            break;
        }
    }
    client.terminate();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(5000);
    }
    if (seconds < 0)
        std::fprintf(stderr, "startup_bench: the client did not show its main window:\n%s\n", seen.c_str());
    return seconds;
}

struct TFigures
{
    double Best = 0, Median = 0;
};

TFigures TimeStarts(const fs::path& aClient, const TFolders& aFolders, int aRuns)
{
    std::vector<double> times;
    // One start first, not counted: it upgrades the data folder once and warms the file cache.
    TimeOneStart(aClient, aFolders);
    for (int i = 0; i < aRuns; ++i) {
        const double seconds = TimeOneStart(aClient, aFolders);
        if (seconds < 0)
            std::exit(1);
        times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
    if (!fs::exists(bin / "QuendleClient")) {
        std::fprintf(stderr, "startup_bench: no client in %s\n", bin.c_str());
        return 2;
    }
    // Beside the build, so the program can be hard-linked (one file system).
    const fs::path root = bin.parent_path() / "startup-bench";
    std::error_code ignoredOld;
    fs::remove_all(root, ignoredOld);
    const fs::path client = LayOutClient(bin, root / "app");

    const TFolders empty = MakeFolders(root / "empty");
    const TFolders full = MakeFolders(root / "full");
    FillDataFolder(client, full, count);

    const TFigures emptyFigures = TimeStarts(client, empty, runs);
    const TFigures fullFigures = TimeStarts(client, full, runs);
    std::printf(
        "{\"mails\": %d, \"runs\": %d, \"empty_s\": %.3f, \"empty_median_s\": %.3f, \"mails_s\": %.3f, "
        "\"mails_median_s\": %.3f}\n",
        count, runs, emptyFigures.Best, emptyFigures.Median, fullFigures.Best, fullFigures.Median);
    std::error_code ignored;
    if (!std::getenv("STARTUP_BENCH_KEEP"))
        fs::remove_all(root, ignored);
    return 0;
}
