// The account mail manager: the cache of headers seen on the server.

#include "Business/AccountMail/AccountMailManager.h"

#include "Business/AccountMail/AccountMailManagerParts.h"
#include "Business/AccountMail/MailComplex.h"
#include "Business/Data/AccountData.h"
#include "ThirdPatch/IdMessage.h"

using namespace accountmail;

// Does nothing when the path leads to no account database, as do the two Replace methods below.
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

// Stores a batch in one transaction, so SQLite commits once instead of once for each row, which
// matters with a long list of headers from the server.
void TAccountMailManager::ReplaceMailHeaders(const TRcResPath* aResPath,
                                             const std::vector<TMailHeaderRow>& aRows)
{
    if (TRcPtr<TSQLiteDatabase> db = AccountDbOfPath(aResPath))
        InTransaction(db.Get(), [&] {
            for (const TMailHeaderRow& row : aRows)
                TSqliteDbMailHeader::Replace(db.Get(), row);
        });
}

// An empty result can mean an empty cache or no database; the caller cannot tell the two apart.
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

// Fills aMsg from the cached row and returns true. When the uid is not cached it returns false and
// leaves aMsg untouched, so the caller can still use what the message held.
bool TAccountMailManager::CheckMailHeaderByUid(const TRcResPath* aResPath, TIdMessage* aMsg,
                                               const std::string& aUid)
{
    std::optional<TMailHeaderRow> row = FindMailHeader(aResPath, aUid);
    if (!row || !aMsg)
        return false;
    // Cleared first, so that nothing of a message loaded earlier into the same object remains
    // beside the four cached fields: uid, date, sender address and subject.
    aMsg->Clear();
    aMsg->UID = row->Uid;
    aMsg->Date = row->Data;
    aMsg->From().SetAddress(row->FromAddress);
    aMsg->Subject = row->Subject;
    return true;
}
