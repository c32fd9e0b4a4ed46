/*
 * Drives TMorvekPlatform against a local HTTP test service and checks both directions: the form
 * fields that arrive and what the caller gets back. A test usually arranges a reply or failure
 * mode for one action, calls the platform, then reads the recorded request. The actions report
 * trouble differently: by false with an error text, by EMorvekError, by an empty string, by the
 * current time, or not at all. ReplyCases is shared by two tests, so that an action returning its
 * error and one raising it are held to the same reading of the result field.
 */
#include "Business/Server/Morvek/MorvekPlatform.h"
#include "Business/Server/MorvekTestSupport.h"

#include "Core/Des.h"
#include "Core/Log.h"
#include "Platform/DateTime.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testsupport::MorvekMode;
using testsupport::MorvekTestService;

namespace {

class MorvekPlatformTest : public ::testing::Test
{
protected:
    MorvekTestService FService;
    // Initialised from FService, so it has to stay declared after it.
    TMorvekPlatform FPlatform{MorvekTestSettings(FService)};

    // Port and SSL flag change together, 465 with SSL and 25 without, so a test can see that both
    // reach the request. The POP3 half stays the same.
    TMorvekMailServerInfo Account(bool aSmtpSsl = false) const
    {
        TMorvekMailServerInfo account;
        account.EmailAddress = "li.wei@example.com";
        account.SmtpHost = "smtp.example.com";
        account.SmtpUserName = "Li Wei";
        account.SmtpPassword = "s3cret!";
        account.SmtpPort = aSmtpSsl ? 465 : 25;
        account.SmtpUseSsl = aSmtpSsl;
        account.Pop3Host = "pop3.example.com";
        account.Pop3Port = 995;
        account.Pop3UseSsl = true;
        return account;
    }
};

// One reply and what a Boolean- or text-read action makes of it.
struct ReplyCase
{
    const char* Name;
    std::string Reply; // empty: use Mode instead
    MorvekMode Mode;
    bool Success;     // the action reports success
    bool FormatError; // the reply is to be taken as no usable JSON
};

const std::vector<ReplyCase>& ReplyCases()
{
    // The result field may be text, a number or a Boolean, and the forms mean the same. A missing
    // or null result, or an array at the top, counts as unusable although it is valid JSON. In the
    // last row C3 opens a two-byte UTF-8 sequence that 28 cannot continue; the reply is still read
    // as a refusal, not as a format error.
    static const std::vector<ReplyCase> cases = {
        {"text 1", R"({"result":"1","info":"ok"})", MorvekMode::Normal, true, false},
        {"text 0", R"({"result":"0","info":"AccountNotOpened"})", MorvekMode::Normal, false, false},
        {"number 1", R"({"result":1,"info":"ok"})", MorvekMode::Normal, true, false},
        {"number 0", R"({"result":0,"info":"AccountNotOpened"})", MorvekMode::Normal, false, false},
        {"Boolean true", R"({"result":true,"info":"ok"})", MorvekMode::Normal, true, false},
        {"Boolean false", R"({"result":false,"info":"AccountNotOpened"})", MorvekMode::Normal, false, false},
        {"text true", R"({"result":"true","info":"ok"})", MorvekMode::Normal, true, false},
        {"text false", R"({"result":"false","info":"AccountNotOpened"})", MorvekMode::Normal, false, false},
        {"refused", "", MorvekMode::Refuse, false, false},
        {"no result", R"({"info":"ok"})", MorvekMode::Normal, false, true},
        {"null result", R"({"result":null,"info":"ok"})", MorvekMode::Normal, false, true},
        {"array", R"([{"result":"1"}])", MorvekMode::Normal, false, true},
        {"malformed", "", MorvekMode::Malformed, false, true},
        {"truncated", "", MorvekMode::Truncated, false, true},
        {"invalid UTF-8 info", "{\"result\":\"0\",\"info\":\"bad \xC3\x28 byte\"}", MorvekMode::Normal, false,
         false},
    };
    return cases;
}

void Prepare(MorvekTestService& aService, const std::string& aAction, const ReplyCase& aCase)
{
    // A row with a written reply uses mode Normal, so only one of the two settings takes effect.
    // Refuse is given the same info as the written refusals, which lets the tests expect one text
    // for both.
    if (!aCase.Reply.empty())
        aService.SetReply(aAction, aCase.Reply);
    if (aCase.Mode == MorvekMode::Refuse)
        aService.SetMode(aAction, MorvekMode::Refuse, "AccountNotOpened");
    else if (aCase.Mode != MorvekMode::Normal)
        aService.SetMode(aAction, aCase.Mode);
}

} // namespace

