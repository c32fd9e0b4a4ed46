/*
 * Exercises a mail's whole life around the SQLite store: a raw message is parsed into header,
 * bodies, inline pictures and attachments, saved as rows plus files, loaded again and built back
 * into a raw message. The fixture gives each test its own folder, database and temp manager, and
 * Received supplies a mail already taken apart. Tests then compare three places with each other:
 * the rows in MailComplexFile, the files in the store folder and the working files in the temp
 * folder. Failures are provoked with SQL triggers, removed files or a blocked temp folder, to
 * check what a broken operation leaves behind.
 */
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailComplexStore.h"
#include "Business/AccountMail/MailRaw.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Utils/IdMessageBuilderEx.h"
#include "Platform/Guid.h"
#include "Support/TempDir.h"
#include "Support/TestUtil.h"
#include "ThirdPatch/MessageClient.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// The temporary stream is closed at the end of the statement, so the bytes are on disk when this
// returns. Binary mode keeps every \r\n as written, and an existing file is replaced.
void WriteFile(const fs::path& aPath, const std::string& aData) { std::ofstream(aPath, std::ios::binary) << aData; }

// Gives bare names rather than paths, so two snapshots of a folder can be compared as sets.
std::set<std::string> StoredFiles(const fs::path& aFolder)
{
    std::set<std::string> names;
    // With an error code the iterator becomes the end iterator when the folder does not exist, so
    // a store that was never created counts as empty instead of throwing.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(aFolder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// One mail with most shapes the tests need: mixed holds alternative and a pdf, alternative holds
// plain text and related, related holds the html and its logo. The html names the logo with double
// quotes, single quotes and no quotes, beside one web image. The pdf's name carries folder parts,
// of which only "price list.pdf" may survive. The base64 bodies are "LOGO" and "%PDF-".
const std::string ReceivedMail =
    "MIME-Version: 1.0\r\nSubject: =?utf-8?B?5oql5Lu3?= Offer\r\nFrom: Ann <ann@example.org>\r\nTo: bob@example.org\r\n"
    "Message-ID: <m1@example.org>\r\nContent-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
    "--M\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
    "--A\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
    "--A\r\nContent-Type: multipart/related; boundary=\"R\"\r\n\r\n"
    "--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>\xE4\xBD\xA0\xE5\xA5\xBD <img src=\"cid:logo@x\"> <img src='cid:logo@x'></p>"
    "<table background=cid:logo@x><tr><td>t</td></tr></table><img src=\"http://example.org/w.png\">\r\n"
    "--R\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-ID: <logo@x>\r\nContent-Disposition: inline; filename=\"logo.png\"\r\n\r\nTE9HTw==\r\n"
    "--R--\r\n--A--\r\n"
    "--M\r\nContent-Type: application/pdf; name=\"/etc/..//price list.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"/etc/..//price list.pdf\"\r\nX-Morvek-NeedTranslate: false\r\n\r\n"
    "JVBERi0=\r\n--M--\r\n";

// Member order matters here: FData is declared first, so its path exists when FManager is
// constructed from it, and the folder is destroyed only after the database and the manager.
class MailComplex : public ::testing::Test
{
protected:
    MailComplex() : FManager(FData.Path())
    {
        FDb = MakeRc<TSQLiteDatabase>(FData / "Account.db");
        // The table has to exist before any save, load or row count runs on this database.
        TSqliteDbMail::CreateTable(FDb.Get());
        FFetch = MakeRc<TRcSimpleFetchDb>(FDb.Get());
        // The trailing slash is needed because tests form stored paths by plain concatenation, as
        // in FMails + "old.mcf". The folder itself is not created here.
        FMails = (FData / "acc" / "Mails").string() + "/";
    }

    // Returns a mail taken apart from raw text. The order is fixed: the empty build provides a raw
    // working file, its content is replaced on disk, and only then does BuildOther parse it into
    // header, bodies and file lists.
    TRcPtr<TRcMailComplex> Received(const std::string& aMail = ReceivedMail)
    {
        auto complex = MakeRc<TRcMailComplex>(&FManager);
        complex->BuildEmptyWithEmptyRaw();
        WriteFile(complex->Raw()->FileName(), aMail);
        complex->BuildOther();
        return complex;
    }

    // Counts the rows of one mail that are not marked deleted; compare with AllRows, which also
    // sees marked rows and those of other mails.
    int64_t LiveRows(const std::string& aId)
    {
        return FDb->GetTableValue("SELECT COUNT(*) FROM [MailComplexFile] WHERE [ComplexId] = ? AND [Deleted] = 0",
            [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    }
    int64_t AllRows() { return FDb->GetTableValue("SELECT COUNT(*) FROM [MailComplexFile]"); }

    testsupport::TempDir FData;
    TTempFileManager FManager;
    TRcPtr<TSQLiteDatabase> FDb;
    TRcPtr<TRcSimpleFetchDb> FFetch;
    std::string FMails;
};

TEST_F(MailComplex, ZippingThresholdTable)
{
    // The border is 102400 bytes (100 * 1024): a pdf of 102399 stays plain and one byte more is
    // zipped. Types that are already compressed are exempt, but the extension is matched by case,
    // so p.jpg stays plain at 5 MB while p.JPG is zipped, and x.Zip is zipped where x.zip is not.
    struct
    {
        const char* Name;
        std::size_t Size;
        const char* Stored;
    } cases[] = {
        {"a.pdf", 102399, ".mcf"},   {"a.pdf", 102400, ".mcfz"},     {"p.JPG", 5 * 1024 * 1024, ".mcfz"},
        {"p.jpg", 5 * 1024 * 1024, ".mcf"}, {"x.zip", 200000, ".mcf"}, {"x.7z", 200000, ".mcf"},
        {"x.Zip", 200000, ".mcfz"},  {"noext", 200000, ".mcfz"},   {"small.txt", 10, ".mcf"},
    };
    fs::create_directories(FMails);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Size));
        std::string data(c.Size, '\0');
        // The ten-letter pattern compresses well, and shifting it by one each 4096 bytes makes
        // neighbouring blocks differ, so a lost or swapped block shows. At i = 4096 the letter is
        // "mail data "[6], an 'a', plus 1, which gives 'b'.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>("mail data "[i % 10] + (i / 4096) % 7);
        fs::path source = FData / c.Name;
        WriteFile(source, data);
        std::string id = NewGuidText();
        std::string stored = TSqliteDbMail::StoreFile(FMails, id, source.string());
        EXPECT_EQ(fs::path(stored).extension(), c.Stored);
        // ShouldZip is asked directly as well, so the rule and the extension StoreFile really
        // chose cannot drift apart.
        EXPECT_EQ(TSqliteDbMail::ShouldZip(c.Name, static_cast<int64_t>(c.Size)), std::string(c.Stored) == ".mcfz");
        fs::path back = FData / "restored";
        ASSERT_TRUE(TSqliteDbMail::RestoreFile(FMails, id, back.string()));
        EXPECT_TRUE(ReadFile(back) == data);
        if (std::string(c.Stored) == ".mcfz") {
            EXPECT_LT(fs::file_size(stored), c.Size);
        }
        // Read into memory, within a limit of its size and beyond one a byte smaller.
        std::optional<std::string> held = TSqliteDbMail::ReadStoredFile(FMails, id, static_cast<int64_t>(c.Size));
        ASSERT_TRUE(held);
        EXPECT_TRUE(*held == data);
        // The limit counts unpacked bytes: a zipped file is far smaller on disk, yet a limit of
        // one byte under the original size still refuses it.
        EXPECT_FALSE(TSqliteDbMail::ReadStoredFile(FMails, id, static_cast<int64_t>(c.Size) - 1));
    }
    // The two readers treat an id without a file differently: ReadStoredFile gives an empty
    // string, which is not the empty optional used for "too big", while RestoreFile reports false.
    EXPECT_EQ(TSqliteDbMail::ReadStoredFile(FMails, NewGuidText(), 10), std::string());
    EXPECT_FALSE(TSqliteDbMail::RestoreFile(FMails, NewGuidText(), (FData / "none").string()));
    // An id with folder parts in it restores nothing either.
    EXPECT_FALSE(TSqliteDbMail::RestoreFile(FMails, "../../etc/passwd", (FData / "none").string()));
}

