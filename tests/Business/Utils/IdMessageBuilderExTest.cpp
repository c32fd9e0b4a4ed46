/*
 * Takes mails through the builder in both directions. A builder fills a message, the message is
 * written as text and parsed again, and a second builder must recover the pages, inline files and
 * attachments. Other tests parse mails written by hand, for layouts and damaged payloads the
 * builder does not produce itself. The part structure is compared as one line of nested media
 * types, so a wrong layout shows at a glance.
 */
#include "Business/Utils/IdMessageBuilderEx.h"
#include "Core/Des.h"
#include "Platform/Assertion.h"
#include "Platform/Utf.h"
#include "Support/TempDir.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MessageClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The parts form one flat list in which each part holds the index of its parent, -1 at the top
// level. Each call collects the children of one parent in list order. With text/plain and
// multipart/alternative at the top and text/html below index 1, the result is
// "text/plain,multipart/alternative[text/html]".
std::string Tree(const TIdMessage& aMsg, int aParent)
{
    std::string result;
    for (std::size_t i = 0; i < aMsg.MessageParts.Count(); ++i) {
        const TIdMessagePart& part = aMsg.MessageParts[i];
        if (part.ParentPart != aParent)
            continue;
        if (!result.empty())
            result += ",";
        result += part.ContentType();
        // Only a multipart can have children, and its own index is what they name as their parent.
        if (textutil::StartsText("multipart", part.ContentType()))
            result += "[" + Tree(aMsg, static_cast<int>(i)) + "]";
    }
    return result;
}

std::string Tree(const TIdMessage& aMsg)
{
    // Drops the parameters, above all the boundary, which is not part of the layout. A message
    // that is not multipart gives its type alone.
    std::string top = mailheader::ExtractHeaderItem(aMsg.ContentType());
    return textutil::StartsText("multipart", top) ? top + "[" + Tree(aMsg, -1) + "]" : top;
}

std::string Wire(TIdMessage& aMsg)
{
    std::ostringstream out;
    aMsg.SaveToStream(out);
    return out.str();
}

void Parse(TIdMessage& aMsg, const std::string& aWire)
{
    // This stream ends with the function, so the message must have taken in everything it needs by
    // then.
    std::istringstream in(aWire);
    TIdMessageClient::LoadMessageFromStream(aMsg, in);
}

// Reads from the current position and then rewinds, so that a later check can read the same stream
// again. clear comes before seekg because seekg does nothing while the fail bit is set.
std::string ReadAll(std::istream* aStream)
{
    std::ostringstream out;
    out << aStream->rdbuf();
    aStream->clear();
    aStream->seekg(0);
    return out.str();
}

