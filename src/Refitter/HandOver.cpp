/*
 * Reads the JSON hand-over file into a TRefitterTask and checks it before anything is downloaded.
 * Bad input is answered with an empty optional, not a parse exception.
 */
#include "Refitter/HandOver.h"

#include "Platform/IniFile.h"
#include "Platform/TextUtil.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace {

using textutil::TrimSpace;

std::string TextOf(const nlohmann::json& aObject, const char* aKey)
{
    if (!aObject.is_object())
        return {};
    const auto found = aObject.find(aKey);
    // The type is tested first because get would throw on a number or null.
    return found != aObject.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::optional<TRefitterTask> LoadRefitterTask(const std::filesystem::path& aFile)
{
    std::ifstream in(aFile, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions switched off by the last argument, malformed text gives a discarded value,
    // tested next.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded())
        return std::nullopt;

    TRefitterTask task;
    task.Url = TrimSpace(TextOf(document, "Url"));
    task.SavePath = TrimSpace(TextOf(document, "SavePath"));
    task.ShortDescribe = TextOf(document, "ShortDescribe");
    if (document.is_object()) {
        const auto exec = document.find("DoExec");
        // Just a JSON true switches execution on; 1 or "true" leaves it off.
        task.DoExec = exec != document.end() && exec->is_boolean() && exec->get<bool>();
    }
    if (task.Url.empty() || task.SavePath.empty() || !std::filesystem::path(task.SavePath).is_absolute())
        return std::nullopt;
    return task;
}
