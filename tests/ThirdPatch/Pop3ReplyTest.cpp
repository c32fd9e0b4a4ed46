/*
 * Checks the parts of the POP3 client that need no connection: reading and writing replies, the
 * SASL helpers and mechanisms, the masking of credentials, and the link between TLS mode and port.
 * Tests with many inputs run a table of cases through one function and name the failing row in the
 * message. The expected texts and modes are a contract, since the scripted session tests meet the
 * same replies, masks and TLS rules over a socket.
 */
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdPOP3.h"
#include "ThirdPatch/MailText.h"
#include "ThirdPatch/Sasl.h"
#include "ThirdPatch/SaslMechanisms.h"

#include <gtest/gtest.h>

#include <memory>

TEST(Pop3Reply, ParsesCodeTextAndEnhancedCode)
{
    struct Case
    {
        std::vector<std::string> Lines;
        std::string Code, Enhanced;
        std::vector<std::string> Text;
    };
    // Known codes are matched without regard to case and stored in upper case, so "[auth]" comes
    // back as "[AUTH]". A bare "+OK" gives one empty text line, not an empty list.
    const Case cases[] = {
        {{"+OK 2 320"}, "+OK", "", {"2 320"}},
        {{"+OK"}, "+OK", "", {""}},
        {{"-ERR [IN-USE] Mailbox locked by another session"},
         "-ERR",
         "[IN-USE]",
         {"Mailbox locked by another session"}},
        {{"-ERR [auth] Authentication failed."}, "-ERR", "[AUTH]", {"Authentication failed."}},
        {{"-ERR [SYS/TEMP/DISK] later"}, "-ERR", "[SYS/TEMP/DISK]", {"later"}},
        // Only known codes are taken out of the text; "+OK" keeps brackets as text.
        {{"-ERR [NOPE] no"}, "-ERR", "", {"[NOPE] no"}},
        {{"+OK [IN-USE] fine"}, "+OK", "", {"[IN-USE] fine"}},
        {{"+ dXNlcm5hbWU6"}, "+", "", {"dXNlcm5hbWU6"}},
        {{"+"}, "+", "", {""}},
        // No known code at all reads as a failure, the line kept as text.
        {{"* garbage"}, "-ERR", "", {"* garbage"}},
        // A code followed by "-" continues on the next line.
        {{"+OK-first", "+OK second"}, "+OK", "", {"first", "second"}},
    };
    for (const Case& c : cases) {
        TIdReplyPOP3 reply;
        reply.SetFormattedReply(c.Lines);
        EXPECT_EQ(reply.Code, c.Code) << c.Lines[0];
        EXPECT_EQ(reply.EnhancedCode(), c.Enhanced) << c.Lines[0];
        EXPECT_EQ(reply.Text, c.Text) << c.Lines[0];
    }
    // The "-" counts as a continuation mark only right after the code: "+OK-more" goes on, while
    // the "-" that opens "-ERR" does not make that line unfinished.
    EXPECT_FALSE(TIdReplyPOP3::IsLastLine("+OK-more"));
    EXPECT_TRUE(TIdReplyPOP3::IsLastLine("-ERR no"));
    EXPECT_TRUE(TIdReplyPOP3::IsLastLine("+OK"));
}

TEST(Pop3Reply, EnhancedCodeIsCheckedAndFormatted)
{
    TIdReplyPOP3 reply;
    reply.Code = TIdReplyPOP3::ERR;
    reply.Text = {"locked"};
    // Brackets are optional and case is ignored on input; "in-use" and "[LOGIN-DELAY]" both end up
    // bracketed and in upper case.
    reply.SetEnhancedCode("in-use");
    EXPECT_EQ(reply.EnhancedCode(), "[IN-USE]");
    EXPECT_EQ(reply.FormattedReply(), std::vector<std::string>{"-ERR [IN-USE] locked"});
    reply.SetEnhancedCode("[LOGIN-DELAY]");
    EXPECT_EQ(reply.EnhancedCode(), "[LOGIN-DELAY]");
    try {
        reply.SetEnhancedCode("BOGUS");
        FAIL() << "accepted an unknown code";
    } catch (const EIdPOP3ReplyInvalidEnhancedCode& error) {
        EXPECT_STREQ(error.what(), "Invalid Enhanced Code: BOGUS");
    }
    TIdReplyPOP3 multi;
    multi.Code = TIdReplyPOP3::OK;
    multi.Text = {"a", "b"};
    // Every line but the last gets "-" after the code, the form that IsLastLine reads as
    // unfinished.
    EXPECT_EQ(multi.FormattedReply(), (std::vector<std::string>{"+OK-a", "+OK b"}));
}

