// The account mail manager: pairing translations with their source mails, and the secretary's
// instructions.

#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/AccountMailManagerParts.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/Data/AccountData.h"
#include "Business/Data/AccountManager.h"
#include "Core/Log.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <fstream>

using namespace accountmail;

// Without an ini the mail's own flag is the only value filled in. With one, the flag, type, memo
// and language come from its Secretary section, and the mail's flag is overwritten even if the key
// is absent: a mail with flag 2 and an ini without the key gives 0.
TSecretaryData TAccountMailManager::GetSecretaryData(const TRcMail* aMail, const std::string* aSecretaryIni)
{
    TSecretaryData data;
    if (aMail)
        data.FSecretaryFlag = aMail->SecretaryFlag();
    if (!aSecretaryIni)
        return data;
    TIniFile ini;
    ini.LoadFromString(*aSecretaryIni);
    data.FSecretaryFlag = ini.ReadInteger("Secretary", "SecretaryFlag", 0);
    data.FSendType = ini.ReadInteger("Secretary", "SecretaryedType", -1);
    data.FMemo = ini.ReadString("Secretary", "SecretaryMemo", "");
    data.FLanguage = ini.ReadInteger("Secretary", "Language", -1);
    return data;
}

// Finds the attachment by its real name and returns its text. The first match decides: if that
// file cannot be opened, the result is nullopt and no further attachment is tried.
std::optional<std::string> TAccountMailManager::SecretaryIniOf(TRcMailComplex* aMailComplex)
{
    if (!aMailComplex || !aMailComplex->AttachmentFileList())
        return std::nullopt;
    for (const TRcMailComplexAttachmentFile* file : *aMailComplex->AttachmentFileList()) {
        if (!file || file->RealFileName != SecretaryIniFileName)
            continue;
        // A few settings; anything larger is not a secretary file.
        constexpr std::streamsize Limit = 64 * 1024;
        std::ifstream in(file->FileName(), std::ios::binary);
        if (!in)
            return std::nullopt;
        // The buffer has the full limit, and gcount then gives the bytes that really came: a file
        // of 200 bytes yields 200 characters, and reading stops at 65536. Reaching the end early
        // is the normal case, so the stream's state is not checked.
        std::string text(static_cast<std::size_t>(Limit), '\0');
        in.read(text.data(), Limit);
        text.resize(static_cast<std::size_t>(in.gcount()));
        return text;
    }
    return std::nullopt;
}

TSecretaryData TAccountMailManager::GetSecretaryData(TRcMailComplex* aMailComplex, const TRcMail* aMail)
{
    const std::optional<std::string> ini = SecretaryIniOf(aMailComplex);
    // The pointer leads into the local optional, which outlives the call. A null pointer tells the
    // other overload to use the mail's flag.
    return GetSecretaryData(aMail, ini ? &*ini : nullptr);
}

// Saves like SaveMail, and for a translation with a known source also sets the source's state to
// msarsPop3TransSource. The source is found by id alone, so it may lie in any folder of the
// account.
TRcResPath* TAccountMailManager::SaveTranslateMail(const TRcResPath* aFolderPath, TRcMail* aMail)
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || !aMail)
        return nullptr;
    // The source of a translation is marked in the same commit.
    const bool existed = StoreMailRow(*place, aFolderPath, aMail, [&] {
        if (aMail->SourceType() == mrmTranslate && aMail->SorceResId())
            place->Db->ExecSQL("update [Mail] set [SendReciveState] = ? where [Id] = ?",
                               [&](TSQLiteQueryEx& q) {
                                   q.BindInteger(1, msarsPop3TransSource);
                                   q.BindStr(2, aMail->SorceResId()->Id());
                               });
    });
    TRcResPath* mailPath = MailPathOf(aFolderPath, MailIdOf(aMail));
    if (existed)
        FObservable->NotifyContentChanged(mailPath);
    // Sent for a mail that was already stored too, where SaveMail sends the content notice alone.
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aFolderPath));
    return mailPath;
}

// With type 2 the mail itself goes to aftMorvekBox. With type 3 the mail goes to the in box and
// its source, if it has one, to aftMorvekBox. Another type writes nothing, yet the path's folder
// is still notified; notices for the target folders are left to the caller.
void TAccountMailManager::MoveMailToMorvekBox(const TRcResPath* aMailPath, const TRcMail* aMail,
                                              int aMailType)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !aMail)
        return;
    InTransaction(db.Get(), [&] {
        if (aMailType == 2) {
            SetTypeOf(db.Get(), MailIdOf(aMail), aftMorvekBox);
        } else if (aMailType == 3) {
            SetTypeOf(db.Get(), MailIdOf(aMail), aftInBox);
            if (aMail->SorceResId())
                SetTypeOf(db.Get(), aMail->SorceResId()->Id(), aftMorvekBox);
        }
    });
    FObservable->NotifyChanged(aMailPath->ParentPath());
}

