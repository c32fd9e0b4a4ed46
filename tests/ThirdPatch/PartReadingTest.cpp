/*
 * Feeds whole mails, given as strings, to the message reader and checks the parts that come out:
 * text or attachment, file name, parent, decoded content, and whether the bytes sit in memory or
 * on disk. Several tests also save the message and load the result again, so reader and writer are
 * held against each other. OnePartMail supplies the multipart envelope where a single part is
 * enough; nested and binary mails are written out in full. Some loads pass a chunk size, which
 * makes the input break at awkward places.
 */
#include "MailTestSupport.h"
#include "Support/TempDir.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using mailtest::LoadString;

// The part header is passed without a final line end, its lines joined by CRLF. With an empty
// header the first CRLF after "--p" is already the blank line that ends the headers, and the
// second becomes an empty line at the top of the body.
std::string OnePartMail(const std::string& aPartHeader, const std::string& aBody = "content")
{
    return "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"p\"\r\n\r\n--p\r\n" + aPartHeader +
           "\r\n\r\n" + aBody + "\r\n--p--\r\n";
}

struct TDecisionCase
{
    const char* Name;
    std::string Header;
    TIdMessagePartType Type;
    std::string FileName;
};

void PrintTo(const TDecisionCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Name;
}

class PartDecision : public ::testing::TestWithParam<TDecisionCase>
{
};

TEST_P(PartDecision, TextOrAttachment)
{
    TIdMessage msg;
    LoadString(msg, OnePartMail(GetParam().Header));
    // An ASSERT, because the lines below index part 0 and must not run without it.
    ASSERT_EQ(msg.MessageParts.Count(), 1u) << GetParam().Header;
    EXPECT_EQ(msg.MessageParts[0].PartType(), GetParam().Type) << GetParam().Header;
    EXPECT_EQ(msg.MessageParts[0].FileName, GetParam().FileName) << GetParam().Header;
}

// A disposition of attachment outweighs a text type, even with no name, while an inline text with
// a name stays text. A type that is not text is an attachment without any disposition. In
// WindowsPath the four backslashes of the literal are two in the mail and one once the quoted
// string is read, and only "x.png" remains of the path. Names in percent form and in a gb2312
// encoded word both arrive as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Headers, PartDecision,
    ::testing::Values(
        TDecisionCase{"TextPlain", "Content-Type: text/plain", mptText, ""},
        TDecisionCase{"HtmlAttachment", "Content-Type: text/html\r\nContent-Disposition: attachment",
                      mptAttachment, ""},
        TDecisionCase{"InlineNamedText",
                      "Content-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: inline", mptText,
                      "a.txt"},
        TDecisionCase{"NamedBinary", "Content-Type: application/octet-stream; name=\"b.bin\"", mptAttachment,
                      "b.bin"},
        TDecisionCase{
            "WindowsPath",
            "Content-Type: image/png\r\nContent-Disposition: attachment; filename=\"C:\\\\dir\\\\x.png\"",
            mptAttachment, "x.png"},
        TDecisionCase{"Rfc2231Name",
                      "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n "
                      "filename*=utf-8''%E4%B8%AD%E6%96%87.pdf",
                      mptAttachment, "中文.pdf"},
        TDecisionCase{"EncodedWordName", "Content-Type: application/pdf; name=\"=?gb2312?B?1tDOxA==?=.pdf\"",
                      mptAttachment, "中文.pdf"},
        TDecisionCase{"NoHeader", "", mptText, ""}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Each fold, whether it starts with a blank or a tab, is replaced by one blank, so "one", " two"
// and tab "three" become "one two three".
TEST(PartReading, FoldedPartHeaderJoinsWithSingleBlanks)
{
    TIdMessage msg;
    LoadString(msg, OnePartMail("Content-Type: text/plain\r\nX-Long: one\r\n two\r\n\tthree"));
    ASSERT_EQ(msg.MessageParts.Count(), 1u);
    EXPECT_EQ(msg.MessageParts[0].ExtraHeaders().Values("X-Long"), "one two three");
}

TEST(PartReading, AttachmentsCanBeKeptInMemory)
{
    TIdMessage msg;
    int asked = 0;
    // Setting the pointer tells the reader where to put the data. The hook adds the part to the
    // message's own collection, so the message owns it, and it runs before decoding, when only the
    // headers are known.
    msg.OnCreateAttachment = [&](TIdMessage& aMsg, const TIdHeaderList& aHeaders,
                                 TIdAttachment*& aAttachment) {
        ++asked;
        EXPECT_EQ(aHeaders.Values("Content-Transfer-Encoding"), "base64");
        aAttachment = &aMsg.MessageParts.Add<TIdAttachmentMemory>();
    };
    LoadString(msg,
               OnePartMail("Content-Type: application/x-y\r\nContent-Transfer-Encoding: base64", "aGVsbG8="));
    EXPECT_EQ(asked, 1);
    // Exactly one part shows that the reader used the hook's attachment and did not add a second
    // one.
    ASSERT_EQ(msg.MessageParts.Count(), 1u);
    auto* memory = dynamic_cast<TIdAttachmentMemory*>(&msg.MessageParts[0]);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->DataString(), "hello");
}

