/*
 * Checks templates and letters, two stores that each join a read-only system set from the
 * application folder with a user set in the data folder. The tests build or damage the files first
 * and then call Init, because a set is taken up or left out at that moment. Imports, copies and
 * deletions are judged by both the rows in the database and the exact list of files on disk.
 * Triggers make single statements fail to show that rows and folders change together, and stored
 * names with parent steps or links show that no operation leaves its folder.
 */
#include "Business/Data/Letter.h"
#include "Business/Data/SystemSets.h"
#include "Business/Data/Template.h"

#include "DataKindFixture.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The shipped text sources of the system sets.
fs::path Resources()
{
    const char* source = std::getenv("QUENDLE_SOURCE_DIR");
    return fs::path(source ? source : ".") / "resources";
}
// The ids must match entries of the system sets built from the resources; the tests use them both
// as row ids and, for templates, as folder names.
constexpr const char* InquiryReply = "C3F5DEA1CB4A4D19A9E4A25858A4ADE7";
constexpr const char* Quotation = "F6AE2F033A1241BCA9CB787F2F7126D2";
constexpr const char* Greeting = "2BCBFB411CDC4CA9ADB16F66DF2DC139";
constexpr const char* BusinessBlue = "2E7F21519C6E4760899485B27CFCC683";

// Null and empty lists look alike in the result, so tests that expect null compare the pointer
// directly.
std::vector<std::string> Ids(TRcResIdList* aIds)
{
    std::vector<std::string> out;
    if (aIds)
        for (TRcResId* id : *aIds)
            out.push_back(id->Id());
    return out;
}

// Lists folders as well as files, which is why "img" appears beside "img/logo.png". The result is
// sorted because directory iteration has no fixed order, and a missing folder gives an empty list.
std::vector<std::string> FilesUnder(const fs::path& aFolder)
{
    std::vector<std::string> out;
    if (fs::exists(aFolder))
        for (const auto& e : fs::recursive_directory_iterator(aFolder))
            out.push_back(fs::relative(e.path(), aFolder).string());
    std::sort(out.begin(), out.end());
    return out;
}

