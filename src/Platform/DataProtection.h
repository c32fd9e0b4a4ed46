#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Per-user protection of secrets kept in the user's files (account passwords).
//
// A value is sealed with AES-256-GCM under a random key of the user's own, kept in
// "<config>/quendle/data-protection.key" (config = $XDG_CONFIG_HOME, else ~/.config), mode 0600,
// made on first use. A sealed value is a text "{QDP1}" followed by base64 of nonce, cipher text
// and tag; anything else is a value written in the clear before protection was used.
namespace DataProtection {

constexpr std::string_view SealedPrefix = "{QDP1}";

// The key file of the current user's configuration folder.
std::filesystem::path DefaultKeyFile();

// True when the stored text is in the sealed form (it may still fail to decipher).
bool IsSealed(std::string_view aStored);

// Seals with the key of aKeyFile (made when missing). Raises EDataProtectionError when no key can
// be read or made.
std::string Seal(std::string_view aPlain, const std::filesystem::path& aKeyFile = DefaultKeyFile());

// Deciphers a sealed value. Raises EDataProtectionError when the value is not sealed, is damaged,
// or was sealed under another key; never returns a partial or guessed value.
std::string Unseal(std::string_view aSealed, const std::filesystem::path& aKeyFile = DefaultKeyFile());

// Reading a stored secret: a plain value is returned as it is (Plain), a sealed one deciphered
// (Sealed); a sealed one that cannot be deciphered gives Unreadable and an empty value.
struct TStoredSecret
{
    enum TKind { Plain, Sealed, Unreadable };
    TKind Kind = Plain;
    std::string Value;
    std::string Error; // why it was unreadable
};
TStoredSecret ReadStored(std::string_view aStored, const std::filesystem::path& aKeyFile = DefaultKeyFile());

} // namespace DataProtection
