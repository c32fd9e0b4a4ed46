/*
 * Reads and writes messages through TIdMessageClient and checks each direction against sample
 * mails or against the other. Two text forms matter: the stored form of files, streams and
 * LoadString, where lines are taken literally, and the connection form, where a leading dot is
 * doubled and a lone "." ends a message. Round-trip tests save a message, load the result into a
 * second one and compare text lines, attachment bytes and part order. Parameterized suites repeat
 * the same checks for several read sizes and transfer encodings, and the last tests cover damaged
 * input, progress events and digests.
 */
#include "ThirdPatch/MessageClient.h"

#include "MailTestSupport.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"
#include "ThirdPatch/Codecs.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdException.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageCoder.h"

#include <gtest/gtest.h>

namespace {

using mailtest::DataFile;
using mailtest::LoadString;
using mailtest::ReadFile;
using mailtest::Saved;

// The cast is to a reference, so a part that is no attachment throws std::bad_cast and fails the
// test instead of passing as empty data.
std::string AttachmentData(TIdMessagePart& aPart)
{
    auto& attachment = dynamic_cast<TIdAttachment&>(aPart);
    std::ostringstream out;
    attachment.SaveToStream(out);
    return out.str();
}

// The same file read whole, one byte at a time and in small pieces gives the same message.
class ChunkSizes : public ::testing::TestWithParam<std::size_t>
{
};

// The parts form a flat list in the order they appear in the mail, and a nested multipart takes an
// entry of its own. Here entry 0 is the multipart/alternative, entries 1 and 2 name it through
// ParentPart 0, and the PDF at entry 3 is back at the top level with -1.
TEST_P(ChunkSizes, MultipartMail)
{
    TIdMessage msg;
    LoadString(msg, ReadFile(DataFile("multipart_mixed.eml")), GetParam());
    EXPECT_EQ(msg.Subject, "关于订单 12345");
    EXPECT_EQ(msg.From().Name(), "王小明");
    EXPECT_EQ(msg.Recipients.EMailAddresses(), "\"Smith, John\" <john@example.com>, buyer@example.org");
    EXPECT_EQ(msg.CCList[0].Name(), "李四");
    EXPECT_EQ(msg.Priority, mpLowest);
    EXPECT_EQ(msg.ReceiptRecipient.Address(), "sales@example.cn");
    EXPECT_EQ(msg.Encoding(), meMIME);
    EXPECT_EQ(msg.ContentType(), "multipart/mixed");
    // Text before the first boundary is kept as the message body and is not counted as a part.
    EXPECT_EQ(msg.Body.Text(), "This is a multi-part message in MIME format.\r\n");
    ASSERT_EQ(msg.MessageParts.Count(), 5u);

    auto& alternative = dynamic_cast<TIdText&>(msg.MessageParts[0]);
    EXPECT_EQ(alternative.ContentType(), "multipart/alternative");
    EXPECT_EQ(alternative.ParentPart, -1);

    auto& plain = dynamic_cast<TIdText&>(msg.MessageParts[1]);
    EXPECT_EQ(plain.ContentType(), "text/plain");
    EXPECT_EQ(plain.CharSet, "utf-8");
    EXPECT_EQ(plain.ParentPart, 0);
    EXPECT_EQ(plain.Body.Text(), "你好 John,\r\n.a line that begins with a dot\r\nsoft break\r\n");

    auto& html = dynamic_cast<TIdText&>(msg.MessageParts[2]);
    EXPECT_EQ(html.ContentType(), "text/html");
    EXPECT_EQ(html.ParentPart, 0);
    EXPECT_EQ(html.Body.Text(), "<p>你好</p>\r\n"); // gb2312 read into text
    // A part header without a property of its own must stay reachable through ExtraHeaders.
    EXPECT_EQ(html.ExtraHeaders().Values("X-Morvek-NeedTranslate"), "1");

    TIdMessagePart& pdf = msg.MessageParts[3]; // boundary lines in another letter case still count
    EXPECT_EQ(pdf.PartType(), mptAttachment);
    EXPECT_EQ(pdf.FileName, "报价单.pdf");
    EXPECT_EQ(pdf.ContentType(), "application/pdf");
    EXPECT_EQ(pdf.ParentPart, -1);
    std::string expected;
    // Every byte value occurs four times, 1024 bytes in all, so a decoder that changes or drops a
    // particular value is noticed.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i)
            expected += static_cast<char>(i);
    EXPECT_EQ(AttachmentData(pdf), expected);

    TIdMessagePart& image = msg.MessageParts[4];
    EXPECT_EQ(image.FileName, "passwd"); // one safe path component
    EXPECT_EQ(image.ContentID(), "<img1@example.cn>");
    EXPECT_EQ(image.ContentDisposition(), "inline");
    EXPECT_TRUE(msg.Warnings.empty());
}

// Loads the sample, saves it and loads the saved text again. Comparing the two loaded messages
// instead of the two texts leaves the writer free to choose its own boundaries and header layout.
TEST_P(ChunkSizes, StoredFormRoundTrip)
{
    TIdMessage msg;
    LoadString(msg, ReadFile(DataFile("multipart_mixed.eml")), GetParam());
    std::string saved = Saved(msg);
    TIdMessage back;
    LoadString(back, saved, GetParam());
    EXPECT_EQ(back.Subject, msg.Subject);
    // The loop indexes both lists with the same i, so a difference in count has to end the test
    // here.
    ASSERT_EQ(back.MessageParts.Count(), msg.MessageParts.Count());
    for (std::size_t i = 0; i < msg.MessageParts.Count(); ++i) {
        TIdMessagePart& a = msg.MessageParts[i];
        TIdMessagePart& b = back.MessageParts[i];
        EXPECT_EQ(a.ContentType(), b.ContentType()) << i;
        EXPECT_EQ(a.FileName, b.FileName) << i;
        // ParentPart is an index into the list, so equal values show that both the nesting and the
        // order of the parts survived.
        EXPECT_EQ(a.ParentPart, b.ParentPart) << i;
        // Multipart containers are TIdText as well, as entry 0 of the sample shows, and take the
        // text branch. Attachments are compared byte by byte after decoding.
        if (a.PartType() == mptText)
            EXPECT_EQ(dynamic_cast<TIdText&>(a).Body.Lines(), dynamic_cast<TIdText&>(b).Body.Lines()) << i;
        else
            EXPECT_EQ(AttachmentData(a), AttachmentData(b)) << i;
    }
    EXPECT_EQ(back.MessageParts[2].ExtraHeaders().Values("X-Morvek-NeedTranslate"), "1");
}

// A size of 1 separates each CR from its LF and splits multi-byte characters and boundary lines
// between reads; 7 makes the cuts fall at shifting places; 65536 is also the default of
// LoadString. The tests get names such as Chunk7.
INSTANTIATE_TEST_SUITE_P(Reads, ChunkSizes,
                         ::testing::Values(std::size_t(1), std::size_t(7), std::size_t(65536)),
                         [](const auto& aInfo) { return "Chunk" + std::to_string(aInfo.param); });

// The uuencoded block is lifted out of the plain body and becomes an attachment part. The body
// keeps just the lines around it, with neither the begin nor the end line.
TEST(MessageClient, PlainBodyWithUuencodedFile)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("plain_uue.eml"));
    EXPECT_EQ(msg.Encoding(), mePlainText);
    ASSERT_EQ(msg.MessageParts.Count(), 1u);
    EXPECT_EQ(msg.MessageParts[0].FileName, "notes.txt");
    EXPECT_EQ(msg.MessageParts[0].ContentTransfer(), "UUE");
    std::string data;
    // 5 times 22 characters make 110 bytes, more than one uuencoded line can hold, so the decoder
    // has to join several lines.
    for (int i = 0; i < 5; ++i)
        data += "hello uuencoded world\n";
    EXPECT_EQ(AttachmentData(msg.MessageParts[0]), data);
    EXPECT_EQ(msg.Body.Lines(), (std::vector<std::string>{"See the file below.", "Thanks."}));
}

