#pragma once

#include <filesystem>
#include <string>

// The tool's own settings, from "Refitter.cfg" beside it (INI): PublicKeyFile names the PEM file
// of the installer-signing key, relative to the tool's folder unless absolute. Without the file or
// the key the built-in key is used.
struct TRefitterConfig
{
    std::string PublicKeyPem; // empty when the configured key could not be read
    std::string KeyError;     // why, for the log area
};

TRefitterConfig LoadRefitterConfig(const std::filesystem::path& aToolFolder);
