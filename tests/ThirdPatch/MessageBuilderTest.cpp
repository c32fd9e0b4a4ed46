/*
 * Fills messages from a TIdMessageBuilderHtml and checks the MIME structure and content that
 * result. BuilderLayouts::Build turns a row of LayoutCases into a message; one test saves that
 * message and loads it back with TIdMessageClient, the other writes it to disk and has a Python
 * script describe it. Both compare structure as a string such as
 * multipart/mixed[text/plain,application/pdf], so a whole layout is checked in one step. The
 * remaining tests look at the message or the builder directly, without a trip through mail text.
 */
#include "Platform/Assertion.h"
#include "Support/TempDir.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/IdMessageBuilder.h"
#include "ThirdPatch/MailTestSupport.h"
#include "ThirdPatch/MessageClient.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace {

// The MIME tree of a parsed message: type[child,child].
std::string Tree(const TIdMessage& aMsg, int aParent)
{
    // Parts sit in a flat list and name their container by its index in ParentPart. A call
    // collects the children of one container in list order and recurses with a multipart's own
    // index. With part 0 multipart/alternative (parent -1) and parts 1 text/plain and 2 text/html
    // (parent 0), the call for -1 gives multipart/alternative[text/plain,text/html].
    std::string result;
    for (std::size_t i = 0; i < aMsg.MessageParts.Count(); ++i) {
        const TIdMessagePart& part = aMsg.MessageParts[i];
        if (part.ParentPart != aParent)
            continue;
        if (!result.empty())
            result += ",";
        std::string type = part.ContentType();
        result += type;
        if (textutil::StartsText("multipart", type))
            result += "[" + Tree(aMsg, static_cast<int>(i)) + "]";
    }
    return result;
}

std::string Tree(const TIdMessage& aMsg)
{
    // The outermost type stands in the message header and not in the part list, so it is added
    // here, without parameters such as charset. Parts directly below the message have parent -1,
    // which starts the recursion.
    std::string top = mailheader::ExtractHeaderItem(aMsg.ContentType());
    if (!textutil::StartsText("multipart", top))
        return top;
    return top + "[" + Tree(aMsg, -1) + "]";
}

// Returns the first match in list order, ignoring letter case, or null, since a text-only message
// may have no parts at all. The pointer refers into aMsg and must not outlive it.
const TIdMessagePart* FindPart(const TIdMessage& aMsg, std::string_view aType)
{
    for (std::size_t i = 0; i < aMsg.MessageParts.Count(); ++i)
        if (textutil::SameText(aMsg.MessageParts[i].ContentType(), aType))
            return &aMsg.MessageParts[i];
    return nullptr;
}

std::string DataOf(const TIdMessagePart* aPart)
{
    // A dynamic_cast of a null pointer gives null, so a missing part and a part that is no
    // attachment both yield an empty string. SaveToStream is not const, hence the const_cast
    // below.
    auto attachment = dynamic_cast<const TIdAttachment*>(aPart);
    if (!attachment)
        return {};
    std::ostringstream out;
    const_cast<TIdAttachment*>(attachment)->SaveToStream(out);
    return out.str();
}

struct TLayoutCase
{
    // The flags choose which sections Build fills. Tree is the expected structure and also labels
    // the row in failure output.
    bool Plain, Html, Files, Attachments;
    const char* Tree;
};

// Four flags allow 16 combinations; the four with Files but no Html have no row. Containers nest
// from the inside out: related joins the HTML with its files, alternative puts plain text before
// that, and mixed adds the attachments last. HTML alone stays a bare text/html, but with files or
// attachments a text/plain alternative appears even when Plain is false.
const TLayoutCase LayoutCases[] = {
    {false, false, false, false, "text/plain"},
    {true, false, false, false, "text/plain"},
    {false, true, false, false, "text/html"},
    {true, true, false, false, "multipart/alternative[text/plain,text/html]"},
    {false, true, true, false, "multipart/alternative[text/plain,multipart/related[text/html,image/png]]"},
    {true, true, true, false, "multipart/alternative[text/plain,multipart/related[text/html,image/png]]"},
    {false, false, false, true, "application/pdf"},
    {true, false, false, true, "multipart/mixed[text/plain,application/pdf]"},
    {false, true, false, true, "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]"},
    {true, true, false, true, "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]"},
    {false, true, true, true,
        "multipart/mixed[multipart/alternative[text/plain,multipart/related[text/html,image/png]],application/pdf]"},
    {true, true, true, true,
        "multipart/mixed[multipart/alternative[text/plain,multipart/related[text/html,image/png]],application/pdf]"},
};

