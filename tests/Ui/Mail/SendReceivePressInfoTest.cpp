// The send/receive progress window: its figures, the end-of-process rule on notices raised from
// another thread, and the replay of a real receive through the scheduler against Dovecot.
#include "MailWindowFixture.h"

#include "Business/Server/Morvek/MorvekRunables.h"
#include "Business/Server/MorvekTestSupport.h"
#include "Business/Server/ServerDriver.h"
#include "Platform/TlsContext.h"
#include "Support/MorvekTestService.h"
#include "Support/Peers.h"
#include "Support/ScriptedPeer.h"
#include "Ui/Mail/FrmSendReceivePressInfo.h"
#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/DuPluginUtils.h"

#include <thread>

namespace {

using testsupport::PumpUntil;
using testsupport::TMessageBoxScript;
using testsupport::TUiTester;

// One row of the percentage table. The name becomes the last part of the test's name, so it must
// be unique within the table and hold only letters, digits and underscores.
struct TPercentCase
{
    const char* Name;
    std::int64_t Current, Maximum;
    int Percent;
};

// The rounding turns at the half and is not to the nearest: 499 of 1000 is 49.9 and gives 49,
// while 501 of 1000 is 50.1 and gives 51. In the same way a third gives 33 and two thirds give 67.
// A maximum of 0 counts as full and a current value of -1 as nothing. The last row holds values
// that do not fit in 32 bits.
const TPercentCase PercentCases[] = {
    {"SixtyOfHundred", 60, 100, 60},
    {"OneOfThreeIsCut", 1, 3, 33},
    {"TwoOfThreeIsRoundedUp", 2, 3, 67},
    {"MaximumZeroIsFull", 5, 0, 100},
    {"MinusOneIsNothing", -1, 100, 0},
    {"FiftyIsExact", 50, 100, 50},
    {"JustAboveHalfRoundsUp", 501, 1000, 51},
    {"JustBelowHalfIsCut", 499, 1000, 49},
    {"BeyondTwoGiB", 3'000'000'000LL, 6'000'000'000LL, 50},
};

class ProgressPercentTest : public ::testing::TestWithParam<TPercentCase>
{
};

TEST_P(ProgressPercentTest, Figure)
{
    EXPECT_EQ(SendReceiveProgressPercent(GetParam().Current, GetParam().Maximum), GetParam().Percent);
}

// The generator names each test after its row, so a failure shows the case by name instead of by
// index.
INSTANTIATE_TEST_SUITE_P(Table, ProgressPercentTest, ::testing::ValuesIn(PercentCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(SubjectLineTest, FitsOrIsCutWithDots)
{
    // Ten pixels a character.
    auto width = [](const std::string& aText) {
        // The size of a QString counts UTF-16 units, so a Chinese character here is one unit; the
        // size of the UTF-8 string would count three bytes for it.
        return static_cast<int>(QString::fromStdString(aText).size()) * 10;
    };
    // 6 + 2 + 4 characters make 120, well below 200, so the line stays whole.
    EXPECT_EQ(SendReceiveSubjectLine("正在处理: ", "报价", "(译文)", 200, width), "正在处理: 报价(译文)");
    // 6 + 3 + 4 characters leave room below 160 for a subject of 2.
    EXPECT_EQ(SendReceiveSubjectLine("正在处理: ", "水泵报价单第二版", "(译文)", 160, width),
              "正在处理: 水泵...(译文)");
    // The parts around the subject with the dots already need 130, so no cut of the subject can
    // fit in 60 and the line is empty.
    EXPECT_EQ(SendReceiveSubjectLine("正在处理: ", "水泵报价单", "(译文)", 60, width), "");
}

// The window alone, fed from a thread as the scheduler would.
class ProgressWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { UseClientSkin(); }
    // The window is destroyed while the window manager still exists; only then is the manager
    // released.
    void TearDown() override
    {
        FForm.reset();
        ReleaseDuWindowManager();
    }
    // Makes the window at the first call and returns the same one afterwards. Text and Rows read
    // FForm directly, so a test must call this or Feed before them.
    TfrmSendReceivePressInfo& Form()
    {
        if (!FForm) {
            FForm = std::make_unique<TfrmSendReceivePressInfo>();
            FForm->Init();
            FForm->DoneShow();
        }
        return *FForm;
    }
    // Raises the notices on another thread and waits until the window replayed them all.
    void Feed(const std::function<void(IMailSendReciveObserver&)>& aNotices)
    {
        // The window is made here, before the thread starts, because Qt widgets have to be created
        // on the GUI thread.
        TfrmSendReceivePressInfo& form = Form();
        // The join puts all the notices behind us before the first event is pumped, so the window
        // has to replay them from what was queued.
        std::thread([&] { aNotices(form); }).join();
        // The condition never holds, so events are pumped for the whole limit of 50. A longer
        // replay would need a larger limit.
        PumpUntil([] { return false; }, 50);
    }
    std::string Text(const char* aName) { return TUiTester(FForm.get()).Text(aName); }
    int Rows(const char* aName) { return DuReportViewRowCount(TUiTester(FForm.get()).Plugin(aName)); }

    std::unique_ptr<TfrmSendReceivePressInfo> FForm;
};

// One row of the end-of-process table: the notices to raise, then the state expected of the window
// once they are replayed.
struct TEndCase
{
    const char* Name;
    std::function<void(IMailSendReciveObserver&)> Notices;
    // Detail also decides the expected height of the window: 425 in the detail view, 197 in the
    // brief one.
    bool Visible, Detail, ErrorTab;
    const char* JobLine;
    int InfoRows, ErrorRows;
};

const TEndCase EndCases[] = {
    {"WithoutErrorTheWindowHidesEmpty",
     [](IMailSendReciveObserver& o) {
         o.ProcessBegin();
         o.TaskBegin(1, "收取邮件");
         // This adds an information row while the task runs; the row count of 0 expected below
         // shows that an end without error empties the list too.
         o.TaskUpdateInfo(1, "连接服务器");
         o.TaskEnd(1);
         o.ProcessEnd();
     },
     false, false, false, "", 0, 0},
    {"ATaskErrorEndsOnTheErrorTab",
     [](IMailSendReciveObserver& o) {
         o.ProcessBegin();
         o.TaskBegin(1, "收取邮件");
         o.TaskUpdateInfo(1, "连接服务器");
         // The error keeps the window open at the end, and the information row written before it
         // stays beside the error row.
         o.TaskOccurError(1, "连接被断开");
         o.TaskEnd(1);
         o.ProcessEnd();
     },
     true, true, true, "收发结束，有错误发生，请查看错误信息", 1, 1},
    {"AGeneralErrorEndsOnTheErrorTab",
     [](IMailSendReciveObserver& o) {
         o.ProcessBegin();
         // An error raised outside a task adds an error row but no information row, hence 0 and 1.
         o.OccurError("磁盘已满");
         o.ProcessEnd();
     },
     true, true, true, "收发结束，有错误发生，请查看错误信息", 0, 1},
    {"AnErrorOfAnEarlierPassIsClearedByTheNext",
     [](IMailSendReciveObserver& o) {
         o.ProcessBegin();
         o.TaskOccurError(1, "连接被断开");
         o.ProcessEnd();
         // The second pass starts with the error row and the detail view of the first still there.
         // It ends without an error, so the window must be back in the brief view, empty and
         // hidden.
         o.ProcessBegin();
         o.TaskBegin(2, "收取邮件");
         o.TaskEnd(2);
         o.ProcessEnd();
     },
     false, false, false, "", 0, 0},
    {"WhileRunningTheBriefViewShowsTheJob",
     [](IMailSendReciveObserver& o) {
         // The process is deliberately not ended, so the row sees the state in mid-run: visible,
         // brief, with the task's title as the job line.
         o.ProcessBegin();
         o.TaskBegin(3, "收取邮件");
     },
     true, false, false, "收取邮件", 0, 0},
};

// The parameter comes through WithParamInterface because the base fixture already derives from
// Test; TestWithParam would bring in Test a second time.
class ProcessEndTest : public ProgressWindowTest, public ::testing::WithParamInterface<TEndCase>
{
};

TEST_P(ProcessEndTest, Rule)
{
    const TEndCase& row = GetParam();
    // Feed comes first because it also creates the window that the checks below read.
    Feed(row.Notices);
    EXPECT_EQ(FForm->isVisible(), row.Visible);
    EXPECT_EQ(FForm->IsDetailView(), row.Detail);
    EXPECT_EQ(FForm->IsErrorTabSelected(), row.ErrorTab);
    EXPECT_EQ(FForm->height(), row.Detail ? 425 : 197);
    EXPECT_EQ(Text("SendReceiveMessage"), row.JobLine);
    EXPECT_EQ(Rows("SendReceiveInfoItemReportview"), row.InfoRows);
    EXPECT_EQ(Rows("SendReceiveErrorReportview"), row.ErrorRows);
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessEndTest, ::testing::ValuesIn(EndCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(ProgressWindowTest, NoticesQueuedWhileHiddenAreReplayedInOrder)
{
    // Feed finds this same window again and does not show it. The notices leave out the end of the
    // process, since an end without error would empty the list being checked.
    Form().hide();
    Feed([](IMailSendReciveObserver& o) {
        o.ProcessBegin();
        o.TaskBegin(1, "收取邮件");
        for (int i = 1; i <= 3; ++i)
            o.TaskUpdateInfo(1, "第 " + std::to_string(i) + " 行");
    });
    // Neither the begin of the process nor that of a task brings a hidden window back.
    EXPECT_FALSE(FForm->isVisible());
    TDuPlugin* info = TUiTester(FForm.get()).Plugin("SendReceiveInfoItemReportview");
    ASSERT_EQ(DuReportViewRowCount(info), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(DuReportViewGetCell(info, i, 2), "第 " + std::to_string(i + 1) + " 行");
}

TEST_F(ProgressWindowTest, StepAndCounterLines)
{
    Feed([](IMailSendReciveObserver& o) {
        o.ProcessBegin();
        o.TaskBegin(1, "发送邮件");
        // The 3 is the number of mails and the 2 the one in work, as the line expected below
        // shows.
        o.MailSwitch(1, 3, MailSwitchDirectionSend, 2);
        o.MailUpdateDesc(1, "Offer for pumps");
        // With an empty unit the figures are shown as sizes: 1536 / 1024 is 1.50 KB. That is about
        // 0.05 percent of 3 MB, below half and therefore cut to 0 on the bar.
        o.MailProgress(1, "", 1536, 3 * 1024 * 1024);
    });
    EXPECT_EQ(Text("SendReceiveProcessMessage"), "共 3 封，正在处理第 2 封：Offer for pumps");
    EXPECT_EQ(Text("SendReceiveProcessMessageSpeed"), "1.50 KB / 3.00 MB");
    EXPECT_EQ(DuProgressGetPos(TUiTester(FForm.get()).Plugin("SendReceiveProcess")), 0);
    // With a unit given the figures are plain counts, and 12 of 30 puts the bar at 40.
    Feed([](IMailSendReciveObserver& o) { o.MailProgress(1, "封", 12, 30); });
    // The table's text is read trimmed.
    EXPECT_EQ(Text("SendReceiveProcessMessageSpeed"), "已处理12封 / 30封");
    EXPECT_EQ(DuProgressGetPos(TUiTester(FForm.get()).Plugin("SendReceiveProcess")), 40);
    TUiTester(FForm.get()).Screenshot("send_receive_brief");
    // A current value of -1 clears the step line and sets the bar back to 0.
    Feed([](IMailSendReciveObserver& o) { o.MailProgress(1, "", -1, 30); });
    EXPECT_EQ(Text("SendReceiveProcessMessage"), "");
    EXPECT_EQ(DuProgressGetPos(TUiTester(FForm.get()).Plugin("SendReceiveProcess")), 0);
}

TEST_F(ProgressWindowTest, TheButtonsSwitchTheViewsAndCancelAsksFirst)
{
    // Creates the window, since the tester on the next line takes FForm as it is.
    Form();
    TUiTester ui(FForm.get());
    ui.Click("BtnBrieflyMessageDetail");
    EXPECT_TRUE(FForm->IsDetailView());
    EXPECT_FALSE(ui.Visible("SendReceiveButtonLayout"));
    ui.Click("TabBtnSendReceiveDetailMessageError");
    EXPECT_TRUE(FForm->IsErrorTabSelected());
    EXPECT_TRUE(ui.Visible("SendReceiveErrorReportview"));
    EXPECT_FALSE(ui.Visible("SendReceiveInfoItemReportview"));
    ui.Click("btn_SendReceiveDetailMessageBriefly");
    EXPECT_FALSE(FForm->IsDetailView());
    // Without a server driver a Yes only closes the question.
    TMessageBoxScript script({"warn_button_cancle", "warn_button_ok"});
    // The two clicks use up the scripted answers in order: the first question is declined, the
    // second confirmed.
    ui.Click("Btn_BrieflyMessageCancle");
    ui.Click("Btn_BrieflyMessageCancle");
    ASSERT_EQ(script.Questions().size(), 2u);
    EXPECT_EQ(script.Questions()[0].Text, "确定要取消正在进行的收发吗？");
    EXPECT_EQ(script.Questions()[0].Caption, "询问");
    EXPECT_EQ(script.Questions()[0].Buttons, mbtYesNo);
    EXPECT_EQ(script.Questions()[0].Icon, mbiQuestion);
    ui.Click("frmSendReceiveInfoClose");
    EXPECT_FALSE(FForm->isVisible());
}

// The real engine: the business layer with the scheduler thread, the translation service of the
// tests refusing the account, so a receive goes to POP3.
class ProgressReplayTest : public MailWindowFixture
{
protected:
    void SetUp() override
    {
        MailWindowFixture::SetUp();
        // The peers' scripts are found from the source tree, whatever folder the test runs in.
        ::setenv("QUENDLE_SOURCE_DIR", QUENDLE_SOURCE_FOLDER, 0);
        // The refusal is set before the business layer starts, so no receive can meet the service
        // in another mode.
        FService.SetMode("receiveMailList", testsupport::MorvekMode::Refuse, "AccountNotOpened");
        StartBusiness();
        // The settings are made by a callback that refers to FService. The service is a member, so
        // it outlives the business layer, which is stopped in TearDown.
        ServerDriver()->UpdateRunners([this](TSendReceiveRunners& aRunners) {
            InstallMorvekRunners(aRunners, [this] { return MorvekTestSettings(FService); });
        });
        // The account is added with automatic receive off, so the passes come from the tests' own
        // PriorityReceive calls.
        FAccount = AddAccount("tester@example.com");
        FForm = std::make_unique<TfrmSendReceivePressInfo>();
        FForm->Init();
        FForm->DoneShow();
    }
    void TearDown() override
    {
        // The window is uninitialised and destroyed while the business layer still runs; the base
        // TearDown stops that layer last.
        FForm->UnInit();
        FForm.reset();
        ReleaseDuWindowManager();
        // The extra CA file is a static setting that would otherwise carry over to later tests in
        // this process.
        TTlsContext::SetExtraCaFile("");
        MailWindowFixture::TearDown();
    }
    // Points the stored account at a test server. It has to be called before the receive is
    // requested.
    void UsePop3(const std::string& aHost, int aPort, bool aSsl)
    {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(FAccount.Get());
        account->SetPop3Host(aHost);
        account->SetPop3Port(aPort);
        account->SetPop3User("tester");
        account->SetPop3Password("secret");
        account->SetPop3UseSsl(aSsl);
        AccountManager()->SaveAccount(account.Get());
    }
    // Pumps until the scheduler's pass has ended and the window has replayed it.
    bool WaitForPassEnd(int aPassesBefore)
    {
        // The caller takes the pass count before requesting the receive; taken later, it might
        // already include the pass and the wait would run to its limit. The log is checked as well
        // because the window replays the end only when its events are pumped.
        return PumpUntil(
            [&] {
                return ServerDriver()->Scheduler()->PassCount() > aPassesBefore &&
                       ReadLog().find("Action: aProcessEnd") != std::string::npos;
            },
            60000);
    }
    int Rows(const char* aName) { return DuReportViewRowCount(TUiTester(FForm.get()).Plugin(aName)); }

    testsupport::MorvekTestService FService;
    TRcPtr<TRcResPath> FAccount;
    std::unique_ptr<TfrmSendReceivePressInfo> FForm;
};

// The headers end with CRLF and an empty line separates them from the body. The subject goes in as
// raw UTF-8, and the id must differ between mails.
std::string MailText(const std::string& aSubject, const std::string& aMessageId)
{
    return "From: Ned <ned@example.com>\r\nTo: tester@example.com\r\nSubject: " + aSubject +
           "\r\nDate: Mon, 16 Mar 2026 10:00:00 +0000\r\nMessage-ID: <" + aMessageId +
           "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n";
}

TEST_F(ProgressReplayTest, AReceiveIsReplayedAndTheBriefViewHidesAtTheEnd)
{
    testsupport::DovecotPeer& peer = testsupport::DovecotPeer::Shared();
    TTlsContext::SetExtraCaFile(peer.CaFile().string());
    // The peer is shared, so mails left by another test would change the unread count checked at
    // the end.
    peer.ClearMailbox("tester");
    peer.Deliver("tester", MailText("Quote for pumps", "replay-1"));
    peer.Deliver("tester", MailText("询价单：水泵报价", "replay-2"));
    UsePop3(testsupport::DovecotPeer::Host, peer.Pop3Port(), true);

    const int passes = ServerDriver()->Scheduler()->PassCount();
    ServerDriver()->PriorityReceive(FAccount.Get());
    ASSERT_TRUE(WaitForPassEnd(passes));
    ASSERT_TRUE(PumpUntil([&] { return !FForm->isVisible(); }));
    EXPECT_FALSE(FForm->IsDetailView());
    EXPECT_EQ(Rows("SendReceiveInfoItemReportview"), 0);
    EXPECT_EQ(Rows("SendReceiveErrorReportview"), 0);
    // Every kind of notice the receive raised came through the queue, in order.
    const std::string log = ReadLog();
    // Each search starts at the previous match, so an action logged too early is not found and the
    // order is checked along with the presence.
    std::size_t at = 0;
    for (const char* action :
         {"Action: aProcessBegin", "Action: aTaskBegin", "Action: aActivityBegin", "Action: aMailSwitch",
          "Action: aActivityEnd", "Action: aTaskEnd", "Action: aProcessEnd"}) {
        at = log.find(action, at);
        EXPECT_NE(at, std::string::npos) << action;
        if (at == std::string::npos)
            break;
    }
    EXPECT_EQ(AccountMailManager()->GetNotReadedMailCount(Inbox(FAccount.Get()).Get()), 2);
}

TEST_F(ProgressReplayTest, ADroppedConnectionLeavesTheDetailViewOnTheErrorTab)
{
    testsupport::ScriptedPeer peer([](testsupport::ScriptedSession& s) {
        // The peer greets, reads one command and closes without answering it, so the receive
        // breaks off in the middle of the dialogue.
        s.Send("+OK ready\r\n");
        s.ReadLine();
        s.Close();
    });
    UsePop3(testsupport::ScriptedPeer::Host, peer.Port(), false);

    const int passes = ServerDriver()->Scheduler()->PassCount();
    ServerDriver()->PriorityReceive(FAccount.Get());
    ASSERT_TRUE(WaitForPassEnd(passes));
    ASSERT_TRUE(PumpUntil([&] { return FForm->IsDetailView(); }));
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_TRUE(FForm->IsErrorTabSelected());
    EXPECT_EQ(TUiTester(FForm.get()).Text("SendReceiveMessage"), "收发结束，有错误发生，请查看错误信息");
    // This has to be an ASSERT, because the first cell of that row is read further down.
    ASSERT_EQ(Rows("SendReceiveErrorReportview"), 1);
    // Cancel asks first; Yes reaches the engine.
    TMessageBoxScript script({"warn_button_ok"});
    TUiTester(FForm.get()).Click("btn_SendReceiveDetailMessageCancle");
    EXPECT_EQ(script.Questions().size(), 1u);
    EXPECT_TRUE(ServerDriver()->Observable()->IsCancelled());
    EXPECT_NE(DuReportViewGetCell(TUiTester(FForm.get()).Plugin("SendReceiveErrorReportview"), 0, 0)
                  .find("tester@example.com"),
              std::string::npos);
    TUiTester(FForm.get()).Screenshot("send_receive_detail");
}

} // namespace