TEST_F(MailComplex, NoCidBodyReplacesEveryFormOfReference)
{
    auto complex = Received();
    // Three references to the same Content-ID still make a single entry in the list.
    ASSERT_EQ(complex->HtmlFileList()->Count(), 1);
    const std::string path = complex->HtmlFileList()->GetItem(0)->FileName();
    std::string noCid = complex->NoCidHtmlBody()->ReadHtmlContent();
    EXPECT_EQ(noCid.find("cid:"), std::string::npos) << noCid;
    EXPECT_NE(noCid.find("<img src=\"" + path + "\"> <img src=\"" + path + "\">"), std::string::npos) << noCid;
    // The source had no quotes around this value; the replacement adds them, which a path
    // containing a space would need.
    EXPECT_NE(noCid.find("background=\"" + path + "\""), std::string::npos) << noCid;
    EXPECT_NE(noCid.find("src=\"http://example.org/w.png\""), std::string::npos);
    // Only the second body is rewritten. HtmlBody keeps its cid references, since those are what
    // the raw message is built with.
    EXPECT_NE(complex->HtmlBody()->ReadHtmlContent().find("cid:logo@x"), std::string::npos);
}

// A received mail taken apart, stored, loaded and built again keeps every piece.
TEST_F(MailComplex, ReceivedMailTakenApartStoredAndRebuilt)
{
    auto complex = Received();
    EXPECT_EQ(complex->MessageHeader().Subject, "\xE6\x8A\xA5\xE4\xBB\xB7 Offer");
    EXPECT_EQ(complex->MessageHeader().MsgId(), "<m1@example.org>");
    ASSERT_EQ(complex->AttachmentFileList()->Count(), 1);
    auto* pdf = complex->AttachmentFileList()->GetItem(0);
    EXPECT_EQ(pdf->RealFileName, "price list.pdf");
    EXPECT_FALSE(pdf->NeedTranslate);
    EXPECT_EQ(ReadFile(pdf->FileName()), "%PDF-");
    // parent_path drops the final slash, while TempFolder ends with one, so it is put back before
    // comparing.
    EXPECT_EQ(fs::path(complex->MsgHeader()->FileName()).parent_path().string() + "/", FManager.TempFolder());
    // Working files carry the decoded subject followed by "(", so the rest of the name can tell
    // mails with the same subject apart.
    EXPECT_EQ(fs::path(complex->HtmlBody()->FileName()).filename().string().rfind("\xE6\x8A\xA5\xE4\xBB\xB7 Offer(", 0), 0u);
    EXPECT_TRUE(complex->Raw()->Valid());

    // The result says whether an earlier version of this mail was replaced: false for a first
    // save, true for the resave tested further down.
    EXPECT_FALSE(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1"));
    // Four rows are header, html body, inline picture and attachment. The raw message and the body
    // without cid references get no row, because both can be made again from these.
    EXPECT_EQ(LiveRows("MAIL1"), 4);
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(loaded);
    // Nothing raw was stored, so the loaded mail has no valid raw message until BuildRaw is
    // called.
    EXPECT_FALSE(loaded->Raw()->Valid());
    EXPECT_EQ(loaded->MessageHeader().Subject, complex->MessageHeader().Subject);
    ASSERT_EQ(loaded->HtmlFileList()->Count(), 1);
    EXPECT_EQ(loaded->HtmlFileList()->GetItem(0)->ContentId, "<logo@x>");
    EXPECT_EQ(loaded->HtmlFileList()->GetItem(0)->RealFileName, "logo.png");
    EXPECT_EQ(ReadFile(loaded->HtmlFileList()->GetItem(0)->FileName()), "LOGO");
    ASSERT_EQ(loaded->AttachmentFileList()->Count(), 1);
    EXPECT_EQ(loaded->AttachmentFileList()->GetItem(0)->RealFileName, "price list.pdf");
    EXPECT_FALSE(loaded->AttachmentFileList()->GetItem(0)->NeedTranslate);
    std::string noCid = ReadFile(loaded->NoCidHtmlBody()->FileName());
    EXPECT_EQ(noCid.rfind("<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">", 0), 0u);
    // The path in this body belongs to the freshly restored picture, so the body must be made anew
    // at each load; the path from before the save would point to another working file.
    EXPECT_NE(noCid.find(loaded->HtmlFileList()->GetItem(0)->FileName()), std::string::npos);

    loaded->BuildRaw();
    ASSERT_TRUE(loaded->Raw()->Valid());
    // The rebuilt message is read by a separate object, so the checks rest on the bytes written
    // and not on what the loaded mail still holds. The file is loaded into the stream first and
    // parsed from there.
    auto raw = MakeRc<TRcMailRaw>(&FManager);
    raw->RawStreamLoadFromFile(loaded->Raw()->FileName());
    raw->RawStreamToMessageAndBuilder();
    EXPECT_EQ(raw->Msg().Subject, complex->MessageHeader().Subject);
    EXPECT_EQ(raw->Msg().Recipients.EMailAddresses(), "bob@example.org");
    auto& builder = raw->Builder();
    EXPECT_NE(builder.Html.Text().find("\xE4\xBD\xA0\xE5\xA5\xBD"), std::string::npos);
    ASSERT_EQ(builder.HtmlFiles.Count(), 1u);
    EXPECT_EQ(builder.HtmlFiles[0].ContentID, "<logo@x>");
    EXPECT_EQ(ReadFile(builder.HtmlFiles[0].FileName), "LOGO");
    ASSERT_EQ(builder.Attachments.Count(), 1u);
    EXPECT_EQ(builder.Attachments[0].Name, "price list.pdf");
    EXPECT_EQ(ReadFile(builder.Attachments[0].FileName), "%PDF-");
    // The flag travels as an extra header on the attachment part, so it survives the raw form as
    // well as the store.
    EXPECT_FALSE(TRcMailRaw::NeedTranslateOf(builder.Attachments[0].ExtraHeaders));
}

// Names taken from the mail are safe file names wherever they are stored: the header and body
// rows named after a subject with "/" and ":", a picture known only by its Content-ID.
TEST_F(MailComplex, NamesFromTheMailAreStoredAsSafeFileNames)
{
    auto complex =
        Received("MIME-Version: 1.0\r\nSubject: a/b: c\r\nFrom: ann@example.org\r\n"
                 "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n"
                 "--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<img src=\"cid:part1/x@y\">\r\n"
                 "--R\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                 "Content-ID: <part1/x@y>\r\n\r\nTE9HTw==\r\n--R--\r\n");
    ASSERT_EQ(complex->HtmlFileList()->Count(), 1);
    // The picture has no file name, so one is made from its Content-ID: the angle brackets go and
    // "/" becomes "_".
    EXPECT_EQ(complex->HtmlFileList()->GetItem(0)->RealFileName, "part1_x@y");
    // Both "/" and ":" turn into "_" while the space stays, so "a/b: c" gives "a_b_ c".
    EXPECT_EQ(complex->GetMsgHeaderFile(), "a_b_ c.msgh");
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "NAMES");
    std::vector<std::string> names;
    // Sorting by type gives header, body, picture in a fixed order, which the comparison with a
    // vector relies on.
    TSQLiteTable rows = FDb->GetTable("SELECT [FileName] FROM [MailComplexFile] WHERE [ComplexId] = 'NAMES' "
                                      "ORDER BY [Type]");
    for (; !rows.Eof(); rows.Next())
        names.push_back(rows.FieldAsString(0));
    EXPECT_EQ(names, (std::vector<std::string>{"a_b_ c.msgh", "a_b_ c.html", "part1_x@y"}));
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "NAMES", &FManager);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->HtmlFileList()->Count(), 1);
    // Only the file name was changed. The Content-ID keeps its slash, otherwise the body's cid
    // reference would no longer find the picture.
    EXPECT_EQ(loaded->HtmlFileList()->GetItem(0)->ContentId, "<part1/x@y>");
    EXPECT_EQ(ReadFile(loaded->HtmlFileList()->GetItem(0)->FileName()), "LOGO");
}

// The raw message is built when the mail is sent; a raw file row in the store is never loaded.
TEST_F(MailComplex, ARawFileRowIsNotLoaded)
{
    auto complex = Received();
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "RAW");
    // The file is named after the row id inserted below, "old", which is how the store pairs a row
    // with its file. Its text is easy to recognise should it leak into the rebuilt message.
    WriteFile(FMails + "old.mcf", "Subject: old\r\n\r\n..stuffed\r\n.\r\n");
    FDb->ExecSQL(
        "INSERT INTO [MailComplexFile] ([Id], [ComplexId], [Deleted], [Type], [SortNumber], [Valid], "
        "[FileName]) VALUES ('old', 'RAW', 0, 0, 0, 1, 'old.eml')");
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "RAW", &FManager);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->Raw()->Valid());
    loaded->BuildRaw();
    const std::string raw = ReadFile(loaded->Raw()->FileName());
    EXPECT_EQ(raw.find("stuffed"), std::string::npos);
    EXPECT_NE(raw.find("bob@example.org"), std::string::npos);
}

