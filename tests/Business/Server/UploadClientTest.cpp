/*
 * Sends files from a temporary folder to a Morvek test service and checks three things: the reply
 * text, the error the client keeps, and the upload the service received. Tests that need a failure
 * first put the service into another upload mode, then call UploadFile and read GetLastError
 * before the next call replaces it. One client object serves all the calls of a test, so a
 * cancellation carries over from call to call until Reset. GoogleTest builds a new fixture for
 * each test, so neither the mode nor the cancellation passes to the next test.
 */
#include "Business/Server/Morvek/UploadClient.h"

#include "Support/MorvekTestService.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using testsupport::MorvekMode;
using testsupport::MorvekTestService;

namespace {

class UploadClientTest : public ::testing::Test
{
protected:
    std::filesystem::path MakeFile(const std::string& aName, std::size_t aSize)
    {
        const std::filesystem::path path = FDir / aName;
        std::string content(aSize, '\0');
        // Repeats the alphabet, so the content can be recognised on the server: 28 bytes give
        // "abc...z" followed by "ab".
        for (std::size_t i = 0; i < aSize; ++i)
            content[i] = static_cast<char>('a' + i % 26);
        // The unnamed stream dies at the end of this statement, which flushes and closes the file
        // before UploadFile opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    MorvekTestService FService;
    testsupport::TempDir FDir;
    TUploadClient FUpload;
};

} // namespace

TEST_F(UploadClientTest, UploadsAndAnswersTheStoredFile)
{
    // 3145733 bytes, under a name outside ASCII that must survive both the form and the JSON
    // reply.
    const std::filesystem::path file = MakeFile("报价单.pdf", 3 * 1024 * 1024 + 5);
    std::int64_t lastSent = 0;
    std::int64_t lastTotal = 0;
    int calls = 0;
    const std::string reply = FUpload.UploadFile(FService.FileServerUrl(), "./dev/", file,
                                                 [&](std::int64_t aSent, std::int64_t aTotal) {
                                                     // Progress may repeat a value but must not go
                                                     // backwards.
                                                     EXPECT_GE(aSent, lastSent);
                                                     lastSent = aSent;
                                                     lastTotal = aTotal;
                                                     ++calls;
                                                 });
    ASSERT_FALSE(reply.empty()) << FUpload.GetLastErrorMessage();
    EXPECT_EQ(FUpload.GetLastError(), uerNone);
    TUploadedFile stored;
    ASSERT_TRUE(TUploadClient::ParseReply(reply, stored));
    EXPECT_EQ(stored.guId, "f00d1");
    EXPECT_EQ(stored.fileName, "报价单.pdf");
    EXPECT_EQ(stored.fileSize, 3 * 1024 * 1024 + 5);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(lastSent, lastTotal);
    EXPECT_GT(lastTotal, stored.fileSize); // the whole form, the file within it

    const auto uploads = FService.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].Folder, "./dev/");
    EXPECT_EQ(uploads[0].FileName, "报价单.pdf");
    EXPECT_EQ(uploads[0].Content.size(), 3u * 1024 * 1024 + 5);
    EXPECT_EQ(uploads[0].Content.substr(0, 3), "abc");
}

TEST_F(UploadClientTest, FailuresAnswerEmptyWithTheirReason)
{
    const std::filesystem::path file = MakeFile("eml.eml", 1000);
    struct Case
    {
        const char* Name;
        MorvekMode Mode;
        int Error;
    } cases[] = {
        {"HTTP 500", MorvekMode::Fail, uerStatus},
        {"no JSON", MorvekMode::Malformed, uerBadReply},
        {"cut JSON", MorvekMode::Truncated, uerBadReply},
        {"empty answer", MorvekMode::Refuse, uerBadReply},
    };
    // The same client runs each row, so a row also checks that its error replaces the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FService.SetUploadMode(c.Mode);
        EXPECT_EQ(FUpload.UploadFile(FService.FileServerUrl(), "./dev/", file), "");
        EXPECT_EQ(FUpload.GetLastError(), c.Error);
        EXPECT_FALSE(FUpload.GetLastErrorMessage().empty());
    }
    // The service is still in Refuse mode here, yet the error is uerFile and not uerBadReply: the
    // file problem decides before a reply does.
    EXPECT_EQ(FUpload.UploadFile(FService.FileServerUrl(), "./dev/", FDir / "missing.eml"), "");
    EXPECT_EQ(FUpload.GetLastError(), uerFile);
    EXPECT_EQ(FUpload.UploadFile("ftp://127.0.0.1/up", "./dev/", file), "");
    EXPECT_EQ(FUpload.GetLastError(), uerBadAddress);

    TUploadedFile stored;
    // Each reply breaks one rule: empty guId, no fileName, size given as text, negative size, an
    // array instead of an object, no text at all.
    for (const char* reply : {R"({"guId":"","fileName":"a","fileSize":1})", R"({"guId":"g","fileSize":1})",
                              R"({"guId":"g","fileName":"a","fileSize":"1"})",
                              R"({"guId":"g","fileName":"a","fileSize":-1})", "[]", ""})
        EXPECT_FALSE(TUploadClient::ParseReply(reply, stored)) << reply;
}

TEST_F(UploadClientTest, CancelFromTheProgressEndsTheUpload)
{
    const std::filesystem::path file = MakeFile("big.bin", 2 * 1024 * 1024);
    FService.SetUploadMode(MorvekMode::Stall); // the server never answers
    const std::string reply =
        FUpload.UploadFile(FService.FileServerUrl(), "./dev/", file, [&](std::int64_t aSent, std::int64_t) {
            // Waiting for the first bytes means the cancel comes from inside a transfer under way.
            if (aSent > 0)
                FUpload.Cancel();
        });
    EXPECT_EQ(reply, "");
    EXPECT_EQ(FUpload.GetLastError(), uerCancelled);
    // Cancelled stays cancelled until reset.
    FService.SetUploadMode(MorvekMode::Normal);
    // The service would answer now, so the empty reply can come only from the cancellation kept in
    // the client.
    EXPECT_EQ(FUpload.UploadFile(FService.FileServerUrl(), "./dev/", file), "");
    EXPECT_EQ(FUpload.GetLastError(), uerCancelled);
    FUpload.Reset();
    EXPECT_NE(FUpload.UploadFile(FService.FileServerUrl(), "./dev/", file), "");
}

TEST_F(UploadClientTest, AStalledFileServerHitsTheTimeout)
{
    const std::filesystem::path file = MakeFile("eml.eml", 1000);
    FService.SetUploadMode(MorvekMode::Stall);
    // Milliseconds. The stalled service sends no answer, so this limit is what ends the call, with
    // an error distinct from uerCancelled.
    FUpload.StallTimeoutMs = 1'000;
    EXPECT_EQ(FUpload.UploadFile(FService.FileServerUrl(), "./dev/", file), "");
    EXPECT_EQ(FUpload.GetLastError(), uerTimeout) << FUpload.GetLastErrorMessage();
}
