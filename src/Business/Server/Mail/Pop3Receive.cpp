#include "Business/Server/Mail/Pop3Receive.h"

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Business/Data/Account.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/MailFilter.h"
#include "Business/Data/NameList.h"
#include "Business/Server/Mail/ProtocolErrorText.h"
#include "Business/Server/Mail/ReceivePipeline.h"
#include "Business/Server/SendReceiveObserver.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Core/MessageText.h"
#include "Platform/Exceptions.h"
#include "Platform/FileOutStream.h"
#include "Platform/StreamIO.h"
#include "Platform/TlsContext.h"
#include "Platform/Utf.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Counts what RETR writes and lets the runable report progress and notice a cancel mid-transfer.
class TCountingWriter : public IByteWriter
{
public:
    TCountingWriter(IByteWriter& aTarget, std::function<void(int64_t)> aOnCount)
        : FTarget(aTarget), FOnCount(std::move(aOnCount))
    {
    }
    void Write(std::string_view aBytes) override
    {
        FTarget.Write(aBytes);
        FCount += static_cast<int64_t>(aBytes.size());
        FOnCount(FCount);
    }
    int64_t Count() const { return FCount; }

private:
    IByteWriter& FTarget;
    std::function<void(int64_t)> FOnCount;
    int64_t FCount = 0;
};

// Keeps a mail in memory up to a limit, then goes on in its raw file: a server that announced a
// small size and sends far more cannot make the memory grow.
class TRawSink : public IByteWriter
{
public:
    TRawSink(std::size_t aLimit, std::function<std::string()> aMakeFile)
        : FLimit(aLimit), FMakeFile(std::move(aMakeFile))
    {
        FMemory.reserve(aLimit);
    }
    void Write(std::string_view aBytes) override
    {
        if (!FFile && FMemory.size() + aBytes.size() <= FLimit) {
            FMemory.append(aBytes);
            return;
        }
        if (!FFile) {
            FFile = std::make_unique<TFileByteWriter>(FMakeFile());
            FFile->Write(FMemory);
            std::string().swap(FMemory);
        }
        FFile->Write(aBytes);
    }
    // The file (when it came to one) flushed and closed; raises when it could not be written.
    void Close()
    {
        if (FFile)
            FFile->Close();
    }
    bool InMemory() const { return !FFile; }
    std::string TakeMemory() { return std::move(FMemory); }

private:
    std::size_t FLimit;
    std::function<std::string()> FMakeFile;
    std::string FMemory;
    std::unique_ptr<TFileByteWriter> FFile;
};

// Takes the reply to a command that is no longer wanted.
class TDiscardWriter : public IByteWriter
{
public:
    void Write(std::string_view) override {}
};

// How many commands may wait for their replies: headers are small, whole mails are not.
constexpr std::size_t TopWindow = 32;
constexpr std::size_t RetrWindow = 4;
// Headers read with TOP are cached this many at a time.
constexpr std::size_t HeaderCacheGroup = 64;

} // namespace

int TUidList::GetNeedRetrCount() const
{
    int count = 0;
    for (const TUidItem& item : Items)
        count += item.NeedRetrFlag ? 1 : 0;
    return count;
}

void SetupPop3Connection(TIdPOP3& aPop3, const TRcAccount& aAccount)
{
    aPop3.Host = aAccount.Pop3Host();
    aPop3.Port = static_cast<uint16_t>(aAccount.Pop3Port());
    aPop3.Username = aAccount.Pop3User();
    aPop3.Password = aAccount.Pop3Password();
    aPop3.AuthType = patUserPass;
    aPop3.AutoLogin = true;
    // Implicit TLS on 995, STLS required elsewhere: with the flag set no credential ever goes out
    // in plain text, whatever the server offers.
    aPop3.ConfigureTLS(aAccount.Pop3UseSsl());
}

