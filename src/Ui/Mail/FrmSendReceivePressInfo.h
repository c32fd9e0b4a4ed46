#pragma once

#include "Business/Server/SendReceiveObserver.h"
#include "Core/ResId.h"
#include "Platform/DateTime.h"
#include "Ui/Utils/DuForm.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The progress bar's figure of a transfer: 0 for a current value of -1, 100 for a maximum of 0,
// else the percentage, rounded up above 50 and cut below.
int SendReceiveProgressPercent(std::int64_t aCurrent, std::int64_t aMaximum);

// The job line of a subject: "<head><subject><kind>" when it is narrower than aWidth; else the
// subject cut from the right until head, cut subject, "..." and kind fit; empty when nothing fits.
std::string SendReceiveSubjectLine(const std::string& aHead, const std::string& aSubject,
                                   const std::string& aKind, int aWidth,
                                   const std::function<int(const std::string&)>& aTextWidth);

// The one window that shows what the send/receive engine does: a brief view (job, step, progress,
// counter) and a detail view (the same with the information and error lists). The engine's
// callbacks arrive on the scheduler thread; they are queued under a lock and replayed on the UI
// thread after the queue has been taken out, so the scheduler never waits for the window.
class TfrmSendReceivePressInfo : public TDuForm, public IMailSendReciveObserver
{
public:
    enum TAction
    {
        aProcessBegin,
        aProcessEnd,
        aTaskBegin,
        aTaskEnd,
        aActivityBegin,
        aActivityEnd,
        aMailSwitch,
        aMailUpdateDesc,
        aMailProgress,
        aTaskUpdateInfo,
        aTaskOccurError,
        aOccurError,
        aTaskUpdateSubject,
    };
    static const char* ActionName(TAction aAction);

    explicit TfrmSendReceivePressInfo(QWidget* aParent = nullptr);
    ~TfrmSendReceivePressInfo() override;

    // The brief view, cleared, registered with the server driver.
    void Init();
    void UnInit();
    void DoneShow();
    void DoneShowModal();

    void BrieflyView();
    void DetailView();
    bool IsDetailView() const { return FDetail; }
    bool IsErrorTabSelected() const;
    // Replays the queued notices now (the posted message does this).
    void SyncForList();

    // IMailSendReciveObserver, any thread.
    void ProcessBegin() override;
    void ProcessEnd() override;
    void TaskBegin(int aTaskId, const std::string& aCaption) override;
    void TaskEnd(int aTaskId) override;
    void ActivityBegin(int aTaskId, const std::string& aCaption, TRcResId* aAccountId) override;
    void ActivityEnd(int aTaskId) override;
    void MailSwitch(int aTaskId, int aMailCount, int aDirection, int aPosition) override;
    void MailUpdateDesc(int aTaskId, const std::string& aDescription) override;
    void MailProgress(int aTaskId, const std::string& aText, int64_t aCurrent, int64_t aMaximum) override;
    void TaskUpdateInfo(int aTaskId, const std::string& aText) override;
    void TaskUpdateSubject(int aTaskId, const std::string& aText, const std::string& aKindText) override;
    void TaskOccurError(int aTaskId, const std::string& aMessage) override;
    void OccurError(const std::string& aMessage) override;

protected:
    std::string GetDuWindowName() const override { return "frmSendReceiveInfo"; }
    bool IsLayeredWindow() const override { return false; }
    void BindingDuPlugin() override;
    void RegisterDuPlugin() override;
    void OnUiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam) override;
    void closeEvent(QCloseEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;

private:
    // One queued notice.
    struct TSyncItem
    {
        TAction Action = aProcessBegin;
        TDateTime Date = 0;
        int Id = -1;
        std::string Str;
        std::string Atype;
        int MailCount = 0;
        int MailIndex = 0;
        std::string ProcessMsg;
        std::int64_t MaxByte = 0;
        std::int64_t CurrByte = 0;
        TRcPtr<TRcResId> AccountResId;
    };
    static TSyncItem Item(TAction aAction, int aTaskId = -1, std::string aStr = {});
    void Append(TSyncItem aItem);
    void Handle(const TSyncItem& aItem);
    void ClearContent();
    void SetLines(const std::string& aJob, const std::string& aStep, const std::string& aCounter);
    void SelectTab(bool aError);
    void AskCancel();
    void Redraw();
    std::string AccountDisplayName(const TRcResId* aAccountId) const;

    TDuPlugin* FWindowSize = nullptr;
    TDuPlugin* FBrieflyButtonLayout = nullptr;
    TDuPlugin* FDetailLayout = nullptr;
    TDuPlugin* FReportviewInfo = nullptr;
    TDuPlugin* FReportviewError = nullptr;
    TDuPlugin* FProgress = nullptr;
    TDuPlugin* FSendReceiveMessage = nullptr;
    TDuPlugin* FSendReceiveProcessMessage = nullptr;
    TDuPlugin* FSendReceiveProcessMessageSpeed = nullptr;
    TDuPlugin* FTabInfo = nullptr;
    TDuPlugin* FTabError = nullptr;

    std::mutex FCriticalSection;
    std::vector<TSyncItem> FSyncList;

    std::string FCurrActivityAccountName;
    std::string FCurrTaskMailSwitchCaption;
    std::string FCurrTaskMailUpdateDesc;
    bool FInActivity = false;
    bool FHaveErrorOccorFlag = false;
    bool FDetail = false;
    bool FRegistered = false;
};