// Text that is the whole message goes into Body and leaves the part list empty, while an
// attachment that is the whole message becomes one part.
TEST(MessageClient, SinglePartBodies)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("single_base64_gbk.eml"));
    EXPECT_EQ(msg.Subject, "测试");
    EXPECT_TRUE(msg.IsMsgSinglePartMime);
    EXPECT_EQ(msg.MessageParts.Count(), 0u);
    EXPECT_EQ(msg.Body.Lines(), (std::vector<std::string>{"第一行", "第二行"}));

    TIdMessage attachment;
    attachment.LoadFromFile(DataFile("single_attachment.eml"));
    ASSERT_EQ(attachment.MessageParts.Count(), 1u);
    EXPECT_EQ(attachment.MessageParts[0].FileName, "data.bin");
    // The explicit length is needed because the data starts with a zero byte; without it the
    // string would end up empty.
    EXPECT_EQ(AttachmentData(attachment.MessageParts[0]), std::string("\0\1\2\3\4\5", 6));
}

TEST(MessageClient, EightBitHeadersAndBodyOfStoredMail)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("eight_bit_gbk.eml"));
    EXPECT_EQ(msg.Subject, "中文主题");
    EXPECT_EQ(msg.From().Name(), "张三");
    EXPECT_EQ(msg.Body.Lines(), (std::vector<std::string>{"你好"}));
}

