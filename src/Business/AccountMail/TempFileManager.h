#pragma once

#include "Core/RcObject.h"
#include "Core/Singleton.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The run's temporary folder, where every mail that is shown, edited, received or sent is worked on
// as files. Layout: <data folder>/Temp/(N)/, one numbered folder per running instance, each held
// by a lock on its ".lock" file for the life of the run. At start every folder whose lock is free
// (left by a run that ended or crashed) is removed with what it holds; a folder another running
// instance holds is left alone. At exit the run's own folder is removed.
class TTempFileManager : public TSingletonOf<TTempFileManager>
{
public:
    // Under DataPathSource() when set, else the configuration manager's data folder.
    TTempFileManager();
    explicit TTempFileManager(const std::filesystem::path& aDataPath);
    ~TTempFileManager() override;

    static TTempFileManager* TempFileManager() { return Instance(); }
    // Where the singleton finds the data folder; start-up (or a test) sets it.
    static std::function<std::filesystem::path()> DataPathSource;

    // Always ends in "/".
    const std::string& TempFolder() const { return FTempFolder; }
    // The same with links resolved, made once: every mail object allows its local files from it.
    const std::filesystem::path& CanonicalTempFolder() const { return FCanonicalTempFolder; }

    // A unique path for a file in the temporary folder (not created); an empty name becomes
    // "qdc.tmp". The name is first made one safe path component.
    std::string MakeTempFileName(const std::string& aName, bool aHaveTimeFlag) const;
    // The same for a folder; an empty name becomes "tmp".
    std::string MakeTempDirectoryName(const std::string& aName, bool aHaveTimeFlag) const;
    // A unique file made at once: created exclusively (O_EXCL) with mode 0600, empty.
    // aFolder: a folder made by CreateTempDirectory instead of the run's folder itself.
    std::string CreateTempFile(const std::string& aName, bool aHaveTimeFlag, const std::string& aFolder = {}) const;
    // A unique folder made at once with mode 0700.
    std::string CreateTempDirectory(const std::string& aName, bool aHaveTimeFlag) const;

    // A unique file for a caller that writes the whole of it: a file handed back through Recycle
    // takes the new name (renamed, never replacing anything), else one is created as by
    // CreateTempFile. What it holds before it is written is undefined. Creating a file costs the
    // file system far more than renaming one, and a send makes several per mail.
    std::string TakeTempFileForRewrite(const std::string& aName, bool aHaveTimeFlag) const;
    // Hands back a file of the temporary folder that nothing uses any more. Anything that is not a
    // regular file directly inside the folder is left alone; so are files beyond a small stock.
    void Recycle(const std::string& aPath) const;

    // The unique name of aName inside aFolder (the routine behind the operations above).
    // aClaim: tries to take a candidate, false when the name is taken (the default only checks
    // that nothing of that name exists).
    static std::string UniqueName(const std::string& aFolder, const std::string& aName, bool aHaveTimeFlag,
        const std::string& aEmptyName, const std::function<bool(const std::string&)>& aClaim = {});

private:
    void Start(const std::filesystem::path& aDataPath);

    std::string FTempFolder;
    std::filesystem::path FCanonicalTempFolder;
    int FLockFd = -1;
    mutable std::mutex FRecycledLock;
    mutable std::vector<std::string> FRecycled;
};

// Names for the mail complex: the manager's unique names with or without the time stamp.
class IMakeTempFileName
{
public:
    virtual ~IMakeTempFileName() = default;
    virtual std::string GetTempFileName(const std::string& aBaseFileName, bool aWithTimeFlag) = 0;
};

// Asks the manager (the singleton unless one is given) and creates the file exclusively.
class TSimpleMakeTempFilenameImpl : public TRcObject, public IMakeTempFileName
{
public:
    explicit TSimpleMakeTempFilenameImpl(const TTempFileManager* aManager = nullptr) : FManager(aManager) {}
    std::string GetTempFileName(const std::string& aBaseFileName, bool aWithTimeFlag) override;

private:
    const TTempFileManager* FManager;
};
