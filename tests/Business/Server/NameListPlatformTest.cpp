// The name lists and subject filters of an account sent to the platform and fetched back, through
// the hooks the engine installs, against the project's test service and a real account database.
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Server/MailDataFixture.h"
#include "Business/Server/Morvek/MorvekPlatform.h"
#include "Business/Server/MorvekTestSupport.h"
#include "Platform/HtmlDocument.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using testsupport::MorvekMode;

namespace {

// Ties the name list manager to a test service: the hooks installed in SetUp turn the manager's
// save and fetch calls into requests to FService, whose replies a test sets and whose requests it
// can read back. The lists themselves live in the account database of the base fixture, and
// Stored() shows them as plain rows for comparison.
class NameListPlatform : public MailDataFixture
{
protected:
    NameListPlatform() : MailDataFixture(true) {}
    void SetUp() override
    {
        MailDataFixture::SetUp();
        // The hooks take a callable that produces the settings, and this one reads them from
        // FService through the captured this pointer.
        TNameListManager::SetPlatformHooks(
            MorvekNameListPlatformHooks([this] { return MorvekTestSettings(FService); }));
    }
    void TearDown() override
    {
        // The hooks are static and would outlive this fixture, leaving a lambda whose this pointer
        // refers to a destroyed object. They are cleared here while the fixture is still alive.
        TNameListManager::SetPlatformHooks({});
        MailDataFixture::TearDown();
    }

    void AddFilter(const std::string& aKeyword)
    {
        TRcMailFilter* filter = MailFilterManager()->CreateMailFilter();
        filter->SetFilter(aKeyword);
        MailFilterManager()->SaveMailFilter(FAccountPath.Get(), filter);
    }
    // "B name <address>" / "W ..." per entry and "K keyword" per filter, in table order.
    std::vector<std::string> Stored()
    {
        // The rows are copies held in std::string, so they stay valid after the pool and the lists
        // created under it are gone.
        TRetainCountObjectAutoReleasePool pool;
        std::vector<std::string> rows;
        auto lists = MakeRc<TRcNameListList>();
        NameListManager()->GetBlackNameList(FAccountPath.Get(), lists.Get());
        for (const TRcNameList* entry : *lists)
            rows.push_back("B " + entry->Name() + " <" + entry->EmailAddr() + ">");
        // The same list object serves both queries. This works because the second query replaces
        // the contents; if it appended, the black entries would show up again as W rows.
        NameListManager()->GetWhiteNameList(FAccountPath.Get(), lists.Get());
        for (const TRcNameList* entry : *lists)
            rows.push_back("W " + entry->Name() + " <" + entry->EmailAddr() + ">");
        auto filters = MakeRc<TRcMailFilterList>();
        MailFilterManager()->GetMailFilters(FAccountPath.Get(), filters.Get());
        for (const TRcMailFilter* filter : *filters)
            rows.push_back("K " + filter->Filter());
        return rows;
    }
    // Wraps aInfo in the envelope of a successful reply, with result "1". Given a JSON string,
    // dump() writes it as a quoted text, so the same helper produces the form where info is JSON
    // inside a string.
    void Answer(const nlohmann::json& aInfo)
    {
        FService.SetReply("getUserExtraInfo", nlohmann::json{{"result", "1"}, {"info", aInfo}}.dump());
    }

    testsupport::MorvekTestService FService;
};

TEST_F(NameListPlatform, SentListsComeBackAsTheyWere)
{
    // The entries cover a name with a blank, an empty name and a name outside ASCII. The keyword
    // with a percent sign below checks the encoding of the form fields, where a bare % would be
    // taken for the start of an escape.
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "Spam Co", "spam@x.com");
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "", "ads@y.com");
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "张三", "zhang@example.com");
    AddFilter("免费");
    AddFilter("offer 100%");
    const std::vector<std::string> before = Stored();

    NameListManager()->SaveNameListMailFilterToKORV(FAccountPath.Get(), "li.wei@example.com");
    const auto request = FService.LastRequest("setUserExtraInfo");
    EXPECT_EQ(UrlDecode(request.Field("email_user")), "li.wei@example.com");
    EXPECT_EQ(UrlDecode(request.Field("blacklist")), "\"Spam Co\" <spam@x.com>;\"\" <ads@y.com>");
    EXPECT_EQ(UrlDecode(request.Field("whitelist")), "\"张三\" <zhang@example.com>");
    EXPECT_EQ(UrlDecode(request.Field("keywords")), "免费;offer 100%");

    // The platform hands back what it was given; the info may also come as a JSON text.
    const nlohmann::json lists = {{"keywords", UrlDecode(request.Field("keywords"))},
                                  {"blacklist", UrlDecode(request.Field("blacklist"))},
                                  {"whitelist", UrlDecode(request.Field("whitelist"))},
                                  {"receiveforeign", 1}};
    // The second element is a JSON string whose text is the dumped object, not a second object.
    // Both forms must give the same lists and the same mode.
    for (const nlohmann::json& info : {lists, nlohmann::json(lists.dump())}) {
        SCOPED_TRACE(info.dump());
        Answer(info);
        // Starts at 0 while the reply carries 1, so the check proves that the mode was written.
        int mode = 0;
        ASSERT_TRUE(
            NameListManager()->GetKORVNameListMailFilter(FAccountPath.Get(), "li.wei@example.com", mode));
        EXPECT_EQ(mode, 1);
        EXPECT_EQ(Stored(), before);
    }
    EXPECT_EQ(UrlDecode(FService.LastRequest("getUserExtraInfo").Field("email_user")), "li.wei@example.com");
}