std::string ReadFile(const std::string& aPath)
{
    // Binary mode keeps the line ends as they are, which the exact comparisons need.
    std::ifstream file(aPath, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Names part files in a test folder, counting clashes.
class TFolderNamer : public IMessageBuilderTempFilenameBuilder
{
public:
    explicit TFolderNamer(std::filesystem::path aFolder) : FFolder(std::move(aFolder)) {}
    std::string GetTempFilename(const std::string& aName) override
    {
        // The name is recorded first, so the number in the path starts at 1 and differs for each
        // call: a nameless first part becomes "1_part", and two parts of the same name get
        // different files.
        Names.push_back(aName);
        return (FFolder / (std::to_string(Names.size()) + "_" + (aName.empty() ? "part" : aName))).string();
    }
    std::vector<std::string> Names;

private:
    std::filesystem::path FFolder;
};

// Gives no path at all, to reach the builder's check on what a namer returns.
class TEmptyNamer : public IMessageBuilderTempFilenameBuilder
{
public:
    std::string GetTempFilename(const std::string&) override { return {}; }
};

// FIPS 46 / the classic worked example: key 133457799BBCDFF1, block 0123456789ABCDEF.
TEST(PromotionPayload, DesKnownAnswerAndBlankPadding)
{
    // The key is passed as UTF-8 text, in which a byte such as 9B takes two bytes. The known
    // answer holds only if EncipherPromotion turns it back into the eight key bytes.
    std::string key = Latin1ToUtf8(std::string("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", 8));
    std::string cipher = TIdMessageBuilderHtmlEx::EncipherPromotion(std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), key);
    ASSERT_EQ(cipher.size(), 16u); // the block and the padding block the reader drops
    EXPECT_EQ(cipher.substr(0, 8), std::string("\x85\xE8\x13\x54\x0F\x0A\xB4\x05", 8));

    const std::string promotionKey(DefaultDesPromotionKey);
    // The text is filled with blanks to a multiple of eight, then one more block follows that
    // deciphering drops. 16 bytes give 16 + 8 = 24; 17 bytes are filled to 24 and give 32, and
    // seven blanks come back. In the last row two characters of three bytes each plus the line end
    // make 8 bytes, so the count is of bytes, not characters.
    struct
    {
        std::string Html;
        std::size_t CipherSize;
        std::string Deciphered;
    } cases[] = {
        {"12345678901234\r\n", 24, "12345678901234\r\n"},
        {"123456789012345\r\n", 32, "123456789012345\r\n       "},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\r\n", 16, "\xE4\xBD\xA0\xE5\xA5\xBD\r\n"},
    };
    for (const auto& c : cases) {
        std::string data = TIdMessageBuilderHtmlEx::EncipherPromotion(c.Html, promotionKey);
        EXPECT_EQ(data.size(), c.CipherSize) << c.Html;
        EXPECT_EQ(DesDecryptStr(data, promotionKey), c.Deciphered);
    }
}

// Whether the mail has inline files and attachments, and the layout that should follow from the
// two.
struct TPromotionCase
{
    bool Files, Attachments;
    const char* Tree;
};

TEST(PromotionPayload, PromotionMailsRoundTripInEveryLayout)
{
    // The wrapper page and the payload form the innermost alternative. Inline files put a related
    // around that pair, the plain text stands before it in an outer alternative, and attachments
    // put a mixed around the whole.
    const TPromotionCase cases[] = {
        {false, false, "multipart/alternative[text/plain,multipart/alternative[text/html,application/x-qdc-promot-v1]]"},
        {true, false,
            "multipart/alternative[text/plain,multipart/related[multipart/alternative[text/html,"
            "application/x-qdc-promot-v1],image/png]]"},
        {false, true,
            "multipart/mixed[multipart/alternative[text/plain,multipart/alternative[text/html,"
            "application/x-qdc-promot-v1]],application/pdf]"},
        {true, true,
            "multipart/mixed[multipart/alternative[text/plain,multipart/related[multipart/alternative[text/html,"
            "application/x-qdc-promot-v1],image/png]],application/pdf]"},
    };
    const std::string real = "<p>\xE4\xBA\xA7\xE5\x93\x81 <img src=\"cid:p1\"></p>"; // 产品
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tree);
        // The builder is given pointers to these streams, so they are declared before it and
        // outlive it.
        std::istringstream png("PNGDATA"), pdf("%PDF");
        TIdMessageBuilderHtmlEx builder;
        builder.PlainText.Add(builder.HtmlViewerNeededMsg);
        builder.Html.Add(real);
        builder.HtmlCharSet = "utf-8";
        builder.HtmlContentTransfer = "base64";
        // The page that readers without the payload see. The page in Html travels enciphered
        // beside it.
        builder.PromotHtml = "<p>Please use Quendle</p>";
        if (c.Files)
            builder.HtmlFiles.Add(&png, "image/png", "p1").FileName = "p.png";
        if (c.Attachments)
            builder.Attachments.Add(&pdf, "application/pdf").FileName = "a.pdf";
        TIdMessage msg;
        builder.FillMessage(&msg);
        std::string wire = Wire(msg);

        TIdMessage read;
        Parse(read, wire);
        EXPECT_EQ(Tree(read), c.Tree);
        TIdMessageBuilderHtmlEx back;
        back.InitByIdMessage(read, nullptr);
        // The wrapper is taken first, then replaced by the deciphered page (its padding kept).
        ASSERT_GE(back.Html.Count(), 1u);
        EXPECT_EQ(back.Html[0], real);
        // Whatever follows the real page may only be blanks and line ends, left over from filling
        // the last cipher block.
        EXPECT_EQ(textutil::Trim(back.Html.Text().substr(real.size())), "");
        EXPECT_EQ(back.PlainText.Text(), builder.HtmlViewerNeededMsg + "\r\n");
        EXPECT_EQ(back.HtmlFiles.Count(), c.Files ? 1u : 0u);
        // The payload must not turn up as an attachment: only the PDF counts.
        EXPECT_EQ(back.Attachments.Count(), c.Attachments ? 1u : 0u);
        if (c.Files) {
            EXPECT_EQ(ReadAll(back.HtmlFiles[0].Data), "PNGDATA");
        }
    }
}