TEST(PartReading, ContentPropertiesOfReadParts)
{
    TIdMessage msg;
    // The four body bytes are the Big5 form of the two characters expected below, two bytes each;
    // reading turns them into UTF-8, where they take six.
    LoadString(msg, OnePartMail("Content-Type: text/html; charset=\"big5\"\r\nContent-ID: "
                                "<c1>\r\nContent-Location: http://x/y\r\n"
                                "Content-Description: desc\r\nContent-Transfer-Encoding: 8bit",
                                "\xA4\xA4\xA4\xE5"));
    ASSERT_EQ(msg.MessageParts.Count(), 1u);
    auto& text = dynamic_cast<TIdText&>(msg.MessageParts[0]);
    EXPECT_EQ(text.CharSet, "big5");
    EXPECT_EQ(text.Body.Lines(), (std::vector<std::string>{"中文"}));
    EXPECT_EQ(text.ContentID(), "<c1>");
    EXPECT_EQ(text.ContentLocation(), "http://x/y");
    EXPECT_EQ(text.ContentDescription(), "desc");
    EXPECT_EQ(text.ContentTransfer(), "8bit");
    // Every header of this part has a property of its own, so nothing is left among the extra
    // ones.
    EXPECT_TRUE(text.ExtraHeaders().Empty());
    msg.MessageParts.CountParts();
    // The part counts as related although it stands in a multipart/mixed mail; it carries a
    // Content-ID by which other content can refer to it.
    EXPECT_EQ(msg.MessageParts.RelatedPartCount(), 1);

    // Written back in its own charset, 8bit; a lone part with no preamble makes a single-part
    // message, whose part headers are the message's content headers.
    std::string saved = mailtest::Saved(msg);
    EXPECT_NE(saved.find("\xA4\xA4\xA4\xE5"), std::string::npos);
    EXPECT_TRUE(msg.IsMsgSinglePartMime);
    TIdMessage back;
    LoadString(back, saved);
    // Read again, the text is no longer a part: it lands in the message's Body, and the part's
    // type and charset become the message's.
    EXPECT_EQ(back.MessageParts.Count(), 0u);
    EXPECT_EQ(back.CharSet, "big5");
    EXPECT_EQ(back.ContentType(), "text/html");
    EXPECT_EQ(back.Body.Lines(), (std::vector<std::string>{"中文"}));
}

TEST(PartReading, LongChineseSubjectRoundTrip)
{
    TIdMessage msg;
    // Over forty characters of three UTF-8 bytes each are too much for one encoded word, so the
    // subject has to survive being split and joined.
    msg.Subject = "关于下周的订单和样品的运输安排以及付款方式的确认，请尽快回复我们，谢谢您的合作与支持";
    msg.From().SetName("王小明");
    msg.From().SetAddress("wang@example.cn");
    msg.Body.Add("正文");
    msg.CharSet = "utf-8";
    std::string saved = mailtest::Saved(msg);
    std::size_t header = saved.find("\r\n\r\n");
    // Only the text before the first blank line is checked, since the body may well hold 8-bit
    // UTF-8.
    for (char c : saved.substr(0, header))
        ASSERT_LT(static_cast<unsigned char>(c), 128u); // every header is 7-bit
    TIdMessage back;
    // The chunk size of 1 hands the mail over byte by byte, so line ends and encoded words are all
    // broken across reads.
    LoadString(back, saved, 1);
    EXPECT_EQ(back.Subject, msg.Subject);
    EXPECT_EQ(back.From().Name(), "王小明");
    EXPECT_EQ(back.Body.Lines(), (std::vector<std::string>{"正文"}));
}

} // namespace

namespace {

TEST(PartReading, MimeTextMessageWithoutPartsRoundTrips)
{
    TIdMessage msg;
    LoadString(msg, "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nSubject: "
                    "s\r\n\r\nhello\r\n世界\r\n");
    // The message counts as MIME although it has no parts; its text goes straight into Body.
    EXPECT_EQ(msg.Encoding(), meMIME);
    std::string saved = mailtest::Saved(msg);
    EXPECT_EQ(saved.find("--"), std::string::npos) << saved; // no boundary lines without parts
    TIdMessage back;
    LoadString(back, saved);
    EXPECT_EQ(back.Body.Lines(), (std::vector<std::string>{"hello", "世界"}));
    EXPECT_EQ(back.CharSet, "utf-8");
}

} // namespace