std::string MailSummaryOfHtml(const std::string& aHtml)
{
    // The text between the tags, without style and script blocks, the common entities decoded.
    std::string text;
    std::size_t i = 0;
    const std::size_t n = aHtml.size();
    auto startsWithNoCase = [&](std::size_t aPos, std::string_view aWord) {
        if (aPos + aWord.size() > n)
            return false;
        for (std::size_t k = 0; k < aWord.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(aHtml[aPos + k])) != aWord[k])
                return false;
        return true;
    };
    while (i < n) {
        char c = aHtml[i];
        if (c == '<') {
            for (std::string_view block : {std::string_view("style"), std::string_view("script")}) {
                if (startsWithNoCase(i + 1, block)) {
                    std::size_t end = aHtml.find("</", i + 1);
                    while (end != std::string::npos && !startsWithNoCase(end + 2, block))
                        end = aHtml.find("</", end + 2);
                    i = end == std::string::npos ? n : end;
                    break;
                }
            }
            std::size_t close = aHtml.find('>', i);
            i = close == std::string::npos ? n : close + 1;
            text += ' ';
            continue;
        }
        if (c == '&') {
            static const std::pair<std::string_view, std::string_view> entities[] = {
                {"&nbsp;", " "}, {"&amp;", "&"},   {"&lt;", "<"},
                {"&gt;", ">"},   {"&quot;", "\""}, {"&#39;", "'"}};
            bool done = false;
            for (const auto& [name, value] : entities)
                if (startsWithNoCase(i, name)) {
                    text += value;
                    i += name.size();
                    done = true;
                    break;
                }
            if (done)
                continue;
        }
        text += c;
        ++i;
    }
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.erase(0, 3);
    // Runs of white space shrink to one blank, so the summary shows text, not layout.
    std::string compact;
    for (char c : text) {
        if (textutil::IsSpace(c)) {
            if (!compact.empty() && compact.back() != ' ')
                compact += ' ';
        } else {
            compact += c;
        }
    }
    std::u16string units = Utf8ToUtf16(textutil::Trim(compact));
    if (units.size() > 100) {
        units.resize(100);
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
            units.pop_back();
    }
    return textutil::Trim(Utf16ToUtf8(units));
}

TRcReceiveMessageFromPop3Runable::TRcReceiveMessageFromPop3Runable(int aTaskId,
                                                                   TRcMailSendReceiveObservable* aObservable,
                                                                   TDateTime aEndDate, TDateTime aBeginDate,
                                                                   TPop3Mode aPop3Mode, TRcResPath* aResPath)
    : TRcTaskRunable(aTaskId, aObservable, aResPath, "TRcReceiveMessageFromPop3Runable"),
      FPop3Mode(aPop3Mode), FBeginDate(std::floor(aBeginDate)), FEndDate(std::floor(aEndDate))
{
    FPop3.MsgLineLength = 10485760;
    if (TConfigManager* config = TConfigManager::ConfigManager())
        FPop3.MaxMailSize = config->MaxMailSize();
}

TRcReceiveMessageFromPop3Runable::~TRcReceiveMessageFromPop3Runable() = default;

std::string TRcReceiveMessageFromPop3Runable::ErrorText(const std::string& aPrefix,
                                                        const std::exception& aError) const
{
    return ProtocolErrorText(aPrefix, aError, LastReplyOf(FPop3));
}

void TRcReceiveMessageFromPop3Runable::Cancel()
{
    bool expected = false;
    if (!FNeedCancel.compare_exchange_strong(expected, true))
        return;
    try {
        FPop3.Cancel();
    } catch (...) {
        // The line is gone either way.
        TLog::Caught(lolDebug, "cancelling the POP3 connection");
    }
}

void TRcReceiveMessageFromPop3Runable::OnBytesRead(int64_t aCount)
{
    if (FReadHeader) {
        FObservable->NotifyMailProgress(FId, "  ", FCurrHeaderCount, FMailHeaderCount);
    } else {
        if (aCount > FReadMaxCount)
            FReadMaxCount = aCount;
        FObservable->NotifyMailProgress(FId, "", aCount, FReadMaxCount);
    }
    FollowTaskCancel();
    if (Cancelling())
        throw EQuendleError("POP3 收取已取消");
}