TEST_F(MorvekPlatformTest, SaveMailInfoPostsTheSettingsWithTheEncipheredPassword)
{
    // The stale text shows that success clears the error and does not merely leave it alone.
    for (bool ssl : {false, true}) {
        SCOPED_TRACE(ssl);
        std::string error = "stale";
        EXPECT_TRUE(FPlatform.SaveMailInfoToKORV(Account(ssl), error));
        EXPECT_EQ(error, "");
        const auto request = FService.LastRequest("saveUserMailInfo");
        EXPECT_EQ(request.Path, "/KORV/mailOprAction!saveUserMailInfo.action");
        const std::map<std::string, std::string> expected = {
            {"smtp_host", "smtp.example.com"},
            {"smtp_username", "Li Wei"},
            {"smtp_password", DesEncryptPassword("s3cret!", "Tk3$Lp9z")},
            {"smtp_auth", "1"},
            {"smtp_useremail", "li.wei@example.com"},
            {"smtp_port", ssl ? "465" : "25"},
            {"smtp_use_ssl", ssl ? "1" : "0"},
            {"pop3_host", "pop3.example.com"},
            {"pop3_port", "995"},
            {"pop3_use_ssl", "1"},
            {"server_verify", "1"},
        };
        // Comparing the number of fields catches extra ones, which the loop over the expected
        // names would not notice.
        EXPECT_EQ(request.Fields.size(), expected.size());
        for (const auto& [name, value] : expected)
            EXPECT_EQ(request.Field(name), value) << name;
        // Only the "2" + hex form travels.
        EXPECT_EQ(request.Field("smtp_password").size(), 17u);
        // The seven-character password fills one DES block of 8 bytes, which is 16 hex digits;
        // with the leading 2 that makes 17.
        EXPECT_EQ(request.Field("smtp_password")[0], '2');
        for (const auto& [name, value] : request.Fields)
            EXPECT_EQ(value.find("s3cret!"), std::string::npos) << name;
    }
}

TEST_F(MorvekPlatformTest, SaveMailInfoReadsEveryReplyForm)
{
    for (const ReplyCase& c : ReplyCases()) {
        SCOPED_TRACE(c.Name);
        // A new service and platform for each row, so a reply or mode set for one cannot affect
        // the next.
        MorvekTestService service;
        TMorvekPlatform platform(MorvekTestSettings(service));
        Prepare(service, "saveUserMailInfo", c);
        std::string error;
        EXPECT_EQ(platform.SaveMailInfoToKORV(Account(), error), c.Success);
        if (c.Success)
            EXPECT_EQ(error, "");
        else if (c.FormatError)
            EXPECT_EQ(error, "平台服务器错误");
        else if (std::string(c.Name) == "invalid UTF-8 info")
            EXPECT_EQ(error, "bad \xEF\xBF\xBD( byte"); // no message text: the info itself, made valid
        else
            EXPECT_EQ(error, "该邮箱尚未开通翻译服务");
    }
}