TEST_F(MailComplex, ResaveLeavesOneLiveRowPerFileAndPurgesTheOldFiles)
{
    auto complex = Received();
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1");
    auto first = StoredFiles(FMails);
    EXPECT_EQ(first.size(), 4u);
    // Nothing changed between the two saves, yet the second stores everything under new ids and
    // then drops the old rows and files. That is why none of the first names may remain.
    EXPECT_TRUE(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1"));
    EXPECT_EQ(LiveRows("MAIL1"), 4);
    EXPECT_EQ(AllRows(), 4);
    auto second = StoredFiles(FMails);
    EXPECT_EQ(second.size(), 4u);
    for (const auto& name : first)
        EXPECT_EQ(second.count(name), 0u) << name;

    // Marking alone already hides the mail from loading. DeleteMailComplex takes no mail id: it
    // clears away whatever is marked, rows and files alike.
    TSqliteDbMail::MarkMailComplexDeleted(FFetch.Get(), "MAIL1");
    EXPECT_FALSE(TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager));
    TSqliteDbMail::DeleteMailComplex(FFetch.Get(), FMails);
    EXPECT_EQ(AllRows(), 0);
    EXPECT_TRUE(StoredFiles(FMails).empty());
}

TEST_F(MailComplex, LoadingOneMailReadsOnlyItsOwnRows)
{
    auto complex = Received();
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1");
    // The work of one load in SQLite's virtual-machine steps, which do not depend on timing.
    auto stepsToLoad = [&] {
        std::int64_t steps = 0;
        // With an interval of 1 SQLite calls back for about every virtual-machine step. The
        // callback counts and returns 0 through the comma operator; any other value would
        // interrupt the query.
        sqlite3_progress_handler(
            FDb->Handle(), 1, [](void* aSteps) { return ++*static_cast<std::int64_t*>(aSteps), 0; }, &steps);
        TRcPtr<TRcMailComplex> loaded =
            TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
        // The handler points at the local counter, so it has to be removed before the lambda
        // returns.
        sqlite3_progress_handler(FDb->Handle(), 0, nullptr, nullptr);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(loaded->HtmlFileList()->Count(), 1);
        return steps;
    };
    const std::int64_t alone = stepsToLoad();
    // One transaction spares 3000 separate commits.
    InTransaction(FDb.Get(), [&] {
        TSQLiteQueryEx insert(FDb.Get(),
                              "INSERT INTO [MailComplexFile] ([Id], [ComplexId], [Deleted], [Type], "
                              "[SortNumber], [Valid], [FileName]) VALUES (?, ?, 0, 4, 0, 1, 'a.txt')");
        // Each row belongs to a different mail, so none of them concerns MAIL1. A scan of the
        // table would add at least one step per row, about 3000, well beyond the 200 allowed
        // below.
        for (int i = 0; i < 3000; ++i) {
            insert.BindStr(1, NewGuidText());
            insert.BindStr(2, "OTHER" + std::to_string(i));
            insert.Exec();
        }
    });
    EXPECT_LT(stepsToLoad(), alone + 200) << "a load walks the other mails' rows";
}

