/*
 * Holds a mail in memory and maps it to its row in [Mail]. One table, Columns, drives the select
 * list, the replace, the comparison for partial updates and the reading back, so its order is also
 * the order of result columns and bound values. A mail starts with a new or a given id; Read fills
 * it from the row, and Save or SaveChanges writes it back, whole or by changed columns. The
 * [MailHeader] functions are independent of this: they handle plain rows looked up by uid and need
 * CreateTable first, since reads and writes pass over a missing table.
 */
#include "Business/AccountMail/Mail.h"

#include "Core/DbSchema.h"
#include "Core/ResId.h"
#include "Core/SchemaUpgrade.h"

#include <fmt/format.h>

#include <utility>

TRcMail::TRcMail(TRcPtr<TRcResId> aResId) : FResId(std::move(aResId)) {}

TRcMail::~TRcMail() = default;

// The mail has a new id but no row yet; it reaches the database only when it is saved.
TRcPtr<TRcMail> TRcMail::CreateEmpty()
{
    auto id = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMail, NewIdString()));
    return TRcPtr<TRcMail>::Adopt(new TRcMail(std::move(id)));
}

// A null id throws, but a missing row is not reported: the mail then has its id and otherwise
// initial values. A caller that must know passes no database and calls Read itself, as SaveChanges
// does.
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
    // Detach gives up the local pointer's ownership, which passes to AutoRelease; without it the
    // mail would be released when the temporary pointer dies.
    return ::AutoRelease(Load(aResId, aDb).Detach());
}

// Falls back to the id, so that a mail without a subject can still be told from others.
std::string TRcMail::ToString() const
{
    if (!FSubject.empty())
        return FSubject;
    return "<id: " + FResId->Id() + ">";
}

// --- [Mail]

namespace {

// One column value of a record, as it is written.
struct TColumnValue
{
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
        // The kind has to be compared as well, because a NULL text and the integer 0 agree in all
        // the other fields. A NULL text and an empty one differ, so a change between them is
        // written.
        return Kind == aOther.Kind && Text == aOther.Text && Integer == aOther.Integer && Real == aOther.Real;
    }

    // Only a text without a value becomes NULL; an empty string is bound as text. Integers go in
    // with 64 bits.
    void Bind(TSQLiteQueryEx& aQuery, int aIndex) const
    {
        switch (Kind) {
        case Text_:
            if (Text)
                aQuery.BindStr(aIndex, *Text);
            else
                aQuery.BindNull(aIndex);
            break;
        case Integer_:
            aQuery.BindInt64(aIndex, Integer);
            break;
        case Real_:
            aQuery.BindDouble(aIndex, Real);
            break;
        }
    }
};

TColumnValue TextValue(std::optional<std::string> aValue)
{
    TColumnValue value{std::move(aValue)};
    // The braces set only the text, and the kind defaults to Integer_. Without this line the text
    // would be bound as the integer 0.
    value.Kind = TColumnValue::Text_;
    return value;
}
TColumnValue IntegerValue(std::int64_t aValue)
{
    return TColumnValue{std::nullopt, aValue};
}
TColumnValue RealValue(double aValue)
{
    TColumnValue value{std::nullopt, 0, aValue};
    value.Kind = TColumnValue::Real_;
    return value;
}

} // namespace

// Every column of [Mail] a record maps, after [Id]: how it is written (none: never written, so a
// replace leaves it NULL) and how it is read back.
struct TSqliteDbMailRecord::TColumn
{
    // Kept without brackets; the statement builders add them. They are needed, as From, To and
    // References are SQL keywords.
    const char* Name;
    TColumnValue (*Value)(const TRcMail& aMail);
    void (*Read)(const TSQLiteRow& aRow, int aCol, TRcMail& aMail);
};

