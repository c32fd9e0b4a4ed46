/*
 * Links the configuration manager and the service client in both directions: one function turns
 * the manager's values into client settings, the other gives the manager a posting function that
 * runs on the client.
 */
#include "Business/Server/Morvek/MorvekConfig.h"

#include "Core/ConfigManager.h"

TMorvekSettings MorvekSettingsFromConfig(const TConfigManager& aConfig)
{
    TMorvekSettings settings;
    settings.ServiceUrl = aConfig.MorvekServerUrl();
    settings.FileServerUrl = aConfig.MorvekFileManagerServerUrl();
    settings.DesKey = aConfig.DesPlatformKey();
    settings.ClientId = aConfig.QuendleAppId();
    const TConfigManager* config = &aConfig;
    settings.MessageText = [config](std::string_view aKey) { return config->Msg(aKey); };
    return settings;
}

void InstallMorvekFormPoster()
{
    TConfigManager::SetFormPoster(
        [](const std::string& aUrl, const std::vector<std::pair<std::string, std::string>>& aFields) {
            std::vector<TMorvekField> fields;
            fields.reserve(aFields.size());
            for (const auto& [name, value] : aFields)
                fields.push_back(TMorvekField{name, value, false});
            // The address arrives as aUrl, so default-made settings are enough for this client.
            const TMorvekServiceClient client{TMorvekSettings{}};
            return client.PostUrl(aUrl, fields);
        });
}
