#pragma once

#include "Core/ConfigPaths.h"

#include <functional>
#include <string>
#include <vector>

// The application title the Run slot sets before the message loop.
inline constexpr const char* ApplicationTitle = "Quendle客户端V4.0.0";

// The windows' part of the program body. The UI layer fills the slots; an empty slot is skipped.
struct TProgramUi
{
    // Makes the application object (its title and style).
    std::function<void()> InitApplication;
    // False when another instance runs; empty: this is the first.
    std::function<bool()> IsFirstInstance;
    // Brings the running instance forward.
    std::function<void()> ShowPrevInstance;
    // TUi.Init, the windows in their order, then their Init (the schema upgrade first).
    std::function<void()> Start;
    // The application title and the message loop, each turn in its own pool (RunMessageLoop).
    std::function<void()> Run;
    // The windows' UnInit in their order, then TUi.UnInit.
    std::function<void()> Stop;
};

// The program body of QuendleClient: single instance, the switch "ClearAllData", the business
// layer, the UI, the message loop and the shut-down, each step in its own autorelease pool. The
// command line is aEnvironment.Params. Returns the exit status. An error of the start-up or the
// loop still runs the UI's Stop and the business shut-down before it propagates, so the scheduler
// and the databases are always closed.
int RunQuendleClient(const TConfigEnvironment& aEnvironment, const TProgramUi& aUi);

// The body while the client has no windows: Start runs the schema upgrade the main window runs
// first; there is no message loop, so the program ends after start-up.
TProgramUi HeadlessProgramUi();

// Unit start-up and shut-down around the body: the log from the configuration (the switches
// "LogToMode" and "LogOutLevel" included), the resource visitor factories of every layer; at the
// end the factories go and the log writes "Log 结束".
void StartProgramUnits(const TConfigEnvironment& aEnvironment);
void StopProgramUnits();
