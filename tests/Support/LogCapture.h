#pragma once

#include "Core/Log.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <string>

namespace testsupport {

// Logs to a file of its own for as long as it lives, for tests that check what is logged (or what
// never is); afterwards logging is off again, at the default level.
class TLogCapture
{
public:
    explicit TLogCapture(TLogOutLevel aLevel = lolDebug)
    {
        TLog::SetLogFolder(FDir.Path());
        TLog::ApplyMode(LogModeFile);
        TLog::ApplyLevel(aLevel);
    }
    ~TLogCapture()
    {
        TLog::ApplyMode(LogModeNull);
        TLog::ApplyLevel(lolWorn);
    }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // Everything logged so far.
    std::string Text() const
    {
        TLog::Flush();
        return ReadFile(TLog::CurrentFile());
    }

private:
    TempDir FDir;
};

} // namespace testsupport
