/*
 * Checks how cid references in a mail body become file paths, how a list of attachment files sums
 * sizes and finds names, and which tables a new account database has. The tests share no state,
 * and those that touch the disk work in a temporary folder of their own.
 */
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailFiles.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using mailfiles::ReplaceCidReferences;

TEST(MailFiles, CidReferencesAreMatchedWholeAndDecoded)
{
    // The second id is not ASCII and holds a space, so it matches only after the percent escapes
    // in the body are decoded; the & in its path shows that the inserted path is HTML-escaped.
    const std::vector<std::pair<std::string, std::string>> paths = {{"a@x", "/t/a.png"}, {"\xE5\x9B\xBE 1", "/t/b&c.png"}};
    struct
    {
        const char* Html;
        // Result with the third argument true: a replaced value ends up in double quotes whatever
        // the source used.
        const char* Quoted;
        // Result with the third argument false: the source's quoting stays, so 'CID:A@X' gives
        // '/t/a.png' and a bare value stays bare.
        const char* Kept;
    } cases[] = {
        {"<img src=\"cid:a@x\">", "<img src=\"/t/a.png\">", "<img src=\"/t/a.png\">"},
        {"<img src='CID:A@X'>", "<img src=\"/t/a.png\">", "<img src='/t/a.png'>"},
        {"<td background=cid:a@x>", "<td background=\"/t/a.png\">", "<td background=/t/a.png>"},
        {"<img src=\"cid:a@xy\">", "<img src=\"cid:a@xy\">", "<img src=\"cid:a@xy\">"},
        {"<img src=\"cid:%E5%9B%BE%201\">", "<img src=\"/t/b&amp;c.png\">", "<img src=\"/t/b&amp;c.png\">"},
        {"<img src=\"cid:%zz\"> cid: text", "<img src=\"cid:%zz\"> cid: text", "<img src=\"cid:%zz\"> cid: text"},
    };
    // An id must match whole: cid:a@xy is left alone although it begins with a@x.
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceCidReferences(c.Html, paths, true), c.Quoted) << c.Html;
        EXPECT_EQ(ReplaceCidReferences(c.Html, paths, false), c.Kept) << c.Html;
    }
    EXPECT_EQ(mailfiles::ContentIdCore(" <qdc_1> "), "qdc_1");
}

TEST(MailFiles, FileListsSumSizesAndFindNamesIgnoringCase)
{
    testsupport::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the five bytes are on disk before
    // AllSize runs.
    std::ofstream(dir / "A.bin") << "12345";
    auto list = MakeRc<TRcMailComplexAttachmentFileList>();
    auto first = MakeRc<TRcMailComplexAttachmentFile>();
    first->SetFileName((dir / "A.bin").string());
    auto missing = MakeRc<TRcMailComplexAttachmentFile>();
    missing->SetFileName((dir / "gone.bin").string());
    list->Add(first.Get());
    list->Add(missing.Get());
    // The missing file counts as zero and raises no error: 5 + 0 = 5.
    EXPECT_EQ(list->AllSize(), 5);
    EXPECT_EQ(list->IndexOfByFileName((dir / "a.BIN").string()), 0);
    EXPECT_EQ(list->IndexOfByFileName("nothing"), -1);
}

TEST(MailFiles, NewAccountDatabasesGetTheMailComplexTables)
{
    testsupport::TempDir dir;
    auto db = MakeRc<TSQLiteDatabase>(dir / "Account.db");
    TAccountDb::CreateTable(db.Get());
    EXPECT_TRUE(db->TableExists("MailComplex"));
    EXPECT_TRUE(db->TableExists("MailComplexFile"));
    EXPECT_EQ(db->GetTableValue("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'MailComplexFile_Index_%'"), 2);
}

} // namespace