void TRcReceiveMessageFromPop3Runable::Run()
{
    // For the whole run: what an earlier receive cut off is swept first, and nothing sweeps this
    // run's files while they wait for their rows. Released after the activity's end.
    std::optional<TReceivingAccount> receiving;
    TRcResId* accountId = FResPath && FResPath->Count() > 0 ? FResPath->At(0) : nullptr;
    TTaskActivityScope activity(FObservable.Get(), this, FId, "POP3 " + Text("ReceiveMail"), accountId);
    if (AccountMailManager())
        receiving.emplace(AccountMailManager()->OpenForReceiving(FResPath.Get()));
    try {
        // A cancel that came before the handle was registered still counts.
        FollowTaskCancel();
        Connect();
        ListAndDecide();
        Fetch();
    } catch (const std::exception& e) {
        const std::string prefix = Text("MsgTitleError") + "：";
        OccurError(prefix + ErrorText(prefix, e));
    }
    try {
        FPop3.Disconnect(!FNeedCancel.load() && FPop3.Connected());
    } catch (...) {
        FPop3.CloseConnection();
    }
    FPrefetched.clear();
    Info(Text("ReceivePop3MailEnd"));
}

void TRcReceiveMessageFromPop3Runable::Connect()
{
    Info(Text("ReceivePop3MailBegin"));
    CheckAccountRootedPath(FResPath.Get());
    TRcPtr<TRcResPath> account = MakeRc<TRcResPath>(std::vector<TRcResId*>{FResPath->At(0)});
    FResPath = account;
    FReceivingFolderResPath =
        MakeRc<TRcResPath>(std::vector<TRcResId*>{account->At(0), AccountFolderResId(aftReceiving)});
    switch (FPop3Mode) {
    case prmPop3Translate:
        FReceiveState = msarsPop3Translate;
        break;
    case prmPop3NoTranslate:
        FReceiveState = msarsPop3NotTranslate;
        break;
    default:
        throw EQuendleError("POP3 收取方式无效");
    }
    FRetrCount = 0;

    TAccountManager* manager = TAccountManager::AccountManager();
    if (!manager)
        throw EQuendleError("账户管理器还没有创建");
    TRcPtr<TRcAccountForSqlite> settings = manager->GetAccount(FResPath.Get());
    if (!settings)
        throw EQuendleError("账户不存在");
    SetupPop3Connection(FPop3, *settings);
    if (FTLSModeOverride && *FTLSModeOverride != utNoTLSSupport) {
        if (!FPop3.TLSContext())
            FPop3.SetTLSContext(TTlsContext::CreateDefault());
        const uint16_t port = FPop3.Port;
        FPop3.SetUseTLS(*FTLSModeOverride);
        FPop3.Port = port;
    }
    if (Cancelling())
        throw EQuendleError("POP3 收取已取消");
    FPop3.Connect();
}

