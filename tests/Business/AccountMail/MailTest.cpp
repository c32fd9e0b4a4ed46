/*
 * Checks how a mail is written to and read from the [Mail] table, and how the [MailHeader] cache
 * keeps its texts. Each test gets a fresh in-memory database, so no rows carry over between tests.
 * Mails are saved together with a folder and loaded again by id, while some checks read the
 * columns with plain SQL. That second way matters: a wrong code that is written and read back by
 * the same mistaken mapping would pass a round trip.
 */
#include "Business/AccountMail/Mail.h"
#include "Core/DbSchema.h"
#include "Core/SqliteDb.h"

#include <gtest/gtest.h>

namespace {

class MailTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table comes first, since an index can only be created on a table that exists.
        FDb->ExecSQL(DbSchema::MailTableSql);
        for (const std::string& sql : DbSchema::MailIndexSqls)
            FDb->ExecSQL(sql);
    }

    // Loads by id alone into a new object, so every value compared afterwards comes from the
    // database.
    TRcPtr<TRcMail> Reload(const TRcMail* aMail) { return TRcMail::Load(aMail->ResId(), FDb.Get()); }

    void Exec(const std::string& aSql) { FDb->ExecSQL(aSql); }

    // Gives the storage class and the value of one column, such as "integer:4" or "text:T". A null
    // gives "null:", because ifnull puts an empty text in place of the value; without it the whole
    // concatenation would be null.
    std::string Column(const std::string& aColumn, const std::string& aId)
    {
        // The column name is pasted into the statement because SQL parameters can stand only for
        // values; the id is bound.
        TSQLiteTable q = FDb->GetTable("select typeof([" + aColumn + "]) || ':' || ifnull([" + aColumn +
                                           "], '') from [Mail] where [Id] = ?",
                                       [&](TSQLiteQueryEx& aQuery) { aQuery.BindStr(1, aId); });
        return q.Count() > 0 ? q.FieldAsString(0) : "no row";
    }

    TRcPtr<TSQLiteDatabase> FDb = MakeRc<TSQLiteDatabase>(":memory:", true);
};

TEST_F(MailTable, EveryFieldRoundTrips)
{
    // Never saved; it only supplies an id for the source link, which therefore needs no matching
    // row.
    TRcPtr<TRcMail> source = TRcMail::CreateEmpty();
    TRcPtr<TRcMail> mail = TRcMail::CreateEmpty();
    EXPECT_TRUE(mail->ResId()->IsType(rtAccountMail));
    EXPECT_EQ(mail->ResId()->Id().size(), 32u);
    EXPECT_NE(mail->ResId()->Id(), source->ResId()->Id());

    mail->SetSorceResId(source->ResId());
    mail->SetSourceType(mrmRelay);
    mail->SetSeenFlag(true);
    mail->SetSourceLanguage(3);
    mail->SetTargetLanguage(-1);
    mail->SetSendReceiveState(msarsSendCancel);
    mail->SetUid("UID-0001");
    mail->SetMessageId("<abc@example.com>");
    mail->SetSubject("0012"); // looks like a number: the text column keeps it a text
    mail->SetFrom("\"张三\" <zhang@example.com>");
    mail->SetTto("a@example.com, b@example.com");
    // The fraction .75 has an exact binary form, so nothing is lost by rounding before the
    // comparison.
    mail->SetDate(45000.75);
    mail->SetHasAttachmentFlag(true);
    mail->SetSize(123456789);
    mail->SetMorvekUid("MV1");
    mail->SetQunFaFlag(true);
    mail->SetReceiptSend(true);
    mail->SetMailSummary("第一行 summary");
    mail->SetReTranslation(true);
    mail->SetUserSecretary(true);
    mail->SetSecretaryer("秘书");
    mail->SetSecretaryFlag(2);
    mail->SetSecretaryedType(-1);
    mail->SetSecretaryMemo("memo");
    // The folder is not a property of the mail but an argument of Save, and it ends up in the Type
    // column.
    TSqliteDbMailRecord::Save(FDb.Get(), mail.Get(), aftSending);

    const std::string id = mail->ResId()->Id();
    EXPECT_EQ(Column("Type", id), "integer:4") << "the stored code of the sending folder, not its ordinal";
    EXPECT_EQ(Column("QunFaFlag", id), "text:T");
    EXPECT_EQ(Column("Subject", id), "text:0012");
    // Save leaves this column null, and the loop below expects null to read as false.
    EXPECT_EQ(Column("References", id), "null:");

    // Read into a record, and a new record from a row of a whole-record select: both alike.
    TRcPtr<TRcMail> fromRow;
    FDb->ForEachRow(
        "select " + TSqliteDbMailRecord::SelectColumns() + " from [Mail] where [Id] = ?",
        [&](TSQLiteQueryEx& q) { q.BindStr(1, id); },
        [&](const TSQLiteRow& aRow) { fromRow = TSqliteDbMailRecord::FromRow(aRow); });
    // Stays empty when the select returns no row, since only the row callback sets it.
    ASSERT_TRUE(fromRow);
    EXPECT_EQ(fromRow->ResId()->Id(), id);
    // Both ways of reading go through the same checks; the trace tells which of the two failed.
    for (const TRcPtr<TRcMail>& back : {Reload(mail.Get()), fromRow}) {
        SCOPED_TRACE(back == fromRow ? "FromRow" : "Read");
        ASSERT_TRUE(back->SorceResId());
        EXPECT_TRUE(back->SorceResId()->Equals(source->ResId()));
        EXPECT_EQ(back->SourceType(), mrmRelay);
        EXPECT_TRUE(back->SeenFlag());
        EXPECT_EQ(back->SourceLanguage(), 3);
        EXPECT_EQ(back->TargetLanguage(), -1);
        EXPECT_EQ(back->SendReceiveState(), msarsSendCancel);
        EXPECT_EQ(back->Uid(), "UID-0001");
        EXPECT_EQ(back->MessageId(), "<abc@example.com>");
        EXPECT_EQ(back->Subject(), "0012");
        EXPECT_EQ(back->From(), "\"张三\" <zhang@example.com>");
        EXPECT_EQ(back->Tto(), "a@example.com, b@example.com");
        EXPECT_DOUBLE_EQ(back->Date(), 45000.75);
        EXPECT_TRUE(back->HasAttachmentFlag());
        EXPECT_EQ(back->Size(), 123456789);
        EXPECT_EQ(back->MorvekUid(), "MV1");
        EXPECT_TRUE(back->QunFaFlag());
        EXPECT_FALSE(back->References());
        EXPECT_TRUE(back->ReceiptSend());
        EXPECT_EQ(back->MailSummary(), "第一行 summary");
        EXPECT_TRUE(back->ReTranslation());
        EXPECT_TRUE(back->UserSecretary());
        EXPECT_EQ(back->Secretaryer(), "秘书");
        EXPECT_EQ(back->SecretaryFlag(), 2);
        EXPECT_EQ(back->SecretaryedType(), -1);
        EXPECT_EQ(back->SecretaryMemo(), "memo");
    }
}

