#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/MailComplex.h"
#include "Platform/Assertion.h"

#include "Business/Data/AccountData.h"
#include "Business/Data/AccountManager.h"
#include "Core/Log.h"
#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"
#include "ThirdPatch/EMailAddress.h"
#include "ThirdPatch/IdMessage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

struct TAccountMailManager::TPlace
{
    TRcPtr<TSQLiteDatabase> Db;
    TAccountFolderType Folder;
    int32_t Code; // [Type] of the folder
};

namespace {

const char* const MailColumns =
    "[Id], [SorceResId], [SorceType], [SeenFlag], [SourceLanguage], [TargetLanguage], [SendReciveState], "
    "[Uid], "
    "[MessageId], [From], [To], [Subject], [Date], [HasAttachmentFlag], [Size], [MorvekUid], [QunFaFlag], "
    "[References], [ReceiptSend], [MailSummary], [reTranslation], [UserSecretary], [Secretaryer], "
    "[SecretaryFlag], "
    "[SecretaryedType], [SecretaryMemo]";

// One row of MailColumns into a new mail.
TRcPtr<TRcMail> MailFromRow(const TSQLiteRow& aRow)
{
    TRcPtr<TRcMail> mail = TRcMail::Load(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)).Get(), nullptr);
    int c = 1;
    if (!aRow.IsNull(c))
        mail->SetSorceResId(MakeRc<TRcResId>(rtAccountMail, aRow.Text(c)).Get());
    ++c;
    mail->SetSourceType(IntToMailSourceType(aRow.Int64(c++)));
    mail->SetSeenFlag(aRow.Boolean(c++));
    mail->SetSourceLanguage(aRow.Int32(c++));
    mail->SetTargetLanguage(aRow.Int32(c++));
    mail->SetSendReceiveState(IntToMailSendReceiveState(aRow.Int64(c++)));
    mail->SetUid(aRow.Text(c++));
    mail->SetMessageId(aRow.Text(c++));
    mail->SetFrom(aRow.Text(c++));
    mail->SetTto(aRow.Text(c++));
    mail->SetSubject(aRow.Text(c++));
    mail->SetDate(aRow.Double(c++));
    mail->SetHasAttachmentFlag(aRow.Boolean(c++));
    mail->SetSize(aRow.Int32(c++));
    mail->SetMorvekUid(aRow.Text(c++));
    mail->SetQunFaFlag(aRow.Text(c++) == "T");
    mail->SetReferences(aRow.Boolean(c++));
    mail->SetReceiptSend(aRow.Boolean(c++));
    mail->SetMailSummary(aRow.Text(c++));
    mail->SetReTranslation(aRow.Boolean(c++));
    mail->SetUserSecretary(aRow.Boolean(c++));
    mail->SetSecretaryer(aRow.Text(c++));
    mail->SetSecretaryFlag(aRow.Int32(c++));
    mail->SetSecretaryedType(aRow.Int32(c++));
    mail->SetSecretaryMemo(aRow.Text(c++));
    return mail;
}

// "where [Type] = ? and (...)" with the option's texts and its order.
struct TMailQuery
{
    std::string Where;
    std::string Order;
    std::vector<std::string> Patterns;
};

TMailQuery BuildMailQuery(const TGetMailsOpertion* aOpertion)
{
    TMailQuery query;
    query.Where = "where [Type] = ?";
    std::vector<std::string> tests;
    auto add = [&](const std::string& aText, const char* aColumn) {
        if (aText.empty())
            return;
        tests.push_back(fmt::format("{} like ?{}", aColumn, LikeEscapeClause));
        query.Patterns.push_back(LikeContainsPattern(aText));
    };
    add(aOpertion->FSubjectContainText, "[Subject]");
    add(aOpertion->FFromContainText, "[From]");
    add(aOpertion->FToContainText, "[To]");
    if (!tests.empty()) {
        query.Where += " and (";
        for (std::size_t i = 0; i < tests.size(); ++i)
            query.Where += (i ? " or " : "") + tests[i];
        query.Where += ")";
    }
    switch (aOpertion->FSortMode) {
    case gmosmSubject:
        query.Order = "order by [Subject], [Date] desc";
        break;
    case gmosmSize:
        query.Order = "order by [Size], [Date] desc";
        break;
    case gmosmReadedFlag:
        query.Order = "order by [SeenFlag], [Date] desc";
        break;
    case gmosmNoReadedFlag:
        query.Order = "order by [SeenFlag] desc, [Date] desc";
        break;
    default:
        query.Order = "order by [Date] desc";
        break;
    }
    return query;
}

TSQLiteBindProc MailQueryBinds(int32_t aCode, const TMailQuery& aQuery)
{
    return [aCode, &aQuery](TSQLiteQueryEx& q) {
        q.BindInteger(1, aCode);
        int i = 1;
        for (const std::string& pattern : aQuery.Patterns)
            q.BindStr(++i, pattern);
    };
}

// The one address of a list, lower-cased; nothing unless the list holds exactly one.
std::optional<std::string> SingleAddress(const std::string& aList)
{
    TIdEMailAddressList list;
    list.SetEMailAddresses(aList);
    if (list.Count() != 1)
        return std::nullopt;
    return textutil::Lower(textutil::Trim(list[0].Address()));
}

TRcResPath* MailPathOf(const TRcResPath* aFolderPath, const std::string& aMailId)
{
    auto id = MakeRc<TRcResId>(rtAccountMail, aMailId);
    return aFolderPath->Append(id.Get());
}

