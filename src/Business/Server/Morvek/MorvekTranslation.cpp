/*
 * Turns the translation service's mail list into entries, decides for each entry which files to
 * fetch, and posts the list, receipt and send actions. ReceiveMailList hands the reply to
 * ParseMailList, whose entries go through MorvekPrepareEntry and then MorvekFetchSteps. That order
 * matters, because the fetch steps depend on onlyTranslate, which the preparation settles from the
 * store. The store is reached through callbacks that may be left empty, and each use tests for
 * that first. A refused list or send comes back as a result value, while a refused receipt is
 * thrown.
 */
#include "Business/Server/Morvek/MorvekTranslation.h"

#include "Core/Des.h"
#include "Core/Log.h"
#include "Platform/TextUtil.h"

#include <fmt/format.h>

#include <climits>

namespace {

// The comparison is exact, so "NULL" or " null" counts as a given value. MorvekFetchSteps
// therefore trims its URLs before it asks.
bool Given(const std::string& aText)
{
    return !aText.empty() && aText != "null";
}

int SmallInteger(const nlohmann::json& aObject, const char* aKey)
{
    // The value is read wide and checked before it is narrowed: 3000000000 fits a long long but
    // not an int, and raises an error naming the key instead of wrapping to a negative number.
    const long long value = MorvekJsonInteger(aObject, aKey, 0);
    if (value < INT_MIN || value > INT_MAX)
        throw EMorvekReplyFormatError(fmt::format("\"{}\" is out of range", aKey));
    return static_cast<int>(value);
}

} // namespace

bool TRcMailIdsItem::IsUsable() const
{
    return Given(mail_id) && Given(mailurl);
}

bool TRcMailIdsItem::NeedsSourceLookup() const
{
    return Given(translate_id);
}

namespace {

} // namespace

bool MorvekPrepareEntry(TRcMailIdsItem& aItem, const TMorvekStoreLookup& aStore)
{
    if (!aItem.IsUsable())
        return false;
    // Without a HasUid callback no mail counts as stored. On this return onlyTranslate keeps the
    // value it had before.
    if (aStore.HasUid && aStore.HasUid(aItem.mail_Uid))
        return false;
    // With translate_id "A7" and no stored mail of that uid the result is false, so the source is
    // fetched as well; once "A7" is stored it is true. An entry without a translate_id gives true
    // without asking the store.
    aItem.onlyTranslate = !aItem.NeedsSourceLookup() || (aStore.HasUid && aStore.HasUid(aItem.translate_id));
    // A translation of a local mail needs that mail to attach to, so without a HasMailId callback
    // an entry with send_type 1 is turned down.
    if (aItem.send_type == 1 && !(aStore.HasMailId && aStore.HasMailId(aItem.mail_id)))
        return false;
    return true;
}

std::vector<TMorvekFetchStep> MorvekFetchSteps(const TRcMailIdsItem& aItem, const TMorvekStoreLookup& aStore)
{
    std::vector<TMorvekFetchStep> steps;
    const std::string mailUrl = textutil::TrimSpace(aItem.mailurl);
    if (Given(mailUrl)) {
        TMorvekFetchStep step;
        step.Url = mailUrl;
        step.SourceLanguage = aItem.source_language;
        step.Uid = aItem.mail_Uid;
        step.CaptionKey = "TranslationMail";
        if (aItem.send_type == 1) {
            step.Kind = 1;
            step.SourceId = aItem.mail_id;
        }
        // onlyTranslate is also true when there is no translate_id at all, so NeedsSourceLookup is
        // asked again: such an entry stays kind 0. With send_type 0 and a stored translate_id "A7"
        // the step becomes kind 3 and SourceId is the local id found for "A7".
        if (aItem.onlyTranslate && aItem.send_type != 1 && aItem.NeedsSourceLookup()) {
            step.Kind = 3;
            step.SourceId = aStore.MailIdOfUid ? aStore.MailIdOfUid(aItem.translate_id) : std::string();
        }
        steps.push_back(std::move(step));
    }
    const std::string sourceUrl = textutil::TrimSpace(aItem.sourceurl);
    if (Given(sourceUrl) && !aItem.onlyTranslate) {
        TMorvekFetchStep step;
        step.Url = sourceUrl;
        // Kind is taken over from send_type, so send_type 2 gives kind 2. The receiver links that
        // kind to the translation stored just before, which is why this step must follow the
        // translation's.
        step.Kind = aItem.send_type;
        step.SourceLanguage = 1;
        step.Uid = aItem.mail_Uid;
        step.SourceId = aItem.mail_id;
        step.CaptionKey = "OriginalMail";
        steps.push_back(std::move(step));
    }
    return steps;
}