void TRcReceiveMessageFromPop3Runable::ListAndDecide()
{
    Info(Text("ReceivePop3MailList"));
    std::vector<std::string> lines;
    if (!FPop3.UIDL(lines))
        throw EIdReplyPOP3Error("", "", FPop3.LastCmdResult().TextString());
    FUidList.Items.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TUidItem item;
        item.Id = static_cast<int>(i) + 1;
        const std::string& line = lines[i];
        const std::size_t space = line.find(' ');
        // The number the server gives wins over the position: both agree on any sane server.
        if (space != std::string::npos) {
            try {
                item.Id = std::stoi(line.substr(0, space));
            } catch (...) {
                TLog::Caught(lolWorn, "the message number of a UIDL line");
            }
            item.UidlId = textutil::Trim(line.substr(space + 1));
        }
        item.NeedRetrFlag = !item.UidlId.empty();
        FUidList.Items.push_back(std::move(item));
    }
    // A server that takes commands ahead gets every size in one exchange, so no LIST comes
    // between the mails sent ahead; one that refuses is asked mail by mail.
    std::map<int, int64_t> sizes;
    if (FPop3.SupportsPipelining() && FPop3.RetrieveMsgSizes(sizes))
        for (TUidItem& item : FUidList.Items)
            if (auto found = sizes.find(item.Id); found != sizes.end())
                item.Size = found->second;

    TLog::O(lolDebug, "判定和检测 Uidl 出来的邮件，哪些才是需要接收的");
    FReadHeader = true;
    Info(Text("ReceivePop3MailListIng"));
    FMailHeaderCount = static_cast<int>(FUidList.Items.size()) - 1;
    TAccountMailManager* store = AccountMailManager();
    store->CreateMailHeaderTabel(FResPath.Get());
    // What the store knows, read once: a query per mail would cost more than the mail's TOP.
    FStoredUids = store->StoredUids(FResPath.Get());
    FCachedHeaders.clear();
    for (TMailHeaderRow& row : store->MailHeaders(FResPath.Get()))
        FCachedHeaders.emplace(row.Uid, std::move(row));
    FTopAhead = {};
    if (FPop3.SupportsPipelining()) {
        FTopAhead.Enabled = true;
        for (const TUidItem& item : FUidList.Items)
            if (item.NeedRetrFlag && !FStoredUids.count(item.UidlId) && !FCachedHeaders.count(item.UidlId))
                FTopAhead.Planned.push_back(item.Id);
    }
    try {
        for (std::size_t i = 0; i < FUidList.Items.size(); ++i) {
            FCurrHeaderCount = static_cast<int>(i);
            TUidItem& item = FUidList.Items[i];
            if (!item.NeedRetrFlag)
                continue;
            try {
                item.NeedRetrFlag = DecideItem(item);
            } catch (const std::exception& e) {
                item.NeedRetrFlag = false;
                OccurError(Text("MsgTitleError") + "：" + e.what());
            }
            if (FNewHeaders.size() >= HeaderCacheGroup)
                CacheNewHeaders();
            FObservable->NotifyMailProgress(FId, "  ", FCurrHeaderCount, FMailHeaderCount);
            if (Cancelling() || !FPop3.Connected()) {
                FollowTaskCancel();
                if (Cancelling())
                    throw EQuendleError("POP3 收取已取消");
                throw EQuendleError("POP3 连接已断开");
            }
        }
    } catch (...) {
        // The headers read so far are kept for the next pass.
        try {
            CacheNewHeaders();
        } catch (const std::exception& e) {
            TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable 邮件头缓存: {}", e.what());
        }
        throw;
    }
    CacheNewHeaders();
    // Headers sent ahead but never asked for: read, so the session stays in step.
    while (!FTopAhead.Sent.empty())
        SkipHeaderReply();
    FTopAhead = {};
    FReadHeader = false;
    FStoredUids.clear();
    FCachedHeaders.clear();
}

bool TRcReceiveMessageFromPop3Runable::SendAhead(TCommandsAhead& aAhead, int aId, std::size_t aWindow,
                                                 const std::string& aVerb,
                                                 const std::function<void()>& aSkipReply)
{
    // Replies to commands no longer wanted (the mail was settled otherwise) are read and dropped.
    while (!aAhead.Sent.empty() && aAhead.Sent.front() != aId)
        aSkipReply();
    if (aAhead.Sent.empty()) {
        while (aAhead.Next < aAhead.Planned.size() && aAhead.Planned[aAhead.Next] != aId)
            ++aAhead.Next;
        if (aAhead.Next == aAhead.Planned.size())
            return false; // not planned: nothing is on its way, the command goes alone
    }
    while (aAhead.Sent.size() < aWindow && aAhead.Next < aAhead.Planned.size()) {
        const int id = aAhead.Planned[aAhead.Next++];
        FPop3.SendCmdAhead(aVerb + std::to_string(id) + (aVerb == "TOP " ? " 0" : ""));
        aAhead.Sent.push_back(id);
    }
    aAhead.Sent.pop_front();
    return true;
}

void TRcReceiveMessageFromPop3Runable::SkipHeaderReply()
{
    FTopAhead.Sent.pop_front();
    TIdMessage skipped;
    try {
        FPop3.ReceiveHeader(skipped);
    } catch (const EIdReplyPOP3Error&) {
        // A refusal is a whole reply: the session is still in step.
    }
}

void TRcReceiveMessageFromPop3Runable::RetrieveHeader(int aId, TIdMessage& aMsg)
{
    if (!FTopAhead.Enabled || !SendAhead(FTopAhead, aId, TopWindow, "TOP ", [this] { SkipHeaderReply(); })) {
        FPop3.RetrieveHeader(aId, aMsg);
        return;
    }
    try {
        FPop3.ReceiveHeader(aMsg);
    } catch (const EIdReplyPOP3Error&) {
        // A server that refuses TOP refuses it for the others too: the rest goes one at a time,
        // and nothing may be on its way when the whole mail is read instead.
        while (!FTopAhead.Sent.empty())
            SkipHeaderReply();
        FTopAhead.Enabled = false;
        throw;
    }
}

