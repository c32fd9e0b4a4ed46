#include "Business/AccountMail/Mail.h"

#include "Core/DbSchema.h"
#include "Core/SchemaUpgrade.h"
#include "Core/ResId.h"

TRcMail::TRcMail(TRcPtr<TRcResId> aResId) : FResId(std::move(aResId)) {}

TRcMail::~TRcMail() = default;

TRcPtr<TRcMail> TRcMail::CreateEmpty()
{
    auto id = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMail, NewIdString()));
    return TRcPtr<TRcMail>::Adopt(new TRcMail(std::move(id)));
}

TRcPtr<TRcMail> TRcMail::Load(const TRcResId* aResId, TSQLiteDatabase* aDb)
{
    if (!aResId)
        throw EQuendleError("账户邮件资源ID为空");
    auto mail = TRcPtr<TRcMail>::Adopt(new TRcMail(TRcPtr<TRcResId>(const_cast<TRcResId*>(aResId))));
    if (aDb)
        TSqliteDbMailRecord::Read(aDb, mail.Get());
    return mail;
}

TRcMail* TRcMail::LoadAndAutoRelease(const TRcResId* aResId, TSQLiteDatabase* aDb)
{
    return ::AutoRelease(Load(aResId, aDb).Detach());
}

std::string TRcMail::ToString() const
{
    if (!FSubject.empty())
        return FSubject;
    return "<id: " + FResId->Id() + ">";
}

// --- [Mail]

