#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Business/Data/FileSetManager.h"
#include "Business/Data/Template.h"

#include <filesystem>
#include <functional>
#include <string>

// Stationery a new mail can be written on: a row of [Letter] naming a file. The read-only system
// set keeps its files directly in <resource folder>/SysLetter; the user's set keeps each letter's
// files in <data folder>/Letter/<id>/. One letter folder: [folder]; a letter: [folder, letter].

inline constexpr const char* LetterFolderId = "435F1D2169C6400DB236A28A67828718";
// The [Type] the lists ask for.
inline constexpr int LetterType = 1;

class TRcLetter : public TRcResIdEntity<TRcLetter, rtLetter>
{
public:
    TRcLetter() = default;
    explicit TRcLetter(std::string aId) : TRcResIdEntity(std::move(aId)) {}

    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string aValue) { FFileName = std::move(aValue); }
    // Read from the system set: its file lies in the system letter folder.
    bool AppSystemFlag() const { return FAppSystemFlag; }
    void SetAppSystemFlag(bool aValue) { FAppSystemFlag = aValue; }

protected:
    ~TRcLetter() override = default;

private:
    std::string FFileName;
    bool FAppSystemFlag = false;
};

using ILetterObserver = ITemplateObserver;
using TRcLetterObservable = TRcEntityObservable<ILetterObserver>;

class TSqliteDbLetter
{
public:
    static TRcLetter* CreateEmptyLetter();
    static std::string CreateTableSql();
    static int64_t LetterSqliteDatabaseUserVision() { return 1; }
    static TRcResIdList* GetIds(IFetchDb* aFetchDb, int aType);
    static TRcLetter* Load(IFetchDb* aFetchDb, const std::string& aId);
    static bool Save(IFetchDb* aFetchDb, int aType, const TRcLetter* aLetter);
    static int Delete(IFetchDb* aFetchDb, const std::string& aId);
};

class TLetterFolderResId
{
public:
    // "信纸文件夹" for the letter folder id; empty otherwise.
    static std::string ResIdToCaption(const TRcResId* aResId);
};

class TLetterManager : public TFileSetManager<TLetterManager, ILetterObserver>
{
public:
    TLetterManager();

    static TLetterManager* LetterManager() { return Instance(); }

    TRcResPath* GetLetterRootFolder() const { return FRootPath.Get(); }
    // Empty path: [letter folder id]; nil otherwise.
    TRcResIdList* GetLetterFolders(const TRcResPath* aResPath) const;
    std::string GetLetterFolderCaption(const TRcResId* aResId) const
    {
        return TLetterFolderResId::ResIdToCaption(aResId);
    }
    // [letter folder]: the system set's letters, then the user set's; nil for other paths.
    TRcResIdList* GetLetters(const TRcResPath* aResPath) const;
    // The system set's letter (marked so) when it holds the id, else the user set's.
    TRcLetter* GetLetter(const TRcResPath* aResPath) const;
    // The letter's file: in the system letter folder for a system letter, in the letter's own
    // folder for a user letter; empty when either is missing or the name is not one plain file name.
    std::filesystem::path FetchLetterFullFileName(const TRcLetter* aLetter,
                                                  const std::string& aFileName) const;
    // Copies the folder aPath (holding aFileName) into the user set as a new letter of the folder
    // aResPath; the new letter's path, or nil when a condition fails (nothing changed then).
    TRcResPath* ImportLetter(const TRcResPath* aResPath, const std::string& aName,
                             const std::string& aFileName, const std::filesystem::path& aPath);
    // Deletes a user letter with its folder.
    void DeleteLetter(const TRcResPath* aLetterPath);

    static constexpr int64_t DataVersion() { return 1; }

    static std::filesystem::path SysFolder();
    static std::filesystem::path UserFolder();

private:
    TFileSet::TLayout Layout() const override;
};

inline TLetterManager* LetterManager()
{
    return TLetterManager::Instance();
}