bool SameAccount(const TRcResPath* a, const TRcResPath* b)
{
    return a && b && a->First() && b->First() && RcObjectEquals(a->First(), b->First());
}

// Fills a list in one step: its storage is sized once for all the items.
template <class T> void FillList(TRcList<T>* aList, const std::vector<TRcPtr<T>>& aItems)
{
    const int start = aList->Count();
    aList->SetCount(start + static_cast<int>(aItems.size()));
    for (std::size_t i = 0; i < aItems.size(); ++i)
        aList->SetItem(start + static_cast<int>(i), aItems[i].Get());
}

std::string MailIdOf(const TRcMail* aMail)
{
    return aMail->ResId()->Id();
}

} // namespace

// --- Manager

TAccountMailManager::TAccountMailManager()
    : FDefaultGetMailsOpertion(MakeRc<TGetMailsOpertion>()), FObservable(MakeRc<TAccountMailObservable>()),
      FNotReadedNewReceiveMailList(MakeRc<TRcResPathList>())
{
}

TAccountMailManager::~TAccountMailManager() = default;

std::optional<TAccountMailManager::TPlace>
TAccountMailManager::FolderPlace(const TRcResPath* aFolderPath) const
{
    if (!IsValidMailFolderPath(aFolderPath))
        return std::nullopt;
    const std::optional<TAccountFolderType> type = AccountFolderTypeByIdText(aFolderPath->At(1)->Id());
    if (!type)
        return std::nullopt;
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aFolderPath);
    if (!db)
        return std::nullopt;
    return TPlace{db, *type, AccountFolderTypeToMailTypeCode(*type)};
}

std::optional<TAccountMailManager::TPlace> TAccountMailManager::MailPlace(const TRcResPath* aMailPath) const
{
    if (!IsValidMailPath(aMailPath))
        return std::nullopt;
    TRcPtr<TRcResPath> folder(aMailPath->ParentPath());
    return FolderPlace(folder.Get());
}

TRcPtr<TRcResPath> TAccountMailManager::StandardFolder(const TRcResPath* aResPath,
                                                       TAccountFolderType aType) const
{
    return AccountFolderManager() ? AccountFolderManager()->GetStandardFolderResPath(aResPath, aType)
                                  : TRcPtr<TRcResPath>(TRcResPath::CreateAndAutoRelease(
                                        {aResPath->First(), AccountFolderResId(aType)}));
}

fs::path TAccountMailManager::MailsPath(const TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath))
        return {};
    return TRcAccountForSqlite::PathByResId(aResPath->First()) / "Mails";
}

// --- Reading

TRcMail* TAccountMailManager::GetMail(const TRcResPath* aMailPath) const
{
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return nullptr;
    TRcPtr<TRcMail> mail = TRcMail::Load(aMailPath->Last(), nullptr);
    if (!TSqliteDbMailRecord::Read(place->Db.Get(), mail.Get()))
        return nullptr;
    return ::AutoRelease(mail.Detach());
}

TRcMail* TAccountMailManager::GetMailForUid(const TRcResPath* aResPath, const std::string& aUid) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return nullptr;
    TRcPtr<TRcMail> found;
    db->ForEachRow(
        fmt::format("select {} from [Mail] where [Uid] = ? limit 1", MailColumns),
        [&](TSQLiteQueryEx& q) { q.BindStr(1, aUid); },
        [&](const TSQLiteRow& aRow) { found = MailFromRow(aRow); });
    return found ? ::AutoRelease(found.Detach()) : nullptr;
}

bool TAccountMailManager::UidExists(const TRcResPath* aResPath, const std::string& aUid) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    return db && db->GetTableValue("select count(0) from [Mail] where [Uid] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aUid); }) > 0;
}

std::unordered_set<std::string> TAccountMailManager::StoredUids(const TRcResPath* aResPath) const
{
    std::unordered_set<std::string> uids;
    if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath))
        for (TSQLiteTable rows = db->GetTable("select [Uid] from [Mail] where [Uid] is not null"); !rows.Eof();
             rows.Next())
            uids.insert(rows.FieldAsString(0));
    return uids;
}

bool TAccountMailManager::CheckSourceMail(const TRcResPath* aResPath, const std::string& aMailId) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    return db && db->GetTableValue("select count(0) from [Mail] where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailId); }) > 0;
}

TRcResIdList* TAccountMailManager::GetMails(const TRcResPath* aFolderPath,
                                            const TGetMailsOpertion* aOpertion) const
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || place->Code == 0)
        return nullptr;
    const TMailQuery query = BuildMailQuery(aOpertion ? aOpertion : FDefaultGetMailsOpertion.Get());
    std::vector<TRcPtr<TRcResId>> found;
    place->Db->ForEachRow(fmt::format("select [Id] from [Mail] {} {}", query.Where, query.Order),
                          MailQueryBinds(place->Code, query), [&](const TSQLiteRow& aRow) {
                              found.push_back(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)));
                          });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    FillList(ids, found);
    return ids;
}

