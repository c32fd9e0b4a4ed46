#include "Ui/Mail/FrmSendReceivePressInfo.h"

#include "Business/Data/AccountManager.h"
#include "Business/Server/ServerDriver.h"
#include "Core/Log.h"
#include "Platform/TextUtil.h"
#include "Core/MessageText.h"
#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/DuPluginUtils.h"
#include "Ui/Utils/UiTexts.h"

#include <QCloseEvent>
#include <QString>

#include <fmt/format.h>

#include <cmath>

int SendReceiveProgressPercent(std::int64_t aCurrent, std::int64_t aMaximum)
{
    if (aCurrent == -1)
        return 0;
    if (aMaximum == 0)
        return 100;
    const double p = static_cast<double>(aCurrent) / static_cast<double>(aMaximum) * 100.0;
    return static_cast<int>(p > 50 ? std::ceil(p) : std::trunc(p));
}

std::string SendReceiveSubjectLine(const std::string& aHead, const std::string& aSubject,
                                   const std::string& aKind, int aWidth,
                                   const std::function<int(const std::string&)>& aTextWidth)
{
    const std::string full = aHead + aSubject + aKind;
    if (aTextWidth(full) < aWidth)
        return full;
    const int fixed = aTextWidth("..." + aKind) + aTextWidth(aHead);
    QString cut = QString::fromStdString(aSubject);
    while (!cut.isEmpty()) {
        // One character from the right (a surrogate pair is one character).
        cut.chop(cut.size() >= 2 && cut.back().isLowSurrogate() ? 2 : 1);
        if (cut.isEmpty())
            break;
        const std::string text = cut.toStdString();
        if (aTextWidth(text) + fixed < aWidth)
            return aHead + text + "..." + aKind;
    }
    return {};
}

namespace {

std::string TimeText(TDateTime aDate)
{
    const TDateTimeParts parts = DecodeDateTime(aDate);
    return fmt::format("{:02}:{:02}:{:02}", parts.Hour, parts.Minute, parts.Second);
}

constexpr int BriefHeight = 197;
constexpr int DetailHeight = 425;

} // namespace

const char* TfrmSendReceivePressInfo::ActionName(TAction aAction)
{
    static const char* const names[] = {
        "aProcessBegin",   "aProcessEnd", "aTaskBegin",        "aTaskEnd",      "aActivityBegin",
        "aActivityEnd",    "aMailSwitch", "aMailUpdateDesc",   "aMailProgress", "aTaskUpdateInfo",
        "aTaskOccurError", "aOccurError", "aTaskUpdateSubject"};
    return names[aAction];
}

TfrmSendReceivePressInfo::TfrmSendReceivePressInfo(QWidget* aParent) : TDuForm(aParent)
{
    CreateForm();
    DuReportViewSetColumns(FReportviewInfo,
                           {UiMsg("SendReceiveInfoListTitleDate"), UiMsg("SendReceiveInfoListTitleAccount"),
                            UiMsg("SendReceiveInfoListTitleMsg")},
                           {100, 126, 200});
    DuReportViewSetColumns(FReportviewError, {UiMsg("CheckMailErrorTitle")}, {1000});
}

TfrmSendReceivePressInfo::~TfrmSendReceivePressInfo()
{
    UnInit();
}

void TfrmSendReceivePressInfo::BindingDuPlugin()
{
    FWindowSize = GetDuPluginByName("frmSendReceiveInfo");
    FBrieflyButtonLayout = GetDuPluginByName("SendReceiveButtonLayout");
    FDetailLayout = GetDuPluginByName("SendReceiveDetailMessageLayout");
    FReportviewInfo = GetDuPluginByName("SendReceiveInfoItemReportview");
    FReportviewError = GetDuPluginByName("SendReceiveErrorReportview");
    FProgress = GetDuPluginByName("SendReceiveProcess");
    FSendReceiveMessage = GetDuPluginByName("SendReceiveMessage");
    FSendReceiveProcessMessage = GetDuPluginByName("SendReceiveProcessMessage");
    FSendReceiveProcessMessageSpeed = GetDuPluginByName("SendReceiveProcessMessageSpeed");
    FTabInfo = GetDuPluginByName("TabBtnSendReceiveDetailMessageInfoItem");
    FTabError = GetDuPluginByName("TabBtnSendReceiveDetailMessageError");
    DuProgressSetRange(FProgress, 0, 100);
}