// A send hands a mail's working files back and the next mail is loaded and built into them: no
// byte of the first may show through in the second, whatever sizes they have.
TEST_F(MailComplex, RecycledWorkingFilesCarryNothingOfTheMailBefore)
{
    auto first = Received();
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, first.Get(), "MAIL1");
    // This mail is much shorter than the first and has neither picture nor attachment, so
    // leftovers would have room to show.
    const std::string small =
        "MIME-Version: 1.0\r\nSubject: s\r\nFrom: a@example.org\r\nTo: b@example.org\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>\r\n";
    auto second = Received(small);
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, second.Get(), "MAIL2");
    // The second mail's stored body is lost: it restores as an empty file.
    const std::string bodyRow =
        FDb->GetTable("SELECT [Id] FROM [MailComplexFile] WHERE [ComplexId] = 'MAIL2' AND [Type] = 2")
            .FieldAsString(0);
    // The row stays and only its file goes; the name is the row id plus ".mcf", as the body is too
    // small to be zipped.
    ASSERT_TRUE(fs::remove(FMails + bodyRow + ".mcf"));

    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(loaded);
    loaded->BuildRaw();
    // Taken after BuildRaw, when the first mail has all the working files it is going to need.
    const std::size_t before = StoredFiles(FManager.TempFolder()).size();
    loaded->RecycleWorkingFiles();
    // After recycling the mail no longer knows its files. Keeping a path would let two mails write
    // to the same file.
    EXPECT_TRUE(loaded->MsgHeader()->FileName().empty());
    EXPECT_FALSE(loaded->Raw()->Valid());
    EXPECT_EQ(loaded->AttachmentFileList()->Count(), 0);

    auto next = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL2", &FManager);
    ASSERT_TRUE(next);
    next->BuildRaw();
    // Made of the recycled files, not of new ones.
    EXPECT_EQ(StoredFiles(FManager.TempFolder()).size(), before);
    EXPECT_EQ(next->MessageHeader().Subject, "s");
    // Asking for a path can write a held file to disk, so the folder was counted before this line.
    EXPECT_EQ(ReadFile(next->HtmlBody()->FileName()), "");
    EXPECT_EQ(next->NoCidHtmlBody()->ReadHtmlContent(),
              "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">");
    const std::string raw = ReadFile(next->Raw()->FileName());
    for (const char* part : {"Offer", "logo", "price list", "m1@example.org"})
        EXPECT_EQ(raw.find(part), std::string::npos) << part;
    // The html is empty, so the message must stop right after the viewer notice and its blank
    // line. A longer raw file that was reused without being cut would still have old bytes behind
    // this point.
    const std::string end = "\r\n\r\n" + TIdMessageBuilderHtmlEx().HtmlViewerNeededMsg + "\r\n\r\n";
    // Guards the subtraction in the next line, which would wrap around for a raw message shorter
    // than the expected end.
    ASSERT_GT(raw.size(), end.size());
    EXPECT_EQ(raw.substr(raw.size() - end.size()), end) << raw;
}

