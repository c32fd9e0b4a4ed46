#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

} // namespace testsupport
