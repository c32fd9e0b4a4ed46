#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What the mail client hands over in "Refitter.json" beside the tool.
struct TRefitterTask
{
    std::string Url;
    std::string SavePath; // an absolute folder
    std::string ShortDescribe;
    bool DoExec = false;
};

// Reads the hand-over file. Empty when the file is missing or not JSON, or when Url or SavePath is
// empty after trimming; a relative SavePath is refused too, since it would depend on the folder the
// tool happens to start in. A missing key (or one of another type) reads as empty or false.
std::optional<TRefitterTask> LoadRefitterTask(const std::filesystem::path& aFile);
