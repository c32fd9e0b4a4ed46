/*
 * Writes log records to a rotating file and, if asked, to standard error as well. Methods such as
 * O test Enabled first and build their text only when it passes; Write and WriteRaw then hand it
 * to the logger without a further test of the level. StartUp reads the settings and opens the log,
 * ApplyMode can swap the logger while other threads write, and ShutDown closes it. gLock guards
 * the logger and its paths, while mode and level are atomics, so the frequent test takes no lock.
 */
#include "Core/Log.h"

#include "Core/Runable.h"
#include "Platform/CommandLine.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace {

std::atomic<int> gMode{LogModeNull};
std::atomic<int> gLevel{lolWorn};

std::mutex gLock; // guards the logger, the folder and the file name
std::shared_ptr<spdlog::logger> gLogger;
std::filesystem::path gFolder;
std::filesystem::path gFile;

// Each thread has its own name; it stays empty until that thread calls UpdateCurrentThreadName.
thread_local std::string tThreadName;

// The kit's size limit 10240 taken as kilobytes.
constexpr std::size_t kMaxFileSize = 10240u * 1024u;

unsigned ThreadId()
{
    return static_cast<unsigned>(::syscall(SYS_gettid));
}

spdlog::level::level_enum KindOf(TLogOutLevel aLevel)
{
    switch (aLevel) {
    case lolError:
        return spdlog::level::err;
    case lolWorn:
        return spdlog::level::warn;
    case lolInfo:
        return spdlog::level::info;
    default:
        return spdlog::level::debug;
    }
}

// Hands out a counted copy: a logger swapped out by ApplyMode stays alive until the running write
// ends, and the write itself does not hold gLock.
std::shared_ptr<spdlog::logger> Logger()
{
    std::lock_guard<std::mutex> lock(gLock);
    return gLogger;
}

void WriteRaw(spdlog::level::level_enum aKind, std::string_view aText)
{
    // Can be null even after Enabled passed, when ApplyMode closes the log in between; the record
    // is then dropped.
    auto logger = Logger();
    if (!logger)
        return;
    try {
        // The text goes in as an argument, so braces in it are not read as a format. A thread
        // named Worker with id 4711 is shown as [Worker[4711]].
        logger->log(aKind, "[{}] {}", TLog::CurrentThreadName(), aText);
    } catch (...) {
        // Logging never breaks the caller; the record goes to standard error instead.
        std::fprintf(stderr, "log write failed: %.*s\n", static_cast<int>(aText.size()), aText.data());
    }
}

std::string FormatDateTime(double aDateTime)
{
    // 25569 days lie between 1899-12-30 and 1970-01-01.
    const double seconds = (aDateTime - 25569.0) * 86400.0;
    const std::time_t whole = static_cast<std::time_t>(seconds < 0 ? seconds - 1 : seconds);
    // Rounds to the nearest millisecond. A fraction of 0.9996 gives 1000 and is held at 999
    // instead of carrying into the seconds.
    int millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0 + 0.5);
    if (millis > 999)
        millis = 999;
    std::tm tm{};
    // The value's own clock time is printed with no zone shift: 25569.5 gives 12:00 on the first
    // day of 1970.
    gmtime_r(&whole, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

} // namespace

TLogMethodEnterExit::TLogMethodEnterExit(TLogOutLevel aEnterLevel, TLogOutLevel aExitLevel, std::string aName)
    : FName(std::move(aName)), FExitLevel(aExitLevel)
{
    // FEnterFlag records what was written: 1 nothing, 2 the bare name because exits are not
    // logged, 3 an Enter record. The destructor writes an Exit only for 3, so no Exit appears
    // without its Enter, even if the level changes in between.
    if (!TLog::Enabled(aEnterLevel)) {
        FEnterFlag = 1;
    } else if (TLog::Enabled(aExitLevel)) {
        TLog::MEnter(aEnterLevel, FName);
        FEnterFlag = 3;
    } else {
        TLog::O(aEnterLevel, std::string_view(FName));
        FEnterFlag = 2;
    }
}

// The source's flag becomes 0, so only the new object writes the Exit record.
TLogMethodEnterExit::TLogMethodEnterExit(TLogMethodEnterExit&& aOther) noexcept
    : FName(std::move(aOther.FName)), FTag(std::move(aOther.FTag)), FExitLevel(aOther.FExitLevel),
      FEnterFlag(std::exchange(aOther.FEnterFlag, 0))
{
}

TLogMethodEnterExit::~TLogMethodEnterExit()
{
    if (FEnterFlag != 3)
        return;
    // An exception leaving a destructor would end the program, so it is turned into a log record
    // here.
    try {
        TLog::MExit(FExitLevel, FTag.empty() ? FName : FName + "  |  " + FTag);
    } catch (...) {
        TLog::Caught(lolError, "method exit record");
    }
}