bool TRcReceiveMessageFromPop3Runable::RetrieveRaw(int aId, IByteWriter& aDest, int64_t aAnnouncedSize)
{
    auto skip = [this] {
        FRetrAhead.Sent.pop_front();
        TDiscardWriter nowhere;
        FPop3.ReceiveRaw(nowhere);
    };
    if (!FRetrAhead.Enabled || !SendAhead(FRetrAhead, aId, RetrWindow, "RETR ", skip))
        return FPop3.RetrieveRaw(aId, aDest, aAnnouncedSize);
    return FPop3.ReceiveRaw(aDest, aAnnouncedSize);
}

bool TRcReceiveMessageFromPop3Runable::DecideItem(TUidItem& aItem)
{
    if (FStoredUids.count(aItem.UidlId))
        return false;
    THeader header;
    if (!ReadHeader(aItem, header))
        return false;
    bool fetch = true;
    // A mail without a readable date is not judged by the range: it would never come in otherwise.
    const double day = std::floor(header.Date);
    if (header.Date != 0 && (day < FBeginDate || day > FEndDate))
        fetch = false;
    TNameListManager* names = TNameListManager::NameListManager();
    TMailFilterManager* filters = TMailFilterManager::MailFilterManager();
    if (names && names->CheckWhitekName(header.From))
        fetch = true;
    else if (names && names->CheckBlackName(header.From))
        fetch = false;
    else if (filters && filters->CheckMailFilter(header.Subject))
        fetch = false;
    if (!fetch)
        FPrefetched.erase(aItem.Id);
    return fetch;
}

bool TRcReceiveMessageFromPop3Runable::ReadHeader(TUidItem& aItem, THeader& aHeader)
{
    if (auto row = FCachedHeaders.find(aItem.UidlId); row != FCachedHeaders.end()) {
        aHeader.Date = row->second.Data;
        aHeader.From = row->second.FromAddress;
        aHeader.Subject = row->second.Subject;
        return true;
    }
    TIdMessage msg;
    bool haveHeader = false;
    try {
        RetrieveHeader(aItem.Id, msg);
        haveHeader = true;
    } catch (const EIdReplyPOP3Error& e) {
        // The server refused TOP; the session itself is fine.
        TLog::O(lolInfo, "TRcReceiveMessageFromPop3Runable TOP {}: {}", aItem.Id, e.what());
        haveHeader = false;
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable TOP {}: {}", aItem.Id, e.what());
        return false;
    }
    if (!haveHeader) {
        // No TOP on this server: read the whole mail now and keep it for the fetch.
        TLog::O(lolInfo, "TRcReceiveMessageFromPop3Runable TOP {} 被拒绝，改用 RETR", aItem.Id);
        TRcPtr<TRcMailComplex> complex = MakeRc<TRcMailComplex>();
        complex->BuildEmptyRawOnly();
        try {
            TFileByteWriter file(complex->Raw()->FileName());
            TCountingWriter counter(file, [this](int64_t aCount) { OnBytesRead(aCount); });
            if (!FPop3.RetrieveRaw(aItem.Id, counter))
                return false;
            file.Close();
        } catch (const std::exception& e) {
            TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable RETR {}: {}", aItem.Id, e.what());
            return false;
        }
        try {
            msg.LoadFromFile(complex->Raw()->FileName(), true);
        } catch (const std::exception& e) {
            TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable 邮件头 {}: {}", aItem.Id, e.what());
        }
        FPrefetched[aItem.Id] = complex;
    }
    aHeader.Date = msg.Date;
    aHeader.From = msg.From().Address();
    aHeader.Subject = msg.Subject;
    FNewHeaders.push_back(TMailHeaderRow{aItem.UidlId, aHeader.Date, aHeader.From, aHeader.Subject});
    return true;
}

void TRcReceiveMessageFromPop3Runable::CacheNewHeaders()
{
    // Written between two replies of the server, in one short transaction: a transaction open while
    // the server is awaited would keep every other user of the account's database waiting on it.
    std::vector<TMailHeaderRow> rows;
    rows.swap(FNewHeaders);
    if (!rows.empty())
        AccountMailManager()->ReplaceMailHeaders(FResPath.Get(), rows);
}