void TfrmSendReceivePressInfo::RegisterDuPlugin()
{
    RegisterDuPluginNotifyEvent("frmSendReceiveInfoClose", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { hide(); });
    RegisterDuPluginNotifyEvent("BtnBrieflyMessageDetail", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { DetailView(); });
    RegisterDuPluginNotifyEvent("btn_SendReceiveDetailMessageBriefly", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { BrieflyView(); });
    RegisterDuPluginNotifyEvent("Btn_BrieflyMessageCancle", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { AskCancel(); });
    RegisterDuPluginNotifyEvent("btn_SendReceiveDetailMessageCancle", dnClick,
                                [this](TDuPlugin*, TDuNotify*) { AskCancel(); });
    RegisterDuPluginNotifyEvent("TabBtnSendReceiveDetailMessageInfoItem", dnTabSelected,
                                [this](TDuPlugin*, TDuNotify*) { SelectTab(false); });
    RegisterDuPluginNotifyEvent("TabBtnSendReceiveDetailMessageError", dnTabSelected,
                                [this](TDuPlugin*, TDuNotify*) { SelectTab(true); });
}

void TfrmSendReceivePressInfo::Init()
{
    BrieflyView();
    ClearContent();
    if (!FRegistered && ServerDriver()) {
        ServerDriver()->RegisterObserver(this);
        FRegistered = true;
    }
}

void TfrmSendReceivePressInfo::UnInit()
{
    if (FRegistered) {
        if (ServerDriver())
            ServerDriver()->UnRegisterObserver(this);
        FRegistered = false;
    }
    std::lock_guard<std::mutex> lock(FCriticalSection);
    FSyncList.clear();
}

void TfrmSendReceivePressInfo::DoneShow()
{
    const std::string caption = UiMsg("SendReceiveInfoCaption");
    setWindowTitle(QString::fromStdString(caption));
    DuPluginSetText(GetDUiWindow(), caption);
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    setFocus();
    Redraw();
}

void TfrmSendReceivePressInfo::DoneShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    DoneShow();
}

void TfrmSendReceivePressInfo::Redraw()
{
    DuPluginRedraw(FWindowSize, false);
    DuPluginRedraw(FDetailLayout, false);
    DirectUiWindow()->Invalidate();
}

void TfrmSendReceivePressInfo::BrieflyView()
{
    FDetail = false;
    resize(width(), BriefHeight);
    ::DuPluginSetVisible(FBrieflyButtonLayout, true);
    ::DuPluginSetVisible(FDetailLayout, false);
    Redraw();
}

void TfrmSendReceivePressInfo::DetailView()
{
    FDetail = true;
    resize(width(), DetailHeight);
    ::DuPluginSetVisible(FBrieflyButtonLayout, false);
    ::DuPluginSetVisible(FDetailLayout, true);
    Redraw();
}

bool TfrmSendReceivePressInfo::IsErrorTabSelected() const
{
    return DuTabButtonGetSelected(FTabError);
}

void TfrmSendReceivePressInfo::SelectTab(bool aError)
{
    DuTabButtonSetSelected(aError ? FTabError : FTabInfo, true);
    ::DuPluginSetVisible(FReportviewError, aError);
    ::DuPluginSetVisible(FReportviewInfo, !aError);
    Redraw();
}

void TfrmSendReceivePressInfo::SetLines(const std::string& aJob, const std::string& aStep,
                                        const std::string& aCounter)
{
    DuPluginSetText(FSendReceiveMessage, aJob);
    DuPluginSetText(FSendReceiveProcessMessage, aStep);
    DuPluginSetText(FSendReceiveProcessMessageSpeed, aCounter);
}