// Without a plain text there is no alternative to put the payload in, so the wrapper is left out
// and Html itself goes out readable as the body of a mail without parts.
TEST(PromotionPayload, PromotionWithOnlyHtmlIsAPlainHtmlMail)
{
    TIdMessageBuilderHtmlEx builder;
    builder.Html.Add("<b>x</b>");
    builder.PromotHtml = "<p>wrapper</p>";
    TIdMessage msg;
    builder.FillMessage(&msg);
    EXPECT_EQ(msg.MessageParts.Count(), 0u);
    EXPECT_EQ(msg.Body.Text(), "<b>x</b>\r\n");
    EXPECT_EQ(msg.ContentType(), "text/html");
}

// Puts a wrapper page and the given payload together without the builder, so that the payload can
// be anything, including bytes no enciphering would give.
std::string PromotionMail(const std::string& aPayload)
{
    TIdMessage msg;
    msg.SetContentType("multipart/alternative");
    TIdText& html = msg.MessageParts.Add<TIdText>();
    html.SetContentType("text/html");
    html.Body.Add("<p>wrapper</p>");
    auto& payload = msg.MessageParts.Add<TIdAttachmentMemory>(aPayload);
    payload.SetContentType(PromotionPartType);
    return Wire(msg);
}

// Damaged payloads leave the page meant for other readers and never crash.
TEST(PromotionPayload, DamagedPayloadsGiveAnEmptyPromotion)
{
    // 13 bytes filled to 16, plus the extra block, make 24. The damaged forms are nothing, less
    // than a block, one and a half blocks, a single block with no text block besides the one
    // dropped, and 25 bytes.
    std::string good = TIdMessageBuilderHtmlEx::EncipherPromotion("<p>real</p>\r\n", std::string(DefaultDesPromotionKey));
    for (std::string payload : {std::string(), std::string("12345"), good.substr(0, 12), good.substr(0, 8), good + "x"}) {
        SCOPED_TRACE(payload.size());
        TIdMessage read;
        Parse(read, PromotionMail(payload));
        TIdMessageBuilderHtmlEx builder;
        ASSERT_NO_THROW(builder.InitByIdMessage(read, nullptr));
        EXPECT_EQ(builder.Html.Text(), "<p>wrapper</p>\r\n");
    }
    TIdMessage read;
    Parse(read, PromotionMail(good));
    TIdMessageBuilderHtmlEx builder;
    builder.InitByIdMessage(read, nullptr);
    // The filling comes after the line end, so its three blanks (16 - 13) become a second line, to
    // which Text adds a line end of its own.
    EXPECT_EQ(builder.Html.Text(), "<p>real</p>\r\n   \r\n");
}

TEST(ReadReceipt, ReportLayoutAndItsMessageIdComeBack)
{
    // The Original-Message-ID in this report is the same id that ReportMessageId gets below.
    std::istringstream report("Reporting-UA: Quendle\r\nFinal-Recipient:rfc822;a@example.org\r\n"
                              "Original-Message-ID:<orig.1@example.org>\r\n"
                              "Disposition:manual-action/MDN-sent-manually;displayed\r\n");
    TIdMessageBuilderHtmlEx builder;
    // With this id set and a disposition notification attached, the mail goes out as
    // multipart/report instead of multipart/mixed.
    builder.ReportMessageId = "<orig.1@example.org>";
    builder.PlainText.Add(builder.HtmlViewerNeededMsg);
    builder.Html.Add("<b>this a mail report！<b>");
    builder.Attachments.Add(&report, "message/disposition-notification");
    TIdMessage msg;
    msg.From().SetAddress("a@example.org");
    builder.FillMessage(&msg);
    std::string wire = Wire(msg);
    // Checked in the written text because Tree leaves parameters out.
    EXPECT_NE(wire.find("multipart/report; report-type=disposition-notification"), std::string::npos) << wire;

    TIdMessage read;
    Parse(read, wire);
    EXPECT_EQ(Tree(read),
        "multipart/report[multipart/alternative[text/plain,text/html],message/disposition-notification]");
    TIdMessageBuilderHtmlEx back;
    back.InitByIdMessage(read, nullptr);
    EXPECT_EQ(back.ReportMessageId, "<orig.1@example.org>");
    EXPECT_EQ(back.Html.Text(), "<b>this a mail report！<b>\r\n");
    EXPECT_TRUE(back.Attachments.Empty()); // the notification is read, not kept
}