// Control bytes, a byte above 127, bare LFs and a run of 2000 equal characters make any line-end
// conversion or wrapping of the data show up. The sizes are 8 + 300 + 3 = 311 and 9 + 2000 + 7 =
// 2016 bytes, which the Python test looks for too.
const std::string PngData = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07') + "end";
const std::string PdfData = "%PDF-1.4\n" + std::string(2000, 'x') + "\n%%EOF\n";

class BuilderLayouts : public ::testing::Test
{
protected:
    // The builder is handed the address of aPng, so the stream must live until FillMessage has
    // run. It must also be fresh for each layout, because copying starts at the current read
    // position.
    void Build(const TLayoutCase& aCase, TIdMessage& aMsg, std::istringstream& aPng)
    {
        TIdMessageBuilderHtml builder;
        if (aCase.Plain) {
            builder.PlainText.SetText("Plain line one\r\nZweite Zeile \xC3\xA4");
            builder.PlainTextCharSet = "utf-8";
        }
        if (aCase.Html) {
            builder.Html.SetText("<html><body><p>Hello <img src=\"cid:pic1\"></p></body></html>");
            builder.HtmlCharSet = "utf-8";
        }
        if (aCase.Files) {
            // The empty type argument leaves the type to be derived from FileName, here image/png.
            // The id pic1 matches cid:pic1 in the HTML and is read back as <pic1>.
            auto& png = builder.HtmlFiles.Add(&aPng, "", "pic1");
            png.FileName = "picture.png";
        }
        if (aCase.Attachments) {
            // The temporary stream is destroyed at the end of the statement, so the file is
            // flushed and closed before the builder gets its path.
            std::ofstream(FDir / "report.pdf", std::ios::binary) << PdfData;
            builder.Attachments.Add((FDir / "report.pdf").string());
        }
        aMsg.Subject = "Layout";
        aMsg.From().SetAddress("a@example.org");
        builder.FillMessage(&aMsg);
    }

    testsupport::TempDir FDir;
};

TEST_F(BuilderLayouts, EachCombinationIsWrittenAndReadBack)
{
    for (const auto& layout : LayoutCases) {
        SCOPED_TRACE(layout.Tree);
        std::istringstream png(PngData);
        TIdMessage built;
        Build(layout, built, png);
        std::string wire = mailtest::Saved(built);

        TIdMessage read;
        std::istringstream stored(wire);
        TIdMessageClient::LoadMessageFromStream(read, stored);
        EXPECT_EQ(Tree(read), layout.Tree) << wire;
        if (layout.Plain) {
            // When plain text is the whole message there is no text/plain part, and the text is in
            // the message body instead.
            const TIdMessagePart* plain = FindPart(read, "text/plain");
            const TIdStringList& body = plain ? static_cast<const TIdText*>(plain)->Body : read.Body;
            ASSERT_GE(body.Count(), 2u);
            EXPECT_EQ(body[1], "Zweite Zeile \xC3\xA4");
        } else if (layout.Html && (layout.Files || layout.Attachments)) {
            // No plain text was given, yet the layout has a text/plain part: the builder supplies
            // this fixed notice.
            auto plain = static_cast<const TIdText*>(FindPart(read, "text/plain"));
            ASSERT_TRUE(plain);
            EXPECT_EQ(plain->Body.Text(), "An HTML viewer is required to see this message\r\n");
        }
        if (layout.Html) {
            auto html = static_cast<const TIdText*>(FindPart(read, "text/html"));
            const TIdStringList& body = html ? html->Body : read.Body;
            EXPECT_NE(body.Text().find("cid:pic1"), std::string::npos);
        }
        if (layout.Files) {
            const TIdMessagePart* picture = FindPart(read, "image/png");
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->ContentID(), "<pic1>");
            EXPECT_EQ(mailheader::ExtractHeaderItem(picture->Headers().Values("Content-Disposition")), "inline");
            EXPECT_EQ(DataOf(picture), PngData);
        }
        if (layout.Attachments) {
            const TIdMessagePart* pdf = FindPart(read, "application/pdf");
            ASSERT_TRUE(pdf);
            EXPECT_EQ(pdf->FileName, "report.pdf");
            EXPECT_EQ(DataOf(pdf), PdfData);
        }
    }
}

