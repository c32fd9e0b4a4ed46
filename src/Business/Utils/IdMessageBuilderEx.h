#pragma once

#include "Core/Des.h"
#include "ThirdPatch/IdMessageBuilder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

class TIdMessage;
class TIdMessagePart;

// Names the files in which a received mail's parts are stored.
class IMessageBuilderTempFilenameBuilder
{
public:
    virtual ~IMessageBuilderTempFilenameBuilder() = default;
    // The full path of a new file for a part called aName; never empty.
    virtual std::string GetTempFilename(const std::string& aName) = 0;
};

inline constexpr const char* PromotionPartType = "application/x-qdc-promot-v1";
inline constexpr const char* PromotionPartFileName = "请用Quendle客户端接收";
inline constexpr const char* ReportContentType = "multipart/report; report-type=disposition-notification";

// The system's builder of every outgoing mail and the reader of every received one: plain text,
// HTML with the files it refers to, attachments, read receipts and the promotion payload (the real
// HTML enciphered with DES in a part of its own, with PromotHtml shown to other readers).
struct TPartRule;

class TIdMessageBuilderHtmlEx : public TIdMessageBuilderHtml
{
public:
    // The promotion key comes from the configuration when it is loaded.
    TIdMessageBuilderHtmlEx();
    // Also empties the streams of memory items; ReportMessageId and PromotHtml stay.
    void Clear() override;

    // Fills the builder from a parsed message: with aTempFilenameBuilder every stored part becomes a
    // file item, without one a memory-stream item owned by the builder.
    void InitByIdMessage(TIdMessage& aIdMessage, IMessageBuilderTempFilenameBuilder* aTempFilenameBuilder);

    std::int64_t AttachmentsSize() const;
    std::int64_t HtmlFilesSize() const;

    // Not empty: the mail is a read receipt for the message with this id.
    std::string ReportMessageId;
    // Not blank: the mail is a promotion mail and this is what readers without the system see.
    std::string PromotHtml;
    // The promotion key; the same value at every installation.
    std::string PromotionKey = std::string(DefaultDesPromotionKey);

    // The payload of a promotion part for aHtml: UTF-8, blank-padded to whole blocks, enciphered.
    static std::string EncipherPromotion(const std::string& aHtml, const std::string& aKey);

protected:
    void ComposeHeaders(TIdMessage& aMsg) override;
    void ComposeHtml(TIdMessage& aMsg, int aParent) override;

private:
    // Hands each part directly under aParent on by the first of aRules that matches it.
    void LoadParts(TIdMessage& aMsg, int aParent, int aDepth, std::span<const TPartRule> aRules);
    void TakeHtml(TIdMessagePart& aPart);
    void TakePlain(TIdMessagePart& aPart);
    void SavePartToBuilder(TIdMessagePart& aPart, const std::string& aName = {});
    void LoadPromotPart(TIdMessagePart& aPart);
    void LoadEmbeddedMessagePart(TIdMessagePart& aPart);
    void LoadReceiptPart(TIdMessagePart& aPart);

    std::vector<std::unique_ptr<std::stringstream>> FMemoryStreamList;
    IMessageBuilderTempFilenameBuilder* FTempFilenameBuilder = nullptr;
};

// True when aContentType (parameters ignored) is of aPattern: a bare type ("multipart") matches the
// type before "/", a full type the whole media type; case is ignored.
bool MediaTypeIs(std::string_view aContentType, std::string_view aPattern);
