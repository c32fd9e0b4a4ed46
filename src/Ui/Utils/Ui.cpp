/*
 * Lets one client per user act as the first instance, and hands a found update to a separate tool.
 * The first process takes a lock file and listens on a local socket; a later one fails to get the
 * lock and can use the socket to make the first show itself. The update check runs on a worker
 * thread and posts its outcome to the UI thread, where the tool is copied, given a JSON task and
 * started before the application quits.
 */
#include "Ui/Utils/Ui.h"

#include "Core/AppUpdateManager.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Core/Runable.h"
#include "Core/SchemaUpgrade.h"
#include "Core/UiDispatcher.h"
#include "Platform/Exceptions.h"
#include "Ui/Utils/UiGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Lock is set only in the process that won it. Handler may be set before or after that, as it is
// looked up when a request arrives.
struct TInstanceState
{
    std::unique_ptr<QLockFile> Lock;
    std::unique_ptr<QLocalServer> Server;
    std::function<void()> Handler;
};

TInstanceState& Instance()
{
    static TInstanceState state;
    return state;
}

QString RuntimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

constexpr char ShowRequest[] = "show\n";

// The socket lies in the user's runtime folder (mode 0700) beside the lock, never in a shared /tmp.
QString SocketPath()
{
    return RuntimeFolder() + "/" + QString::fromStdString(TUi::InstanceName()) + ".socket";
}

} // namespace

std::string TUi::InstanceName()
{
    // The user id keeps clients of different users on one machine apart.
    return std::string("QuendleClient-") + MutexName + "-" + std::to_string(getuid());
}

bool TUi::IsFirstInstance()
{
    TInstanceState& state = Instance();
    if (state.Lock)
        return true;
    const QString name = QString::fromStdString(InstanceName());
    auto lock = std::make_unique<QLockFile>(RuntimeFolder() + "/" + name + ".lock");
    // A lock left by a client that died is taken over (QLockFile checks the holder's pid).
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the holder of the lock may do this; without the lock it could delete the socket of a
    // running client.
    QLocalServer::removeServer(SocketPath()); // a socket left by a client that died
    // A failed listen is only logged: the process still counts as the first instance, but later
    // ones cannot ask it to show.
    if (!server->listen(SocketPath()))
        TLog::O(lolWorn, "单实例本地套接字无法监听：{}", server->errorString().toStdString());
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [raw = server.get()] {
        while (QLocalSocket* socket = raw->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("show"))
                    return;
                GuardUiEntry("显示已运行的实例", [] {
                    // A request that comes before a handler is set is ignored.
                    if (Instance().Handler)
                        Instance().Handler();
                });
            });
        }
    });
    state.Lock = std::move(lock);
    state.Server = std::move(server);
    return true;
}

void TUi::ShowPrevInstance()
{
    // Each wait blocks for at most 2 seconds, about 6 in the worst case, and needs no event loop.
    // If nobody listens, the method returns without reporting it.
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(2000))
        return;
    socket.write(ShowRequest);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
}

void TUi::SetShowPrevInstanceHandler(std::function<void()> aHandler)
{
    Instance().Handler = std::move(aHandler);
}

void TUi::ReleaseInstance()
{
    TInstanceState& state = Instance();
    // The server goes first, as closing it removes its socket file. With the lock released first,
    // a new client could already have its own socket at that path and lose it.
    state.Server.reset();
    state.Lock.reset();
    state.Handler = nullptr;
}

bool TUi::DataBaseUpdate()
{
    return UpdateAllDataBases();
}

void TUi::Init()
{
    TLog::Mid("展现层初始化", [] {});
}

void TUi::UnInit()
{
    TLog::Mid("展现层反初始化", [] {});
}

std::filesystem::path TUi::RefitterTool()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "Refitter";
}

std::optional<TVersionCheckResult> TUi::CheckForUpdate(const TConfigManager& aConfig,
                                                       const std::filesystem::path& aTool)
{
    // An empty result covers several ordinary outcomes: no version set, no tool, no information
    // file, or OldFlag not set. The tool is checked before the download, since an update could not
    // be handed over without it.
    TLog::O(lolInfo, "应用程序升级测试...");
    if (aConfig.ApplicationVersion() == "<none>")
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(aTool, error)) {
        TLog::O(lolWorn, "没有找到应用程序升级程序。");
        return std::nullopt;
    }
    TAppUpdateManager updates;
    updates.DownLoadUpdateInfoFile(aConfig);
    if (!updates.LocalUpdateInfoFileExist(aConfig)) {
        TLog::O(lolInfo, "没有应用程序升级本地信息文件。");
        return std::nullopt;
    }
    TVersionCheckResult result;
    updates.CheckVersion(aConfig, aConfig.ApplicationVersion(), result);
    if (!result.OldFlag)
        return std::nullopt;
    TLog::O(lolInfo, "发现新版本({})。", result.Version);
    return result;
}

