/*
 * Turns attachments above the size limit into download links in the mail's HTML body. Each big
 * file is uploaded, the server's reply gives the id for its link, and the link becomes one list
 * entry; the entries then go as one block before the end of the body. An attachment leaves the
 * list only after its upload succeeded, and a failed upload throws before anything is stored. At
 * the end the raw message is marked invalid, so the sender has to build it again before the mail
 * goes out.
 */
#include "Business/Server/Morvek/BigAttachment.h"

#include "Business/Server/Mail/SendMailStore.h"
#include "Core/ConfigManager.h"
#include "Core/Log.h"
#include "Core/MessageText.h"
#include "Platform/HtmlDocument.h"
#include "Platform/TextUtil.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>

namespace {

// Query values keep their text; only what would end or bend the query is escaped.
std::string QueryValue(const std::string& aText)
{
    // Works on bytes: those above 0x7F pass unchanged, so UTF-8 names stay whole. "a b&c" becomes
    // "a%20b%26c"; a percent sign is escaped too, so text that is already escaped gets escaped
    // once more ("%20" gives "%2520").
    std::string out;
    for (unsigned char c : aText) {
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '#' || c == '%' || c == '&' || c == '+' || c == '?' ||
            c == '<' || c == '>' || c == '\'' || c == '\\')
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The address without user and password, for the log.
std::string WithoutCredentials(const std::string& aUrl)
{
    const auto scheme = aUrl.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto slash = aUrl.find('/', start);
    const auto at = aUrl.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos || at < start)
        return aUrl;
    return aUrl.substr(0, start) + aUrl.substr(at + 1);
}

} // namespace

std::string BigAttachmentIconClass(const std::string& aExtension)
{
    // Built once, on the first call. A null class makes an extension its own class, so "pdf" gives
    // "pdf".
    static const std::map<std::string, std::string> classes = [] {
        std::map<std::string, std::string> m;
        auto add = [&](std::initializer_list<const char*> aExts, const char* aClass) {
            for (const char* ext : aExts)
                m[ext] = aClass ? aClass : ext;
        };
        add({"doc", "docx"}, "word");
        add({"xls", "xlsx"}, "excel");
        add({"rar", "zip", "7z", "arj", "cab"}, "rar");
        add({"txt", "rtf"}, "txt");
        add({"bmp", "tiff"}, "bmp");
        add({"jpg", "jpeg"}, "jpg");
        add({"ppt", "pptx"}, "ppt");
        add({"exe", "apk", "pdf"}, nullptr);
        add({"png"}, "png");
        add({"html", "htm", "xml", "xht", "xhtml", "svg", "shtml"}, "browser");
        add({"mp3", "wav", "wave", "ogg", "wma", "aac"}, "audio");
        add({"mp4", "rm", "ram", "flv", "avi", "hlv", "mka", "mkv", "mpeg", "mpeg1", "mpg", "oga"}, "video");
        return m;
    }();
    const auto found = classes.find(aExtension);
    // Extensions outside the table, the empty one included, share one neutral icon.
    return found == classes.end() ? "normal" : found->second;
}

std::string BigAttachmentDownloadLink(const std::string& aServerUrl, const std::string& aGuId,
                                      const std::string& aFileName)
{
    // Both values are escaped so that they cannot add parameters: a file "a&b.zip" gives
    // realName=a%26b.zip, and the parameters after it keep their meaning.
    return fmt::format("http://{}?do=d&id={}&realName={}&extr=0&forcePartDownload=1", aServerUrl,
                       QueryValue(aGuId), QueryValue(aFileName));
}

std::string BigAttachmentEntryHtml(const std::string& aLink, const std::string& aIconClass,
                                   const std::string& aFileName, const std::string& aSizeText)
{
    // The link stays as it is written; only what would end the attribute is escaped.
    std::string link;
    for (char c : aLink) {
        if (c == '"')
            link += "%22";
        else if (c == '<')
            link += "%3C";
        else if (c == '>')
            link += "%3E";
        else
            link += c;
    }
    // The link appears twice, on the download button and on the file name. Name and size are
    // escaped because a character such as < in a file name would otherwise be read as markup.
    return fmt::format(
        "<li><span><p><a href=\"{}\">下载</a></p></span><div class=\"{}\"></div><a href=\"{}\">{}</a> "
        "（{}）</li>\n\r",
        link, HtmlEscape(aIconClass), link, HtmlEscape(aFileName), HtmlEscape(aSizeText));
}

std::string BigAttachmentBlockHtml(const std::string& aEntries)
{
    // The entries go in as they are, so they must already be finished HTML.
    return "<div class=\"attachbox\"><div class=\"title\"><p>Quendle超大附件</p></div>     <div "
           "class=\"content\">"
           "       <ul>" +
           aEntries + "        </ul>     </div> </div>";
}

