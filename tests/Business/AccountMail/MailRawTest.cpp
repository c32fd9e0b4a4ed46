/*
 * Drives a mail through its forms: the raw stream, the message with its builder, and an HTML index
 * file on disk that refers to pictures by path. Going towards the index file, cid references turn
 * into paths of files in the temporary folder; going back, paths of allowed local files turn into
 * cid references with inline parts. The tests fill one form, call the conversion and inspect the
 * next form, so the order of the conversion calls matters. Files come from a manager that works in
 * the fixture's temporary folder.
 */
#include "Business/AccountMail/MailRaw.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"
#include "ThirdPatch/MessageClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

class MailRaw : public ::testing::Test
{
protected:
    MailRaw() : FManager(FData.Path()) {}
    // The raw mail gets a plain pointer to the fixture's manager; this holds because a test's
    // local objects are gone before the fixture is destroyed.
    TRcPtr<TRcMailRaw> NewRaw() { return MakeRc<TRcMailRaw>(&FManager); }

    // Must be declared before FManager: members are initialised in this order, and the manager is
    // built from this folder's path. Destruction runs the other way, so the folder outlives the
    // manager.
    testsupport::TempDir FData;
    TTempFileManager FManager;
};

TEST_F(MailRaw, NeedTranslateHeaderTable)
{
    // A missing header means true, but a header that is present counts only when its value is
    // exactly "true"; "True" and the empty value give false.
    struct
    {
        const char* Value; // nullptr: no header
        bool Expected;
    } cases[] = {{nullptr, true}, {"true", true}, {"True", false}, {"false", false}, {"", false}};
    for (const auto& c : cases) {
        TIdHeaderList headers;
        // Leaving the header out and adding it with an empty value are different cases with
        // opposite results, hence the null check.
        if (c.Value)
            headers.AddValue(NeedTranslateHeader, c.Value);
        EXPECT_EQ(TRcMailRaw::NeedTranslateOf(headers), c.Expected) << (c.Value ? c.Value : "(none)");
    }
    auto raw = NewRaw();
    std::istringstream data("x");
    raw->Builder().Attachments.Add(&data, "text/plain");
    // The new attachment carries no such header yet, so the default applies.
    EXPECT_TRUE(raw->GetBuilderAttachmentNeedTranslate(0));
    raw->SetBuilderAttachmentNeedTranslate(0, false);
    EXPECT_FALSE(raw->GetBuilderAttachmentNeedTranslate(0));
    // The flag has no store of its own here: setting it writes the header text on the attachment,
    // which is how it can travel with the mail.
    EXPECT_EQ(raw->Builder().Attachments[0].ExtraHeaders.Values(NeedTranslateHeader), "false");
}

TEST_F(MailRaw, PlainTextBecomesOneDivPerLine)
{
    auto raw = NewRaw();
    raw->Builder().PlainText.SetText("one\r\n<two> & \"three\"\r\nfour");
    raw->BuilderToIndexHtmlString();
    // The last line has no line break in the source and still gets its own div and a closing CRLF.
    EXPECT_EQ(raw->IndexHtmlString(),
        "<div>one</div>\r\n<div>&lt;two&gt; &amp; &quot;three&quot;</div>\r\n<div>four</div>\r\n");
}