// Received mails in the layouts of other writers.
const char* const RelatedMail =
    "MIME-Version: 1.0\r\nSubject: s\r\nContent-Type: multipart/related; boundary=\"R\"\r\n\r\n"
    "--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p><img src=\"cid:a@x\"></p>\r\n"
    "--R\r\nContent-Type: text/plain\r\n\r\nnot the plain text\r\n"
    "--R\r\nContent-Type: image/png; name=\"inline.png\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-ID: <a@x>\r\nContent-Disposition: inline\r\n\r\nQUJD\r\n"
    "--R\r\nContent-Type: image/gif; name=\"both.gif\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-ID: <b@x>\r\nContent-Disposition: attachment; filename=\"both.gif\"\r\nX-Extra: 1\r\n\r\nREVG\r\n"
    "--R\r\nContent-Type: application/pdf; name=\"only.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nR0hJ\r\n"
    "--R--\r\n";

// The page comes first, so the later text/plain is an attachment and not the plain text. The PNG
// has a Content-ID and is inline, so it is only an inline file. The GIF has a Content-ID but calls
// itself an attachment and goes into both lists. The PDF has neither header and is only an
// attachment. That makes two inline files and three attachments.
TEST(InitByIdMessage, InlineFilesAndAttachmentsGoWhereTheirHeadersSay)
{
    TIdMessage read;
    Parse(read, RelatedMail);
    // Both passes start from the same parsed message, so the first must leave it unchanged for the
    // second.
    for (bool withNamer : {false, true}) {
        SCOPED_TRACE(withNamer);
        // Made anew for each pass and declared before the builder, so the part files last as long
        // as the builder that names them.
        testsupport::TempDir dir;
        TFolderNamer namer(dir.Path());
        TIdMessageBuilderHtmlEx builder;
        builder.InitByIdMessage(read, withNamer ? &namer : nullptr);
        EXPECT_EQ(builder.Html.Text(), "<p><img src=\"cid:a@x\"></p>\r\n");
        EXPECT_EQ(builder.HtmlCharSet, "utf-8");
        EXPECT_TRUE(builder.PlainText.Empty());
        ASSERT_EQ(builder.HtmlFiles.Count(), 2u);
        ASSERT_EQ(builder.Attachments.Count(), 3u);
        EXPECT_EQ(builder.HtmlFiles[0].ContentID, "<a@x>");
        EXPECT_EQ(builder.HtmlFiles[0].Name, "inline.png");
        EXPECT_EQ(builder.HtmlFiles[1].Name, "both.gif");
        // Headers the builder has no field for are carried along with the item.
        EXPECT_EQ(builder.HtmlFiles[1].ExtraHeaders.Values("X-Extra"), "1");
        EXPECT_EQ(builder.Attachments[1].Name, "both.gif");
        EXPECT_EQ(builder.Attachments[2].Name, "only.pdf");
        // With a namer the content lies in the file named by FileName and Data is null; without
        // one it is in the stream.
        auto data = [&](const TIdMessageBuilderAttachment& aItem) {
            return withNamer ? ReadFile(aItem.FileName) : ReadAll(aItem.Data);
        };
        EXPECT_EQ(data(builder.Attachments[0]), "not the plain text\r\n");
        EXPECT_EQ(data(builder.HtmlFiles[0]), "ABC");
        EXPECT_EQ(data(builder.Attachments[2]), "GHI");
        EXPECT_EQ(builder.HtmlFilesSize(), 6);
        // The text part has 18 characters and a line end, 20 bytes, and the GIF and the PDF have 3
        // bytes each. The GIF is in both lists, so its 3 bytes count in both sums.
        EXPECT_EQ(builder.AttachmentsSize(), 20 + 3 + 3);
        if (withNamer) {
            EXPECT_TRUE(builder.HtmlFiles[0].Data == nullptr);
            // Four names for five items: the GIF is in both lists, but a path for it is asked for
            // once. The text part has no name, hence the empty one, and the page asks for none.
            EXPECT_EQ(namer.Names, (std::vector<std::string>{"", "inline.png", "both.gif", "only.pdf"}));
        }
    }
}

