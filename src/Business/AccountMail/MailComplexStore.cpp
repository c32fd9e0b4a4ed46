/*
 * Keeps the files of a mail in a folder and their rows in two SQLite tables, and builds the mail
 * back from both. A file lies under its row's id, plain as .mcf or as a one-entry zip, .mcfz.
 * Storing takes two steps: StoreMailComplexFiles writes the files, then SaveMailComplexRows marks
 * the mail's old rows deleted and inserts the new ones; a failure in either undoes the new files.
 * Deleting is marking followed by a purge of files and rows. Loading turns rows into temporary
 * files or held content, and a sweep removes files no row names.
 */
#include "Business/AccountMail/MailComplexStore.h"

#include "Business/AccountMail/MailComplex.h"
#include "Business/AccountMail/MailRaw.h"
#include "Business/AccountMail/TempFileManager.h"
#include "Core/Log.h"
#include "Platform/Assertion.h"
#include "Platform/Guid.h"
#include "Platform/SafeFileName.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace fs = std::filesystem;
using namespace mailfiles;

namespace {

// These numbers are what [Type] holds in existing databases, so they must not be renumbered. They
// also set the load order, since LoadMailComplex sorts by [Type]: header, body, inline files, then
// attachments.
enum TComplexFileType
{
    // StoreMailComplexFiles writes no row of this type, and LoadMailComplex skips the ones it
    // meets.
    cftRaw = 0,
    cftHeader = 1,
    cftHtmlBody = 2,
    cftHtmlFile = 3,
    cftAttachment = 4
};

} // namespace

namespace {

// [Promot] carries the complex's FExtension flag. IF NOT EXISTS leaves a table that is already
// there as it is, so a column added to this text does not reach existing databases.
const char* const CreateMailComplexSql =
    "CREATE TABLE IF NOT EXISTS [MailComplex] ([Id] text PRIMARY KEY, [Deleted] integer, [Promot] Boolean)";
// [Id] is also the base name of the file on disk, [ComplexId] the [Id] of the mail in
// [MailComplex]. [SortNumber] counts from 0 within one type and keeps the order of the inline
// files and attachments.
const char* const CreateMailComplexFileSql = "CREATE TABLE IF NOT EXISTS [MailComplexFile] ([Id] text "
                                             "PRIMARY KEY, [ComplexId] text, [Deleted] integer, "
                                             "[Type] integer, [SortNumber] integer, [Valid] integer, "
                                             "[ContentId] text, [FileName] text, [NeedTranslate] integer)";

// Tries both forms and ignores errors, as it runs while another failure is being reported.
// aMailsPath must end with a slash, because the id is simply appended to it.
void RemoveStored(const std::string& aMailsPath, const std::string& aRowId)
{
    std::error_code error;
    fs::remove(aMailsPath + aRowId + ".mcf", error);
    fs::remove(aMailsPath + aRowId + ".mcfz", error);
}

// The same rows as "[Deleted] <> 0", in a form the Deleted index serves: every store purges, so the
// purge must not scan every stored file.
const char* const MarkedDeleted = "([Deleted] < 0 OR [Deleted] > 0)";

// Removes the files of all rows marked deleted, whichever mail they belong to, then the rows.
// Failures are logged and not raised, so a caller whose own work is already committed is not told
// that it failed.
void Purge(TSQLiteDatabase* aDb, const std::string& aMailsPath)
{
    try {
        InTransaction(aDb, [&] {
            TSQLiteTable rows =
                aDb->GetTable("SELECT [Id] FROM [MailComplexFile] WHERE " + std::string(MarkedDeleted));
            for (; !rows.Eof(); rows.Next()) {
                std::string id = rows.FieldAsString(0);
                if (!IsGuidText(id))
                    continue; // never a path from a broken row
                // The row does not say which form was stored, so both are tried. A file that is
                // already gone is no error: a purge that stopped halfway can pass the files it
                // removed and finish the next time.
                for (const char* extension : {".mcf", ".mcfz"}) {
                    std::error_code error;
                    fs::path file = aMailsPath + id + extension;
                    if (fs::exists(fs::symlink_status(file, error)) && !fs::remove(file, error))
                        throw EQuendleError("文件(" + file.string() + ")不能删除");
                }
            }
            // Last, after every file is gone. A row deleted while its file remained would leave
            // that file without a name in the table, for only the sweep to find.
            aDb->ExecSQL("DELETE FROM [MailComplexFile] WHERE " + std::string(MarkedDeleted));
        });
    } catch (const std::exception& e) {
        // The rows stay marked and go with a later purge.
        TLog::O(lolWorn, "Purging stored mail files failed: {}", e.what());
    }
}

} // namespace