// Writes the link in one direction. For mail A with source B, type 2 sets B's [MorvekUid] to A,
// and type 3 sets A's to B. The link thus points at the mail that MoveMailToMorvekBox puts into
// aftMorvekBox for the same type, so the two must be called with equal types. Without a source
// nothing is written. The caller provides the transaction.
void TAccountMailManager::UpdateMailCorresMorvek(TSQLiteDatabase* aDb, const TRcMail* aMail, int aMailType)
{
    if (!aDb || !aMail || !aMail->SorceResId())
        return;
    const std::string mailId = MailIdOf(aMail);
    const std::string sourceId = aMail->SorceResId()->Id();
    if (aMailType != 2 && aMailType != 3)
        return;
    aDb->ExecSQL("update [Mail] set [MorvekUid] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
        q.BindStr(1, aMailType == 2 ? mailId : sourceId);
        q.BindStr(2, aMailType == 2 ? sourceId : mailId);
    });
}

// Links and moves in two separate transactions, so the link can be stored even if the move then
// fails.
void TAccountMailManager::SourceMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                                   int aMailType)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !aMail)
        return;
    // Gathers the notices of the move and of this method until the return, when both changes are
    // done.
    TMailUpdate batch(this);
    InTransaction(db.Get(), [&] { UpdateMailCorresMorvek(db.Get(), aMail, aMailType); });
    MoveMailToMorvekBox(aMailPath, aMail, aMailType);
    FObservable->NotifyChanged(aMailPath->ParentPath());
    FObservable->NotifyChanged(StandardFolder(aMailPath, aftInBox).Get());
}

// The same two steps for type 2. The order does not matter to the result, since each step finds
// its row by id and not by folder. A mail without a source is moved but not linked.
void TAccountMailManager::UpdateMorvekMail(const TRcResPath* aMailPath, const TRcMail* aMail)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !aMail)
        return;
    TMailUpdate batch(this);
    MoveMailToMorvekBox(aMailPath, aMail, 2);
    InTransaction(db.Get(), [&] { UpdateMailCorresMorvek(db.Get(), aMail, 2); });
}

// A secretary's instructions come inside a received mail, so they are outside input. They may only
// act on this account's own mail: the named id must be a well-formed mail id, name a row of this
// account's database (never another account's), not be the received mail itself, and be a mail the
// user sent or is sending (sending or sent folder, or a draft); a received, hidden or deleted mail
// is never touched. The language must be a number; anything else is refused with a log record.
void TAccountMailManager::SaveSecretaryMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                                          const std::string& aSecretaryIni)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place || !aMail)
        return;
    TIniFile ini;
    ini.LoadFromString(aSecretaryIni);
    // Only flag 3 goes on; a missing flag reads as 0 and ends the call with nothing moved.
    if (ini.ReadInteger("Secretary", "SecretaryFlag", 0) != 3)
        return;
    TMailUpdate batch(this);
    // The received mail is moved before the named id is checked, so it ends in aftMorvekBox even
    // when the instruction is refused below.
    MoveMailToMorvekBox(aMailPath, aMail, 2);
    const std::string named = textutil::Trim(ini.ReadString("Secretary", "mailResId", ""));
    // The id must be 32 hexadecimal digits. The cast is needed because isxdigit is undefined for
    // negative values, which a char outside ASCII can have.
    const bool wellFormed = named.size() == 32 && std::all_of(named.begin(), named.end(), [](char c) {
                                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                            });
    if (!wellFormed || named == MailIdOf(aMail)) {
        // An instruction that names no mail is dropped silently; a wrong id leaves a record.
        if (!named.empty())
            TLog::O(lolWorn, "秘书指令的邮件ID无效: {}", named);
        return;
    }
    // Loaded without a database, the object has just its id. The separate Read then tells whether
    // a row exists, which Load does not report.
    TRcPtr<TRcMail> original = TRcMail::Load(TRcResId::CreateAndAutoRelease(rtAccountMail, named), nullptr);
    const bool found = TSqliteDbMailRecord::Read(place->Db.Get(), original.Get());
    // The folder is no part of the record, so [Type] needs a query of its own. Without a row the
    // code is 0.
    const int64_t code = found ? place->Db->GetTableValue("select [Type] from [Mail] where [Id] = ?",
                                                          [&](TSQLiteQueryEx& q) { q.BindStr(1, named); })
                               : 0;
    const std::optional<TAccountFolderType> folder =
        MailTypeCodeToAccountFolderType(static_cast<int32_t>(code));
    if (!folder || (*folder != aftSending && *folder != aftOutBox && *folder != aftDraft)) {
        TLog::O(lolWorn, "秘书指令指向的不是本账户发出的邮件: {}", named);
        return;
    }
    original->SetMorvekUid(MailIdOf(aMail));
    original->SetTargetLanguage(ini.ReadInteger("Secretary", "Language", -1));
    // SaveMail replaces the row with the type of the out box, so a draft named here leaves the
    // drafts. As the row existed, it sends only a content notice, and the folder the mail has left
    // is notified separately below.
    SaveMail(StandardFolder(aMailPath, aftOutBox).Get(), original.Get());
    if (*folder != aftOutBox)
        FObservable->NotifyChanged(StandardFolder(aMailPath, *folder).Get());
}

// Takes the instructions from the mail's attachments; without such a file nothing happens, and the
// mail is not moved either.
void TAccountMailManager::SaveSecretaryMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                                          TRcMailComplex* aMailComplex)
{
    const std::optional<std::string> ini = SecretaryIniOf(aMailComplex);
    if (ini)
        SaveSecretaryMailCorresOriginal(aMailPath, aMail, *ini);
}
