/*
 * Text and file helpers for mail bodies, above all for the two ways a picture reference is
 * rewritten. On the way into a mail a reference is resolved to a local path, checked against the
 * policy, handed to the caller with a fresh content id and replaced by that id. On the way out
 * ReplaceCidReferences turns content ids back into paths. The policy must hold its folders and
 * files before the body is walked.
 */
#include "Business/AccountMail/MailFiles.h"

#include "Platform/Exceptions.h"
#include "Platform/FileOutStream.h"
#include "Platform/Guid.h"
#include "Platform/HtmlDocument.h"
#include "ThirdPatch/MailText.h"

#include <cstring>

namespace fs = std::filesystem;

namespace mailfiles {

// Matches are found in a lowered copy and cut from the original at the same offsets, so lowering
// must not change the length. Replaced text is not searched again: "a" to "aa" turns "bAb" into
// "baab" and ends.
std::string ReplaceAllText(std::string_view aText, std::string_view aFrom, std::string_view aTo)
{
    // An empty pattern would match at pos without moving it on, and the loop would never end.
    if (aFrom.empty())
        return std::string(aText);
    std::string lower = textutil::Lower(aText), from = textutil::Lower(aFrom);
    std::string result;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = lower.find(from, pos);
        if (at == std::string::npos)
            break;
        result.append(aText.substr(pos, at - pos));
        result.append(aTo);
        pos = at + from.size();
    }
    result.append(aText.substr(pos));
    return result;
}

void WriteUtf8File(const std::string& aFileName, std::string_view aText, bool aWithBom)
{
    TFileOutStream file(aFileName);
    if (!file)
        throw EQuendleError("文件(" + aFileName + ")不能写入");
    if (aWithBom)
        file << "\xEF\xBB\xBF";
    file << aText;
    // Closed before the check, so that an error in writing the last buffered bytes is still
    // reported.
    file.close();
    if (file.fail())
        throw EQuendleError("文件(" + aFileName + ")不能写入");
}

std::string WithSlash(const std::string& aFolder)
{
    if (aFolder.empty() || aFolder.back() == '/')
        return aFolder;
    return aFolder + "/";
}

std::string ReadUtf8File(const std::string& aFileName)
{
    std::string text = ReadWholeFile(aFileName).value_or(std::string());
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    return text;
}

bool FileExists(const std::string& aFileName)
{
    // With an error_code a path that can't be examined gives false instead of an exception; a
    // folder gives false too.
    std::error_code error;
    return !aFileName.empty() && fs::is_regular_file(aFileName, error);
}

namespace {

// Percent-escapes decoded where they are well formed; a stray "%" stays.
std::string LenientUrlDecode(std::string_view aText)
{
    try {
        std::string text(aText);
        // "+" is a literal in content ids.
        return UrlDecode(textutil::ReplaceAll(text, "+", "%2B"));
    } catch (const EQuendleError&) {
        // When decoding raises, the whole text comes back as it was, its well-formed escapes
        // included.
        return std::string(aText);
    }
}

} // namespace

std::string ReplaceCidReferences(std::string_view aHtml, const std::vector<std::pair<std::string, std::string>>& aPaths,
    bool aQuote)
{
    std::string lower = textutil::Lower(aHtml);
    std::string result;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = lower.find("cid:", pos);
        if (at == std::string::npos)
            break;
        char quote = at > 0 && (aHtml[at - 1] == '"' || aHtml[at - 1] == '\'') ? aHtml[at - 1] : '\0';
        std::size_t end = at + 4;
        // A quoted id runs to the same quote or to the end of the text. An unquoted one ends at
        // white space, ">" or a quote, and also at a NUL, because strchr finds the terminator.
        if (quote)
            while (end < aHtml.size() && aHtml[end] != quote)
                ++end;
        else
            while (end < aHtml.size() && !std::strchr(" \t\r\n>\"'", aHtml[end]))
                ++end;
        std::string id = LenientUrlDecode(aHtml.substr(at + 4, end - at - 4));
        const std::string* path = nullptr;
        // The loop goes on after a hit, so of two equal keys the last one's path is used.
        for (const auto& [key, value] : aPaths)
            if (textutil::SameText(key, id))
                path = &value;
        // An unknown id stays in the text: only "cid:" is copied here, and the search goes on
        // right behind it.
        if (!path) {
            result.append(aHtml.substr(pos, at + 4 - pos));
            pos = at + 4;
            continue;
        }
        if (aQuote) {
            // In src="cid:ab" the reference starts at 5 and end is 11, so 4 up to 12 is cut, both
            // quotes included. Without a closing quote the cut stops at the end of the text.
            std::size_t from = quote ? at - 1 : at;
            std::size_t to = quote && end < aHtml.size() ? end + 1 : end;
            result.append(aHtml.substr(pos, from - pos));
            result += '"';
            result += HtmlEscape(*path);
            result += '"';
            pos = to;
        } else {
            result.append(aHtml.substr(pos, at - pos));
            result += HtmlEscape(*path);
            pos = end;
        }
    }
    result.append(aHtml.substr(pos));
    return result;
}

