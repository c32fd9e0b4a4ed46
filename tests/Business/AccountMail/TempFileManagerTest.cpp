/*
 * Checks how the temp file manager turns wished names into usable ones, numbers clashes, keeps
 * each running instance in its own numbered folder below Temp, and reuses files handed back to it.
 * The Make methods only work out a name, while the Create methods also put a file or folder there,
 * so only the latter reserve the name. Each test works in a data folder of its own, which is why
 * the first instance always gets "(1)".
 */
#include "Business/AccountMail/TempFileManager.h"
#include "Platform/SafeFileName.h"
#include "Platform/Utf.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Strips the folder from a path so that a test can compare the bare name. A path outside the
// folder is reported, but the function still goes on; it uses EXPECT because the ASSERT macros
// need a function returning void. Calling rfind with position 0 is a plain "starts with" check.
std::string After(const std::string& aPath, const std::string& aFolder)
{
    EXPECT_EQ(aPath.rfind(aFolder, 0), 0u) << aPath;
    return aPath.substr(aFolder.size());
}

TEST(TempFileManager, NamesTable)
{
    testsupport::TempDir data;
    TTempFileManager manager(data.Path());
    const std::string& folder = manager.TempFolder();
    // The folder ends with a slash, so cutting it off leaves the name alone.
    EXPECT_EQ(folder, (data.Path() / "Temp" / "(1)").string() + "/");
    ASSERT_TRUE(fs::is_directory(folder));

    // Separators and characters such as ":" and "?" become "_", which keeps "../../etc/passwd" a
    // single name, ".._.._etc_passwd". A name of nothing but spaces and dots counts as empty and
    // gets the default. The name of 304 bytes is replaced by a short generated one that keeps
    // ".eml". The literal after \x01 is split because the compiler would otherwise read the "b" as
    // another hex digit.
    struct
    {
        std::string Name;
        // A regular expression for the whole name, so literal dots are escaped.
        const char* Pattern; // what follows the folder
    } cases[] = {
        {"a:b?.eml", R"(a_b_\.eml)"},
        {"", R"(qdc\.tmp)"},
        {"../../etc/passwd", R"(\.\._\.\._etc_passwd)"},
        {"sub/dir\\x.txt", R"(sub_dir_x\.txt)"},
        {"a\x01" "b\x7f.txt", R"(a_b_\.txt)"},
        {"  .  ", R"(qdc\.tmp)"},
        {std::string(300, 'x') + ".eml", R"([a-z0-9]{8}\.[a-z0-9]{3}\.eml)"},
        {"\xE9\x82\xAE\xE4\xBB\xB6.html", "\xE9\x82\xAE\xE4\xBB\xB6\\.html"},
    };
    for (const auto& c : cases) {
        // Nothing is created here: the empty name and the one of spaces and dots both give
        // qdc.tmp, without a number on the second.
        std::string name = After(manager.MakeTempFileName(c.Name, false), folder);
        EXPECT_TRUE(std::regex_match(name, std::regex(c.Pattern))) << c.Name << " -> " << name;
    }
    // The Make call returns the folder name without a slash at the end; CreateTempDirectory
    // further down adds one.
    EXPECT_EQ(After(manager.MakeTempDirectoryName("", false), folder), "tmp");
    // With the flag set, a stamp in parentheses goes between the base name and the extension, so
    // the extension stays last.
    std::string stamped = After(manager.MakeTempFileName("mail.eml", true), folder);
    EXPECT_TRUE(std::regex_match(stamped, std::regex(R"(mail\(\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}\)\.eml)"))) << stamped;

    // Clashes are numbered, never overwritten.
    std::string first = manager.CreateTempFile("a:b?.eml", false);
    EXPECT_EQ(After(first, folder), "a_b_.eml");
    // The name is taken now, so the same request moves on to the next free number.
    EXPECT_EQ(After(manager.MakeTempFileName("a:b?.eml", false), folder), "a_b_(1).eml");
    std::string second = manager.CreateTempFile("a:b?.eml", false);
    EXPECT_EQ(After(second, folder), "a_b_(1).eml");
    struct stat info{};
    ASSERT_EQ(::stat(second.c_str(), &info), 0);
    // Only the owner may read and write the file. The mask removes the file type bits that st_mode
    // also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Files and folders share one numbering: the plain name and "(1)" belong to files, so the
    // folder gets "(2)".
    std::string dir = manager.CreateTempDirectory("a:b?.eml", false);
    EXPECT_EQ(After(dir, folder), "a_b_(2).eml/");

    // Files in a folder of the run's folder are numbered there; anywhere else is refused.
    EXPECT_EQ(After(manager.CreateTempFile("x.eml", false, dir), dir), "x.eml");
    EXPECT_EQ(After(manager.CreateTempFile("x.eml", false, dir), dir), "x(1).eml");
    // The data folder lies above the run's folder, so it is refused although it exists.
    EXPECT_THROW(manager.CreateTempFile("x.eml", false, data.Path().string() + "/"), EQuendleError);
}

