/*
 * Checks how secrets are sealed under a key file and read back. Seal makes the key on first use,
 * while Unseal only reads it. For input it cannot open, Unseal raises EDataProtectionError,
 * whereas ReadStored returns a kind and an error text. The tests keep their keys in temporary
 * directories; the last one changes XDG_CONFIG_HOME for the whole process and puts it back.
 */
#include "Platform/DataProtection.h"
#include "Platform/Exceptions.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace DataProtection;

namespace {

TEST(DataProtectionTest, SealedValuesRoundTripAndDifferEachTime)
{
    testsupport::TempDir dir;
    const fs::path key = dir / "cfg" / "quendle" / "data-protection.key";
    for (const std::string& plain : {std::string(), std::string("secret"), std::string("密码 with ünïcode"),
                                    std::string("a\0b", 3), std::string(1000, 'x')}) {
        const std::string sealed = Seal(plain, key);
        EXPECT_TRUE(IsSealed(sealed));
        // An empty text is found at position 0 of any string, so that row searches for the byte 01
        // instead, which base64 text does not contain.
        EXPECT_EQ(sealed.find(plain.empty() ? std::string("\x01") : plain), std::string::npos);
        EXPECT_EQ(Unseal(sealed, key), plain);
        EXPECT_NE(Seal(plain, key), sealed) << "a fresh nonce every time";
    }
}

TEST(DataProtectionTest, KeyFileIsPrivateAndMadeOnce)
{
    testsupport::TempDir dir;
    const fs::path key = dir / "quendle" / "data-protection.key";
    const std::string sealed = Seal("pw", key);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Only the group and other bits are tested for the directory; the owner's own bits are left
    // open.
    ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(key.parent_path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey)
{
    testsupport::TempDir dir;
    const fs::path key = dir / "k" / "data-protection.key";
    // The threads may all find the key missing. If two of them used keys of their own, a value
    // sealed under the one that was not kept could not be opened below. Each thread writes only
    // its own element, so the vector needs no lock.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] { sealed[i] = Seal("v" + std::to_string(i), key); });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < sealed.size(); ++i)
        EXPECT_EQ(Unseal(sealed[i], key), "v" + std::to_string(i));
}

TEST(DataProtectionTest, ReadStoredTellsPlainSealedAndUnreadable)
{
    testsupport::TempDir dir;
    const fs::path key = dir / "a" / "data-protection.key";
    const fs::path otherKey = dir / "b" / "data-protection.key";

    // No key file exists at this point: text without the sealed prefix is passed through as it is
    // and must not need one.
    TStoredSecret plain = ReadStored("old clear password", key);
    EXPECT_EQ(plain.Kind, TStoredSecret::Plain);
    EXPECT_EQ(plain.Value, "old clear password");

    TStoredSecret sealed = ReadStored(Seal("pw", key), key);
    EXPECT_EQ(sealed.Kind, TStoredSecret::Sealed);
    EXPECT_EQ(sealed.Value, "pw");

    std::string good = Seal("pw", key);
    std::string flipped = good;
    // Swaps one character for a different one whatever it was. The third from the end lies before
    // base64 padding, which is at most two characters long.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    // "AAAA" is valid base64 but decodes to just three bytes. Cutting four characters removes a
    // whole base64 group, so that row can still decode and has to be refused for its content.
    const std::string cases[] = {
        Seal("pw", otherKey),                 // another user's key
        flipped,                              // tampered
        std::string(SealedPrefix) + "!!!!",   // not base64
        std::string(SealedPrefix) + "AAAA",   // too short
        good.substr(0, good.size() - 4),      // truncated
    };
    for (const std::string& bad : cases) {
        TStoredSecret r = ReadStored(bad, key);
        EXPECT_EQ(r.Kind, TStoredSecret::Unreadable) << bad;
        EXPECT_TRUE(r.Value.empty());
        EXPECT_FALSE(r.Error.empty());
        EXPECT_THROW(Unseal(bad, key), EDataProtectionError);
    }
}

TEST(DataProtectionTest, MissingOrDamagedKeyIsAnErrorNotANewKey)
{
    testsupport::TempDir dir;
    const fs::path key = dir / "x" / "data-protection.key";
    const std::string sealed = Seal("pw", key);
    const fs::path missing = dir / "none" / "data-protection.key";
    EXPECT_THROW(Unseal(sealed, missing), EDataProtectionError);
    EXPECT_FALSE(fs::exists(missing)) << "reading never makes a key";

    const fs::path damaged = dir / "d" / "data-protection.key";
    fs::create_directories(damaged.parent_path());
    std::ofstream(damaged) << "short";
    // A missing key is made, but five bytes where 32 belong raise an error. A new key in their
    // place could not open what was sealed under the old one.
    EXPECT_THROW(Seal("pw", damaged), EDataProtectionError);
    EXPECT_EQ(fs::file_size(damaged), 5u) << "a damaged key is not overwritten";
}

TEST(DataProtectionTest, DefaultKeyFileFollowsXdgConfigHome)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv may change the string that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
    EXPECT_EQ(DefaultKeyFile(), fs::path("/tmp/cfg-home/quendle/data-protection.key"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative value is ignored in favour of .config. The two parent steps strip the file name
    // and the quendle directory.
    EXPECT_EQ(DefaultKeyFile().parent_path().parent_path().filename(), ".config");
    // Unset and empty are different states, so a variable that was missing is removed again.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
