#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Business/Data/FileSetManager.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Ready-made HTML mails a new mail can start from. A template is a row of [Template] plus a folder
// named by its id (an index HTML file, a preview picture and what the HTML refers to), in the
// read-only system set <resource folder>/SysTemplates or the user's set <data folder>/Templates.
// Templates are sorted into the folders of the configuration's template list ("number=caption").
//
// Paths: the root [root]; a template folder [root, folder (id text = the list's number)]; a
// template [root, folder, template].

inline constexpr const char* TemplateRootFolderId = "DB0BEDE1F1AA4724B21D8D20F38D4DE0";

class TRcTemplate : public TRcResIdEntity<TRcTemplate, rtTemplate>
{
public:
    TRcTemplate() = default;
    explicit TRcTemplate(std::string aId) : TRcResIdEntity(std::move(aId)) {}

    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t aValue) { FLanguage = aValue; }
    const std::string& PreviewFileName() const { return FPreviewFileName; }
    void SetPreviewFileName(std::string aValue) { FPreviewFileName = std::move(aValue); }
    const std::string& IndexFileName() const { return FIndexFileName; }
    void SetIndexFileName(std::string aValue) { FIndexFileName = std::move(aValue); }
    // The row's [SystemFlag]: protected from deletion.
    bool SystemFlag() const { return FSystemFlag; }
    void SetSystemFlag(bool aValue) { FSystemFlag = aValue; }
    // Read from the system set.
    bool AppSystemFlag() const { return FAppSystemFlag; }
    void SetAppSystemFlag(bool aValue) { FAppSystemFlag = aValue; }

protected:
    ~TRcTemplate() override = default;

private:
    int32_t FLanguage = -1;
    std::string FPreviewFileName;
    std::string FIndexFileName;
    bool FSystemFlag = false;
    bool FAppSystemFlag = false;
};

// Told about templates (shared with the letters): one changed, or the list under a path changed.
class ITemplateObserver
{
public:
    virtual void OnContentChanged(TRcResPath* aResPath) = 0;
    virtual void OnChanged(TRcResPath* aParentPath) = 0;

protected:
    ~ITemplateObserver() = default;
};

using TRcTemplateObservable = TRcEntityObservable<ITemplateObserver>;

// Storage: class operations on the database the fetch-db hands out.
class TSqliteDbTemplate
{
public:
    static TRcTemplate* CreateEmptyTemplate();
    static std::string CreateTableSql();
    static int64_t TemplateSqliteDatabaseUserVision() { return 1; }
    // rtTemplate ids of the folder number (aLanguage -1: any language), in row order; autoreleased.
    static TRcResIdList* GetIds(IFetchDb* aFetchDb, int aType, int aLanguage);
    static TRcTemplate* Load(IFetchDb* aFetchDb, const std::string& aId);
    // In a transaction; rows written here are never system rows.
    static bool Save(IFetchDb* aFetchDb, int aType, const TRcTemplate* aTemplate);
    // 0 deleted; 1 no such row or a system row (nothing deleted).
    static int Delete(IFetchDb* aFetchDb, const std::string& aId);
};

// The folder ids of the template list.
class TTemplateFolderResId
{
public:
    // The root: the message text "TemplateFolder"; a folder: the list's caption of its number.
    static std::string ResIdToCaption(const TRcResId* aResId, const std::vector<std::string>& aList);
    // The root and unknown folders: -1; a folder: its number.
    static int ResIdToSqlTypeInt(const TRcResId* aResId, const std::vector<std::string>& aList);
};

class TTemplateManager : public TFileSetManager<TTemplateManager, ITemplateObserver>
{
public:
    TTemplateManager();

    static TTemplateManager* TemplateManager() { return Instance(); }

    // The template list ("number=caption"); the configuration's unless set here.
    void SetTemplateList(std::vector<std::string> aList)
    {
        FTemplateList = std::move(aList);
        FHasOwnList = true;
    }
    std::vector<std::string> TemplateList() const;

    TRcResPath* GetTemplateRootFolder() const { return FRootPath.Get(); }
    // Empty path: [root id]; [root]: one folder id per list entry, in list order; else nil.
    TRcResIdList* GetTemplateFolders(const TRcResPath* aResPath) const;
    std::string GetTemplateFolderCaption(const TRcResId* aResId) const;
    // [root, folder]: the system set's ids, then the user set's; nil for other paths and unknown folders.
    TRcResIdList* GetTemplates(const TRcResPath* aResPath, int aLanguage = -1) const;
    // The system set's template (marked so) when it holds the id, else the user set's; nil otherwise.
    TRcTemplate* GetTemplate(const TRcResPath* aResPath) const;
    // Copies the template's whole folder into aPath (created when missing) and returns the template.
    TRcTemplate* BuildTemplateInstance(const TRcResPath* aResPath, const std::filesystem::path& aPath) const;
    // The file of the template's folder; empty when either is missing or the name is not one plain
    // file name.
    std::filesystem::path FetchTemplateFullFileName(const TRcTemplate* aTemplate,
                                                    const std::string& aFileName) const;
    // Copies the folder into the user set as a new template of the folder aPath ([root, folder]);
    // the new template's path, or nil when a condition fails (nothing changed then).
    TRcResPath* ImportTemplate(const std::filesystem::path& aFolderPath, const std::string& aName,
                               const std::string& aPreViewFileName, const std::string& aIndexFileName,
                               const TRcResPath* aPath, int aLanguage);
    // Deletes a user template with its folder; system rows and unknown ids are left alone.
    void DeleteTemplate(const TRcResPath* aTemplatePath);

    static constexpr int64_t DataVersion() { return 1; }

    // The folders of the two sets.
    static std::filesystem::path SysFolder();
    static std::filesystem::path UserFolder();

private:
    TFileSet::TLayout Layout() const override;

    std::vector<std::string> FTemplateList;
    bool FHasOwnList = false;
};

inline TTemplateManager* TemplateManager()
{
    return TTemplateManager::Instance();
}
