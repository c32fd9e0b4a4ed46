/*
 * Finds the skin file and the windows' message texts, with a fallback for when no configuration
 * manager exists. DuSkinFile tries the override, then the manager's application path, then the
 * resource folder found from the executable. UiMsg's fallback table is read from the folder of
 * that file.
 */
#include "Ui/Utils/UiTexts.h"

#include "Core/ConfigManager.h"
#include "Core/MessageText.h"
#include "Platform/IniFile.h"

#include <QCoreApplication>

#include <mutex>

namespace {

std::filesystem::path& SkinFileOverride()
{
    static std::filesystem::path file;
    return file;
}

} // namespace

std::filesystem::path DuSkinFile()
{
    if (!SkinFileOverride().empty())
        return SkinFileOverride();
    if (TConfigManager* config = ConfigManager())
        return config->AppPath() / "Skin" / "config.xml";
    const std::filesystem::path exe = QCoreApplication::applicationDirPath().toStdString();
    return ResourcePathFor(exe, "QuendleClient") / "Skin" / "config.xml";
}

void SetDuSkinFile(const std::filesystem::path& aFile)
{
    SkinFileOverride() = aFile;
}

std::string UiMsg(std::string_view aKey)
{
    if (TConfigManager* config = ConfigManager())
        return config->Msg(aKey);
    static std::once_flag once;
    static TMessageTable table;
    // Loaded on the first call without a manager and then kept; a later SetDuSkinFile does not
    // change this table.
    std::call_once(once, [] { table.LoadSection(TIniFile(DuSkinFile().parent_path() / "Message.cfg")); });
    return table.Get(aKey);
}
