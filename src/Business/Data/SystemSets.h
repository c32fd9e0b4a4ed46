#pragma once

#include <filesystem>

// Makes the read-only system sets from their text sources: <aSourceDir>/SysTemplates/Templates.ini
// with one folder per template, and <aSourceDir>/SysLetter/Letter.ini with the letter files. Writes
// <aOutputDir>/SysTemplates (Templates.db and the template folders) and <aOutputDir>/SysLetter
// (Letter.db and the letter files). Each database is written under a temporary name and renamed
// when complete, in the plain (rollback-journal) mode, so it can be read from a write-protected
// folder. Raises for an entry whose id, file names or files are wrong.
namespace systemsets {

void BuildTemplates(const std::filesystem::path& aSourceDir, const std::filesystem::path& aOutputDir);
void BuildLetters(const std::filesystem::path& aSourceDir, const std::filesystem::path& aOutputDir);

} // namespace systemsets
