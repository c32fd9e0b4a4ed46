#pragma once

#include "Core/SqliteDb.h"

#include <filesystem>
#include <functional>
#include <string>

// A set of stored things that are rows of one table plus a folder per thing, in two copies: the
// read-only system set beside the executable and the user's set under the data folder (templates,
// letters). Both databases stay open from Open to Close.
class TFileSet
{
public:
    struct TLayout
    {
        std::string Table;                // fixed identifier
        std::string CreateTableSql;       // the table's create statement
        int64_t Version = 1;              // the sets' user_version
        std::filesystem::path SysFolder;  // <resource folder>/SysTemplates
        std::filesystem::path UserFolder; // <data folder>/Templates
        std::string DbFileName;           // Templates.db
    };

    TFileSet() = default;
    ~TFileSet();
    TFileSet(const TFileSet&) = delete;
    TFileSet& operator=(const TFileSet&) = delete;

    // The system set when its database is there with the set's version (read into memory, so the
    // shipped file is never written), then the user set (folder and file created when missing, the
    // table and its version when missing, in one transaction).
    void Open(TLayout aLayout);
    void Close();
    // Only the user set (for the data-version operations).
    void OpenUser(TLayout aLayout);

    const TLayout& Layout() const { return FLayout; }
    // nil when closed / when there is no usable system set.
    TSQLiteDatabase* UserDb() const { return FUserFetch ? FUserFetch->GetDb() : nullptr; }
    TSQLiteDatabase* SysDb() const { return FSysFetch ? FSysFetch->GetDb() : nullptr; }
    IFetchDb* UserFetchDb() const { return FUserFetch.Get(); }
    IFetchDb* SysFetchDb() const { return FSysFetch.Get(); }

    // The folder of one thing; empty for an id that is not 32 hexadecimal digits.
    std::filesystem::path SysItemFolder(const std::string& aId) const;
    std::filesystem::path UserItemFolder(const std::string& aId) const;

    // Copies aSource to the user folder of aId and then runs aSaveRow, as one unit: when the copy
    // or the row fails, neither the folder nor the row is left. Raises on failure.
    void ImportFolder(const std::filesystem::path& aSource, const std::string& aId,
                      const std::function<void()>& aSaveRow);
    // In one transaction of the user database: aDeleteRow (its result: 0 deleted) and the user
    // folder of aId moved aside; the folder is removed once the row is gone for good. A failure
    // keeps both. Returns aDeleteRow's result.
    int DeleteWithFolder(const std::string& aId, const std::function<int()>& aDeleteRow);

private:
    void RemoveLeftParts() const;

    TLayout FLayout;
    TRcPtr<TRcSimpleFetchDb> FUserFetch;
    TRcPtr<TRcSimpleFetchDb> FSysFetch;
};