void Write(const fs::path& aFile, const std::string& aText)
{
    fs::create_directories(aFile.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next call reads it. An existing file is replaced.
    std::ofstream(aFile, std::ios::binary) << aText;
}

class TemplateTest : public DataKindFixture
{
protected:
    void SetUp() override
    {
        DataKindFixture::SetUp();
        TTemplateManager::BuildInstance();
        // Each entry is a folder number and its caption, joined by an equals sign. Init is left to
        // the tests, since they have to prepare the files of both sets before it.
        TemplateManager()->SetTemplateList({"1=信封", "2=内容", "3=签名"});
    }
    void TearDown() override
    {
        TTemplateManager::ReleaseInstance();
        DataKindFixture::TearDown();
    }

    // Accepts any number, including ones that are not in the list, so tests can build paths to
    // folders that do not exist.
    TRcResPath* Folder(const std::string& aNumber)
    {
        return TemplateManager()->GetTemplateRootFolder()->Append(
            MakeRc<TRcResId>(rtTemplateFolder, aNumber).Get());
    }
    TRcResPath* TemplatePath(const std::string& aNumber, const std::string& aId)
    {
        return Folder(aNumber)->Append(MakeRc<TRcResId>(rtTemplate, aId).Get());
    }
    // A template folder to import: index, preview and a picture in a subfolder.
    fs::path Source()
    {
        const fs::path source = FDir / "source";
        Write(source / "index.html", "<html><body><img src=\"img/logo.png\"></body></html>");
        Write(source / "preview.svg", "<svg/>");
        Write(source / "img" / "logo.png", "PNG");
        return source;
    }
    fs::path UserSet() const { return Data() / "Templates"; }
};

TEST_F(TemplateTest, SystemSetComesFirstAndWinsOverTheUserSet)
{
    // The system set has to be on disk before Init, which does not notice a set that is built
    // later.
    systemsets::BuildTemplates(Resources(), App());
    TemplateManager()->Init();

    // A null parent gives the root, and the root gives the numbered folders.
    EXPECT_EQ(Ids(TemplateManager()->GetTemplateFolders(nullptr)),
              (std::vector<std::string>{TemplateRootFolderId}));
    EXPECT_EQ(Ids(TemplateManager()->GetTemplateFolders(TemplateManager()->GetTemplateRootFolder())),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(TemplateManager()->GetTemplateFolderCaption(Folder("2")->Last()), "内容");
    EXPECT_EQ(Ids(TemplateManager()->GetTemplates(Folder("2"))),
              (std::vector<std::string>{InquiryReply, Quotation}));
    // The third language value matches no entry, and the answer is an empty list. The root path
    // and the unknown folder 9 below answer null instead, since neither is a folder that holds
    // templates.
    EXPECT_EQ(Ids(TemplateManager()->GetTemplates(Folder("2"), 3)), std::vector<std::string>{})
        << "by language";
    EXPECT_EQ(TemplateManager()->GetTemplates(TemplateManager()->GetTemplateRootFolder()), nullptr);
    EXPECT_EQ(TemplateManager()->GetTemplates(Folder("9")), nullptr);

    TRcResPath* imported =
        TemplateManager()->ImportTemplate(Source(), "我的报价", "preview.svg", "index.html", Folder("2"), 2);
    ASSERT_NE(imported, nullptr);
    const std::string userId = imported->Last()->Id();
    // The user's template comes after both system templates, although all three lie in the same
    // folder.
    EXPECT_EQ(Ids(TemplateManager()->GetTemplates(Folder("2"))),
              (std::vector<std::string>{InquiryReply, Quotation, userId}));

    TRcTemplate* quotation = TemplateManager()->GetTemplate(TemplatePath("2", Quotation));
    ASSERT_NE(quotation, nullptr);
    EXPECT_TRUE(quotation->AppSystemFlag());
    EXPECT_TRUE(quotation->SystemFlag());
    EXPECT_EQ(quotation->Name(), "报价单 Quotation");
    EXPECT_EQ(TemplateManager()->FetchTemplateFullFileName(quotation, "index.html"),
              App() / "SysTemplates" / Quotation / "index.html");
    EXPECT_TRUE(fs::is_regular_file(
        TemplateManager()->FetchTemplateFullFileName(quotation, quotation->PreviewFileName())));

    // The same id in the user set is still read from the system set.
    TRcPtr<TRcTemplate> copy = TRcPtr<TRcTemplate>::Adopt(new TRcTemplate(Greeting));
    // The row is written straight through the manager's open connection, because an import would
    // give it a new id and no clash could arise.
    TSqliteDbTemplate::Save(
        TRcSimpleFetchDb::CreateAndAutoRelease(TSQLiteDbRegistry::Find(UserSet() / "Templates.db").Get()), 1,
        copy.Get());
    // The flag tells which set the row came from, so it proves that the system row hides the user
    // row with the same id.
    EXPECT_TRUE(TemplateManager()->GetTemplate(TemplatePath("1", Greeting))->AppSystemFlag());

    // A user template: its own folder, copied whole for the composer.
    TRcTemplate* mine = TemplateManager()->GetTemplate(imported);
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(mine->AppSystemFlag());
    EXPECT_EQ(mine->Language(), 2);
    const fs::path instance = FDir / "compose" / "1";
    EXPECT_EQ(TemplateManager()->BuildTemplateInstance(imported, instance)->Id(), userId);
    // The copy contains the subfolder and its picture as well as the index, because the page
    // refers to img/logo.png by a relative path.
    EXPECT_EQ(FilesUnder(instance),
              (std::vector<std::string>{"img", "img/logo.png", "index.html", "preview.svg"}));
    TemplateManager()->BuildTemplateInstance(TemplatePath("2", InquiryReply), FDir / "compose" / "2");
    EXPECT_EQ(FilesUnder(FDir / "compose" / "2"), (std::vector<std::string>{"index.html", "preview.svg"}));

    // System rows are never deleted; user rows go with their folder.
    TemplateManager()->DeleteTemplate(TemplatePath("2", Quotation));
    // Deleting a system template does nothing and throws nothing; both its row and its folder are
    // still there.
    EXPECT_NE(TemplateManager()->GetTemplate(TemplatePath("2", Quotation)), nullptr);
    EXPECT_TRUE(fs::exists(App() / "SysTemplates" / Quotation));
    TemplateManager()->DeleteTemplate(imported);
    EXPECT_EQ(TemplateManager()->GetTemplate(imported), nullptr);
    // Only the database remains. The files ending in -shm and -wal belong to SQLite's write-ahead
    // log and exist while the connection is open, so they are expected here.
    EXPECT_EQ(FilesUnder(UserSet()),
              (std::vector<std::string>{"Templates.db", "Templates.db-shm", "Templates.db-wal"}));
}

TEST_F(TemplateTest, UserSetAloneAndSetsThatDoNotFit)
{
    // No system set: the user set alone. A user file that lost its table gets it back.
    Write(UserSet() / "Templates.db", "");
    TemplateManager()->Init();
    EXPECT_EQ(Ids(TemplateManager()->GetTemplates(Folder("2"))), std::vector<std::string>{});
    EXPECT_EQ(TemplateManager()->RealDataVersion(), 1);
    EXPECT_NE(TemplateManager()->ImportTemplate(Source(), "x", "preview.svg", "index.html", Folder("2"), -1),
              nullptr);
    EXPECT_EQ(TemplateManager()->GetTemplates(Folder("2"))->Count(), 1);
    // The sets are joined during Init, so the manager is shut down before a system set is put in
    // place and started again afterwards.
    TemplateManager()->UnInit();

    // A system set of another version is left out.
    systemsets::BuildTemplates(Resources(), App());
    {
        // The block closes this connection before Init runs. The version 2 differs from the
        // version 1 that the manager reported above.
        auto db = MakeRc<TSQLiteDatabase>(App() / "SysTemplates" / "Templates.db", false);
        db->ExecSQL("pragma user_version = 2");
    }
    TemplateManager()->Init();
    // Had the system set been accepted, its two templates in this folder would make the count 3;
    // the 1 is the user's import alone.
    EXPECT_EQ(TemplateManager()->GetTemplates(Folder("2"))->Count(), 1);

    // Imports that do not fit change nothing.
    const fs::path source = Source();
    // Each case is a function, so its import runs in the loop below, after the file list for the
    // comparison has been taken.
    struct Case
    {
        const char* what;
        std::function<TRcResPath*()> run;
    };
    const Case cases[] = {
        {"blank name",
         [&] {
             return TemplateManager()->ImportTemplate(source, " ", "preview.svg", "index.html", Folder("2"),
                                                      2);
         }},
        {"missing index",
         [&] {
             return TemplateManager()->ImportTemplate(source, "n", "preview.svg", "none.html", Folder("2"),
                                                      2);
         }},
        {"index outside the folder",
         [&] {
             // Both files exist when the parent steps are followed from the img folder, so the
             // refusal is due to their place and not to their absence.
             return TemplateManager()->ImportTemplate(source / "img", "n", "../preview.svg", "../index.html",
                                                      Folder("2"), 2);
         }},
        {"unknown folder",
         [&] {
             return TemplateManager()->ImportTemplate(source, "n", "preview.svg", "index.html", Folder("7"),
                                                      2);
         }},
        {"root path",
         [&] {
             return TemplateManager()->ImportTemplate(source, "n", "preview.svg", "index.html",
                                                      TemplateManager()->GetTemplateRootFolder(), 2);
         }},
    };
    const auto before = FilesUnder(UserSet());
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), nullptr) << c.what;
    // Comparing the whole file list, not just the template count, also catches a folder that was
    // copied before the import was refused.
    EXPECT_EQ(FilesUnder(UserSet()), before);
    EXPECT_EQ(TemplateManager()->GetTemplates(Folder("2"))->Count(), 1);
}