TRcList<TRcMail>* TAccountMailManager::GetMailRecords(const TRcResPath* aFolderPath,
                                                      const TGetMailsOpertion* aOpertion) const
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || place->Code == 0)
        return nullptr;
    const TMailQuery query = BuildMailQuery(aOpertion ? aOpertion : FDefaultGetMailsOpertion.Get());
    std::vector<TRcPtr<TRcMail>> found;
    place->Db->ForEachRow(fmt::format("select {} from [Mail] {} {}", MailColumns, query.Where, query.Order),
                          MailQueryBinds(place->Code, query),
                          [&](const TSQLiteRow& aRow) { found.push_back(MailFromRow(aRow)); });
    auto* mails = ::CreateAndAutoRelease<TRcList<TRcMail>>();
    FillList(mails, found);
    return mails;
}

TRcResIdList* TAccountMailManager::GetAllMails(const TRcResPath* aResPath) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return nullptr;
    std::vector<TRcPtr<TRcResId>> found;
    db->ForEachRow("select [Id] from [Mail]", {}, [&](const TSQLiteRow& aRow) {
        found.push_back(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)));
    });
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    FillList(ids, found);
    return ids;
}

int32_t TAccountMailManager::GetNotReadedMailCount(const TRcResPath* aFolderPath,
                                                   const TGetMailsOpertion* aOpertion) const
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || place->Code == 0)
        return 0;
    const TMailQuery query = BuildMailQuery(aOpertion ? aOpertion : FDefaultGetMailsOpertion.Get());
    return static_cast<int32_t>(place->Db->GetTableValue(
        fmt::format("select count(0) from [Mail] {} and ([SeenFlag] = 0)", query.Where),
        MailQueryBinds(place->Code, query)));
}

TRcResPathList* TAccountMailManager::StateFolderMails(const TRcResPath* aAccountPath,
                                                      TAccountFolderType aFolder,
                                                      TMailSendReceiveStates aStates) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aAccountPath);
    if (!db)
        return nullptr;
    TRcPtr<TRcResPath> folder = StandardFolder(aAccountPath, aFolder);
    auto* paths = ::CreateAndAutoRelease<TRcResPathList>();
    for (int state = 1; state <= 15; ++state) {
        if (!aStates.Contains(static_cast<TMailSendReceiveState>(state)))
            continue;
        db->ForEachRow(
            "select [Id] from [Mail] where [Type] = ? and [SendReciveState] = ? order by [Date] desc",
            [&](TSQLiteQueryEx& q) {
                q.BindInteger(1, AccountFolderTypeToMailTypeCode(aFolder));
                q.BindInteger(2, state);
            },
            [&](const TSQLiteRow& aRow) { paths->Add(MailPathOf(folder.Get(), aRow.Text(0))); });
    }
    return paths;
}

TRcResPathList* TAccountMailManager::GetReceivingFolderMails(const TRcResPath* aAccountPath,
                                                             TMailSendReceiveStates aStates) const
{
    return StateFolderMails(aAccountPath, aftReceiving, aStates);
}

TRcResPathList* TAccountMailManager::GetSendingFolderMails(const TRcResPath* aAccountPath,
                                                           TMailSendReceiveStates aStates) const
{
    return StateFolderMails(aAccountPath, aftSending, aStates);
}

TRcResIdList* TAccountMailManager::GetRelateMailsOfMail(const TRcResPath* aMailPath) const
{
    TRcMail* mail = GetMail(aMailPath);
    if (!mail)
        return nullptr;
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    ids->Add(mail->ResId());
    const std::optional<std::string> from = SingleAddress(mail->From());
    const std::optional<std::string> to = SingleAddress(mail->Tto());
    if (!from || !to)
        return ids;
    std::optional<TPlace> place = MailPlace(aMailPath);
    // The LIKE tests only narrow the rows; the parsed addresses decide.
    const std::string fromPattern = LikeContainsPattern(*from);
    const std::string toPattern = LikeContainsPattern(*to);
    place->Db->ForEachRow(
        fmt::format("select [Id], [From], [To] from [Mail] where [Type] in (?, ?, ?) and [Id] <> ? and "
                    "(([From] like ?{0} and [To] like ?{0}) or ([From] like ?{0} and [To] like ?{0})) "
                    "order by [Date] desc",
                    LikeEscapeClause),
        [&](TSQLiteQueryEx& q) {
            q.BindInteger(1, AccountFolderTypeToMailTypeCode(aftInBox));
            q.BindInteger(2, AccountFolderTypeToMailTypeCode(aftSending));
            q.BindInteger(3, AccountFolderTypeToMailTypeCode(aftOutBox));
            q.BindStr(4, MailIdOf(mail));
            q.BindStr(5, fromPattern);
            q.BindStr(6, toPattern);
            q.BindStr(7, toPattern);
            q.BindStr(8, fromPattern);
        },
        [&](const TSQLiteRow& aRow) {
            const std::optional<std::string> rowFrom = SingleAddress(aRow.Text(1));
            const std::optional<std::string> rowTo = SingleAddress(aRow.Text(2));
            if (!rowFrom || !rowTo)
                return;
            if ((*rowFrom == *from && *rowTo == *to) || (*rowFrom == *to && *rowTo == *from))
                ids->Add(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)).Get());
        });
    return ids;
}

void TAccountMailManager::GetMailContactList(const TRcResPath* aResPath, TRcMailContactList* aList) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db || !aList || !IsValidAccountPath(aResPath))
        return;
    std::vector<TRcPtr<TRcMailContact>> found;
    db->ForEachRow("select [From], [To] from [Mail]", {}, [&](const TSQLiteRow& aRow) {
        for (int col = 0; col < 2; ++col) {
            TIdEMailAddressList list;
            list.SetEMailAddresses(aRow.Text(col));
            for (std::size_t i = 0; i < list.Count(); ++i)
                found.push_back(MakeRc<TRcMailContact>(list[i].Name(), list[i].Address()));
        }
    });
    FillList(aList, found);
}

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
    return GetSecretaryData(aMail, ini ? &*ini : nullptr);
}

