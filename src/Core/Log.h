#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum TLogOutLevel : int
{
    lolError = 0,
    lolWorn = 1,
    lolInfo = 2,
    lolDebug = 3,
};

// Destination modes, held as numbers.
constexpr int LogModeNull = 0;
constexpr int LogModeFile = 1;
constexpr int LogModeFileAndView = 2;

// Scope of one method call: the exit record is written when the scope ends. Move-only.
class TLogMethodEnterExit
{
public:
    TLogMethodEnterExit(TLogOutLevel aEnterLevel, TLogOutLevel aExitLevel, std::string aName);
    ~TLogMethodEnterExit();
    TLogMethodEnterExit(TLogMethodEnterExit&& aOther) noexcept;
    TLogMethodEnterExit(const TLogMethodEnterExit&) = delete;
    TLogMethodEnterExit& operator=(const TLogMethodEnterExit&) = delete;
    TLogMethodEnterExit& operator=(TLogMethodEnterExit&&) = delete;

    // Written after "  |  " in the exit record.
    void SetExitTag(std::string aTag) { FTag = std::move(aTag); }
    // 1 nothing logged at entry, 2 a plain message, 3 an enter record (0 after a move).
    int EnterFlag() const { return FEnterFlag; }

private:
    std::string FName;
    std::string FTag;
    TLogOutLevel FExitLevel;
    int FEnterFlag = 1;
};
using ILogMethodEnterExit = TLogMethodEnterExit;

// The one logging facade; every operation is static and any thread may log. Output goes through
// spdlog: a file "Log/yyyymmddhhnnss.csl" under the log folder (the data folder), and for mode
// FileAndView also standard error. Each record holds the time, the thread name, the kind and the
// text.
//
// Messages are data: O(level, text) never interprets the text, so a message text from the table
// holding "%" or "{}" is written as it stands. Formatting goes through fmt with a format string
// fixed at compile time. Never pass passwords, their DES form or request bodies that carry them.
// The text of the exception being handled, for a catch (...) block: what() of a standard
// exception, else "unknown exception".
std::string CurrentExceptionText();

class TLog
{
public:
    static void O(TLogOutLevel aLevel, std::string_view aMessage);
    template <class... Args>
        requires(sizeof...(Args) > 0)
    static void O(TLogOutLevel aLevel, fmt::format_string<Args...> aFormat, Args&&... aArgs)
    {
        if (Enabled(aLevel))
            Write(aLevel, fmt::format(aFormat, std::forward<Args>(aArgs)...));
    }
    // A message with a value: "message = value".
    static void OValue(TLogOutLevel aLevel, std::string_view aMessage, std::string_view aValue);
    // aDateTime in the stored form: days since 1899-12-30, local time.
    static void OutDateTime(TLogOutLevel aLevel, std::string_view aMessage, double aDateTime);
    static void AddSeparator(TLogOutLevel aLevel);
    // From inside a catch block: logs "aWhere: " and the text of the exception being handled
    // (what() of a standard exception, else "unknown exception"). Never throws.
    static void Caught(TLogOutLevel aLevel, std::string_view aWhere) noexcept;
    static void MEnter(TLogOutLevel aLevel, std::string_view aName);
    static void MExit(TLogOutLevel aLevel, std::string_view aName);
    [[nodiscard]] static TLogMethodEnterExit MEnterExit(TLogOutLevel aEnterLevel, TLogOutLevel aExitLevel,
                                                        std::string aName);
    static void M(TLogOutLevel aEnterLevel, TLogOutLevel aExitLevel, std::string aName,
                  const std::function<void()>& aProc);
    static void Mdd(std::string aName, const std::function<void()>& aProc) { M(lolDebug, lolDebug, std::move(aName), aProc); }
    static void Mid(std::string aName, const std::function<void()>& aProc) { M(lolInfo, lolDebug, std::move(aName), aProc); }
    static void Mii(std::string aName, const std::function<void()>& aProc) { M(lolInfo, lolInfo, std::move(aName), aProc); }
    static void D(const std::function<void()>& aProc);
    static void I(const std::function<void()>& aProc);
    // Names the calling thread "name[tid]" in its records.
    static void UpdateCurrentThreadName(std::string_view aName);
    static std::string CurrentThreadName();

    static bool Enabled(TLogOutLevel aLevel);
    static int Mode();
    static TLogOutLevel OutLevel();

    // Start-up: names the calling thread "主线程", starts from mode Null and level Worn, reads
    // Log/LogToMode and Log/LogOutLevel from the configuration file when it exists, lets the
    // switches of the same names replace them, applies mode then level and writes "Log 启动".
    static void StartUp(const std::filesystem::path& aConfigFile, const std::vector<std::string>& aParams,
                        const std::filesystem::path& aLogFolder);
    // Writes "Log 结束" and closes the file.
    static void ShutDown();
    // Closes the current destination and opens the one of aMode (a new file for 1 and 2).
    static void ApplyMode(int aMode);
    static void ApplyLevel(TLogOutLevel aLevel);
    // The folder "Log" files go to (created when a file mode is applied).
    static void SetLogFolder(const std::filesystem::path& aFolder);
    static std::filesystem::path LogFolder();
    // The file being written; empty while logging is off.
    static std::filesystem::path CurrentFile();
    static void Flush();

    // "File" 1, "FileAndView" 2, "Null" 0 (any case), "" 0, anything else aCurrent.
    static int ModeFromText(std::string_view aText, int aCurrent);
    // "Error", "Worn", "Info", "Debug" (any case), "" Worn, anything else aCurrent.
    static TLogOutLevel LevelFromText(std::string_view aText, TLogOutLevel aCurrent);
    // The file name for a start at the given local time: "yyyymmddhhnnss.csl".
    static std::string FileNameFor(std::int64_t aUnixSeconds);

private:
    static void Write(TLogOutLevel aLevel, std::string_view aText);
};