// Threads naming files with the same base at once each get their own file.
TEST(TempFileManager, ConcurrentCreationNeverSharesAName)
{
    testsupport::TempDir data;
    TTempFileManager manager(data.Path());
    // One list per thread, sized before the threads start: each thread writes only to its own
    // list, and the references they hold stay valid because the outer vector never grows.
    std::vector<std::vector<std::string>> names(6);
    std::vector<std::thread> threads;
    for (auto& list : names)
        threads.emplace_back([&manager, &list] {
            for (int i = 0; i < 50; ++i)
                list.push_back(manager.CreateTempFile("same.html", true));
        });
    for (auto& thread : threads)
        thread.join();
    // A name handed out twice would collapse into one entry here, so 6 threads with 50 files each
    // must leave 300.
    std::set<std::string> all;
    for (const auto& list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 300u);
}

TEST(TempFileManager, LongNamesStayOneComponentOnACharacterBoundary)
{
    testsupport::TempDir data;
    TTempFileManager manager(data.Path());
    std::string chinese;
    for (int i = 0; i < 120; ++i)
        chinese += "\xE9\x82\xAE"; // 360 bytes
    // The wished name has 364 bytes and a stamp is added as well, so it must be shortened to fit
    // the 255 bytes of one path component, without splitting a character or losing ".pdf".
    std::string path = manager.CreateTempFile(chinese + ".pdf", true);
    fs::path p(path);
    EXPECT_EQ(p.parent_path().string() + "/", manager.TempFolder());
    EXPECT_LE(p.filename().string().size(), 255u);
    EXPECT_TRUE(IsValidUtf8(p.filename().string()));
    EXPECT_EQ(p.extension(), ".pdf");

    EXPECT_EQ(SafeFileName(chinese + ".pdf", "x", 100).size(), 100u); // 32 characters and ".pdf"
    EXPECT_EQ(SafeFileName("", "fallback"), "fallback");
    EXPECT_EQ(SafeFileName("..", "fallback"), "fallback");
    // The text has 4 bytes, one for "a" and three for the character. A cut after 3 would split the
    // character, so it is dropped whole.
    EXPECT_EQ(CutUtf8("a\xE9\x82\xAE", 3), "a");
}

TEST(TempFileManager, InstancesKeepTheirOwnFoldersAndStaleOnesAreCleared)
{
    testsupport::TempDir data;
    // Stands for the leftovers of an earlier run. The nested folder and the read-only file check
    // that clearing copes with both.
    fs::create_directories(data / "Temp" / "(5)" / "deep");
    std::ofstream(data / "Temp" / "(5)" / "deep" / "old.eml") << "old";
    fs::permissions(data / "Temp" / "(5)" / "deep" / "old.eml", fs::perms::owner_read);
    std::ofstream(data / "Temp" / "loose.tmp") << "old";

    // The constructor does the clearing. The instance sits in a unique_ptr so that the test can
    // end it at a chosen moment.
    auto first = std::make_unique<TTempFileManager>(data.Path());
    EXPECT_FALSE(fs::exists(data / "Temp" / "(5)"));
    EXPECT_FALSE(fs::exists(data / "Temp" / "loose.tmp"));
    std::string kept = first->CreateTempFile("mine.txt", false);
    {
        TTempFileManager second(data.Path());
        // "(1)" belongs to the first instance, which is still running, so the next number is
        // taken.
        EXPECT_EQ(second.TempFolder(), (data.Path() / "Temp" / "(2)").string() + "/");
        EXPECT_TRUE(fs::exists(kept)); // the running instance's files survive the second start
        second.CreateTempFile("theirs.txt", false);
    }
    // The destructor removes the instance's folder together with the file still in it.
    EXPECT_FALSE(fs::exists(data / "Temp" / "(2)"));
    EXPECT_TRUE(fs::exists(kept));
    first.reset();
    EXPECT_FALSE(fs::exists(data / "Temp" / "(1)"));

    // The namer works through a pointer to the manager, so it is released inside the block, while
    // the manager still exists. Unlike MakeTempFileName, its GetTempFileName leaves a file behind.
    TSimpleMakeTempFilenameImpl* namer = nullptr;
    {
        TTempFileManager third(data.Path());
        namer = new TSimpleMakeTempFilenameImpl(&third);
        std::string made = namer->GetTempFileName("", false);
        EXPECT_TRUE(fs::exists(made));
        EXPECT_EQ(fs::path(made).filename(), "qdc.tmp");
        namer->Release();
    }
}

} // namespace

