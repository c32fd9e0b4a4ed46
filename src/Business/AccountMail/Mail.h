#pragma once

#include "Business/AccountMail/MailStates.h"
#include "Business/Data/AccountFolder.h"
#include "Business/Data/BusinessEntity.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"
#include "Core/SqliteDb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One stored mail: a row of [Mail] in the account's database while it is in memory. Its files are
// kept apart under the same id.
// The plain constructors Create and CreateAndAutoRelease are refused ("不允许 Create").
class TRcMail : public TRcEntity<TRcMail>
{
public:
    // A new mail with a fresh rtAccountMail id; everything else empty, zero or false. Only the
    // account mail manager makes new mails.
    static TRcPtr<TRcMail> CreateEmpty();
    // The row of this id from an open account database; with no database, or no such row, the
    // empty values. A nil id raises "账户邮件资源ID为空".
    static TRcPtr<TRcMail> Load(const TRcResId* aResId, TSQLiteDatabase* aDb);
    static TRcMail* LoadAndAutoRelease(const TRcResId* aResId, TSQLiteDatabase* aDb);

    TRcResId* ResId() const { return FResId.Get(); }
    TRcResId* SorceResId() const { return FSorceResId.Get(); }
    void SetSorceResId(TRcResId* aValue) { FSorceResId = TRcPtr<TRcResId>(aValue); }
    TMailSourceType SourceType() const { return FSourceType; }
    void SetSourceType(TMailSourceType aValue) { FSourceType = aValue; }
    bool SeenFlag() const { return FSeenFlag; }
    void SetSeenFlag(bool aValue) { FSeenFlag = aValue; }
    int32_t SourceLanguage() const { return FSourceLanguage; }
    void SetSourceLanguage(int32_t aValue) { FSourceLanguage = aValue; }
    int32_t TargetLanguage() const { return FTargetLanguage; }
    void SetTargetLanguage(int32_t aValue) { FTargetLanguage = aValue; }
    TMailSendReceiveState SendReceiveState() const { return FSendReceiveState; }
    void SetSendReceiveState(TMailSendReceiveState aValue) { FSendReceiveState = aValue; }
    const std::string& Uid() const { return FUid; }
    void SetUid(const std::string& aValue) { FUid = aValue; }
    const std::string& MessageId() const { return FMessageId; }
    void SetMessageId(const std::string& aValue) { FMessageId = aValue; }
    const std::string& Subject() const { return FSubject; }
    void SetSubject(const std::string& aValue) { FSubject = aValue; }
    const std::string& From() const { return FFrom; }
    void SetFrom(const std::string& aValue) { FFrom = aValue; }
    const std::string& Tto() const { return FTo; }
    void SetTto(const std::string& aValue) { FTo = aValue; }
    // The stored date form: days since 1899-12-30, the fraction the time of day.
    double Date() const { return FDate; }
    void SetDate(double aValue) { FDate = aValue; }
    bool HasAttachmentFlag() const { return FHasAttachmentFlag; }
    void SetHasAttachmentFlag(bool aValue) { FHasAttachmentFlag = aValue; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t aValue) { FSize = aValue; }
    const std::string& MorvekUid() const { return FMorvekUid; }
    void SetMorvekUid(const std::string& aValue) { FMorvekUid = aValue; }
    bool QunFaFlag() const { return FQunFaFlag; }
    void SetQunFaFlag(bool aValue) { FQunFaFlag = aValue; }
    bool References() const { return FReferences; }
    void SetReferences(bool aValue) { FReferences = aValue; }
    bool ReceiptSend() const { return FReceiptSend; }
    void SetReceiptSend(bool aValue) { FReceiptSend = aValue; }
    const std::string& MailSummary() const { return FMailSummary; }
    void SetMailSummary(const std::string& aValue) { FMailSummary = aValue; }
    bool ReTranslation() const { return FReTranslation; }
    void SetReTranslation(bool aValue) { FReTranslation = aValue; }
    bool UserSecretary() const { return FUserSecretary; }
    void SetUserSecretary(bool aValue) { FUserSecretary = aValue; }
    const std::string& Secretaryer() const { return FSecretaryer; }
    void SetSecretaryer(const std::string& aValue) { FSecretaryer = aValue; }
    int32_t SecretaryFlag() const { return FSecretaryFlag; }
    void SetSecretaryFlag(int32_t aValue) { FSecretaryFlag = aValue; }
    int32_t SecretaryedType() const { return FSecretaryedType; }
    void SetSecretaryedType(int32_t aValue) { FSecretaryedType = aValue; }
    const std::string& SecretaryMemo() const { return FSecretaryMemo; }
    void SetSecretaryMemo(const std::string& aValue) { FSecretaryMemo = aValue; }

