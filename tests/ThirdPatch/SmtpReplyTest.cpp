// SMTP reply parsing, enhanced status codes and the DATA writer.
#include "Platform/StreamIO.h"
#include "Platform/TlsContext.h"
#include "ThirdPatch/IdSMTP.h"
#include "ThirdPatch/SmtpDataWriter.h"

#include <gtest/gtest.h>

// The table checks that IsValidReplyCode and SetReplyAsStr agree on each string: what the first
// accepts the second stores, and what it refuses makes the second throw. The statements after the
// loop share one object, so their order matters.
TEST(SmtpEnhancedCode, ReadAndWrite)
{
    struct Case
    {
        const char* value;
        bool valid;
        const char* asStr;
    };
    // Classes 2, 4 and 5 pass and 3 does not. "4.4.100" shows that a part may have three digits,
    // "5.1234.1" that it may not have four.
    const Case cases[] = {
        {"2.1.5", true, "2.1.5"},     {"5.7.8 rest of the text", true, "5.7.8"},
        {"4.4.100", true, "4.4.100"}, {"5.1234.1", false, ""},
        {"3.1.1", false, ""},         {"2.1", false, ""},
        {"2.a.1", false, ""},         {"25.1.1", false, ""},
        {"250", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TIdSMTPEnhancedCode::IsValidReplyCode(c.value), c.valid);
        TIdSMTPEnhancedCode code;
        if (c.valid) {
            code.SetReplyAsStr(c.value);
            EXPECT_TRUE(code.Available());
            EXPECT_EQ(code.ReplyAsStr(), c.asStr);
        } else {
            EXPECT_THROW(code.SetReplyAsStr(c.value), EIdSMTPReplyInvalidReplyString);
        }
    }
    TIdSMTPEnhancedCode code;
    EXPECT_EQ(code.ReplyAsStr(), "");
    code.SetReplyAsStr("5.7.1");
    // An empty string is no error: it clears the code, and making the code available again gives
    // "2.0.0", not the earlier "5.7.1".
    code.SetReplyAsStr("");
    EXPECT_FALSE(code.Available());
    code.SetAvailable(true);
    EXPECT_EQ(code.ReplyAsStr(), "2.0.0");
    EXPECT_THROW(code.SetStatusClass(3), EIdSMTPReplyInvalidClass);
    code.SetStatusClass(4);
    // The field takes any number; ReplyAsStr cuts it to three digits, so 1234 comes out as "123".
    code.Subject = 1234;
    EXPECT_EQ(code.ReplyAsStr(), "4.123.0");
}