TEST_F(TemplateTest, AFailedImportLeavesNoFolderAndNoRow)
{
    TemplateManager()->Init();
    TSQLiteDatabase* db = TSQLiteDbRegistry::Find(UserSet() / "Templates.db").Get();
    // The import fails at the insert of its row, whatever it has copied by then. The error reaches
    // the caller, and the folder must be gone afterwards.
    db->ExecSQL(
        "create trigger [Full] before insert on [Template] begin select raise(abort, 'disk full'); end");
    EXPECT_THROW(
        TemplateManager()->ImportTemplate(Source(), "n", "preview.svg", "index.html", Folder("2"), 2),
        ESQLiteException);
    EXPECT_EQ(FilesUnder(UserSet()),
              (std::vector<std::string>{"Templates.db", "Templates.db-shm", "Templates.db-wal"}));

    // What an interrupted copy left is cleared at the next start.
    Write(UserSet() / ".ABC.part" / "index.html", "x");
    TemplateManager()->UnInit();
    TemplateManager()->Init();
    // The pointer is fetched anew, because the one from before belonged to the time before the
    // shutdown.
    db = TSQLiteDbRegistry::Find(UserSet() / "Templates.db").Get();
    EXPECT_FALSE(fs::exists(UserSet() / ".ABC.part"));

    // A delete whose row cannot go keeps the folder too.
    db->ExecSQL("drop trigger [Full]");
    TRcResPath* imported =
        TemplateManager()->ImportTemplate(Source(), "n", "preview.svg", "index.html", Folder("2"), 2);
    ASSERT_NE(imported, nullptr);
    // Now the delete of the row fails. The template must remain usable, so its four entries on
    // disk have to be there still, which means that no file may be lost when the row cannot go.
    db->ExecSQL("create trigger [Keep] before delete on [Template] begin select raise(abort, 'locked'); end");
    EXPECT_THROW(TemplateManager()->DeleteTemplate(imported), ESQLiteException);
    EXPECT_NE(TemplateManager()->GetTemplate(imported), nullptr);
    EXPECT_EQ(FilesUnder(UserSet() / imported->Last()->Id()),
              (std::vector<std::string>{"img", "img/logo.png", "index.html", "preview.svg"}));
}

