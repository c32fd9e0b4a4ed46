// The translation-service receive and send runables against the project's test service, with a
// real account database and mail store.
#include "Business/Server/Morvek/MorvekRunables.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Server/MailDataFixture.h"
#include "Support/LogCapture.h"
#include "Support/TestUtil.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AddressBook.h"
#include "Business/Server/Morvek/BigAttachment.h"
#include "Business/Server/MorvekTestSupport.h"
#include "Business/Server/SchedulingRunable.h"
#include "Business/Server/ServerTestSupport.h"
#include "Core/Des.h"
#include "Core/Log.h"
#include "Platform/HtmlDocument.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using testsupport::MorvekMode;
namespace fs = std::filesystem;

namespace {

std::string RawMail(const std::string& aSubject, const std::string& aBody, const std::string& aTo = "me@example.com",
                    const std::string& aExtraHeaders = "")
{
    return "From: \"Li\" <li@x.cn>\r\n"
           "To: " + aTo + "\r\n" + aExtraHeaders +
           "Subject: " + aSubject + "\r\n"
           "Date: Sat, 14 Mar 2026 09:00:00 +0800\r\n"
           "Message-ID: <" + aSubject + "@x.cn>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "\r\n"
           "<html><body><p>" + aBody + "</p></body></html>\r\n";
}

class MorvekRunables : public MailDataFixture
{
protected:
    void SetUp() override
    {
        MailDataFixture::SetUp();
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccountPath.Get());
        account->SetPop3Password("pop-secret");
        AccountManager()->SaveAccount(account.Get());
        FObservable->RegisterObserver(&FObserver);
    }
    void TearDown() override
    {
        FObservable->UnRegisterAll();
        MailDataFixture::TearDown();
    }

    TMorvekSettings Settings()
    {
        TMorvekSettings settings = MorvekTestSettings(FService);
        auto texts = settings.MessageText;
        settings.MessageText = [texts](std::string_view aKey) -> std::string {
            if (aKey == "ReceivePop3MailIndex" || aKey == "SendSMTPMailIndex")
                return "第%d封";
            if (aKey == "OccurredError")
                return "出错";
            return texts(aKey);
        };
        return settings;
    }
    TSendReceiveActivityArgs Args(int aMode = MorvekSendModeSendingFolder)
    {
        TSendReceiveActivityArgs args;
        args.TaskId = 7;
        args.AccountPath = FAccountPath.Get();
        args.Observable = FObservable.Get();
        args.MorvekSendMode = aMode;
        return args;
    }
    void Receive() { MakeRc<TRcReceiveMessageFromMorvekRunable>(Settings(), Args())->Run(); }
    void Send(int aMode = MorvekSendModeSendingFolder)
    {
        MakeRc<TRcSendMessageToMorvekRunable>(Settings(), Args(aMode))->Run();
    }

    // The list the service answers: one JSON object per entry.
    void List(const std::vector<nlohmann::json>& aEntries)
    {
        FService.SetReply("receiveMailList", nlohmann::json{{"result", "1"}, {"info", aEntries}}.dump());
    }
    static nlohmann::json Entry(const std::string& aId, const std::string& aUrl, int aSendType,
                                const std::string& aUid, const std::string& aSourceUrl = "",
                                const std::string& aTranslateId = "")
    {
        return {{"mail_id", aId},       {"mailurl", aUrl},           {"send_type", aSendType},
                {"sourceurl", aSourceUrl}, {"source_language", 3},   {"mail_uid", aUid},
                {"translate_id", aTranslateId}, {"title", "T-" + aId}};
    }