// Archives and pictures gain little from deflate and stay plain at any size; other files are
// zipped from ZipThreshold bytes up. Only the text after the last dot counts: "backup.tar.zip"
// gives ".zip" and stays plain, while "notes.zip.txt" gives ".txt" and goes by its size. A name
// without a dot goes by size too.
bool TSqliteDbMail::ShouldZip(const std::string& aFileName, std::int64_t aSize)
{
    std::string name = FileNamePart(aFileName);
    std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (const char* packed : {".rar", ".zip", ".7z", ".jpg", ".png", ".gif", ".jpeg"})
        if (extension == packed)
            return false;
    return aSize >= ZipThreshold;
}

// May run on a database that already has the tables. The ComplexId index serves marking and
// loading one mail, the Deleted index serves the purge.
void TSqliteDbMail::CreateTable(TSQLiteDatabase* aDb)
{
    aDb->ExecSQL(CreateMailComplexSql);
    aDb->ExecSQL(CreateMailComplexFileSql);
    aDb->ExecSQL(
        "CREATE INDEX IF NOT EXISTS [MailComplexFile_Index_ComplexId] ON [MailComplexFile] ([ComplexId])");
    aDb->ExecSQL(
        "CREATE INDEX IF NOT EXISTS [MailComplexFile_Index_Deleted] ON [MailComplexFile] ([Deleted])");
}

namespace {

// Registered at start-up, so every new account database gets the tables; removed at exit.
struct TMailComplexTablesRegistrar
{
    // Runs during static initialisation, before main, so what it calls must not count on globals
    // of other translation units being constructed already.
    TMailComplexTablesRegistrar() { TSqliteDbMail::RegisterTables(); }
    ~TMailComplexTablesRegistrar() { TSqliteDbMail::UnRegisterTables(); }
} gMailComplexTablesRegistrar;

} // namespace

void TSqliteDbMail::RegisterTables()
{
    TAccountDb::RegisterCreateTableProc(&TSqliteDbMail::CreateTable);
}
void TSqliteDbMail::UnRegisterTables()
{
    TAccountDb::UnRegisterCreateTableProc(&TSqliteDbMail::CreateTable);
}

