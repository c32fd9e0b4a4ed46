#pragma once

#include "Business/Server/Morvek/MorvekService.h"

class TConfigManager;

// The settings of the service clients from the configuration: service and file-server addresses,
// the platform key, the client id and the message texts. The message lookup refers to aConfig,
// which must outlive the clients made from these settings (the managers live until shut-down).
TMorvekSettings MorvekSettingsFromConfig(const TConfigManager& aConfig);

// Lets the configuration manager's registration-time query post through the service client
// (plain fields, the client's time-outs). Called once at start-up; idempotent.
void InstallMorvekFormPoster();