    TRcPtr<TRcResPath> Folder(TAccountFolderType aType)
    {
        return Path(FAccountPath.Get(), {AccountFolderResId(aType)});
    }
    // The ids of the folder's mails.
    std::vector<std::string> IdsIn(TAccountFolderType aType)
    {
        TRetainCountObjectAutoReleasePool pool;
        std::vector<std::string> ids;
        for (const TRcResId* id : *AccountMailManager()->GetMails(Folder(aType).Get()))
            ids.push_back(id->Id());
        return ids;
    }
    TRcPtr<TRcMail> Row(const std::string& aId)
    {
        return TRcMail::Load(Id(rtAccountMail, aId).Get(), Db());
    }
    std::string MailIdOfUid(const std::string& aUid, TAccountFolderType aFolder)
    {
        for (const std::string& id : IdsIn(aFolder))
            if (Row(id)->Uid() == aUid)
                return id;
        return {};
    }
    // A mail stored as received, with its files, in the folder and state.
    TRcPtr<TRcMail> StoreMail(const std::string& aRaw, TAccountFolderType aFolder, TMailSendReceiveState aState,
                              const std::string& aUid)
    {
        auto complex = MakeRc<TRcMailComplex>();
        complex->BuildEmptyWithEmptyRaw();
        std::ofstream(complex->Raw()->FileName(), std::ios::binary) << aRaw;
        complex->BuildOther();
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        AccountMailManager()->SaveMailComplex(Path(Folder(aFolder).Get(), {mail->ResId()}).Get(), complex.Get());
        mail->SetSubject(complex->MessageHeader().Subject);
        mail->SetFrom(complex->MessageHeader().FromList.EMailAddresses());
        mail->SetTto(complex->MessageHeader().Recipients.EMailAddresses());
        mail->SetUid(aUid);
        mail->SetSendReceiveState(aState);
        mail->SetSourceLanguage(1);
        mail->SetTargetLanguage(2);
        AccountMailManager()->SaveMail(Folder(aFolder).Get(), mail.Get());
        return mail;
    }
    fs::path MakeFile(const std::string& aName, std::size_t aSize)
    {
        const fs::path path = FDir / aName;
        std::ofstream(path, std::ios::binary) << std::string(aSize, 'q');
        return path;
    }
    // A composed mail to Bob with the files attached, waiting in the sending folder for the service.
    TRcPtr<TRcMail> ComposeWaiting(const std::string& aSubject, const std::vector<fs::path>& aFiles)
    {
        auto complex = MakeRc<TRcMailComplex>();
        complex->BuildEmptyWithRawNoVaild();
        complex->MessageHeader().Subject = aSubject;
        complex->MessageHeader().FromList.Add("me@example.com");
        complex->MessageHeader().Recipients.Add("Bob <bob@example.org>");
        complex->NoCidHtmlBody()->WriteHtmlContent("<html><body><p>see files</p></body></html>");
        complex->MakeCidHtmlBodyByNoCidHtmlBody("");
        for (const fs::path& file : aFiles) {
            auto attachment = MakeRc<TRcMailComplexAttachmentFile>();
            attachment->SetFileName(file.string());
            attachment->RealFileName = file.filename().string();
            complex->AttachmentFileList()->Add(attachment.Get());
        }
        TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
        mail->SetSubject(aSubject);
        mail->SetSendReceiveState(msarsSendToMorvek);
        AccountMailManager()->SaveMailComplex(Path(Folder(aftSending).Get(), {mail->ResId()}).Get(),
                                              complex.Get());
        AccountMailManager()->SaveMail(Folder(aftSending).Get(), mail.Get());
        return mail;
    }
    std::vector<std::string> Errors() const { return FObserver.LinesOf("TaskOccurError"); }
    bool Saw(const std::string& aText) const
    {
        for (const std::string& line : FObserver.Lines())
            if (line.find(aText) != std::string::npos)
                return true;
        return false;
    }
    static std::string Decoded(const std::string& aField) { return UrlDecode(aField); }

    testsupport::MorvekTestService FService;
    TRcPtr<TRcMailSendReceiveObservable> FObservable = MakeRc<TRcMailSendReceiveObservable>();
    servertest::RecordingObserver FObserver;
};

// ---------------------------------------------------------------- receive

TEST_F(MorvekRunables, RefusedAccountSetsTheFallbackFlagAndSendsThePasswordOnlyEnciphered)
{
    FService.SetMode("receiveMailList", MorvekMode::Refuse, "AccountNotOpened");
    Receive();
    EXPECT_TRUE(FObservable->ReceiveMorvekServerRejected());
    EXPECT_TRUE(Saw("该邮箱尚未开通翻译服务")) << ::testing::PrintToString(FObserver.Lines());
    EXPECT_TRUE(Errors().empty());
    const auto request = FService.LastRequest("receiveMailList");
    EXPECT_EQ(request.Field("user_email"), "me@example.com");
    EXPECT_EQ(request.Field("user_password"), DesEncryptPassword("pop-secret", Settings().DesKey));
    EXPECT_EQ(request.Field("user_password").rfind("2", 0), 0u);
    EXPECT_EQ(request.Field("start_time"), "");
    EXPECT_EQ(request.Field("end_time"), "");

    // A list that succeeds clears the flag; a failing one reports an error without a fallback.
    FService.SetMode("receiveMailList", MorvekMode::Normal);
    Receive();
    EXPECT_FALSE(FObservable->ReceiveMorvekServerRejected());
    for (MorvekMode mode : {MorvekMode::Fail, MorvekMode::Malformed}) {
        FObservable->SetHasErrorOccur(false);
        FService.SetMode("receiveMailList", mode);
        Receive();
        EXPECT_FALSE(FObservable->ReceiveMorvekServerRejected());
        EXPECT_TRUE(FObservable->HasErrorOccur());
    }
}

