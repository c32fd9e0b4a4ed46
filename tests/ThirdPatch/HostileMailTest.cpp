// Hostile mail must finish with bounded work and leave a warning instead of crashing or hanging.
#include "MailTestSupport.h"
#include "ThirdPatch/Codecs.h"
#include "ThirdPatch/IdMessage.h"

#include <gtest/gtest.h>

namespace {

using mailtest::LoadString;

using enum TIdMessageWarningCode;

// Builds aLevels multiparts inside an outer one, each announcing the boundary of the next, with
// one text part at the bottom. The end lines run from the inside out. For aLevels = 1 the
// boundaries are b0 and b1, and the text stands under b1. With more levels "--b1" is also the
// beginning of "--b10", so a parser has to compare the whole boundary line and not just its start.
std::string NestedMultiparts(int aLevels)
{
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    for (int i = 0; i < aLevels; ++i)
        mail += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
                std::to_string(i + 1) + "\"\r\n\r\n";
    mail += "--b" + std::to_string(aLevels) + "\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n";
    for (int i = aLevels; i >= 0; --i)
        mail += "--b" + std::to_string(i) + "--\r\n";
    return mail;
}

TEST(HostileMail, DeepNestingStopsAtTheDepthLimit)
{
    TIdMessage msg;
    LoadString(msg, NestedMultiparts(5000));
    EXPECT_TRUE(msg.HasWarning(NestingTooDeep));
    EXPECT_LE(msg.MessageParts.Count(), 102u);
    // Nothing is lost: the innermost text is still in the message.
    std::string all;
    // The parts form one flat list that also holds multipart containers, so the cast picks out
    // those that carry text.
    for (std::size_t i = 0; i < msg.MessageParts.Count(); ++i)
        if (auto text = dynamic_cast<TIdText*>(&msg.MessageParts[i]))
            all += text->Body.Text();
    EXPECT_NE(all.find("innermost"), std::string::npos);
}

TEST(HostileMail, HugeHeaderLine)
{
    std::string mail = "Subject: " + std::string(20 * 1024 * 1024, 'a') + "\r\nFrom: a@b.c\r\n\r\nbody\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    EXPECT_TRUE(msg.HasWarning(HeaderLineTooLong));
    // The parsed value is cut exactly at the limit, and the From line behind it must still be read
    // as a header of its own.
    EXPECT_EQ(msg.Subject.size(), msg.Limits.MaxHeaderLineLength);
    EXPECT_EQ(msg.From().Address(), "a@b.c");
    EXPECT_EQ(msg.Body.Lines(), (std::vector<std::string>{"body"}));
    EXPECT_EQ(msg.Headers.Values("Subject").size(), 20u * 1024 * 1024); // the raw header is kept
}

TEST(HostileMail, HugeHeaderLineInAPart)
{
    // Content-Type stands after the oversized line, so the part is recognised as text only if
    // reading goes on properly behind it. Parts report this with a warning code of their own.
    std::string mail =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nX-Junk: " +
        std::string(20 * 1024 * 1024, 'j') + "\r\nContent-Type: text/plain\r\n\r\nok\r\n--b--\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    EXPECT_TRUE(msg.HasWarning(PartHeaderLineTooLong));
    ASSERT_EQ(msg.MessageParts.Count(), 1u);
    EXPECT_EQ(dynamic_cast<TIdText&>(msg.MessageParts[0]).Body.Lines(), (std::vector<std::string>{"ok"}));
}

TEST(HostileMail, ManyEncodedWordsInTheSubject)
{
    std::string word = "=?utf-8?B?" + TIdEncoderMIME::EncodeBytes("中") + "?=";
    std::string subject;
    // Folds and plain blanks alternate between the words, starting with a fold right after the
    // colon. Both must vanish in decoding, so the subject starts with three characters of 3 bytes
    // each and nothing between them.
    for (int i = 0; i < 200000; ++i)
        subject += (i % 2 ? " " : "\r\n ") + word;
    std::string mail = "Subject:" + subject + "\r\n\r\nbody\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    EXPECT_TRUE(msg.HasWarning(TooManyEncodedWords));
    EXPECT_EQ(msg.Subject.substr(0, 9), "中中中");
    EXPECT_LE(msg.Subject.size(), msg.Limits.MaxHeaderLineLength);
}

TEST(HostileMail, ManySiblingParts)
{
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"s\"\r\n\r\n";
    for (int i = 0; i < 100000; ++i)
        mail += "--s\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
    mail += "--s--\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    EXPECT_TRUE(msg.HasWarning(TooManyParts));
    // The first 1000 parts are split off one by one, and everything behind them lands in one more
    // at index 1000. An assertion is used because the next line takes that index.
    ASSERT_EQ(msg.MessageParts.Count(), 1001u);
    auto& rest = dynamic_cast<TIdText&>(msg.MessageParts[1000]);
    EXPECT_NE(rest.Body.Text().find("part 99999"), std::string::npos); // kept, unsplit
}

TEST(HostileMail, UnclosedInnerLevelEndsAtTheOuterBoundary)
{
    // The inner multipart never gets its "--inner--" line. The line "--outer" must therefore end
    // both the inner text and the inner level.
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                       "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
                       "--inner\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
                       "--outer\r\nContent-Type: text/plain\r\n\r\nouter text\r\n--outer--\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    // Index 0 is the multipart/alternative container, followed by the two texts.
    ASSERT_EQ(msg.MessageParts.Count(), 3u);
    EXPECT_EQ(dynamic_cast<TIdText&>(msg.MessageParts[1]).Body.Lines(),
              (std::vector<std::string>{"inner text"}));
    EXPECT_EQ(dynamic_cast<TIdText&>(msg.MessageParts[2]).Body.Lines(),
              (std::vector<std::string>{"outer text"}));
    // -1 marks a part at the top level, so the outer text was not attached to the unclosed inner
    // multipart.
    EXPECT_EQ(msg.MessageParts[2].ParentPart, -1);
    EXPECT_TRUE(msg.HasWarning(UnclosedMultipart));
}

TEST(HostileMail, HugeTextLineIsCutIntoLinesAndKeptWhole)
{
    // With a limit of 1 MiB this gives five full lines and a sixth of 17 characters.
    const std::size_t size = 5 * 1024 * 1024 + 17;
    const std::string text(size, 't');
    // The same text once inside a multipart and once as a plain body, since the two end up in
    // different places: a TIdText part or the message itself.
    const std::string parts[] = {
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
        "text/plain\r\n\r\n" +
            text + "\r\n--b--\r\n",
        "Subject: plain\r\n\r\n" + text + "\r\n"};
    for (const std::string& mail : parts) {
        TIdMessage msg;
        // Limits belong to the message and have to be set before loading, because the lines are
        // cut while the mail is read.
        msg.Limits.MaxTextLineLength = 1024 * 1024;
        LoadString(msg, mail);
        EXPECT_TRUE(msg.HasWarning(TextLineCut));
        const TIdStringList& body =
            msg.MessageParts.Count() > 0 ? dynamic_cast<TIdText&>(msg.MessageParts[0]).Body : msg.Body;
        ASSERT_EQ(body.Count(), 6u);
        for (const auto& line : body.Lines())
            EXPECT_LE(line.size(), 1024u * 1024);
        // The bytes as read are whole.
        const std::string& bytes = msg.MessageParts.Count() > 0
                                       ? dynamic_cast<TIdText&>(msg.MessageParts[0]).DecodedBytes
                                       : msg.DecodedBody;
        // Only the first size bytes are compared, so a line end behind the text does not matter.
        EXPECT_EQ(bytes.substr(0, size), text);
    }
}

TEST(HostileMail, UndecodedBodyKeepsLongLinesWhole)
{
    TIdMessage msg;
    // Without decoding, the line limit does not apply: 25 characters stay one entry although the
    // limit is 10.
    msg.NoDecode = true;
    msg.Limits.MaxTextLineLength = 10;
    LoadString(msg, "Subject: raw\r\n\r\n" + std::string(25, 'r') + "\r\nshort\r\n");
    EXPECT_EQ(msg.Body.Lines(), (std::vector<std::string>{std::string(25, 'r'), "short"}));
}

TEST(HostileMail, HugeBase64AndQuotedPrintableLinesDecodeWhole)
{
    // The length is divisible by 3, so the Base64 form is a single line of 4194304 characters
    // without padding.
    std::string data(3 * 1024 * 1024, 'q');
    std::string mail =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: application/x\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        TIdEncoderMIME::EncodeBytes(data) +
        "\r\n--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + data +
        " =\r\nend\r\n--b--\r\n";
    TIdMessage msg;
    // The handler adds the attachment to the message itself and hands back a pointer to it. The
    // count of 2 below shows that it is not added a second time. Keeping it in memory lets the
    // test compare its bytes.
    msg.OnCreateAttachment = [](TIdMessage& aMsg, const TIdHeaderList&, TIdAttachment*& aAttachment) {
        aAttachment = &aMsg.MessageParts.Add<TIdAttachmentMemory>();
    };
    LoadString(msg, mail);
    ASSERT_EQ(msg.MessageParts.Count(), 2u);
    EXPECT_EQ(dynamic_cast<TIdAttachmentMemory&>(msg.MessageParts[0]).DataString(), data);
    // The blank before the soft "=" is data and stays, which gives " end". DecodedBytes is
    // compared because Body may hold a long line in pieces.
    EXPECT_EQ(dynamic_cast<TIdText&>(msg.MessageParts[1]).DecodedBytes, data + " end");
}

TEST(HostileMail, GarbageNeverFails)
{
    // The inputs cover empty mail, a header without a name, an empty boundary, a part that ends
    // right after its boundary line, invalid Base64 and malformed words, addresses and dates.
    const char* inputs[] = {
        "",
        "\r\n",
        ":\r\n\r\n",
        "Content-Type: multipart/mixed; boundary=\r\nMIME-Version: 1.0\r\n\r\n--\r\n--\r\n",
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\n",
        "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!!\r\n=\r\n",
        "Subject: =?utf-8?B?=?=?=?=\r\nFrom: <<<@@@>>>\r\nTo: \"\"\"(((\r\nDate: 99 Foo 99999\r\n\r\n"};
    for (const char* input : inputs) {
        // A new message for each input, so that nothing left by one can affect the next. Only the
        // absence of exceptions is checked, not what was parsed.
        TIdMessage msg;
        EXPECT_NO_THROW(LoadString(msg, input)) << input;
    }
}

} // namespace
