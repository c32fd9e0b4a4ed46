/*
 * Runs the translation client against a local HTTP test service and checks both directions: the
 * fields it posts and how it turns replies, failures and downloads into results or exceptions.
 * Tests set a reply or failure mode for one action, make the call, then compare the outcome or the
 * last recorded request. A mode stays in force for later calls of that action, so the steps inside
 * a test depend on their order. One test swaps in a scripted peer to see the bytes sent, and the
 * fetch planning runs without any network, against an in-memory store.
 */
#include "Business/Server/Morvek/MorvekTranslation.h"
#include "Business/Server/MorvekTestSupport.h"

#include "Core/Des.h"
#include "Support/ScriptedPeer.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using testsupport::MorvekMode;
using testsupport::MorvekTestService;

namespace {

// Returns an empty string when the file can't be opened, so a comparison with expected content
// fails instead of throwing.
std::string ReadFile(const std::filesystem::path& aPath)
{
    // Binary mode keeps the CRLF pairs of a mail unchanged on Windows too; text mode would shorten
    // them and break the byte comparison.
    std::ifstream in(aPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The member order matters: FTranslation takes its URLs from FService while being constructed, so
// the service has to be declared first. Destruction runs in reverse, which ends the client before
// its server. Each test gets a new fixture, so replies and files don't carry over.
class MorvekTranslationTest : public ::testing::Test
{
protected:
    MorvekTestService FService;
    TMorvekTranslationService FTranslation{MorvekTestSettings(FService)};
    testsupport::TempDir FDir;
};

} // namespace

TEST_F(MorvekTranslationTest, MailListPostsTheAccountAndParsesEntries)
{
    // The entries mix the forms a field may take: send_type as number 2 and as text "0", mail_id
    // as number 42, the text "null" beside a JSON null, and fields left out.
    FService.SetReply("receiveMailList", R"({"result":"1","info":[
        {"mail_id":"m1","mailurl":"http://h/1.eml","send_type":2,"sourceurl":"http://h/1s.eml",
         "source_language":"2","mail_uid":"U1","translate_id":"","title":"询价"},
        {"mail_id":"m2","mailurl":"null","send_type":"0","sourceurl":null,"source_language":5,
         "mail_uid":"U2","translate_id":"null","title":"x"},
        {"mail_id":"","mailurl":"http://h/3.eml","send_type":1,"mail_uid":"U3","translate_id":"T3"},
        {"mail_id":42,"mailurl":"http://h/4.eml","send_type":3,"mail_uid":"U4","translate_id":"T4","title":"报价"}
    ]})");
    const TMorvekMailList list = FTranslation.ReceiveMailList("li.wei@example.com", "pop-secret");
    const auto request = FService.LastRequest("receiveMailList");
    EXPECT_EQ(request.Path, "/KORV/mailOprAction!receiveMailList.action");
    EXPECT_EQ(request.Field("user_email"), "li.wei@example.com");
    // The password goes out DES-encrypted with the key from the settings, not as plain text.
    EXPECT_EQ(request.Field("user_password"), DesEncryptPassword("pop-secret", "Tk3$Lp9z"));
    EXPECT_EQ(request.Field("start_time"), "");
    EXPECT_EQ(request.Field("end_time"), "");
    // The count catches extra fields, which the checks by name would miss. Both times are sent
    // even though they are empty.
    EXPECT_EQ(request.Fields.size(), 4u);