// Gives a useful text only while an exception is being handled, so call it from a catch block.
// Rethrowing is how the type, and with it what(), is reached.
std::string CurrentExceptionText()
{
    const std::exception_ptr error = std::current_exception();
    if (!error)
        return "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Call from a catch block, because the text comes from the exception being handled. If building or
// writing the record fails, only aWhere goes to standard error.
void TLog::Caught(TLogOutLevel aLevel, std::string_view aWhere) noexcept
{
    try {
        if (Enabled(aLevel))
            Write(aLevel, fmt::format("{}: {}", aWhere, CurrentExceptionText()));
    } catch (...) {
        std::fprintf(stderr, "log write failed: %.*s\n", static_cast<int>(aWhere.size()), aWhere.data());
    }
}

// A level passes when its number is not above gLevel, provided the log is open.
bool TLog::Enabled(TLogOutLevel aLevel)
{
    return gMode.load(std::memory_order_acquire) != LogModeNull &&
           static_cast<int>(aLevel) <= gLevel.load(std::memory_order_acquire);
}

int TLog::Mode()
{
    return gMode.load(std::memory_order_acquire);
}

TLogOutLevel TLog::OutLevel()
{
    return static_cast<TLogOutLevel>(gLevel.load(std::memory_order_acquire));
}

// Does not test the level; callers do that first.
void TLog::Write(TLogOutLevel aLevel, std::string_view aText)
{
    WriteRaw(KindOf(aLevel), aText);
}

void TLog::O(TLogOutLevel aLevel, std::string_view aMessage)
{
    if (Enabled(aLevel))
        Write(aLevel, aMessage);
}

void TLog::OValue(TLogOutLevel aLevel, std::string_view aMessage, std::string_view aValue)
{
    if (Enabled(aLevel))
        Write(aLevel, std::string(aMessage) + " = " + std::string(aValue));
}

void TLog::OutDateTime(TLogOutLevel aLevel, std::string_view aMessage, double aDateTime)
{
    if (Enabled(aLevel))
        Write(aLevel, std::string(aMessage) + " = " + FormatDateTime(aDateTime));
}

void TLog::AddSeparator(TLogOutLevel aLevel)
{
    if (Enabled(aLevel))
        Write(aLevel, "------------------------------------------------------------");
}

void TLog::MEnter(TLogOutLevel aLevel, std::string_view aName)
{
    if (Enabled(aLevel))
        Write(aLevel, "Enter " + std::string(aName));
}

void TLog::MExit(TLogOutLevel aLevel, std::string_view aName)
{
    if (Enabled(aLevel))
        Write(aLevel, "Exit  " + std::string(aName));
}

TLogMethodEnterExit TLog::MEnterExit(TLogOutLevel aEnterLevel, TLogOutLevel aExitLevel, std::string aName)
{
    return TLogMethodEnterExit(aEnterLevel, aExitLevel, std::move(aName));
}

// The Enter and Exit records depend on the levels, but aProc runs regardless. The scope also
// writes the Exit when an exception from aProc unwinds through here.
void TLog::M(TLogOutLevel aEnterLevel, TLogOutLevel aExitLevel, std::string aName, const std::function<void()>& aProc)
{
    TLogMethodEnterExit scope(aEnterLevel, aExitLevel, std::move(aName));
    if (aProc)
        aProc();
}

// Runs aProc only when debug records are wanted, so costly texts can be prepared inside it.
// Nothing the program relies on belongs there.
void TLog::D(const std::function<void()>& aProc)
{
    if (aProc && Enabled(lolDebug))
        aProc();
}

void TLog::I(const std::function<void()>& aProc)
{
    if (aProc && Enabled(lolInfo))
        aProc();
}

void TLog::UpdateCurrentThreadName(std::string_view aName)
{
    tThreadName = fmt::format("{}[{}]", aName, ThreadId());
}

std::string TLog::CurrentThreadName()
{
    if (tThreadName.empty())
        return fmt::format("[{}]", ThreadId());
    return tThreadName;
}

// Blank text switches logging off, while an unknown word keeps aCurrent.
int TLog::ModeFromText(std::string_view aText, int aCurrent)
{
    const std::string text = textutil::TrimSpace(aText);
    if (text.empty() || textutil::SameText(text, "Null"))
        return LogModeNull;
    if (textutil::SameText(text, "File"))
        return LogModeFile;
    if (textutil::SameText(text, "FileAndView"))
        return LogModeFileAndView;
    return aCurrent;
}

// Blank text resets to lolWorn, and an unknown word keeps aCurrent. The accepted spelling is
// "Worn"; "Warn" counts as unknown.
TLogOutLevel TLog::LevelFromText(std::string_view aText, TLogOutLevel aCurrent)
{
    const std::string text = textutil::TrimSpace(aText);
    if (text.empty())
        return lolWorn;
    if (textutil::SameText(text, "Error"))
        return lolError;
    if (textutil::SameText(text, "Worn"))
        return lolWorn;
    if (textutil::SameText(text, "Info"))
        return lolInfo;
    if (textutil::SameText(text, "Debug"))
        return lolDebug;
    return aCurrent;
}

std::string TLog::FileNameFor(std::int64_t aUnixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(aUnixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}.csl", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// Takes effect at the next ApplyMode; a log already open stays in its file.
void TLog::SetLogFolder(const std::filesystem::path& aFolder)
{
    std::lock_guard<std::mutex> lock(gLock);
    gFolder = aFolder;
}

std::filesystem::path TLog::LogFolder()
{
    std::lock_guard<std::mutex> lock(gLock);
    return gFolder;
}

std::filesystem::path TLog::CurrentFile()
{
    std::lock_guard<std::mutex> lock(gLock);
    return gFile;
}

void TLog::Flush()
{
    if (auto logger = Logger())
        logger->flush();
}

void TLog::ApplyMode(int aMode)
{
    // Declared outside the locked block so that the old logger is released after gLock is free.
    std::shared_ptr<spdlog::logger> old;
    {
        std::lock_guard<std::mutex> lock(gLock);
        // Mode goes off before the logger is taken away and comes back only once a new one is in
        // place, so a failure in between leaves logging off.
        gMode.store(LogModeNull, std::memory_order_release);
        old = std::exchange(gLogger, nullptr);
        gFile.clear();
        // Without a known folder there is nowhere to write.
        if ((aMode != LogModeFile && aMode != LogModeFileAndView) || gFolder.empty())
            return;
        try {
            std::error_code ec;
            // An error here is not examined; if the folder is unusable, opening the file below
            // throws and the handler reports it.
            std::filesystem::create_directories(gFolder, ec);
            const auto file = gFolder / FileNameFor(static_cast<std::int64_t>(std::time(nullptr)));
            std::vector<spdlog::sink_ptr> sinks;
            // At the size limit the file is rotated, and up to three older files are kept beside
            // the current one.
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kMaxFileSize, 3));
            if (aMode == LogModeFileAndView)
                sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>());
            // Built directly and not entered in spdlog's registry, so opening the log again under
            // the same name does not clash.
            auto logger = std::make_shared<spdlog::logger>("Quendle", sinks.begin(), sinks.end());
            logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l %v");
            logger->set_level(spdlog::level::trace);
            // Warnings and errors are flushed at once; lesser records may stay buffered until
            // Flush or closing.
            logger->flush_on(spdlog::level::warn);
            gLogger = std::move(logger);
            gFile = file;
            gMode.store(aMode, std::memory_order_release);
        } catch (const std::exception& e) {
            // A log folder that cannot be written leaves logging off; the program goes on.
            std::fprintf(stderr, "Log: %s\n", e.what());
        }
    }
    if (old)
        old->flush();
}