void TfrmSendReceivePressInfo::ClearContent()
{
    FCurrActivityAccountName.clear();
    FCurrTaskMailSwitchCaption.clear();
    FCurrTaskMailUpdateDesc.clear();
    FInActivity = false;
    FHaveErrorOccorFlag = false;
    DuProgressSetPos(FProgress, 0);
    SetLines("", "", "");
    DuReportViewClear(FReportviewInfo);
    DuReportViewClear(FReportviewError);
    SelectTab(false);
}

void TfrmSendReceivePressInfo::AskCancel()
{
    if (DuMessageBox(UiMsg("SendReceiveInfoCancleMsg"), UiMsg("MsgTitleQuestion"), mbtYesNo, mbiQuestion) ==
            mbrYes &&
        ServerDriver())
        ServerDriver()->Cancel();
}

std::string TfrmSendReceivePressInfo::AccountDisplayName(const TRcResId* aAccountId) const
{
    if (!aAccountId || !AccountManager())
        return {};
    try {
        TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(aAccountId);
        if (!account)
            return {};
        return account->Nickname().empty() ? account->Email() : account->Nickname();
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "发送接收窗体 无法读取账户: {}", e.what());
        return {};
    }
}

void TfrmSendReceivePressInfo::closeEvent(QCloseEvent* aEvent)
{
    aEvent->ignore();
    hide();
}

void TfrmSendReceivePressInfo::showEvent(QShowEvent* aEvent)
{
    TLog::O(lolWorn, "发送接收窗体 显示");
    TDuForm::showEvent(aEvent);
}

void TfrmSendReceivePressInfo::hideEvent(QHideEvent* aEvent)
{
    TLog::O(lolWorn, "发送接收窗体 隐藏");
    TDuForm::hideEvent(aEvent);
}

// --- The callbacks: queue and post, nothing else.

void TfrmSendReceivePressInfo::Append(TSyncItem aItem)
{
    aItem.Date = NowLocal();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(FCriticalSection);
        first = FSyncList.empty();
        FSyncList.push_back(std::move(aItem));
    }
    // One posted message drains everything queued until it is handled.
    if (first)
        PostUiMessage(TUiMessage::SendReceiveSync);
}

TfrmSendReceivePressInfo::TSyncItem TfrmSendReceivePressInfo::Item(TAction aAction, int aTaskId,
                                                                   std::string aStr)
{
    TSyncItem item;
    item.Action = aAction;
    item.Id = aTaskId;
    item.Str = std::move(aStr);
    return item;
}

void TfrmSendReceivePressInfo::ProcessBegin()
{
    Append(Item(aProcessBegin));
}

void TfrmSendReceivePressInfo::ProcessEnd()
{
    Append(Item(aProcessEnd));
}

void TfrmSendReceivePressInfo::TaskBegin(int aTaskId, const std::string& aCaption)
{
    Append(Item(aTaskBegin, aTaskId, aCaption));
}

void TfrmSendReceivePressInfo::TaskEnd(int aTaskId)
{
    Append(Item(aTaskEnd, aTaskId));
}

void TfrmSendReceivePressInfo::ActivityBegin(int aTaskId, const std::string& aCaption, TRcResId* aAccountId)
{
    TSyncItem item = Item(aActivityBegin, aTaskId, aCaption);
    item.AccountResId = TRcPtr<TRcResId>(aAccountId);
    Append(std::move(item));
}

void TfrmSendReceivePressInfo::ActivityEnd(int aTaskId)
{
    Append(Item(aActivityEnd, aTaskId));
}

void TfrmSendReceivePressInfo::MailSwitch(int aTaskId, int aMailCount, int, int aPosition)
{
    TSyncItem item = Item(aMailSwitch, aTaskId);
    item.MailCount = aMailCount;
    item.MailIndex = aPosition;
    Append(std::move(item));
}

