/*
 * Loads INI text from strings and files, reads and changes values, and compares the saved text
 * byte for byte. The object keeps the whole text, including comments, broken lines, the byte order
 * mark and line endings, so a change touches only its own line. Lookups ignore case, and a missing
 * or unusable value gives the default passed by the caller.
 */
#include "Platform/IniFile.h"

#include "Support/TempDir.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testsupport::ReadFile;

namespace {

// Mixes both comment styles, spaces around the equals sign, a line without one and a comment after
// the last key, so saving has something to lose in each place.
const char* const kSample = "; top comment\n"
                            "[Application]\n"
                            "# why the version is here\n"
                            "Version = 3.0.1\n"
                            "Unknown=kept\n"
                            "this line is broken\n"
                            "\n"
                            "[Log]\n"
                            "LogToMode=File\n"
                            "; trailing comment\n";

TEST(IniFileTest, ReadsValuesIgnoringCaseAndSpaces)
{
    TIniFile ini;
    ini.LoadFromString(kSample);
    EXPECT_EQ(ini.ReadString("application", "VERSION", "-"), "3.0.1");
    EXPECT_EQ(ini.ReadString("Log", "LogToMode", "-"), "File");
    EXPECT_EQ(ini.ReadString("Log", "Missing", "-"), "-");
    EXPECT_EQ(ini.ReadString("Nowhere", "Version", "-"), "-");
    EXPECT_TRUE(ini.SectionExists("LOG"));
    EXPECT_FALSE(ini.SectionExists("PreferSet"));
    // The broken line is neither a key nor does it stop reading.
    EXPECT_EQ(ini.ReadSection("Application"), (std::vector<std::string>{"Version", "Unknown"}));
}

TEST(IniFileTest, WritingBackKeepsCommentsOrderAndUnknownLines)
{
    TIniFile ini;
    ini.LoadFromString(kSample);
    ini.WriteString("Application", "Version", "3.0.2");
    ini.WriteString("Log", "LogOutLevel", "Debug");
    ini.WriteInteger("PreferSet", "StatusBarVisible", 0);
    // The changed line loses the spaces around its equals sign. A new key goes after the last key
    // of its section, ahead of the trailing comment, and a new section is added at the end after a
    // blank line.
    EXPECT_EQ(ini.SaveToString(), "; top comment\n"
                                  "[Application]\n"
                                  "# why the version is here\n"
                                  "Version=3.0.2\n"
                                  "Unknown=kept\n"
                                  "this line is broken\n"
                                  "\n"
                                  "[Log]\n"
                                  "LogToMode=File\n"
                                  "LogOutLevel=Debug\n"
                                  "; trailing comment\n"
                                  "\n"
                                  "[PreferSet]\n"
                                  "StatusBarVisible=0\n");
}

TEST(IniFileTest, BomAndCrLfSurviveARoundTripThroughAFile)
{
    testsupport::TempDir dir;
    const auto file = dir / "sub" / "QuendleClient.cfg";
    const std::string text = "\xEF\xBB\xBF[PreferSet]\r\nQuendleSkinFile=a\r\n;c\r\n";
    TIniFile first;
    first.LoadFromString(text);
    EXPECT_EQ(first.ReadString("PreferSet", "QuendleSkinFile", ""), "a");
    // The "sub" folder does not exist yet, so saving has to create it.
    first.SaveToFile(file);
    EXPECT_EQ(ReadFile(file), text);

    // Loading through the constructor also remembers the path, which UpdateFile() then writes to.
    TIniFile second(file);
    second.WriteString("PreferSet", "QuendleSkinFile", "中文皮肤");
    second.UpdateFile();
    EXPECT_EQ(ReadFile(file), "\xEF\xBB\xBF[PreferSet]\r\nQuendleSkinFile=中文皮肤\r\n;c\r\n");
    EXPECT_EQ(TIniFile(file).ReadString("preferset", "quendleskinfile", ""), "中文皮肤");
}

TEST(IniFileTest, MissingFileIsEmptyAndNumbersFallBack)
{
    testsupport::TempDir dir;
    TIniFile ini;
    EXPECT_FALSE(ini.LoadFromFile(dir / "none.ini"));
    EXPECT_TRUE(ini.ReadSections().empty());

    ini.LoadFromString("[S]\nA=12\nB=x\nC=0\nD=-3\nE=\n");
    struct Case { const char* key; int want; bool wantBool; };
    // The defaults are 7 and true. Text, an empty value and a missing key fall back to them, while
    // 0 is false and any other number, such as -3, is true.
    const Case cases[] = {{"A", 12, true}, {"B", 7, true}, {"C", 0, false}, {"D", -3, true}, {"E", 7, true}, {"Z", 7, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("S", c.key, 7), c.want) << c.key;
        EXPECT_EQ(ini.ReadBool("S", c.key, true), c.wantBool) << c.key;
    }
}

TEST(IniFileTest, SectionValuesKeepDuplicatesAndValuesCannotBreakLines)
{
    TIniFile ini;
    ini.LoadFromString("key=before any section\n[Template]\n1=信封\n2=内容\n2=again\n[x\n");
    EXPECT_EQ(ini.ReadSectionValues("Template"), (std::vector<std::string>{"1=信封", "2=内容", "2=again"}));
    // With a duplicate key the first one wins, though listing the section shows both.
    EXPECT_EQ(ini.ReadString("Template", "2", ""), "内容");
    ini.WriteString("Template", "3", "a\nb=c");
    // The line break becomes a space, and the value starts after the first equals sign, so a later
    // one stays in it.
    EXPECT_EQ(ini.ReadString("Template", "3", ""), "a b=c");
    TIniFile reread;
    reread.LoadFromString(ini.SaveToString());
    // The keys are 1, 2, 2 and 3. A raw line break would have added "b" as a fifth, and the
    // unclosed "[x" counts as neither key nor section.
    EXPECT_EQ(reread.ReadSection("Template").size(), 4u);
}

} // namespace