TEST(SmtpReply, ParseAndFormat)
{
    struct Case
    {
        std::vector<std::string> lines;
        int code;
        std::vector<std::string> text;
        const char* enhanced;
    };
    // The enhanced code is taken off each line's text and kept once. A bare "220" still gives one
    // text line, an empty one, and "9.9.9" stays in the text because 9 is no valid class.
    const Case cases[] = {
        {{"250 2.1.5 Ok"}, 250, {"Ok"}, "2.1.5"},
        {{"250-mx.example.org", "250-PIPELINING", "250 AUTH LOGIN PLAIN"},
         250,
         {"mx.example.org", "PIPELINING", "AUTH LOGIN PLAIN"},
         ""},
        {{"550-5.1.1 first", "550 5.1.1 second"}, 550, {"first", "second"}, "5.1.1"},
        {{"354 End data with <CR><LF>.<CR><LF>"}, 354, {"End data with <CR><LF>.<CR><LF>"}, ""},
        {{"220"}, 220, {""}, ""},
        {{"250 2.0.0"}, 250, {"2.0.0"}, ""}, // a code needs a blank after it
        {{"535 9.9.9 not a code"}, 535, {"9.9.9 not a code"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        TIdReplySMTP reply;
        reply.SetFormattedReply(c.lines);
        EXPECT_EQ(reply.Code, c.code);
        EXPECT_EQ(reply.Text, c.text);
        EXPECT_EQ(reply.EnhancedCode.ReplyAsStr(), c.enhanced);
    }
    TIdReplySMTP reply;
    reply.SetFormattedReply({"550-5.1.1 first", "550 5.1.1 second"});
    // Formatting puts the enhanced code back on each line, with "-" after the reply code on all
    // but the last.
    EXPECT_EQ(reply.FormattedReply(), (std::vector<std::string>{"550-5.1.1 first", "550 5.1.1 second"}));
    EXPECT_EQ(reply.TextString(), "first\nsecond");
    EXPECT_FALSE(TIdReplySMTP::IsLastLine("250-more"));
    EXPECT_TRUE(TIdReplySMTP::IsLastLine("250 done"));
    EXPECT_TRUE(TIdReplySMTP::IsLastLine("250"));
}

namespace {

// The writer's output for aInput given whole, and given one byte at a time.
std::pair<std::string, std::string> WriteBothWays(const std::string& aInput)
{
    // Each writer has its own sink, so the two results are independent. Fed byte by byte, the
    // writer must remember between calls whether it is at a line start, after a CR or inside a
    // dropped field.
    TStringByteWriter whole, bytewise;
    TSmtpDataWriter a(whole);
    a.Write(aInput);
    a.Finish();
    TSmtpDataWriter b(bytewise);
    for (char ch : aInput)
        b.Write(std::string_view(&ch, 1));
    b.Finish();
    return {whole.Data(), bytewise.Data()};
}

} // namespace

TEST(SmtpDataWriter, LineEndsDotsAndBlindCopies)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::string output;
    };
    // A dot is doubled only at a line start: "..two" becomes "...two", "mid.dle" stays. An open
    // last line is closed before the final ".". Blind copy fields match in any case, even with a
    // blank before the colon, but only up to the first empty line.
    const Case cases[] = {
        {"plain", "Subject: x\r\n\r\nbody\r\n", "Subject: x\r\n\r\nbody\r\n.\r\n"},
        {"open last line", "Subject: x\r\n\r\nbody", "Subject: x\r\n\r\nbody\r\n.\r\n"},
        {"dots at line starts", "S: x\r\n\r\n.\r\n..two\r\nmid.dle\r\n.",
         "S: x\r\n\r\n..\r\n...two\r\nmid.dle\r\n..\r\n.\r\n"},
        // A lone LF or CR never reaches the server: "\n.\n" must not end the data early.
        {"lone line ends", "S: x\n\nline\n.\nnext\rlast\r",
         "S: x\r\n\r\nline\r\n..\r\nnext\r\nlast\r\n.\r\n"},
        {"Bcc with continuation",
         "From: a\r\nBcc: b@x,\r\n\tc@x\r\nBCC : d@x\r\nResent-Bcc: e@x\r\nTo: f\r\n\r\nBcc: in the body "
         "stays\r\n",
         "From: a\r\nTo: f\r\n\r\nBcc: in the body stays\r\n.\r\n"},
        {"continuation of a kept field", "Subject: a\r\n b\r\nBcc: x\r\n\r\n",
         "Subject: a\r\n b\r\n\r\n.\r\n"},
        {"empty", "", ".\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [whole, bytewise] = WriteBothWays(c.input);
        EXPECT_EQ(whole, c.output);
        EXPECT_EQ(bytewise, c.output);
    }
}

TEST(SmtpDataWriter, LargeDataGoesOutInBlocks)
{
    class TCounting : public IByteWriter
    {
    public:
        void Write(std::string_view aBytes) override
        {
            ++Writes;
            Bytes += aBytes.size();
        }
        std::size_t Writes = 0, Bytes = 0;
    } sink;
    TSmtpDataWriter writer(sink);
    writer.Write("Subject: big\r\n\r\n");
    const std::string line(76, 'A');
    for (int i = 0; i < 100000; ++i)
        writer.Write(line + "\r\n");
    writer.Finish();
    EXPECT_EQ(sink.Bytes, 16u + 100000u * 78u + 3u);
    EXPECT_LT(sink.Writes, 200u);
}

TEST(SmtpSettings, TlsModeEhloAndPipelineRules)
{
    TIdSMTP smtp;
    EXPECT_EQ(smtp.Port, 25);
    EXPECT_TRUE(smtp.UseEhlo());
    EXPECT_FALSE(smtp.PipeLine());
    EXPECT_EQ(smtp.AuthType, satDefault);
    EXPECT_THROW(smtp.SetUseTLS(utUseRequireTLS), EIdTLSClientSSLIOHandlerRequred);
    // A mode that needs TLS is refused until a context is set, as the throw above shows.
    smtp.SetTLSContext(std::make_shared<TTlsContext>());
    smtp.SetUseTLS(utUseImplicitTLS);
    EXPECT_EQ(smtp.Port, 465);
    smtp.SetUseTLS(utUseRequireTLS);
    EXPECT_EQ(smtp.Port, 25);

    smtp.SetUseEhlo(false);
    smtp.SetPipeLine(true); // pipelining needs EHLO, so it turns it back on
    EXPECT_TRUE(smtp.UseEhlo());
    smtp.AuthType = satSASL;
    // Turning EHLO off takes along what depends on it: pipelining stops, SASL falls back to
    // satDefault and the required TLS mode is gone.
    smtp.SetUseEhlo(false);
    EXPECT_FALSE(smtp.PipeLine());
    EXPECT_EQ(smtp.AuthType, satDefault);
    EXPECT_EQ(smtp.UseTLS(), utNoTLSSupport);
    smtp.SetUseTLS(utUseExplicitTLS);
    EXPECT_TRUE(smtp.UseEhlo());
}