void TfrmSendReceivePressInfo::MailUpdateDesc(int aTaskId, const std::string& aDescription)
{
    Append(Item(aMailUpdateDesc, aTaskId, aDescription));
}

void TfrmSendReceivePressInfo::MailProgress(int aTaskId, const std::string& aText, int64_t aCurrent,
                                            int64_t aMaximum)
{
    TSyncItem item = Item(aMailProgress, aTaskId);
    item.ProcessMsg = aText;
    item.CurrByte = aCurrent;
    item.MaxByte = aMaximum;
    Append(std::move(item));
}

void TfrmSendReceivePressInfo::TaskUpdateInfo(int aTaskId, const std::string& aText)
{
    Append(Item(aTaskUpdateInfo, aTaskId, aText));
}

void TfrmSendReceivePressInfo::TaskUpdateSubject(int aTaskId, const std::string& aText,
                                                 const std::string& aKindText)
{
    TSyncItem item = Item(aTaskUpdateSubject, aTaskId, aText);
    item.Atype = aKindText;
    Append(std::move(item));
}

void TfrmSendReceivePressInfo::TaskOccurError(int aTaskId, const std::string& aMessage)
{
    Append(Item(aTaskOccurError, aTaskId, aMessage));
}

void TfrmSendReceivePressInfo::OccurError(const std::string& aMessage)
{
    Append(Item(aOccurError, -1, aMessage));
}

// --- The replay, on the UI thread, outside the lock.

void TfrmSendReceivePressInfo::OnUiMessage(TUiMessage aMessage, std::intptr_t aWParam, std::intptr_t aLParam)
{
    if (aMessage == TUiMessage::SendReceiveSync)
        SyncForList();
    else
        TDuForm::OnUiMessage(aMessage, aWParam, aLParam);
}

void TfrmSendReceivePressInfo::SyncForList()
{
    std::vector<TSyncItem> items;
    {
        std::lock_guard<std::mutex> lock(FCriticalSection);
        items.swap(FSyncList);
    }
    for (const TSyncItem& item : items) {
        TLog::OValue(lolDebug, "FrmBottomSendReceivePressInfo.SyncForList",
                     fmt::format("Action: {}", ActionName(item.Action)));
        Handle(item);
    }
    if (!items.empty())
        Redraw();
}