TEST_F(MorvekPlatformTest, SaveMailInfoReportsTransportFailuresInDetail)
{
    FService.SetMode("saveUserMailInfo", MorvekMode::Fail);
    std::string error;
    EXPECT_FALSE(FPlatform.SaveMailInfoToKORV(Account(), error));
    // The general text comes first and the detail after it, here with the HTTP status 500.
    EXPECT_EQ(error.rfind("平台服务器错误,错误：", 0), 0u) << error;
    EXPECT_NE(error.find("500"), std::string::npos) << error;

    // A platform that is down.
    TMorvekSettings settings = MorvekTestSettings(FService);
    // The port is read while the server still runs. Once it has stopped, the same address leads to
    // a failed connection instead of an HTTP error.
    const int port = FService.Http().Port();
    FService.Http().Stop();
    settings.ServiceUrl = "http://127.0.0.1:" + std::to_string(port) + "/KORV/";
    TMorvekPlatform down(settings);
    EXPECT_FALSE(down.SaveMailInfoToKORV(Account(), error));
    EXPECT_EQ(error.rfind("平台服务器错误,错误：", 0), 0u) << error;
    // Only some detail after the prefix is required, since its wording depends on the network
    // layer.
    EXPECT_GT(error.size(), std::string("平台服务器错误,错误：").size());
    // With the platform down, the login notice must not throw and the name list query answers with
    // an empty string.
    down.SaveAppMessageToKORV("li.wei@example.com");
    EXPECT_EQ(down.GetNameListMailFilterToKORV("li.wei@example.com"), "");
}