TEST_F(NameListPlatform, FetchedListsReplaceTheAccountsOwn)
{
    NameListManager()->InsertBlackNameList(FAccountPath.Get(), "Old", "old@x.cn");
    AddFilter("old");
    Answer({{"keywords", ";促销;;sale ;"},
            {"blacklist", "\"A, B\" <ab@x.cn>; c@x.cn"},
            {"whitelist", "Boss <boss@corp.cn>"},
            {"receiveforeign", 0}});
    int mode = 1;
    ASSERT_TRUE(NameListManager()->GetKORVNameListMailFilter(FAccountPath.Get(), "me@example.com", mode));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"B A, B <ab@x.cn>", "B  <c@x.cn>", "W Boss <boss@corp.cn>",
                                                  "K 促销", "K sale "}));
    NameListManager()->Init(FAccountPath.Get());
    EXPECT_TRUE(NameListManager()->CheckBlackName("C@X.CN"));
    EXPECT_FALSE(NameListManager()->CheckBlackName("old@x.cn"));

    // Keys left out: empty lists, the mode as it was.
    Answer({{"blacklist", "only@x.cn"}});
    // The value 7 is one that no reply in these tests carries, so finding it afterwards means the
    // mode was left alone.
    mode = 7;
    ASSERT_TRUE(NameListManager()->GetKORVNameListMailFilter(FAccountPath.Get(), "me@example.com", mode));
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"B  <only@x.cn>"}));
}

// Whatever the platform does wrong, the account keeps its lists and its mode.
TEST_F(NameListPlatform, ABadOrMissingAnswerChangesNothing)
{
    // Two kinds of failure are told apart. With Raises false the fetch returns false, as when no
    // usable answer came; with Raises true the answer was an object holding a value of the wrong
    // type or range, and the fetch throws EQuendleError.
    struct Case
    {
        const char* Name;
        std::function<void()> Arrange;
        bool Raises;
    };
    const Case cases[] = {
        {"platform down", [&] { FService.SetMode("getUserExtraInfo", MorvekMode::Fail); }, false},
        {"refused", [&] { FService.SetMode("getUserExtraInfo", MorvekMode::Refuse, "NoSuchUser"); }, false},
        {"reply no JSON", [&] { FService.SetMode("getUserExtraInfo", MorvekMode::Malformed); }, false},
        {"info no JSON", [&] { Answer("white@a.com;|black@b.com;|offer;"); }, false},
        {"info a list", [&] { Answer(nlohmann::json::array({"a@b.c"})); }, false},
        {"list not a text",
         [&] {
             // A good keyword stands beside the bad blacklist. If it were stored before the
             // blacklist was looked at, a row "K k" would appear and the comparison with before
             // would fail.
             Answer({{"blacklist", 5}, {"keywords", "k"}});
         },
         true},
        {"mode not an integer",
         [&] {
             // The blacklist is valid and only the mode is wrong, so the whole answer has to be
             // examined before the first list is written.
             Answer({{"blacklist", "a@b.c"}, {"receiveforeign", "1"}});
         },
         true},
        {"mode out of range",
         [&] {
             // 1LL << 40 is 1099511627776: a valid JSON integer, but too large for a 32-bit int.
             // It must be refused and not cut down to its low bits, which are 0.
             Answer({{"receiveforeign", 1LL << 40}});
         },
         true},
        {"no hooks", [&] { TNameListManager::SetPlatformHooks({}); }, false},
    };
    NameListManager()->InsertWhiteNameList(FAccountPath.Get(), "Kept", "kept@x.cn");
    AddFilter("kept");
    const std::vector<std::string> before = Stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Puts back the normal mode and the hooks, since an earlier case may have changed either.
        // Without this a case could pass because of the fault of the one before it.
        FService.SetMode("getUserExtraInfo", MorvekMode::Normal);
        TNameListManager::SetPlatformHooks(
            MorvekNameListPlatformHooks([this] { return MorvekTestSettings(FService); }));
        c.Arrange();
        int mode = 3;
        if (c.Raises)
            EXPECT_THROW(
                NameListManager()->GetKORVNameListMailFilter(FAccountPath.Get(), "me@example.com", mode),
                EQuendleError);
        else
            EXPECT_FALSE(
                NameListManager()->GetKORVNameListMailFilter(FAccountPath.Get(), "me@example.com", mode));
        EXPECT_EQ(mode, 3);
        EXPECT_EQ(Stored(), before);
    }
}

TEST_F(NameListPlatform, APlatformFailureOnSavingReachesTheCaller)
{
    // With result "0" the info text is the platform's reason, and it becomes the message of the
    // exception word for word.
    FService.SetReply("setUserExtraInfo", R"({"result":"0","info":"名单过长"})");
    try {
        NameListManager()->SaveNameListMailFilterToKORV(FAccountPath.Get(), "me@example.com");
        ADD_FAILURE() << "no error";
    } catch (const EMorvekError& e) {
        EXPECT_STREQ(e.what(), "名单过长");
    }
    FService.SetMode("setUserExtraInfo", MorvekMode::Fail);
    EXPECT_THROW(NameListManager()->SaveNameListMailFilterToKORV(FAccountPath.Get(), "me@example.com"),
                 EMorvekError);
    // Saving without hooks throws, whereas fetching without hooks returns false: a user who asked
    // to send the lists has to learn that nothing was sent.
    TNameListManager::SetPlatformHooks({});
    EXPECT_THROW(NameListManager()->SaveNameListMailFilterToKORV(FAccountPath.Get(), "me@example.com"),
                 EQuendleError);
    // Two requests for three attempts: the last one ended before anything reached the service.
    EXPECT_EQ(FService.Count("setUserExtraInfo"), 2u);
}

} // namespace