namespace {

TEST(TempFileManager, RecycledFilesAreRenamedForRewritingAndNothingElseIsTaken)
{
    testsupport::TempDir data;
    TTempFileManager manager(data.Path());
    const std::string folder = manager.TempFolder();
    // The inode number identifies a file whatever its name is, so it shows whether a file was
    // renamed or made anew. lstat looks at a link itself and not at its target; a missing path
    // gives 0.
    auto inode = [](const std::string& aPath) {
        struct stat info
        {
        };
        return ::lstat(aPath.c_str(), &info) == 0 ? info.st_ino : 0;
    };

    // Nothing in stock: a new file, as CreateTempFile makes it.
    const std::string first = manager.TakeTempFileForRewrite("a.eml", true);
    ASSERT_TRUE(fs::is_regular_file(first));
    EXPECT_EQ(fs::file_size(first), 0u);

    // A handed-back file comes back under the new unique name: the same file, the old name gone.
    std::ofstream(first) << "old content";
    const auto firstInode = inode(first);
    manager.Recycle(first);
    manager.Recycle(first); // twice is once
    // Renaming keeps the inode and removes the old name. The old content is not checked, since the
    // caller is about to rewrite the file.
    const std::string second = manager.TakeTempFileForRewrite("b.html", true);
    EXPECT_NE(second, first);
    EXPECT_EQ(fs::path(second).parent_path(), fs::path(folder).parent_path());
    EXPECT_EQ(inode(second), firstInode);
    EXPECT_FALSE(fs::exists(first));
    // Shows that the double hand-back put the file in stock only once: a second entry for it could
    // have come up here.
    const std::string third = manager.TakeTempFileForRewrite("b.html", true);
    EXPECT_NE(inode(third), firstInode);
    EXPECT_EQ(fs::file_size(third), 0u);

    // Never taken: files outside the folder, in a folder below it, links, folders, missing files.
    const fs::path outside = data.Path() / "user.txt";
    std::ofstream(outside) << "the user's";
    fs::create_directories(fs::path(folder) / "sub");
    const fs::path below = fs::path(folder) / "sub" / "x.txt";
    std::ofstream(below) << "x";
    const fs::path link = fs::path(folder) / "link.txt";
    fs::create_symlink(outside, link);
    // None of these may enter the stock. The files among them have content, so if one were taken
    // afterwards, the size of the next file would not be 0.
    for (const fs::path& path :
         {outside, below, link, fs::path(folder) / "sub", fs::path(folder) / "gone.txt"})
        manager.Recycle(path.string());
    manager.Recycle("");
    const std::string fourth = manager.TakeTempFileForRewrite("c.txt", true);
    EXPECT_EQ(fs::file_size(fourth), 0u);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(below));
    EXPECT_TRUE(fs::is_symlink(link));

    // A recycled file that vanished meanwhile is dropped; a new file is made instead.
    const std::string fifth = manager.TakeTempFileForRewrite("d.txt", true);
    manager.Recycle(fifth);
    // The stock holds a name, not an open file, so the file can disappear before it is taken
    // again.
    fs::remove(fifth);
    const std::string sixth = manager.TakeTempFileForRewrite("d.txt", true);
    EXPECT_TRUE(fs::is_regular_file(sixth));
}

} // namespace