TEST(Sasl, CapabilityNamesAreParsedOnce)
{
    struct Case
    {
        std::vector<std::string> Lines;
        std::string Keyword;
        std::vector<std::string> Names;
    };
    // The keyword must be a whole word, so "SASLX" is skipped, but "=" may follow it as well as a
    // space. Names are upper-cased and a repeated one keeps its first place: "plain login" and
    // then "PLAIN" give PLAIN, LOGIN.
    const Case cases[] = {
        {{"AUTH=LOGIN PLAIN", "AUTH CRAM-MD5"}, "AUTH", {"LOGIN", "PLAIN", "CRAM-MD5"}},
        {{"SASL plain login", "USER", "SASL PLAIN"}, "SASL", {"PLAIN", "LOGIN"}},
        {{"SASLX PLAIN", "sasl  cram-md5 "}, "SASL", {"CRAM-MD5"}},
        {{"AUTH"}, "AUTH", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCapaReplyToList(c.Lines, c.Keyword), c.Names) << c.Lines[0];
}

TEST(Sasl, FreedMechanismLeavesEveryList)
{
    // The count covers the whole process, so it is compared with its value at the start and not
    // with zero.
    std::size_t before = TIdSASL::LiveCount();
    TIdSASLEntries first, second;
    auto plain = std::make_unique<TIdSASLPlain>();
    TIdSASLLogin login;
    first.Add(plain.get());
    first.Add(&login);
    second.Add(plain.get());
    EXPECT_EQ(TIdSASL::LiveCount(), before + 2);
    // The lists hold plain pointers and do not own the mechanisms. Destroying one must take it out
    // of both lists, or each would keep a dangling pointer.
    plain.reset();
    EXPECT_EQ(TIdSASL::LiveCount(), before + 1);
    ASSERT_EQ(first.Count(), 1u);
    EXPECT_EQ(first.Item(0), &login);
    EXPECT_EQ(second.Count(), 0u);
}

TEST(Sasl, MechanismResponses)
{
    TIdSASLPlain plain;
    plain.Username = "tim";
    plain.Password = "tanstaaftanstaaf";
    // The length is given because the text starts with a NUL, which would end a C string at once:
    // 1 + 3 + 1 + 16 = 21 bytes.
    EXPECT_EQ(plain.StartAuthenticate("", "h", "pop"), std::string("\0tim\0tanstaaftanstaaf", 21));
    // RFC 2195's own example.
    TIdSASLCRAMMD5 cram;
    cram.Username = "tim";
    cram.Password = "tanstaaftanstaaf";
    EXPECT_EQ(cram.StartAuthenticate("<1896.697170952@postoffice.reston.mci.net>", "h", "pop"),
              "tim b913a602c7eda7a495b4e6e7334d3890");
    EXPECT_EQ(SaslBase64Encode("tim b913a602c7eda7a495b4e6e7334d3890"),
              "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
    EXPECT_EQ(SaslBase64Decode("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
              "<1896.697170952@postoffice.reston.mci.net>");
    EXPECT_EQ(SaslBase64Decode("YQ=="), "a");
    EXPECT_EQ(SaslBase64Decode("YWI="), "ab");
    EXPECT_EQ(SaslBase64Decode(""), "");
}

TEST(Sasl, CredentialFormsAreMaskedWhereTheyStandAsWords)
{
    const std::vector<std::string> forms = SaslCredentialForms("tester", "p@ss word");
    struct Case
    {
        const char* Name;
        std::vector<std::string> Secrets;
        std::string Text, Masked;
    };
    // The mask is six asterisks whatever the length of the secret. A match needs a word boundary
    // on both sides, so the password "p" leaves the "p" inside "AccountNotOpened" alone.
    const Case cases[] = {
        {"plain and base64", forms, "bad p@ss word (cEBzcyB3b3Jk)", "bad ****** (******)"},
        {"the PLAIN message whole, not split by the password in it", forms, "AHRlc3RlcgBwQHNzIHdvcmQ= no",
         "****** no"},
        {"every occurrence", {"abc1"}, "abc1 and abc1", "****** and ******"},
        {"not inside a longer word", {"p"}, "AccountNotOpened p", "AccountNotOpened ******"},
        {"punctuation around it", {"s3cret!"}, "password=s3cret!.", "password=******."},
        {"no password, nothing masked", SaslCredentialForms("tester", ""), "tester", "tester"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mailtext::MaskSecrets(c.Text, c.Secrets), c.Masked) << c.Name;
}

TEST(ExplicitTLSClient, PortFollowsTheImplicitMode)
{
    TIdPOP3 pop3;
    EXPECT_EQ(pop3.Port, 110);
    try {
        pop3.SetUseTLS(utUseRequireTLS);
        FAIL() << "no TLS handler, yet accepted";
    } catch (const EIdTLSClientSSLIOHandlerRequred& error) {
        EXPECT_STREQ(error.what(), "SSL IOHandler is required for this setting");
    }
    pop3.SetTLSContext(std::make_shared<TTlsContext>());
    pop3.SetUseTLS(utUseImplicitTLS);
    // The port moves between 110 and 995 only while it holds the default of the mode being left;
    // 2110, set by hand below, survives each change.
    EXPECT_EQ(pop3.Port, 995);
    pop3.SetUseTLS(utNoTLSSupport);
    EXPECT_EQ(pop3.Port, 110);
    pop3.Port = 2110;
    pop3.SetUseTLS(utUseImplicitTLS);
    EXPECT_EQ(pop3.Port, 2110);
    pop3.SetUseTLS(utUseRequireTLS);
    EXPECT_EQ(pop3.Port, 2110);
    // Dropping the handler drops TLS.
    pop3.SetTLSContext(nullptr);
    EXPECT_EQ(pop3.UseTLS(), utNoTLSSupport);
    // While loading, the value is kept as given and checked at the end.
    pop3.BeginLoading();
    pop3.SetUseTLS(utUseRequireTLS);
    EXPECT_EQ(pop3.UseTLS(), utUseRequireTLS);
    pop3.Loaded();
    // Without a handler the loaded value falls back to no TLS, where SetUseTLS outside loading
    // throws.
    EXPECT_EQ(pop3.UseTLS(), utNoTLSSupport);

    // Implicit TLS is chosen only when the port equals the implicit one. Any other port, even
    // 1995, requires STLS instead.
    EXPECT_EQ(TIdExplicitTLSClient::TLSModeFor(false, 995, 995), utNoTLSSupport);
    EXPECT_EQ(TIdExplicitTLSClient::TLSModeFor(true, 995, 995), utUseImplicitTLS);
    EXPECT_EQ(TIdExplicitTLSClient::TLSModeFor(true, 110, 995), utUseRequireTLS);
    EXPECT_EQ(TIdExplicitTLSClient::TLSModeFor(true, 1995, 995), utUseRequireTLS);
}