// Without MIME-Version the message is treated as plain text, yet the value of its Content-Type
// header is still reported.
TEST(MessageClient, MultipartWithoutMimeVersionIsPlain)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("no_mime_version.eml"));
    EXPECT_EQ(msg.Encoding(), mePlainText);
    EXPECT_EQ(msg.ContentType(), "multipart/mixed");
}

// A multipart part that names no boundary is still entered, and its child gets it as parent:
// text/html at entry 1 points to entry 0.
TEST(MessageClient, NestedMultipartWithoutBoundaryReusesTheOuterOne)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("nested_no_boundary.eml"));
    ASSERT_GE(msg.MessageParts.Count(), 2u);
    EXPECT_EQ(msg.MessageParts[0].ContentType(), "multipart/related");
    EXPECT_EQ(msg.MessageParts[1].ContentType(), "text/html");
    EXPECT_EQ(msg.MessageParts[1].ParentPart, 0);
}

// The end of the input also ends the last line, so text without a closing line break is not lost.
TEST(MessageClient, TruncatedStoredMailLoadsCompletely)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("truncated.eml"));
    EXPECT_EQ(msg.Subject, "cut");
    EXPECT_EQ(msg.Body.Lines(), (std::vector<std::string>{"first line", "last line without end"}));
}

TEST(MessageClient, ConnectionReadStopsAtTheDotLine)
{
    // Two messages follow each other on one connection. The first read must stop right after its
    // "." line and leave the second untouched; the doubled dot of "..dotted" is reduced to one.
    std::string wire = "Subject: one\r\n\r\n..dotted\r\nbody\r\n.\r\nSubject: two\r\n\r\nnext\r\n.\r\n";
    mailtest::TChunkedReader connection(wire, 1);
    TIdMessageClient client;
    TIdMessage first, second;
    client.ProcessMessage(first, connection, false);
    client.ProcessMessage(second, connection, true); // headers only still reads up to its "."
    EXPECT_EQ(first.Body.Lines(), (std::vector<std::string>{".dotted", "body"}));
    EXPECT_EQ(second.Subject, "two");
    EXPECT_TRUE(second.Body.Empty());
    std::string line;
    // Nothing is left to read, so the body line "next" and the final "." were consumed although
    // the second message kept no body.
    EXPECT_FALSE(connection.ReadLine(line));
}

// Files and streams hold plain mail text: lines "." and ".." are written and read as they are, in a
// file of this client and in one of another writer alike.
TEST(MessageClient, StoredFormIsPlainMailText)
{
    // A lone "." in the middle and a line with two dots are the cases a dot-aware reader or writer
    // would change: the first would cut the text short, the second would lose a dot.
    const std::string body = "line1\r\n.\r\nline3\r\n..two dots\r\n";
    const std::vector<std::string> lines{"line1", ".", "line3", "..two dots"};
    testsupport::TempDir dir;
    TIdMessage msg;
    msg.Subject = "dots";
    msg.Body.SetText(body);
    msg.SaveToFile(dir / "dots.eml");
    // The header's blank line, the body, the blank line the plain layout puts after it.
    const std::string tail = "\r\n\r\n" + body + "\r\n";
    const std::string file = ReadFile(dir / "dots.eml");
    // The subtraction in the next check is unsigned, and a file shorter than the tail would wrap
    // around to a huge offset.
    ASSERT_GT(file.size(), tail.size());
    EXPECT_EQ(file.substr(file.size() - tail.size()), tail) << file;
    const std::string saved = Saved(msg);
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail) << saved;

    TIdMessage back;
    back.LoadFromFile(dir / "dots.eml");
    EXPECT_EQ(back.Body.Lines(), lines);
    // Text that did not come from SaveToFile must be read by the same rules.
    std::istringstream foreign("Subject: other\r\n\r\n" + body);
    TIdMessage other;
    TIdMessageClient::LoadMessageFromStream(other, foreign);
    EXPECT_EQ(other.Subject, "other");
    EXPECT_EQ(other.Body.Lines(), lines);
}