TEST_F(MailTable, FolderDecidesTheStoredType)
{
    const std::pair<TAccountFolderType, const char*> cases[] = {
        {aftReceiving, "integer:1"}, {aftInBox, "integer:2"},  {aftDraft, "integer:3"},
        {aftSending, "integer:4"},   {aftOutBox, "integer:5"}, {aftThrashBag, "integer:6"},
        {aftMorvekBox, "integer:7"}, {aftAll, "integer:0"}};
    TRcPtr<TRcMail> mail = TRcMail::CreateEmpty();
    // One mail is saved into each folder in turn, so each Save must replace the Type that the one
    // before left in the row.
    for (const auto& [folder, stored] : cases) {
        TSqliteDbMailRecord::Save(FDb.Get(), mail.Get(), folder);
        EXPECT_EQ(Column("Type", mail->ResId()->Id()), stored) << folder;
    }
}

TEST_F(MailTable, StoredValuesAreReadAsTheFormatSays)
{
    struct TCase
    {
        // A piece of SQL, quotes included, so that NULL can stand beside the text values.
        const char* QunFa;
        int64_t State;
        bool QunFaExpected;
        TMailSendReceiveState StateExpected;
    };
    // Only a capital T is true; 't' and '1' are not. States 9 and 10 are known, while 11 and -3
    // lie outside the range and give msarsNoneUser.
    const TCase cases[] = {
        {"'T'", 10, true, msarsSendCancel}, {"'t'", 9, false, msarsSendOk},
        {"'1'", 11, false, msarsNoneUser},  {"NULL", -3, false, msarsNoneUser},
        {"'F'", 0, false, msarsNoneUser},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string id = "ROW" + std::to_string(n++);
        // Written by SQL because Save would not produce such values: source type 7 is unknown and
        // falls back to mrmNone, and 5 and -1 serve as flags. The source id is left out and so
        // stays null.
        Exec("insert into [Mail]([Id], [QunFaFlag], [SendReciveState], [SorceType], [SeenFlag], "
             "[HasAttachmentFlag]) "
             "values('" +
             id + "', " + c.QunFa + ", " + std::to_string(c.State) + ", 7, 5, -1)");
        TRcPtr<TRcResId> resId = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMail, id));
        TRcPtr<TRcMail> mail = TRcMail::Load(resId.Get(), FDb.Get());
        EXPECT_EQ(mail->QunFaFlag(), c.QunFaExpected) << c.QunFa;
        EXPECT_EQ(mail->SendReceiveState(), c.StateExpected) << c.State;
        EXPECT_EQ(mail->SourceType(), mrmNone);
        EXPECT_TRUE(mail->SeenFlag()) << "any non-zero value is true";
        EXPECT_TRUE(mail->HasAttachmentFlag());
        EXPECT_FALSE(mail->SorceResId());
    }
}

