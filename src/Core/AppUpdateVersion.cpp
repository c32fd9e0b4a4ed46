/*
 * Turns version texts into comparable values, decides from the server's JSON list whether an
 * update exists and whether it is forced, and replaces the saved copy of that list. ParseVersion
 * feeds CompareVersion, and CheckVersionText uses both: first on the top entry to see if there is
 * an update, then down the list to settle the force flag. FetchUpdateInfoFile writes the file
 * whose text CheckVersionText later receives; UpdateInfoFile gives both sides the same path. The
 * compiled pattern is the only state kept between calls.
 */
#include "Core/AppUpdateVersion.h"

#include "Core/Log.h"
#include "Platform/HtmlDocument.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>

namespace {

constexpr const char* KVersionPattern = R"(^v(\d+).(\d+).(\d+) Build (\d+)(?:| - ([A-Za-z]+)(\d*))$)";

struct TCodeDeleter
{
    void operator()(pcre2_code* aCode) const { pcre2_code_free(aCode); }
};
struct TMatchDeleter
{
    void operator()(pcre2_match_data* aData) const { pcre2_match_data_free(aData); }
};

// Compiled once; a compiled pattern may be shared by threads, each with its own match data.
const pcre2_code* VersionPattern()
{
    // If the pattern does not compile, the pointer stays null for the life of the process and
    // ParseVersion answers false to every text.
    static const std::unique_ptr<pcre2_code, TCodeDeleter> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return std::unique_ptr<pcre2_code, TCodeDeleter>(pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(KVersionPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset, nullptr));
    }();
    return code.get();
}

// The whole text must be one decimal int: empty text, left-over characters or a number beyond the
// int range, such as 9999999999, give false.
bool ToInt(const std::string& aText, int& aValue)
{
    if (aText.empty())
        return false;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
    return error == std::errc() && end == aText.data() + aText.size();
}

// The enum values cannot be compared directly, because vtRc is 4 and vtProductRc is 5 while both
// must count as equally old. An unknown type ranks 0, below debug.
int Rank(TVersionType aType)
{
    switch (aType) {
    case vtDebug:
        return 1;
    case vtAlpha:
        return 2;
    case vtBata:
        return 3;
    case vtRc:
    case vtProductRc:
        return 4;
    case vtRelease:
        return 5;
    default:
        return 0;
    }
}

// A missing or null member gives empty text; a value that is no string gives its JSON form, so the
// number 5 becomes "5".
std::string TextOf(const nlohmann::json& aObject, const char* aKey)
{
    const auto found = aObject.find(aKey);
    if (found == aObject.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

} // namespace

bool IsInstallerPathUnderUpdateFolder(const std::string& aSetupUrl)
{
    // The server decodes escapes before it resolves the path: so does the check.
    std::string path;
    try {
        path = UrlDecode(aSetupUrl);
    } catch (const EQuendleError&) {
        return false;
    }
    // Two dots are refused wherever they stand, even inside a file name.
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find("..") != std::string::npos)
        return false;
    // A scheme ("https:") or a drive ("C:") before the first separator makes the path absolute.
    const auto colon = path.find(':');
    return colon == std::string::npos || colon > path.find_first_of("/\\");
}

bool ParseVersion(const std::string& aText, TVersionStruct& aVersion)
{
    const pcre2_code* pattern = VersionPattern();
    if (aText.empty() || !pattern)
        return false;
    std::unique_ptr<pcre2_match_data, TMatchDeleter> match(pcre2_match_data_create_from_pattern(pattern, nullptr));
    if (!match)
        return false;
    const int groups = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(aText.data()), aText.size(), 0, 0,
                                   match.get(), nullptr);
    if (groups < 0)
        return false;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());
    // pcre2_match returns the highest group that took part plus one. "v4.0.1 Build 101" gives 5,
    // so groups 5 and 6 lie past the count and read as empty, which makes the type vtRelease;
    // "v4.0.1 Build 101 - rc2" gives 7, with "rc" and "2".
    auto group = [&](int aIndex) -> std::string {
        if (aIndex >= groups || offsets[2 * aIndex] == PCRE2_UNSET)
            return {};
        return aText.substr(offsets[2 * aIndex], offsets[2 * aIndex + 1] - offsets[2 * aIndex]);
    };

    TVersionStruct version;
    version.Version = aText;
    if (!ToInt(group(4), version.Builde))
        return false;
    const std::string word = group(5);
    if (word.empty())
        version.Typ = vtRelease;
    else if (word == "debug")
        version.Typ = vtDebug;
    else if (word == "alpha")
        version.Typ = vtAlpha;
    else if (word == "bata")
        version.Typ = vtBata;
    else if (word == "rc")
        version.Typ = vtRc;
    else if (word == "product_rc")
        version.Typ = vtProductRc;
    else
        version.Typ = vtUnknown;
    // For these types the number is required: "v4.0.1 Build 101 - rc" matches the pattern but is
    // rejected here. For the other types a number may stand in the text and is ignored.
    if ((version.Typ == vtDebug || version.Typ == vtRc || version.Typ == vtProductRc) &&
        !ToInt(group(6), version.TypNo))
        return false;
    // Written only on success, so a rejected text leaves the caller's aVersion as it was.
    aVersion = version;
    return true;
}

