#pragma once

#include <filesystem>
#include <memory>
#include <string>

// A throwaway signing key made at run time, so no private key lives in the repository.
class TestSigningKey
{
public:
    // "P-256" or another curve name; "RSA" for an RSA key.
    explicit TestSigningKey(const std::string& aKind = "P-256");
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    std::string PublicPem() const;
    // DER signature over SHA-256 of aData, as "openssl dgst -sha256 -sign" makes it.
    std::string Sign(const std::string& aData) const;

private:
    struct Key;
    std::unique_ptr<Key> FKey;
};

std::string ReadWholeFile(const std::filesystem::path& aPath);
void WriteWholeFile(const std::filesystem::path& aPath, const std::string& aText);
