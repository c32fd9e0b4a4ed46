/*
 * Wraps an OpenSSL key pair that signs data and exports its public half as PEM, next to two small
 * file helpers. Failing to make a key or a signature throws, so tests do not go on with empty
 * values.
 */
#include "TestSigning.h"

#include "Support/TestUtil.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

struct TestSigningKey::Key
{
    EVP_PKEY* Pkey = nullptr;
};

TestSigningKey::TestSigningKey(const std::string& aKind) : FKey(std::make_unique<Key>())
{
    FKey->Pkey = aKind == "RSA" ? EVP_RSA_gen(2048) : EVP_EC_gen(aKind.c_str());
    if (!FKey->Pkey)
        throw std::runtime_error("cannot make a test key " + aKind);
}

TestSigningKey::~TestSigningKey()
{
    EVP_PKEY_free(FKey->Pkey);
}

std::string TestSigningKey::PublicPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, FKey->Pkey);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string TestSigningKey::Sign(const std::string& aData) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t size = 0;
    std::string signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, FKey->Pkey) == 1 &&
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(aData.data()), aData.size()) == 1) {
        // The first call only reports the largest possible size. The second stores the real one,
        // since DER-encoded ECDSA signatures vary in length, e.g. 72 bytes reserved and 70 used
        // for P-256.
        signature.resize(size);
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(aData.data()), aData.size()) == 1)
            signature.resize(size);
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    if (signature.empty())
        throw std::runtime_error("cannot sign");
    return signature;
}

std::string ReadWholeFile(const std::filesystem::path& aPath)
{
    return testsupport::ReadFile(aPath);
}

void WriteWholeFile(const std::filesystem::path& aPath, const std::string& aText)
{
    // The temporary stream closes at the end of the statement, so the file can be read on return.
    std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aText;
}