TRcMailComplex* TAccountMailManager::LoadMailComplex(const TRcResPath* aMailPath) const
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db)
        return nullptr;
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    TRcPtr<TRcMailComplex> complex =
        TSqliteDbMail::LoadMailComplex(fetch.Get(), MailsPath(aMailPath).string(), aMailPath->Last()->Id());
    return complex ? ::AutoRelease(complex.Detach()) : nullptr;
}

int TAccountMailManager::NotReadedFlagNewMailCount() const
{
    std::lock_guard<std::mutex> lock(FNotReadedLock);
    return FNotReadedNewReceiveMailList->Count();
}

// --- Writing

std::vector<std::pair<std::string, std::string>> MailContactsOf(const TRcMail* aMail)
{
    std::vector<std::pair<std::string, std::string>> contacts;
    if (!aMail)
        return contacts;
    const std::string* text = nullptr;
    switch (aMail->SendReceiveState()) {
    case msarsPop3NotTranslate:
    case msarsPop3FromMorvek:
        text = &aMail->From();
        break;
    case msarsSendToSmtp:
    case msarsSendToMorvek:
        text = &aMail->Tto();
        break;
    default:
        return contacts;
    }
    TIdEMailAddressList list;
    list.SetEMailAddresses(*text);
    for (std::size_t i = 0; i < list.Count(); ++i)
        contacts.emplace_back(list[i].Name(), list[i].Address());
    return contacts;
}

void TAccountMailManager::SaveMailContacts(const TRcResPath* aFolderPath, const TRcMail* aMail)
{
    TAccountAddressBookManager* book = AccountAddressBookManager();
    if (!book)
        return;
    const auto contacts = MailContactsOf(aMail);
    if (contacts.empty())
        return;
    // Each card is its own savepoint: a card that cannot be stored is rolled back alone and never
    // costs the mail its row.
    try {
        book->SaveMailContacts(aFolderPath, contacts);
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "保存邮件联系人失败: {}", e.what());
    }
}

TRcResPath* TAccountMailManager::SaveMail(const TRcResPath* aFolderPath, TRcMail* aMail)
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || !aMail)
        return nullptr;
    const std::string id = MailIdOf(aMail);
    bool existed = false;
    {
        // The address book's notices wait until the mail's transaction is over.
        std::optional<TUpdateGuard<TAccountAddressBookManager>> contactBatch;
        if (AccountAddressBookManager())
            contactBatch.emplace(AccountAddressBookManager());
        // One commit for the row and the new contacts.
        InTransaction(place->Db.Get(), [&] {
            existed = place->Db->GetTableValue("select count(0) from [Mail] where [Id] = ?",
                                               [&](TSQLiteQueryEx& q) { q.BindStr(1, id); }) > 0;
            TSqliteDbMailRecord::Save(place->Db.Get(), aMail, place->Folder);
            SaveMailContacts(aFolderPath, aMail);
        });
    }
    TRcResPath* mailPath = MailPathOf(aFolderPath, id);
    if (existed)
        FObservable->NotifyContentChanged(mailPath);
    else
        FObservable->NotifyChanged(const_cast<TRcResPath*>(aFolderPath));
    return mailPath;
}

bool TAccountMailManager::SaveMailChanges(const TRcResPath* aMailPath, TRcMail* aMail)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place || !aMail || MailIdOf(aMail) != aMailPath->Last()->Id())
        return false;
    TRcPtr<TRcResPath> folder(aMailPath->ParentPath());
    std::optional<std::vector<std::string>> changed;
    {
        std::optional<TUpdateGuard<TAccountAddressBookManager>> contactBatch;
        if (AccountAddressBookManager())
            contactBatch.emplace(AccountAddressBookManager());
        InTransaction(place->Db.Get(), [&] {
            changed = TSqliteDbMailRecord::SaveChanges(place->Db.Get(), aMail);
            if (changed)
                SaveMailContacts(folder.Get(), aMail);
        });
    }
    if (!changed)
        return false;
    if (!changed->empty())
        FObservable->NotifyContentChanged(MailPathOf(folder.Get(), MailIdOf(aMail)));
    return true;
}

TRcResPath* TAccountMailManager::SaveTranslateMail(const TRcResPath* aFolderPath, TRcMail* aMail)
{
    std::optional<TPlace> place = FolderPlace(aFolderPath);
    if (!place || !aMail)
        return nullptr;
    const std::string id = MailIdOf(aMail);
    bool existed = false;
    {
        std::optional<TUpdateGuard<TAccountAddressBookManager>> contactBatch;
        if (AccountAddressBookManager())
            contactBatch.emplace(AccountAddressBookManager());
        InTransaction(place->Db.Get(), [&] {
            existed = place->Db->GetTableValue("select count(0) from [Mail] where [Id] = ?",
                                               [&](TSQLiteQueryEx& q) { q.BindStr(1, id); }) > 0;
            TSqliteDbMailRecord::Save(place->Db.Get(), aMail, place->Folder);
            if (aMail->SourceType() == mrmTranslate && aMail->SorceResId())
                place->Db->ExecSQL("update [Mail] set [SendReciveState] = ? where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) {
                                       q.BindInteger(1, msarsPop3TransSource);
                                       q.BindStr(2, aMail->SorceResId()->Id());
                                   });
            SaveMailContacts(aFolderPath, aMail);
        });
    }
    TRcResPath* mailPath = MailPathOf(aFolderPath, id);
    if (existed)
        FObservable->NotifyContentChanged(mailPath);
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aFolderPath));
    return mailPath;
}