// With NoDecode the MIME structure is not taken apart: no parts are made, and the inner boundary
// lines stay in the body as ordinary text.
TEST(MessageClient, NoDecodeKeepsTheBodyAsItCame)
{
    TIdMessage msg;
    msg.NoDecode = true;
    std::ifstream file(DataFile("multipart_mixed.eml"), std::ios::binary);
    TIdMessageClient client;
    client.ProcessMessage(msg, file);
    EXPECT_EQ(msg.MessageParts.Count(), 0u);
    EXPECT_NE(msg.Body.Text().find("------=_Inner_002"), std::string::npos);
    EXPECT_NE(msg.Body.Text().find(".a line that begins with a dot"), std::string::npos);
}

TEST(MessageClient, WritesTextAndAttachmentLayout)
{
    TIdMessage msg;
    msg.From().SetAddress("me@example.com");
    msg.Recipients.Add("you@example.com");
    msg.Subject = "Files";
    msg.SetMsgId("<m1@example.com>");
    TIdText& text = msg.MessageParts.Add<TIdText>();
    text.SetContentType("text/plain");
    text.CharSet = "utf-8";
    text.Body.Add(".leading dot");
    text.Body.Add("中文");
    TIdAttachmentMemory& file = msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view("\x01\x02 data"));
    file.FileName = "报价单.pdf";
    std::string saved = Saved(msg);

    EXPECT_NE(saved.find("\r\n\r\nThis is a multi-part message in MIME format\r\n\r\n--"), std::string::npos)
        << saved;
    // The boundary is generated while saving, so it is read from LastGeneratedHeaders, which is
    // why Saved has to run first.
    std::string boundary = msg.LastGeneratedHeaders.Values("Content-Type");
    boundary = mailheader::ExtractHeaderSubItem(boundary, "boundary");
    EXPECT_NE(saved.find("--" + boundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"),
              std::string::npos);
    EXPECT_NE(saved.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    EXPECT_NE(saved.find("=2Eleading dot"), std::string::npos); // quoted-printable guards a leading dot
    // The expected file name is built with the same encoder the headers use, as a base64
    // encoded-word in UTF-8. It must appear both as the name and as the filename parameter.
    std::string word = EncodeHeaderText("报价单.pdf", "", 'B', "UTF-8");
    EXPECT_NE(saved.find("\tname=\"" + word + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\tfilename=\"" + word + "\""), std::string::npos);
    EXPECT_NE(saved.find("--" + boundary + "--\r\n"), std::string::npos);
    // The closing line adds 2 hyphens before and 2 after the boundary, and two CRLF follow, which
    // gives the 8 extra characters.
    EXPECT_EQ(saved.substr(saved.size() - boundary.size() - 8),
              "--" + boundary + "--\r\n\r\n"); // no "." line
    EXPECT_EQ(msg.MIMEBoundary.Count(), 0u); // the writer closed every level

    TIdMessage back;
    LoadString(back, saved);
    ASSERT_EQ(back.MessageParts.Count(), 2u);
    EXPECT_EQ(dynamic_cast<TIdText&>(back.MessageParts[0]).Body.Lines(),
              (std::vector<std::string>{".leading dot", "中文"}));
    EXPECT_EQ(back.MessageParts[1].FileName, "报价单.pdf");
    EXPECT_EQ(AttachmentData(back.MessageParts[1]), "\x01\x02 data");
}

// The same two lines go through both forms. In the saved text "." stays "."; on the connection it
// becomes "..", as it would otherwise end the message there.
TEST(MessageClient, DotsAreStuffedOnTheConnectionOnly)
{
    TIdMessage msg;
    msg.Body.Add(".starts with a dot");
    msg.Body.Add(".");
    std::string saved = Saved(msg);
    EXPECT_NE(saved.find("\r\n\r\n.starts with a dot\r\n.\r\n"), std::string::npos) << saved;
    TIdMessage back;
    LoadString(back, saved, 1);
    EXPECT_EQ(back.Body.Lines(), msg.Body.Lines());

    TStringByteWriter wire;
    TIdMessageClient client;
    client.SetIOHandler(nullptr, &wire);
    client.SendMsg(msg);
    EXPECT_NE(wire.Data().find("\r\n\r\n..starts with a dot\r\n..\r\n"), std::string::npos) << wire.Data();
    // The line that ends a message on a connection is appended here by the test, so that
    // ProcessMessage knows where to stop.
    mailtest::TChunkedReader connection(wire.Data() + ".\r\n", 1);
    TIdMessage received;
    client.ProcessMessage(received, connection, false);
    EXPECT_EQ(received.Body.Lines(), msg.Body.Lines());
}

// In a plain text message a text part is written between marker lines and a file as a uuencoded
// block. The markers are not turned back into a part on reading, so the two parts written come
// back as one, the file.
TEST(MessageClient, PlainTextMessageWithAttachments)
{
    TIdMessage msg;
    msg.SetEncoding(mePlainText);
    msg.Body.Add("body");
    TIdText& text = msg.MessageParts.Add<TIdText>();
    text.Body.Add("inner text");
    TIdAttachmentMemory& file = msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view("uu data here"));
    file.FileName = "a.txt";
    std::string saved = Saved(msg);
    EXPECT_NE(saved.find("------- Start of text attachment -------\r\n"), std::string::npos);
    EXPECT_NE(saved.find("------- End of text attachment -------\r\n"), std::string::npos);
    EXPECT_NE(saved.find("begin 660 a.txt\r\n"), std::string::npos);
    TIdMessage back;
    LoadString(back, saved);
    ASSERT_EQ(back.MessageParts.Count(), 1u);
    EXPECT_EQ(AttachmentData(back.MessageParts[0]), "uu data here");
}