TEST(InitByIdMessage, EmptyPathFromTheNamerIsAnAssertion)
{
    TIdMessage read;
    Parse(read, RelatedMail);
    TEmptyNamer namer;
    TIdMessageBuilderHtmlEx builder;
    // Caught by hand because the message text is checked too; FAIL covers the case that nothing is
    // raised.
    try {
        builder.InitByIdMessage(read, &namer);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("uBusiness.Utils.IdMessageBuilderEx, line 192"), std::string::npos);
    }
}

TEST(InitByIdMessage, ForwardedMailsDeliveryReportsAndLoneAttachments)
{
    // Four parts, two attachments: the first text becomes the plain text, the delivery status is
    // left out, and each forwarded mail becomes an attachment.
    const std::string mixed =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
        "--M\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
        "--M\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; x\r\n"
        "--M\r\nContent-Type: message/rfc822\r\n\r\nSubject: Offer\r\nFrom: a@x\r\n\r\nbody\r\n"
        "--M\r\nContent-Type: message/rfc822\r\n\r\nSubject: old.EML\r\n\r\nbody\r\n"
        "--M--\r\n";
    TIdMessage read;
    Parse(read, mixed);
    TIdMessageBuilderHtmlEx builder;
    builder.InitByIdMessage(read, nullptr);
    EXPECT_EQ(builder.PlainText.Text(), "see below\r\n");
    ASSERT_EQ(builder.Attachments.Count(), 2u);
    // A forwarded mail is named after its own Subject with ".eml" added. The second already ends
    // in ".EML", and as case does not matter there, nothing is added.
    EXPECT_EQ(builder.Attachments[0].Name, "Offer.eml");
    EXPECT_EQ(builder.Attachments[1].Name, "old.EML");
    EXPECT_NE(ReadAll(builder.Attachments[0].Data).find("Subject: Offer"), std::string::npos);

    // A mail that is nothing but a PDF keeps it.
    const std::string lone = "MIME-Version: 1.0\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
                             "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"scan.pdf\"\r\n\r\n"
                             "JVBERi0xLjQK\r\n";
    TIdMessage single;
    Parse(single, lone);
    TIdMessageBuilderHtmlEx pdf;
    pdf.InitByIdMessage(single, nullptr);
    // There is no multipart here, so the content of the message itself has to become the
    // attachment.
    ASSERT_EQ(pdf.Attachments.Count(), 1u);
    EXPECT_EQ(pdf.Attachments[0].Name, "scan.pdf");
    // Compared byte for byte: the single line feed stays, and no line end is added as for text.
    EXPECT_EQ(ReadAll(pdf.Attachments[0].Data), "%PDF-1.4\n");

    TIdMessage html;
    // C4 E3 is one GBK character, which is E4 BD A0 in UTF-8. The page is held as UTF-8 while
    // HtmlCharSet still names the charset the mail came in.
    Parse(html, "MIME-Version: 1.0\r\nContent-Type: text/html; charset=gbk\r\n\r\n<b>\xC4\xE3</b>\r\n");
    TIdMessageBuilderHtmlEx single2;
    single2.InitByIdMessage(html, nullptr);
    EXPECT_EQ(single2.Html.Text(), "<b>\xE4\xBD\xA0</b>\r\n");
    EXPECT_EQ(single2.HtmlCharSet, "gbk");
}

TEST(InitByIdMessage, ClearKeepsReceiptAndPromotionFields)
{
    TIdMessageBuilderHtmlEx builder;
    builder.ReportMessageId = "<r@x>";
    builder.PromotHtml = "p";
    builder.Html.Add("x");
    // Clear empties the content but not these two fields, so a builder used again carries them
    // into the next mail unless the caller changes them.
    builder.Clear();
    EXPECT_TRUE(builder.Html.Empty());
    EXPECT_EQ(builder.ReportMessageId, "<r@x>");
    EXPECT_EQ(builder.PromotHtml, "p");
    // Case and parameters are ignored, and a type without a slash matches any subtype. The subtype
    // must match as a whole, so text/htmlx is not text/html.
    EXPECT_TRUE(MediaTypeIs("Multipart/Related; type=\"text/html\"", "multipart"));
    EXPECT_TRUE(MediaTypeIs("TEXT/html", "text/html"));
    EXPECT_FALSE(MediaTypeIs("text/htmlx", "text/html"));
}

} // namespace