TEST_F(MailRaw, RawStreamGivesAttachmentsTheirNamesAndKeepsTheHeader)
{
    auto raw = NewRaw();
    fs::path file = FData / "stored.bin";
    std::ofstream(file, std::ios::binary) << "DATA";
    raw->Msg().Subject = "Offer";
    raw->Msg().From().SetAddress("me@example.org");
    raw->Msg().BccList.Add().SetAddress("hidden@example.org");
    raw->Builder().Html.Add("<p>hi</p>");
    auto& item = raw->Builder().Attachments.Add(file.string());
    // The display name differs from the name on disk on purpose; the reader at the other end must
    // see this one and not stored.bin.
    item.Name = "Price list.pdf";
    raw->SetBuilderAttachmentNeedTranslate(0, false);
    raw->MessageAndBuilderToRawStream();
    std::string wire = raw->RawStream().str();
    // The raw stream keeps the blind copy recipients, so its text is not free of them when it is
    // passed on.
    EXPECT_NE(wire.find("Bcc: hidden@example.org"), std::string::npos) << wire;
    // Only an HTML body was given, yet the stream also carries this notice as text.
    EXPECT_NE(wire.find("An HTML viewer is required"), std::string::npos);

    TIdMessage read;
    std::istringstream in(wire);
    TIdMessageClient::LoadMessageFromStream(read, in);
    // Without this flag the test would pass when the parsed mail has no attachment at all, since
    // the checks sit inside the loop.
    bool found = false;
    for (std::size_t i = 0; i < read.MessageParts.Count(); ++i) {
        TIdMessagePart& part = read.MessageParts[i];
        if (part.PartType() != mptAttachment)
            continue;
        found = true;
        EXPECT_EQ(part.FileName, "Price list.pdf");
        EXPECT_FALSE(TRcMailRaw::NeedTranslateOf(part.ExtraHeaders()));
    }
    EXPECT_TRUE(found);
}

// Pictures named by an edited or received body: only allowed local files come in.
TEST_F(MailRaw, IndexFileTakesOnlyAllowedLocalPictures)
{
    // The templates folder is allowed as a whole through the argument of
    // IndexHtmlFileNameToBuilder; from home only the one file named to AllowFile is.
    testsupport::TempDir templates, home;
    fs::create_directories(templates / "img");
    std::ofstream(templates / "img" / "logo 1.png") << "LOGO";
    std::ofstream(home / "secret.png") << "SECRET";
    // Lies in the manager's own temporary folder and is accepted without a call to AllowFile.
    std::string own = FManager.CreateTempFile("own.png", false);
    std::ofstream(own) << "OWN";
    std::string chosen = (home / "chosen.png").string();
    std::ofstream(chosen) << "CHOSEN";

    auto raw = NewRaw();
    raw->LocalFiles().AllowFile(chosen);
    std::string index = FManager.CreateTempFile("index.html", false);
    // Relative names are resolved against the templates folder, with %20 decoded. The secret
    // picture is tried as a file URL, as an absolute path and by two relative paths that climb out
    // with "..".
    std::string body = "<html><body>"
                       "<img src=\"img/logo%201.png\">"
                       "<img src=\"file://" + own + "\">"
                       "<img src=\"" + chosen + "\">"
                       "<img src=\"file://" + (home / "secret.png").string() + "\">"
                       "<img src=\"" + (home / "secret.png").string() + "\">"
                       "<img src=\"../" + home.Path().filename().string() + "/secret.png\">"
                       "<img src=\"img/../../" + home.Path().filename().string() + "/secret.png\">"
                       "<table background=\"img/logo 1.png\"><tr><td>x</td></tr></table>"
                       "<img src=\"http://example.org/a.png\">"
                       "<img src=\"cid:already\">"
                       "</body></html>";
    mailfiles::WriteUtf8File(index, body, true);
    raw->SetIndexHtmlFileName(index);
    raw->IndexHtmlFileNameToBuilder(templates.Path().string());

    const auto& files = raw->Builder().HtmlFiles;
    // Four entries for three different files: the logo is named by an img and again by the table
    // background, and each reference gets its own entry, in body order.
    ASSERT_EQ(files.Count(), 4u);
    EXPECT_EQ(ReadFile(files[0].FileName), "LOGO");
    EXPECT_EQ(ReadFile(files[1].FileName), "OWN");
    EXPECT_EQ(ReadFile(files[2].FileName), "CHOSEN");
    EXPECT_EQ(ReadFile(files[3].FileName), "LOGO");
    // The part's id has angle brackets, while the reference in the body is written without them,
    // as cid:qdc_.
    for (std::size_t i = 0; i < files.Count(); ++i)
        EXPECT_EQ(files[i].ContentID.rfind("<qdc_", 0), 0u);
    std::string html = raw->Builder().Html.Text();
    // A refused picture must leave no trace of its path in the body either, not just no inline
    // part.
    EXPECT_EQ(html.find("secret"), std::string::npos) << html;
    EXPECT_NE(html.find("http://example.org/a.png"), std::string::npos);
    EXPECT_NE(html.find("cid:already"), std::string::npos);
    EXPECT_NE(html.find("background=\"cid:qdc_"), std::string::npos) << html;
    EXPECT_EQ(raw->Builder().HtmlCharSet, "utf-8");
    EXPECT_EQ(raw->Builder().HtmlContentTransfer, "base64");

    // The body from the run above is still in the builder, so this also shows that an index file
    // that does not exist clears it.
    raw->SetIndexHtmlFileName((FData / "missing.html").string());
    raw->IndexHtmlFileNameToBuilder("");
    EXPECT_TRUE(raw->Builder().Html.Empty());
}