std::string InsertBeforeBodyEnd(const std::string& aHtml, const std::string& aBlock)
{
    // The parser gives every document its html and body elements.
    std::string html = THtmlDocument(aHtml).OuterHtml();
    // The lowered copy serves the search only. Changing just ASCII letters, one byte for one,
    // keeps its offsets valid in the original text.
    std::string lower = html;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The last closing tag counts, so the block lands at the end of the content even if the same
    // text occurs earlier.
    const auto end = lower.rfind("</body>");
    if (end != std::string::npos)
        return html.insert(end, aBlock);
    const auto htmlEnd = lower.rfind("</html>");
    if (htmlEnd != std::string::npos)
        return html.insert(htmlEnd, "<body>" + aBlock + "</body>");
    return "<html><body>" + html + aBlock + "</body></html>";
}

TBigAttachmentUploader::TBigAttachmentUploader()
{
    // Only a default: the caller may set another address before uploading.
    if (ConfigManager())
        ServerUrl = ConfigManager()->MorvekFileManagerServerUrl();
}

std::string TBigAttachmentUploader::UploadBigAttachment(const std::string& aLocalFile)
{
    TLog::O(lolInfo, "TBigAttachmentUploader.UploadBigAttachment {} -> {}", aLocalFile,
            WithoutCredentials(ServerUrl));
    const std::string reply =
        textutil::TrimSpace(FClient.UploadFile(ServerUrl, UploadRemoteFolder, aLocalFile, OnProgress));
    TUploadedFile file;
    // An empty reply means the client has the reason for the failure; a reply that cannot be
    // parsed is reported as "bad reply". Both throw, so no entry is made without a usable id.
    if (reply.empty() || !TUploadClient::ParseReply(reply, file)) {
        const std::string reason = reply.empty() ? FClient.GetLastErrorMessage() : std::string("bad reply");
        throw EBigAttachmentUploadError(fmt::format(
            "超大附件上传失败（{}）：{}", std::filesystem::path(aLocalFile).filename().string(), reason));
    }
    const std::string link = BigAttachmentDownloadLink(ServerUrl, file.guId, file.fileName);
    std::string extension = std::filesystem::path(aLocalFile).extension().string();
    // The path's extension comes with its dot, while the icon table has none: ".zip" is looked up
    // as "zip".
    if (!extension.empty())
        extension.erase(0, 1);
    return BigAttachmentEntryHtml(link, BigAttachmentIconClass(extension),
                                  std::filesystem::path(aLocalFile).filename().string(),
                                  textutil::ShortByteSizeText(file.fileSize));
}

bool TBigAttachmentUploader::UploadBigAttachments(const TRcResPath* aMailPath, TRcMail* aMail,
                                                  TRcMailComplex* aComplex)
{
    TRcMailComplexAttachmentFileList* attachments = aComplex->AttachmentFileList();
    std::string entries;
    // Runs backwards because Delete(i) shifts only the items behind i, which are already done. The
    // links therefore stand in the reverse order of the attachments.
    for (int i = attachments->Count() - 1; i >= 0; --i) {
        TRcMailComplexAttachmentFile* attachment = attachments->GetItem(i);
        // A file of exactly the limit stays an ordinary attachment; the send task's check for big
        // attachments draws the line at the same place.
        if (!attachment || attachment->FileSize() <= BigAttachmentSizeLimit)
            continue;
        if (OnSubject) {
            const std::string text =
                ConfigManager() ? ConfigManager()->Msg("UploadBigAttachment") : std::string();
            OnSubject(SafeFormat(text.empty() ? std::string("UploadBigAttachment %s") : text,
                                 {attachment->RealFileName}));
        }
        // A throw here skips the store below, so the stored mail is not changed by a partly
        // finished run.
        entries += UploadBigAttachment(attachment->FileName());
        attachments->Delete(i);
    }
    // Without a big attachment the body, the raw message and the store stay untouched.
    if (textutil::TrimSpace(entries).empty())
        return false;

    TRcMailComplexHtmlBodyFile* body = aComplex->NoCidHtmlBody();
    // The block goes into the body without cid references first, since the cid body is made from
    // it on the next line; in the other order the cid body would lack the links.
    body->WriteHtmlContent(InsertBeforeBodyEnd(body->ReadHtmlContent(), BigAttachmentBlockHtml(entries)));
    aComplex->MakeCidHtmlBodyByNoCidHtmlBody("");
    // The raw message still carries the big files: it is built again before sending.
    if (aComplex->Raw())
        aComplex->Raw()->SetValid(false);
    // Stored last, once the attachment list and both bodies agree with each other.
    sendstore::StoreMailAndComplex(aMailPath, aMail, aComplex);
    return true;
}