// The position of an entry counts: [Id] is result column 0, SorceResId 1, SorceType 2 and so on.
// Flags are written as 1 or 0, except QunFaFlag, which is the text T or F and reads as false for
// anything but T. A new entry takes part in select, save and comparison without further code, but
// the database table must have its column.
const TSqliteDbMailRecord::TColumn TSqliteDbMailRecord::Columns[] = {
    {"SorceResId",
     [](const TRcMail& m) {
         // No source is stored as NULL and read back as no source, so a mail without one compares
         // equal to its row in SaveChanges.
         return TextValue(m.FSorceResId ? std::optional<std::string>(m.FSorceResId->Id()) : std::nullopt);
     },
     [](const TSQLiteRow& r, int c, TRcMail& m) {
         // The reset matters when Read fills a record that already has a source; the old one would
         // stay otherwise.
         if (r.IsNull(c))
             m.FSorceResId.Reset();
         else
             m.FSorceResId = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMail, r.Text(c)));
     }},
    {"SorceType", [](const TRcMail& m) { return IntegerValue(MailSourceTypeToInt(m.FSourceType)); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSourceType = IntToMailSourceType(r.Int64(c)); }},
    {"SeenFlag", [](const TRcMail& m) { return IntegerValue(m.FSeenFlag ? 1 : 0); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSeenFlag = r.Boolean(c); }},
    {"SourceLanguage", [](const TRcMail& m) { return IntegerValue(m.FSourceLanguage); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSourceLanguage = r.Int32(c); }},
    {"TargetLanguage", [](const TRcMail& m) { return IntegerValue(m.FTargetLanguage); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FTargetLanguage = r.Int32(c); }},
    {"SendReciveState",
     [](const TRcMail& m) { return IntegerValue(MailSendReceiveStateToInt(m.FSendReceiveState)); },
     [](const TSQLiteRow& r, int c, TRcMail& m) {
         m.FSendReceiveState = IntToMailSendReceiveState(r.Int64(c));
     }},
    {"Uid", [](const TRcMail& m) { return TextValue(m.FUid); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FUid = r.Text(c); }},
    {"MessageId", [](const TRcMail& m) { return TextValue(m.FMessageId); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FMessageId = r.Text(c); }},
    {"From", [](const TRcMail& m) { return TextValue(m.FFrom); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FFrom = r.Text(c); }},
    {"To", [](const TRcMail& m) { return TextValue(m.FTo); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FTo = r.Text(c); }},
    {"Subject", [](const TRcMail& m) { return TextValue(m.FSubject); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSubject = r.Text(c); }},
    {"Date", [](const TRcMail& m) { return RealValue(m.FDate); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FDate = r.Double(c); }},
    {"HasAttachmentFlag", [](const TRcMail& m) { return IntegerValue(m.FHasAttachmentFlag ? 1 : 0); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FHasAttachmentFlag = r.Boolean(c); }},
    {"Size", [](const TRcMail& m) { return IntegerValue(m.FSize); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSize = r.Int32(c); }},
    {"MorvekUid", [](const TRcMail& m) { return TextValue(m.FMorvekUid); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FMorvekUid = r.Text(c); }},
    {"QunFaFlag", [](const TRcMail& m) { return TextValue(std::string(m.FQunFaFlag ? "T" : "F")); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FQunFaFlag = r.Text(c) == "T"; }},
    {"References", nullptr, [](const TSQLiteRow& r, int c, TRcMail& m) { m.FReferences = r.Boolean(c); }},
    {"ReceiptSend", [](const TRcMail& m) { return IntegerValue(m.FReceiptSend ? 1 : 0); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FReceiptSend = r.Boolean(c); }},
    {"MailSummary", [](const TRcMail& m) { return TextValue(m.FMailSummary); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FMailSummary = r.Text(c); }},
    {"reTranslation", [](const TRcMail& m) { return IntegerValue(m.FReTranslation ? 1 : 0); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FReTranslation = r.Boolean(c); }},
    {"UserSecretary", [](const TRcMail& m) { return IntegerValue(m.FUserSecretary ? 1 : 0); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FUserSecretary = r.Boolean(c); }},
    {"Secretaryer", [](const TRcMail& m) { return TextValue(m.FSecretaryer); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSecretaryer = r.Text(c); }},
    {"SecretaryFlag", [](const TRcMail& m) { return IntegerValue(m.FSecretaryFlag); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSecretaryFlag = r.Int32(c); }},
    {"SecretaryedType", [](const TRcMail& m) { return IntegerValue(m.FSecretaryedType); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSecretaryedType = r.Int32(c); }},
    {"SecretaryMemo", [](const TRcMail& m) { return TextValue(m.FSecretaryMemo); },
     [](const TSQLiteRow& r, int c, TRcMail& m) { m.FSecretaryMemo = r.Text(c); }},
};

// Built on the first call and then kept. The text begins "[Id], [SorceResId], [SorceType]"; the id
// must stay in front, because the readers count the other columns from 1.
const std::string& TSqliteDbMailRecord::SelectColumns()
{
    static const std::string columns = [] {
        std::string text = "[Id]";
        for (const TColumn& column : Columns)
            text += fmt::format(", [{}]", column.Name);
        return text;
    }();
    return columns;
}

// The row must come from a select of exactly SelectColumns, since the values are taken by position
// and not by name. No database is passed to Load, so the fields come from this row alone.
TRcPtr<TRcMail> TSqliteDbMailRecord::FromRow(const TSQLiteRow& aRow)
{
    TRcPtr<TRcMail> mail = TRcMail::Load(MakeRc<TRcResId>(rtAccountMail, aRow.Text(0)).Get(), nullptr);
    int c = 1;
    for (const TColumn& column : Columns)
        column.Read(aRow, c++, *mail);
    return mail;
}