TEST_F(MailRaw, ReceivedMailToIndexFileAndBack)
{
    // The picture's name tries to climb two folders up, and the body writes the cid scheme in
    // capitals; both must be handled when the mail is unpacked.
    const std::string mail =
        "MIME-Version: 1.0\r\nSubject: =?utf-8?B?5Lqn5ZOB?=\r\nFrom: a@example.org\r\n"
        "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n"
        "--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>\xE4\xBD\xA0<img src=\"CID:pic@x\"></p>\r\n"
        "--R\r\nContent-Type: image/png; name=\"../../pic.png\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <pic@x>\r\n\r\nUE5H\r\n--R--\r\n";
    auto raw = NewRaw();
    raw->RawStream().str(mail);
    raw->RawStreamToMessageAndBuilder();
    ASSERT_EQ(raw->Builder().HtmlFiles.Count(), 1u);
    std::string picture = raw->Builder().HtmlFiles[0].FileName;
    // The folder part of the sender's name is not followed: the file lands directly in the
    // temporary folder.
    EXPECT_EQ(fs::path(picture).parent_path().string() + "/", FManager.TempFolder());
    EXPECT_EQ(ReadFile(picture), "PNG");

    raw->BuilderToIndexHtmlFileName();
    // The file name starts with the decoded subject. Searching backwards from position 0 can match
    // only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(fs::path(raw->IndexHtmlFileName()).filename().string().rfind("\xE4\xBA\xA7\xE5\x93\x81_index(", 0), 0u)
        << raw->IndexHtmlFileName();
    std::string index = ReadFile(raw->IndexHtmlFileName());
    // The index file starts with the UTF-8 byte order mark.
    EXPECT_EQ(index.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(index.find("src=\"" + picture + "\""), std::string::npos) << index;

    // No template folder is allowed here; the picture is accepted because it lies in the manager's
    // folder. The count stays at one, so the list is rebuilt and not appended to.
    raw->IndexHtmlFileNameToBuilder("");
    ASSERT_EQ(raw->Builder().HtmlFiles.Count(), 1u);
    EXPECT_EQ(raw->Builder().HtmlFiles[0].FileName, picture);
    raw->MessageAndBuilderToRawStream();
    TIdMessage read;
    std::istringstream in(raw->RawStream().str());
    TIdMessageClient::LoadMessageFromStream(read, in);
    // A second object reads what the first one wrote, so nothing can come from the first one's
    // memory.
    auto back = MakeRc<TRcMailRaw>(&FManager);
    back->RawStream().str(raw->RawStream().str());
    back->RawStreamToMessageAndBuilder();
    EXPECT_NE(back->Builder().Html.Text().find("\xE4\xBD\xA0"), std::string::npos);
    ASSERT_EQ(back->Builder().HtmlFiles.Count(), 1u);
    EXPECT_EQ(ReadFile(back->Builder().HtmlFiles[0].FileName), "PNG");
}

} // namespace