// Neither the password nor its enciphered form reaches the log, even at debug level, while the
// list, the downloads and the receipts are logged.
TEST_F(MorvekRunables, PasswordsNeverReachTheLog)
{
    testsupport::TLogCapture logs;
    List({Entry("s0", FService.ServeFile("t0.eml", RawMail("Alone", "x")), 0, "u0")});
    Receive();
    FService.SetMode("receiveMailList", MorvekMode::Fail);
    Receive();
    const std::string log = logs.Text();

    EXPECT_NE(log.find("RecvMail Get"), std::string::npos);
    EXPECT_EQ(log.find("pop-secret"), std::string::npos);
    const std::string enciphered = DesEncryptPassword("pop-secret", Settings().DesKey);
    EXPECT_EQ(log.find(enciphered), std::string::npos);
    EXPECT_EQ(log.find(enciphered.substr(1)), std::string::npos);
}

// A service that quotes the password back in its refusal, as it stands and enciphered: the
// refusal is shown, the password in neither form.
TEST_F(MorvekRunables, EchoedPasswordStaysOutOfNoticesAndTheLog)
{
    const std::string enciphered = DesEncryptPassword("pop-secret", Settings().DesKey);
    FService.SetMode("receiveMailList", MorvekMode::Refuse,
                     "wrong password pop-secret (" + enciphered + ", " + enciphered.substr(1) + ")");
    testsupport::TLogCapture logs;
    Receive();
    const std::string log = logs.Text();

    EXPECT_TRUE(FObservable->ReceiveMorvekServerRejected());
    EXPECT_TRUE(Saw("wrong password ****** (******, ******)")) << ::testing::PrintToString(FObserver.Lines());
    EXPECT_NE(log.find("receiveMailList"), std::string::npos) << log;
    for (const std::string& secret : {std::string("pop-secret"), enciphered.substr(1)}) {
        EXPECT_FALSE(Saw(secret)) << ::testing::PrintToString(FObserver.Lines());
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

// The real receive runable in the scheduler's slot: a refusal runs the POP3 slot in translate mode
// and the move to the inbox then takes those mails too; a service that answers runs no POP3.
TEST_F(MorvekRunables, SchedulerFallsBackToPop3WhenTheServiceRefuses)
{
    servertest::FakeRunners fake;
    TSendReceiveRunners runners = fake.Make();
    InstallMorvekRunners(runners, [this] { return Settings(); });
    auto scheduler = MakeRc<TSchedulingRunable>();
    scheduler->SetRunners(runners);
    const std::string id = FAccountPath->First()->Id();

    FService.SetMode("receiveMailList", MorvekMode::Refuse, "AccountNotOpened");
    scheduler->PriorityReceive(FAccountPath.Get());
    fake.ClearCalls();
    scheduler->ProcessWorkList();
    const std::vector<std::string> calls = fake.Calls();
    ASSERT_GE(calls.size(), 2u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[calls.size() - 2].rfind("Pop3Receive " + id + " #1 Translate", 0), 0u)
        << ::testing::PrintToString(calls);
    EXPECT_EQ(calls.back(), "Move " + id + " 0->2 mask 54 new");

    FService.SetMode("receiveMailList", MorvekMode::Normal);
    scheduler->PriorityReceive(FAccountPath.Get());
    fake.ClearCalls();
    scheduler->ProcessWorkList();
    for (const std::string& call : fake.Calls())
        EXPECT_EQ(call.find("Pop3Receive"), std::string::npos) << call;
    EXPECT_EQ(FService.Count("receiveMailList"), 2u);
}

// One entry of each pair kind: where each stored mail goes and how the pair is linked.
TEST_F(MorvekRunables, EachPairKindIsStoredAndLinked)
{
    // A local mail that was sent for translation (send_type 1), and a POP3 mail whose translation
    // comes later (kind 3).
    TRcPtr<TRcMail> local = StoreMail(RawMail("Mine", "my text"), aftOutBox, msarsNoneUser, "local-uid");
    TRcPtr<TRcMail> pop3 = StoreMail(RawMail("Pop", "pop text"), aftInBox, msarsNoneUser, "pop-uid");
    const std::string localId = local->ResId()->Id();
    const std::string pop3Id = pop3->ResId()->Id();

    List({Entry("s0", FService.ServeFile("t0.eml", RawMail("Alone", "Hello   big world")), 0, "u0"),
          Entry("s2", FService.ServeFile("t2.eml", RawMail("Pair", "translated")), 2, "u2",
                FService.ServeFile("o2.eml", RawMail("PairSource", "original")), "not-stored-uid"),
          Entry(localId, FService.ServeFile("t1.eml", RawMail("MineTranslated", "t")), 1, "u1"),
          Entry("s3", FService.ServeFile("t3.eml", RawMail("PopTranslated", "t")), 0, "u3", "", "pop-uid")});
    Receive();
    ASSERT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());

    // Kind 0: a translation on its own, in the inbox.
    const std::string t0 = MailIdOfUid("u0", aftInBox);
    ASSERT_FALSE(t0.empty());
    TRcPtr<TRcMail> alone = Row(t0);
    EXPECT_EQ(alone->Subject(), "Alone");
    EXPECT_EQ(alone->SendReceiveState(), msarsPop3FromMorvek);
    EXPECT_EQ(alone->SourceLanguage(), 3);
    EXPECT_EQ(alone->TargetLanguage(), -1);
    EXPECT_EQ(alone->SourceType(), mrmTranslate);
    EXPECT_EQ(alone->MailSummary(), "Hellobig world");
    EXPECT_FALSE(alone->SorceResId());

    // Kind 0 + 2: the translation in the inbox, its source in the hidden folder, linked both ways.
    const std::string t2 = MailIdOfUid("u2", aftInBox);
    const std::string o2 = MailIdOfUid("u2", aftMorvekBox);
    ASSERT_FALSE(t2.empty());
    ASSERT_FALSE(o2.empty());
    EXPECT_EQ(Row(t2)->Subject(), "Pair");
    EXPECT_EQ(Row(o2)->Subject(), "PairSource");
    EXPECT_EQ(Row(o2)->SourceLanguage(), 1);
    ASSERT_TRUE(Row(o2)->SorceResId());
    EXPECT_EQ(Row(o2)->SorceResId()->Id(), t2);
    EXPECT_EQ(Row(t2)->MorvekUid(), o2);

    // Kind 1: the translation of the local mail goes to the hidden folder; the local mail points to it.
    const std::string t1 = MailIdOfUid("u1", aftMorvekBox);
    ASSERT_FALSE(t1.empty());
    ASSERT_TRUE(Row(t1)->SorceResId());
    EXPECT_EQ(Row(t1)->SorceResId()->Id(), localId);
    EXPECT_EQ(Row(localId)->MorvekUid(), t1);

    // Kind 3: only the translation is fetched; it goes to the inbox pointing to the POP3 mail, which
    // moves to the hidden folder.
    const std::string t3 = MailIdOfUid("u3", aftInBox);
    ASSERT_FALSE(t3.empty());
    EXPECT_EQ(Row(t3)->MorvekUid(), pop3Id);
    EXPECT_EQ(IdsIn(aftInBox).size(), 3u); // t0, t2, t3
    EXPECT_EQ(MailIdOfUid("pop-uid", aftMorvekBox), pop3Id);
    EXPECT_EQ(FService.Http().RequestCount("/files/o2.eml"), 1u);

    // Every entry acknowledged once, with its id and send type.
    const auto receipts = FService.Requests("receiveMailReceipt");
    ASSERT_EQ(receipts.size(), 4u);
    std::vector<std::pair<std::string, std::string>> acknowledged;
    for (const auto& receipt : receipts)
        acknowledged.emplace_back(receipt.Field("mail_id"), receipt.Field("send_type"));
    EXPECT_EQ(acknowledged, (std::vector<std::pair<std::string, std::string>>{
                                {"s0", "0"}, {"s2", "2"}, {localId, "1"}, {"s3", "0"}}));
}

// A downloaded mail file is plain mail text: lines "." and ".." are body lines like any other.
TEST_F(MorvekRunables, DownloadedDotLinesAreStoredWhole)
{
    List({Entry("d0",
                FService.ServeFile("dots.eml",
                                   "From: \"Li\" <li@x.cn>\r\nTo: me@example.com\r\nSubject: Dots\r\n"
                                   "Message-ID: <dots@x.cn>\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                                   "line1\r\n.\r\nline3\r\n..two dots\r\n"),
                0, "u-dots")});
    Receive();
    ASSERT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    const std::string id = MailIdOfUid("u-dots", aftInBox);
    ASSERT_FALSE(id.empty());
    TRetainCountObjectAutoReleasePool pool;
    TRcMailComplex* complex =
        AccountMailManager()->LoadMailComplex(Path(Folder(aftInBox).Get(), {Row(id)->ResId()}).Get());
    ASSERT_TRUE(complex);
    EXPECT_EQ(complex->HtmlBody()->ReadHtmlContent(),
              "<div>line1</div>\r\n<div>.</div>\r\n<div>line3</div>\r\n<div>..two dots</div>\r\n");
    EXPECT_EQ(Row(id)->MailSummary(), "line1.line3..two dots");
}

// A failed or empty download stores and acknowledges nothing, so the service lists the entry
// again; a stored entry whose acknowledgement failed is acknowledged on the next pass, not fetched
// again; entries without a mail URL are ignored.
TEST_F(MorvekRunables, AcknowledgementPerEntry)
{
    const std::string good = FService.ServeFile("good.eml", RawMail("Good", "ok"));
    List({Entry("e-null", "null", 0, "u-null"),
          Entry("e-file", "file:///etc/hostname", 0, "u-file"),
          Entry("e-missing", FService.ServeStatus("missing.eml", 404), 0, "u-missing"),
          Entry("e-empty", FService.ServeFile("empty.eml", ""), 0, "u-empty"),
          Entry("e-pair", good, 2, "u-pair", FService.ServeStatus("gone.eml", 500), "x"),
          Entry("e-moved", FService.Redirect("moved.eml", good), 0, "u-moved"),
          Entry("e-good", good, 0, "u-good")});
    FService.SetMode("receiveMailReceipt", MorvekMode::Fail);
    Receive();

    // 4 downloads (file URL, 404, empty, the pair's source) and 2 receipts.
    EXPECT_EQ(Errors().size(), 6u) << ::testing::PrintToString(FObserver.Lines());
    EXPECT_EQ(IdsIn(aftInBox).size(), 2u);
    EXPECT_FALSE(MailIdOfUid("u-moved", aftInBox).empty());
    EXPECT_FALSE(MailIdOfUid("u-good", aftInBox).empty());
    EXPECT_TRUE(IdsIn(aftMorvekBox).empty()) << "half of a pair was stored";
    EXPECT_EQ(FService.Count("receiveMailReceipt"), 2u);

    // Next pass: the stored mail is acknowledged without a download; the others are tried again.
    FService.SetMode("receiveMailReceipt", MorvekMode::Normal);
    FService.ServeFile("missing.eml", RawMail("Late", "now here"));
    const std::size_t goodDownloads = FService.Http().RequestCount("/files/good.eml");
    Receive();
    EXPECT_EQ(FService.Http().RequestCount("/files/good.eml"), goodDownloads + 1); // the pair's translation only
    EXPECT_EQ(IdsIn(aftInBox).size(), 3u); // the late one too; the pair still fails
    std::vector<std::string> acknowledged;
    for (const auto& receipt : FService.Requests("receiveMailReceipt"))
        acknowledged.push_back(receipt.Field("mail_id"));
    EXPECT_EQ(acknowledged, (std::vector<std::string>{"e-moved", "e-good", "e-missing", "e-moved", "e-good"}));
}

// A cancel while a file comes in: nothing of that entry is stored or acknowledged, no error is
// reported, and the entries after it are not fetched.
TEST_F(MorvekRunables, CancelDuringADownloadStoresAndAcknowledgesNothing)
{
    TRcMailSendReceiveObservable* observable = FObservable.Get();
    const std::string raw = RawMail("Slow", "x");
    FService.Http().Get("/files/slow[.]eml", [observable, raw](const httplib::Request&, httplib::Response& aResponse) {
        observable->SetCancelled(true);
        observable->CancelList().Cancel();
        aResponse.set_content(raw, "message/rfc822");
    });
    List({Entry("s1", FService.Http().Url("/files/slow.eml"), 0, "u1"),
          Entry("s2", FService.ServeFile("next.eml", RawMail("Next", "y")), 0, "u2")});
    Receive();
    EXPECT_TRUE(IdsIn(aftInBox).empty());
    EXPECT_EQ(FService.Count("receiveMailReceipt"), 0u);
    EXPECT_EQ(FService.Http().RequestCount("/files/next.eml"), 0u);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Saw("ReceivePop3MailCancle"));
}

// ---------------------------------------------------------------- send

TEST_F(MorvekRunables, SendUploadsTheRawMailAndAnnouncesIt)
{
    TRcPtr<TRcMail> mail =
        StoreMail(RawMail("Offer 报价", "price", "bob@example.org, Ann <ann@example.org>",
                          "Cc: carl@example.net\r\n"),
                  aftSending, msarsSendToMorvek, "");
    TRcPtr<TRcMail> nobody = StoreMail(RawMail("Nobody", "x", ""), aftSending, msarsSendToMorvek, "");
    Send();
    ASSERT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());

    ASSERT_EQ(FService.Uploads().size(), 1u);
    const auto upload = FService.Uploads()[0];
    EXPECT_EQ(upload.Folder, "./dev/");
    EXPECT_NE(upload.Content.find("Subject:"), std::string::npos);
    EXPECT_NE(upload.Content.find("bob@example.org"), std::string::npos);

    const auto request = FService.LastRequest("sendMailInfo");
    EXPECT_EQ(Decoded(request.Field("email_title")), "Offer 报价");
    EXPECT_EQ(request.Field("source_language"), "1");
    EXPECT_EQ(request.Field("target_language"), "2");
    EXPECT_EQ(request.Field("client_type"), "1");
    const auto users = request.FieldValues("user_email");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(Decoded(users[0]), "me@example.com");
    EXPECT_EQ(Decoded(users[1]), "li@x.cn");
    EXPECT_EQ(Decoded(request.Field("to_email")), "bob@example.org; ann@example.org");
    EXPECT_EQ(Decoded(request.Field("cc_email")), "carl@example.net");
    EXPECT_EQ(Decoded(request.Field("bcc_email")), "");
    EXPECT_EQ(request.Field("nassoneshow"), "0");
    EXPECT_EQ(request.Field("message_id"), mail->ResId()->Id());
    const nlohmann::json info = nlohmann::json::parse(Decoded(request.Field("mail_info")));
    EXPECT_EQ(info.at("guId"), "f00d1");
    EXPECT_EQ(info.at("fileSize"), upload.Content.size());

    EXPECT_EQ(Row(mail->ResId()->Id())->SendReceiveState(), msarsSendOk);
    // Without any recipient the mail stays waiting.
    EXPECT_EQ(Row(nobody->ResId()->Id())->SendReceiveState(), msarsSendToMorvek);
    EXPECT_EQ(IdsIn(aftSending).size(), 2u);
    EXPECT_EQ(FService.Count("sendMailInfo"), 1u);
}

