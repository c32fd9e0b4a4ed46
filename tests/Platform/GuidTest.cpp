/*
 * Checks that generated GUID text has the fixed shape and does not repeat, and that the shape
 * check refuses separators, braces, other letters and empty text.
 */
#include "Platform/Guid.h"

#include <gtest/gtest.h>

#include <set>

TEST(Guid, NewTextIs32UpperCaseHexDigits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = NewGuidText();
        ASSERT_EQ(text.size(), 32u) << text;
        for (const char c : text)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
        EXPECT_TRUE(IsGuidText(text));
        seen.insert(text);
    }
    // The set drops duplicates, so one repeat would leave 99.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Guid, ShapeCheck)
{
    // Lower case passes although new text is upper case.
    EXPECT_TRUE(IsGuidText("3f2504e04f8911d39a0c0305e82c3301"));
    EXPECT_FALSE(IsGuidText("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_FALSE(IsGuidText("{3F2504E04F8911D39A0C0305E82C3301}"));
    EXPECT_FALSE(IsGuidText("3F2504E04F8911D39A0C0305E82C330G"));
    EXPECT_FALSE(IsGuidText(""));
}
