/*
 * Runs the receive and send passes of an account against the translation service. Receiving asks
 * for the list, downloads an entry's files, stores them as mails and only then acknowledges the
 * entry. Sending moves big attachments out of a mail, uploads its raw message and then announces
 * it to the service. An error in one mail is reported and the loop goes on to the next. The order
 * carries the state from one pass to the next: a receipt follows storing, and a mail is marked as
 * sent only after the service accepted it. InstallMorvekRunners binds both classes to the
 * scheduler's slots.
 */
#include "Business/Server/Morvek/MorvekRunables.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Server/Morvek/MorvekConfig.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Platform/TextUtil.h"
#include "Platform/Utf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* FullColon = "：";

// The text of an exception for the progress window: its own message, else its kind.
std::string ErrorText(const std::exception& aError)
{
    const std::string text = aError.what();
    return text.empty() ? std::string("unknown error") : text;
}

TRcPtr<TRcResPath> FolderPath(const TRcResPath* aAccountPath, TAccountFolderType aType)
{
    return MakeRc<TRcResPath>(aAccountPath, std::vector<TRcResId*>{AccountFolderResId(aType)});
}

// Empty addresses are skipped, and the separator depends on joined and not on the index: a list of
// A, an empty entry and B gives "A; B", and an empty entry in front leaves no stray separator.
std::string AddressesJoined(const TIdEMailAddressList& aList)
{
    std::string joined;
    for (std::size_t i = 0; i < aList.Count(); ++i) {
        if (aList[i].Address().empty())
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += aList[i].Address();
    }
    return joined;
}