std::string NewQdcContentId() { return "qdc_" + NewGuidText(); }

namespace {

// Resolves links and ".." as far as the path exists, so that later comparisons are between real
// locations. An empty path stands for failure, and the callers then add or allow nothing.
fs::path Canonical(const fs::path& aPath)
{
    std::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(aPath, error), error);
    return error ? fs::path() : result;
}

// Compares whole path components: "/tmp/ab/x" is not inside "/tmp/a", though the text begins
// alike. A folder counts as inside itself.
bool Inside(const fs::path& aFile, const fs::path& aFolder)
{
    auto folder = aFolder.begin(), file = aFile.begin();
    for (; folder != aFolder.end(); ++folder, ++file) {
        if (folder->empty())
            continue; // a trailing separator
        if (file == aFile.end() || *file != *folder)
            return false;
    }
    return true;
}

} // namespace

void TLocalFilePolicy::AllowFolder(const fs::path& aFolder)
{
    fs::path folder = Canonical(aFolder);
    if (!folder.empty())
        FFolders.push_back(folder);
}

// Allowed compares resolved paths, so a folder passed here with a link in it would not match the
// files reached through it.
void TLocalFilePolicy::AllowCanonicalFolder(const fs::path& aFolder)
{
    if (!aFolder.empty())
        FFolders.push_back(aFolder);
}

void TLocalFilePolicy::AllowFile(const fs::path& aFile)
{
    fs::path file = Canonical(aFile);
    if (!file.empty())
        FFiles.insert(file);
}

bool TLocalFilePolicy::Allowed(const fs::path& aFile) const
{
    // The file's links are resolved first, so a link inside an allowed folder is judged by its
    // target.
    fs::path file = Canonical(aFile);
    if (file.empty())
        return false;
    if (FFiles.count(file))
        return true;
    for (const auto& folder : FFolders)
        if (Inside(file, folder))
            return true;
    return false;
}

std::string ResolveLocalReference(const std::string& aReference, const std::string& aBase, bool& aLocal)
{
    aLocal = false;
    std::string reference = UrlDecode(aReference);
    std::string lower = textutil::Lower(reference);
    // Other schemes (http:, cid:, data:) are never local files.
    std::size_t colon = lower.find(':');
    bool fileScheme = textutil::StartsText("file:///", reference);
    if (!fileScheme && colon != std::string::npos && colon > 1 && lower.find('/') > colon)
        return {};
    std::string path;
    if (fileScheme) {
        path = std::string("/").append(reference, 8, std::string::npos);
    } else if (!reference.empty() && reference.front() == '/') {
        path = reference;
    } else if (!aBase.empty() && !reference.empty()) {
        // Relative references only ever count against the folder the body came from.
        path = aBase + reference;
    }
    if (!FileExists(path))
        return {};
    aLocal = true;
    return path;
}

// The policy is a copy, so the base folder allowed here does not stay allowed in the caller's
// policy.
void ReferLocalPicturesByCid(
    THtmlDocument& aDoc, const std::string& aBase, TLocalFilePolicy aPolicy,
    const std::function<void(const std::string& aPath, const std::string& aContentId)>& aTake)
{
    if (!aBase.empty())
        aPolicy.AllowFolder(aBase);
    aDoc.ForEachElement([&](THtmlElement& aElement) {
        const char* attribute = aElement.TagName() == "img" ? "src" : "background";
        if (!aElement.HasAttribute(attribute))
            return;
        bool local = false;
        std::string path = ResolveLocalReference(aElement.Attribute(attribute), aBase, local);
        // A remote or missing file leaves the reference as it is; only an existing file that is
        // not allowed has it emptied below.
        if (path.empty())
            return;
        if (!aPolicy.Allowed(path)) {
            aElement.SetAttribute(attribute, "");
            return;
        }
        // Each reference gets its own id, so a picture used twice is handed over twice. The
        // callback gets the id in angle brackets, the HTML without them.
        std::string id = NewQdcContentId();
        aTake(path, "<" + id + ">");
        aElement.SetAttribute(attribute, "cid:" + id);
    });
}

} // namespace mailfiles
