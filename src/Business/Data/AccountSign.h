#pragma once

#include "Business/Data/BusinessEntity.h"

#include <filesystem>
#include <optional>
#include <string>

// One signature of an account: a row of [Sign] in Account.db (id and name) and a raw mail file
// <account folder>/Sign/<id>/AccountSign.eml holding its HTML body with inline pictures.
class TRcAccountSign : public TRcResIdEntity<TRcAccountSign, rtSigin>
{
public:
    // A fresh id, no name, no file name.
    TRcAccountSign() = default;
    TRcAccountSign(std::string aId, std::string aSignName, std::filesystem::path aEmlFileName);

    const std::string& SignName() const { return FName; }
    void SetSignName(std::string aValue) { FName = std::move(aValue); }
    const std::filesystem::path& EmlFileName() const { return FEmlFileName; }
    void SetEmlFileName(std::filesystem::path aValue) { FEmlFileName = std::move(aValue); }

    // The file exists.
    bool CheckHasSign() const;
    // The raw mail text of the file; nothing when there is no file.
    std::optional<std::string> LoadRawText() const;
    // Writes the raw mail text to the file in one step (the old file or the whole new one). The
    // file name must be the one this signature's id names under its account.
    void SaveRawText(const std::string& aRawText) const;

protected:
    ~TRcAccountSign() override = default;

private:
    std::filesystem::path FEmlFileName;
};

// The signatures of the accounts, kept in each account's database and folder. No notices.
namespace accountsigns {

// <account folder>/Sign/<id>/AccountSign.eml; raises for an id that is not 32 hexadecimal digits.
std::filesystem::path SignFileName(const TRcResId* aAccountId, const std::string& aSignId);

// Creates [Sign] when the account database has no such table.
void InitSignDb(TSQLiteDatabase* aDb);

// A new signature (fresh id, autoreleased) whose file name is already set for the account.
TRcAccountSign* CreateAccountSign(const TRcResPath* aAccountPath);
// nil for nil, for a path that is not a signature path and when there is no such row; else the
// signature (autoreleased) with its file name.
TRcAccountSign* GetAccountSign(const TRcResPath* aResPath);
// The ids (rtSigin) of the account's signatures in the order they were first stored (the rows'
// order; a plain select would come back in id order through the key's index), autoreleased.
TRcResIdList* GetAccountSignIds(const TRcResPath* aResPath);
// The row, and the signature's folder. Raises "账户数据库没有打开" without an open database.
void SaveAccountSign(const TRcResPath* aResPath, const TRcAccountSign* aSign);
// Row and file together: the file is written first under a temporary name and put in place inside
// the row's transaction, so a failure leaves the old row and file (or neither, for a new one).
void SaveAccountSign(const TRcResPath* aResPath, const TRcAccountSign* aSign, const std::string& aRawText);
// Deletes the row, then the file and the signature's folder (the Sign folder stays).
void DeleteAccountSign(const TRcResPath* aResPath);

} // namespace accountsigns
