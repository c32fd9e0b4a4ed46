#pragma once

#include "Business/Server/Morvek/MorvekService.h"
#include "Core/RcList.h"
#include "Core/RcObject.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One entry of the translation service's mail list.
class TRcMailIdsItem : public TRcObject
{
public:
    TRcMailIdsItem() = default;

    std::string mail_id;  // the service's id; for send_type 1 the local id of the source mail
    std::string mailurl;  // URL of the translated mail file
    std::string mail_Uid; // stored as the mail's uid
    int send_type = 0;
    std::string sourceurl; // URL of the source mail file, may be empty
    int source_language = 0;
    std::string translate_id; // uid of the source mail
    // Only the translation is to be fetched, its source being stored already. The service does not
    // send it: the receiver sets it from its store (see NeedsSourceLookup).
    bool onlyTranslate = false;
    std::string title;

    // Both the id and the mail URL are given (neither empty nor the text "null"); others are ignored.
    bool IsUsable() const;
    // translate_id names a source mail (neither empty nor "null"); when false, onlyTranslate is true
    // whatever the store holds.
    bool NeedsSourceLookup() const;

protected:
    ~TRcMailIdsItem() override = default;
};

using TRcMailIdsList = TRcList<TRcMailIdsItem>;

// The answer to receiveMailList.
struct TMorvekMailList
{
    // The service refuses the account: POP3 is used instead. RejectKey is the key of the message
    // text to show.
    bool Rejected = false;
    std::string RejectKey;
    // The entries as listed (all of them, usable or not), in order; nil when rejected.
    TRcPtr<TRcMailIdsList> Items;
};

// What the receiver's store answers while a list is prepared.
struct TMorvekStoreLookup
{
    // Whether a stored mail of the account has this uid.
    std::function<bool(const std::string& aUid)> HasUid;
    // Whether the account holds a mail with this local id.
    std::function<bool(const std::string& aMailId)> HasMailId;
    // The local id of the stored mail with this uid, empty when none.
    std::function<std::string(const std::string& aUid)> MailIdOfUid;
};

// One mail file to fetch and store for an entry.
struct TMorvekFetchStep
{
    std::string Url;
    // How the stored mail links to others: 0 a translation on its own (goes to the inbox), 1 the
    // translation of a local mail, 2 the source of the translation stored just before, 3 a
    // translation whose source was received earlier.
    int Kind = 0;
    int SourceLanguage = 0;
    std::string Uid;
    // For kinds 1 and 3 the local id of the source mail (may be empty for 3); the kind-2 link is
    // the id of the translation stored by the step before, which the receiver remembers.
    std::string SourceId;
    // Key of the message text shown after the title: "TranslationMail" or "OriginalMail".
    std::string CaptionKey;
};

// Fills aItem.onlyTranslate from the store and tells whether the entry is to be fetched: it must
// be usable, its uid not stored yet, and for send_type 1 its mail_id must name a local mail.
bool MorvekPrepareEntry(TRcMailIdsItem& aItem, const TMorvekStoreLookup& aStore);

// The files to fetch for a prepared entry, in order: the translation (when mailurl is given),
// then the source (when sourceurl is given and not onlyTranslate). "null" counts as empty.
std::vector<TMorvekFetchStep> MorvekFetchSteps(const TRcMailIdsItem& aItem, const TMorvekStoreLookup& aStore);

// What sendMailInfo carries for one mail.
struct TMorvekSendMailInfo
{
    std::string Subject;
    int SourceLanguage = -1;
    int TargetLanguage = -1;
    std::string AccountEmail;
    std::string FromAddresses; // joined by "; "
    std::string ToAddresses;
    std::string CcAddresses;
    std::string BccAddresses;
    bool MassSend = false;
    std::string MailId;      // the local [Mail] id
    std::string UploadReply; // the JSON text the upload of the raw mail answered
};

enum class TMorvekSendOutcome
{
    Accepted, // "result" 1
    Refused,  // "result" 0: InfoKey names the message text to show
    Failed,   // any other "result"
};

struct TMorvekSendResult
{
    TMorvekSendOutcome Outcome = TMorvekSendOutcome::Failed;
    std::string InfoKey;
};

// The translation service's receive and send actions, for the runables that store and move mails.
// Transport failures raise EHttpError; a reply that is no JSON object raises EMorvekReplyFormatError
// ("服务器返回内容格式错误").
class TMorvekTranslationService
{
public:
    explicit TMorvekTranslationService(TMorvekSettings aSettings) : FClient(std::move(aSettings)) {}

    TMorvekServiceClient& Client() { return FClient; }
    // Ends the request or download in progress and every later one (any thread).
    void Cancel() { FClient.Cancel(); }

    // receiveMailList for an account, its POP3 password sent in the "2" + DES-hex form.
    TMorvekMailList ReceiveMailList(const std::string& aEmail, const std::string& aPop3Password);
    // Fetches a listed mail file into aTarget (see TMorvekServiceClient::Download).
    void DownloadMail(const std::string& aUrl, const std::filesystem::path& aTarget,
                      const TMorvekProgress& aProgress = {});
    // receiveMailReceipt for an entry; a refusal raises EMorvekError with the reply's "info" text.
    void ReceiveMailReceipt(const TRcMailIdsItem& aItem);
    // sendMailInfo for a mail uploaded before.
    TMorvekSendResult SendMailInfo(const TMorvekSendMailInfo& aMail);

    // Entries of a successful list reply's "info"; raises EMorvekReplyFormatError for an entry that is
    // no object or whose send_type or source_language is no integer.
    static TRcPtr<TRcMailIdsList> ParseMailList(const nlohmann::json& aInfo);

    static constexpr const char* ActionReceiveMailList = "mailOprAction!receiveMailList.action";
    static constexpr const char* ActionReceiveMailReceipt = "mailOprAction!receiveMailReceipt.action";
    static constexpr const char* ActionSendMailInfo = "mailOprAction!sendMailInfo.action";

    static constexpr const char* FailedText = "服务器执行失败";

private:
    TMorvekServiceClient FClient;
};