// Another reader (Python's email package) sees the same trees and the same data.
TEST_F(BuilderLayouts, PythonEmailPackageAgrees)
{
    std::string script = std::string(std::getenv("QUENDLE_SOURCE_DIR")) + "/tests/ThirdPatch/tools/mime_tree.py";
    std::string command = "/usr/bin/python3 " + script;
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& layout : LayoutCases) {
        // Drops the row without any content. The expected list grows only for files written, so
        // its index follows the order of paths on the command line.
        if (!layout.Plain && !layout.Html && !layout.Attachments)
            continue;
        std::istringstream png(PngData);
        TIdMessage built;
        Build(layout, built, png);
        auto path = FDir / ("layout" + std::to_string(n++) + ".eml");
        built.SaveToFile(path);
        command += " " + path.string();
        expected.push_back(layout.Tree);
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    std::array<char, 4096> buffer;
    // Drains the pipe to end of file before pclose, so the script can write its whole output;
    // pclose then gives its exit status.
    while (std::size_t got = fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), got);
    ASSERT_EQ(pclose(pipe), 0) << output;
    auto lines = textutil::SplitLines(output);
    ASSERT_EQ(lines.size(), expected.size()) << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // A line holds the tree, a space and then entries such as image/png:311:picture.png. The
        // tree has no spaces, so the text up to the first one is all of it.
        std::string tree = lines[i].substr(0, lines[i].find(' '));
        EXPECT_EQ(tree, expected[i]);
        if (expected[i].find("image/png") != std::string::npos) {
            EXPECT_NE(lines[i].find("image/png:" + std::to_string(PngData.size()) + ":picture.png"), std::string::npos);
        }
        if (expected[i].find("application/pdf") != std::string::npos) {
            EXPECT_NE(lines[i].find("application/pdf:" + std::to_string(PdfData.size()) + ":report.pdf"),
                std::string::npos);
        }
    }
}

TEST(MessageBuilder, StreamItemCopiesFromItsPositionAndGuessesTypes)
{
    // The first 8 characters, "skipped|", are passed over: copying must begin at the stream's
    // current position and not at its start.
    std::istringstream data("skipped|kept data");
    data.seekg(8);
    TIdMessageBuilderHtml builder;
    builder.Html.SetText("<p>x</p>");
    auto& item = builder.HtmlFiles.Add(&data, "", "id@x");
    // The backslash directories must be dropped from the name, and the upper-case extension must
    // still map to image/jpeg.
    item.FileName = "C:\\pics\\Photo.JPG";
    builder.Attachments.Add("/tmp/notes.unknownext");
    TIdMessage msg;
    builder.FillMessage(&msg);
    auto photo = dynamic_cast<TIdAttachmentMemory*>(const_cast<TIdMessagePart*>(FindPart(msg, "image/jpeg")));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->DataString(), "kept data");
    EXPECT_EQ(photo->FileName, "Photo.JPG");
    EXPECT_EQ(photo->Name, "Photo.JPG");
    EXPECT_EQ(photo->ContentID(), "<id@x>");
    EXPECT_EQ(photo->ContentDisposition(), "inline");
    EXPECT_TRUE(FindPart(msg, "application/octet-stream"));
    EXPECT_EQ(MediaTypeOfFileName("a.gif"), "image/gif");
    EXPECT_EQ(MediaTypeOfFileName("noext"), "application/octet-stream");
}

TEST(MessageBuilder, AddRefusesANilStreamAndTheBareForm)
{
    TIdMessageBuilderAttachments items;
    // Without arguments nothing is created: the result is null and the count checked at the end
    // stays 0.
    EXPECT_EQ(items.Add(), nullptr);
    try {
        items.Add(static_cast<std::istream*>(nullptr), "text/plain");
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("src\\ThirdPatch\\IdMessageBuilder"), std::string::npos);
    }
    EXPECT_EQ(items.Count(), 0u);
}

TEST(MessageBuilder, FillKeepsAddressesAndClearEmptiesEverything)
{
    TIdMessageBuilderHtml builder;
    builder.PlainText.Add("x");
    builder.Html.Add("<b>x</b>");
    builder.HtmlCharSet = "utf-8";
    builder.Attachments.Add("/tmp/a.txt");
    TIdMessage msg;
    msg.Subject = "keep";
    msg.Recipients.Add().SetAddress("to@example.org");
    msg.Body.Add("old body");
    builder.FillMessage(&msg);
    EXPECT_EQ(msg.Subject, "keep");
    EXPECT_EQ(msg.Recipients.Count(), 1u);
    // The text now lives in parts, so a body left from earlier use must go, while the subject and
    // recipients stay.
    EXPECT_TRUE(msg.Body.Empty());
    EXPECT_EQ(msg.ContentType(), "multipart/mixed");
    // A null message must be accepted without an exception.
    builder.FillMessage(nullptr);
    builder.Clear();
    EXPECT_TRUE(builder.PlainText.Empty() && builder.Html.Empty() && builder.Attachments.Empty());
    EXPECT_TRUE(builder.HtmlCharSet.empty());
}

} // namespace