void TRcReceiveMessageFromPop3Runable::Fetch()
{
    const int count = FUidList.GetNeedRetrCount();
    Info(SafeFormat(Text("ReceivePop3MailCount"), {std::to_string(count)}));
    FRetrCount = 0;
    // The mails go out ahead only when every size is known: no LIST may come between.
    FRetrAhead = {};
    if (FPop3.SupportsPipelining()) {
        FRetrAhead.Enabled = true;
        for (const TUidItem& item : FUidList.Items) {
            if (!item.NeedRetrFlag || FPrefetched.count(item.Id))
                continue;
            FRetrAhead.Enabled = FRetrAhead.Enabled && item.Size >= 0;
            // A mail too large to take is never asked for.
            if (item.Size <= FPop3.MaxMailSize)
                FRetrAhead.Planned.push_back(item.Id);
        }
    }
    {
        TReceivePipeline<TReceivedMail> pipeline(
            AccountMailManager(), [this] { return AccountDbOfPath(FResPath.Get()); },
            {[this](TReceivedMail& aMail) { PrepareMail(aMail); },
             [this](TReceivedMail& aMail) -> std::optional<std::vector<std::string>> {
                 if (!StoreMail(aMail))
                     return std::nullopt;
                 return aMail.Files->Written;
             },
             [this](const std::exception& aError) {
                 // Rolled back: those mails are not known as received and come again next time.
                 OccurError(Text("MsgTitleError") + "：" + aError.what());
             }});
        int position = 0;
        for (TUidItem& item : FUidList.Items) {
            if (!item.NeedRetrFlag)
                continue;
            // The position of the mail in this pass, failed ones counted, so the progress moves on.
            Info(SafeFormat(Text("ReceivePop3MailIndex"), {std::to_string(position + 1)}));
            FObservable->NotifyMailSwitch(FId, count, MailSwitchDirectionReceive, position + 1);
            try {
                TReceivedMail received;
                received.Item = &item;
                received.Position = position + 1;
                if (FetchOne(item, received))
                    pipeline.Submit(std::move(received));
            } catch (const std::exception& e) {
                const std::string prefix =
                    SafeFormat("POP3 " + Text("ReceivePop3MailIndex"), {std::to_string(position + 1)});
                OccurError(MailErrorText(position + 1, ErrorText(prefix, e)));
            }
            ++position;
            if (Cancelling())
                break;
            // A dropped line fails every later command the same way: stop here, the rest comes next time.
            if (!FPop3.Connected())
                break;
        }
        // Mails already read are stored even after a cancel: they are whole, and dropping them
        // would only fetch them again.
        pipeline.Finish();
    }
    // Stopped early with mails still on their way: reading them whole only to quit is no use.
    if (!FRetrAhead.Sent.empty())
        FPop3.CloseConnection();
    FRetrAhead = {};
    Info(Cancelling() ? Text("ReceivePop3MailCancle") : Text("ReceivePop3MailSuccess"));
}

std::string TRcReceiveMessageFromPop3Runable::MailErrorText(int aPosition, const std::string& aDetail) const
{
    const std::string number = std::to_string(aPosition);
    std::string text = SafeFormat("POP3 " + Text("ReceivePop3MailIndex") + Text("OccurredError") + "：%s",
                                  {number, aDetail});
    // A message text without its placeholders must not swallow the reason.
    if (text.find(aDetail) == std::string::npos)
        text += "：" + aDetail;
    return text;
}

