/*
 * Keeps each mail signature as a [Sign] row in its account's database plus one raw mail file in
 * the account's folder, and holds the two together when either is saved or deleted. A path leads
 * to the account through AccountOf, and the signature's id then names both the row and the folder.
 * Reading without an open database gives nil or an empty list, while writing raises. An id is
 * checked before it becomes part of a file path. When row and file are saved together, the file is
 * put in place inside the row's transaction.
 */
#include "Business/Data/AccountSign.h"

#include "Business/Data/AccountManager.h"
#include "Business/Data/DataFiles.h"
#include "Core/DbSchema.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* SignFile = "AccountSign.eml";

[[noreturn]] void RaiseNotOpen()
{
    throw EQuendleError("账户数据库没有打开");
}

// The id becomes a folder name, so it is checked before a path is built from it. Text with
// separators or ".." could otherwise lead out of the Sign folder.
void CheckSignId(const std::string& aId)
{
    if (!datafiles::IsResourceIdText(aId))
        throw EQuendleError("签名ID无效");
}

// The file name must be the one the id names, wherever the name came from.
void CheckOwnFileName(const TRcAccountSign& aSign)
{
    CheckSignId(aSign.Id());
    const fs::path& file = aSign.EmlFileName();
    // Compared from the end upwards: the file name, then the id as its folder, then "Sign". An
    // empty file name fails at the first comparison.
    if (file.filename() != SignFile || file.parent_path().filename() != aSign.Id() ||
        file.parent_path().parent_path().filename() != "Sign")
        throw EQuendleError("签名文件名无效");
}

// nil when there is no manager, no path or an empty path. Readers turn that into an empty answer;
// writers hand it to OpenDbOf, which raises.
TRcPtr<TRcAccountForSqlite> AccountOf(const TRcResPath* aPath)
{
    TAccountManager* accounts = TAccountManager::Instance();
    if (!accounts || !aPath || aPath->Count() == 0)
        return nullptr;
    return accounts->GetAccount(aPath);
}

// The result is a plain pointer taken from the account, so callers keep their own TRcPtr to the
// account while they use it.
TSQLiteDatabase* OpenDbOf(TRcAccountForSqlite* aAccount)
{
    if (!aAccount || !aAccount->GetDb())
        RaiseNotOpen();
    return aAccount->GetDb();
}

} // namespace

// --- TRcAccountSign

TRcAccountSign::TRcAccountSign(std::string aId, std::string aSignName, fs::path aEmlFileName)
    : TRcResIdEntity(std::move(aId)), FEmlFileName(std::move(aEmlFileName))
{
    FName = std::move(aSignName);
}

bool TRcAccountSign::CheckHasSign() const
{
    // With the error code, a file that cannot be examined counts as absent instead of raising.
    std::error_code ec;
    return !FEmlFileName.empty() && fs::is_regular_file(FEmlFileName, ec);
}

std::optional<std::string> TRcAccountSign::LoadRawText() const
{
    if (FEmlFileName.empty())
        return std::nullopt;
    std::string bytes;
    if (!datafiles::ReadFile(FEmlFileName, bytes))
        return std::nullopt;
    return bytes;
}

void TRcAccountSign::SaveRawText(const std::string& aRawText) const
{
    // Checked before the folder is created, so a refused name leaves nothing on disk.
    CheckOwnFileName(*this);
    fs::create_directories(FEmlFileName.parent_path());
    datafiles::WriteFileAtomic(FEmlFileName, aRawText);
}

// --- Storage

