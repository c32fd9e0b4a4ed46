/*
 * Checks how command-line switches are recognised and how their values are read. A switch starts
 * with one dash or slash and its name matches in any case. The overload with a value takes the
 * text attached to the name or else the next parameter.
 */
#include "Platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, SwitchesStartWithDashOrSlashInAnyCase)
{
    struct Case { std::vector<std::string> params; bool found; };
    // The whole parameter has to match, so a second dash or an extra letter makes it a different
    // switch.
    const Case cases[] = {
        {{"-MorvekQdcDebug"}, true},
        {{"/morvekqdcdebug"}, true},
        {{"x", "-MORVEKQDCDEBUG"}, true},
        {{"MorvekQdcDebug"}, false},
        {{"--MorvekQdcDebug"}, false},
        {{"-MorvekQdcDebugX"}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCmdLineSwitch(c.params, "MorvekQdcDebug"), c.found) << ::testing::PrintToString(c.params);
}

TEST(CommandLineTest, ValuesFollowTheNameOrAreTheNextParameter)
{
    struct Case { std::vector<std::string> params; bool found; std::string value; };
    // The colon is optional. A next parameter that starts with a dash or slash is another switch,
    // so the result is false and value stays empty.
    const Case cases[] = {
        {{"-LogOutLevel:Debug"}, true, "Debug"},
        {{"/logoutlevelDebug"}, true, "Debug"},
        {{"-LogOutLevel", "Debug"}, true, "Debug"},
        {{"-LogOutLevel", "-LogToMode:File"}, false, ""},
        {{"-LogOutLevel", "/x"}, false, ""},
        {{"-LogOutLevel"}, false, ""},
        {{"LogOutLevel:Debug"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(FindCmdLineSwitch(c.params, "LogOutLevel", value), c.found) << ::testing::PrintToString(c.params);
        EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.params);
    }
}

} // namespace
