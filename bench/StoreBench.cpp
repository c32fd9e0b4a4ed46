// Stores generated received mails into a fresh account through the account mail manager, then
// lists the inbox's ids and rows the way the mail list does, beside the same queries run directly
// on the sqlite3 C API in the same process.
//
//   store_bench [N]      (N mails, default 100000)

#include "Business/AccountMail/AccountMailManager.h"
#include "Business/Data/AccountManager.h"
#include "Business/Data/AddressBook.h"
#include "Core/RcObject.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

double Ms(TClock::duration aDuration)
{
    // The floating-point duration type keeps fractions of a millisecond: 1500 microseconds come
    // out as 1.5, where a whole-number duration would give 1.
    return std::chrono::duration<double, std::milli>(aDuration).count();
}

// Runs aRun aRuns times and keeps the shortest time, since other work on the machine can only
// lengthen a run. With no runs the starting value 1e300 comes back, so callers pass at least one.
template <class F> double Best(int aRuns, F&& aRun)
{
    double best = 1e300;
    for (int i = 0; i < aRuns; ++i) {
        const auto start = TClock::now();
        aRun();
        best = std::min(best, Ms(TClock::now() - start));
    }
    return best;
}

// The best times of two ways of doing the same, run in turn, so a busy moment of the machine
// does not fall on one side only.
template <class A, class B> std::pair<double, double> BestInTurn(int aRuns, A&& aFirst, B&& aSecond)
{
    std::pair<double, double> best{1e300, 1e300};
    for (int i = 0; i < aRuns; ++i) {
        // One timed call per side and round. Both callables are passed on by name, not moved,
        // because they run again in the next round.
        best.first = std::min(best.first, Best(1, aFirst));
        best.second = std::min(best.second, Best(1, aSecond));
    }
    return best;
}

// An SQLite commit hook: aCount is the pointer given at registration, here main's long counter. It
// must return zero, as any other value makes SQLite turn the commit into a rollback.
int CountCommit(void* aCount)
{
    ++*static_cast<long*>(aCount);
    return 0;
}

// What a list row holds when read straight from SQLite.
struct TPlainRow
{
    std::string Id, SorceResId, Uid, MessageId, From, To, Subject, MorvekUid, QunFa, Summary, Secretaryer,
        Memo;
    int64_t SorceType, Seen, SourceLanguage, TargetLanguage, State, HasAttachment, Size, References, Receipt,
        ReTranslation, UserSecretary, SecretaryFlag, SecretaryedType;
    double Date;
};