// A composed mail whose raw message was never built gets it built, stored and uploaded.
TEST_F(MorvekRunables, ComposedMailGetsItsRawMessageBuilt)
{
    auto complex = MakeRc<TRcMailComplex>();
    complex->BuildEmptyWithRawNoVaild();
    complex->MessageHeader().Subject = "Composed";
    complex->MessageHeader().FromList.Add("me@example.com");
    complex->MessageHeader().Recipients.Add("Bob <bob@example.org>");
    complex->NoCidHtmlBody()->WriteHtmlContent("<html><body><p>quote</p></body></html>");
    complex->MakeCidHtmlBodyByNoCidHtmlBody("");
    TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
    mail->SetSubject("Composed");
    mail->SetSendReceiveState(msarsSendToMorvek);
    AccountMailManager()->SaveMailComplex(Path(Folder(aftSending).Get(), {mail->ResId()}).Get(), complex.Get());
    AccountMailManager()->SaveMail(Folder(aftSending).Get(), mail.Get());

    Send();
    ASSERT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    ASSERT_EQ(FService.Uploads().size(), 1u);
    const std::string uploaded = FService.Uploads()[0].Content;
    EXPECT_NE(uploaded.find("Subject: Composed"), std::string::npos) << uploaded;
    // Plain mail text: no "." line of the SMTP convention at its end.
    ASSERT_GT(uploaded.size(), 3u);
    EXPECT_NE(uploaded.substr(uploaded.size() - 3), ".\r\n") << uploaded;
    EXPECT_EQ(Decoded(FService.LastRequest("sendMailInfo").Field("to_email")), "bob@example.org");
    EXPECT_EQ(Row(mail->ResId()->Id())->SendReceiveState(), msarsSendOk);
    EXPECT_EQ(IdsIn(aftSending), std::vector<std::string>{mail->ResId()->Id()});
}