// A mail loaded to be sent needs none of its small files on disk: header, bodies and the raw
// message are held in memory, and written out only for whoever asks for a path.
TEST_F(MailComplex, SmallFilesStayInMemoryUntilAPathIsAsked)
{
    auto received = Received();
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, received.Get(), "MAIL1");
    // The received mail already has working files in this folder, so only the growth from here on
    // is of interest.
    const std::size_t before = StoredFiles(FManager.TempFolder()).size();

    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->MsgHeader()->InMemory());
    EXPECT_TRUE(loaded->HtmlBody()->InMemory());
    EXPECT_TRUE(loaded->NoCidHtmlBody()->InMemory());
    EXPECT_EQ(loaded->MessageHeader().Subject, received->MessageHeader().Subject);
    EXPECT_EQ(loaded->HtmlBody()->ReadHtmlContent(), received->HtmlBody()->ReadHtmlContent());
    // The header is changed in memory only, so the new subject can reach the raw message and the
    // store only if both use the held object.
    loaded->MessageHeader().Subject = "Changed";
    loaded->BuildRaw();
    ASSERT_TRUE(loaded->Raw()->Valid());
    EXPECT_TRUE(loaded->Raw()->InMemory());
    // Only the inline picture and the attachment were restored as files.
    EXPECT_EQ(StoredFiles(FManager.TempFolder()).size(), before + 2);

    // ReadAll gets the content without asking for a path, since FileName would turn the message
    // into a file.
    const std::string raw = loaded->Raw()->ReadAll();
    EXPECT_EQ(loaded->Raw()->Size(), static_cast<std::int64_t>(raw.size()));
    TIdMessage parsed;
    std::istringstream in(raw);
    parsed.LoadFromStream(in, true);
    EXPECT_EQ(parsed.Subject, "Changed");
    EXPECT_EQ(parsed.Recipients.EMailAddresses(), "bob@example.org");

    // Asked for its path, the raw message becomes a file of exactly those bytes.
    const std::string path = loaded->Raw()->FileName();
    // Asking for the path has ended the in-memory state: from here on the file is the message.
    EXPECT_FALSE(loaded->Raw()->InMemory());
    EXPECT_EQ(fs::path(path).parent_path().string() + "/", FManager.TempFolder());
    EXPECT_EQ(ReadFile(path), raw);

    // Stored again, the held header and body go into the store as they are.
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, loaded.Get(), "MAIL1");
    auto again = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->MessageHeader().Subject, "Changed");
    EXPECT_EQ(again->HtmlBody()->ReadHtmlContent(), received->HtmlBody()->ReadHtmlContent());
}

TEST_F(MailComplex, BigMailsAreBuiltIntoAFile)
{
    // One byte above the limit is the smallest size that may no longer be held in memory.
    const std::string big(TRcMailComplex::InMemoryFileLimit + 1, 'b');
    // The body and an attachment reach the raw message by different ways, so each one alone has to
    // be enough to send it to a file.
    for (bool bigBody : {false, true}) {
        SCOPED_TRACE(bigBody ? "body" : "attachment");
        auto complex = Received();
        if (bigBody)
            complex->HtmlBody()->WriteHtmlContent(big);
        else
            WriteFile(complex->AttachmentFileList()->GetItem(0)->FileName(), big);
        complex->BuildRaw();
        ASSERT_TRUE(complex->Raw()->Valid());
        EXPECT_FALSE(complex->Raw()->InMemory());
        // The message holds the big part plus headers, so its file must be larger than the part
        // itself.
        EXPECT_GT(fs::file_size(complex->Raw()->FileName()), big.size());
    }
}

