#pragma once

#include "Platform/Exceptions.h"

#include <filesystem>
#include <string>
#include <vector>

// The data-clearing routine of the switch "ClearAllData". It removes only what the client itself
// makes directly inside the data folder:
//   folders  Accounts, Product, Templates, Letter, Temp, Log, Update, Sign (with their contents);
//   files    the upgrade marker "4.0.1" and the user copies QuendleClient.cfg,
//            TranslateLanguage.ini, ProductCategory.ini, CustomerLevel.ini, Template.ini
//            (not when the data folder is the resource folder: there they are the originals).
// Nothing else in the data folder is touched, and the data folder itself stays. No symbolic link
// is followed or removed: a link (and every folder above it) stays where it is. Nothing on another
// file system is entered. The file aOptions.KeepFile (the log this run writes) stays.
//
// Refused, before anything is removed, with EDataClearingRefused: an empty path, a path that is
// no folder or is itself a symbolic link, "/", the user's home or a folder above it, and a folder
// that holds none of the client's databases or marker (Accounts/Accounts.db, Templates/Templates.db,
// Letter/Letter.db, Product/Product.db, "4.0.1"): a folder the client did not make.
class EDataClearingRefused : public EQuendleError
{
public:
    using EQuendleError::EQuendleError;
};

struct TDataClearingOptions
{
    std::filesystem::path ResourcePath; // the read-only files' folder
    std::filesystem::path HomePath;     // the user's home
    std::filesystem::path KeepFile;     // a file to leave in place (may be empty)
};

struct TDataClearingReport
{
    std::vector<std::filesystem::path> Removed; // the client's entries removed, top level only
    std::vector<std::string> Kept;              // what stayed inside them, with the reason
};

// The names the routine removes, folders first.
const std::vector<std::string>& ClientDataFolderNames();
const std::vector<std::string>& ClientDataFileNames();

TDataClearingReport ClearClientData(const std::filesystem::path& aDataPath,
                                    const TDataClearingOptions& aOptions);

// The user's home: $HOME, else the password entry's; empty when neither is known.
std::filesystem::path UserHomeFolder();
