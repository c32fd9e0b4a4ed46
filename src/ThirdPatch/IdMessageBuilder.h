#pragma once

#include "ThirdPatch/HeaderList.h"
#include "ThirdPatch/MailText.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIdMessage;
class TIdText;

// Message builders: collect the content of a mail (plain text, HTML, the files the HTML refers to,
// attachments) and turn it into the parts and content headers of a TIdMessage.

// One file or stream to become a part. A stream is borrowed: it must outlive the builder's use.
class TIdMessageBuilderAttachment
{
public:
    // Copies every field; the stream by reference, the extra headers by content.
    void Assign(const TIdMessageBuilderAttachment& aSource);

    std::string ContentID;
    std::string ContentTransfer;
    std::string ContentType;
    std::istream* Data = nullptr;
    std::string FileName;
    std::string Name;
    TIdHeaderList ExtraHeaders;
};

class TIdMessageBuilderAttachments
{
public:
    // Items come through the two other forms only.
    TIdMessageBuilderAttachment* Add() { return nullptr; }
    TIdMessageBuilderAttachment& Add(const std::string& aFileName, const std::string& aContentID = {});
    // A nil stream is an assertion failure.
    TIdMessageBuilderAttachment& Add(std::istream* aData, const std::string& aContentType,
        const std::string& aContentID = {});

    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    TIdMessageBuilderAttachment& operator[](std::size_t aIndex) const { return *FItems.at(aIndex); }
    TIdMessageBuilderAttachment& Attachment(std::size_t aIndex) const { return *FItems.at(aIndex); }
    void Delete(std::size_t aIndex);
    void Clear() { FItems.clear(); }

    // Every item as a part of aMsg under aParentPart (-1: the top level). Under a parent, pictures
    // are shown inline.
    void AddToMessage(TIdMessage& aMsg, int aParentPart) const;

private:
    std::vector<std::unique_ptr<TIdMessageBuilderAttachment>> FItems;
};

class TIdCustomMessageBuilder
{
public:
    TIdCustomMessageBuilder() = default;
    virtual ~TIdCustomMessageBuilder() = default;
    TIdCustomMessageBuilder(const TIdCustomMessageBuilder&) = delete;
    TIdCustomMessageBuilder& operator=(const TIdCustomMessageBuilder&) = delete;

    virtual void Clear();
    // Replaces the body and content headers of aMsg (nil is ignored); addresses, subject and extra
    // headers stay.
    void FillMessage(TIdMessage* aMsg);
    // A new message filled by FillMessage.
    std::unique_ptr<TIdMessage> NewMessage();

    TIdMessageBuilderAttachments Attachments;
    TIdStringList PlainText;
    std::string PlainTextCharSet;
    std::string PlainTextContentTransfer;

protected:
    virtual void ComposeBody(TIdMessage& aMsg) = 0;
    virtual void ComposeHeaders(TIdMessage& aMsg);
    void ComposeAttachments(TIdMessage& aMsg);
};

class TIdMessageBuilderHtml : public TIdCustomMessageBuilder
{
public:
    void Clear() override;

    TIdStringList Html;
    std::string HtmlCharSet;
    std::string HtmlContentTransfer;
    // The files the HTML refers to by Content-ID.
    TIdMessageBuilderAttachments HtmlFiles;
    std::string HtmlViewerNeededMsg = "An HTML viewer is required to see this message";

protected:
    void ComposeBody(TIdMessage& aMsg) override;
    void ComposeHeaders(TIdMessage& aMsg) override;
    // Adds the HTML of a multipart body as a part under aParent (-1: the top level); the files it
    // refers to follow.
    virtual void ComposeHtml(TIdMessage& aMsg, int aParent);
    // A new text part of the type under aParent; a container part's index for its children.
    static TIdText& AddTextPart(TIdMessage& aMsg, std::string_view aType, int aParent);
    static int AddContainerPart(TIdMessage& aMsg, std::string_view aType, int aParent);
};

// The media type of a file name by its extension (built-in table, then the system's MIME
// database); "application/octet-stream" when unknown.
std::string MediaTypeOfFileName(std::string_view aFileName);
// The part after the last "/" or "\".
std::string FileNamePart(std::string_view aPath);