void TAccountMailManager::SetTypeOf(TSQLiteDatabase* aDb, const std::string& aMailId,
                                    TAccountFolderType aFolder)
{
    aDb->ExecSQL("update [Mail] set [Type] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
        q.BindInteger(1, AccountFolderTypeToMailTypeCode(aFolder));
        q.BindStr(2, aMailId);
    });
}

bool TAccountMailManager::MoveMail(const TRcResPath* aMailPath, const TRcResPath* aNewFolderPath,
                                   TMailSendReceiveState aNewReceiveSendState)
{
    CheckMailPath(aMailPath);
    CheckMailFolderPath(aNewFolderPath);
    if (!SameAccount(aMailPath, aNewFolderPath))
        return false;
    std::optional<TPlace> from = MailPlace(aMailPath);
    std::optional<TPlace> to = FolderPlace(aNewFolderPath);
    if (!from || !to || to->Code == 0)
        return false;
    InTransaction(to->Db.Get(), [&] {
        to->Db->ExecSQL("update [Mail] set [Type] = ?, [SendReciveState] = ? where [Id] = ?",
                        [&](TSQLiteQueryEx& q) {
                            q.BindInteger(1, to->Code);
                            q.BindInteger(2, MailSendReceiveStateToInt(aNewReceiveSendState));
                            q.BindStr(3, aMailPath->Last()->Id());
                        });
    });
    FObservable->NotifyChanged(aMailPath->ParentPath());
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aNewFolderPath));
    return true;
}

bool TAccountMailManager::MoveMails(const TRcResPathList* aMailPaths, const TRcResPath* aNewFolderPath,
                                    TRcResPathList* aNewMailPaths)
{
    if (!aMailPaths || aMailPaths->IsEmpty())
        return false;
    const TRcResPath* first = aMailPaths->First();
    CheckMailPath(first);
    CheckMailFolderPath(aNewFolderPath);
    if (!SameAccount(first, aNewFolderPath))
        return false;
    std::optional<TPlace> to = FolderPlace(aNewFolderPath);
    if (!to || to->Code == 0 || !MailPlace(first))
        return false;
    TRcPtr<TRcResPath> oldFolder(first->ParentPath());
    try {
        InTransaction(to->Db.Get(), [&] {
            for (const TRcResPath* path : *aMailPaths) {
                if (!IsValidMailPath(path) || !SameAccount(path, aNewFolderPath))
                    continue;
                to->Db->ExecSQL("update [Mail] set [Type] = ?, [SendReciveState] = ? where [Id] = ?",
                                [&](TSQLiteQueryEx& q) {
                                    q.BindInteger(1, to->Code);
                                    q.BindInteger(2, msarsNoneUser);
                                    q.BindStr(3, path->Last()->Id());
                                });
                if (aNewMailPaths)
                    aNewMailPaths->Add(aNewFolderPath->Append(path->Last()));
            }
        });
    } catch (...) {
        if (aNewMailPaths)
            aNewMailPaths->Clear();
        throw;
    }
    FObservable->NotifyChanged(oldFolder.Get());
    FObservable->NotifyChanged(const_cast<TRcResPath*>(aNewFolderPath));
    return true;
}

void TAccountMailManager::MoveMailToInBox(const TRcResPath* aMailPath, const TRcMail* aMail)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !aMail)
        return;
    InTransaction(db.Get(), [&] { SetTypeOf(db.Get(), MailIdOf(aMail), aftInBox); });
    FObservable->NotifyChanged(aMailPath->ParentPath());
    FObservable->NotifyChanged(StandardFolder(aMailPath, aftInBox).Get());
}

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

void TAccountMailManager::SourceMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                                   int aMailType)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !aMail)
        return;
    TMailUpdate batch(this);
    InTransaction(db.Get(), [&] { UpdateMailCorresMorvek(db.Get(), aMail, aMailType); });
    MoveMailToMorvekBox(aMailPath, aMail, aMailType);
    FObservable->NotifyChanged(aMailPath->ParentPath());
    FObservable->NotifyChanged(StandardFolder(aMailPath, aftInBox).Get());
}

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
    if (ini.ReadInteger("Secretary", "SecretaryFlag", 0) != 3)
        return;
    TMailUpdate batch(this);
    MoveMailToMorvekBox(aMailPath, aMail, 2);
    const std::string named = textutil::Trim(ini.ReadString("Secretary", "mailResId", ""));
    const bool wellFormed = named.size() == 32 && std::all_of(named.begin(), named.end(), [](char c) {
                                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                            });
    if (!wellFormed || named == MailIdOf(aMail)) {
        if (!named.empty())
            TLog::O(lolWorn, "秘书指令的邮件ID无效: {}", named);
        return;
    }
    TRcPtr<TRcMail> original = TRcMail::Load(TRcResId::CreateAndAutoRelease(rtAccountMail, named), nullptr);
    const bool found = TSqliteDbMailRecord::Read(place->Db.Get(), original.Get());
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
    SaveMail(StandardFolder(aMailPath, aftOutBox).Get(), original.Get());
    if (*folder != aftOutBox)
        FObservable->NotifyChanged(StandardFolder(aMailPath, *folder).Get());
}

