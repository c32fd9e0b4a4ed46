#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// Small things many test programs need.
namespace testsupport {

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of the E that aCall raises; "no exception", or "wrong exception: ..." for any other.
template <class E, class F> std::string ErrorOf(F aCall)
{
    try {
        aCall();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("wrong exception: ") + error.what();
    }
    return "no exception";
}

// aText as a parameterised test's row name: letters and digits kept, every other byte "_".
inline std::string TestRowName(std::string_view aText)
{
    std::string name(aText);
    for (char& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            c = '_';
    return name;
}

} // namespace testsupport