// Stores one file and returns the path it got. aMoved works both ways: true on entry allows a
// rename in place of a copy, and on return it tells whether the rename happened, that is, whether
// aSource is gone. With nil, or when the file is zipped, the source stays where it is. aMailsPath
// must end with a slash.
std::string TSqliteDbMail::StoreFile(const std::string& aMailsPath, const std::string& aRowId,
                                     const std::string& aSource, bool* aMoved)
{
    const bool move = aMoved && *aMoved;
    if (aMoved)
        *aMoved = false;
    std::error_code error;
    auto size = fs::file_size(aSource, error);
    if (error)
        throw EQuendleError("文件(" + aSource + ")不存在");
    if (!ShouldZip(aSource, static_cast<std::int64_t>(size))) {
        std::string target = aMailsPath + aRowId + ".mcf";
        // The row id is fresh, so the target is new: a rename never replaces a stored file.
        if (move && ::rename(aSource.c_str(), target.c_str()) == 0) {
            *aMoved = true;
            return target;
        }
        // Reached when no move was asked for or the rename failed, as it does between two file
        // systems. *aMoved is false by now, so the caller treats the target as a copy it may
        // delete.
        fs::copy_file(aSource, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            RemoveStored(aMailsPath, aRowId);
            throw EQuendleError("文件(" + aSource + ")不能复制到(" + target + ")：" + error.message());
        }
        return target;
    }
    std::string target = aMailsPath + aRowId + ".mcfz";
    int code = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw EQuendleError("文件(" + target + ")不能创建");
    // 0 and -1 take the file from its start to its end. libzip reads it only in zip_close, so
    // aSource must stay in place until then.
    zip_source_t* source = zip_source_file(archive, aSource.c_str(), 0, -1);
    zip_int64_t index =
        source ? zip_file_add(archive, FileNamePart(aSource).c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
    // to free. With an index in hand it must not be freed here, as the archive does that.
    if (index < 0) {
        if (source)
            zip_source_free(source);
        zip_discard(archive);
        RemoveStored(aMailsPath, aRowId);
        throw EQuendleError("文件(" + target + ")不能创建");
    }
    // The fastest deflate level: stored attachments are mostly packed already, and receiving waits on it.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    // The reading, deflating and writing happen in this call, so a full disk or an unreadable
    // source shows up here. A failed close leaves the archive open: the reason is copied out
    // first, then zip_discard frees it.
    if (zip_close(archive) != 0) {
        std::string reason = zip_strerror(archive);
        zip_discard(archive);
        RemoveStored(aMailsPath, aRowId);
        throw EQuendleError("文件(" + target + ")不能创建：" + reason);
    }
    return target;
}

namespace {

// A stored .mcfz opened for reading; its one entry is the file.
class TPackedStoredFile
{
public:
    explicit TPackedStoredFile(const std::string& aPath) : FPath(aPath)
    {
        int code = 0;
        FArchive = zip_open(aPath.c_str(), ZIP_RDONLY, &code);
        if (!FArchive)
            throw EQuendleError("文件(" + aPath + ")不能打开");
    }
    // Discarding closes an archive that was only read, with nothing to write back. Copying is
    // deleted because two owners would discard the same handle. An entry from OpenEntry must be
    // closed before this runs.
    ~TPackedStoredFile() { zip_discard(FArchive); }
    TPackedStoredFile(const TPackedStoredFile&) = delete;
    TPackedStoredFile& operator=(const TPackedStoredFile&) = delete;

    zip_t* Archive() const { return FArchive; }
    bool Empty() const { return zip_get_num_entries(FArchive, 0) <= 0; }
    // The caller closes it (zip_fclose).
    zip_file_t* OpenEntry() const
    {
        zip_file_t* entry = zip_fopen_index(FArchive, 0, 0);
        if (!entry)
            throw EQuendleError("文件(" + FPath + ")不能打开");
        return entry;
    }

private:
    std::string FPath;
    zip_t* FArchive;
};

} // namespace

// Gives the content when it has at most aLimit bytes. Nothing at all (nullopt) means too large or
// of unknown size, and the caller should go through RestoreFile; an empty string means the file is
// empty, missing, or its row id is not a GUID. A file that cannot be read in full raises.
std::optional<std::string> TSqliteDbMail::ReadStoredFile(const std::string& aMailsPath,
                                                         const std::string& aRowId, std::int64_t aLimit)
{
    if (!IsGuidText(aRowId))
        return std::string();
    std::string plain = aMailsPath + aRowId + ".mcf", packed = aMailsPath + aRowId + ".mcfz";
    std::ifstream file(plain, std::ios::binary | std::ios::ate);
    if (file) {
        // Opened at the end (ate), so the position is the size. It is checked before the buffer is
        // allocated, and seekg goes back to the start for the read.
        const std::streamoff size = file.tellg();
        if (size < 0 || size > aLimit)
            return std::nullopt;
        std::string content(static_cast<std::size_t>(size), '\0');
        file.seekg(0);
        if (!file.read(content.data(), size))
            throw EQuendleError("文件(" + plain + ")不能读取");
        return content;
    }
    if (!FileExists(packed))
        return std::string();
    TPackedStoredFile archive(packed);
    if (archive.Empty())
        return std::string();
    // The unpacked size comes from the archive's directory, so an entry over the limit is turned
    // away before any memory is taken for it. ZIP_STAT_SIZE has to be set, or stat.size means
    // nothing.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.Archive(), 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > static_cast<zip_uint64_t>(aLimit))
        return std::nullopt;
    zip_file_t* entry = archive.OpenEntry();
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    zip_int64_t got = content.empty() ? 0 : zip_fread(entry, content.data(), content.size());
    zip_fclose(entry);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
        throw EQuendleError("文件(" + packed + ")已损坏");
    return content;
}

// Writes a stored file out to aTarget, unpacking it if needed. False means that there is nothing
// stored under this id and aTarget was not touched; a file that exists but cannot be read or
// written raises. The plain form is looked for first, as in ReadStoredFile.
bool TSqliteDbMail::RestoreFile(const std::string& aMailsPath, const std::string& aRowId,
                                const std::string& aTarget)
{
    if (!IsGuidText(aRowId))
        return false;
    std::string plain = aMailsPath + aRowId + ".mcf", packed = aMailsPath + aRowId + ".mcfz";
    std::error_code error;
    if (FileExists(plain)) {
        if (!CopyWholeFile(plain, aTarget))
            throw EQuendleError("文件(" + plain + ")不能复制到(" + aTarget + ")：" + std::strerror(errno));
        return true;
    }
    if (!FileExists(packed))
        return false;
    TPackedStoredFile archive(packed);
    TFileOutStream out(aTarget);
    if (!out)
        throw EQuendleError("文件(" + aTarget + ")不能写入");
    // An archive without entries leaves aTarget as an empty file and still counts as restored.
    // Otherwise the entry passes through in pieces of 64 KiB, so a large attachment is never in
    // memory whole.
    if (!archive.Empty()) {
        zip_file_t* entry = archive.OpenEntry();
        char buffer[64 * 1024];
        zip_int64_t got;
        while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0)
            out.write(buffer, got);
        zip_fclose(entry);
        if (got < 0)
            throw EQuendleError("文件(" + packed + ")已损坏");
    }
    // Buffered bytes may reach the disk only on closing, so the state is checked after it and not
    // before.
    out.close();
    if (out.fail())
        throw EQuendleError("文件(" + aTarget + ")不能写入");
    return true;
}

