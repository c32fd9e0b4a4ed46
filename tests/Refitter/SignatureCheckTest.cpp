/*
 * Checks that a detached signature is accepted only for the unchanged file and the matching P-256
 * key, and that refusals come with a reason. Keys are made afresh in each test, and the file is
 * written first because the check reads it from its path.
 */
#include "Refitter/SignatureCheck.h"

#include "Support/TempDir.h"
#include "TestSigning.h"

#include <gtest/gtest.h>

using testsupport::TempDir;

TEST(RefitterSignature, AcceptsOnlyTheFileSignedByTheKey)
{
    TempDir dir;
    const std::string installer = "#!/bin/sh\necho installing\n";
    WriteWholeFile(dir / "setup.run", installer);
    TestSigningKey key;
    TestSigningKey otherKey;
    const std::string signature = key.Sign(installer);
    std::string why;

    EXPECT_TRUE(VerifyDetachedSignature(dir / "setup.run", signature, key.PublicPem(), why)) << why;
    EXPECT_EQ(why, "");

    struct Case
    {
        const char* Name;
        std::string Signature;
        std::string Pem;
    };
    std::string flipped = signature;
    // Flipping one bit in the middle keeps the length, so this case differs from the empty and
    // garbage ones by looking almost genuine.
    flipped[flipped.size() / 2] ^= 0x01;
    const Case refused[] = {
        {"another key", signature, otherKey.PublicPem()},
        {"built-in key", signature, KBuiltInInstallerKey},
        {"damaged signature", flipped, key.PublicPem()},
        {"empty signature", "", key.PublicPem()},
        {"garbage signature", "not a signature", key.PublicPem()},
        {"signature of other data", key.Sign(installer + " "), key.PublicPem()},
        {"no key", signature, ""},
        {"broken key", signature, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
    };
    // The file stays unchanged through this loop; each row spoils just the signature or the key.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(VerifyDetachedSignature(dir / "setup.run", c.Signature, c.Pem, why));
        EXPECT_NE(why, "");
    }

    // The file itself changed after signing.
    WriteWholeFile(dir / "setup.run", installer + "rm -rf ~\n");
    EXPECT_FALSE(VerifyDetachedSignature(dir / "setup.run", signature, key.PublicPem(), why));
    EXPECT_FALSE(VerifyDetachedSignature(dir / "missing.run", signature, key.PublicPem(), why));
}

TEST(RefitterSignature, RefusesKeysOfAnotherKind)
{
    TempDir dir;
    WriteWholeFile(dir / "setup.run", "data");
    // Signature, key and data belong together here, so the kind of key is the only ground for
    // refusal.
    for (const char* kind : {"RSA", "P-384"}) {
        SCOPED_TRACE(kind);
        TestSigningKey key(kind);
        std::string why;
        EXPECT_FALSE(VerifyDetachedSignature(dir / "setup.run", key.Sign("data"), key.PublicPem(), why));
        EXPECT_NE(why, "");
    }
}
