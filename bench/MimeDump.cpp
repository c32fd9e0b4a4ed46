// mime_dump FILE...: one JSON line per mail file as the message reader sees it, so that its
// reading can be set beside other readers':
// {"file", "subject", "from", "to", "cc", "date", "message_id",
//  "parts": [{"type", "charset", "filename", "disposition", "content_id", "size", "sha256"}]}
// Texts are decoded UTF-8, addresses {"name", "address"}, the date Unix seconds (null when the
// mail has none that reads), and every leaf part in order with the size and SHA-256 of its
// transfer-decoded bytes.
#include "Platform/SafeFileName.h"
#include "Platform/StreamIO.h"
#include "ThirdPatch/HeaderCoder.h"
#include "ThirdPatch/IdMessage.h"
#include "ThirdPatch/MailDate.h"
#include "ThirdPatch/MailText.h"
#include "ThirdPatch/MessageClient.h"
#include "ThirdPatch/MessageCoder.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <istream>
#include <string>

namespace {

using json = nlohmann::ordered_json;

std::string Sha256Hex(std::string_view aData)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(aData.data(), aData.size(), digest, &length, EVP_sha256(), nullptr);
    static const char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 15];
    }
    return text;
}

json Addresses(const TIdEMailAddressList& aList)
{
    json list = json::array();
    for (std::size_t i = 0; i < aList.Count(); ++i)
        list.push_back({{"name", aList[i].Name()}, {"address", aList[i].Address()}});
    return list;
}

json Leaf(const std::string& aType, const std::string& aCharSet, const std::string& aFileName,
          const std::string& aDisposition, const std::string& aContentId, std::string_view aData)
{
    // A charset means something for text only.
    bool text = textutil::StartsText("text/", aType);
    return {{"type", textutil::Lower(aType)},
            {"charset", text ? textutil::Lower(aCharSet) : std::string()},
            {"filename", aFileName},
            {"disposition", textutil::Lower(mailheader::ExtractHeaderItem(aDisposition))},
            {"content_id", aContentId},
            {"size", aData.size()},
            {"sha256", Sha256Hex(aData)}};
}

json Dump(const std::filesystem::path& aFile)
{
    TIdMessage msg;
    // Attachments are held in memory: the dump reads them back at once.
    msg.OnCreateAttachment = [](TIdMessage& aMsg, const TIdHeaderList&, TIdAttachment*& aAttachment) {
        aAttachment = &aMsg.MessageParts.Add<TIdAttachmentMemory>();
    };
    TFileLineReader lines(aFile);
    TIdMessageClient().ReadMessage(msg, lines);

    json parts = json::array();
    for (std::size_t i = 0; i < msg.MessageParts.Count(); ++i) {
        TIdMessagePart& part = msg.MessageParts[i];
        std::string type = mailheader::ExtractHeaderItem(part.ContentType());
        if (auto text = dynamic_cast<TIdText*>(&part)) {
            if (textutil::StartsText("multipart", type))
                continue;
            parts.push_back(Leaf(type, part.CharSet, part.FileName, part.ContentDisposition(),
                                 part.ContentID(), text->DecodedBytes));
        } else if (auto attachment = dynamic_cast<TIdAttachmentMemory*>(&part)) {
            parts.push_back(Leaf(type, part.CharSet, part.FileName, part.ContentDisposition(),
                                 part.ContentID(), attachment->DataString()));
        }
    }
    if (msg.MessageParts.Count() == 0) {
        std::string type = mailheader::ExtractHeaderItem(msg.ContentType());
        // The message's CharSet defaults to us-ascii: the dump shows what the header says.
        std::string charsetName = TIdMessagePart::GetCharSet(msg.Headers.Values("Content-Type"));
        // The body's file name, as the part decoder reads one.
        std::string name = mailheader::ExtractHeaderSubItem(msg.ContentDisposition, "filename");
        if (name.empty())
            name = mailheader::ExtractHeaderSubItem(msg.Headers.Values("Content-Type"), "name");
        std::string fileName = CleanFileName(DecodeHeaderText(name));
        parts.push_back(Leaf(type.empty() ? "text/plain" : type, charsetName, fileName,
                             msg.ContentDisposition, msg.Headers.Values("Content-ID"), msg.DecodedBody));
    }
    json date = msg.Date == 0 ? json(nullptr) : json(maildate::ToUnix(msg.Date));
    return {{"file", aFile.string()},          {"subject", msg.Subject},
            {"from", Addresses(msg.FromList)}, {"to", Addresses(msg.Recipients)},
            {"cc", Addresses(msg.CCList)},     {"date", date},
            {"message_id", msg.MsgId()},       {"parts", parts}};
}

} // namespace

int main(int aArgc, char** aArgv)
{
    if (aArgc < 2) {
        std::fprintf(stderr, "usage: mime_dump FILE...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < aArgc; ++i) {
        try {
            std::cout << Dump(aArgv[i]).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", aArgv[i], e.what());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
