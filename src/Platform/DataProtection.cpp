/*
 * Encrypts short secrets so they can be stored as text, and turns them back, using an AES key kept
 * in a file. Seal and Unseal both get the key from LoadKey, which reads the file on the first use
 * of a path and afterwards answers from a cache shared under a mutex. Sealing may make a missing
 * key file, unsealing does not. The stored text is a prefix and the base64 of nonce, cipher text
 * and tag in that order, so both directions must agree on the sizes below. ReadStored passes clear
 * text through and turns a protection failure into a result instead of an exception.
 */
#include "Platform/DataProtection.h"

#include "Platform/Exceptions.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace DataProtection {
namespace {

constexpr std::size_t KeySize = 32;
// Nonce and tag sizes are part of the stored layout: changing either would shift the cipher text
// and make values already sealed unreadable.
constexpr std::size_t NonceSize = 12;
constexpr std::size_t TagSize = 16;
// Binds the cipher text to its purpose, so a value sealed for something else does not pass.
constexpr std::string_view AssociatedData = "Quendle protected value v1";

using TKey = std::vector<unsigned char>;

// Guards KeyCache and is held while the file is read or made, so threads asking for a key at the
// same time take turns.
std::mutex KeyLock;
// An entry stays until the process ends, so a key file replaced on disk is not noticed before a
// restart.
std::map<fs::path, TKey> KeyCache;

// Reads errno, so it must run before another call can change it.
std::string ErrnoText(const std::string& aWhat, const fs::path& aPath)
{
    return aWhat + " " + aPath.string() + ": " + std::strerror(errno);
}

// Reads exactly KeySize bytes; false when the file does not exist.
bool ReadKeyFile(const fs::path& aFile, TKey& aKey)
{
    int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw EDataProtectionError(ErrnoText("Cannot open the key file", aFile));
    }
    // One byte more than a key, so that a longer file is noticed: a 40-byte file gives got = 33,
    // not 32.
    TKey key(KeySize + 1);
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != KeySize)
        throw EDataProtectionError("The key file " + aFile.string() + " is damaged (wrong size)");
    key.resize(KeySize);
    aKey = std::move(key);
    return true;
}

