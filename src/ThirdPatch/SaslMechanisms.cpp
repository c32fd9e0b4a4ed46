/*
 * Builds the raw responses of the three password mechanisms from the stored credentials; LoginSASL
 * has already decoded the challenge and encodes what is returned here.
 */
#include "ThirdPatch/SaslMechanisms.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

std::string TIdSASLPlain::StartAuthenticate(const std::string&, const std::string&, const std::string&)
{
    // The separators are built as one-character strings because a "\0" literal would append
    // nothing. User "bob" with password "pw" and no authorization id gives NUL bob NUL pw.
    return AuthorizationIdentity + std::string(1, '\0') + Username + std::string(1, '\0') + Password;
}

std::string TIdSASLLogin::StartAuthenticate(const std::string&, const std::string&, const std::string&)
{
    return Username;
}

std::string TIdSASLLogin::ContinueAuthenticate(const std::string&, const std::string&, const std::string&)
{
    return Password;
}

std::string TIdSASLCRAMMD5::StartAuthenticate(const std::string& aChallenge, const std::string&,
                                              const std::string&)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_md5(), Password.data(), static_cast<int>(Password.size()),
              reinterpret_cast<const unsigned char*>(aChallenge.data()), aChallenge.size(), digest, &length))
        throw EIdSASLException("HMAC-MD5 is not available on this system.");
    static const char hex[] = "0123456789abcdef";
    std::string response = Username + " ";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 becomes "a7", so the 16-byte MD5 digest gives 32 digits.
        response += hex[digest[i] >> 4];
        response += hex[digest[i] & 15];
    }
    return response;
}
