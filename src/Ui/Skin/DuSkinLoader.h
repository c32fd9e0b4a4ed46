#pragma once

#include <filesystem>

class TDuWindowManager;

// Reads a skin file (the format of resources/Skin/README.md) into the manager; raises EDuSkinError.
void DuLoadSkinFile(TDuWindowManager& aManager, const std::filesystem::path& aFile);