    // The subject, else "<id: %s>".
    std::string ToString() const override;

protected:
    explicit TRcMail(TRcPtr<TRcResId> aResId);
    ~TRcMail() override;

private:
    friend class TSqliteDbMailRecord;

    TRcPtr<TRcResId> FResId;
    TRcPtr<TRcResId> FSorceResId;
    TMailSourceType FSourceType = mrmNone;
    bool FSeenFlag = false;
    int32_t FSourceLanguage = 0;
    int32_t FTargetLanguage = 0;
    TMailSendReceiveState FSendReceiveState = msarsNoneUser;
    std::string FUid;
    std::string FMessageId;
    std::string FSubject;
    std::string FFrom;
    std::string FTo;
    double FDate = 0;
    bool FHasAttachmentFlag = false;
    int32_t FSize = 0;
    std::string FMorvekUid;
    bool FQunFaFlag = false;
    bool FReferences = false;
    bool FReceiptSend = false;
    std::string FMailSummary;
    bool FReTranslation = false;
    bool FUserSecretary = false;
    std::string FSecretaryer;
    int32_t FSecretaryFlag = 0;
    int32_t FSecretaryedType = 0;
    std::string FSecretaryMemo;
};

// The [Mail] rows. Statements are fixed texts; every value is bound.
class TSqliteDbMailRecord
{
public:
    TSqliteDbMailRecord() = delete;

    // Replaces the row of the mail, filed in aFolder ([Type] comes from the folder, not from the
    // record). [References] is not written, so it goes back to NULL.
    static void Save(TSQLiteDatabase* aDb, const TRcMail* aMail, TAccountFolderType aFolder);
    // Fills the record from its row; false (the record unchanged) when there is none.
    static bool Read(TSQLiteDatabase* aDb, TRcMail* aMail);
    // Writes, of the columns Save writes, those whose value differs from the row's; [Type] and
    // [References] stay. Every rewritten column costs the pages of its index, and a replace
    // rewrites the row in every index. The names of the columns written; empty for an unchanged
    // record, nullopt when the mail has no row.
    static std::optional<std::vector<std::string>> SaveChanges(TSQLiteDatabase* aDb, const TRcMail* aMail);

    // "[Id], ..." : the columns of a row that FromRow reads, for a select of whole records.
    static const std::string& SelectColumns();
    // A new record from a row selected with SelectColumns.
    static TRcPtr<TRcMail> FromRow(const TSQLiteRow& aRow);

private:
    struct TColumn;
    static const TColumn Columns[];
};

// One cached header of a mail that POP3 listed (read with TOP).
struct TMailHeaderRow
{
    std::string Uid;
    double Data = 0; // the mail's date-time, stored form
    std::string FromAddress;
    std::string Subject;
};

// The header cache table [MailHeader].
class TSqliteDbMailHeader
{
public:
    TSqliteDbMailHeader() = delete;

    static bool TableExists(TSQLiteDatabase* aDb);
    // Creates the table when the database does not have it yet.
    static void CreateTable(TSQLiteDatabase* aDb);
    // Replaces the row of this uid; nothing when the table does not exist.
    static void Replace(TSQLiteDatabase* aDb, const TMailHeaderRow& aRow);
    // The row of this uid; nothing when there is none or no table.
    static std::optional<TMailHeaderRow> Find(TSQLiteDatabase* aDb, const std::string& aUid);
    // Every row; none when there is no table.
    static std::vector<TMailHeaderRow> All(TSQLiteDatabase* aDb);
};