    // These fatal checks stop the test before Items is dereferenced or indexed.
    ASSERT_FALSE(list.Rejected);
    ASSERT_TRUE(list.Items);
    ASSERT_EQ(list.Items->Count(), 4);
    struct Expected
    {
        // The text "null" is kept as it came, while a JSON null or an absent field becomes an
        // empty string or 0. IsUsable then has to treat "null" as no URL: m2 has an id but is not
        // usable, and the third entry has a URL but no id.
        std::string Id, Url, Uid;
        int SendType;
        std::string Source;
        int Language;
        std::string TranslateId, Title;
        // In these rows OnlyTranslate is true where translate_id is empty or "null" (m1, m2) and
        // false where it names something (T3, T4). NeedsSourceLookup must give the opposite.
        bool Usable, OnlyTranslate;
    } expected[] = {
        {"m1", "http://h/1.eml", "U1", 2, "http://h/1s.eml", 2, "", "询价", true, true},
        {"m2", "null", "U2", 0, "", 5, "null", "x", false, true},
        {"", "http://h/3.eml", "U3", 1, "", 0, "T3", "", false, false},
        {"42", "http://h/4.eml", "U4", 3, "", 0, "T4", "报价", true, false},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TRcMailIdsItem& item = *(*list.Items)[i];
        const Expected& e = expected[i];
        EXPECT_EQ(item.mail_id, e.Id);
        EXPECT_EQ(item.mailurl, e.Url);
        EXPECT_EQ(item.mail_Uid, e.Uid);
        EXPECT_EQ(item.send_type, e.SendType);
        EXPECT_EQ(item.sourceurl, e.Source);
        EXPECT_EQ(item.source_language, e.Language);
        EXPECT_EQ(item.translate_id, e.TranslateId);
        EXPECT_EQ(item.title, e.Title);
        EXPECT_EQ(item.IsUsable(), e.Usable);
        EXPECT_EQ(item.onlyTranslate, e.OnlyTranslate);
        EXPECT_EQ(item.NeedsSourceLookup(), !e.OnlyTranslate);
    }
}

