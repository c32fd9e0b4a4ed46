// Every message key the code looks up has its text in the shipped resources/Skin/Message.cfg: a
// missing key shows the bare key to the user.
#include "Business/Data/AccountFolder.h"
#include "Platform/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

fs::path SourceDir()
{
    const char* dir = std::getenv("QUENDLE_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path();
}

std::string Lower(std::string aText)
{
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return aText;
}

std::set<std::string> MessageFileKeys()
{
    TIniFile ini(SourceDir() / "resources" / "Skin" / "Message.cfg");
    std::set<std::string> keys;
    for (const std::string& key : ini.ReadSection("Language"))
        keys.insert(Lower(key));
    return keys;
}

// Key -> first source file that looks it up with a literal: Msg / FormatMsg / MessageText calls
// everywhere, and the runables' own Text helper in the engine.
std::map<std::string, std::string> LiteralKeysInSources()
{
    const std::regex lookup(R"(\b(?:Msg|FormatMsg|MessageText|msg)\(\s*"([A-Za-z][A-Za-z0-9_]*)\")");
    const std::regex runableText(R"(\bText\(\s*"([A-Za-z][A-Za-z0-9_]*)\")");
    std::map<std::string, std::string> keys;
    const fs::path src = SourceDir() / "src";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
            continue;
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        const std::string content = text.str();
        const std::string relative = fs::relative(path, src).string();
        // Line by line, and only lines that can hold a lookup: std::regex is slow on whole files.
        auto collect = [&](const std::regex& aPattern) {
            std::istringstream lines(content);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("(\"") == std::string::npos)
                    continue;
                for (std::sregex_iterator it(line.begin(), line.end(), aPattern), end; it != end; ++it)
                    keys.emplace((*it)[1].str(), relative);
            }
        };
        collect(lookup);
        if (relative.rfind("Business/Server/", 0) == 0)
            collect(runableText);
    }
    return keys;
}

TEST(MessageKeys, EveryKeyTheCodeLooksUpIsInTheMessageFile)
{
    ASSERT_FALSE(SourceDir().empty());
    const std::set<std::string> known = MessageFileKeys();
    ASSERT_FALSE(known.empty());

    std::map<std::string, std::string> used = LiteralKeysInSources();
    // Found by the scan, so the scan itself keeps working.
    ASSERT_TRUE(used.count("ReceivePop3MailList"));
    ASSERT_TRUE(used.count("SendMailBegin"));
    // Keys the code picks from tables or by a condition, out of the scan's sight.
    for (const char* key : {"ReceiveMail", "SendMail", "AutoReceiveAndSendMail", "SendSMTPMailCancle",
                            "SendSMTPMailSuccess", "ReceivePop3MailCancle", "ReceivePop3MailSuccess",
                            "TranslationMail", "OriginalMail", "TemplateFolder"})
        used.emplace(key, "(table)");
    for (int type = aftReceiving; type <= aftMorvekBox; ++type) {
        const std::string key = AccountFolderCaptionKey(static_cast<TAccountFolderType>(type));
        if (!key.empty())
            used.emplace(key, "(folder caption)");
    }

    for (const auto& [key, where] : used)
        EXPECT_TRUE(known.count(Lower(key))) << key << " used in " << where << " has no text in Message.cfg";
}

} // namespace
