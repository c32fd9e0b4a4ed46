#pragma once

#include <filesystem>
#include <string>

// The maker's installer-signing key (ECDSA P-256, PEM). The tool's own configuration file beside
// it may name another key file; nothing the client hands over can.
extern const char* const KBuiltInInstallerKey;

// Checks a detached signature over a file: ECDSA P-256 over SHA-256, DER-encoded, as made by
// "openssl dgst -sha256 -sign key.pem -out file.sig file". Answers true when it verifies; otherwise
// false with the reason in aWhy.
bool VerifyDetachedSignature(const std::filesystem::path& aFile, const std::string& aSignature,
                             const std::string& aPublicKeyPem, std::string& aWhy);