namespace accountsigns {

fs::path SignFileName(const TRcResId* aAccountId, const std::string& aSignId)
{
    CheckSignId(aSignId);
    return TRcAccountForSqlite::PathByResId(aAccountId) / "Sign" / aSignId / SignFile;
}

void InitSignDb(TSQLiteDatabase* aDb)
{
    InTransaction(aDb, [&] {
        if (!aDb->TableExists("Sign"))
            aDb->ExecSQL(DbSchema::SignTableSql);
    });
}

TRcAccountSign* CreateAccountSign(const TRcResPath* aAccountPath)
{
    auto* sign = ::AutoRelease(new TRcAccountSign());
    // The file is named after the fresh id. Without an account the name stays empty, and
    // SaveRawText then raises until one is set.
    if (aAccountPath && aAccountPath->Count() > 0 && aAccountPath->At(0))
        sign->SetEmlFileName(SignFileName(aAccountPath->At(0), sign->Id()));
    return sign;
}

TRcAccountSign* GetAccountSign(const TRcResPath* aResPath)
{
    if (!IsValidSignPath(aResPath))
        return nullptr;
    TRcPtr<TRcAccountForSqlite> account = AccountOf(aResPath);
    if (!account || !account->GetDb())
        return nullptr;
    TSQLiteTable row =
        account->GetDb()->GetTable("select [Id], [SignName] from [Sign] where [Id] = ?",
                                   [&](TSQLiteQueryEx& q) { q.BindStr(1, aResPath->Last()->Id()); });
    if (row.Count() == 0)
        return nullptr;
    const std::string id = row.FieldAsString(0);
    // A row whose id names no safe folder has no file.
    fs::path file = datafiles::IsResourceIdText(id) ? SignFileName(account->ResId(), id) : fs::path();
    return ::AutoRelease(new TRcAccountSign(id, row.FieldAsString(1), std::move(file)));
}

TRcResIdList* GetAccountSignIds(const TRcResPath* aResPath)
{
    auto* ids = ::CreateAndAutoRelease<TRcResIdList>();
    TRcPtr<TRcAccountForSqlite> account = AccountOf(aResPath);
    if (!account || !account->GetDb())
        return ids;
    // rowid order is the order of first storing, because ReplaceRow updates a known row in place.
    TSQLiteTable rows = account->GetDb()->GetTable("select [Id] from [Sign] order by rowid");
    for (; !rows.Eof(); rows.Next())
        ids->Add(MakeRc<TRcResId>(rtSigin, rows.FieldAsString(0)).Get());
    return ids;
}

namespace {

// Opens no transaction itself; both forms of SaveAccountSign call it inside theirs.
void ReplaceRow(TSQLiteDatabase* aDb, const TRcAccountSign& aSign)
{
    // An upsert rather than a replace: a changed signature keeps its row, and so its place.
    aDb->ExecSQL("insert into [Sign](Id,SignName) values(?,?) on conflict([Id]) do update set [SignName] = "
                 "excluded.[SignName]",
                 [&](TSQLiteQueryEx& q) {
                     q.BindStr(1, aSign.Id());
                     q.BindStr(2, aSign.SignName());
                 });
}

} // namespace

void SaveAccountSign(const TRcResPath* aResPath, const TRcAccountSign* aSign)
{
    if (!aSign)
        throw EInvalidPointer();
    TRcPtr<TRcAccountForSqlite> account = AccountOf(aResPath);
    TSQLiteDatabase* db = OpenDbOf(account.Get());
    // Worked out before the transaction, so an invalid id raises while the row is still untouched.
    const fs::path folder = SignFileName(account->ResId(), aSign->Id()).parent_path();
    InTransaction(db, [&] { ReplaceRow(db, *aSign); });
    fs::create_directories(folder);
}

void SaveAccountSign(const TRcResPath* aResPath, const TRcAccountSign* aSign, const std::string& aRawText)
{
    if (!aSign)
        throw EInvalidPointer();
    TRcPtr<TRcAccountForSqlite> account = AccountOf(aResPath);
    TSQLiteDatabase* db = OpenDbOf(account.Get());
    const fs::path file = SignFileName(account->ResId(), aSign->Id());
    const fs::path folder = file.parent_path();
    // Both states are noted before anything is written, so the cleanup below removes only what
    // this call has created.
    const bool folderExisted = fs::exists(folder);
    const bool fileExisted = fs::exists(file);
    const fs::path part = datafiles::PartName(file);
    try {
        fs::create_directories(folder);
        datafiles::WriteFileAtomic(part, aRawText);
        InTransaction(db, [&] {
            ReplaceRow(db, *aSign);
            fs::rename(part, file); // the last step before the commit
        });
    } catch (...) {
        std::error_code ec;
        fs::remove(part, ec);
        // Covers a new signature whose rename succeeded but whose commit failed: the count is 0,
        // so the file goes too. A file that was there before the call is not removed here.
        if (!fileExisted && fs::exists(file, ec) &&
            !account->GetDb()->GetTableValue("select count(0) from [Sign] where [Id] = ?",
                                             [&](TSQLiteQueryEx& q) { q.BindStr(1, aSign->Id()); }))
            fs::remove(file, ec);
        if (!folderExisted)
            fs::remove(folder, ec); // only when empty
        throw;
    }
}

void DeleteAccountSign(const TRcResPath* aResPath)
{
    if (!IsValidSignPath(aResPath))
        return;
    TRcPtr<TRcAccountForSqlite> account = AccountOf(aResPath);
    TSQLiteDatabase* db = OpenDbOf(account.Get());
    const std::string id = aResPath->Last()->Id();
    // The row goes first: if this raises, the file is still there for the row that remains.
    InTransaction(db, [&] {
        db->ExecSQL("delete from [Sign] where [id] = ?", [&](TSQLiteQueryEx& q) { q.BindStr(1, id); });
    });
    if (!datafiles::IsResourceIdText(id))
        return; // names no folder of its own
    const fs::path file = SignFileName(account->ResId(), id);
    std::error_code ec;
    // Not recursive: the file, then the folder when that left it empty. Failures are not reported
    // (the row is gone; a left-over file names nothing).
    fs::remove(file, ec);
    fs::remove(file.parent_path(), ec);
}

} // namespace accountsigns