// The first 100 characters of the body's text, markup, scripts and styles left out, trimmed, with
// every whitespace run removed where it is two or more long.
std::string SummaryOfHtml(const std::string& aHtml)
{
    std::string text;
    std::size_t i = 0;
    while (i < aHtml.size()) {
        if (aHtml[i] == '<') {
            const auto close = aHtml.find('>', i);
            if (close == std::string::npos)
                break;
            const std::string tag = textutil::Lower(
                std::string_view(aHtml).substr(i + 1, std::min<std::size_t>(close - i - 1, 6)));
            i = close + 1;
            for (const char* skipped : {"script", "style"}) {
                if (tag.rfind(skipped, 0) == 0) {
                    const auto end = aHtml.find(std::string("</") + skipped, i);
                    i = end == std::string::npos ? aHtml.size() : end;
                }
            }
            text += ' ';
            continue;
        }
        if (aHtml[i] == '&') {
            // Text put out here is not scanned again, so an escaped ampersand followed by "lt;"
            // stays those four characters and does not turn into a bracket. An entity that is not
            // in the table is copied as it stands.
            static const std::pair<const char*, const char*> entities[] = {
                {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
            bool matched = false;
            for (const auto& [entity, value] : entities) {
                if (aHtml.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    text += value;
                    i += std::char_traits<char>::length(entity);
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        text += aHtml[i++];
    }
    std::string squeezed;
    for (std::size_t j = 0; j < text.size();) {
        std::size_t run = j;
        while (run < text.size() && std::isspace(static_cast<unsigned char>(text[run])))
            ++run;
        // A single whitespace character is copied, a longer run vanishes whole. Since a tag leaves
        // one space, one tag between a and b gives "a b", while two tags in a row leave two spaces
        // and give "ab".
        if (run - j >= 2) {
            j = run;
            continue;
        }
        if (run > j) {
            squeezed += text[j++];
            continue;
        }
        squeezed += text[j++];
    }
    std::u16string wide = Utf8ToUtf16(textutil::TrimSpace(squeezed));
    if (wide.size() > 100) {
        // The limit counts UTF-16 units. If the hundredth unit is the first half of a surrogate
        // pair, the cut moves to 99, because that half alone would not be valid UTF-16 for the
        // conversion back.
        std::size_t cut = 100;
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return textutil::TrimSpace(Utf16ToUtf8(wide));
}

} // namespace

std::string MorvekFormatText(const std::string& aText, const std::string& aValue)
{
    // For a missing placeholder find returns npos, the largest value, so the smaller result is the
    // first placeholder present, and npos only when there is neither. Just that one is replaced:
    // "%d of %d" with "3" gives "3 of %d".
    const auto at = std::min(aText.find("%d"), aText.find("%s"));
    if (at == std::string::npos)
        return aText;
    return aText.substr(0, at) + aValue + aText.substr(at + 2);
}

// ---------------------------------------------------------------- receive

struct TRcReceiveMessageFromMorvekRunable::TEntry
{
    TRcPtr<TRcMailIdsItem> Item;
    // Stored on an earlier pass whose acknowledgement did not go through: only acknowledged.
    bool AcknowledgeOnly = false;
};

TMorvekRunableBase::TMorvekRunableBase(TMorvekSettings aSettings, const TSendReceiveActivityArgs& aArgs,
                                       const char* aName)
    : TRcTaskRunable(aArgs.TaskId, aArgs.Observable, aArgs.AccountPath, aName), FService(std::move(aSettings))
{
    // The run and progress code uses FObservable without testing it, so an object without one must
    // not come into being.
    if (!FObservable)
        throw EInvalidPointer();
}

TMorvekRunableBase::~TMorvekRunableBase() = default;

std::string TMorvekRunableBase::Text(std::string_view aKey) const
{
    return FService.Client().MessageOrKey(aKey);
}

TRcReceiveMessageFromMorvekRunable::TRcReceiveMessageFromMorvekRunable(TMorvekSettings aSettings,
                                                                       const TSendReceiveActivityArgs& aArgs)
    : TMorvekRunableBase(std::move(aSettings), aArgs, "TRcReceiveMessageFromMorvekRunable")
{
}

TRcReceiveMessageFromMorvekRunable::~TRcReceiveMessageFromMorvekRunable() = default;

void TRcReceiveMessageFromMorvekRunable::Cancel()
{
    // The flag is exchanged first: the first call goes on to the service, later ones return at
    // once, and the flag stays set even if cancelling the service raises.
    if (FNeedCancel.exchange(true))
        return;
    try {
        FService.Cancel();
    } catch (...) {
        TLog::Caught(lolWorn, "cancelling the translation service");
    }
}

// Runs inside DownloadMail as its progress callback, so a cancel of the task is looked at while a
// file is still coming in and not just between files.
void TRcReceiveMessageFromMorvekRunable::ReadProgress(std::int64_t aDone, std::int64_t aTotal)
{
    Progress(aDone, aTotal, FReadMaxCount);
    FollowTaskCancel();
}

TMorvekStoreLookup TRcReceiveMessageFromMorvekRunable::StoreLookup() const
{
    // The lambdas hold a bare pointer that FResPath keeps alive, so a lookup must not be used
    // after FResPath is replaced or the object is gone. Run narrows FResPath to the account before
    // AskList and FetchEntry ask for a lookup.
    TRcResPath* account = FResPath.Get();
    TMorvekStoreLookup lookup;
    lookup.HasUid = [account](const std::string& aUid) {
        return AccountMailManager()->UidExists(account, aUid);
    };
    lookup.HasMailId = [account](const std::string& aMailId) {
        return AccountMailManager()->CheckSourceMail(account, aMailId);
    };
    lookup.MailIdOfUid = [account](const std::string& aUid) {
        TRetainCountObjectAutoReleasePool pool;
        const TRcMail* mail = AccountMailManager()->GetMailForUid(account, aUid);
        return mail ? mail->ResId()->Id() : std::string();
    };
    return lookup;
}

void TRcReceiveMessageFromMorvekRunable::Run()
{
    TRetainCountObjectAutoReleasePool pool;
    TTaskActivityScope activity(FObservable.Get(), this, FId, Text("ReceiveMorvekMail"),
                                FResPath ? FResPath->First() : nullptr);
    try {
        Info(Text("ReceivePop3MailListIng"));
        FObservable->SetReceiveMorvekServerRejected(false);
        if (!IsValidAccountRootedPath(FResPath.Get()))
            throw EQuendleError("资源路径不是以账户开始");
        FResPath = TRcPtr<TRcResPath>(GetAccountResPath(FResPath.Get()));
        FAccount = AccountManager()->GetAccount(FResPath.Get());
        if (!FAccount || !FAccount->GetDb())
            throw EQuendleError("账户不存在");
        FReceivingFolderResPath = FolderPath(FResPath.Get(), aftReceiving);
        // Held until the try block ends, so it covers both listing and fetching; being declared
        // before entries, it is released after them.
        std::optional<TReceivingAccount> receiving;
        if (AccountMailManager())
            receiving.emplace(AccountMailManager()->OpenForReceiving(FResPath.Get()));
        std::vector<TEntry> entries;
        if (AskList(entries))
            FetchAll(entries);
    } catch (const std::exception& error) {
        OccurError(Text("MsgTitleError") + FullColon + ErrorText(error));
    }
    FAccount.Reset();
    FReceivingFolderResPath.Reset();
    Info(Text("ReceivePop3MailSuccess"));
}

bool TRcReceiveMessageFromMorvekRunable::AskList(std::vector<TEntry>& aEntries)
{
    Info(Text("ReceivePop3MailList"));
    const TMorvekMailList list = FService.ReceiveMailList(FAccount->Email(), FAccount->Pop3Password());
    if (list.Rejected) {
        Info(Text("ReceiveMialServer") + FService.Client().MessageOrKey(list.RejectKey));
        FObservable->SetReceiveMorvekServerRejected(true);
        return false;
    }
    const TMorvekStoreLookup lookup = StoreLookup();
    for (TRcMailIdsItem* item : *list.Items) {
        if (!item || !item->IsUsable())
            continue;
        TEntry entry;
        entry.Item = TRcPtr<TRcMailIdsItem>(item);
        // A uid already in the store means the mail was saved earlier, so the entry is listed for
        // its receipt and skips MorvekPrepareEntry. For the others MorvekPrepareEntry decides, and
        // an entry it turns down is neither fetched nor acknowledged in this pass.
        if (lookup.HasUid(item->mail_Uid)) {
            entry.AcknowledgeOnly = true;
            aEntries.push_back(std::move(entry));
            continue;
        }
        if (MorvekPrepareEntry(*item, lookup))
            aEntries.push_back(std::move(entry));
    }
    return true;
}

void TRcReceiveMessageFromMorvekRunable::FetchAll(std::vector<TEntry>& aEntries)
{
    const int count = static_cast<int>(aEntries.size());
    Info(MorvekFormatText(Text("ReceivePop3MailCount"), std::to_string(count)));
    {
        // The batch spans the whole loop and closes before the final line is reported. Entries
        // fail one by one: an exception is reported with its index and the next entry follows.
        TMailUpdate batch(AccountMailManager());
        for (int n = 1; n <= count; ++n) {
            const std::string index = MorvekFormatText(Text("ReceivePop3MailIndex"), std::to_string(n));
            Info(index);
            FObservable->NotifyMailSwitch(FId, count, MailSwitchDirectionReceive, n);
            try {
                FetchEntry(aEntries[static_cast<std::size_t>(n - 1)]);
            } catch (const std::exception& error) {
                OccurError(index + Text("OccurredError") + FullColon + index + ErrorText(error));
            }
            if (Cancelling())
                break;
        }
    }
    Info(Text(Cancelling() ? "ReceivePop3MailCancle" : "ReceivePop3MailSuccess"));
}

// Works in three phases: download every file, store them, send the receipt. An exception or a
// cancel in the first phase leaves nothing stored and sends no receipt, so a later pass can fetch
// the entry again. An entry marked AcknowledgeOnly goes straight to the receipt.
void TRcReceiveMessageFromMorvekRunable::FetchEntry(const TEntry& aEntry)
{
    if (Cancelling())
        return;
    TRetainCountObjectAutoReleasePool pool;
    const TRcMailIdsItem& item = *aEntry.Item;
    if (!aEntry.AcknowledgeOnly) {
        const std::vector<TMorvekFetchStep> steps = MorvekFetchSteps(item, StoreLookup());
        // Every file first: a failed download must leave nothing stored, or the next listing would
        // find the uid and take the entry as done.
        std::vector<TRcPtr<TRcMailComplex>> files;
        for (const TMorvekFetchStep& step : steps) {
            FObservable->NotifyTaskUpdateSubject(FId, item.title, " (" + Text(step.CaptionKey.c_str()) + ")");
            auto complex = MakeRc<TRcMailComplex>();
            complex->BuildEmptyWithEmptyRaw();
            FReadMaxCount = 0;
            TLog::OValue(lolInfo, "TRcReceiveMessageFromMorvekRunable.RecvMail Get", step.Url);
            FService.DownloadMail(
                step.Url, complex->Raw()->FileName(),
                [this](std::int64_t aDone, std::int64_t aTotal) { ReadProgress(aDone, aTotal); });
            files.push_back(std::move(complex));
            // This is the last point at which a cancel stops the entry. Once storing begins, the
            // loop below does not ask again, so a cancel cannot leave an entry with only some of
            // its files stored.
            if (Cancelling())
                return;
        }
        // StoreMailFile passes the id of a kind 0 mail to a later kind 2 mail through this field;
        // clearing it keeps an entry from linking to a mail of the entry before.
        FOriginalMailId.clear();
        for (std::size_t i = 0; i < steps.size(); ++i)
            StoreMailFile(steps[i], files[i].Get());
    }
    FService.ReceiveMailReceipt(item);
}

// The content is saved first, under the new mail's own id in the receiving folder. Then the record
// is filled from it and saved, and at last the kind decides what becomes of the mail.
void TRcReceiveMessageFromMorvekRunable::StoreMailFile(const TMorvekFetchStep& aStep,
                                                       TRcMailComplex* aComplex)
{
    aComplex->BuildOther();
    TAccountMailManager* manager = AccountMailManager();
    TRcPtr<TRcMail> mail = manager->CreateMail();
    mail->SetMailSummary(SummaryOfHtml(aComplex->NoCidHtmlBody()->ReadHtmlContent()));
    mail->SetTargetLanguage(-1);
    manager->SaveMailComplex(
        MakeRc<TRcResPath>(FReceivingFolderResPath.Get(), std::vector<TRcResId*>{mail->ResId()}).Get(),
        aComplex);
    TAccountMailManager::UpdateMailByMailComplex(mail.Get(), aComplex);
    mail->SetSourceLanguage(aStep.SourceLanguage);
    mail->SetSendReceiveState(msarsPop3FromMorvek);
    mail->SetUid(aStep.Uid);
    // Kinds 1 and 3 name their source in the step. Kind 2 takes the mail that kind 0 stored
    // earlier in the same entry, so its step has to come after that one. Kind 0, and a kind 2
    // without such a mail, set no source.
    std::string sourceId;
    if (aStep.Kind == 1 || aStep.Kind == 3)
        sourceId = aStep.SourceId;
    else if (aStep.Kind == 2)
        sourceId = FOriginalMailId;
    if (!sourceId.empty())
        mail->SetSorceResId(MakeRc<TRcResId>(rtAccountMail, sourceId).Get());
    mail->SetSourceType(mrmTranslate);

    TRcPtr<TRcResPath> path(manager->SaveTranslateMail(FReceivingFolderResPath.Get(), mail.Get()));
    if (!path)
        throw EQuendleError("保存邮件失败");
    // Kind 0 leaves its id for kind 2 and moves to the inbox, kind 1 goes to UpdateMorvekMail, and
    // the others, 2 and 3 among them, hand their kind on to SourceMailCorresOriginal. These calls
    // take the path that the save above gave back, so they cannot come earlier.
    switch (aStep.Kind) {
    case 0:
        FOriginalMailId = mail->ResId()->Id();
        manager->MoveMailToInBox(path.Get(), mail.Get());
        break;
    case 1:
        manager->UpdateMorvekMail(path.Get(), mail.Get());
        break;
    default:
        manager->SourceMailCorresOriginal(path.Get(), mail.Get(), aStep.Kind);
        break;
    }
    manager->SaveSecretaryMailCorresOriginal(path.Get(), mail.Get(), aComplex);
}

// ---------------------------------------------------------------- send

TRcSendMessageToMorvekRunable::TRcSendMessageToMorvekRunable(TMorvekSettings aSettings,
                                                             const TSendReceiveActivityArgs& aArgs)
    : TMorvekRunableBase(std::move(aSettings), aArgs, "TRcSendMessageToMorvekRunable"),
      FSendMode(aArgs.MorvekSendMode)
{
    // The upload client has time-outs of its own; they are set from the service's settings so that
    // both transfers of a mail keep the same limits. The callbacks below capture this, which holds
    // because the uploader and the service belong to this object.
    Upload().ConnectTimeoutMs = FService.Client().Settings().ConnectTimeoutMs;
    Upload().StallTimeoutMs = FService.Client().Settings().StallTimeoutMs;
    FUploader.ServerUrl = FService.Client().Settings().FileServerUrl;
    FUploader.OnSubject = [this](const std::string& aText) {
        FObservable->NotifyTaskUpdateSubject(FId, aText, "");
    };
    FUploader.OnProgress = [this](std::int64_t aSent, std::int64_t aTotal) { WriteProgress(aSent, aTotal); };
    // Progress of the announcement only; a cancel does not cut it (see Cancel).
    FService.Client().SetProgress(
        [this](std::int64_t aDone, std::int64_t aTotal) { Progress(aDone, aTotal, FWriteMaxCount); });
}

TRcSendMessageToMorvekRunable::~TRcSendMessageToMorvekRunable() = default;

void TRcSendMessageToMorvekRunable::Cancel()
{
    if (FNeedCancel.exchange(true))
        return;
    // Only the upload is cut short. The announcement is small and bounded by its time-outs, and
    // one cut off after the service took it would leave the mail's fate unknown: handed back to
    // the drafts it could be delivered twice.
    try {
        Upload().Cancel();
    } catch (...) {
        TLog::Caught(lolWorn, "cancelling the upload");
    }
}

// The upload's progress; a cancel of the observable ends the upload.
void TRcSendMessageToMorvekRunable::WriteProgress(std::int64_t aDone, std::int64_t aTotal)
{
    Progress(aDone, aTotal, FWriteMaxCount);
    FollowTaskCancel();
}

void TRcSendMessageToMorvekRunable::Run()
{
    TRetainCountObjectAutoReleasePool pool;
    TTaskActivityScope activity(FObservable.Get(), this, FId, Text("SendMail"),
                                FResPath ? FResPath->First() : nullptr);
    try {
        if (!IsValidAccountRootedPath(FResPath.Get()))
            throw EQuendleError("资源路径不是以账户开始");
        FResPath = TRcPtr<TRcResPath>(GetAccountResPath(FResPath.Get()));
        TRcPtr<TRcResPathList> mails;
        // The mode picks both the folder and the mail states that qualify; any other value raises
        // before a mail is touched.
        if (FSendMode == MorvekSendModeSendingFolder)
            mails = TRcPtr<TRcResPathList>(
                AccountMailManager()->GetSendingFolderMails(FResPath.Get(), MailStatesSendByMorvek));
        else if (FSendMode == MorvekSendModeReceivingFolder)
            mails = TRcPtr<TRcResPathList>(
                AccountMailManager()->GetReceivingFolderMails(FResPath.Get(), MailStatesReceivedToMorvek));
        else
            throw EQuendleError(fmt::format("发送模式无效：{}", FSendMode));
        FAccount = AccountManager()->GetAccount(FResPath.Get());
        if (FAccount && FAccount->GetDb()) {
            Info(Text("SendMail"));
            try {
                // A null list counts as empty. The temporary list lives until the end of this
                // statement, and so through the whole of SendAll.
                SendAll(mails ? mails.Get() : MakeRc<TRcResPathList>().Get());
            } catch (const std::exception& error) {
                OccurError(Text("MsgTitleError") + FullColon + ErrorText(error));
            }
            FAccount.Reset();
            Info(Text("SendSMTPMailSuccess"));
        }
    } catch (const std::exception& error) {
        FAccount.Reset();
        OccurError(Text("MsgTitleError") + FullColon + ErrorText(error));
    }
}

void TRcSendMessageToMorvekRunable::SendAll(TRcResPathList* aMails)
{
    // Copies of the paths: the list may be autoreleased.
    std::vector<TRcPtr<TRcResPath>> paths;
    for (TRcResPath* path : *aMails)
        if (path)
            paths.emplace_back(path);
    const int count = static_cast<int>(paths.size());
    Info(MorvekFormatText(Text("SendSMTPMailCount"), std::to_string(count)));
    for (int n = 1; n <= count; ++n) {
        const std::string index = MorvekFormatText(Text("SendSMTPMailIndex"), std::to_string(n));
        Info(index);
        FObservable->NotifyMailSwitch(FId, count, MailSwitchDirectionSend, n);
        try {
            // A failed mail has its reason reported below and the next one follows. After a
            // cancel, the mails not yet reached keep their state and place.
            SendOne(paths[static_cast<std::size_t>(n - 1)].Get());
        } catch (const std::exception& error) {
            OccurError(index + Text("OccurredError") + FullColon + index + ErrorText(error));
        }
        if (Cancelling())
            break;
    }
    Info(Text(Cancelling() ? "SendSMTPMailCancle" : "SendSMTPMailSuccess"));
}

// A mail that could not be handed over: a waiting mail back to the drafts, a received one marked
// as not to be translated, so the move to the inbox takes it.
void TRcSendMessageToMorvekRunable::GiveBack(TRcResPath* aMailPath)
{
    if (FSendMode == MorvekSendModeReceivingFolder) {
        AccountMailManager()->SetMailSendReceiveState(aMailPath, msarsPop3NotTranslate);
        return;
    }
    AccountMailManager()->MoveMail(aMailPath, FolderPath(FResPath.Get(), aftDraft).Get(), msarsNoneUser);
}

// Leads one mail through preparation, upload and announcement. Where a failure is handled here,
// GiveBack runs before the exception goes on, so the mail already has its new state or folder when
// SendAll reports the error.
void TRcSendMessageToMorvekRunable::SendOne(TRcResPath* aMailPath)
{
    TRetainCountObjectAutoReleasePool pool;
    TAccountMailManager* manager = AccountMailManager();
    TRcPtr<TRcMail> mail(manager->GetMail(aMailPath));
    if (!mail)
        throw EQuendleError("邮件不存在");
    const std::string mailId = mail->ResId()->Id();
    TRcPtr<TRcMailComplex> complex;
    try {
        complex = TRcPtr<TRcMailComplex>(manager->LoadMailComplex(aMailPath));
        if (!complex)
            throw EQuendleError("邮件内容不存在");
        // Stores the mail without them (and with an invalid raw message) when any was that big.
        FWriteMaxCount = 0;
        FUploader.UploadBigAttachments(aMailPath, mail.Get(), complex.Get());
        // Holds after big attachments were taken out, and also when the file of the raw message is
        // gone. The raw message is what gets uploaded below, so it must be rebuilt and stored
        // first.
        if (!complex->Raw()->Valid() || !complex->Raw()->Exists()) {
            complex->BuildRaw();
            manager->SaveMailComplex(aMailPath, complex.Get());
            TRcPtr<TRcResPath> folder(aMailPath->LeftPath(aMailPath->Count() - 1));
            manager->SaveMail(folder.Get(), mail.Get());
        }
    } catch (...) {
        GiveBack(aMailPath);
        throw;
    }
    TIdMessage& header = complex->MessageHeader();
    const std::string subject = mail->Subject().empty() ? header.Subject : mail->Subject();
    Info("    " + Text("MailListMailStatus1") + FullColon + subject);
    FObservable->NotifyMailUpdateDesc(FId, subject);
    // The test is for waiting mails only; a received one goes on whatever its recipient lists
    // hold. Returning without GiveBack is what keeps the mail in the sending folder.
    if (FSendMode == MorvekSendModeSendingFolder && header.Recipients.Empty() && header.CCList.Empty() &&
        header.BccList.Empty())
        return; // stays waiting until it has somebody to go to

    Info(Text("UploadMailToServer"));
    std::string reply;
    {
        const std::string copy = TTempFileManager::TempFileManager()->CreateTempFile("eml.eml", false);
        std::error_code ignored;
        fs::copy_file(complex->Raw()->FileName(), copy, fs::copy_options::overwrite_existing, ignored);
        if (ignored) {
            fs::remove(copy, ignored);
            GiveBack(aMailPath);
            throw EQuendleError("邮件原文不可读：" + ignored.message());
        }
        FWriteMaxCount = 0;
        reply = Upload().UploadFile(FUploader.ServerUrl, UploadRemoteFolder, copy, FUploader.OnProgress);
        fs::remove(copy, ignored);
    }
    // The announcement passes this reply on to the service, so an answer of nothing but whitespace
    // counts as a failed upload and the mail is not announced.
    if (textutil::TrimSpace(reply).empty()) {
        GiveBack(aMailPath);
        throw EQuendleError(fmt::format("上传到文件服务器发生，错误代码：{}，错误原因：{}",
                                        Upload().GetLastError(), Upload().GetLastErrorMessage()));
    }

    TMorvekSendMailInfo info;
    info.Subject = subject;
    info.SourceLanguage = mail->SourceLanguage();
    info.TargetLanguage = mail->TargetLanguage();
    info.AccountEmail = FAccount->Email();
    info.FromAddresses = AddressesJoined(header.FromList);
    info.ToAddresses = AddressesJoined(header.Recipients);
    info.CcAddresses = AddressesJoined(header.CCList);
    info.BccAddresses = AddressesJoined(header.BccList);
    info.MassSend = mail->QunFaFlag();
    info.MailId = mailId;
    info.UploadReply = textutil::TrimSpace(reply);
    TMorvekSendResult result;
    try {
        TLog::OValue(lolInfo, "TRcSendMessageToMorvekRunable.Send Post", mailId);
        result = FService.SendMailInfo(info);
    } catch (...) {
        GiveBack(aMailPath);
        throw;
    }
    // Checked before any cancel: the service delivers an accepted mail, so it must never be
    // handed over a second time.
    switch (result.Outcome) {
    case TMorvekSendOutcome::Accepted:
        manager->SetMailSendReceiveState(
            aMailPath, FSendMode == MorvekSendModeReceivingFolder ? msarsPop3InMorvek : msarsSendOk);
        break;
    case TMorvekSendOutcome::Refused:
        GiveBack(aMailPath);
        OccurError(FService.Client().MessageOrKey(result.InfoKey));
        break;
    case TMorvekSendOutcome::Failed:
        GiveBack(aMailPath);
        throw EMorvekError(TMorvekTranslationService::FailedText);
    }
}

// ---------------------------------------------------------------- scheduler slots

void InstallMorvekRunners(TSendReceiveRunners& aRunners, std::function<TMorvekSettings()> aSettings)
{
    // aSettings is called at each run, so a pass works with the settings of its start. Run is
    // called directly: the slot returns when the pass is over, and the local pointer keeps the
    // object alive until then.
    aRunners.MorvekReceive = [aSettings](const TSendReceiveActivityArgs& aArgs) {
        auto runable = MakeRc<TRcReceiveMessageFromMorvekRunable>(aSettings(), aArgs);
        runable->Run();
    };
    aRunners.MorvekSend = [aSettings](const TSendReceiveActivityArgs& aArgs) {
        auto runable = MakeRc<TRcSendMessageToMorvekRunable>(aSettings(), aArgs);
        runable->Run();
    };
}

void InstallMorvekRunners(TSendReceiveRunners& aRunners)
{
    // Looked up at each run, so the runners can be installed before the configuration manager
    // exists; a pass started without one raises before its runable is made.
    InstallMorvekRunners(aRunners, [] {
        TConfigManager* config = TConfigManager::ConfigManager();
        if (!config)
            throw EQuendleError("配置管理器还没有创建");
        return MorvekSettingsFromConfig(*config);
    });
}