// Writes a new key to a private temporary file and links it into place: link never replaces an
// existing file, so two processes starting at once agree on the one that got there first.
void CreateKeyFile(const fs::path& aFile)
{
    std::error_code ec;
    fs::create_directories(aFile.parent_path(), ec);
    if (ec)
        throw EDataProtectionError("Cannot create the folder " + aFile.parent_path().string() + ": " + ec.message());
    ::chmod(aFile.parent_path().c_str(), 0700);

    TKey key(KeySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw EDataProtectionError("No random key could be made");

    // The temporary file lies in the key's own folder because link cannot cross file systems.
    // mkstemp replaces the X's in place, hence the writable string.
    std::string tmpl = (aFile.parent_path() / ".data-protection.XXXXXX").string();
    int fd = ::mkstemp(tmpl.data()); // mode 0600
    if (fd < 0)
        throw EDataProtectionError(ErrnoText("Cannot create a key file in", aFile.parent_path()));
    const fs::path tmp = tmpl;
    // Sets the mode exactly, whatever the process's umask took away.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t put = 0;
    while (ok && put < key.size()) {
        ssize_t n = ::write(fd, key.data() + put, key.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            put += static_cast<std::size_t>(n);
    }
    // The bytes go to disk before the file gets its final name, so a crash should not leave a key
    // file with missing content under that name.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        const std::string error = ErrnoText("Cannot write the key file", tmp);
        ::unlink(tmp.c_str());
        throw EDataProtectionError(error);
    }
    const int linked = ::link(tmp.c_str(), aFile.c_str());
    // Kept because unlink may change errno; it is put back below for the message.
    const int linkErrno = errno;
    ::unlink(tmp.c_str());
    // EEXIST counts as success: another process made the key first, and the caller reads that one.
    if (linked != 0 && linkErrno != EEXIST) {
        errno = linkErrno;
        throw EDataProtectionError(ErrnoText("Cannot create the key file", aFile));
    }
}

// Returns a copy of the key for aFile. With aCreate false a missing file is an error, since a new
// key could not open values sealed under the old one. Failures throw before the cache is filled,
// so the next call tries the file again.
TKey LoadKey(const fs::path& aFile, bool aCreate)
{
    std::lock_guard<std::mutex> lock(KeyLock);
    auto it = KeyCache.find(aFile);
    if (it != KeyCache.end())
        return it->second;
    TKey key;
    if (!ReadKeyFile(aFile, key)) {
        if (!aCreate)
            throw EDataProtectionError("The key file " + aFile.string() + " does not exist");
        CreateKeyFile(aFile);
        // Read back instead of using the bytes just made, because the file in place may hold
        // another process's key.
        if (!ReadKeyFile(aFile, key))
            throw EDataProtectionError("The key file " + aFile.string() + " vanished");
    }
    KeyCache[aFile] = key;
    return key;
}

// Lets unique_ptr release the cipher context on every way out, exceptions included.
struct TCtxFree
{
    void operator()(EVP_CIPHER_CTX* aCtx) const { EVP_CIPHER_CTX_free(aCtx); }
};
using TCtx = std::unique_ptr<EVP_CIPHER_CTX, TCtxFree>;

std::string Base64Encode(const std::vector<unsigned char>& aData)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes but does not count: 28 bytes need 41, and the resize leaves 40.
    std::string out(4 * ((aData.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), aData.data(),
                                  static_cast<int>(aData.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool Base64Decode(std::string_view aText, std::vector<unsigned char>& aData)
{
    if (aText.empty() || aText.size() % 4 != 0)
        return false;
    // EVP_DecodeBlock would skip white space at the ends, and its count would then no longer match
    // the text's length.
    for (char c : aText)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return false;
    std::vector<unsigned char> out(aText.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(aText.data()),
                                  static_cast<int>(aText.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes. For 40 characters ending in "==" it returns
    // 30, and taking off 2 gives the real 28.
    std::size_t padding = 0;
    if (aText.back() == '=')
        padding = aText[aText.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<std::size_t>(n) - padding);
    aData = std::move(out);
    return true;
}

} // namespace

fs::path DefaultKeyFile()
{
    fs::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
    if (xdg && *xdg && fs::path(xdg).is_absolute())
        config = xdg;
    else {
        const char* home = std::getenv("HOME");
        config = fs::path(home && *home ? home : "/") / ".config";
    }
    return config / "quendle" / "data-protection.key";
}

bool IsSealed(std::string_view aStored)
{
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return aStored.substr(0, SealedPrefix.size()) == SealedPrefix;
}

std::string Seal(std::string_view aPlain, const fs::path& aKeyFile)
{
    const TKey key = LoadKey(aKeyFile, true);
    // Nonce, cipher text and tag share one buffer. A 5-byte secret takes 12 + 5 + 16 = 33 bytes,
    // which become 44 base64 characters after the prefix.
    std::vector<unsigned char> blob(NonceSize + aPlain.size() + TagSize);
    // GCM must not use a nonce twice under one key, so each call draws a new one. Sealing the same
    // text again therefore gives a different result.
    if (RAND_bytes(blob.data(), static_cast<int>(NonceSize)) != 1)
        throw EDataProtectionError("No random nonce could be made");

    TCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    // The order matters: choose the cipher, set the nonce length, then give key and nonce. The
    // associated data goes in with a null output, before any plain text.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(AssociatedData.data()),
                                static_cast<int>(AssociatedData.size())) == 1;
    ok = ok && EVP_EncryptUpdate(ctx.get(), blob.data() + NonceSize, &len,
                                 reinterpret_cast<const unsigned char*>(aPlain.data()),
                                 static_cast<int>(aPlain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), blob.data() + NonceSize + total, &len) == 1;
    total += len;
    // GCM adds no padding, so the cipher text is as long as the plain text. The tag exists only
    // after the final step.
    ok = ok && static_cast<std::size_t>(total) == aPlain.size() &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, blob.data() + NonceSize + total) == 1;
    if (!ok)
        throw EDataProtectionError("The value could not be sealed");
    return std::string(SealedPrefix) + Base64Encode(blob);
}

std::string Unseal(std::string_view aSealed, const fs::path& aKeyFile)
{
    if (!IsSealed(aSealed))
        throw EDataProtectionError("The value is not sealed");
    std::vector<unsigned char> blob;
    // The minimum of 28 bytes also keeps the subtraction for cipherSize from wrapping below zero.
    if (!Base64Decode(aSealed.substr(SealedPrefix.size()), blob) || blob.size() < NonceSize + TagSize)
        throw EDataProtectionError("The sealed value is damaged");
    const TKey key = LoadKey(aKeyFile, false);

    const std::size_t cipherSize = blob.size() - NonceSize - TagSize;
    std::string plain(cipherSize, '\0');
    TCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(AssociatedData.data()),
                                static_cast<int>(AssociatedData.size())) == 1;
    ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                 blob.data() + NonceSize, static_cast<int>(cipherSize)) == 1;
    // The expected tag must be set before the final step, which compares it.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize,
                                   blob.data() + NonceSize + cipherSize) == 1;
    int finalLen = 0;
    // Until this succeeds, plain holds unverified bytes. A wrong key, a changed byte or different
    // associated data fails here, and the exception keeps the text from the caller.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) == 1;
    if (!ok)
        throw EDataProtectionError("The sealed value cannot be deciphered with this user's key");
    return plain;
}

TStoredSecret ReadStored(std::string_view aStored, const fs::path& aKeyFile)
{
    TStoredSecret result;
    if (!IsSealed(aStored)) {
        result.Kind = TStoredSecret::Plain;
        result.Value = std::string(aStored);
        return result;
    }
    // Only protection errors become Unreadable; others, such as lack of memory, pass on to the
    // caller.
    try {
        result.Value = Unseal(aStored, aKeyFile);
        result.Kind = TStoredSecret::Sealed;
    } catch (const EDataProtectionError& e) {
        result.Kind = TStoredSecret::Unreadable;
        result.Value.clear();
        result.Error = e.what();
    }
    return result;
}

} // namespace DataProtection
