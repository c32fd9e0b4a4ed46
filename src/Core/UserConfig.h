#pragma once

#include "Core/RcObject.h"

#include <filesystem>
#include <string>

// One row of the user-settings table [UserConfig] in "Accounts.db".
class TRcUserConfig : public TRcObject
{
public:
    TRcUserConfig(std::string aKey, std::string aValue) : FKey(std::move(aKey)), FValue(std::move(aValue)) {}
    const std::string& Key() const { return FKey; }
    const std::string& Value() const { return FValue; }
    void SetValue(std::string aValue) { FValue = std::move(aValue); }

protected:
    ~TRcUserConfig() override = default;

private:
    std::string FKey;
    std::string FValue;
};

// The user-settings rows. Each operation takes the data folder's "Accounts" folder and uses the
// shared connection of "Accounts.db" in it.
//
// [Value] is declared String (numeric affinity): a numeric-looking text is kept as a number and
// reads back as SQLite's text of it ("-1" and "0" read back unchanged).
class TSqliteDbUserConfig
{
public:
    static const char* CreateTableSql();
    // Creates the table when "Accounts.db" exists and has none.
    static void InitUserConfigTable(const std::filesystem::path& aAccountsFolder);
    // The row (autoreleased), or nil when the file or the row is missing.
    static TRcUserConfig* Load(const std::filesystem::path& aAccountsFolder, const std::string& aKey);
    // Inserts or replaces the row; "Accounts.db" must exist. Raises ESQLiteException.
    static bool Save(const std::filesystem::path& aAccountsFolder, const TRcUserConfig* aRow);

    // Booleans are stored as "-1" and "0".
    static std::string BoolToStr(bool aValue) { return aValue ? "-1" : "0"; }
    // Numbers (non-zero is true), "True" and "False" in any case; false for anything else.
    static bool TryStrToBool(const std::string& aText, bool& aValue);
};
