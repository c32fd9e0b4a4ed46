#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The program's command line, kept once by main so that any layer can look for its switches.
class TCommandLine
{
public:
    // The parameters after the program name.
    static void Set(int aArgc, const char* const* aArgv);
    static void Set(std::vector<std::string> aParams);
    static std::vector<std::string> Params();
    // The running executable's full path (from /proc/self/exe).
    static std::filesystem::path ExeFile();
};

// A switch begins with "-" or "/" and its name compares without regard to case.
bool FindCmdLineSwitch(const std::vector<std::string>& aParams, std::string_view aName);
// A switch with a value: the value follows the name directly (an optional ":" between) or is the
// next parameter when that one does not begin with a switch character. False when the switch is
// absent or has no value.
bool FindCmdLineSwitch(const std::vector<std::string>& aParams, std::string_view aName, std::string& aValue);
