/*
 * Runs a SASL login over a command peer and tracks which mechanism objects exist. Mechanisms and
 * entry lists register themselves in two global sets on construction and leave them on
 * destruction; one mutex guards both sets and the contents of the lists. LoginSASL reads the
 * offered names from the capability lines, picks the assigned mechanisms that match and drives
 * them through challenge and response. It does the base64 work itself, so mechanisms take and
 * return raw bytes.
 */
#include "ThirdPatch/Sasl.h"

#include "Platform/TextUtil.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace {

// One lock for the registry of mechanisms and of the entry lists that hold them.
std::mutex& RegistryMutex()
{
    // A function-local static is built on first use, so a mechanism constructed during static
    // initialisation elsewhere still finds it ready.
    static std::mutex mutex;
    return mutex;
}
std::set<TIdSASL*>& LiveMechanisms()
{
    static std::set<TIdSASL*> live;
    return live;
}
std::set<TIdSASLEntries*>& LiveEntries()
{
    static std::set<TIdSASLEntries*> live;
    return live;
}

bool Contains(const std::vector<std::string>& aList, const std::string& aValue)
{
    return std::find(aList.begin(), aList.end(), aValue) != aList.end();
}

} // namespace

std::string SaslBase64Encode(const std::string& aData)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: 5 bytes need 8 + 1, and the resize below drops the NUL.
    std::string out(4 * ((aData.size() + 2) / 3) + 1, '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(aData.data()), static_cast<int>(aData.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::vector<std::string> SaslCredentialForms(const std::string& aUsername, const std::string& aPassword)
{
    if (aPassword.empty())
        return {};
    // The last two are PLAIN messages, first with an empty authorization id, then with the user
    // name in that place.
    return {aPassword, SaslBase64Encode(aPassword),
            SaslBase64Encode(std::string(1, '\0') + aUsername + '\0' + aPassword),
            SaslBase64Encode(aUsername + '\0' + aUsername + '\0' + aPassword)};
}

std::string SaslBase64Decode(const std::string& aText)
{
    std::string text;
    for (char ch : aText)
        if (!std::isspace(static_cast<unsigned char>(ch)))
            text += ch;
    if (text.empty())
        return {};
    if (text.size() % 4 != 0)
        throw EIdSASLException("Invalid base64 challenge from the server.");
    // Whole groups are ensured above, so three bytes for every four characters is exactly what
    // EVP_DecodeBlock writes.
    std::string out(text.size() / 4 * 3, '\0');
    int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        throw EIdSASLException("Invalid base64 challenge from the server.");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : text.back() == '=' ? 1 : 0;
    // For "TQ==" the decoder reports 3 bytes; taking off 2 for the padding leaves the single byte
    // "M".
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

TIdSASL::TIdSASL()
{
    std::lock_guard lock(RegistryMutex());
    LiveMechanisms().insert(this);
}

TIdSASL::~TIdSASL()
{
    std::lock_guard lock(RegistryMutex());
    LiveMechanisms().erase(this);
    // The lists cannot vanish during this walk, because their destructor needs the same lock to
    // deregister. std::erase also takes out repeated entries of this mechanism.
    for (TIdSASLEntries* entries : LiveEntries())
        std::erase(entries->FItems, this);
}

std::size_t TIdSASL::LiveCount()
{
    std::lock_guard lock(RegistryMutex());
    return LiveMechanisms().size();
}

std::string TIdSASL::ContinueAuthenticate(const std::string&, const std::string&, const std::string&)
{
    return {};
}

// The comparison is case-sensitive and ParseCapaReplyToList returns upper-case names, so
// ServiceName must be upper case to match.
bool TIdSASL::IsAuthProtocolAvailable(const std::vector<std::string>& aFeatures) const
{
    return Contains(aFeatures, ServiceName());
}

std::vector<std::string> ParseCapaReplyToList(const std::vector<std::string>& aCapabilities,
                                              const std::string& aKeyword)
{
    std::vector<std::string> names;
    std::string keyword = textutil::Upper(aKeyword);
    for (const std::string& line : aCapabilities) {
        // The length test also makes the separator access below valid. With keyword "AUTH", a bare
        // "AUTH" line is skipped, while "AUTH=PLAIN LOGIN" yields PLAIN and LOGIN.
        if (line.size() <= keyword.size() || textutil::Upper(line.substr(0, keyword.size())) != keyword)
            continue;
        char separator = line[keyword.size()];
        if (separator != ' ' && separator != '=')
            continue;
        std::string rest = textutil::Upper(line.substr(keyword.size() + 1));
        std::replace(rest.begin(), rest.end(), '=', ' ');
        std::size_t pos = 0;
        while (pos < rest.size()) {
            std::size_t start = rest.find_first_not_of(' ', pos);
            if (start == std::string::npos)
                break;
            std::size_t end = rest.find(' ', start);
            std::string name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!Contains(names, name))
                names.push_back(name);
            pos = end == std::string::npos ? rest.size() : end;
        }
    }
    return names;
}

TIdSASLEntries::TIdSASLEntries()
{
    std::lock_guard lock(RegistryMutex());
    LiveEntries().insert(this);
}

TIdSASLEntries::~TIdSASLEntries()
{
    std::lock_guard lock(RegistryMutex());
    LiveEntries().erase(this);
}

void TIdSASLEntries::Add(TIdSASL* aMechanism)
{
    if (!aMechanism)
        throw EInvalidPointer();
    std::lock_guard lock(RegistryMutex());
    // The pointer is looked up by address and not dereferenced, so an unregistered one is refused
    // without touching its memory. Adding the same mechanism twice is allowed.
    if (!LiveMechanisms().count(aMechanism))
        throw EInvalidPointer();
    FItems.push_back(aMechanism);
}

void TIdSASLEntries::Remove(TIdSASL* aMechanism)
{
    std::lock_guard lock(RegistryMutex());
    std::erase(FItems, aMechanism);
}

void TIdSASLEntries::Clear()
{
    std::lock_guard lock(RegistryMutex());
    FItems.clear();
}

std::size_t TIdSASLEntries::Count() const
{
    std::lock_guard lock(RegistryMutex());
    return FItems.size();
}

TIdSASL* TIdSASLEntries::Item(std::size_t aIndex) const
{
    std::lock_guard lock(RegistryMutex());
    if (aIndex >= FItems.size())
        throw EArgumentOutOfRange();
    return FItems[aIndex];
}

// Returns normally only when a mechanism was accepted. Otherwise it throws: a different exception
// for nothing assigned, nothing offered and nothing ready, or the peer's own error for a refused
// login.
void TIdSASLEntries::LoginSASL(const std::string& aCmd, const std::string& aHost,
                               const std::string& aServiceKeyword,
                               const std::vector<std::string>& aCapabilities, IIdSASLCommandPeer& aPeer,
                               const std::vector<std::string>& aOkReplies,
                               const std::vector<std::string>& aContinueReplies,
                               const std::string& aProtocolName)
{
    std::vector<TIdSASL*> assigned;
    {
        std::lock_guard lock(RegistryMutex());
        // Work on a copy so that the lock is not held while waiting for the server. The copy does
        // not follow later changes, so the mechanisms must outlive this call.
        assigned = FItems;
    }
    if (assigned.empty())
        throw EIdSASLMechNeeded();

    std::vector<std::string> offered = ParseCapaReplyToList(aCapabilities, aServiceKeyword);
    std::vector<TIdSASL*> candidates;
    // Walking backwards puts the last assigned first, and a repeated mechanism keeps only its
    // first place in that order. With PLAIN, LOGIN, CRAM-MD5 assigned and PLAIN and CRAM-MD5
    // offered, CRAM-MD5 is tried before PLAIN.
    for (auto it = assigned.rbegin(); it != assigned.rend(); ++it)
        if ((*it)->IsAuthProtocolAvailable(offered) &&
            std::find(candidates.begin(), candidates.end(), *it) == candidates.end())
            candidates.push_back(*it);
    if (candidates.empty())
        throw EIdSASLNotSupported();

    bool anyReady = false;
    bool haveFailure = false;
    IIdSASLCommandPeer::Reply firstFailure;
    for (TIdSASL* mechanism : candidates) {
        if (!mechanism->IsReadyToStart())
            continue;
        anyReady = true;
        IIdSASLCommandPeer::Reply reply = aPeer.SendSASLCommand(aCmd + " " + mechanism->ServiceName());
        bool ok = Contains(aOkReplies, reply.Code);
        // A server may accept or refuse the command at once; the exchange, and with it
        // FinishAuthenticate, runs only after a continue reply.
        if (!ok && Contains(aContinueReplies, reply.Code)) {
            auto rtrim = [](std::string aText) {
                while (!aText.empty() && std::isspace(static_cast<unsigned char>(aText.back())))
                    aText.pop_back();
                return aText;
            };
            std::string response =
                mechanism->StartAuthenticate(SaslBase64Decode(rtrim(reply.Text)), aHost, aProtocolName);
            reply = aPeer.SendSASLCommand(SaslBase64Encode(response));
            while (Contains(aContinueReplies, reply.Code)) {
                response = mechanism->ContinueAuthenticate(SaslBase64Decode(rtrim(reply.Text)), aHost,
                                                           aProtocolName);
                reply = aPeer.SendSASLCommand(SaslBase64Encode(response));
            }
            ok = Contains(aOkReplies, reply.Code);
            mechanism->FinishAuthenticate();
        }
        if (ok)
            return;
        // Keep the refusal of the mechanism tried first, so later fallbacks do not replace it in
        // the reported error.
        if (!haveFailure) {
            firstFailure = reply;
            haveFailure = true;
        }
    }
    if (!anyReady)
        throw EIdSASLNotReady();
    // Reached only after at least one ready mechanism was refused, so firstFailure has been filled
    // in.
    aPeer.RaiseSASLReplyError(firstFailure);
}
