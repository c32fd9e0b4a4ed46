/*
 * Decides whether a file carries a valid detached signature from the holder of a given public key.
 * The PEM text is parsed and its key type checked before the file is opened; the file is then
 * hashed block by block and the signature judged at the end. Each refusal leaves its reason in
 * aWhy, and the public wrapper tidies OpenSSL's error queue whatever the result.
 */
#include "Refitter/SignatureCheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <vector>

const char* const KBuiltInInstallerKey = "-----BEGIN PUBLIC KEY-----\n"
                                         "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE7II1S++k4HlmJfS0FJ1dBgFv1TEY\n"
                                         "bEYiImUDru88YZLNW/tc9tAYRfdJNsqQJiB901ijCoB5fRpXRdh1vciVGg==\n"
                                         "-----END PUBLIC KEY-----\n";

namespace {

struct TBioDeleter
{
    void operator()(BIO* aBio) const { BIO_free(aBio); }
};
struct TKeyDeleter
{
    void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
};
struct TDigestDeleter
{
    void operator()(EVP_MD_CTX* aContext) const { EVP_MD_CTX_free(aContext); }
};

bool Verify(const std::filesystem::path& aFile, const std::string& aSignature, const std::string& aPublicKeyPem,
            std::string& aWhy)
{
    // The BIO reads straight from aPublicKeyPem's memory without copying it, so the string must
    // outlive the BIO. An empty string yields no key and ends in the refusal below.
    std::unique_ptr<BIO, TBioDeleter> bio(BIO_new_mem_buf(aPublicKeyPem.data(), static_cast<int>(aPublicKeyPem.size())));
    std::unique_ptr<EVP_PKEY, TKeyDeleter> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        aWhy = "公钥无效";
        return false;
    }
    // Only the agreed kind of key: a P-256 key, not whatever the PEM happens to hold.
    char group[64] = {};
    if (!EVP_PKEY_is_a(key.get(), "EC") ||
        !EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) || std::string(group) != "prime256v1") {
        aWhy = "公钥不是 ECDSA P-256 密钥";
        return false;
    }
    if (aSignature.empty()) {
        aWhy = "签名为空";
        return false;
    }

    std::ifstream in(aFile, std::ios::binary);
    if (!in) {
        aWhy = "无法读取文件";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, TDigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        aWhy = "无法进行签名验证";
        return false;
    }
    std::vector<char> block(64 * 1024);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count, hence gcount(). A file of 150,000 bytes is hashed as 65,536, 65,536 and 18,928.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got > 0 && EVP_DigestVerifyUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
            aWhy = "无法进行签名验证";
            return false;
        }
    }
    // Reaching the end of the file also stops the loop; only bad() tells a real read error from
    // it.
    if (in.bad()) {
        aWhy = "无法读取文件";
        return false;
    }
    const int verdict = EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(aSignature.data()),
                                              aSignature.size());
    // Only 1 means a match. A mismatch gives 0 and other failures may give negative values, so
    // testing for non-zero would accept errors.
    if (verdict != 1) {
        aWhy = "签名不符";
        return false;
    }
    aWhy.clear();
    return true;
}

} // namespace

bool VerifyDetachedSignature(const std::filesystem::path& aFile, const std::string& aSignature,
                             const std::string& aPublicKeyPem, std::string& aWhy)
{
    const bool verified = Verify(aFile, aSignature, aPublicKeyPem, aWhy);
    // Leave no stale entries in this thread's OpenSSL error queue for the next TLS user.
    ERR_clear_error();
    return verified;
}