namespace {

TEST(PartReading, LastAttachmentOfANestedMultipartKeepsItsParent)
{
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                       "--m\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
                       "--r\r\nContent-Type: text/html\r\n\r\n<img src=cid:i>\r\n"
                       "--r\r\nContent-Type: image/png\r\nContent-ID: <i>\r\nContent-Transfer-Encoding: "
                       "base64\r\n\r\niVBO\r\n"
                       "--r--\r\n"
                       "--m\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: "
                       "base64\r\n\r\nJVBE\r\n"
                       "--m--\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    // The inner multipart is itself a part, at index 0, ahead of the html (1), the image (2) and
    // the pdf (3).
    ASSERT_EQ(msg.MessageParts.Count(), 4u);
    // ParentPart is an index into MessageParts, and -1 means the top level. The image's data ends
    // at the line that also closes its level, so a parent looked up only after that line would
    // come out as -1.
    EXPECT_EQ(msg.MessageParts[1].ParentPart, 0);
    EXPECT_EQ(msg.MessageParts[2].ParentPart, 0); // the image, read up to the closing boundary
    EXPECT_EQ(msg.MessageParts[3].ParentPart, -1);

    // Written back, the related level closes after the image and the pdf sits beside it.
    TIdMessage back;
    LoadString(back, mailtest::Saved(msg));
    ASSERT_EQ(back.MessageParts.Count(), 4u);
    // Equal parent indexes alone prove the same nesting, because the parts also come back in the
    // same order.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(back.MessageParts[i].ParentPart, msg.MessageParts[i].ParentPart) << i;
}

} // namespace

namespace {

TEST(PartReading, BinaryPartsKeepTheirLineEnds)
{
    // Mixes a lone LF, a CRLF, a lone CR and two final LFs; handling the data as lines would
    // change at least one of them.
    std::string data = "a\nb\r\nc\rd\n\n";
    // The CRLF in front of the closing boundary belongs to the boundary and not to the data, so
    // the result must end in the two LFs.
    std::string mail =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\n"
        "--x\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        data + "\r\n--x--\r\n";
    // Chunk 1 splits each CRLF and the boundary between reads, while 65536 delivers the whole mail
    // at once; both must give the same bytes.
    for (std::size_t chunk : {std::size_t(1), std::size_t(65536)}) {
        TIdMessage msg;
        LoadString(msg, mail, chunk);
        ASSERT_EQ(msg.MessageParts.Count(), 1u);
        std::ostringstream out;
        dynamic_cast<TIdAttachment&>(msg.MessageParts[0]).SaveToStream(out);
        EXPECT_EQ(out.str(), data) << chunk;
    }
}

} // namespace

namespace {

std::size_t FilesIn(const std::filesystem::path& aFolder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(aFolder))
        ++count;
    return count;
}

TEST(PartReading, SmallAttachmentsStayInMemoryUntilAPathIsAsked)
{
    testsupport::TempDir dir;
    TIdMessage msg;
    msg.AttachmentTempDirectory = dir.Path().string();
    // Has to be set before loading, as the choice is made while a part is read: "small" has 5
    // bytes and is held, the other text has 26 and goes to a file. That explains the single file
    // counted below.
    msg.Limits.MaxAttachmentBytesHeld = 10;
    LoadString(msg, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"p\"\r\n\r\n"
                    "--p\r\nContent-Type: application/x\r\n\r\nsmall\r\n"
                    "--p\r\nContent-Type: application/x\r\n\r\nthis one is past the limit\r\n--p--\r\n");
    ASSERT_EQ(msg.MessageParts.Count(), 2u);
    auto& small = dynamic_cast<TIdAttachmentFile&>(msg.MessageParts[0]);
    auto& big = dynamic_cast<TIdAttachmentFile&>(msg.MessageParts[1]);
    EXPECT_TRUE(small.HeldInMemory());
    EXPECT_FALSE(big.HeldInMemory());
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
    std::ostringstream data;
    small.SaveToStream(data);
    EXPECT_EQ(data.str(), "small");
    EXPECT_EQ(mailtest::ReadFile(big.StoredPathName()), "this one is past the limit");

    // Asked for its path, the held part gets its temporary file; moved, a held part is written there.
    std::filesystem::path path = small.StoredPathName();
    EXPECT_EQ(mailtest::ReadFile(path), "small");
    EXPECT_EQ(FilesIn(dir.Path()), 2u);
    // Loading into the same message drops its old parts, and their temporary files with them. The
    // references small and big are invalid from here on.
    LoadString(msg, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"p\"\r\n\r\n"
                    "--p\r\nContent-Type: application/x\r\n\r\nheld\r\n--p--\r\n");
    // Zero shows two things: the earlier files are gone, and the new 4-byte part is held without
    // one.
    EXPECT_EQ(FilesIn(dir.Path()), 0u);
    auto& held = dynamic_cast<TIdAttachmentFile&>(msg.MessageParts[0]);
    ASSERT_TRUE(held.HeldInMemory());
    ASSERT_TRUE(held.MoveToFile(dir / "moved.bin"));
    EXPECT_EQ(mailtest::ReadFile(dir / "moved.bin"), "held");
}

} // namespace