TEST_F(TemplateTest, StoredNamesNeverLeadOutOfTheirFolder)
{
    TemplateManager()->Init();
    const fs::path secret = Data() / "secret.txt";
    Write(secret, "secret");
    // The id would serve as the folder name, and ".." joined to the user set's folder means the
    // data folder above it. The row is saved directly, since an import makes its own id.
    TRcPtr<TRcTemplate> bad = TRcPtr<TRcTemplate>::Adopt(new TRcTemplate(".."));
    bad->SetIndexFileName("../secret.txt");
    TSqliteDbTemplate::Save(
        TRcSimpleFetchDb::CreateAndAutoRelease(TSQLiteDbRegistry::Find(UserSet() / "Templates.db").Get()), 2,
        bad.Get());
    TRcTemplate* loaded = TemplateManager()->GetTemplate(TemplatePath("2", ".."));
    ASSERT_NE(loaded, nullptr);
    // The row itself loads normally; only turning it into a file path is refused, with an empty
    // path as the answer. Building an instance throws instead, as there is nothing to copy from.
    EXPECT_EQ(TemplateManager()->FetchTemplateFullFileName(loaded, "index.html"), fs::path())
        << "the id names no folder";
    EXPECT_THROW(TemplateManager()->BuildTemplateInstance(TemplatePath("2", ".."), FDir / "out"),
                 EQuendleError);
    // If the id were followed as a folder name, this would remove the data folder together with
    // secret.txt.
    TemplateManager()->DeleteTemplate(TemplatePath("2", ".."));
    EXPECT_TRUE(fs::exists(secret));

    // A link inside a template folder is not followed when the folder is copied.
    TRcResPath* imported =
        TemplateManager()->ImportTemplate(Source(), "n", "preview.svg", "index.html", Folder("2"), 2);
    ASSERT_NE(imported, nullptr);
    TRcTemplate* mine = TemplateManager()->GetTemplate(imported);
    // A good template with a bad file name is refused as well: the id and the file name are
    // checked separately.
    EXPECT_EQ(TemplateManager()->FetchTemplateFullFileName(mine, loaded->IndexFileName()), fs::path());
    // The link inside the template's folder points to the data folder, which contains the
    // template's own folder too. Following it would copy unrelated files such as secret.txt.
    fs::create_directory_symlink(Data(), UserSet() / mine->Id() / "data");
    TemplateManager()->BuildTemplateInstance(imported, FDir / "out");
    EXPECT_FALSE(fs::exists(FDir / "out" / "data"));
    TemplateManager()->DeleteTemplate(imported);
    EXPECT_TRUE(fs::exists(secret)) << "deleting the folder does not follow the link";
}

class LetterTest : public DataKindFixture
{
protected:
    void SetUp() override
    {
        DataKindFixture::SetUp();
        TLetterManager::BuildInstance();
    }
    void TearDown() override
    {
        TLetterManager::ReleaseInstance();
        DataKindFixture::TearDown();
    }
    // Builds a path without checking that the letter exists, so it serves for both system and user
    // ids.
    TRcResPath* LetterPath(const std::string& aId)
    {
        return LetterManager()->GetLetterRootFolder()->Append(MakeRc<TRcResId>(rtLetter, aId).Get());
    }
};