int CompareVersion(const TVersionStruct& aLeft, const TVersionStruct& aRight)
{
    // The build number outweighs the type: Build 102 alpha is newer than Build 101 release.
    if (aLeft.Builde != aRight.Builde)
        return aLeft.Builde < aRight.Builde ? -1 : 1;
    return Rank(aLeft.Typ) - Rank(aRight.Typ);
}

void CheckVersionText(const TVersionStruct& aOwn, const std::string& aServerUrl, const std::string& aInfoText,
                      TVersionCheckResult& aResult)
{
    // With exceptions switched off, malformed JSON comes back as a discarded value. This and the
    // other early returns before the fields are set leave aResult untouched, so the caller has to
    // reset it beforehand.
    const nlohmann::json info = nlohmann::json::parse(aInfoText, nullptr, false);
    if (info.is_discarded() || !info.is_object())
        return;
    const auto list = info.find("VersionList");
    if (list == info.end() || !list->is_array() || list->empty())
        return;

    // The first entry is taken as the newest; the code relies on a list ordered from new to old
    // and does not check it.
    const nlohmann::json& first = list->front();
    if (!first.is_object())
        return;
    const std::string version = TextOf(first, "Version");
    const std::string setup = TextOf(first, "SetupUrl");
    TVersionStruct newest;
    if (setup.empty() || !ParseVersion(version, newest) || CompareVersion(aOwn, newest) >= 0)
        return;
    if (!IsInstallerPathUnderUpdateFolder(setup)) {
        TLog::O(lolWorn, "升级信息文件 的 SetupUrl 不在升级目录下，不予采用：{}", setup);
        return;
    }

    aResult.Version = version;
    aResult.OldFlag = true;
    aResult.ForceFlag = false;
    aResult.ShortDescribe = TextOf(first, "ShortDescribe");
    aResult.SetupUrl = aServerUrl + "Update/Install/" + setup;

    // Walks from the newest entry down to the first one that is not newer than the own version.
    // With own Build 101 and a list of 105, 103, 100, a ForceInstallFlag on 105 or 103 forces the
    // update; without one the walk ends at 100 and the update stays optional. An entry whose
    // version does not parse cannot end the walk.
    for (const nlohmann::json& element : *list) {
        if (!element.is_object() || !element.contains("Version")) {
            aResult.OldFlag = false;
            return;
        }
        // The flag is looked at before the version, so it also counts on the entry that would end
        // the walk.
        const auto force = element.find("ForceInstallFlag");
        if (force != element.end() && force->is_boolean() && force->get<bool>()) {
            aResult.ForceFlag = true;
            return;
        }
        TVersionStruct listed;
        if (ParseVersion(TextOf(element, "Version"), listed) && CompareVersion(listed, aOwn) <= 0)
            return;
    }
    // Older than every listed version.
    aResult.ForceFlag = true;
}

std::filesystem::path UpdateInfoFile(const std::filesystem::path& aDataFolder)
{
    return aDataFolder / "Update" / "info.json";
}

void FetchUpdateInfoFile(const std::string& aServerUrl, const std::filesystem::path& aDataFolder,
                         const THttpOptions& aOptions)
{
    const THttpResponse answer = THttpClient(aOptions).Get(aServerUrl + "Update/info.json");
    // An error page is no information file.
    if (!answer.IsSuccess())
        throw EHttpError(THttpErrorKind::Status, fmt::format("The server answered with status {}", answer.Status),
                         answer.Status);
    // A successful answer without a body keeps the file saved earlier.
    if (answer.Body.empty())
        return;

    const std::filesystem::path target = UpdateInfoFile(aDataFolder);
    std::filesystem::create_directories(target.parent_path());
    // The temporary file lies beside the target, because rename replaces a file in one step only
    // within one file system. A reader therefore finds either the old file or the complete new
    // one.
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    // O_EXCL fails if the name exists, which is why a file left from an interrupted run is
    // unlinked first.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw EQuendleError(fmt::format("Cannot create {}: {}", temporary.string(),
                                        std::error_code(errno, std::generic_category()).message()));
    std::string_view rest = answer.Body;
    bool written = true;
    while (!rest.empty()) {
        // write may take only part of the data, so the loop goes on with the rest; a call
        // interrupted by a signal is repeated.
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    const int error = errno;
    // The data is flushed to disk before the rename, so that the new name does not come to stand
    // for unwritten content after a crash.
    written = written && ::fsync(fd) == 0;
    // close stands on the left of the && so that the descriptor is released even when writing
    // failed.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw EQuendleError(fmt::format("Cannot write {}: {}", target.string(),
                                        std::error_code(written ? errno : error, std::generic_category()).message()));
    }
}
