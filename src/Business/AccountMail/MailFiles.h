#pragma once

#include "ThirdPatch/MailText.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class THtmlDocument;

// Small file and text rules shared by the raw mail and the mail complex.
namespace mailfiles {

// Every aFrom (ASCII case ignored) replaced by aTo.
std::string ReplaceAllText(std::string_view aText, std::string_view aFrom, std::string_view aTo);
// Writes the text as UTF-8 (with a byte-order mark when asked); raises EQuendleError on failure.
void WriteUtf8File(const std::string& aFileName, std::string_view aText, bool aWithBom);
// The file's bytes without a leading byte-order mark; empty when the file is missing.
std::string ReadUtf8File(const std::string& aFileName);
bool FileExists(const std::string& aFileName);
// The folder name with one trailing "/" (an empty name stays empty).
std::string WithSlash(const std::string& aFolder);
// Every cid: reference of the HTML whose content id (percent-escapes decoded, case ignored) is
// a key of aPaths, replaced by its path: with aQuote the reference and its quotes (double, single
// or none) become the path in double quotes, else only the reference is replaced. A reference is
// matched whole, so "cid:a" never matches inside "cid:ab".
std::string ReplaceCidReferences(std::string_view aHtml, const std::vector<std::pair<std::string, std::string>>& aPaths,
    bool aQuote);
// The content id without its angle brackets.
using mailtext::ContentIdCore;
// A fresh content id "qdc_" + 32 hexadecimal digits.
std::string NewQdcContentId();

// Which local files a mail body may take in as inline parts: files under the allowed folders (the
// run's temporary folder, where this mail's own files are worked on, and the template or letter
// folder the body came from) and the files the user chose. Any other local file a received or
// pasted body names (file:///home/..., an absolute or relative path) stays out, so that replying
// to a mail never sends a file from the user's disk.
class TLocalFilePolicy
{
public:
    void AllowFolder(const std::filesystem::path& aFolder);
    // A folder already in canonical form (links resolved), taken as it is; empty: nothing.
    void AllowCanonicalFolder(const std::filesystem::path& aFolder);
    void AllowFile(const std::filesystem::path& aFile);
    bool Allowed(const std::filesystem::path& aFile) const;

private:
    std::vector<std::filesystem::path> FFolders;
    std::set<std::filesystem::path> FFiles;
};

// How a src or background reference of a body is resolved: percent-decoded, "file:///" dropped,
// else tried against aBase (with a trailing "/"; empty: no base). Empty when it names no existing
// regular file. aLocal is set when the reference named a local file at all (allowed or not).
std::string ResolveLocalReference(const std::string& aReference, const std::string& aBase, bool& aLocal);

// Makes every local picture of the body (an img's src, any other element's background) an inline
// part: the reference, resolved against aBase, becomes "cid:" of a fresh content id and
// aTake(path, "<id>") records the file. aBase's folder is allowed besides what aPolicy allows; a
// file neither allows loses its reference, so a file of the user's disk that nobody chose for this
// mail never travels.
void ReferLocalPicturesByCid(
    THtmlDocument& aDoc, const std::string& aBase, TLocalFilePolicy aPolicy,
    const std::function<void(const std::string& aPath, const std::string& aContentId)>& aTake);

} // namespace mailfiles