bool TRcReceiveMessageFromPop3Runable::FetchOne(TUidItem& aItem, TReceivedMail& aMail)
{
    int64_t rawSize = 0;
    if (auto found = FPrefetched.find(aItem.Id); found != FPrefetched.end()) {
        aMail.Complex = found->second;
        FPrefetched.erase(found);
        std::error_code error;
        const auto size = fs::file_size(aMail.Complex->Raw()->FileName(), error);
        rawSize = error ? 0 : static_cast<int64_t>(size);
    } else {
        aMail.Complex = MakeRc<TRcMailComplex>();
        // Raw files in a folder of their own: their creation does not queue behind the workers
        // creating files in the temporary folder.
        if (FRawFolder.empty())
            FRawFolder = aMail.Complex->Manager().CreateTempDirectory("received", false);
        const int64_t size = aItem.Size >= 0 ? aItem.Size : FPop3.RetrieveMsgSize(aItem.Id);
        if (size < 0)
            throw EIdReplyPOP3Error("", "", FPop3.LastCmdResult().TextString());
        FPop3.CheckMailSize(aItem.Id, size);
        FReadMaxCount = size;
        FObservable->NotifyMailProgress(FId, "", 0, FReadMaxCount);
        TLog::O(lolDebug, "TRcReceiveMessageFromPop3Runable.Pop3Retr RetrieveRaw {}", aItem.Id);
        // A small mail is read into memory and written to its raw file by the worker, so this
        // thread only reads the line; a larger one streams straight to disk, whatever its size.
        TRcMailComplex* complex = aMail.Complex.Get();
        TRawSink sink(size <= InMemoryRawLimit ? static_cast<std::size_t>(InMemoryRawLimit) : 0,
                      [this, complex] {
                          complex->BuildEmptyRawOnly(FRawFolder);
                          return complex->Raw()->FileName();
                      });
        TCountingWriter counter(sink, [this](int64_t aCount) { OnBytesRead(aCount); });
        if (!RetrieveRaw(aItem.Id, counter, size))
            throw EIdReplyPOP3Error("", "", FPop3.LastCmdResult().TextString());
        sink.Close();
        if (sink.InMemory())
            aMail.RawData = sink.TakeMemory();
        rawSize = counter.Count();
        FObservable->NotifyMailProgress(FId, "", counter.Count(), std::max(counter.Count(), FReadMaxCount));
    }
    if (Cancelling())
        return false;
    ++FRetrCount;
    if (rawSize == 0) {
        OccurError(SafeFormat(Text("ReceivePop3MailSizeTooSmall"), {std::to_string(FRetrCount)}));
        return false;
    }
    aMail.RawSize = rawSize;
    return true;
}

void TRcReceiveMessageFromPop3Runable::PrepareMail(TReceivedMail& aJob)
{
    TRetainCountObjectAutoReleasePool pool;
    try {
        TAccountMailManager* store = AccountMailManager();
        if (!aJob.Complex->Raw()->Valid()) {
            // Read into memory: its raw file is written here, off the reading thread.
            aJob.Complex->BuildEmptyRawOnly(FRawFolder);
            if (!WriteWholeFile(aJob.Complex->Raw()->FileName(), aJob.RawData))
                throw EQuendleError("文件(" + aJob.Complex->Raw()->FileName() + ")不能写入");
            std::string().swap(aJob.RawData);
        }
        const std::string rawFile = aJob.Complex->Raw()->FileName();
        bool parsed = true;
        try {
            aJob.Complex->BuildOther();
        } catch (const std::exception& e) {
            // Keep what could be read: an empty mail that carries the raw message as an attachment,
            // so nothing of it is lost and one broken mail is not fetched again and again.
            TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable 邮件无法解析 {}: {}", aJob.Item->UidlId,
                    e.what());
            parsed = false;
            aJob.Complex = MakeRc<TRcMailComplex>();
            aJob.Complex->BuildEmptyWithEmptyRaw();
            TRcPtr<TRcMailComplexAttachmentFile> original = MakeRc<TRcMailComplexAttachmentFile>();
            original->SetFileName(rawFile);
            original->RealFileName = "original.eml";
            original->NeedTranslate = false;
            aJob.Complex->AttachmentFileList()->Add(original.Get());
        }
        TRcMailComplex* mailComplex = aJob.Complex.Get();

        TRcPtr<TRcMail> mail = store->CreateMail();
        TAccountMailManager::UpdateMailByMailComplex(mail.Get(), mailComplex);
        if (!parsed) {
            if (std::optional<TMailHeaderRow> row =
                    store->FindMailHeader(FResPath.Get(), aJob.Item->UidlId)) {
                mail->SetFrom(row->FromAddress);
                mail->SetSubject(row->Subject);
                mail->SetDate(row->Data);
            }
        }
        const int64_t rawSize = aJob.RawSize;
        mail->SetSize(static_cast<int32_t>(std::min<int64_t>(rawSize, INT32_MAX)));
        mail->SetUid(aJob.Item->UidlId);
        mail->SetSourceLanguage(9997);
        mail->SetTargetLanguage(1);
        mail->SetSendReceiveState(FReceiveState);
        if (parsed)
            mail->SetMailSummary(MailSummaryOfHtml(mailComplex->NoCidHtmlBody()->ReadHtmlContent()));

        const std::string subject = textutil::Trim(mail->Subject());
        if (mail->SendReceiveState() == msarsPop3Translate &&
            (rawSize > MaxTranslateSize || IsChineseText(subject) || subject.empty()))
            mail->SetSendReceiveState(msarsPop3NotTranslate);

        // Read before the store takes the files away.
        aJob.SecretaryIni = TAccountMailManager::SecretaryIniOf(mailComplex);
        aJob.ReportMessageId = mailComplex->ReportMessageId();
        aJob.MailPath =
            MakeRc<TRcResPath>(FReceivingFolderResPath.Get(), std::vector<TRcResId*>{mail->ResId()});
        aJob.Files = TAccountMailManager::StoreMailComplexFiles(aJob.MailPath.Get(), mailComplex, true);
        aJob.Mail = mail;
    } catch (const std::exception& e) {
        aJob.Error = e.what();
    }
}

