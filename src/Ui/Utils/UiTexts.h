#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The message text of a key for the windows: from the configuration manager when it is built, else
// from Message.cfg in the skin folder (so a window works before start-up is complete).
std::string UiMsg(std::string_view aKey);

// The skin file: <resource folder>/Skin/config.xml, or the file set here (tests, tools).
std::filesystem::path DuSkinFile();
void SetDuSkinFile(const std::filesystem::path& aFile);
