#include "App/ProgramBody.h"
#include "App/QtProgramUi.h"
#include "Core/Log.h"
#include "Platform/CommandLine.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    TCommandLine::Set(argc, argv);
    const TConfigEnvironment environment = TConfigEnvironment::FromProcess();
    StartProgramUnits(environment);
    int status = 0;
    try {
        status = RunQuendleClient(environment, QtProgramUi(argc, argv));
    } catch (const std::exception& e) {
        // The body catches nothing; an error that ends the program is reported here, not by an
        // abort.
        TLog::O(lolError, "程序异常结束: {}", e.what());
        std::fprintf(stderr, "QuendleClient: %s\n", e.what());
        status = 1;
    }
    StopProgramUnits();
    return status;
}