void TLog::ApplyLevel(TLogOutLevel aLevel)
{
    gLevel.store(static_cast<int>(aLevel), std::memory_order_release);
}

// The configuration file is read first and the command line overrides it: File in the one and Null
// as the switch leaves logging off. Call it on the main thread, since the thread name set here
// belongs to the caller.
void TLog::StartUp(const std::filesystem::path& aConfigFile, const std::vector<std::string>& aParams,
                   const std::filesystem::path& aLogFolder)
{
    UpdateCurrentThreadName("主线程");
    int mode = LogModeNull;
    TLogOutLevel level = lolWorn;
    std::error_code ec;
    if (!aConfigFile.empty() && std::filesystem::exists(aConfigFile, ec)) {
        TIniFile ini(aConfigFile);
        // The default "-" is no known word, so a missing entry keeps the value set above, whereas
        // an empty default would count as blank text.
        mode = ModeFromText(ini.ReadString("Log", "LogToMode", "-"), mode);
        level = LevelFromText(ini.ReadString("Log", "LogOutLevel", "-"), level);
    }
    std::string value;
    if (FindCmdLineSwitch(aParams, "LogToMode", value))
        mode = ModeFromText(value, mode);
    if (FindCmdLineSwitch(aParams, "LogOutLevel", value))
        level = LevelFromText(value, level);
    // Must precede ApplyMode, which opens nothing while the folder is empty.
    SetLogFolder(aLogFolder);
    ApplyMode(mode);
    ApplyLevel(level);
    // Goes straight to WriteRaw, so the separator appears whatever the level.
    if (Mode() != LogModeNull)
        WriteRaw(spdlog::level::info, "============================================================");
    O(lolError, std::string_view("Log 启动"));
    // What escapes a runable goes to the log at error level.
    SetRunableFailureReporter([](const std::string& aWhat) { TLog::O(lolError, "{}", aWhat); });
}

void TLog::ShutDown()
{
    // Written while the log is still open; the reporter is then removed before the logger goes.
    O(lolError, std::string_view("Log 结束"));
    SetRunableFailureReporter({});
    ApplyMode(LogModeNull);
}
