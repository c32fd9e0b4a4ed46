/*
 * Stores the process's parameters in one locked list and searches parameter lists for switches.
 * Set replaces the whole list and Params returns a copy, empty until Set has run. The
 * FindCmdLineSwitch functions work on the list they are given and touch no shared state.
 */
#include "Platform/CommandLine.h"

#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <mutex>
#include <system_error>

namespace {

std::mutex gLock;
std::vector<std::string> gParams;

bool IsSwitchChar(char c)
{
    return c == '-' || c == '/';
}

} // namespace

void TCommandLine::Set(int aArgc, const char* const* aArgv)
{
    std::vector<std::string> params;
    // Starts at 1 because argv[0] is by convention the program's name.
    for (int i = 1; i < aArgc; ++i)
        params.emplace_back(aArgv[i]);
    Set(std::move(params));
}

void TCommandLine::Set(std::vector<std::string> aParams)
{
    std::lock_guard<std::mutex> lock(gLock);
    gParams = std::move(aParams);
}

std::vector<std::string> TCommandLine::Params()
{
    std::lock_guard<std::mutex> lock(gLock);
    return gParams;
}

std::filesystem::path TCommandLine::ExeFile()
{
    std::error_code ec;
    // Linux's link to the running program; if it cannot be read the result is an empty path, not
    // an exception.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

// The whole rest of the parameter must equal the name, so "-port:80" does not match "port".
bool FindCmdLineSwitch(const std::vector<std::string>& aParams, std::string_view aName)
{
    for (const std::string& param : aParams)
        if (param.size() > 1 && IsSwitchChar(param[0]) &&
            textutil::SameText(std::string_view(param).substr(1), aName))
            return true;
    return false;
}

bool FindCmdLineSwitch(const std::vector<std::string>& aParams, std::string_view aName, std::string& aValue)
{
    for (std::size_t i = 0; i < aParams.size(); ++i) {
        const std::string& param = aParams[i];
        // Too short for a switch character plus the name. This also skips empty parameters before
        // param[0] is read.
        if (param.size() <= aName.size() || !IsSwitchChar(param[0]))
            continue;
        if (!textutil::SameText(std::string_view(param).substr(1, aName.size()), aName))
            continue;
        // For the name "port", both "-port:80" and "-port80" give "80"; "-port:" gives an empty
        // value and still returns true.
        std::string_view rest = std::string_view(param).substr(1 + aName.size());
        if (!rest.empty()) {
            if (rest[0] == ':')
                rest.remove_prefix(1);
            aValue = std::string(rest);
            return true;
        }
        // A bare switch takes the next parameter as its value unless that is empty or looks like a
        // switch. Without one the search ends, and later repeats of the switch are not tried.
        if (i + 1 < aParams.size() && !aParams[i + 1].empty() && !IsSwitchChar(aParams[i + 1][0])) {
            aValue = aParams[i + 1];
            return true;
        }
        return false;
    }
    return false;
}
