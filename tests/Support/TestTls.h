#pragma once

#include "Platform/TlsContext.h"

#include "Support/Peers.h"
#include "Support/TempDir.h"

#include <filesystem>
#include <memory>

// TLS pieces for tests that play the server themselves (ScriptedPeer).
namespace testsupport {

// A test CA and server certificate, made once for the test program.
inline const TestCertificates& ProgramCertificates()
{
    static TempDir dir;
    static TestCertificates certs = TestCertificates::Make(dir / "certs");
    return certs;
}

// The folder with the server's certificate and key, for ScriptedPeer's StartTls.
inline std::filesystem::path ProgramCertDir()
{
    return ProgramCertificates().ServerCert.parent_path();
}

// A client context that trusts aCaFile (by default the program's test CA).
inline std::shared_ptr<TTlsContext> TrustingTestCa(const std::filesystem::path& aCaFile = ProgramCertificates().CaFile)
{
    auto context = std::make_shared<TTlsContext>();
    context->AddCaFile(aCaFile.string());
    return context;
}

} // namespace testsupport