TEST_F(MailComplex, FailedSavesLeaveNeitherFilesNorRows)
{
    auto complex = Received();
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1");
    auto before = StoredFiles(FMails);

    // A file that went away half-way through storing.
    auto broken = Received();
    // The mail still lists the attachment, so the save finds out only when it comes to this file,
    // and must then remove what it had stored for MAIL2.
    fs::remove(broken->AttachmentFileList()->GetItem(0)->FileName());
    EXPECT_THROW(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, broken.Get(), "MAIL2"), EQuendleError);
    EXPECT_EQ(StoredFiles(FMails), before);
    EXPECT_EQ(AllRows(), 4);
    EXPECT_FALSE(TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL2", &FManager));

    // Rows that cannot be written after the files were.
    FDb->ExecSQL("CREATE TRIGGER [refuse] BEFORE INSERT ON [MailComplexFile] WHEN NEW.[Type] = 4 "
                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // This is a resave of MAIL1, so old and new files exist side by side when the insert fails.
    // The new ones must go and the old ones stay, which the unchanged set of names shows.
    EXPECT_THROW(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1"), EQuendleError);
    EXPECT_EQ(StoredFiles(FMails), before);
    EXPECT_EQ(LiveRows("MAIL1"), 4);
    ASSERT_TRUE(TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager));
}

// A received mail gives its files to the store: they are moved, not copied; when the rows cannot
// be written the files go back, so nothing is lost and the mail can be stored again.
TEST_F(MailComplex, TakenFilesMoveAndComeBackOnFailure)
{
    auto complex = Received();
    // The paths are noted beforehand, as they are needed later to see whether the files left and
    // came back.
    const std::string body = complex->HtmlBody()->FileName();
    const std::string pdf = complex->AttachmentFileList()->GetItem(0)->FileName();
    const std::string bodyText = ReadFile(body);

    FDb->ExecSQL("CREATE TRIGGER [refuse] BEFORE INSERT ON [MailComplexFile] WHEN NEW.[Type] = 4 "
                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The last argument allows the save to take the working files instead of copying them.
    EXPECT_THROW(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1", true), EQuendleError);
    EXPECT_TRUE(StoredFiles(FMails).empty());
    // The files are back under the same paths, so the mail object, which still refers to them,
    // remains usable for the second try.
    EXPECT_EQ(ReadFile(body), bodyText);
    EXPECT_EQ(ReadFile(pdf), "%PDF-");

    FDb->ExecSQL("DROP TRIGGER [refuse]");
    // False again: the failed attempt left no version of MAIL1 to replace.
    EXPECT_FALSE(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1", true));
    EXPECT_EQ(StoredFiles(FMails).size(), 4u);
    EXPECT_FALSE(fs::exists(body));
    EXPECT_FALSE(fs::exists(pdf));
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ReadFile(loaded->HtmlBody()->FileName()), bodyText);
    EXPECT_EQ(ReadFile(loaded->AttachmentFileList()->GetItem(0)->FileName()), "%PDF-");

    // A file from outside the temporary folder is never taken from its owner.
    auto composed = Received();
    // The path lies in the test's folder but outside the manager's temp folder, and this is what
    // decides between moving and copying.
    const fs::path own = FData / "own.pdf";
    WriteFile(own, "%PDF-own");
    composed->AttachmentFileList()->GetItem(0)->SetFileName(own.string());
    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, composed.Get(), "MAIL2", true);
    EXPECT_EQ(ReadFile(own), "%PDF-own");
}

TEST_F(MailComplex, PartWithContentIdAndAttachmentDispositionIsShownBothWays)
{
    const std::string mail =
        "MIME-Version: 1.0\r\nSubject: both\r\nContent-Type: multipart/related; boundary=\"R\"\r\n\r\n"
        "--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<img src=\"cid:pic@x\">\r\n"
        "--R\r\nContent-Type: image/png; name=\"pic.png\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <pic@x>\r\nContent-Disposition: attachment; filename=\"pic.png\"\r\n\r\nUElD\r\n--R--\r\n";
    auto complex = Received(mail);
    // The part has a Content-ID that the html uses and is declared an attachment as well, so it
    // goes into both lists.
    ASSERT_EQ(complex->HtmlFileList()->Count(), 1);
    ASSERT_EQ(complex->AttachmentFileList()->Count(), 1);
    // Files may be taken here, yet both entries need their content: moving it for one must not
    // leave the other with nothing, so both are read back as "PIC" below.
    EXPECT_FALSE(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1", true));
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->HtmlFileList()->Count(), 1);
    EXPECT_EQ(loaded->HtmlFileList()->GetItem(0)->ContentId, "<pic@x>");
    EXPECT_EQ(ReadFile(loaded->HtmlFileList()->GetItem(0)->FileName()), "PIC");
    ASSERT_EQ(loaded->AttachmentFileList()->Count(), 1);
    EXPECT_EQ(loaded->AttachmentFileList()->GetItem(0)->RealFileName, "pic.png");
    EXPECT_EQ(ReadFile(loaded->AttachmentFileList()->GetItem(0)->FileName()), "PIC");
}

TEST_F(MailComplex, MailThatCannotBeTakenApartIsKeptAsItCame)
{
    const std::string mail = "MIME-Version: 1.0\r\nSubject: kept\r\nFrom: Ann <ann@example.org>\r\n"
                             "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
                             "--M\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n\r\n%PDF\r\n--M--\r\n";
    const fs::path raw = FData / "raw.eml";
    WriteFile(raw, mail);
    // The raw message is attached by hand from a file outside the temp folder and marked valid, so
    // BuildOther has something to parse without any working file being made first.
    auto complex = MakeRc<TRcMailComplex>(&FManager);
    complex->Raw()->SetFileName(raw.string());
    complex->Raw()->SetValid(true);
    // No working file can be made: the parts cannot be written out.
    const fs::path temp = fs::path(FManager.TempFolder()).parent_path();
    fs::rename(temp, FData / "away");
    // With a plain file in the folder's place, every attempt to create something below it fails.
    // The real folder is put back after BuildOther, because saving and loading need it again.
    WriteFile(temp, "not a folder");
    EXPECT_NO_THROW(complex->BuildOther());
    fs::remove(temp);
    fs::rename(FData / "away", temp);

    // The failure is reported as a warning on the mail instead of an exception, so receiving can
    // go on.
    ASSERT_EQ(complex->Warnings().size(), 1u);
    EXPECT_EQ(complex->MessageHeader().Subject, "kept");
    EXPECT_EQ(complex->MessageHeader().From().Address(), "ann@example.org");
    ASSERT_EQ(complex->AttachmentFileList()->Count(), 1);
    // The whole message becomes the single attachment in place of its own a.pdf, while subject and
    // sender are still read from the header.
    EXPECT_EQ(complex->AttachmentFileList()->GetItem(0)->RealFileName, "original.eml");
    EXPECT_FALSE(TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "MAIL1"));
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "MAIL1", &FManager);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->MessageHeader().Subject, "kept");
    ASSERT_EQ(loaded->AttachmentFileList()->Count(), 1);
    EXPECT_EQ(ReadFile(loaded->AttachmentFileList()->GetItem(0)->FileName()), mail);
}