TRcPtr<TRcMailIdsList> TMorvekTranslationService::ParseMailList(const nlohmann::json& aInfo)
{
    auto list = MakeRc<TRcMailIdsList>();
    if (!aInfo.is_array())
        throw EMorvekReplyFormatError("the mail list is no list");
    // One malformed entry raises and gives up the whole list, so a caller never sees part of it.
    // Entries that are merely unusable are kept and sorted out by MorvekPrepareEntry.
    for (const nlohmann::json& entry : aInfo) {
        if (!entry.is_object())
            throw EMorvekReplyFormatError("a mail list entry is no object");
        auto item = MakeRc<TRcMailIdsItem>();
        item->mail_id = MorvekJsonText(entry, "mail_id");
        item->mailurl = MorvekJsonText(entry, "mailurl");
        item->mail_Uid = MorvekJsonText(entry, "mail_uid");
        item->send_type = SmallInteger(entry, "send_type");
        item->sourceurl = MorvekJsonText(entry, "sourceurl");
        item->source_language = SmallInteger(entry, "source_language");
        item->translate_id = MorvekJsonText(entry, "translate_id");
        item->title = MorvekJsonText(entry, "title");
        // This value is provisional, as the store is not known here. An entry with a translate_id
        // starts as false until MorvekPrepareEntry has looked it up.
        item->onlyTranslate = !item->NeedsSourceLookup();
        list->Add(item.Get());
    }
    return list;
}

TMorvekMailList TMorvekTranslationService::ReceiveMailList(const std::string& aEmail,
                                                           const std::string& aPop3Password)
{
    // The service fetches the mail itself with this password, so it must be in exactly this form.
    const std::string password = DesEncryptPassword(aPop3Password, FClient.Settings().DesKey);
    const TMorvekReply reply = FClient.Post(ActionReceiveMailList, {
                                                                       {"user_email", aEmail},
                                                                       {"user_password", password},
                                                                       {"start_time", ""},
                                                                       {"end_time", ""},
                                                                   });
    TMorvekMailList result;
    // A refusal is an answer and not an error, so the caller can go on with POP3. Transport and
    // format errors leave this method as exceptions.
    if (reply.Refused()) {
        result.Rejected = true;
        // A service that quotes the password back must not put it into a notice or the log.
        result.RejectKey = MorvekMaskPassword(reply.InfoText(), aPop3Password, password);
        TLog::O(lolInfo, "receiveMailList: the service refuses {} ({})", aEmail, result.RejectKey);
        return result;
    }
    result.Items = ParseMailList(reply.InfoArray());
    TLog::O(lolInfo, "receiveMailList: {} entries for {}", result.Items->Count(), aEmail);
    return result;
}

void TMorvekTranslationService::DownloadMail(const std::string& aUrl, const std::filesystem::path& aTarget,
                                             const TMorvekProgress& aProgress)
{
    FClient.Download(aUrl, aTarget, aProgress);
}

void TMorvekTranslationService::ReceiveMailReceipt(const TRcMailIdsItem& aItem)
{
    const TMorvekReply reply =
        FClient.Post(ActionReceiveMailReceipt, {
                                                   {"mail_id", aItem.mail_id},
                                                   {"send_type", std::to_string(aItem.send_type)},
                                               });
    // The caller gets no result to test, so a refusal has to be thrown; an empty "info" is
    // replaced by FailedText to keep the message from being blank.
    if (reply.Refused()) {
        std::string text = reply.InfoText();
        throw EMorvekError(text.empty() ? std::string(FailedText) : text);
    }
}

TMorvekSendResult TMorvekTranslationService::SendMailInfo(const TMorvekSendMailInfo& aMail)
{
    const TMorvekReply reply =
        FClient.Post(ActionSendMailInfo, {
                                             {"email_title", aMail.Subject, true},
                                             {"source_language", std::to_string(aMail.SourceLanguage), true},
                                             {"target_language", std::to_string(aMail.TargetLanguage), true},
                                             {"client_type", "1", true},
                                             {"user_email", aMail.AccountEmail, true},
                                             {"user_email", aMail.FromAddresses, true},
                                             {"to_email", aMail.ToAddresses, true},
                                             {"cc_email", aMail.CcAddresses, true},
                                             {"bcc_email", aMail.BccAddresses, true},
                                             {"nassoneshow", aMail.MassSend ? "1" : "0", true},
                                             {"message_id", aMail.MailId, true},
                                             {"mail_info", aMail.UploadReply, true},
                                         });
    TMorvekSendResult result;
    // A "result" that yields no integer leaves code empty and ends as Failed, just like a value
    // such as 2. InfoKey is filled for a refusal alone.
    const std::optional<long long> code = reply.ResultInteger();
    if (code && *code == 1)
        result.Outcome = TMorvekSendOutcome::Accepted;
    else if (code && *code == 0) {
        result.Outcome = TMorvekSendOutcome::Refused;
        result.InfoKey = reply.InfoText();
    } else
        result.Outcome = TMorvekSendOutcome::Failed;
    return result;
}