void TSqliteDbMail::TStoredFiles::Drop()
{
    // Moved files go back where they came from; copies are removed.
    for (const auto& [stored, source] : Moved)
        if (::rename(stored.c_str(), source.c_str()) != 0)
            TLog::O(lolWorn, "Cannot move {} back to {}", stored, source);
    // Written lists the moved files too. The renames above must come first: then those paths no
    // longer exist and the removal passes them by, where the reverse order would delete the only
    // copy. Clearing both lists makes a second Drop do nothing.
    std::error_code error;
    for (const auto& file : Written)
        fs::remove(file, error);
    Moved.clear();
    Written.clear();
}

// Writes the files and collects their rows without touching the database. The result must go to
// SaveMailComplexRows or be dropped, since until then no row names these files. With aTakeFiles
// the complex's temporary files may be moved away, so their old paths can be gone afterwards.
TSqliteDbMail::TStoredFiles TSqliteDbMail::StoreMailComplexFiles(const std::string& aMailsPath,
                                                                 TRcMailComplex* aMailComplex,
                                                                 bool aTakeFiles)
{
    QuendleAssert(aMailComplex != nullptr, __FILE__, __LINE__);
    TStoredFiles files;
    files.MailsPath = WithSlash(aMailsPath);
    files.Extension = aMailComplex->FExtension;
    const std::string& mails = files.MailsPath;
    std::error_code error;
    if (!fs::is_directory(mails, error)) {
        fs::create_directories(mails, error);
        if (!fs::is_directory(mails, error))
            throw EQuendleError("Unable to create directory");
    }

    aMailComplex->MessageHeaderSaveToFile();

    // Each under a fresh row id; all of them undone when anything fails.
    const std::string tempFolder = aMailComplex->Manager().TempFolder();
    // A part shown inline and listed as attachment is one file under two rows: once the first row
    // has moved it, the second takes its copy from the first one's stored file.
    std::map<std::string, std::string> storedFrom;
    // Example with a small picture pic.png that is both inline and attached, aTakeFiles set: the
    // first row gets id A, the file is renamed to A.mcf and storedFrom maps pic.png to it. The
    // second row gets id B, finds that entry and copies A.mcf to B.mcf. A zipped file is never
    // moved, so storedFrom leads only to plain files.
    auto store = [&](const std::string& aSource, TStoredFiles::TRow aRow) {
        aRow.Id = NewGuidText();
        if (aRow.Valid) {
            auto earlier = storedFrom.find(aSource);
            const std::string& source = earlier == storedFrom.end() ? aSource : earlier->second;
            // Only files whose path begins with the temporary folder may be moved. One attached
            // from elsewhere belongs to the user and is copied.
            bool moved = earlier == storedFrom.end() && aTakeFiles && !tempFolder.empty() &&
                         aSource.rfind(tempFolder, 0) == 0;
            files.Written.push_back(StoreFile(mails, aRow.Id, source, &moved));
            if (moved) {
                files.Moved.emplace_back(files.Written.back(), aSource);
                storedFrom.emplace(aSource, files.Written.back());
            }
        }
        files.Rows.push_back(std::move(aRow));
    };
    try {
        store(aMailComplex->FMsgHeader->FileName(),
              {"", cftHeader, 0, true, "", aMailComplex->GetMsgHeaderFile(), false});
        store(aMailComplex->FHtmlBody->FileName(),
              {"", cftHtmlBody, 0, true, "", aMailComplex->GetHtmlBodyFileName(), false});
        int index = 0;
        for (const TRcMailComplexHtmlFile* file : *aMailComplex->FHtmlFileList)
            store(file->FileName(),
                  {"", cftHtmlFile, index++, true, file->ContentId, FileNamePart(file->RealFileName), false});
        index = 0;
        for (const TRcMailComplexAttachmentFile* file : *aMailComplex->FAttachmentFileList)
            store(file->FileName(), {"", cftAttachment, index++, true, "", FileNamePart(file->RealFileName),
                                     file->NeedTranslate});
    } catch (...) {
        files.Drop();
        throw;
    }
    return files;
}