TEST_F(MailTable, SavingAgainClearsTheReceiptMark)
{
    TRcPtr<TRcMail> mail = TRcMail::CreateEmpty();
    TSqliteDbMailRecord::Save(FDb.Get(), mail.Get(), aftOutBox);
    // The mark is set directly in the table. No condition is needed, as the mail saved above is
    // the only row.
    Exec("update [Mail] set [References] = 1");
    EXPECT_TRUE(Reload(mail.Get())->References());
    TSqliteDbMailRecord::Save(FDb.Get(), mail.Get(), aftOutBox);
    // Saving a mail rewrites the column as null, even if the mark was set after the first save;
    // code that needs the mark has to set it after the last save.
    EXPECT_EQ(Column("References", mail->ResId()->Id()), "null:");
    EXPECT_FALSE(Reload(mail.Get())->References());
}

TEST_F(MailTable, MissingRowOrDatabaseGivesEmptyValues)
{
    TRcPtr<TRcResId> id = TRcPtr<TRcResId>::Adopt(new TRcResId(rtAccountMail, "NOPE"));
    // The cast gives both list elements the same type, without which the loop could not deduce
    // one. A null database must behave like a missing row: the mail keeps the id and has empty
    // values.
    for (TSQLiteDatabase* db : {FDb.Get(), static_cast<TSQLiteDatabase*>(nullptr)}) {
        TRcPtr<TRcMail> mail = TRcMail::Load(id.Get(), db);
        EXPECT_TRUE(mail->ResId()->Equals(id.Get()));
        EXPECT_EQ(mail->Subject(), "");
        EXPECT_EQ(mail->Uid(), "");
        EXPECT_EQ(mail->Size(), 0);
        EXPECT_EQ(mail->Date(), 0.0);
        EXPECT_FALSE(mail->SorceResId());
        EXPECT_EQ(mail->ToString(), "<id: NOPE>");
    }
    // A null id, unlike an unknown one, is an error, and its message text is part of the check.
    try {
        TRcMail::Load(nullptr, FDb.Get());
        FAIL();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "账户邮件资源ID为空");
    }
    try {
        TRcMail::Create();
    } catch (const EQuendleError& e) {
        EXPECT_STREQ(e.what(), "不允许 Create");
    }
    EXPECT_THROW(TRcMail::CreateAndAutoRelease(), EQuendleError);
}

TEST_F(MailTable, ToStringIsTheSubjectWhenThereIsOne)
{
    TRcPtr<TRcMail> mail = TRcMail::CreateEmpty();
    // Without a subject the id stands in, so a mail never shows as an empty text.
    EXPECT_EQ(mail->ToString(), "<id: " + mail->ResId()->Id() + ">");
    mail->SetSubject("Hello");
    EXPECT_EQ(mail->ToString(), "Hello");
}

TEST_F(MailTable, HeaderCacheKeepsTextsThatLookLikeNumbers)
{
    EXPECT_FALSE(TSqliteDbMailHeader::Find(FDb.Get(), "u1").has_value()) << "no table yet";
    // Both calls before the table exists must return quietly, the search with no value and the
    // write with no effect.
    TSqliteDbMailHeader::Replace(FDb.Get(), {"u1", 1.0, "x", "y"}); // no table: nothing
    TSqliteDbMailHeader::CreateTable(FDb.Get());
    // The second call must do no harm to a table that is already there.
    TSqliteDbMailHeader::CreateTable(FDb.Get());
    ASSERT_TRUE(TSqliteDbMailHeader::TableExists(FDb.Get()));

    // What the declared "string" type would do to a text bound as text.
    Exec("insert into [MailHeader] values('plain', 0, '0012', '1e5')");
    // SQLite gives a column declared "string" numeric affinity, so a text that looks like a number
    // is converted when stored: '1e5' becomes the integer 100000, and '0012' loses its zeros.
    TSQLiteTable raw = FDb->GetTable(
        "select typeof([Subject]), [Subject], [FromAddress] from [MailHeader] where [uid] = 'plain'");
    ASSERT_EQ(raw.Count(), 1);
    EXPECT_EQ(raw.FieldAsString(0), "integer");
    EXPECT_EQ(raw.FieldAsString(1), "100000");
    EXPECT_NE(raw.FieldAsString(2), "0012");

    // Each of these must come back character for character, spaces and leading zeros included. All
    // are written under the same uid, so each write must also replace the one before.
    for (const char* subject : {"0012", "1e5", "  42 ", "", "回复: 报价", "-0"}) {
        TSqliteDbMailHeader::Replace(FDb.Get(), {"u1", 45000.5, "007@example.com", subject});
        std::optional<TMailHeaderRow> row = TSqliteDbMailHeader::Find(FDb.Get(), "u1");
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->Subject, subject);
        EXPECT_EQ(row->FromAddress, "007@example.com");
        EXPECT_DOUBLE_EQ(row->Data, 45000.5);
    }
    // The address column has the same problem as the subject and needs the same care.
    TSqliteDbMailHeader::Replace(FDb.Get(), {"u2", 1, "0012", "x"});
    EXPECT_EQ(TSqliteDbMailHeader::Find(FDb.Get(), "u2")->FromAddress, "0012");
    EXPECT_FALSE(TSqliteDbMailHeader::Find(FDb.Get(), "u3").has_value());
}

} // namespace