void TfrmSendReceivePressInfo::Handle(const TSyncItem& aItem)
{
    const std::string step = DuPluginGetText(FSendReceiveProcessMessage);
    switch (aItem.Action) {
    case aProcessBegin:
        BrieflyView();
        ClearContent();
        break;
    case aProcessEnd:
        if (FHaveErrorOccorFlag) {
            SetLines(UiMsg("SendReceiveInfoInnerProcessEnd"), "", "");
            DuProgressSetPos(FProgress, 0);
            SelectTab(true);
            DetailView();
        } else {
            ClearContent();
            hide();
        }
        break;
    case aTaskBegin:
    case aTaskEnd:
        FCurrActivityAccountName.clear();
        FCurrTaskMailSwitchCaption.clear();
        FCurrTaskMailUpdateDesc.clear();
        SetLines(aItem.Action == aTaskBegin ? aItem.Str : "", "", "");
        DuProgressSetPos(FProgress, 0);
        break;
    case aActivityBegin:
        FInActivity = true;
        FCurrActivityAccountName = AccountDisplayName(aItem.AccountResId.Get());
        FCurrTaskMailSwitchCaption.clear();
        FCurrTaskMailUpdateDesc.clear();
        DuProgressSetPos(FProgress, 0);
        DuPluginSetText(FSendReceiveProcessMessage,
                        fmt::format("“{}” {}", FCurrActivityAccountName, aItem.Str));
        DuPluginSetText(FSendReceiveProcessMessageSpeed, "");
        break;
    case aActivityEnd:
        FInActivity = false;
        FCurrActivityAccountName.clear();
        FCurrTaskMailSwitchCaption.clear();
        FCurrTaskMailUpdateDesc.clear();
        DuPluginSetText(FSendReceiveProcessMessage, "");
        DuPluginSetText(FSendReceiveProcessMessageSpeed, "");
        DuProgressSetPos(FProgress, 0);
        break;
    case aMailSwitch:
        FCurrTaskMailSwitchCaption =
            SafeFormat(UiMsg("SendReceiveInfoInnerMailSwitch"),
                       {std::to_string(aItem.MailCount), std::to_string(aItem.MailIndex)});
        FCurrTaskMailUpdateDesc.clear();
        DuPluginSetText(FSendReceiveProcessMessage, FCurrTaskMailSwitchCaption);
        DuProgressSetPos(FProgress, 0);
        DuPluginSetText(FSendReceiveProcessMessageSpeed, "");
        break;
    case aMailUpdateDesc:
        FCurrTaskMailUpdateDesc = aItem.Str;
        DuPluginSetText(FSendReceiveProcessMessage,
                        fmt::format("{}：{}", FCurrTaskMailSwitchCaption, FCurrTaskMailUpdateDesc));
        DuProgressSetPos(FProgress, 0);
        DuPluginSetText(FSendReceiveProcessMessageSpeed, "");
        break;
    case aMailProgress:
        if (aItem.CurrByte == -1) {
            DuProgressSetPos(FProgress, 0);
            DuPluginSetText(FSendReceiveProcessMessage, "");
            break;
        }
        DuProgressSetPos(FProgress, SendReceiveProgressPercent(aItem.CurrByte, aItem.MaxByte));
        if (!aItem.ProcessMsg.empty())
            DuPluginSetText(FSendReceiveProcessMessageSpeed,
                            fmt::format("{} / {}",
                                        UiMsg("SendReceiveInfoInnerMailProgress") +
                                            std::to_string(aItem.CurrByte) + aItem.ProcessMsg,
                                        std::to_string(aItem.MaxByte) + aItem.ProcessMsg));
        else
            DuPluginSetText(FSendReceiveProcessMessageSpeed,
                            fmt::format("{} / {}", textutil::ShortByteSizeText(aItem.CurrByte),
                                        textutil::ShortByteSizeText(aItem.MaxByte)));
        break;
    case aTaskUpdateInfo:
        DuReportViewAddRow(FReportviewInfo,
                           {TimeText(aItem.Date), FInActivity ? FCurrActivityAccountName : "", aItem.Str});
        break;
    case aTaskOccurError: {
        FHaveErrorOccorFlag = true;
        const std::string time = TimeText(aItem.Date);
        std::string row;
        if (!FInActivity)
            row = fmt::format("{}: {}", time, aItem.Str);
        else if (!FCurrTaskMailUpdateDesc.empty())
            row = fmt::format("{} - “{}” - [{}]: {}", time, FCurrActivityAccountName, FCurrTaskMailUpdateDesc,
                              aItem.Str);
        else
            row =
                fmt::format("{} - {} - {} ：{}", time, DuPluginGetText(FSendReceiveMessage), step, aItem.Str);
        DuReportViewAddRow(FReportviewError, {row});
        SelectTab(true);
        break;
    }
    case aOccurError:
        FHaveErrorOccorFlag = true;
        DuReportViewAddRow(FReportviewError,
                           {fmt::format("{} - {}: {}", TimeText(aItem.Date), step, aItem.Str)});
        SelectTab(true);
        break;
    case aTaskUpdateSubject: {
        const std::string style = DuPluginGetStyle(FSendReceiveMessage);
        DuPluginSetText(FSendReceiveMessage,
                        SendReceiveSubjectLine(UiMsg("SendReceiveInfoOnWorking") + ": ", aItem.Str,
                                               aItem.Atype, DuPluginGetWidth(FSendReceiveMessage),
                                               [this, &style](const std::string& aText) {
                                                   return GetTextWidthForStyle(style, aText);
                                               }));
        break;
    }
    }
}
