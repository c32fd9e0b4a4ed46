#include "ThirdPatch/EMailAddress.h"

#include <gtest/gtest.h>

namespace {

struct TParseCase
{
    const char* Input;
    const char* Name;
    const char* Address;
    const char* Text; // the header form written back
};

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

INSTANTIATE_TEST_SUITE_P(
    Forms, AddressParsing,
    ::testing::Values(
        TParseCase{"john@example.com", "", "john@example.com", "john@example.com"},
        TParseCase{"  john@example.com  ", "", "john@example.com", "john@example.com"},
        TParseCase{"John Smith <john@example.com>", "John Smith", "john@example.com",
                   "John Smith <john@example.com>"},
        TParseCase{"\"Smith, John\" <john@example.com>", "Smith, John", "john@example.com",
                   "\"Smith, John\" <john@example.com>"},
        // The old form names the mailbox in a comment after the address.
        TParseCase{"john@example.com (John Smith)", "John Smith", "john@example.com",
                   "John Smith <john@example.com>"},
        TParseCase{"bbb@ddd.com (John X. Doe)", "John X. Doe", "bbb@ddd.com",
                   "\"John X. Doe\" <bbb@ddd.com>"},
        TParseCase{"<john@example.com>", "", "john@example.com", "john@example.com"},
        TParseCase{"\"a\\\"b\" <x@y.z>", "a\"b", "x@y.z", "\"a\\\"b\" <x@y.z>"},
        TParseCase{"JOHN@example.com <john@example.com>", "JOHN@example.com", "john@example.com",
                   "<john@example.com>"},
        TParseCase{"张三 <zhang@example.cn>", "张三", "zhang@example.cn", "\"张三\" <zhang@example.cn>"},
        TParseCase{"Name <first . last @ example.com>", "Name", "first.last@example.com",
                   "Name <first.last@example.com>"},
        TParseCase{"\"john smith\"@example.com", "", "john smith@example.com",
                   "<\"john smith\"@example.com>"},
        TParseCase{"first.last@example.com", "", "first.last@example.com", "first.last@example.com"},
        TParseCase{"Name (comment (nested)) <a@b.c>", "Name", "a@b.c", "Name <a@b.c>"},
        TParseCase{"", "", "", ""},
        // Malformed input still gives an item, never a failure.
        TParseCase{"\"unclosed <a@b.c>", "unclosed <a@b.c>", "", "\"unclosed <a@b.c>\" <>"},
        TParseCase{"Name <a@b.c", "Name", "a@b.c", "Name <a@b.c>"}));

TEST(EMailAddressItem, UserAndDomainUseTheLastAt)
{
    TIdEMailAddressItem item;
    item.SetAddress("a@b@example.com");
    EXPECT_EQ(item.User(), "a@b");
    EXPECT_EQ(item.Domain(), "example.com");
    item.SetDomain("other.org");
    EXPECT_EQ(item.Address(), "a@other.org");
    item.SetUser("z");
    EXPECT_EQ(item.Address(), "z@other.org");
    TIdEMailAddressItem bare;
    bare.SetAddress("nobody");
    EXPECT_EQ(bare.User(), "");
    EXPECT_EQ(bare.Domain(), "");
}

TEST(EMailAddressItem, EmptyAddressWithName)
{
    TIdEMailAddressItem item("Only Name", "");
    EXPECT_EQ(item.Text(), "Only Name <>");
}

struct TListCase
{
    const char* Input;
    std::vector<std::string> Texts;
};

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

INSTANTIATE_TEST_SUITE_P(
    Lists, AddressListParsing,
    ::testing::Values(TListCase{"", {}}, TListCase{"   ", {}}, TListCase{"a@b.c", {"a@b.c"}},
                      TListCase{"a@b.c, , d@e.f", {"a@b.c", "d@e.f"}},
                      TListCase{"Friends: a@b.c, D E <d@e.f>;", {"a@b.c", "D E <d@e.f>"}},
                      TListCase{"\"Smith, John\" <j@s.com>, x@y.z", {"\"Smith, John\" <j@s.com>", "x@y.z"}},
                      TListCase{"a@b.c (x, y), d@e.f", {"\"x, y\" <a@b.c>", "d@e.f"}},
                      // Two bracketed mailboxes without the comma between them.
                      TListCase{"A <a@x.y> B <b@x.y>", {"A <a@x.y>", "B <b@x.y>"}},
                      TListCase{"A <a@x.y> (note), d@e.f", {"A <a@x.y>", "d@e.f"}},
                      TListCase{"undisclosed-recipients:;", {}}, TListCase{"a@b.c,,,", {"a@b.c"}}));

TEST(EMailAddressList, JoinsWithCommaAndSortsByDomain)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses("z@b.org, A <a@a.org>, y@B.org, x@a.org");
    EXPECT_EQ(list.EMailAddresses(), "z@b.org, A <a@a.org>, y@B.org, x@a.org");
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
    EXPECT_EQ(copy.Count(), 6u);
}

} // namespace
