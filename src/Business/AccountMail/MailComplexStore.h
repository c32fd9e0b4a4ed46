#pragma once

#include "Core/RcObject.h"
#include "Core/SqliteDb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TRcMailComplex;
class TTempFileManager;

// The stored files of mail complexes under an account's Mails folder and their rows.
class TSqliteDbMail
{
public:
    // Files of at least this size are zipped unless already compressed.
    static constexpr std::int64_t ZipThreshold = 102400;
    // Whether a file of this name and size is stored zipped (extensions compared with case).
    static bool ShouldZip(const std::string& aFileName, std::int64_t aSize);

    // Both tables and their indexes (registered with the account-database creators).
    static void CreateTable(TSQLiteDatabase* aDb);
    static void RegisterTables();
    static void UnRegisterTables();

    // Files first, then rows, in one transaction: a failed save leaves neither new files nor rows.
    // Returns whether a live [MailComplex] row existed. Old rows of the mail are marked deleted and
    // purged with their files afterwards.
    // A complex's files put into the store, waiting for their rows: the two halves of
    // SaveMailComplex, so that the file work can run away from the database's thread.
    struct TStoredFiles
    {
        struct TRow
        {
            std::string Id;
            int Type = 0;
            int SortNumber = 0;
            bool Valid = true;
            std::string ContentId; // empty: NULL
            std::string FileName;
            bool NeedTranslate = false;
        };
        std::string MailsPath;
        std::vector<TRow> Rows;
        std::vector<std::string> Written;
        std::vector<std::pair<std::string, std::string>> Moved;
        bool Extension = false;
        // Undoes the files: moved ones go back, copies are removed.
        void Drop();
    };
    // Writes the header file and stores every file; raises (with nothing left behind) on failure.
    static TStoredFiles StoreMailComplexFiles(const std::string& aMailsPath, TRcMailComplex* aMailComplex,
                                              bool aTakeFiles);
    // The rows in one transaction, then the purge; a failure drops the files and raises.
    static bool SaveMailComplexRows(IFetchDb* aFetchDb, TStoredFiles& aFiles, const std::string& aId);
    // With aTakeFiles the complex's own files in the temporary folder are moved into the store
    // rather than copied (a received mail that is stored once and dropped): they are gone from the
    // complex afterwards.
    static bool SaveMailComplex(IFetchDb* aFetchDb, const std::string& aMailsPath,
                                TRcMailComplex* aMailComplex, const std::string& aId,
                                bool aTakeFiles = false);
    // Nil when no live row exists.
    static TRcPtr<TRcMailComplex> LoadMailComplex(IFetchDb* aFetchDb, const std::string& aMailsPath,
                                                  const std::string& aId,
                                                  const TTempFileManager* aManager = nullptr);
    // Purges every row marked deleted and its stored file; failures leave the rows for later.
    static void DeleteMailComplex(IFetchDb* aFetchDb, const std::string& aMailsPath);
    // Marks every file row and the complex row of the mail deleted (purged by the next save or
    // delete).
    static void MarkMailComplexDeleted(IFetchDb* aFetchDb, const std::string& aId);
    // Removes the stored files that no row names (a save cut off between its files and its rows,
    // a half-written archive); the number removed. Only while no file of the account waits for
    // its rows. Other files in the folder are left alone.
    static int SweepOrphanFiles(IFetchDb* aFetchDb, const std::string& aMailsPath);

    // Stores one file as <row id>.mcf or .mcfz; returns the path written.
    // aMoved: when it points to true the file is moved (renamed) if it can be; it tells whether it was.
    static std::string StoreFile(const std::string& aMailsPath, const std::string& aRowId,
                                 const std::string& aSource, bool* aMoved = nullptr);
    // A stored file's content when it is at most aLimit bytes; nullopt when it is larger. One that
    // is missing reads as empty.
    static std::optional<std::string> ReadStoredFile(const std::string& aMailsPath, const std::string& aRowId,
                                                     std::int64_t aLimit);
    // Restores a stored file to aTarget; false when neither form exists.
    static bool RestoreFile(const std::string& aMailsPath, const std::string& aRowId,
                            const std::string& aTarget);
};