TEST_F(MorvekPlatformTest, ClientLoginInfoIgnoresEveryOutcome)
{
    FPlatform.SaveAppMessageToKORV("a@example.com;b@example.com");
    const auto request = FService.LastRequest("setClientLoginInfo");
    EXPECT_EQ(request.Field("clientID"), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(request.Field("emailList"), "a@example.com;b@example.com");
    EXPECT_EQ(request.Field("type"), "1");
    EXPECT_EQ(request.Fields.size(), 3u);
    for (MorvekMode mode :
         {MorvekMode::Refuse, MorvekMode::Fail, MorvekMode::Malformed, MorvekMode::Truncated}) {
        FService.SetMode("setClientLoginInfo", mode);
        EXPECT_NO_THROW(FPlatform.SaveAppMessageToKORV("a@example.com"));
    }
    // One plain call and four failing ones: each reached the service exactly once, so a failure is
    // neither retried nor the reason to stop sending.
    EXPECT_EQ(FService.Count("setClientLoginInfo"), 5u);
}

TEST_F(MorvekPlatformTest, ReceiveStateRaisesTheTextToShow)
{
    for (const ReplyCase& c : ReplyCases()) {
        SCOPED_TRACE(c.Name);
        MorvekTestService service;
        TMorvekPlatform platform(MorvekTestSettings(service));
        Prepare(service, "setMailReceiveState", c);
        if (c.Success) {
            EXPECT_TRUE(platform.SaveReceiveMailTypeToKORV("li.wei@example.com", "2"));
        } else {
            try {
                platform.SaveReceiveMailTypeToKORV("li.wei@example.com", "2");
                // Without this, a call that returns quietly would pass, because the expectations
                // stand in the catch block.
                ADD_FAILURE() << "no error";
            } catch (const EMorvekError& e) {
                // The row with invalid UTF-8 has to raise EMorvekError too, but its text is not
                // compared here.
                if (c.FormatError) {
                    EXPECT_STREQ(e.what(), "服务器返回内容格式错误");
                } else if (std::string(c.Name) != "invalid UTF-8 info") {
                    EXPECT_STREQ(e.what(), "该邮箱尚未开通翻译服务");
                }
            }
        }
        // The request is recorded whatever the reply was, so the fields are checked for the
        // failing rows as well.
        const auto request = service.LastRequest("setMailReceiveState");
        EXPECT_EQ(request.Path, "/KORV/mailOprAction!setMailReceiveState.action");
        EXPECT_EQ(request.Field("email_user"), "li.wei@example.com");
        EXPECT_EQ(request.Field("isReceive"), "2");
    }
    FService.SetMode("setMailReceiveState", MorvekMode::Fail);
    try {
        FPlatform.SaveReceiveMailTypeToKORV("li.wei@example.com", "1");
        ADD_FAILURE() << "no error";
    } catch (const EMorvekError& e) {
        // This action replaces the transport detail with a fixed text, unlike SaveMailInfoToKORV,
        // which appends it.
        EXPECT_STREQ(e.what(), "服务器网络不通，请稍后再试");
    }
}

TEST_F(MorvekPlatformTest, NameListsAreSentEncodedAndRefusalsRaiseTheInfo)
{
    const std::string white = "张三 <zhang@example.com>;a&b=c@example.com";
    EXPECT_TRUE(
        FPlatform.SaveNameListMailFilterToKORV("li.wei@example.com", "spam@x.com", "免费;100%", white));
    auto request = FService.LastRequest("setUserExtraInfo");
    EXPECT_EQ(request.Path, "/KORV/mailOprAction!setUserExtraInfo.action");
    // The value is still percent-encoded after the service has decoded the form, so it was encoded
    // once before posting. setMailReceiveState sends the same address plain.
    EXPECT_EQ(request.Field("email_user"), "li.wei%40example.com");
    EXPECT_EQ(request.Field("blacklist"), "spam%40x.com");
    EXPECT_EQ(request.Field("keywords"), MorvekPercentEncode("免费;100%"));
    // The literal checks the encoder itself, which the comparison above could not: three bytes for
    // each Chinese character, then 3B for the semicolon and 25 for the percent sign, with the
    // digits unchanged.
    EXPECT_EQ(request.Field("keywords"), "%E5%85%8D%E8%B4%B9%3B100%25");
    EXPECT_EQ(request.Field("whitelist"), MorvekPercentEncode(white));

    FService.SetReply("setUserExtraInfo", R"({"result":"0","info":"名单过长"})");
    try {
        FPlatform.SaveNameListMailFilterToKORV("li.wei@example.com", "", "", "");
        ADD_FAILURE() << "no error";
    } catch (const EMorvekError& e) {
        // This info is no known message key, so it is shown as it came.
        EXPECT_STREQ(e.what(), "名单过长");
    }
    // A failed connection and an unreadable reply raise different texts; malformed and truncated
    // JSON count as the same case.
    for (auto [mode, text] : {std::pair{MorvekMode::Fail, "Brisvale服务器连接失败，请稍后重新保存"},
                              std::pair{MorvekMode::Malformed, "服务器返回内容格式错误"},
                              std::pair{MorvekMode::Truncated, "服务器返回内容格式错误"}}) {
        FService.SetMode("setUserExtraInfo", mode);
        try {
            FPlatform.SaveNameListMailFilterToKORV("li.wei@example.com", "", "", "");
            ADD_FAILURE() << "no error";
        } catch (const EMorvekError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST_F(MorvekPlatformTest, NameListsFetchedBackOrEmpty)
{
    // The lists come back as one string, unsplit, with white before black before keywords. Saving
    // takes them in another order: black, keywords, white.
    EXPECT_EQ(FPlatform.GetNameListMailFilterToKORV("li.wei@example.com"),
              "white@a.com;|black@b.com;|offer;");
    EXPECT_EQ(FService.LastRequest("getUserExtraInfo").Field("email_user"), "li.wei%40example.com");
    for (MorvekMode mode :
         {MorvekMode::Refuse, MorvekMode::Fail, MorvekMode::Malformed, MorvekMode::Truncated}) {
        // Failures give an empty string and no reason, so a caller cannot tell them from a reply
        // without lists.
        FService.SetMode("getUserExtraInfo", mode, "lists");
        EXPECT_EQ(FPlatform.GetNameListMailFilterToKORV("li.wei@example.com"), "");
    }
    FService.SetReply("getUserExtraInfo", R"({"result":true,"info":"w|b|k"})");
    EXPECT_EQ(FPlatform.GetNameListMailFilterToKORV("li.wei@example.com"), "w|b|k");
}

TEST_F(MorvekPlatformTest, ReTranslationPostsTheReasonAndReadsTheInfo)
{
    // A refusal is an ordinary false result here, with its text in the info. In both outcomes the
    // info is looked up as a message key first and kept as it is when there is none.
    struct Case
    {
        std::string Reply;
        bool Result;
        std::string Info;
    } cases[] = {
        {R"({"result":"1","info":"ReTranslationAccepted"})", true, "已提交重新翻译"},
        {R"({"result":1,"info":"排队中"})", true, "排队中"},
        {R"({"result":"0","info":"AccountNotOpened"})", false, "该邮箱尚未开通翻译服务"},
        {R"({"result":false,"info":"余额不足"})", false, "余额不足"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        FService.SetReply("reTranslation", c.Reply);
        std::string info;
        EXPECT_EQ(FPlatform.ReTranslation("li.wei@example.com", "uid-77", info, "4,译文 不通顺&错字"),
                  c.Result);
        EXPECT_EQ(info, c.Info);
    }
    const auto request = FService.LastRequest("reTranslation");
    // The action name ends with a space; it arrives as such.
    EXPECT_EQ(request.Path, "/KORV/mailOprAction!reTranslation.action ");
    EXPECT_EQ(request.Field("mail_uid"), "uid-77");
    EXPECT_EQ(request.Field("user_email"), "li.wei%40example.com");
    EXPECT_EQ(request.Field("retranslate_reason"), MorvekPercentEncode("4,译文 不通顺&错字"));
    // The comma after the reason number is encoded as well, so "4," arrives as "4%2C".
    EXPECT_EQ(request.Field("retranslate_reason").substr(0, 4), "4%2C");

    for (auto [mode, text] : {std::pair{MorvekMode::Fail, "Brisvale服务器连接失败，请稍后重试"},
                              std::pair{MorvekMode::Malformed, "服务器返回内容格式错误"},
                              std::pair{MorvekMode::Truncated, "服务器返回内容格式错误"}}) {
        FService.SetMode("reTranslation", mode);
        std::string info;
        // Unlike a refusal, a failed transport or unusable reply raises, and the text travels in
        // the exception instead of the info.
        try {
            FPlatform.ReTranslation("li.wei@example.com", "uid-77", info, "1");
            ADD_FAILURE() << "no error";
        } catch (const EMorvekError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST_F(MorvekPlatformTest, RegistrationTime)
{
    std::string error = "stale";
    const TDateTime time = FPlatform.GetUserRegistrTime("li.wei@example.com", "pop-pw", error);
    EXPECT_EQ(error, "");
    // The last part is milliseconds: 2021-03-04 05:06:07.089.
    EXPECT_EQ(DecodeDateTime(time), (TDateTimeParts{2021, 3, 4, 5, 6, 7, 89}));
    const auto request = FService.LastRequest("getUserRegistrTime");
    EXPECT_EQ(request.Field("user_email"), "li.wei@example.com");
    EXPECT_EQ(request.Field("user_password"), DesEncryptPassword("pop-pw", "Tk3$Lp9z"));

    FService.SetReply("getUserRegistrTime", R"({"result":"1","info":"2019-12-31"})");
    // A date without a time is accepted and leaves the time parts at zero.
    EXPECT_EQ(DecodeDateTime(FPlatform.GetUserRegistrTime("a@b.c", "p", error)),
              (TDateTimeParts{2019, 12, 31}));

    // Failures answer about now and say why.
    const TDateTime before = NowLocal();
    FService.SetReply("getUserRegistrTime", R"({"result":false,"info":"AccountNotOpened"})");
    TDateTime answered = FPlatform.GetUserRegistrTime("a@b.c", "p", error);
    EXPECT_EQ(error, "该邮箱尚未开通翻译服务");
    // The answer is the clock at the time of the call, so it can only be bounded from below.
    // Callers have to look at the error text, because the value alone looks like a real
    // registration time.
    EXPECT_GE(answered, before);
    FService.SetMode("getUserRegistrTime", MorvekMode::Malformed);
    answered = FPlatform.GetUserRegistrTime("a@b.c", "p", error);
    EXPECT_EQ(error, "平台服务器错误");
    EXPECT_GE(answered, before);
    FService.SetMode("getUserRegistrTime", MorvekMode::Fail);
    FPlatform.GetUserRegistrTime("a@b.c", "p", error);
    EXPECT_NE(error.find("500"), std::string::npos) << error;

    // A time that does not convert reaches the caller.
    FService.SetReply("getUserRegistrTime", R"({"result":true,"info":"2021-02-30"})");
    // This one has the right form but names a day that does not exist; the next is no date at all.
    // Both raise, instead of falling back to the current time as a refusal does.
    EXPECT_THROW(FPlatform.GetUserRegistrTime("a@b.c", "p", error), EQuendleError);
    FService.SetReply("getUserRegistrTime", R"({"result":true,"info":"yesterday"})");
    EXPECT_THROW(FPlatform.GetUserRegistrTime("a@b.c", "p", error), EQuendleError);
}

TEST_F(MorvekPlatformTest, APasswordEndingInNulIsRefusedBeforeAnythingIsSent)
{
    TMorvekMailServerInfo account = Account();
    // The explicit length keeps the NUL as a fourth character; built from the literal alone, the
    // string would end after abc.
    account.SmtpPassword = std::string("abc\0", 4);
    std::string error;
    EXPECT_THROW(FPlatform.SaveMailInfoToKORV(account, error), EQuendleError);
    // The exception alone would not show that the check comes before the request; the count of
    // zero does.
    EXPECT_EQ(FService.Count("saveUserMailInfo"), 0u);
}

TEST_F(MorvekPlatformTest, NeitherPasswordNorItsFormReachTheLog)
{
    // Created before the calls, so that what they log is captured.
    testsupport::TLogCapture logs;
    std::string error;
    FService.SetMode("saveUserMailInfo", MorvekMode::Malformed);
    FPlatform.SaveMailInfoToKORV(Account(), error);
    FService.SetMode("saveUserMailInfo", MorvekMode::Fail);
    FPlatform.SaveMailInfoToKORV(Account(), error);
    FPlatform.GetUserRegistrTime("li.wei@example.com", "s3cret!", error);
    const std::string log = logs.Text();
    // Shows that the failures were logged at all; in an empty log the searches below would pass
    // without meaning anything.
    EXPECT_NE(log.find("saveUserMailInfo"), std::string::npos) << log;
    const std::string form = DesEncryptPassword("s3cret!", "Tk3$Lp9z");
    // The leading 2 is cut off, so the hex digits are found even if they were logged without it.
    EXPECT_EQ(log.find(form.substr(1)), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret!"), std::string::npos) << log;
}

// A platform that quotes the password back in its refusal: the error text shows neither the
// password nor its enciphered form.
TEST_F(MorvekPlatformTest, EchoedPasswordStaysOutOfTheErrorText)
{
    const std::string form = DesEncryptPassword("s3cret!", "Tk3$Lp9z");
    const std::string echo = "wrong password s3cret! (" + form + ")";
    std::string error;
    FService.SetMode("saveUserMailInfo", MorvekMode::Refuse, echo);
    EXPECT_FALSE(FPlatform.SaveMailInfoToKORV(Account(), error));
    // Password and enciphered form, 7 and 17 characters long, both become six asterisks, so the
    // mask does not give away the length. The rest of the platform's text is kept.
    EXPECT_EQ(error, "wrong password ****** (******)");
    FService.SetMode("getUserRegistrTime", MorvekMode::Refuse, echo);
    FPlatform.GetUserRegistrTime("li.wei@example.com", "s3cret!", error);
    EXPECT_EQ(error, "wrong password ****** (******)");
}

TEST_F(MorvekPlatformTest, AStalledPlatformEndsWithinItsTimeout)
{
    TMorvekSettings settings = MorvekTestSettings(FService);
    // One second keeps the test short, and the number returns in the error text, which shows that
    // the setting was the limit applied.
    settings.StallTimeoutMs = 1'000;
    TMorvekPlatform platform(settings);
    FService.SetMode("saveUserMailInfo", MorvekMode::Stall);
    std::string error;
    EXPECT_FALSE(platform.SaveMailInfoToKORV(Account(), error));
    EXPECT_NE(error.find("No data for 1000 ms"), std::string::npos) << error;
    FService.SetMode("getUserExtraInfo", MorvekMode::Stall);
    // The stall ends this query too, but following its own rule it answers with an empty string
    // and no error.
    EXPECT_EQ(platform.GetNameListMailFilterToKORV("a@b.c"), "");
}