void TAccountMailManager::SaveSecretaryMailCorresOriginal(const TRcResPath* aMailPath, const TRcMail* aMail,
                                                          TRcMailComplex* aMailComplex)
{
    const std::optional<std::string> ini = SecretaryIniOf(aMailComplex);
    if (ini)
        SaveSecretaryMailCorresOriginal(aMailPath, aMail, *ini);
}

TSqliteDbMail::TStoredFiles TAccountMailManager::StoreMailComplexFiles(const TRcResPath* aMailPath,
                                                                      TRcMailComplex* aMailComplex, bool aTakeFiles)
{
    QuendleAssert(aMailComplex != nullptr, __FILE__, __LINE__);
    CheckMailPath(aMailPath);
    return TSqliteDbMail::StoreMailComplexFiles(MailsPath(aMailPath).string(), aMailComplex, aTakeFiles);
}

void TAccountMailManager::SaveMailComplexRows(const TRcResPath* aMailPath, TSqliteDbMail::TStoredFiles& aFiles)
{
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db) {
        aFiles.Drop();
        return;
    }
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    TSqliteDbMail::SaveMailComplexRows(fetch.Get(), aFiles, aMailPath->Last()->Id());
}

void TAccountMailManager::SaveMailComplex(const TRcResPath* aMailPath, TRcMailComplex* aMailComplex, bool aTakeFiles)
{
    QuendleAssert(aMailComplex != nullptr, __FILE__, __LINE__);
    CheckMailPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db)
        return;
    const fs::path mails = MailsPath(aMailPath);
    fs::create_directories(mails);
    auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
    TMailsSave saving(this, aMailPath->First()->Id());
    TSqliteDbMail::SaveMailComplex(fetch.Get(), mails.string(), aMailComplex, aMailPath->Last()->Id(), aTakeFiles);
}

TAccountMailManager::TMailsUsers& TAccountMailManager::MailsUsersOf(std::unique_lock<std::mutex>& aLock,
                                                                    const std::string& aAccountId)
{
    TMailsUsers& users = FMailsUsers[aAccountId]; // nodes stay where they are when the map grows
    FMailsUsersChanged.wait(aLock, [&] { return !users.Sweeping; });
    return users;
}

TAccountMailManager::TMailsSave::TMailsSave(TAccountMailManager* aManager, std::string aAccountId)
    : FManager(aManager), FAccountId(std::move(aAccountId))
{
    std::unique_lock<std::mutex> lock(FManager->FMailsUsersLock);
    ++FManager->MailsUsersOf(lock, FAccountId).Savers;
}

TAccountMailManager::TMailsSave::~TMailsSave()
{
    std::lock_guard<std::mutex> lock(FManager->FMailsUsersLock);
    --FManager->FMailsUsers[FAccountId].Savers;
    FManager->FMailsUsersChanged.notify_all();
}

TReceivingAccount TAccountMailManager::OpenForReceiving(const TRcResPath* aResPath)
{
    if (!IsValidAccountRootedPath(aResPath))
        return TReceivingAccount(nullptr, {});
    const std::string accountId = aResPath->First()->Id();
    std::unique_lock<std::mutex> lock(FMailsUsersLock);
    TMailsUsers& users = MailsUsersOf(lock, accountId);
    const bool alone = users.Receives == 0 && users.Savers == 0;
    ++users.Receives;
    TReceivingAccount receiving(this, accountId);
    if (!alone)
        return receiving;
    users.Sweeping = true;
    lock.unlock();
    try {
        if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath)) {
            auto fetch = MakeRc<TRcSimpleFetchDb>(db.Get());
            TSqliteDbMail::SweepOrphanFiles(fetch.Get(), MailsPath(aResPath).string());
        }
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "清理无主的邮件文件失败: {}", e.what());
    }
    lock.lock();
    users.Sweeping = false;
    FMailsUsersChanged.notify_all();
    return receiving;
}

void TAccountMailManager::CloseReceiving(const std::string& aAccountId)
{
    std::lock_guard<std::mutex> lock(FMailsUsersLock);
    --FMailsUsers[aAccountId].Receives;
    FMailsUsersChanged.notify_all();
}

TReceivingAccount::~TReceivingAccount()
{
    if (FManager)
        FManager->CloseReceiving(FAccountId);
}

void TAccountMailManager::UpdateMailByMailComplex(TRcMail* aMail, TRcMailComplex* aMailComplex)
{
    if (!aMail || !aMailComplex)
        return;
    TIdMessage& header = aMailComplex->MessageHeader();
    aMail->SetMessageId(header.MsgId());
    aMail->SetFrom(header.FromList.EMailAddresses());
    aMail->SetTto(header.Recipients.EMailAddresses());
    aMail->SetSubject(header.Subject);
    aMail->SetDate(header.Date);
    aMail->SetHasAttachmentFlag(aMailComplex->AttachmentFileList() &&
                                aMailComplex->AttachmentFileList()->Count() > 0);
    const int64_t size = aMailComplex->Raw() ? aMailComplex->Raw()->Size() : -1;
    aMail->SetSize(static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)));
    const TSecretaryData secretary = GetSecretaryData(aMailComplex, aMail);
    aMail->SetSecretaryFlag(secretary.FSecretaryFlag);
    aMail->SetSecretaryedType(secretary.FSendType);
    aMail->SetSecretaryMemo(secretary.FMemo);
    aMail->SetTargetLanguage(secretary.FLanguage);
}