void TSqliteDbMailRecord::Save(TSQLiteDatabase* aDb, const TRcMail* aMail, TAccountFolderType aFolder)
{
    TSQLiteQueryEx replace(
        aDb, "replace into [Mail]([id], [Type], [SorceResId], [SorceType], [SeenFlag], [SourceLanguage], "
             "[Targetlanguage], [SendReciveState], [Uid], [MessageId], [From], [To], [Subject], [Date], "
             "[HasAttachmentFlag], [Size], [MorvekUid], [QunFaFlag], [ReceiptSend], [MailSummary], [reTranslation], "
             "[UserSecretary], [Secretaryer], [SecretaryFlag], [SecretaryedType], [SecretaryMemo]) "
             "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int i = 0;
    replace.BindStr(++i, aMail->FResId->Id());
    replace.BindInteger(++i, AccountFolderTypeToMailTypeCode(aFolder));
    if (aMail->FSorceResId)
        replace.BindStr(++i, aMail->FSorceResId->Id());
    else
        replace.BindNull(++i);
    replace.BindInteger(++i, MailSourceTypeToInt(aMail->FSourceType));
    replace.BindBoolean(++i, aMail->FSeenFlag);
    replace.BindInteger(++i, aMail->FSourceLanguage);
    replace.BindInteger(++i, aMail->FTargetLanguage);
    replace.BindInteger(++i, MailSendReceiveStateToInt(aMail->FSendReceiveState));
    replace.BindStr(++i, aMail->FUid);
    replace.BindStr(++i, aMail->FMessageId);
    replace.BindStr(++i, aMail->FFrom);
    replace.BindStr(++i, aMail->FTo);
    replace.BindStr(++i, aMail->FSubject);
    replace.BindDouble(++i, aMail->FDate);
    replace.BindBoolean(++i, aMail->FHasAttachmentFlag);
    replace.BindInteger(++i, aMail->FSize);
    replace.BindStr(++i, aMail->FMorvekUid);
    replace.BindStr(++i, aMail->FQunFaFlag ? "T" : "F");
    replace.BindBoolean(++i, aMail->FReceiptSend);
    replace.BindStr(++i, aMail->FMailSummary);
    replace.BindBoolean(++i, aMail->FReTranslation);
    replace.BindBoolean(++i, aMail->FUserSecretary);
    replace.BindStr(++i, aMail->FSecretaryer);
    replace.BindInteger(++i, aMail->FSecretaryFlag);
    replace.BindInteger(++i, aMail->FSecretaryedType);
    replace.BindStr(++i, aMail->FSecretaryMemo);
    replace.Exec();
}

namespace {

// One written column of a record, as Save binds it.
struct TColumnValue
{
    const char* Name;
    std::optional<std::string> Text; // nullopt: NULL
    std::int64_t Integer = 0;
    double Real = 0;
    enum
    {
        Text_,
        Integer_,
        Real_
    } Kind = Integer_;

    bool operator==(const TColumnValue& aOther) const
    {
        return Kind == aOther.Kind && Text == aOther.Text && Integer == aOther.Integer && Real == aOther.Real;
    }
};

TColumnValue TextColumn(const char* aName, std::optional<std::string> aValue)
{
    TColumnValue column{aName, std::move(aValue)};
    column.Kind = TColumnValue::Text_;
    return column;
}
TColumnValue IntegerColumn(const char* aName, std::int64_t aValue)
{
    TColumnValue column{aName, std::nullopt, aValue};
    return column;
}
TColumnValue RealColumn(const char* aName, double aValue)
{
    TColumnValue column{aName, std::nullopt, 0, aValue};
    column.Kind = TColumnValue::Real_;
    return column;
}

} // namespace

std::optional<std::vector<std::string>> TSqliteDbMailRecord::SaveChanges(TSQLiteDatabase* aDb,
                                                                         const TRcMail* aMail)
{
    auto columns = [](const TRcMail* aRecord) {
        return std::vector<TColumnValue>{
            TextColumn("SorceResId", aRecord->FSorceResId
                                         ? std::optional<std::string>(aRecord->FSorceResId->Id())
                                         : std::nullopt),
            IntegerColumn("SorceType", MailSourceTypeToInt(aRecord->FSourceType)),
            IntegerColumn("SeenFlag", aRecord->FSeenFlag ? 1 : 0),
            IntegerColumn("SourceLanguage", aRecord->FSourceLanguage),
            IntegerColumn("Targetlanguage", aRecord->FTargetLanguage),
            IntegerColumn("SendReciveState", MailSendReceiveStateToInt(aRecord->FSendReceiveState)),
            TextColumn("Uid", aRecord->FUid),
            TextColumn("MessageId", aRecord->FMessageId),
            TextColumn("From", aRecord->FFrom),
            TextColumn("To", aRecord->FTo),
            TextColumn("Subject", aRecord->FSubject),
            RealColumn("Date", aRecord->FDate),
            IntegerColumn("HasAttachmentFlag", aRecord->FHasAttachmentFlag ? 1 : 0),
            IntegerColumn("Size", aRecord->FSize),
            TextColumn("MorvekUid", aRecord->FMorvekUid),
            TextColumn("QunFaFlag", std::string(aRecord->FQunFaFlag ? "T" : "F")),
            IntegerColumn("ReceiptSend", aRecord->FReceiptSend ? 1 : 0),
            TextColumn("MailSummary", aRecord->FMailSummary),
            IntegerColumn("reTranslation", aRecord->FReTranslation ? 1 : 0),
            IntegerColumn("UserSecretary", aRecord->FUserSecretary ? 1 : 0),
            TextColumn("Secretaryer", aRecord->FSecretaryer),
            IntegerColumn("SecretaryFlag", aRecord->FSecretaryFlag),
            IntegerColumn("SecretaryedType", aRecord->FSecretaryedType),
            TextColumn("SecretaryMemo", aRecord->FSecretaryMemo),
        };
    };
    TRcPtr<TRcMail> stored = TRcMail::Load(aMail->FResId.Get(), nullptr);
    if (!Read(aDb, stored.Get()))
        return std::nullopt;
    const std::vector<TColumnValue> now = columns(aMail), before = columns(stored.Get());
    std::vector<const TColumnValue*> changed;
    std::string sql = "update [Mail] set ";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == before[i])
            continue;
        sql += std::string(changed.empty() ? "[" : ", [") + now[i].Name + "] = ?";
        changed.push_back(&now[i]);
        names.emplace_back(now[i].Name);
    }
    if (changed.empty())
        return names;
    sql += " where [id] = ?";
    TSQLiteQueryEx update(aDb, sql);
    int i = 0;
    for (const TColumnValue* column : changed) {
        ++i;
        switch (column->Kind) {
        case TColumnValue::Text_:
            if (column->Text)
                update.BindStr(i, *column->Text);
            else
                update.BindNull(i);
            break;
        case TColumnValue::Integer_:
            update.BindInt64(i, column->Integer);
            break;
        case TColumnValue::Real_:
            update.BindDouble(i, column->Real);
            break;
        }
    }
    update.BindStr(++i, aMail->FResId->Id());
    update.Exec();
    return names;
}