// Replaces the row stored under the same id as a whole. The type comes from aFolder, because the
// record does not hold its folder; saving with another folder therefore moves the mail.
void TSqliteDbMailRecord::Save(TSQLiteDatabase* aDb, const TRcMail* aMail, TAccountFolderType aFolder)
{
    // The text depends on Columns alone, so it is built once. A name and its question mark are
    // added together, which keeps their numbers equal.
    static const std::string sql = [] {
        std::string names = "[Id], [Type]", marks = "?, ?";
        for (const TColumn& column : Columns)
            if (column.Value) {
                names += fmt::format(", [{}]", column.Name);
                marks += ", ?";
            }
        return fmt::format("replace into [Mail]({}) values({})", names, marks);
    }();
    TSQLiteQueryEx replace(aDb, sql);
    // SQLite counts parameters from 1: the id is 1, the type 2, the first column 3. The loop must
    // skip the same entries as the one that built the statement, or the values after a skipped one
    // would land in the wrong columns.
    int i = 0;
    replace.BindStr(++i, aMail->FResId->Id());
    replace.BindInteger(++i, AccountFolderTypeToMailTypeCode(aFolder));
    for (const TColumn& column : Columns)
        if (column.Value)
            column.Value(*aMail).Bind(replace, ++i);
    replace.Exec();
}

// Compares the mail with its row as it is now, read afresh, and updates only what differs. The
// type is not among the compared columns, so the mail stays in its folder, and a column without a
// writer keeps its stored value, which Save would lose. The caller provides the transaction that
// holds read and update together.
std::optional<std::vector<std::string>> TSqliteDbMailRecord::SaveChanges(TSQLiteDatabase* aDb,
                                                                         const TRcMail* aMail)
{
    TRcPtr<TRcMail> stored = TRcMail::Load(aMail->FResId.Get(), nullptr);
    if (!Read(aDb, stored.Get()))
        return std::nullopt;
    std::vector<std::pair<const TColumn*, TColumnValue>> changed;
    for (const TColumn& column : Columns) {
        if (!column.Value)
            continue;
        TColumnValue now = column.Value(*aMail);
        // Both sides pass through the same function, so they are compared in the form in which
        // they are stored.
        if (!(now == column.Value(*stored)))
            changed.emplace_back(&column, std::move(now));
    }
    std::vector<std::string> names;
    // An update with an empty set list is not valid SQL, so an unchanged mail ends here.
    if (changed.empty())
        return names;
    std::string sql = "update [Mail] set ";
    for (const auto& [column, value] : changed) {
        // The list of names is still empty at the first column, so only later ones get a comma:
        // "[Subject] = ?, [Size] = ?". The values are bound and never become part of the text.
        sql += fmt::format("{}[{}] = ?", names.empty() ? "" : ", ", column->Name);
        names.emplace_back(column->Name);
    }
    sql += " where [Id] = ?";
    TSQLiteQueryEx update(aDb, sql);
    int i = 0;
    // Binds in the order in which the statement was built. With two changed columns they are
    // parameters 1 and 2, and the id is 3.
    for (const auto& change : changed)
        change.second.Bind(update, ++i);
    update.BindStr(++i, aMail->FResId->Id());
    update.Exec();
    return names;
}

// Fills the record in place, found by its own id. Without a row it returns false and leaves the
// fields as they were.
bool TSqliteDbMailRecord::Read(TSQLiteDatabase* aDb, TRcMail* aMail)
{
    const std::string id = aMail->FResId->Id();
    bool found = false;
    aDb->ForEachRow(
        fmt::format("select {} from [Mail] where [Id] = ?", SelectColumns()),
        [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, id); },
        [&](const TSQLiteRow& aRow) {
            int c = 1;
            for (const TColumn& column : Columns)
                column.Read(aRow, c++, *aMail);
            found = true;
        });
    return found;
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
        // Asked again inside the transaction, because another connection may have created the
        // table since the first check. That first check spares the transaction when the table is
        // there.
        if (!TableExists(aDb))
            aDb->ExecSQL(DbSchema::MailHeaderTableSql);
    });
}

// Without the table the row is dropped without a sign, so CreateTable has to come before the first
// write.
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

// A missing table gives an empty list, the same as an empty one. The select has no order clause,
// so a caller must not rely on the order of the rows.
std::vector<TMailHeaderRow> TSqliteDbMailHeader::All(TSQLiteDatabase* aDb)
{
    std::vector<TMailHeaderRow> rows;
    if (!TableExists(aDb))
        return rows;
    for (TSQLiteTable table =
             aDb->GetTable("select [uid], [Data], [FromAddress], [Subject] from [MailHeader]");
         !table.Eof(); table.Next())
        rows.push_back(
            {table.FieldAsString(0), table.FieldAsDouble(1), table.FieldAsString(2), table.FieldAsString(3)});
    return rows;
}

// The result is nullopt both for an unknown uid and for a missing table; a caller cannot tell the
// two apart.
std::optional<TMailHeaderRow> TSqliteDbMailHeader::Find(TSQLiteDatabase* aDb, const std::string& aUid)
{
    if (!TableExists(aDb))
        return std::nullopt;
    TSQLiteTable row =
        aDb->GetTable("select [uid], [Data], [FromAddress], [Subject] from [MailHeader] where [uid] = ?",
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