TRcResPath* TAccountMailManager::ImportMailFromFile(const TRcResPath* aFolderPath, const fs::path& aFileName)
{
    std::error_code ec;
    if (!fs::is_regular_file(aFileName, ec) || !FolderPlace(aFolderPath))
        return nullptr;
    TRcPtr<TRcMailComplex> complex = MakeRc<TRcMailComplex>();
    complex->Raw()->SetFileName(aFileName.string());
    complex->Raw()->SetValid(true);
    complex->BuildOther();
    TRcPtr<TRcMail> mail = CreateMail();
    TRcPtr<TRcResPath> mailPath(aFolderPath->Append(mail->ResId()));
    SaveMailComplex(mailPath.Get(), complex.Get());
    UpdateMailByMailComplex(mail.Get(), complex.Get());
    mail->SetSourceLanguage(9997);
    mail->SetTargetLanguage(9997);
    mail->SetSendReceiveState(msarsNoneUser);
    return SaveMail(aFolderPath, mail.Get());
}

void TAccountMailManager::DeleteMail(const TRcResPath* aMailPath)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    const std::string id = aMailPath->Last()->Id();
    const int32_t trashCode = AccountFolderTypeToMailTypeCode(aftThrashBag);
    bool purge = false;
    bool changed = false;
    InTransaction(place->Db.Get(), [&] {
        // The row decides, not the path: a stale path cannot delete a mail twice over.
        TSQLiteTable row = place->Db->GetTable("select [Type] from [Mail] where [Id] = ?",
                                               [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
        if (row.Count() == 0 || row.FieldAsInteger(0) == 0)
            return;
        changed = true;
        purge = row.FieldAsInteger(0) == trashCode;
        place->Db->ExecSQL("update [Mail] set [Type] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
            q.BindInteger(1, purge ? 0 : trashCode);
            q.BindStr(2, id);
        });
    });
    if (purge) {
        InTransaction(place->Db.Get(), [&] {
            if (place->Db->TableExists("MailComplexFile"))
                place->Db->ExecSQL("update [MailComplexFile] set [Deleted] = 1 where [ComplexId] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
            if (place->Db->TableExists("MailComplex"))
                place->Db->ExecSQL("update [MailComplex] set [Deleted] = 1 where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
        });
        DeleteMailComplex(aMailPath);
    }
    if (!changed)
        return;
    FObservable->NotifyChanged(aMailPath->ParentPath());
    if (place->Folder != aftThrashBag)
        FObservable->NotifyChanged(StandardFolder(aMailPath, aftThrashBag).Get());
}

void TAccountMailManager::DirectDeleteMail(const TRcResPath* aMailPath)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    InTransaction(place->Db.Get(), [&] {
        place->Db->ExecSQL("update [Mail] set [Type] = 0 where [Id] = ?",
                           [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailPath->Last()->Id()); });
    });
    FObservable->NotifyChanged(aMailPath->ParentPath());
    if (place->Folder != aftThrashBag)
        FObservable->NotifyChanged(StandardFolder(aMailPath, aftThrashBag).Get());
}

void TAccountMailManager::DeleteMailComplex(const TRcResPath* aMailPath)
{
    CheckAccountRootedPath(aMailPath);
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aMailPath);
    if (!db || !db->TableExists("MailComplexFile"))
        return;
    // Rows first: once they are gone nothing refers to the files, so a failure between the two
    // steps leaves at worst an unreferenced file, never a row whose file is missing.
    std::vector<std::string> fileIds;
    try {
        InTransaction(db.Get(), [&] {
            db->ForEachRow("select [Id] from [MailComplexFile] where [Deleted] <> 0", {},
                           [&](const TSQLiteRow& aRow) { fileIds.push_back(aRow.Text(0)); });
            db->ExecSQL("delete from [MailComplexFile] where [Deleted] <> 0");
            if (db->TableExists("MailComplex"))
                db->ExecSQL("delete from [MailComplex] where [Deleted] <> 0");
        });
    } catch (const std::exception& e) {
        TLog::O(lolWorn, "清理已删除的邮件文件失败: {}", e.what());
        return;
    }
    const fs::path mails = MailsPath(aMailPath);
    for (const std::string& fileId : fileIds) {
        const fs::path name = fs::path(fileId).filename();
        if (name.empty() || name == "." || name == "..")
            continue;
        std::error_code ec;
        fs::remove(mails / (name.string() + ".mcf"), ec);
        fs::remove(mails / (name.string() + ".mcfz"), ec);
    }
}

void TAccountMailManager::SetMailReadedFlag(const TRcResPath* aMailPath, bool aReadedFlag)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    bool changed = false;
    try {
        // The read and the write are one transaction, so a flag set on another thread meanwhile
        // is not overwritten from a stale read.
        InTransaction(place->Db.Get(), [&] {
            TSQLiteTable row =
                place->Db->GetTable("select [SeenFlag] from [Mail] where [Id] = ?",
                                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailPath->Last()->Id()); });
            if (row.Count() == 0 || (row.FieldAsInt64(0) != 0) == aReadedFlag)
                return;
            place->Db->ExecSQL("update [Mail] set [SeenFlag] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
                q.BindInteger(1, aReadedFlag ? 1 : 0);
                q.BindStr(2, aMailPath->Last()->Id());
            });
            changed = true;
        });
    } catch (const std::exception& e) {
        TLog::O(lolError, "设置邮件已读标志失败: {}", e.what());
        return;
    }
    if (!changed)
        return;
    RemoveNotReadedFlagNewMail(aMailPath);
    FObservable->NotifyReadedFlagChanged(const_cast<TRcResPath*>(aMailPath));
}