bool TRcReceiveMessageFromPop3Runable::StoreMail(TReceivedMail& aJob)
{
    TRetainCountObjectAutoReleasePool pool;
    try {
        if (!aJob.Error.empty())
            throw EQuendleError(aJob.Error);
        StoreRows(aJob);
        return true;
    } catch (const std::exception& e) {
        OccurError(MailErrorText(aJob.Position, e.what()));
        return false;
    }
}

void TRcReceiveMessageFromPop3Runable::StoreRows(TReceivedMail& aJob)
{
    TAccountMailManager* store = AccountMailManager();
    TRcMail* mail = aJob.Mail.Get();
    // Files and their rows first, then the mail row that carries the uid: the uid is known only
    // once everything of the mail is committed; a failure in between leaves no row behind.
    store->SaveMailComplexRows(aJob.MailPath.Get(), *aJob.Files);
    try {
        if (!store->SaveMail(FReceivingFolderResPath.Get(), mail))
            throw EQuendleError("邮件保存失败");
    } catch (...) {
        try {
            if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(FResPath.Get())) {
                TRcPtr<TRcSimpleFetchDb> fetchDb = MakeRc<TRcSimpleFetchDb>(db.Get());
                TSqliteDbMail::MarkMailComplexDeleted(fetchDb.Get(), mail->ResId()->Id());
                store->DeleteMailComplex(aJob.MailPath.Get());
            }
        } catch (...) {
            TLog::Caught(lolError, "removing a mail whose storing failed");
        }
        throw;
    }

    if (!aJob.ReportMessageId.empty())
        store->SetMailReferences(FResPath.Get(), aJob.ReportMessageId);
    try {
        if (aJob.SecretaryIni)
            store->SaveSecretaryMailCorresOriginal(aJob.MailPath.Get(), mail, *aJob.SecretaryIni);
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "TRcReceiveMessageFromPop3Runable 秘书邮件 {}: {}", aJob.Item->UidlId, e.what());
    }
    if (!aJob.ReportMessageId.empty())
        store->DirectDeleteMail(aJob.MailPath.Get());
    aJob.Item->NeedDeleFlag = true;
}

std::function<void(const TSendReceiveActivityArgs&)> Pop3ReceiveRunner()
{
    return [](const TSendReceiveActivityArgs& aArgs) {
        TRcPtr<TRcReceiveMessageFromPop3Runable> runable =
            MakeRc<TRcReceiveMessageFromPop3Runable>(aArgs.TaskId, aArgs.Observable, aArgs.EndDate,
                                                     aArgs.BeginDate, aArgs.Pop3Mode, aArgs.AccountPath);
        runable->Run();
    };
}

void InstallPop3ReceiveRunner(TSendReceiveRunners& aRunners)
{
    aRunners.Pop3Receive = Pop3ReceiveRunner();
}