bool TUi::HandOverToRefitter(const std::filesystem::path& aTool, const std::filesystem::path& aDataFolder,
                             const TVersionCheckResult& aUpdate, const TLauncher& aLauncher)
{
    namespace fs = std::filesystem;
    const fs::path folder = aDataFolder / "Update";
    const fs::path task = folder / "Refitter.json";
    const fs::path tool = folder / "Refitter";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw EQuendleError("无法创建升级目录 " + folder.string() + "：" + error.message());
    // The old task goes before the tool is copied, so a failure in a later step cannot leave a
    // stale task behind. An absent file is not an error here.
    fs::remove(task, error);
    if (error)
        throw EQuendleError("无法删除 " + task.string() + "：" + error.message());
    fs::copy_file(aTool, tool, fs::copy_options::overwrite_existing, error);
    if (error)
        throw EQuendleError("无法复制升级程序到 " + tool.string() + "：" + error.message());
    fs::permissions(tool,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, error);
    if (error)
        throw EQuendleError("无法设置 " + tool.string() + " 的执行权限：" + error.message());

    nlohmann::ordered_json json;
    json["Url"] = aUpdate.SetupUrl;
    json["SavePath"] = (folder / "Install").string();
    json["ShortDescribe"] = aUpdate.ShortDescribe;
    json["DoExec"] = true;
    {
        // The block closes the stream, so the data is written out before the tool starts.
        std::ofstream out(task, std::ios::binary | std::ios::trunc);
        // Indented, every non-ASCII character as \uXXXX; invalid UTF-8 is replaced, not thrown on.
        out << json.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
        if (!out)
            throw EQuendleError("无法写入 " + task.string());
    }
    if (aLauncher)
        return aLauncher(tool);
    // A detached process outlives this application, which quits after a successful start; false
    // means it could not be started.
    return QProcess::startDetached(QString::fromStdString(tool.string()), {},
                                   QString::fromStdString(folder.string()));
}

namespace {

// The check on its worker; the outcome goes back to the UI thread.
class TUpdateCheckRunable : public TRcObject, public IRunable
{
public:
    explicit TUpdateCheckRunable(std::function<void(std::optional<TVersionCheckResult>, std::string)> aDone)
        : FDone(std::move(aDone))
    {
    }
    void Run() override
    {
        TLog::UpdateCurrentThreadName("应用程序升级检查");
        std::optional<TVersionCheckResult> result;
        std::string error;
        // An exception must not leave the worker thread, so its text travels as the error. Without
        // a configuration, both result and error stay empty.
        try {
            if (TConfigManager* config = ConfigManager())
                result = TUi::CheckForUpdate(*config, TUi::RefitterTool());
        } catch (const std::exception& e) {
            error = e.what();
        }
        // FDone is copied into the closure, as this object may be gone when the closure runs.
        // Without a dispatcher the outcome is dropped and the callback is not called.
        if (IUiDispatcher* dispatcher = UiDispatcher())
            dispatcher->Post([done = FDone, result, error] { done(result, error); });
    }

private:
    std::function<void(std::optional<TVersionCheckResult>, std::string)> FDone;
};

} // namespace

void TUi::ApplicateUpdateProcessInBackground(std::function<void(bool, const std::string&)> aDone)
{
    auto* runable =
        new TUpdateCheckRunable([aDone](std::optional<TVersionCheckResult> aResult, std::string aError) {
            bool handedOver = false;
            // aDone gets false with an empty text when there is no update or the tool did not
            // start, false with a message on an exception, and true once the tool is running.
            if (aError.empty() && aResult) {
                TConfigManager* config = ConfigManager();
                try {
                    if (config && HandOverToRefitter(RefitterTool(), config->DataPath(), *aResult)) {
                        handedOver = true;
                        // Only asks the event loop to end, so aDone below is still called.
                        QCoreApplication::quit();
                    }
                } catch (const std::exception& e) {
                    aError = e.what();
                }
            }
            if (aDone)
                aDone(handedOver, aError);
        });
    // The thread object outlives its run: it is reaped by a detached waiter, so nothing blocks the UI.
    auto thread = std::make_shared<TThreadForRunable>(runable, true);
    // Gives up this function's own reference once the thread object has been handed the runable;
    // the pointer must not be used after this.
    runable->Release();
    thread->Start();
    std::thread([thread] { thread->WaitFor(); }).detach();
}