void TAccountMailManager::SetMailReceiptFlag(const TRcResPath* aMailPath, bool aReceiptFlag)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    try {
        InTransaction(place->Db.Get(), [&] {
            place->Db->ExecSQL("update [Mail] set [ReceiptSend] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
                q.BindInteger(1, aReceiptFlag ? 1 : 0);
                q.BindStr(2, aMailPath->Last()->Id());
            });
        });
    } catch (const std::exception& e) {
        TLog::O(lolError, "设置邮件回执标志失败: {}", e.what());
        return;
    }
    FObservable->NotifyReadedFlagChanged(const_cast<TRcResPath*>(aMailPath));
}

void TAccountMailManager::SetMailReTranslation(const TRcResPath* aMailPath)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    try {
        InTransaction(place->Db.Get(), [&] {
            place->Db->ExecSQL("update [Mail] set [reTranslation] = 1 where [Id] = ?",
                               [&](TSQLiteQueryEx& q) { q.BindStr(1, aMailPath->Last()->Id()); });
        });
    } catch (const std::exception& e) {
        TLog::O(lolError, "设置邮件重新翻译失败: {}", e.what());
        return;
    }
    FObservable->NotifyReTranslationChanged(const_cast<TRcResPath*>(aMailPath));
}

void TAccountMailManager::SetMailSendReceiveState(const TRcResPath* aMailPath, TMailSendReceiveState aState)
{
    CheckMailPath(aMailPath);
    std::optional<TPlace> place = MailPlace(aMailPath);
    if (!place)
        return;
    InTransaction(place->Db.Get(), [&] {
        place->Db->ExecSQL("update [Mail] set [SendReciveState] = ? where [Id] = ?", [&](TSQLiteQueryEx& q) {
            q.BindInteger(1, MailSendReceiveStateToInt(aState));
            q.BindStr(2, aMailPath->Last()->Id());
        });
    });
}

void TAccountMailManager::SetMailReferences(const TRcResPath* aResPath, const std::string& aMsgUid)
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return;
    InTransaction(db.Get(), [&] {
        db->ExecSQL("update [Mail] set [References] = 1 where [MessageId] = ?",
                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aMsgUid); });
    });
}

void TAccountMailManager::AddNotReadedFlagNewMail(const TRcResPathList* aMailPaths)
{
    if (!aMailPaths)
        return;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(FNotReadedLock);
        const int before = FNotReadedNewReceiveMailList->Count();
        for (TRcResPath* path : *aMailPaths)
            if (path && !FNotReadedNewReceiveMailList->Contains(path))
                FNotReadedNewReceiveMailList->Add(path);
        changed = FNotReadedNewReceiveMailList->Count() != before;
    }
    if (changed)
        FObservable->NotifyNotReadedNewReceiveMailListChanged();
}

void TAccountMailManager::RemoveNotReadedFlagNewMail(const TRcResPath* aMailPath)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(FNotReadedLock);
        changed = FNotReadedNewReceiveMailList->Remove(aMailPath) >= 0;
    }
    if (changed)
        FObservable->NotifyNotReadedNewReceiveMailListChanged();
}

// --- Header cache

void TAccountMailManager::CreateMailHeaderTabel(const TRcResPath* aResPath)
{
    if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath))
        TSqliteDbMailHeader::CreateTable(db.Get());
}

void TAccountMailManager::ReplaceMailHeader(const TRcResPath* aResPath, const std::string& aUid, double aData,
                                            const std::string& aFromAddress, const std::string& aSubject)
{
    if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath))
        TSqliteDbMailHeader::Replace(db.Get(), TMailHeaderRow{aUid, aData, aFromAddress, aSubject});
}

void TAccountMailManager::ReplaceMailHeaders(const TRcResPath* aResPath,
                                             const std::vector<TMailHeaderRow>& aRows)
{
    if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath))
        InTransaction(db.Get(), [&] {
            for (const TMailHeaderRow& row : aRows)
                TSqliteDbMailHeader::Replace(db.Get(), row);
        });
}

std::vector<TMailHeaderRow> TAccountMailManager::MailHeaders(const TRcResPath* aResPath) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    return db ? TSqliteDbMailHeader::All(db.Get()) : std::vector<TMailHeaderRow>();
}

std::optional<TMailHeaderRow> TAccountMailManager::FindMailHeader(const TRcResPath* aResPath,
                                                                  const std::string& aUid) const
{
    TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath);
    if (!db)
        return std::nullopt;
    return TSqliteDbMailHeader::Find(db.Get(), aUid);
}

bool TAccountMailManager::CheckMailHeaderByUid(const TRcResPath* aResPath, TIdMessage* aMsg,
                                               const std::string& aUid)
{
    std::optional<TMailHeaderRow> row = FindMailHeader(aResPath, aUid);
    if (!row || !aMsg)
        return false;
    aMsg->Clear();
    aMsg->UID = row->Uid;
    aMsg->Date = row->Data;
    aMsg->From().SetAddress(row->FromAddress);
    aMsg->Subject = row->Subject;
    return true;
}
