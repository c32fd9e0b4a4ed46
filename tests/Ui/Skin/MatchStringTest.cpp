/*
 * Checks wildcard matching from a table, with one generated test for each row. The rows expect a
 * pattern to cover the whole text, with case respected; a star may stand for nothing, while a
 * question mark needs exactly one character.
 */
#include "Ui/Skin/DuLib.h"

#include <gtest/gtest.h>

namespace {

struct TMatchCase
{
    const char* Name;
    const char* Pattern;
    const char* Text;
    bool Matches;
};

// In StarBacktracks the star first takes nothing, "a" fits, and then "b" meets the second "a". The
// star must grow by one character for "ab" to fit the end.
const TMatchCase MatchCases[] = {
    {"BarePrefix", "a_*", "a_", true},
    {"PrefixAndDigits", "a_*", "a_12", true},
    {"CaseSensitive", "a_*", "A_1", false},
    {"AnchoredAtStart", "a_*", "ba_1", false},
    {"OtherKindSameTail", "frmWriteMail_to_edit_template_*", "frmWriteMail_to_btn_template_3", false},
    {"TemplateClone", "frmWriteMail_to_edit_template_*", "frmWriteMail_to_edit_template_3", true},
    {"QuestionOne", "row_?", "row_7", true},
    {"QuestionNotEmpty", "row_?", "row_", false},
    {"QuestionNotTwo", "row_?", "row_12", false},
    {"InnerStar", "btn_*_del", "btn_row_12_del", true},
    {"InnerStarNeedsTail", "btn_*_del", "btn_row_12_delete", false},
    {"StarBacktracks", "*ab", "aab", true},
    {"TwoStars", "*_*_", "x_y_", true},
    {"OnlyStar", "*", "", true},
    {"EmptyPattern", "", "", true},
    {"EmptyPatternText", "", "a", false},
    {"Exact", "frm_Close", "frm_Close", true},
    {"ExactLonger", "frm_Close", "frm_Closed", false},
};

class MatchStringTest : public ::testing::TestWithParam<TMatchCase>
{
};

TEST_P(MatchStringTest, Matches)
{
    const TMatchCase& row = GetParam();
    EXPECT_EQ(MatchString(row.Pattern, row.Text), row.Matches ? 1 : 0) << row.Pattern << " / " << row.Text;
}

// The Name column becomes part of the test name, so gtest needs it to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, MatchStringTest, ::testing::ValuesIn(MatchCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

} // namespace
