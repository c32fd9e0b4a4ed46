/*
 * Builds the OpenSSL client context that connections draw on and turns OpenSSL's error queue into
 * exception text. The constructor sets the protocol floor, peer verification and the system CA
 * paths, or throws ETlsError. CreateDefault then adds the process-wide extra CA file, so
 * SetExtraCaFile affects default contexts created afterwards, not existing ones.
 */
#include "Platform/TlsContext.h"

#include "Platform/Exceptions.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

namespace {
// Guards GExtraCaFile, which is read and replaced through static methods that may run on different
// threads.
std::mutex GExtraCaMutex;
std::string GExtraCaFile;
} // namespace

std::string OpenSslErrorText()
{
    std::string text;
    // Each call pops the oldest entry, so the loop leaves the queue empty and a later failure does
    // not report stale reasons.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

TTlsContext::TTlsContext()
{
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext)
        throw ETlsError("Cannot create the TLS context: " + OpenSslErrorText());
    SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
    // A fresh context verifies nothing: the chain is checked here, the host name per connection.
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(FContext) != 1) {
        // The reason is read before the cleanup. The destructor does not run when a constructor
        // throws, so the context is freed here.
        std::string reason = OpenSslErrorText();
        SSL_CTX_free(FContext);
        throw ETlsError("Cannot load the system's CA certificates: " + reason);
    }
    SSL_CTX_set_mode(FContext, SSL_MODE_AUTO_RETRY);
}

TTlsContext::~TTlsContext()
{
    SSL_CTX_free(FContext);
}

void TTlsContext::AddCaFile(const std::string& aPemFile)
{
    if (SSL_CTX_load_verify_locations(FContext, aPemFile.c_str(), nullptr) != 1)
        throw ETlsError("Cannot load the CA file \"" + aPemFile + "\": " + OpenSslErrorText());
}

std::shared_ptr<TTlsContext> TTlsContext::CreateDefault()
{
    auto context = std::make_shared<TTlsContext>();
    std::string extra = ExtraCaFile();
    if (!extra.empty())
        context->AddCaFile(extra);
    return context;
}

void TTlsContext::SetExtraCaFile(const std::string& aPemFile)
{
    std::lock_guard lock(GExtraCaMutex);
    GExtraCaFile = aPemFile;
}

std::string TTlsContext::ExtraCaFile()
{
    std::lock_guard lock(GExtraCaMutex);
    return GExtraCaFile;
}