// Replying to a mail must never send a file from the user's disk.
TEST_F(MailComplex, EditedBodyTakesNoUnchosenLocalFile)
{
    testsupport::TempDir home, templates;
    WriteFile(home / "id_rsa.png", "SECRET");
    WriteFile(home / "chosen.png", "CHOSEN");
    WriteFile(templates / "bg.gif", "BG");
    auto complex = Received();
    std::string own = complex->HtmlFileList()->GetItem(0)->FileName();
    // Only a file allowed by name may be taken from the user's folder; its neighbour id_rsa.png is
    // not allowed.
    complex->LocalFiles().AllowFile(home / "chosen.png");
    std::string secret = (home / "id_rsa.png").string();
    // The secret is tried as a file URL, as an absolute path and as a relative path that climbs
    // out of the template folder. Beside it stand the mail's own picture, the chosen file, a
    // template background and a web image.
    complex->NoCidHtmlBody()->WriteHtmlContent(
        "<p><img src=\"" + own + "\"><img src=\"file://" + secret + "\"><img src=\"" + secret + "\">"
        "<img src=\"../" + home.Path().filename().string() + "/id_rsa.png\"><img src=\"" + (home / "chosen.png").string() +
        "\"></p><div background=\"bg.gif\">x</div><img src=\"https://example.org/x.png\">");
    // The argument is the folder where relative names such as bg.gif are looked up, so template
    // pictures need no separate permission.
    complex->MakeCidHtmlBodyByNoCidHtmlBody(templates.Path().string());
    std::string body = complex->HtmlBody()->ReadHtmlContent();
    // The reference itself has to go too, or the recipient would learn the path.
    EXPECT_EQ(body.find("id_rsa"), std::string::npos) << body;
    // The list is rebuilt from the body in the order of its references: own picture, chosen file,
    // background. The web image stays a link and is not counted.
    ASSERT_EQ(complex->HtmlFileList()->Count(), 3);
    EXPECT_EQ(ReadFile(complex->HtmlFileList()->GetItem(0)->FileName()), "LOGO");
    EXPECT_EQ(ReadFile(complex->HtmlFileList()->GetItem(1)->FileName()), "CHOSEN");
    EXPECT_EQ(ReadFile(complex->HtmlFileList()->GetItem(2)->FileName()), "BG");
    EXPECT_EQ(complex->HtmlFileList()->GetItem(2)->RealFileName, "bg.gif");
    // Even the picture that came with the mail gets a new id in place of logo@x.
    EXPECT_EQ(complex->HtmlFileList()->GetItem(0)->ContentId.rfind("<qdc_", 0), 0u);
    EXPECT_NE(body.find("https://example.org/x.png"), std::string::npos);

    complex->BuildRaw();
    std::string wire = ReadFile(complex->Raw()->FileName());
    // Searching for the encoded word works because six bytes are two full base64 groups of three,
    // giving eight characters with no padding.
    EXPECT_EQ(wire.find("U0VDUkVU"), std::string::npos); // "SECRET" in base64
    EXPECT_NE(wire.find("Q0hPU0VO"), std::string::npos); // "CHOSEN"
}

