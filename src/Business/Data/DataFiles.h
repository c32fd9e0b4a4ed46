#pragma once

#include "Platform/SafeFileName.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// File rules shared by the kinds that keep files beside their rows (signatures, templates,
// letters). Ids and file names come from databases and callers, so each is checked before it
// names a file, and every recursive copy or delete stays inside its own folder.
namespace datafiles {

// 32 hexadecimal digits, as NewIdString makes them (either case).
bool IsResourceIdText(std::string_view aId);

// The folder read-only files lie in (the resource folder beside the executable): the provider's
// when one is set, else the configuration manager's. Raises when neither is there.
void SetAppPathProvider(std::function<std::filesystem::path()> aProvider);
std::filesystem::path AppPath();
// The data folder, as the accounts use it.
std::filesystem::path DataPath();

// Writes the bytes to a temporary file in the target's folder and renames it over the target, so
// the target is either the old file or the whole new one. Raises on any failure and leaves no
// temporary file behind.
void WriteFileAtomic(const std::filesystem::path& aFile, std::string_view aBytes);
// The whole file; false when it does not exist. Raises when it exists but cannot be read.
bool ReadFile(const std::filesystem::path& aFile, std::string& aBytes);

// Copies the folder's regular files and subfolders into aTarget (created when missing). Links are
// skipped: a link could lead out of the folder. Raises on the first failure.
void CopyTree(const std::filesystem::path& aSource, const std::filesystem::path& aTarget);
// Copies the folder to aTarget, which must not exist, as one step: into a hidden sibling first,
// renamed into place when complete. A failure removes the partial copy and raises.
void CopyTreeAtomic(const std::filesystem::path& aSource, const std::filesystem::path& aTarget);
// Removes aFolder with everything in it, only when it is a direct child of aRoot named by a safe
// file name and not itself a link (links inside are removed, never followed). False when there
// was nothing to remove.
bool RemoveChildTree(const std::filesystem::path& aRoot, const std::string& aName);

// A hidden sibling name for work in progress ("." + name + "." + random + ".part").
std::filesystem::path PartName(const std::filesystem::path& aPath);

} // namespace datafiles
