/*
 * Checks how mailbox text is split into a name and an address and how it is written back, first
 * for one item and then for a comma-separated list. An item parses its input in the constructor,
 * and Text builds the header form from the two stored parts, so the result is a normalised form
 * and need not equal the input. The list tests feed SetEMailAddresses and compare the Text forms
 * of the items, which makes them depend on the quoting rules that the item tests pin.
 */
#include "ThirdPatch/EMailAddress.h"

#include <gtest/gtest.h>

namespace {

struct TParseCase
{
    // Names the test, because Name below is the expected mailbox name.
    const char* Row;
    const char* Input;
    const char* Name;
    const char* Address;
    const char* Text; // the header form written back
};

void PrintTo(const TParseCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Row;
}

class AddressParsing : public ::testing::TestWithParam<TParseCase>
{
};

TEST_P(AddressParsing, ParsesAndWritesBack)
{
    const TParseCase& c = GetParam();
    TIdEMailAddressItem item(c.Input);
    EXPECT_EQ(item.Name(), c.Name) << c.Input;
    EXPECT_EQ(item.Address(), c.Address) << c.Input;
    EXPECT_EQ(item.Text(), c.Text) << c.Input;
}

// Text quotes a name only when it has to: John Smith stays bare, while a comma, a dot, a quote or
// a non-ASCII character brings quotes. A name that equals the address apart from case is left out,
// and the angle brackets stay. Address holds the local part without its quotes, and Text puts them
// back. A comment serves as the name only if no other name is given. An unclosed quote swallows
// the rest of the input, so the address stays empty; an unclosed angle bracket ends with the
// input.
INSTANTIATE_TEST_SUITE_P(
    Forms, AddressParsing,
    ::testing::Values(
        TParseCase{"Bare", "john@example.com", "", "john@example.com", "john@example.com"},
        TParseCase{"Blanks", "  john@example.com  ", "", "john@example.com", "john@example.com"},
        TParseCase{"NameAndAngle", "John Smith <john@example.com>", "John Smith", "john@example.com",
                   "John Smith <john@example.com>"},
        TParseCase{"QuotedNameWithComma", "\"Smith, John\" <john@example.com>", "Smith, John",
                   "john@example.com", "\"Smith, John\" <john@example.com>"},
        // The old form names the mailbox in a comment after the address.
        TParseCase{"Comment", "john@example.com (John Smith)", "John Smith", "john@example.com",
                   "John Smith <john@example.com>"},
        TParseCase{"CommentNameWithDots", "bbb@ddd.com (John X. Doe)", "John X. Doe", "bbb@ddd.com",
                   "\"John X. Doe\" <bbb@ddd.com>"},
        TParseCase{"AngleOnly", "<john@example.com>", "", "john@example.com", "john@example.com"},
        TParseCase{"EscapedQuote", "\"a\\\"b\" <x@y.z>", "a\"b", "x@y.z", "\"a\\\"b\" <x@y.z>"},
        TParseCase{"AddressAsName", "JOHN@example.com <john@example.com>", "JOHN@example.com",
                   "john@example.com", "<john@example.com>"},
        TParseCase{"ChineseName", "张三 <zhang@example.cn>", "张三", "zhang@example.cn",
                   "\"张三\" <zhang@example.cn>"},
        TParseCase{"BlanksInAddress", "Name <first . last @ example.com>", "Name", "first.last@example.com",
                   "Name <first.last@example.com>"},
        TParseCase{"QuotedLocalPart", "\"john smith\"@example.com", "", "john smith@example.com",
                   "<\"john smith\"@example.com>"},
        TParseCase{"Dotted", "first.last@example.com", "", "first.last@example.com",
                   "first.last@example.com"},
        TParseCase{"NestedComments", "Name (comment (nested)) <a@b.c>", "Name", "a@b.c", "Name <a@b.c>"},
        TParseCase{"Empty", "", "", "", ""},
        // Malformed input still gives an item, never a failure.
        TParseCase{"UnclosedQuote", "\"unclosed <a@b.c>", "unclosed <a@b.c>", "", "\"unclosed <a@b.c>\" <>"},
        TParseCase{"UnclosedAngle", "Name <a@b.c", "Name", "a@b.c", "Name <a@b.c>"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Row); });

TEST(EMailAddressItem, UserAndDomainUseTheLastAt)
{
    TIdEMailAddressItem item;
    // User and Domain split at the last "@", but SetDomain keeps only what stands before the first
    // one, so "a@b" shrinks to "a" below.
    item.SetAddress("a@b@example.com");
    EXPECT_EQ(item.User(), "a@b");
    EXPECT_EQ(item.Domain(), "example.com");
    item.SetDomain("other.org");
    EXPECT_EQ(item.Address(), "a@other.org");
    item.SetUser("z");
    EXPECT_EQ(item.Address(), "z@other.org");
    TIdEMailAddressItem bare;
    // Without an "@" the text counts as neither user nor domain, though it is still the address.
    bare.SetAddress("nobody");
    EXPECT_EQ(bare.User(), "");
    EXPECT_EQ(bare.Domain(), "");
}

TEST(EMailAddressItem, EmptyAddressWithName)
{
    // The constructor with two arguments takes name and address separately. The empty brackets
    // stay so that the name is not taken for an address; only an item with both parts empty gives
    // an empty text.
    TIdEMailAddressItem item("Only Name", "");
    EXPECT_EQ(item.Text(), "Only Name <>");
}

struct TListCase
{
    const char* Name;
    const char* Input;
    std::vector<std::string> Texts;
};

void PrintTo(const TListCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class AddressListParsing : public ::testing::TestWithParam<TListCase>
{
};

TEST_P(AddressListParsing, Items)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses(GetParam().Input);
    std::vector<std::string> texts;
    list.FillTStrings(texts);
    EXPECT_EQ(texts, GetParam().Texts) << GetParam().Input;
}

// A comma splits only outside quotes and comments. The group name up to the colon and the closing
// semicolon are dropped and the members are kept, so a group without members adds nothing. Empty
// places between commas make no item. In CommentWithComma the comment becomes the name and then
// needs quotes because of its comma.
INSTANTIATE_TEST_SUITE_P(
    Lists, AddressListParsing,
    ::testing::Values(
        TListCase{"Empty", "", {}}, TListCase{"Blanks", "   ", {}}, TListCase{"One", "a@b.c", {"a@b.c"}},
        TListCase{"EmptyItems", "a@b.c, , d@e.f", {"a@b.c", "d@e.f"}},
        TListCase{"Group", "Friends: a@b.c, D E <d@e.f>;", {"a@b.c", "D E <d@e.f>"}},
        TListCase{"QuotedComma", "\"Smith, John\" <j@s.com>, x@y.z", {"\"Smith, John\" <j@s.com>", "x@y.z"}},
        TListCase{"CommentWithComma", "a@b.c (x, y), d@e.f", {"\"x, y\" <a@b.c>", "d@e.f"}},
        // Two bracketed mailboxes without the comma between them.
        TListCase{"TwoMailboxesWithoutComma", "A <a@x.y> B <b@x.y>", {"A <a@x.y>", "B <b@x.y>"}},
        TListCase{"CommentAfterAngle", "A <a@x.y> (note), d@e.f", {"A <a@x.y>", "d@e.f"}},
        TListCase{"EmptyGroup", "undisclosed-recipients:;", {}},
        TListCase{"TrailingCommas", "a@b.c,,,", {"a@b.c"}}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(EMailAddressList, JoinsWithCommaAndSortsByDomain)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses("z@b.org, A <a@a.org>, y@B.org, x@a.org");
    EXPECT_EQ(list.EMailAddresses(), "z@b.org, A <a@a.org>, y@B.org, x@a.org");
    // The order goes by byte value, so B.org (0x42) comes before a.org (0x61), and b.org comes
    // last.
    list.SortByDomain();
    EXPECT_EQ(list.EMailAddresses(), "y@B.org, A <a@a.org>, x@a.org, z@b.org");
    std::vector<std::string> domains;
    list.GetDomains(domains);
    EXPECT_EQ(domains, (std::vector<std::string>{"b.org", "a.org"}));
    TIdEMailAddressList byDomain;
    list.AddressesByDomain(byDomain, "B.ORG");
    EXPECT_EQ(byDomain.EMailAddresses(), "y@B.org, z@b.org");
    TIdEMailAddressList copy(list);
    copy.AddItems(nullptr);
    copy.AddItems(&byDomain);
    // The copy starts with 4 items, the null list adds none and byDomain adds 2.
    EXPECT_EQ(copy.Count(), 6u);
}

} // namespace