TEST_F(MorvekTranslationTest, MailListReplies)
{
    // An empty Reply leaves the answer to the mode. Count is compared for the List outcome only.
    struct Case
    {
        const char* Name;
        std::string Reply;
        MorvekMode Mode;
        // Refusal by the service comes back as a value in the list object. An unreadable reply and
        // an HTTP failure are two different exceptions, so callers can tell the three apart.
        enum
        {
            List,
            Rejected,
            FormatError,
            Transport
        } Outcome;
        int Count;
    } cases[] = {
        {"empty list", R"({"result":"1","info":[]})", MorvekMode::Normal, Case::List, 0},
        {"number result", R"({"result":1,"info":[{"mail_id":"a","mailurl":"u"}]})", MorvekMode::Normal,
         Case::List, 1},
        {"Boolean result", R"({"result":true,"info":[{"mail_id":"a","mailurl":"u"}]})", MorvekMode::Normal,
         Case::List, 1},
        {"refused text", "", MorvekMode::Refuse, Case::Rejected, 0},
        {"refused number", R"({"result":0,"info":"AccountNotOpened"})", MorvekMode::Normal, Case::Rejected,
         0},
        {"refused Boolean", R"({"result":false,"info":"AccountNotOpened"})", MorvekMode::Normal,
         Case::Rejected, 0},
        {"info no list", R"({"result":"1","info":"none"})", MorvekMode::Normal, Case::FormatError, 0},
        {"info missing", R"({"result":"1"})", MorvekMode::Normal, Case::FormatError, 0},
        {"entry no object", R"({"result":"1","info":["m1"]})", MorvekMode::Normal, Case::FormatError, 0},
        {"send_type no integer", R"({"result":"1","info":[{"mail_id":"a","mailurl":"u","send_type":"two"}]})",
         MorvekMode::Normal, Case::FormatError, 0},
        {"no result", R"({"info":[]})", MorvekMode::Normal, Case::FormatError, 0},
        {"malformed", "", MorvekMode::Malformed, Case::FormatError, 0},
        {"truncated",
         R"({"result":"1","info":[{"mail_id":"a","mailurl":"u"},{"mail_id":"b","mailurl":"v"}]})",
         MorvekMode::Truncated, Case::FormatError, 0},
        {"HTTP 500", "", MorvekMode::Fail, Case::Transport, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new service and client for each row keep the mode of one case from reaching the next.
        MorvekTestService service;
        TMorvekTranslationService translation(MorvekTestSettings(service));
        if (!c.Reply.empty())
            service.SetReply("receiveMailList", c.Reply);
        // The third argument supplies the refusal key that the "refused text" row expects back in
        // RejectKey.
        if (c.Mode != MorvekMode::Normal)
            service.SetMode("receiveMailList", c.Mode, "AccountNotOpened");
        switch (c.Outcome) {
        case Case::List: {
            const TMorvekMailList list = translation.ReceiveMailList("a@b.c", "p");
            EXPECT_FALSE(list.Rejected);
            ASSERT_TRUE(list.Items);
            EXPECT_EQ(list.Items->Count(), c.Count);
            break;
        }
        // RejectKey holds the key itself, although the settings have a display text for it;
        // turning it into text is left to the caller. Items stays null, so Rejected has to be
        // tested before the list is used.
        case Case::Rejected: {
            const TMorvekMailList list = translation.ReceiveMailList("a@b.c", "p");
            EXPECT_TRUE(list.Rejected);
            EXPECT_EQ(list.RejectKey, "AccountNotOpened");
            EXPECT_FALSE(list.Items);
            break;
        }
        // The "truncated" row belongs here: its text is a valid list of two entries before it is
        // cut, and the client must throw rather than return the entries that arrived. Catching by
        // hand allows the message to be checked as well as the type.
        case Case::FormatError:
            try {
                translation.ReceiveMailList("a@b.c", "p");
                ADD_FAILURE() << "no error";
            } catch (const EMorvekReplyFormatError& e) {
                EXPECT_STREQ(e.what(), "服务器返回内容格式错误");
            }
            break;
        case Case::Transport:
            try {
                translation.ReceiveMailList("a@b.c", "p");
                ADD_FAILURE() << "no error";
            } catch (const EHttpError& e) {
                EXPECT_EQ(e.Kind(), THttpErrorKind::Status);
                EXPECT_EQ(e.Status(), 500);
            }
            break;
        }
    }
}

// Each download starts over an existing file. Success must replace it completely, and failure must
// leave both its content and the directory as they were.
TEST_F(MorvekTranslationTest, DownloadsMailFilesOverHttpOnly)
{
    const std::string mail = "From: a@b.c\r\nSubject: hi\r\n\r\nbody\r\n";
    const std::string direct = FService.ServeFile("1.eml", mail);
    const std::string moved = FService.Redirect("moved.eml", direct);
    // The first URL is plain HTTP, so a scheme check on the given URL alone would let this pass.
    // The redirect target has to be checked too and ends as BadUrl.
    const std::string toFile = FService.Redirect("evil.eml", "file:///etc/passwd");
    const std::string empty = FService.ServeFile("empty.eml", "");
    const std::string missing = FService.ServeStatus("gone.eml", 404);
    // 4096 bytes against the limit of 1024 set below, so the transfer must end with TooLarge.
    const std::string big = FService.ServeFile("big.eml", std::string(4096, 'x'));

    struct Case
    {
        const char* Name;
        std::string Url;
        bool Ok;
        // Compared only when the download throws, so the successful rows leave it at its default.
        THttpErrorKind Kind;
    } cases[] = {
        {"direct", direct, true, {}},
        {"redirected to http", moved, true, {}},
        {"redirected to file", toFile, false, THttpErrorKind::BadUrl},
        {"file URL", "file:///etc/passwd", false, THttpErrorKind::BadUrl},
        {"ftp URL", "ftp://127.0.0.1/x.eml", false, THttpErrorKind::BadUrl},
        {"empty", empty, false, THttpErrorKind::Transfer},
        {"missing", missing, false, THttpErrorKind::Status},
        {"over the cap", big, false, THttpErrorKind::TooLarge},
    };
    TMorvekSettings settings = MorvekTestSettings(FService);
    settings.MaxMailBytes = 1024;
    TMorvekTranslationService translation(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::filesystem::path target = FDir / "raw.eml";
        {
            // The temporary stream is closed at the end of this statement, so "old" is on disk and
            // the file is no longer open when the download begins.
            std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
        }
        std::int64_t lastDone = 0;
        try {
            translation.DownloadMail(c.Url, target,
                                     [&](std::int64_t aDone, std::int64_t) { lastDone = aDone; });
            // Reached only when nothing was thrown, so this is what fails a row that should have
            // ended in an error.
            EXPECT_TRUE(c.Ok);
            EXPECT_EQ(ReadFile(target), mail);
            // The last progress call must report the full size, 34 bytes for this mail.
            EXPECT_EQ(lastDone, static_cast<std::int64_t>(mail.size()));
        } catch (const EHttpError& e) {
            EXPECT_FALSE(c.Ok) << e.what();
            EXPECT_EQ(e.Kind(), c.Kind) << e.what();
            // A failed transfer must not truncate or partly overwrite the target.
            EXPECT_EQ(ReadFile(target), "old");
        }
        // Nothing is left beside the target.
        std::size_t files = 0;
        // Counts whatever the directory holds; a leftover partial file would make it 2.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
            ++files;
        EXPECT_EQ(files, 1u);
    }
}

// The receipt call returns nothing: success is silent and a refusal is an exception, unlike the
// mail list, which reports refusal as a value.
TEST_F(MorvekTranslationTest, ReceiptPerEntry)
{
    auto item = MakeRc<TRcMailIdsItem>();
    item->mail_id = "m-9";
    item->send_type = 2;
    EXPECT_NO_THROW(FTranslation.ReceiveMailReceipt(*item));
    const auto request = FService.LastRequest("receiveMailReceipt");
    EXPECT_EQ(request.Path, "/KORV/mailOprAction!receiveMailReceipt.action");
    EXPECT_EQ(request.Field("mail_id"), "m-9");
    EXPECT_EQ(request.Field("send_type"), "2");
    EXPECT_EQ(request.Fields.size(), 2u);

    // This text is not a key in the message table, so the exception must carry the service's own
    // words.
    FService.SetReply("receiveMailReceipt", R"({"result":"0","info":"邮件不存在"})");
    try {
        FTranslation.ReceiveMailReceipt(*item);
        ADD_FAILURE() << "no error";
    } catch (const EMorvekError& e) {
        EXPECT_STREQ(e.what(), "邮件不存在");
    }
    FService.SetReply("receiveMailReceipt", R"({"result":1})");
    EXPECT_NO_THROW(FTranslation.ReceiveMailReceipt(*item));
    FService.SetMode("receiveMailReceipt", MorvekMode::Malformed);
    EXPECT_THROW(FTranslation.ReceiveMailReceipt(*item), EMorvekReplyFormatError);
    FService.SetMode("receiveMailReceipt", MorvekMode::Fail);
    EXPECT_THROW(FTranslation.ReceiveMailReceipt(*item), EHttpError);
}

namespace {

// Shared by the field test and the wire test. The values are picked to strain the encoding:
// non-ASCII text, spaces, "&", "%", quotes, angle brackets and a "; " between recipients. Cc is
// empty to show that an empty field is still sent.
TMorvekSendMailInfo SampleMail()
{
    TMorvekSendMailInfo mail;
    mail.Subject = "报价 & 样品 100%";
    mail.SourceLanguage = 1;
    mail.TargetLanguage = 2;
    mail.AccountEmail = "li.wei@example.com";
    mail.FromAddresses = "\"李伟\" <li.wei@example.com>";
    mail.ToAddresses = "bob@example.org; ann@example.org";
    mail.CcAddresses = "";
    mail.BccAddresses = "boss@example.com";
    mail.MassSend = true;
    mail.MailId = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
    // The upload's JSON reply is passed on as opaque text and ends up percent-encoded in
    // mail_info.
    mail.UploadReply = R"({"guId":"f00d1","fileName":"eml.eml","fileSize":120})";
    return mail;
}

} // namespace

TEST_F(MorvekTranslationTest, SendMailInfoFieldsAndOutcomes)
{
    const TMorvekSendMailInfo mail = SampleMail();
    // No reply has been set yet, so this relies on the test service accepting by default.
    EXPECT_EQ(FTranslation.SendMailInfo(mail).Outcome, TMorvekSendOutcome::Accepted);
    const auto request = FService.LastRequest("sendMailInfo");
    EXPECT_EQ(request.Path, "/KORV/mailOprAction!sendMailInfo.action");
    EXPECT_EQ(request.Field("email_title"), MorvekPercentEncode(mail.Subject));
    EXPECT_EQ(request.Field("source_language"), "1");
    EXPECT_EQ(request.Field("target_language"), "2");
    EXPECT_EQ(request.Field("client_type"), "1");
    // The same field name is used twice: first the account address, then the From list. The order
    // is part of the check, because the name alone can't tell them apart.
    EXPECT_EQ(request.FieldValues("user_email"),
              (std::vector<std::string>{"li.wei%40example.com", MorvekPercentEncode(mail.FromAddresses)}));
    // A space becomes %20, not "+", and both "@" and ";" are encoded.
    EXPECT_EQ(request.Field("to_email"), "bob%40example.org%3B%20ann%40example.org");
    EXPECT_EQ(request.Field("cc_email"), "");
    EXPECT_EQ(request.Field("bcc_email"), "boss%40example.com");
    EXPECT_EQ(request.Field("nassoneshow"), "1");
    EXPECT_EQ(request.Field("message_id"), mail.MailId);
    EXPECT_EQ(request.Field("mail_info"), MorvekPercentEncode(mail.UploadReply));
    // Twelve parts, with the two user_email values counted separately.
    EXPECT_EQ(request.Fields.size(), 12u);

    struct Case
    {
        // 1 and true accept; 0, "0" and false refuse and hand over info as the key. Another value
        // gives Failed with an empty key, even when info is filled as in the row with 2. The 1.5
        // row shows that a fraction is not cut down to 1.
        std::string Reply;
        TMorvekSendOutcome Outcome;
        std::string Key;
    } cases[] = {
        {R"({"result":"1"})", TMorvekSendOutcome::Accepted, ""},
        {R"({"result":true})", TMorvekSendOutcome::Accepted, ""},
        {R"({"result":0,"info":"BalanceLow"})", TMorvekSendOutcome::Refused, "BalanceLow"},
        {R"({"result":"0","info":"BalanceLow"})", TMorvekSendOutcome::Refused, "BalanceLow"},
        {R"({"result":false,"info":"BalanceLow"})", TMorvekSendOutcome::Refused, "BalanceLow"},
        {R"({"result":2,"info":"x"})", TMorvekSendOutcome::Failed, ""},
        {R"({"result":"ok"})", TMorvekSendOutcome::Failed, ""},
        {R"({"result":1.5})", TMorvekSendOutcome::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        FService.SetReply("sendMailInfo", c.Reply);
        const TMorvekSendResult result = FTranslation.SendMailInfo(mail);
        EXPECT_EQ(result.Outcome, c.Outcome);
        EXPECT_EQ(result.InfoKey, c.Key);
    }
    for (MorvekMode mode : {MorvekMode::Malformed, MorvekMode::Truncated}) {
        FService.SetMode("sendMailInfo", mode);
        EXPECT_THROW(FTranslation.SendMailInfo(mail), EMorvekReplyFormatError);
    }
    // A well-formed reply without result is a format error, not a Failed outcome.
    FService.SetReply("sendMailInfo", R"({"info":"x"})");
    EXPECT_THROW(FTranslation.SendMailInfo(mail), EMorvekReplyFormatError);
    FService.SetMode("sendMailInfo", MorvekMode::Fail);
    EXPECT_THROW(FTranslation.SendMailInfo(mail), EHttpError);
}

// On the wire: the fields in their order, each encoded one marked "7bit".
TEST_F(MorvekTranslationTest, SendMailInfoOnTheWire)
{
    // Plays the server by hand: it reads the header lines up to the blank one, then the body, then
    // answers. The recorded bytes show part order and part headers, which the field checks don't
    // cover.
    testsupport::ScriptedPeer peer([](testsupport::ScriptedSession& aSession) {
        std::string boundary;
        for (std::string line = aSession.ReadLine(); !line.empty(); line = aSession.ReadLine()) {
            const std::string key = "Content-Type: multipart/form-data; boundary=";
            if (line.rfind(key, 0) == 0)
                boundary = line.substr(key.size());
        }
        if (boundary.empty())
            throw std::runtime_error("no multipart body");
        // Reads up to the closing boundary, so the answer goes out only after the whole body has
        // arrived and Received holds every part.
        while (aSession.ReadLine() != "--" + boundary + "--") {
        }
        const std::string body = R"({"result":1})";
        aSession.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        aSession.WaitClosed();
    });
    TMorvekSettings settings = MorvekTestSettings(FService);
    settings.ServiceUrl = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/KORV";
    TMorvekTranslationService translation(settings);
    EXPECT_EQ(translation.SendMailInfo(SampleMail()).Outcome, TMorvekSendOutcome::Accepted);
    // The script's own result is checked first, so a problem in the peer shows up before the bytes
    // are examined.
    EXPECT_EQ(peer.Finish(), "");
    const std::string wire = peer.Received();
    EXPECT_EQ(wire.rfind("POST /KORV/mailOprAction!sendMailInfo.action HTTP/1.1\r\n", 0), 0u) << wire;

    std::vector<std::string> names;
    // A part matches only if the 7bit line directly follows its name and ends the part's headers.
    // A part without it drops out of names, so the comparison below checks the marking and the
    // order together, plain fields such as client_type included.
    const std::regex part("Content-Disposition: form-data; name=\"([a-z_]+)\"\r\n"
                          "Content-Transfer-Encoding: 7bit\r\n\r\n");
    for (auto it = std::sregex_iterator(wire.begin(), wire.end(), part); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    EXPECT_EQ(names,
              (std::vector<std::string>{"email_title", "source_language", "target_language", "client_type",
                                        "user_email", "user_email", "to_email", "cc_email", "bcc_email",
                                        "nassoneshow", "message_id", "mail_info"}))
        << wire;
}

TEST_F(MorvekTranslationTest, AStalledServiceAndACancelEndTheRequest)
{
    TMorvekSettings settings = MorvekTestSettings(FService);
    // Shortened from 10 seconds so that the expected time-out comes quickly.
    settings.StallTimeoutMs = 1'000;
    TMorvekTranslationService translation(settings);
    FService.SetMode("receiveMailList", MorvekMode::Stall);
    try {
        translation.ReceiveMailList("a@b.c", "p");
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Timeout) << e.what();
    }

    // A cancel from another thread ends a request that waits for its answer.
    TMorvekSettings patient = MorvekTestSettings(FService);
    // The service is still stalling. With a minute allowed, the cancel ends the request long
    // before a time-out could, and the error kind confirms which one it was.
    patient.StallTimeoutMs = 60'000;
    TMorvekTranslationService waiting(patient);
    std::thread canceller([&] {
        // The timed-out request above was the first, so a count of 2 means the service has
        // received the second one. Cancelling then hits a request that is already waiting, not one
        // yet to start.
        while (FService.Count("receiveMailList") < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        waiting.Cancel();
    });
    try {
        waiting.ReceiveMailList("a@b.c", "p");
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind(), THttpErrorKind::Cancelled) << e.what();
    }
    // The thread uses locals by reference and must be joined before they go; destroying a joinable
    // std::thread would terminate the program.
    canceller.join();
    // And every later one, downloads too.
    EXPECT_THROW(waiting.ReceiveMailReceipt(*MakeRc<TRcMailIdsItem>()), EHttpError);
    // The file is there to be fetched, so the error comes from the earlier cancel, which stays in
    // force for this client object.
    EXPECT_THROW(waiting.DownloadMail(FService.ServeFile("a.eml", "x"), FDir / "a.eml"), EHttpError);
}

// Which entries are fetched and how each file links, against a store that holds a few mails.
TEST(MorvekFetchPlanTest, EntriesAgainstTheStore)
{
    // Maps the uid of a stored mail to its local id.
    const std::map<std::string, std::string> stored = {{"U-OLD", "id-old"}, {"SRC-UID", "id-src"}};
    TMorvekStoreLookup store;
    store.HasUid = [&](const std::string& aUid) { return stored.count(aUid) > 0; };
    store.HasMailId = [](const std::string& aId) { return aId == "local-7"; };
    // An empty string means that no stored mail has this uid.
    store.MailIdOfUid = [&](const std::string& aUid) {
        const auto found = stored.find(aUid);
        return found == stored.end() ? std::string() : found->second;
    };
    // In the rows below Kind goes with the link: 0 has no SourceId, 1 points to the local mail
    // that was translated, 2 is the original pointing to its translation's id, and 3 is a
    // translation pointing to a source already stored.
    struct Step
    {
        std::string Url;
        int Kind;
        int Language;
        std::string SourceId;
        std::string Caption;
    };
    struct Case
    {
        const char* Name;
        std::string Id, Url, Uid;
        int SendType;
        std::string Source, TranslateId;
        // When Fetched is false, OnlyTranslate and Steps are not compared.
        bool Fetched, OnlyTranslate;
        std::vector<Step> Steps;
    } cases[] = {
        {"translation with its source",
         "m1",
         " http://h/t.eml ",
         "U1",
         2,
         "http://h/s.eml",
         "SRC-NEW",
         true,
         false,
         {{"http://h/t.eml", 0, 5, "", "TranslationMail"}, {"http://h/s.eml", 2, 1, "m1", "OriginalMail"}}},
        {"source received by POP3 before",
         "m2",
         "http://h/t.eml",
         "U2",
         2,
         "http://h/s.eml",
         "SRC-UID",
         true,
         true,
         {{"http://h/t.eml", 3, 5, "id-src", "TranslationMail"}}},
        {"no source named",
         "m3",
         "http://h/t.eml",
         "U3",
         0,
         "null",
         "null",
         true,
         true,
         {{"http://h/t.eml", 0, 5, "", "TranslationMail"}}},
        {"translation of a local mail",
         "local-7",
         "http://h/t.eml",
         "U4",
         1,
         "",
         "T",
         true,
         false,
         {{"http://h/t.eml", 1, 5, "local-7", "TranslationMail"}}},
        {"local mail gone", "local-8", "http://h/t.eml", "U5", 1, "", "T", false, false, {}},
        {"uid stored already", "m6", "http://h/t.eml", "U-OLD", 2, "", "", false, true, {}},
        {"mail URL null", "m7", "null", "U7", 2, "", "", false, true, {}},
        {"no id", "", "http://h/t.eml", "U8", 2, "", "", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto item = MakeRc<TRcMailIdsItem>();
        item->mail_id = c.Id;
        item->mailurl = c.Url;
        item->mail_Uid = c.Uid;
        item->send_type = c.SendType;
        item->sourceurl = c.Source;
        item->source_language = 5;
        item->translate_id = c.TranslateId;
        // Sets the flag as the list parser does, since MorvekPrepareEntry may change it. The row
        // with SRC-UID has a translate_id, yet expects true afterwards: its source is already
        // stored as id-src, so only the translation is fetched and linked to it.
        item->onlyTranslate = !item->NeedsSourceLookup();
        // Runs before the steps are built because they depend on the prepared item. The first
        // row's URL has spaces around it and must come out trimmed in its step.
        EXPECT_EQ(MorvekPrepareEntry(*item, store), c.Fetched);
        if (!c.Fetched)
            continue;
        EXPECT_EQ(item->onlyTranslate, c.OnlyTranslate);
        const std::vector<TMorvekFetchStep> steps = MorvekFetchSteps(*item, store);
        // Fatal, so a missing or extra step can't lead to indexing past the end of either list.
        ASSERT_EQ(steps.size(), c.Steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].Url, c.Steps[i].Url);
            EXPECT_EQ(steps[i].Kind, c.Steps[i].Kind);
            // A translation step carries the entry's language, 5, while the original's step
            // expects 1.
            EXPECT_EQ(steps[i].SourceLanguage, c.Steps[i].Language);
            // Both files of an entry carry the entry's own uid; the original does not take the one
            // in translate_id.
            EXPECT_EQ(steps[i].Uid, c.Uid);
            EXPECT_EQ(steps[i].SourceId, c.Steps[i].SourceId);
            EXPECT_EQ(steps[i].CaptionKey, c.Steps[i].Caption);
        }
    }
}