TEST_F(LetterTest, SystemAndUserLettersResolveTheirOwnFiles)
{
    // Without a system set the list holds the user's letters only (none).
    LetterManager()->Init();
    TRcResPath* folder = LetterManager()->GetLetterRootFolder();
    // A missing system set is no error: the folder is valid and its list is empty rather than
    // null.
    EXPECT_EQ(Ids(LetterManager()->GetLetters(folder)), std::vector<std::string>{});
    LetterManager()->UnInit();

    systemsets::BuildLetters(Resources(), App());
    LetterManager()->Init();
    EXPECT_EQ(Ids(LetterManager()->GetLetterFolders(nullptr)), (std::vector<std::string>{LetterFolderId}));
    EXPECT_EQ(LetterManager()->GetLetterFolderCaption(folder->Last()), "信纸文件夹");
    // A path that ends in a letter is not a folder, so the answer is null.
    EXPECT_EQ(LetterManager()->GetLetters(LetterPath(BusinessBlue)), nullptr);
    EXPECT_EQ(LetterManager()->GetLetters(folder)->Count(), 3);
    EXPECT_EQ(LetterManager()->GetLetters(folder)->GetItem(0)->Id(), BusinessBlue);

    TRcLetter* blue = LetterManager()->GetLetter(LetterPath(BusinessBlue));
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(blue->ToString(), "商务蓝 Business Blue");
    const fs::path blueFile = LetterManager()->FetchLetterFullFileName(blue, blue->FileName());
    // A system letter is a single file directly in the set's folder, while a user letter has a
    // folder named by its id. The lookup therefore depends on which set the letter came from.
    EXPECT_EQ(blueFile, App() / "SysLetter" / "BusinessBlue.html");
    EXPECT_TRUE(fs::is_regular_file(blueFile));
    // An empty name would mean the folder itself, and a parent step would lead out of it; both
    // give an empty path.
    EXPECT_EQ(LetterManager()->FetchLetterFullFileName(blue, ""), fs::path());
    EXPECT_EQ(LetterManager()->FetchLetterFullFileName(blue, "../Letter.db"), fs::path());

    // A user letter lies in its own folder and is listed after the system ones.
    const fs::path source = FDir / "paper";
    Write(source / "paper.html", "<html></html>");
    Write(source / "bg.png", "PNG");
    // The whole source folder is taken over, not only the named page, so the background picture
    // can be fetched by name below.
    TRcResPath* mine = LetterManager()->ImportLetter(folder, "我的信纸", "paper.html", source);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(Ids(LetterManager()->GetLetters(folder)).back(), mine->Last()->Id());
    TRcLetter* letter = LetterManager()->GetLetter(mine);
    EXPECT_EQ(LetterManager()->FetchLetterFullFileName(letter, letter->FileName()),
              Data() / "Letter" / mine->Last()->Id() / "paper.html");
    EXPECT_TRUE(fs::is_regular_file(LetterManager()->FetchLetterFullFileName(letter, "bg.png")));
    // A page that does not exist and an empty name are both refused with null, without an
    // exception.
    EXPECT_EQ(LetterManager()->ImportLetter(folder, "x", "none.html", source), nullptr);
    EXPECT_EQ(LetterManager()->ImportLetter(folder, "", "paper.html", source), nullptr);

    // The same id in the user set is still read from the system set.
    TRcPtr<TRcLetter> copy = TRcPtr<TRcLetter>::Adopt(new TRcLetter(BusinessBlue));
    // The different name reveals which row was read: the original name in the check below means
    // that the system set won.
    copy->SetName("copy");
    TSqliteDbLetter::Save(TRcSimpleFetchDb::CreateAndAutoRelease(
                              TSQLiteDbRegistry::Find(Data() / "Letter" / "Letter.db").Get()),
                          LetterType, copy.Get());
    EXPECT_EQ(LetterManager()->GetLetter(LetterPath(BusinessBlue))->Name(), "商务蓝 Business Blue");

    LetterManager()->DeleteLetter(mine);
    // The path is only a chain of ids, so it can still be used to ask for the deleted letter and
    // to name its former folder.
    EXPECT_EQ(LetterManager()->GetLetter(mine), nullptr);
    EXPECT_FALSE(fs::exists(Data() / "Letter" / mine->Last()->Id()));
}

TEST_F(LetterTest, AFailedImportLeavesNothing)
{
    LetterManager()->Init();
    TSQLiteDatabase* db = TSQLiteDbRegistry::Find(Data() / "Letter" / "Letter.db").Get();
    db->ExecSQL(
        "create trigger [Full] before insert on [Letter] begin select raise(abort, 'disk full'); end");
    const fs::path source = FDir / "paper";
    Write(source / "paper.html", "<html></html>");
    EXPECT_THROW(
        LetterManager()->ImportLetter(LetterManager()->GetLetterRootFolder(), "n", "paper.html", source),
        ESQLiteException);
    // Neither the copied folder nor a partly copied one is left beside the database and its two
    // log files.
    EXPECT_EQ(FilesUnder(Data() / "Letter"),
              (std::vector<std::string>{"Letter.db", "Letter.db-shm", "Letter.db-wal"}));
    // Called without an argument, the update throws rather than returning quietly.
    EXPECT_THROW(LetterManager()->DataUpdate(nullptr), EQuendleError);
}

} // namespace