// Swaps the mail's rows for the new ones and returns whether a live mail with this id was there
// before. When the rows cannot be written, the files are dropped as well, so aFiles is of no use
// after an exception.
bool TSqliteDbMail::SaveMailComplexRows(IFetchDb* aFetchDb, TStoredFiles& aFiles, const std::string& aId)
{
    QuendleAssert(aFetchDb != nullptr, __FILE__, __LINE__);
    TSQLiteDatabase* db = aFetchDb->GetDb();
    bool existed = false;
    try {
        InTransaction(db, [&] {
            // Asked before the insert below, after which the answer would be yes for every mail.
            existed = db->GetTableValue("SELECT COUNT(*) FROM [MailComplex] WHERE [Id] = ? AND [Deleted] = 0",
                                        [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); }) > 0;
            // Must come before the new rows go in: they carry the same [ComplexId] and would be
            // marked along with the old ones.
            db->ExecSQL("UPDATE [MailComplexFile] SET [Deleted] = 1 WHERE [ComplexId] = ?",
                        [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
            db->ExecSQL("INSERT OR REPLACE INTO [MailComplex] ([Id], [Deleted], [Promot]) VALUES (?, 0, ?)",
                        [&](TSQLiteQueryEx& q) {
                            q.BindStr(1, aId);
                            q.BindBoolean(2, aFiles.Extension);
                        });
            // [Deleted] is a literal 0 and takes no parameter, so the numbers run one behind the
            // columns from there on: [Type] is the fourth column but parameter 3.
            TSQLiteQueryEx insert(
                db, "INSERT INTO [MailComplexFile] ([Id], [ComplexId], [Deleted], [Type], [SortNumber], "
                    "[Valid], [ContentId], [FileName], [NeedTranslate]) VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?)");
            for (const TStoredFiles::TRow& row : aFiles.Rows) {
                insert.BindStr(1, row.Id);
                insert.BindStr(2, aId);
                insert.BindInteger(3, row.Type);
                insert.BindInteger(4, row.SortNumber);
                insert.BindInteger(5, row.Valid ? 1 : 0);
                if (row.ContentId.empty())
                    insert.BindNull(6);
                else
                    insert.BindStr(6, row.ContentId);
                insert.BindStr(7, row.FileName);
                insert.BindInteger(8, row.NeedTranslate ? 1 : 0);
                insert.Exec();
            }
        });
    } catch (...) {
        aFiles.Drop();
        throw;
    }
    // Only after the new rows are in, since this removes the old files for good. It stands outside
    // the try block, so nothing here drops the files just stored.
    Purge(db, aFiles.MailsPath);
    return existed;
}

// Both steps in one call. A caller that wants the slow file work done before it needs a connection
// can call the two itself, in this order.
bool TSqliteDbMail::SaveMailComplex(IFetchDb* aFetchDb, const std::string& aMailsPath,
                                    TRcMailComplex* aMailComplex, const std::string& aId, bool aTakeFiles)
{
    QuendleAssert(aFetchDb && aMailComplex, __FILE__, __LINE__);
    TStoredFiles files = StoreMailComplexFiles(aMailsPath, aMailComplex, aTakeFiles);
    return SaveMailComplexRows(aFetchDb, files, aId);
}

// Purges whatever is marked in this database, not one mail; MarkMailComplexDeleted chooses the
// mails beforehand.
void TSqliteDbMail::DeleteMailComplex(IFetchDb* aFetchDb, const std::string& aMailsPath)
{
    Purge(aFetchDb->GetDb(), WithSlash(aMailsPath));
}

// Only marks the rows, which hides the mail from LoadMailComplex at once. The files stay on disk
// until the next purge, which any later SaveMailComplexRows on this database also runs. An unknown
// id changes nothing.
void TSqliteDbMail::MarkMailComplexDeleted(IFetchDb* aFetchDb, const std::string& aId)
{
    TSQLiteDatabase* db = aFetchDb->GetDb();
    InTransaction(db, [&] {
        db->ExecSQL("UPDATE [MailComplexFile] SET [Deleted] = 1 WHERE [ComplexId] = ?",
                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
        db->ExecSQL("UPDATE [MailComplex] SET [Deleted] = 1 WHERE [Id] = ?",
                    [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    });
}

// Returns an empty pointer when the mail is unknown or marked deleted. Otherwise the result is a
// working copy: the stored files are read or copied and never handed out themselves, so changes to
// it reach the store only through another save.
TRcPtr<TRcMailComplex> TSqliteDbMail::LoadMailComplex(IFetchDb* aFetchDb, const std::string& aMailsPath,
                                                      const std::string& aId,
                                                      const TTempFileManager* aManager)
{
    TSQLiteDatabase* db = aFetchDb->GetDb();
    std::string mails = WithSlash(aMailsPath);
    TSQLiteTable complexRow =
        db->GetTable("SELECT [Promot] FROM [MailComplex] WHERE [Id] = ? AND [Deleted] = 0",
                     [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });
    if (complexRow.Eof())
        return {};
    // "+[Deleted]" keeps the planner on the ComplexId index: through the Deleted index "= 0" meant
    // a walk over every live file row of the account for each mail loaded.
    TSQLiteTable rows = db->GetTable(
        "SELECT [Id], [Type], [Valid], [ContentId], [FileName], [NeedTranslate] FROM [MailComplexFile] "
        "WHERE [ComplexId] = ? AND +[Deleted] = 0 ORDER BY [Type], [SortNumber]",
        [&](TSQLiteQueryEx& q) { q.BindStr(1, aId); });

    auto complex = MakeRc<TRcMailComplex>(aManager);
    complex->FRaw->SetValid(false);
    for (; !rows.Eof(); rows.Next()) {
        std::string rowId = rows.FieldAsString(0);
        int type = rows.FieldAsInteger(1);
        std::string name = rows.FieldAsString(4);
        // A raw message is built from the mail's files when it is sent, never taken from the store
        // (a stored raw file may be dot-stuffed and end with its own "." line).
        if (type == cftRaw)
            continue;
        const std::string baseName = name.empty() ? "qdc.tmp" : name;
        if (type == cftHeader || type == cftHtmlBody) {
            // Small ones are held in memory: a mail loaded to be sent never needs them on disk.
            if (std::optional<std::string> content =
                    ReadStoredFile(mails, rowId, TRcMailComplex::InMemoryFileLimit)) {
                TRcMailComplexFile* file =
                    type == cftHeader ? complex->FMsgHeader.Get() : complex->FHtmlBody.Get();
                file->HoldInMemory(std::move(*content), baseName, complex->Manager());
                continue;
            }
        }
        // Inline files and attachments come here, and a header or body only when ReadStoredFile
        // found it too large to hold.
        std::string target = complex->GetRewriteTempFileName(baseName);
        // A stored file that is missing restores as an empty one.
        if (!RestoreFile(mails, rowId, target) && !WriteWholeFile(target, ""))
            throw EQuendleError("文件(" + target + ")不能写入");
        switch (type) {
        case cftHeader:
            complex->FMsgHeader->SetFileName(target);
            break;
        case cftHtmlBody:
            complex->FHtmlBody->SetFileName(target);
            break;
        case cftHtmlFile: {
            auto file = MakeRc<TRcMailComplexHtmlFile>();
            file->SetFileName(target);
            // The name comes from a database row and may hold anything; SafeFileName makes it one
            // path component, with "picture" to fall back on.
            file->RealFileName = SafeFileName(name, "picture");
            file->ContentId = rows.FieldIsNull(3) ? std::string() : rows.FieldAsString(3);
            complex->FHtmlFileList->Add(file.Get());
            break;
        }
        case cftAttachment: {
            auto file = MakeRc<TRcMailComplexAttachmentFile>();
            file->SetFileName(target);
            file->RealFileName = SafeFileName(name, "attachment");
            file->NeedTranslate = rows.FieldAsInteger(5) != 0;
            complex->FAttachmentFileList->Add(file.Get());
            break;
        }
        default:
            break;
        }
    }
    complex->FExtension = complexRow.FieldAsInteger(0) == 1;
    if (complex->FMsgHeader->Exists())
        complex->MessageHeaderLoadFromFile();
    // Has to follow the loop: the cid references are replaced by the paths of the inline files,
    // which are known only once all of them are restored.
    std::string body = complex->FHtmlBody->ReadHtmlContent();
    std::string noCid = "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">" +
                        TRcMailComplex::MakeNoCidHtmlString(body, complex->FHtmlFileList.Get());
    // Measured again, because the META tag and the local paths lengthen the text: a body that just
    // fitted the limit of 1,048,576 bytes can end up above it here and go to a file.
    if (static_cast<std::int64_t>(noCid.size()) <= TRcMailComplex::InMemoryFileLimit) {
        complex->FNoCidHtmlBody->HoldInMemory(std::move(noCid), complex->GetNoCidHtmlBodyFileName(),
                                              complex->Manager());
    } else {
        complex->FNoCidHtmlBody->SetFileName(
            complex->GetRewriteTempFileName(complex->GetNoCidHtmlBodyFileName()));
        WriteUtf8File(complex->FNoCidHtmlBody->FileName(), noCid, false);
    }
    return complex;
}

// Removes stored files that no row names and returns how many went. Files between
// StoreMailComplexFiles and SaveMailComplexRows have no row yet and look like orphans, so it must
// not run on the same folder during a store. The ids are read completely before the first removal.
int TSqliteDbMail::SweepOrphanFiles(IFetchDb* aFetchDb, const std::string& aMailsPath)
{
    const std::string mails = WithSlash(aMailsPath);
    std::error_code error;
    if (!fs::is_directory(mails, error))
        return 0;
    TSQLiteDatabase* db = aFetchDb->GetDb();
    // Every row id, deleted ones too (their files go with the purge), held compactly: a store of
    // many mails has several rows each. Read in slices, so the connection is never held long.
    using TRowId = std::array<char, 32>;
    std::vector<TRowId> named;
    if (db->TableExists("MailComplexFile")) {
        constexpr int Slice = 4096;
        // Each slice starts after the last rowid of the one before, and a slice that is not full
        // is the last. With 10,000 rows the slices hold 4096, 4096 and 1808; with 8192 a third,
        // empty one ends the loop.
        for (int64_t after = 0, got = Slice; got == Slice;) {
            TSQLiteTable rows = db->GetTable(
                "SELECT rowid, [Id] FROM [MailComplexFile] WHERE rowid > ? ORDER BY rowid LIMIT ?",
                [&](TSQLiteQueryEx& q) {
                    q.BindInt64(1, after);
                    q.BindInteger(2, Slice);
                });
            for (got = 0; !rows.Eof(); rows.Next(), ++got) {
                // Set before the length check, and got counts skipped rows too. Otherwise an odd
                // id could end the loop early, and files of the unread rows would pass for
                // orphans.
                after = rows.FieldAsInt64(0);
                const std::string id = rows.FieldAsString(1);
                if (id.size() != 32)
                    continue;
                TRowId row;
                std::copy(id.begin(), id.end(), row.begin());
                named.push_back(row);
            }
        }
    }
    std::sort(named.begin(), named.end());
    int removed = 0;
    for (fs::directory_iterator it(mails, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        // The link itself is examined, not its target, so links and folders are left alone.
        if (it->symlink_status(kind).type() != fs::file_type::regular)
            continue;
        // "<row id>.mcf", "<row id>.mcfz", or what a cut-off write left beside one.
        const std::string name = it->path().filename().string();
        // The first dot must stand right after 32 characters of GUID text and begin ".mcf"; any
        // other file in the folder is not ours to remove.
        const std::size_t dot = name.find('.');
        if (dot != 32 || !IsGuidText(name.substr(0, 32)) || name.compare(dot, 4, ".mcf") != 0)
            continue;
        TRowId row;
        std::copy(name.begin(), name.begin() + 32, row.begin());
        const std::string extension = name.substr(dot);
        // Only the two exact extensions are spared by a row. "<row id>.mcfz.tmp" passes the test
        // above but not this one, and goes even when its row exists. binary_search relies on the
        // sort before the loop.
        if ((extension == ".mcf" || extension == ".mcfz") &&
            std::binary_search(named.begin(), named.end(), row))
            continue;
        std::error_code removing;
        // remove gives false without an error when the file is already gone; that is neither
        // counted nor logged.
        if (fs::remove(it->path(), removing))
            ++removed;
        else if (removing)
            TLog::O(lolWorn, "Removing the orphan mail file {} failed: {}", it->path().string(),
                    removing.message());
    }
    if (removed > 0)
        TLog::O(lolInfo, "Removed {} orphan mail files from {}", removed, mails);
    return removed;
}