// Copies one text column. SQL NULL comes as a null pointer and gives an empty string. The text is
// asked for before its length, so the length is that of the UTF-8 form, and the copy is needed
// because SQLite's pointer dies with the next step or the finalize.
std::string Text(sqlite3_stmt* aStmt, int aCol)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(aStmt, aCol));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(aStmt, aCol)))
                : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/store_bench.XXXXXX";
    // mkdtemp writes the generated name over the X characters, so the pattern is a writable array
    // and not a pointer to a literal.
    const fs::path root = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    fs::create_directories(root / "data");
    // Set before the first account is created, so the bench's store lies under the temporary root.
    // The lambda holds its own copy of the root.
    TRcAccountForSqlite::SetDataPathProvider([root] { return root / "data"; });
    TAccountManager::BuildInstance();
    TAccountFolderManager::BuildInstance();
    TAccountAddressBookManager::BuildInstance();
    TAccountMailManager::BuildInstance();

    // Catches what is autoreleased outside the inner pools. It is ended by hand near the end of
    // main, while the managers still exist.
    TRetainCountObjectAutoReleasePool outer;
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->CreateNewAccount();
    account->SetEmail("bench@example.com");
    AccountManager()->SaveAccount(account.Get());
    auto accountPath = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId()});
    auto inbox = MakeRc<TRcResPath>(std::vector<TRcResId*>{account->ResId(), AccountFolderResId(aftInBox)});
    TSQLiteDatabase* db = account->GetDb();
    long commits = 0;
    // Hooked in after the account is saved, so the commits of setting it up are not counted. The
    // hook holds the address of a local variable and is taken out again before main ends.
    sqlite3_commit_hook(db->Handle(), CountCommit, &commits);

    // Store: one received mail at a time, as the receive engine does.
    const auto storeStart = TClock::now();
    // The outer loop has no step of its own: the inner one advances done. Each turn has a fresh
    // pool, so at most 1000 mails' autoreleased objects pile up; 2500 mails go as 1000, 1000 and
    // 500.
    for (int done = 0; done < count;) {
        TRetainCountObjectAutoReleasePool pool;
        for (int i = 0; i < 1000 && done < count; ++i, ++done) {
            TRcPtr<TRcMail> mail = AccountMailManager()->CreateMail();
            // The uid and the message id differ for each mail: number 42 gets UID00000042.
            mail->SetUid(fmt::format("UID{:08}", done));
            mail->SetMessageId(fmt::format("<{}@bench.example.com>", done));
            // Senders repeat after 500, so 100000 mails come from 500 addresses with 200 mails
            // each. The report prints the contact count beside the mail count.
            mail->SetFrom(fmt::format("\"Customer {}\" <customer{}@example.com>", done % 500, done % 500));
            mail->SetTto("bench@example.com");
            mail->SetSubject(fmt::format("Quotation request {} for order {}", done, done * 7));
            // Dates rise by 1/1440 a mail, so mail 1440 has 45001.0. No two are equal, which gives
            // the newest-first queries one definite order.
            mail->SetDate(45000.0 + done / 1440.0);
            mail->SetSize(2000 + done % 5000);
            mail->SetMailSummary("Dear supplier, please quote the following items ...");
            mail->SetSendReceiveState(msarsPop3NotTranslate);
            AccountMailManager()->SaveMail(inbox.Get(), mail.Get());
        }
    }
    const double storeMs = Ms(TClock::now() - storeStart);
    // Read before the bare-commit runs below, whose commits go through the same hook.
    const long storeCommits = commits;

    // A single commit of one row, the floor of a received mail.
    const double oneCommitMs = Best(200, [&] {
        // Each of the 200 runs is a transaction of its own around one small statement, so its time
        // is mostly the cost of committing.
        InTransaction(db, [&] {
            db->ExecSQL("replace into [Info]([Field], [Value]) values('bench', ?)",
                        [](TSQLiteQueryEx& q) { q.BindInteger(1, 1); });
        });
    });

    // List: ids, then the rows, through the manager and the same two queries straight on the C API.
    size_t idCount = 0, rowCount = 0;
    // The pool lies inside the timed call, so releasing the returned list counts towards the
    // manager's time, just as the direct side pays for destroying its vector.
    auto managerIds = [&] {
        TRetainCountObjectAutoReleasePool pool;
        idCount = static_cast<size_t>(AccountMailManager()->GetMails(inbox.Get())->Count());
    };
    auto managerRows = [&] {
        TRetainCountObjectAutoReleasePool pool;
        rowCount = static_cast<size_t>(AccountMailManager()->GetMailRecords(inbox.Get())->Count());
    };
    const int32_t inboxCode = AccountFolderTypeToMailTypeCode(aftInBox);
    // Runs one query on the manager's own connection, holding the database lock from prepare to
    // finalize. The statement is prepared anew in each call, so that cost is in the direct figures
    // too. The inbox code goes to parameter 1, as SQLite counts parameters from one.
    auto direct = [&](const char* aSql, auto&& aRow) {
        std::lock_guard<std::recursive_mutex> lock(db->Lock());
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db->Handle(), aSql, -1, &stmt, nullptr);
        sqlite3_bind_int(stmt, 1, inboxCode);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            aRow(stmt);
        sqlite3_finalize(stmt);
    };
    // The ids are gathered into a vector, so this side also builds a whole result and does not
    // merely step through it.
    auto directIds = [&] {
        std::vector<std::string> ids;
        direct("select [Id] from [Mail] where [Type] = ? order by [Date] desc",
               [&](sqlite3_stmt* s) { ids.push_back(Text(s, 0)); });
    };
    auto directRows = [&] {
        std::vector<TPlainRow> rows;
        direct(
            "select [Id], [SorceResId], [SorceType], [SeenFlag], [SourceLanguage], [TargetLanguage], "
            "[SendReciveState], [Uid], [MessageId], [From], [To], [Subject], [Date], [HasAttachmentFlag], "
            "[Size], "
            "[MorvekUid], [QunFaFlag], [References], [ReceiptSend], [MailSummary], [reTranslation], "
            "[UserSecretary], [Secretaryer], [SecretaryFlag], [SecretaryedType], [SecretaryMemo] from [Mail] "
            "where [Type] = ? order by [Date] desc",
            [&](sqlite3_stmt* s) {
                // Columns are read by position, counted from zero in the order of the select list:
                // [Date] is 12 and [SecretaryMemo] is 25. A column added or moved there shifts the
                // numbers here.
                TPlainRow r;
                r.Id = Text(s, 0);
                r.SorceResId = Text(s, 1);
                r.SorceType = sqlite3_column_int64(s, 2);
                r.Seen = sqlite3_column_int64(s, 3);
                r.SourceLanguage = sqlite3_column_int64(s, 4);
                r.TargetLanguage = sqlite3_column_int64(s, 5);
                r.State = sqlite3_column_int64(s, 6);
                r.Uid = Text(s, 7);
                r.MessageId = Text(s, 8);
                r.From = Text(s, 9);
                r.To = Text(s, 10);
                r.Subject = Text(s, 11);
                r.Date = sqlite3_column_double(s, 12);
                r.HasAttachment = sqlite3_column_int64(s, 13);
                r.Size = sqlite3_column_int64(s, 14);
                r.MorvekUid = Text(s, 15);
                r.QunFa = Text(s, 16);
                r.References = sqlite3_column_int64(s, 17);
                r.Receipt = sqlite3_column_int64(s, 18);
                r.Summary = Text(s, 19);
                r.ReTranslation = sqlite3_column_int64(s, 20);
                r.UserSecretary = sqlite3_column_int64(s, 21);
                r.Secretaryer = Text(s, 22);
                r.SecretaryFlag = sqlite3_column_int64(s, 23);
                r.SecretaryedType = sqlite3_column_int64(s, 24);
                r.Memo = Text(s, 25);
                rows.push_back(std::move(r));
            });
    };
    const auto [managerIdsMs, directIdsMs] = BestInTurn(5, managerIds, directIds);
    const auto [managerRowsMs, directRowsMs] = BestInTurn(5, managerRows, directRows);

    fmt::print("store_bench: {} mails, {} contacts learnt\n", count,
               AccountAddressBookManager()->GetAllAddressBookCount(accountPath.Get()));
    // A commits-per-mail figure of 1.00 means that each mail was committed by itself; the bare
    // commit time then shows how much of the per-mail time is left for other work.
    fmt::print("store   : {:10.1f} ms total, {:8.4f} ms per mail, {:.2f} commits per mail; one bare commit "
               "{:.4f} ms\n",
               storeMs, storeMs / count, static_cast<double>(storeCommits) / count, oneCommitMs);
    // A ratio of 2.00 means the manager took twice as long as the plain queries.
    fmt::print("list ids: manager {:8.1f} ms   direct sqlite3 {:8.1f} ms   ratio {:.2f}   ({} ids)\n",
               managerIdsMs, directIdsMs, managerIdsMs / directIdsMs, idCount);
    fmt::print("list rows: manager {:7.1f} ms   direct sqlite3 {:8.1f} ms   ratio {:.2f}   ({} rows)\n",
               managerRowsMs, directRowsMs, managerRowsMs / directRowsMs, rowCount);

    // Taken out while the handle is still open and before the references are given up, so later
    // commits are not counted.
    sqlite3_commit_hook(db->Handle(), nullptr, nullptr);
    account.Reset();
    // The account reference goes first, then the autoreleased objects, then the managers in the
    // reverse of their building order, and the databases are closed last.
    outer.End();
    TAccountMailManager::ReleaseInstance();
    TAccountAddressBookManager::ReleaseInstance();
    TAccountFolderManager::ReleaseInstance();
    TAccountManager::ReleaseInstance();
    TSQLiteDbRegistry::CloseAll();
    std::error_code ec;
    // Removed only after the databases are closed. The error code form does not throw, so a failed
    // removal leaves the exit code at zero.
    fs::remove_all(root, ec);
    return 0;
}