TEST_F(MailComplex, ReadReceiptForm)
{
    auto complex = MakeRc<TRcMailComplex>(&FManager);
    // Starts without a valid raw message; it only becomes valid through BuildRaw.
    complex->BuildEmptyWithRawNoVaild();
    complex->MessageHeader().Subject = "Read: Offer";
    complex->MessageHeader().From().SetAddress("bob@example.org");
    complex->MessageHeader().Recipients.Add().SetAddress("ann@example.org");
    // Setting this id is what turns the mail into a receipt: the report type, In-Reply-To and the
    // notification part checked below all follow from it.
    complex->SetReportMessageId("<m1@example.org>");
    complex->BuildRaw();
    ASSERT_TRUE(complex->Raw()->Valid());
    std::string wire = ReadFile(complex->Raw()->FileName());
    EXPECT_NE(wire.find("multipart/report; report-type=disposition-notification"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nIn-Reply-To: <m1@example.org>\r\n"), std::string::npos) << wire;

    // The message is parsed back so that the notification can be checked after decoding, whatever
    // transfer encoding it was sent with.
    TIdMessage read;
    std::istringstream in(wire);
    TIdMessageClient::LoadMessageFromStream(read, in);
    const TIdMessagePart* report = nullptr;
    for (std::size_t i = 0; i < read.MessageParts.Count(); ++i)
        if (read.MessageParts[i].ContentType() == "message/disposition-notification")
            report = &read.MessageParts[i];
    ASSERT_TRUE(report);
    std::ostringstream data;
    // The part was found through a pointer to const, while SaveToStream needs a non-const
    // attachment, hence both casts.
    const_cast<TIdAttachment*>(dynamic_cast<const TIdAttachment*>(report))->SaveToStream(data);
    EXPECT_EQ(data.str(), "Reporting-UA: Quendle\r\nFinal-Recipient:rfc822;bob@example.org\r\n"
                          "Original-Message-ID:<m1@example.org>\r\nDisposition:manual-action/MDN-sent-manually;displayed\r\n");
    TIdMessageBuilderHtmlEx builder;
    builder.InitByIdMessage(read, nullptr);
    // A reader recovers the id of the original message from the receipt, which allows the two to
    // be matched.
    EXPECT_EQ(builder.ReportMessageId, "<m1@example.org>");
    EXPECT_EQ(builder.Html.Text(), "<b>this a mail report！<b>\r\n");
}

TEST_F(MailComplex, PromotionMailCarriesTheRealBodyEnciphered)
{
    auto complex = Received();
    // With this flag BuildRaw writes the body in a form of its own, marked by the content type
    // checked below, rather than as the plain html.
    complex->SetExtension(true);
    complex->BuildRaw();
    std::string wire = ReadFile(complex->Raw()->FileName());
    EXPECT_NE(wire.find("application/x-qdc-promot-v1"), std::string::npos);
    TIdMessage read;
    std::istringstream in(wire);
    TIdMessageClient::LoadMessageFromStream(read, in);
    TIdMessageBuilderHtmlEx builder;
    builder.InitByIdMessage(read, nullptr);
    // Reading through the builder undoes that form: the original html returns with its cid
    // reference, together with the one picture it needs.
    EXPECT_NE(builder.Html.Text().find("\xE4\xBD\xA0\xE5\xA5\xBD <img src=\"cid:logo@x\">"), std::string::npos);
    EXPECT_EQ(builder.HtmlFiles.Count(), 1u);

    TSqliteDbMail::SaveMailComplex(FFetch.Get(), FMails, complex.Get(), "P1");
    auto loaded = TSqliteDbMail::LoadMailComplex(FFetch.Get(), FMails, "P1", &FManager);
    ASSERT_TRUE(loaded);
    // The flag is stored with the mail, so a mail loaded for sending is built in the same form
    // again.
    EXPECT_TRUE(loaded->Extension());
}

TEST_F(MailComplex, EmptySubjectsAndTwinSubjectsGetDistinctNames)
{
    auto a = MakeRc<TRcMailComplex>(&FManager);
    a->BuildEmptyWithEmptyRaw();
    auto b = MakeRc<TRcMailComplex>(&FManager);
    b->BuildEmptyWithEmptyRaw();
    // These names depend on the subject alone, with a fixed word for an empty one, so both mails
    // would give the same. They do not serve as paths.
    EXPECT_EQ(a->GetMsgHeaderFile(), "empty_subject.msgh");
    EXPECT_EQ(a->GetHtmlBodyFileName(), "empty_subject.html");
    EXPECT_EQ(a->GetRawFileName(), "empty_subject.eml");
    // Two mails with four working files each must give eight different paths; a set drops
    // duplicates, so any clash lowers the count.
    std::set<std::string> names{a->MsgHeader()->FileName(), a->HtmlBody()->FileName(), a->NoCidHtmlBody()->FileName(),
        a->Raw()->FileName(), b->MsgHeader()->FileName(), b->HtmlBody()->FileName(), b->NoCidHtmlBody()->FileName(),
        b->Raw()->FileName()};
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(fs::path(a->MsgHeader()->FileName()).filename().string().rfind("empty_subject(", 0), 0u);
    EXPECT_EQ(a->Raw()->Size(), 0);
    a->Raw()->SetValid(false);
    // -1 stands for "no valid file", which keeps it apart from the size 0 of a valid but empty
    // one.
    EXPECT_EQ(a->Raw()->Size(), -1);

    auto* file = a->HtmlBody();
    file->PrepareStream() << "x";
    // While a stream is open the file cannot be given another name, as the written data would stay
    // behind under the old one.
    EXPECT_THROW(file->SetFileName("other"), EQuendleError);
    file->FinishStream();
    // The first FinishStream ended the writing, so finishing or closing once more has no stream to
    // act on and throws.
    EXPECT_THROW(file->FinishStream(), EQuendleError);
    EXPECT_THROW(file->CloseStream(), EQuendleError);
}

} // namespace