struct TTransferCase
{
    const char* Transfer;
};

// GoogleTest finds this overload by the argument's type and prints the transfer name in failures
// instead of the raw bytes of the struct.
void PrintTo(const TTransferCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.Transfer;
}

class AttachmentTransfers : public ::testing::TestWithParam<TTransferCase>
{
};

TEST_P(AttachmentTransfers, RoundTrip)
{
    std::string data;
    // 37 is odd, so the values of i * 37 modulo 256 go through all 256 bytes before repeating: 0,
    // 37, 74 and so on, with i = 7 giving 259 - 256 = 3. Zero bytes, CR and LF are therefore
    // included.
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>((i * 37) & 0xFF);
    // 7bit passes data through unencoded and cannot carry arbitrary bytes, so this case uses short
    // ASCII lines with CRLF ends.
    if (std::string(GetParam().Transfer) == "7bit")
        data = "line one\r\nline two\r\n";
    TIdMessage msg;
    msg.Body.Add("see attached");
    TIdAttachmentMemory& file = msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view(data));
    file.FileName = "x.bin";
    file.SetContentTransfer(GetParam().Transfer);
    std::string saved = Saved(msg);
    TIdMessage back;
    LoadString(back, saved);
    ASSERT_GE(back.MessageParts.Count(), 1u) << saved;
    // The attachment was written last, so it is taken from the end of the list, however many parts
    // were read before it.
    TIdMessagePart& part = back.MessageParts[back.MessageParts.Count() - 1];
    EXPECT_EQ(AttachmentData(part), data);
    EXPECT_EQ(part.FileName, "x.bin");
}

INSTANTIATE_TEST_SUITE_P(Transfers, AttachmentTransfers,
                         ::testing::Values(TTransferCase{"base64"}, TTransferCase{"binhex40"},
                                           TTransferCase{"7bit"}),
                         [](const auto& aInfo) { return testsupport::TestRowName(aInfo.param.Transfer); });

TEST(MessageClient, EncodedMessageBodies)
{
    for (const char* transfer : {"base64", "quoted-printable"}) {
        TIdMessage msg;
        msg.ContentTransferEncoding = transfer;
        msg.CharSet = "gb2312";
        msg.Body.Add("中文正文");
        msg.Body.Add("second line");
        std::string saved = Saved(msg);
        // The source text is UTF-8, so finding this character would mean that the body was written
        // without charset conversion and transfer encoding.
        EXPECT_EQ(saved.find("中"), std::string::npos) << transfer;
        TIdMessage back;
        LoadString(back, saved);
        EXPECT_EQ(back.Body.Lines(), msg.Body.Lines()) << transfer << "\n" << saved;

        // With parts the header generation drops the message's own transfer encoding.
        msg.MessageParts.Add<TIdText>().Body.Add("part");
        std::string withPart = Saved(msg);
        // Saving changes the message itself, so the empty value can be seen only after the second
        // Saved call.
        EXPECT_EQ(msg.ContentTransferEncoding, "");
        EXPECT_NE(withPart.find("part"), std::string::npos);
    }
}

