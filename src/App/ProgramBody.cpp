/*
 * Runs the client from start to exit status and sets up and takes down what surrounds it.
 * StartProgramUnits comes first, then RunQuendleClient, which takes ProgramSteps through the slots
 * of TProgramUi and the business layer, and StopProgramUnits comes last. The slots and business
 * steps go through DoProc, nested in one outer pool, while the loop is called without it.
 */
#include "App/ProgramBody.h"

#include "Business/AccountMail/AccountMailResVisitors.h"
#include "Business/Data/ResVisitors.h"
#include "Business/Startup/Business.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Core/RcObject.h"
#include "Core/ResourceManager.h"
#include "Core/SchemaUpgrade.h"
#include "Platform/CommandLine.h"

namespace {

// An empty slot is skipped here, before a pool is opened for it.
void DoProc(const std::function<void()>& aProc)
{
    if (aProc)
        TRetainCountObjectAutoReleasePool::DoProc(aProc);
}

int ProgramSteps(const TConfigEnvironment& aEnvironment, const TProgramUi& aUi)
{
    TLog::O(lolInfo, "程序初始化(应用、应用标题和应用风格等)");
    DoProc(aUi.InitApplication);

    TLog::O(lolInfo, "程序检测是否已经有实例在运行");
    // The result is needed at once, so this slot is called directly, outside DoProc. A second
    // instance leaves before TBusiness::Init and so needs no UnInit.
    if (aUi.IsFirstInstance && !aUi.IsFirstInstance()) {
        TLog::O(lolInfo, "程序检测到已经有实例在运行，显示之");
        DoProc(aUi.ShowPrevInstance);
        TLog::O(lolInfo, "程序结束");
        return 0;
    }

    TLog::O(lolInfo, "程序运行循环执行前 初始化");
    if (FindCmdLineSwitch(aEnvironment.Params, "ClearAllData")) {
        TLog::O(lolInfo, "程序检测到命令行参数 \"ClearAllData\"");
        DoProc([&] { TBusiness::ClearDataPathAllData(aEnvironment); });
        TLog::O(lolInfo, "程序结束");
        return 0;
    }

    DoProc([&] { TBusiness::Init(aEnvironment); });
    try {
        DoProc(aUi.Start);
        // The loop opens a pool per turn itself.
        if (aUi.Run)
            aUi.Run();
    } catch (const std::exception& e) {
        TLog::O(lolError, "程序运行失败: {}", e.what());
        // The same order as in the normal shut-down: the windows stop while the business layer
        // still exists. The rethrow leaves the exit status to the caller.
        DoProc(aUi.Stop);
        DoProc(TBusiness::UnInit);
        throw;
    }
    TLog::O(lolInfo, "程序运行循环执行后 反初始化");
    DoProc(aUi.Stop);
    DoProc(TBusiness::UnInit);
    return 0;
}

} // namespace

int RunQuendleClient(const TConfigEnvironment& aEnvironment, const TProgramUi& aUi)
{
    TLog::O(lolInfo, "程序启动");
    int status = 0;
    // DoProc takes a procedure without a result, so the status comes out through the captured
    // variable.
    TRetainCountObjectAutoReleasePool::DoProc([&] { status = ProgramSteps(aEnvironment, aUi); });
    TLog::O(lolInfo, "程序结束");
    return status;
}

TProgramUi HeadlessProgramUi()
{
    TProgramUi ui;
    ui.Start = [] {
        if (!UpdateAllDataBases())
            throw EQuendleError("数据升级失败");
        TLog::O(lolInfo, "没有界面：启动完成，不进入消息循环");
    };
    return ui;
}

void StartProgramUnits(const TConfigEnvironment& aEnvironment)
{
    StartLogFromConfig(aEnvironment);
    // Visitor factories are registered by explicit calls: a static library drops self-registering
    // statics. Each layer registers its own kinds here and removes them at the end.
    RegisterBusinessDataResVisitorFactories();
    RegisterAccountMailResVisitorFactories();
}

void StopProgramUnits()
{
    // The managers UnInit leaves live until here.
    TBusiness::ReleaseLastingManagers();
    // The reverse of the order of registration; the check follows once both layers have removed
    // theirs, and the log closes last so that the steps before it can still write.
    UnRegisterAccountMailResVisitorFactories();
    UnRegisterBusinessDataResVisitorFactories();
    CheckResVisitorFactoriesUnregistered();
    TLog::ShutDown();
}