bool TSqliteDbMailRecord::Read(TSQLiteDatabase* aDb, TRcMail* aMail)
{
    const std::string id = aMail->FResId->Id();
    TSQLiteTable row = aDb->GetTable(
        "select [SorceResId], [SorceType], [SeenFlag], [SourceLanguage], [TargetLanguage], [SendReciveState], "
        "[Uid], [MessageId], [From], [To], [Subject], [Date], [HasAttachmentFlag], [Size], [MorvekUid], "
        "[QunFaFlag], [References], [ReceiptSend], [MailSummary], [reTranslation], [UserSecretary], "
        "[Secretaryer], [SecretaryFlag], [SecretaryedType], [SecretaryMemo] from [Mail] where [id] = ?",
        [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, id); });
    if (row.Count() == 0)
        return false;
    int c = 0;
    auto flag = [&](int aColumn) { return row.FieldAsInt64(aColumn) != 0; };
    auto int32 = [&](int aColumn) { return static_cast<int32_t>(static_cast<uint64_t>(row.FieldAsInt64(aColumn))); };
    if (row.FieldIsNull(c))
        aMail->FSorceResId.Reset();
    else
        aMail->FSorceResId = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMail, row.FieldAsString(c)));
    ++c;
    aMail->FSourceType = IntToMailSourceType(row.FieldAsInt64(c++));
    aMail->FSeenFlag = flag(c++);
    aMail->FSourceLanguage = int32(c++);
    aMail->FTargetLanguage = int32(c++);
    aMail->FSendReceiveState = IntToMailSendReceiveState(row.FieldAsInt64(c++));
    aMail->FUid = row.FieldAsString(c++);
    aMail->FMessageId = row.FieldAsString(c++);
    aMail->FFrom = row.FieldAsString(c++);
    aMail->FTo = row.FieldAsString(c++);
    aMail->FSubject = row.FieldAsString(c++);
    aMail->FDate = row.FieldAsDouble(c++);
    aMail->FHasAttachmentFlag = flag(c++);
    aMail->FSize = int32(c++);
    aMail->FMorvekUid = row.FieldAsString(c++);
    aMail->FQunFaFlag = !row.FieldIsNull(c) && row.FieldAsString(c) == "T";
    ++c;
    aMail->FReferences = flag(c++);
    aMail->FReceiptSend = flag(c++);
    aMail->FMailSummary = row.FieldAsString(c++);
    aMail->FReTranslation = flag(c++);
    aMail->FUserSecretary = flag(c++);
    aMail->FSecretaryer = row.FieldAsString(c++);
    aMail->FSecretaryFlag = int32(c++);
    aMail->FSecretaryedType = int32(c++);
    aMail->FSecretaryMemo = row.FieldAsString(c++);
    return true;
}

// --- [MailHeader]

bool TSqliteDbMailHeader::TableExists(TSQLiteDatabase* aDb)
{
    return SchemaTableExists(aDb, "MailHeader");
}

void TSqliteDbMailHeader::CreateTable(TSQLiteDatabase* aDb)
{
    if (TableExists(aDb))
        return;
    InTransaction(aDb, [&] {
        if (!TableExists(aDb))
            aDb->ExecSQL(DbSchema::MailHeaderTableSql);
    });
}

void TSqliteDbMailHeader::Replace(TSQLiteDatabase* aDb, const TMailHeaderRow& aRow)
{
    if (!TableExists(aDb))
        return;
    // The two texts go in as blobs: the columns are declared "string", which has numeric affinity
    // and would turn a subject such as "0012" or "1e5" into a number.
    aDb->ExecSQL("replace into [MailHeader]([uid], [Data], [FromAddress], [Subject]) values(?, ?, ?, ?)",
                 [&](TSQLiteQueryEx& aQuery) {
                     aQuery.BindStr(1, aRow.Uid);
                     aQuery.BindDouble(2, aRow.Data);
                     aQuery.BindBlob(3, aRow.FromAddress);
                     aQuery.BindBlob(4, aRow.Subject);
                 });
}

std::vector<TMailHeaderRow> TSqliteDbMailHeader::All(TSQLiteDatabase* aDb)
{
    std::vector<TMailHeaderRow> rows;
    if (!TableExists(aDb))
        return rows;
    for (TSQLiteTable table = aDb->GetTable("select [uid], [Data], [FromAddress], [Subject] from [MailHeader]");
         !table.Eof(); table.Next())
        rows.push_back({table.FieldAsString(0), table.FieldAsDouble(1), table.FieldAsString(2), table.FieldAsString(3)});
    return rows;
}

std::optional<TMailHeaderRow> TSqliteDbMailHeader::Find(TSQLiteDatabase* aDb, const std::string& aUid)
{
    if (!TableExists(aDb))
        return std::nullopt;
    TSQLiteTable row = aDb->GetTable("select [uid], [Data], [FromAddress], [Subject] from [MailHeader] where [uid] = ?",
                                     [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, aUid); });
    if (row.Count() == 0)
        return std::nullopt;
    TMailHeaderRow result;
    result.Uid = row.FieldAsString(0);
    result.Data = row.FieldAsDouble(1);
    result.FromAddress = row.FieldAsString(2);
    result.Subject = row.FieldAsString(3);
    return result;
}
