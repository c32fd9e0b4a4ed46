#pragma once

#include "Platform/HttpClient.h"

#include <filesystem>
#include <string>

// The version texts of the update check: "v4.0.1 Build 101", "v4.0.1 Build 101 - rc2".
enum TVersionType : int
{
    vtUnknown = 0,
    vtDebug = 1,
    vtAlpha = 2,
    vtBata = 3,
    vtRc = 4,
    vtProductRc = 5,
    vtRelease = 6,
};

struct TVersionStruct
{
    std::string Version;
    int Builde = 0;
    TVersionType Typ = vtUnknown;
    int TypNo = 0;
};

struct TVersionCheckResult
{
    std::string Version;
    bool OldFlag = false;
    bool ForceFlag = false;
    std::string ShortDescribe;
    std::string SetupUrl;
};

// Parses a version text by the pattern "^v(\d+).(\d+).(\d+) Build (\d+)(?:| - ([A-Za-z]+)(\d*))$";
// false when it is not a version (no match, a build number that is no integer, or a debug, rc or
// product_rc type without its number).
bool ParseVersion(const std::string& aText, TVersionStruct& aVersion);

// Negative, zero or positive as aLeft is older than, as old as or newer than aRight: by build number,
// then by the rank of the type (rc and product_rc rank alike); the dotted numbers and the type number
// take no part.
int CompareVersion(const TVersionStruct& aLeft, const TVersionStruct& aRight);

// Whether an information file's "SetupUrl" names a file under "Update/Install/" of the configured
// server: not absolute (no leading separator, scheme or drive) and without "..", escapes decoded.
bool IsInstallerPathUnderUpdateFolder(const std::string& aSetupUrl);

// Compares the own version with the saved information file's text (steps after the file is read).
// aServerUrl is the trimmed update-server address. A "SetupUrl" outside the update folder reports no
// update (logged). Raises on data it cannot walk; the caller logs
// that and reports no update.
void CheckVersionText(const TVersionStruct& aOwn, const std::string& aServerUrl, const std::string& aInfoText,
                      TVersionCheckResult& aResult);

// Fetches "<server>Update/info.json" and, when a 2xx answer with a body arrived, writes it as
// "Update/info.json" in aDataFolder through a temporary file that is renamed over the old one.
// Raises EHttpError (also for a status other than 2xx) or EQuendleError for the file; the saved
// file then stays as it was.
void FetchUpdateInfoFile(const std::string& aServerUrl, const std::filesystem::path& aDataFolder,
                         const THttpOptions& aOptions);

// Where the saved information file lies in the data folder.
std::filesystem::path UpdateInfoFile(const std::filesystem::path& aDataFolder);