TEST(MessageClient, NoEncodeWritesRawHeadersAndBody)
{
    TIdMessage msg;
    msg.NoEncode = true;
    msg.Headers.Add("Subject: raw");
    msg.Body.Add(".x");
    // Just the given header, a blank line and the body are written: no generated headers, and no
    // extra blank line after the body as in the normal plain layout.
    EXPECT_EQ(Saved(msg), "Subject: raw\r\n\r\n.x\r\n");
}

// A begin line that is not followed by uuencoded data is no error for the client: all lines,
// including "end", stay in the body and one warning is recorded. The words "begin 644" in the
// middle of the first line do not count as a begin line.
TEST(MessageClient, BeginLineWithoutUuencodedDataStaysText)
{
    TIdMessage msg;
    msg.LoadFromFile(DataFile("bad_uue_scheme.eml"));
    EXPECT_EQ(msg.MessageParts.Count(), 0u);
    EXPECT_EQ(msg.Body.Lines(),
              (std::vector<std::string>{"I will begin 644 something else here", "begin 644 fake.txt",
                                        "~~~ not uuencoded at all", "end"}));
    ASSERT_EQ(msg.Warnings.size(), 1u);
    EXPECT_EQ(msg.Warnings[0].Code, TIdMessageWarningCode::BeginWithoutUuencode);
}

// Used directly, the decoder throws on the kind of data that the client accepts as text with a
// warning.
TEST(MessageClient, UnknownUuencodeSchemeRaisesInTheDecoder)
{
    TIdMessage msg;
    TStringLineReader lines("~~~ not uuencoded\r\n");
    TIdMessageDecoderUUE decoder(&msg, "x");
    decoder.SetSourceStream(&lines);
    TStringByteWriter out;
    bool end = false;
    EXPECT_THROW(decoder.ReadBody(out, end), EIdException);
}

TEST(MessageClient, WorkEventsBracketReadingAndWriting)
{
    TIdMessage msg;
    msg.Body.Add("text");
    msg.MessageParts.Add<TIdText>().Body.Add("part");
    msg.MessageParts.Add<TIdAttachmentMemory>(std::string_view("data")).FileName = "a.bin";
    TIdMessageClient client;
    std::vector<std::string> events;
    std::int64_t written = 0, read = 0;
    client.OnWorkBegin = [&](TMessageWork w) {
        events.push_back(w == TMessageWork::Read ? "begin read" : "begin write");
    };
    client.OnWorkEnd = [&](TMessageWork w) {
        events.push_back(w == TMessageWork::Read ? "end read" : "end write");
    };
    client.OnStatus = [&](const std::string& s) { events.push_back(s); };
    // The value is assigned and not added, so n is a running total. The last value for writing
    // must equal the size of the output.
    client.OnWork = [&](TMessageWork w, std::int64_t n) { (w == TMessageWork::Read ? read : written) = n; };
    TStringByteWriter out;
    client.SendMsg(msg, out);
    EXPECT_EQ(events,
              (std::vector<std::string>{"begin write", "Encoding text", "Encoding attachment", "end write"}));
    EXPECT_EQ(written, static_cast<std::int64_t>(out.Data().size()));
    // The same client is used for reading, so the write events are removed to check the read
    // events on their own; reading reports no status texts.
    events.clear();
    TIdMessage back;
    TStringLineReader lines(out.Data());
    client.ReadMessage(back, lines);
    EXPECT_EQ(events, (std::vector<std::string>{"begin read", "end read"}));
    EXPECT_GT(read, 0);
    EXPECT_EQ(back.MessageParts.Count(), 2u);
}

TEST(MessageClient, DigestPartsWithoutTypeAreMessages)
{
    // The inner part has a blank line right after its boundary, so it has no headers of its own.
    // Inside multipart/digest the default type is message/rfc822 and not text/plain. The digest is
    // entry 0 and the inner message entry 1, with parent 0.
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                       "--o\r\nContent-Type: multipart/digest; boundary=\"d\"\r\n\r\n"
                       "--d\r\n\r\nSubject: inner\r\n\r\nhello\r\n--d--\r\n--o--\r\n";
    TIdMessage msg;
    LoadString(msg, mail);
    ASSERT_EQ(msg.MessageParts.Count(), 2u);
    EXPECT_EQ(msg.MessageParts[1].ParentPart, 0);
    EXPECT_EQ(msg.MessageParts[1].ContentType(), "message/rfc822");
}

} // namespace
