#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

// Client-side TLS settings shared by connections: TLS 1.2 or later, the peer's certificate chain
// verified against the system's CA store (plus extra CA files), the host name checked per connection.
class TTlsContext
{
public:
    TTlsContext();
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Trusts the certificates of a PEM file on top of the system's store.
    void AddCaFile(const std::string& aPemFile);

    ssl_ctx_st* Handle() const { return FContext; }

    // A fresh context with the process-wide extra CA file (when one is set).
    static std::shared_ptr<TTlsContext> CreateDefault();
    // The configuration (or a test) names one more CA file that every default context trusts;
    // empty removes it.
    static void SetExtraCaFile(const std::string& aPemFile);
    static std::string ExtraCaFile();

private:
    ssl_ctx_st* FContext = nullptr;
};

// The reason of the most recent OpenSSL failure on this thread (and clears the error queue).
std::string OpenSslErrorText();