// Attachments above the limit go up first and are linked in the body; the raw message uploaded
// after them carries the link, not the data. A failed attachment upload hands nothing over.
TEST_F(MorvekRunables, BigAttachmentsGoUpBeforeTheRawMailAndAreLinked)
{
    const fs::path big = MakeFile("big.zip", BigAttachmentSizeLimit + 1);
    const fs::path small = MakeFile("small.txt", 10);
    auto compose = [&](const std::string& aSubject) { return ComposeWaiting(aSubject, {small, big}); };

    TRcPtr<TRcMail> mail = compose("Files");
    Send();
    ASSERT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    const auto uploads = FService.Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].Folder, "./dev/");
    EXPECT_EQ(uploads[0].Content.size(), static_cast<std::size_t>(BigAttachmentSizeLimit + 1));
    const std::string& raw = uploads[1].Content;
    EXPECT_LT(raw.size(), 100'000u);
    EXPECT_NE(raw.find("small.txt"), std::string::npos);
    EXPECT_TRUE(Saw("UploadBigAttachment big.zip")) << ::testing::PrintToString(FObserver.Lines());
    const nlohmann::json info =
        nlohmann::json::parse(Decoded(FService.LastRequest("sendMailInfo").Field("mail_info")));
    EXPECT_EQ(info.at("guId"), "f00d2");
    EXPECT_EQ(Row(mail->ResId()->Id())->SendReceiveState(), msarsSendOk);
    // Stored as sent: the small file kept, the big one a link in the body.
    TRcPtr<TRcMailComplex> stored(
        AccountMailManager()->LoadMailComplex(Path(Folder(aftSending).Get(), {mail->ResId()}).Get()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->AttachmentFileList()->Count(), 1);
    EXPECT_EQ(stored->AttachmentFileList()->GetItem(0)->RealFileName, "small.txt");
    const std::string body = stored->NoCidHtmlBody()->ReadHtmlContent();
    EXPECT_NE(body.find("Quendle超大附件"), std::string::npos) << body;
    EXPECT_NE(body.find("id=f00d1"), std::string::npos) << body;

    FObserver.Clear();
    FService.SetUploadMode(MorvekMode::Fail);
    TRcPtr<TRcMail> failing = compose("Refused files");
    const std::size_t announced = FService.Count("sendMailInfo");
    Send();
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(FObserver.Lines());
    EXPECT_NE(errors[0].find("超大附件上传失败"), std::string::npos) << errors[0];
    EXPECT_EQ(FService.Count("sendMailInfo"), announced);
    EXPECT_EQ(Row(failing->ResId()->Id())->SendReceiveState(), msarsNoneUser);
    EXPECT_EQ(IdsIn(aftDraft), std::vector<std::string>{failing->ResId()->Id()});
    TRcPtr<TRcMailComplex> kept(
        AccountMailManager()->LoadMailComplex(Path(Folder(aftDraft).Get(), {failing->ResId()}).Get()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->AttachmentFileList()->Count(), 2);
}

// The user's cancel on the first progress notice.
class CancelOnProgress : public servertest::RecordingObserver
{
public:
    explicit CancelOnProgress(TRcMailSendReceiveObservable* aObservable) : FObservable(aObservable) {}
    void MailProgress(int aTaskId, const std::string& aText, int64_t aCurrent, int64_t aMaximum) override
    {
        RecordingObserver::MailProgress(aTaskId, aText, aCurrent, aMaximum);
        if (!FObservable->IsCancelled()) {
            FObservable->SetCancelled(true);
            FObservable->CancelList().Cancel();
        }
    }

private:
    TRcMailSendReceiveObservable* FObservable;
};

// A cancel ends a big attachment's upload (here one the file server would hold until its time-out):
// nothing is handed over and the mail, back in the drafts, keeps its files.
TEST_F(MorvekRunables, CancelEndsABigAttachmentsUpload)
{
    TRcPtr<TRcMail> mail = ComposeWaiting("Files", {MakeFile("big.zip", BigAttachmentSizeLimit + 1)});
    FService.SetUploadMode(MorvekMode::Stall);
    CancelOnProgress canceller(FObservable.Get());
    FObservable->RegisterObserver(&canceller);
    auto runable = MakeRc<TRcSendMessageToMorvekRunable>(Settings(), Args());
    runable->Run();
    FObservable->UnRegisterObserver(&canceller);

    EXPECT_EQ(runable->Upload().GetLastError(), uerCancelled) << runable->Upload().GetLastErrorMessage();
    EXPECT_EQ(FService.Count("sendMailInfo"), 0u);
    EXPECT_EQ(Row(mail->ResId()->Id())->SendReceiveState(), msarsNoneUser);
    TRcPtr<TRcMailComplex> kept(
        AccountMailManager()->LoadMailComplex(Path(Folder(aftDraft).Get(), {mail->ResId()}).Get()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->AttachmentFileList()->Count(), 1);
    // Errors after a cancel are only logged.
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

// Every way a hand-over fails puts the mail back into the drafts with the reason reported.
TEST_F(MorvekRunables, RefusedOrFailedSendGoesBackToTheDrafts)
{
    struct Case
    {
        const char* What;
        std::function<void()> Arrange;
        std::string ErrorPart;
        std::size_t Announcements;
    };
    const Case cases[] = {
        {"refused", [&] { FService.SetMode("sendMailInfo", MorvekMode::Refuse, "AccountNotOpened"); },
         "该邮箱尚未开通翻译服务", 1},
        {"not JSON", [&] { FService.SetMode("sendMailInfo", MorvekMode::Malformed); }, "服务器返回内容格式错误", 1},
        {"other result", [&] { FService.SetReply("sendMailInfo", R"({"result":5})"); }, "服务器执行失败", 1},
        {"service down", [&] { FService.SetMode("sendMailInfo", MorvekMode::Fail); }, "第1封", 1},
        {"upload failed", [&] { FService.SetUploadMode(MorvekMode::Fail); }, "上传到文件服务器发生，错误代码：5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FService.SetMode("sendMailInfo", MorvekMode::Normal);
        FService.SetReply("sendMailInfo", R"({"result":1})");
        FService.SetUploadMode(MorvekMode::Normal);
        FObserver.Clear();
        const std::size_t before = FService.Count("sendMailInfo");
        c.Arrange();
        TRcPtr<TRcMail> mail = StoreMail(RawMail("Offer", "price", "bob@example.org"), aftSending, msarsSendToMorvek, "");
        Send();
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(FObserver.Lines());
        EXPECT_NE(errors[0].find(c.ErrorPart), std::string::npos) << errors[0];
        EXPECT_EQ(FService.Count("sendMailInfo") - before, c.Announcements);
        EXPECT_EQ(IdsIn(aftDraft).back(), mail->ResId()->Id());
        EXPECT_TRUE(IdsIn(aftSending).empty());
        EXPECT_EQ(Row(mail->ResId()->Id())->SendReceiveState(), msarsNoneUser);
        AccountMailManager()->DirectDeleteMail(Path(Folder(aftDraft).Get(), {mail->ResId()}).Get());
    }
}

// A cancel that arrives while the service accepts the mail: the mail is still recorded as sent, so
// it is never handed over twice, and the next waiting mail is not started.
TEST_F(MorvekRunables, CancelDuringAnAcceptedSendStillRecordsItSent)
{
    TRcPtr<TRcMail> first = StoreMail(RawMail("First", "a", "bob@example.org"), aftSending, msarsSendToMorvek, "");
    TRcPtr<TRcMail> second = StoreMail(RawMail("Second", "b", "bob@example.org"), aftSending, msarsSendToMorvek, "");
    TRcMailSendReceiveObservable* observable = FObservable.Get();
    FService.Http().Post(".*sendMailInfo.*", [observable](const httplib::Request&, httplib::Response& aResponse) {
        // What the scheduler does on the user's cancel.
        observable->SetCancelled(true);
        observable->CancelList().Cancel();
        aResponse.set_content(R"({"result":1,"info":""})", "application/json");
    });
    Send();
    ASSERT_EQ(FService.Uploads().size(), 1u);
    const std::string sentId = FService.Uploads()[0].Content.find("First") != std::string::npos
                                   ? first->ResId()->Id()
                                   : second->ResId()->Id();
    const std::string waitingId = sentId == first->ResId()->Id() ? second->ResId()->Id() : first->ResId()->Id();
    EXPECT_EQ(Row(sentId)->SendReceiveState(), msarsSendOk);
    EXPECT_EQ(Row(waitingId)->SendReceiveState(), msarsSendToMorvek);
    EXPECT_TRUE(Errors().empty());
}

// The second mode: received mails waiting for translation. Accepted ones lie at the service; a
// failed one is marked not to be translated and stays with the received mail, never in the drafts.
TEST_F(MorvekRunables, ReceivedMailsForTranslation)
{
    TRcPtr<TRcMail> taken = StoreMail(RawMail("In", "x"), aftReceiving, msarsPop3Translate, "r1");
    Send(MorvekSendModeReceivingFolder);
    EXPECT_EQ(Row(taken->ResId()->Id())->SendReceiveState(), msarsPop3InMorvek);
    EXPECT_EQ(FService.LastRequest("sendMailInfo").Field("message_id"), taken->ResId()->Id());

    TRcPtr<TRcMail> refused = StoreMail(RawMail("In2", "y"), aftReceiving, msarsPop3Translate, "r2");
    FService.SetMode("sendMailInfo", MorvekMode::Refuse, "AccountNotOpened");
    Send(MorvekSendModeReceivingFolder);
    EXPECT_EQ(Row(refused->ResId()->Id())->SendReceiveState(), msarsPop3NotTranslate);
    EXPECT_EQ(IdsIn(aftReceiving).size(), 2u);
    EXPECT_TRUE(IdsIn(aftDraft).empty());
}

TEST(MorvekFormatText, FirstPlaceholderOnly)
{
    EXPECT_EQ(MorvekFormatText("第%d封", "3"), "第3封");
    EXPECT_EQ(MorvekFormatText("共 %s 封 %d", "2"), "共 2 封 %d");
    EXPECT_EQ(MorvekFormatText("ReceivePop3MailCount", "2"), "ReceivePop3MailCount");
}

} // namespace
