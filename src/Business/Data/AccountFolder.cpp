#include "Business/Data/AccountFolder.h"

namespace {

struct TFolderRow
{
    TAccountFolderType Type;
    const char* IdText;
    int32_t MailTypeCode;
    bool Visible;
    const char* CaptionKey;
    const char* FixedCaption;
};

// One row per folder, in the order an id is matched against the fixed ids.
constexpr std::array<TFolderRow, 7> FolderRows = {{
    {aftReceiving, AccountFolderReceivingId, 1, false, "", "收信进行中"},
    {aftInBox, AccountFolderInBoxId, 2, true, "MailReceive", ""},
    {aftDraft, AccountFolderDraftId, 3, true, "MailDrafts", ""},
    {aftSending, AccountFolderSendingId, 4, true, "MailSend", ""},
    {aftOutBox, AccountFolderOutBoxId, 5, true, "MailSended", ""},
    {aftThrashBag, AccountFolderThrashBagId, 6, true, "MailTrash", ""},
    {aftMorvekBox, AccountFolderMorvekBoxId, 7, false, "", "译后件"},
}};

const TFolderRow* RowOf(TAccountFolderType aType)
{
    for (const TFolderRow& row : FolderRows)
        if (row.Type == aType)
            return &row;
    return nullptr;
}

} // namespace

std::string AccountFolderIdText(TAccountFolderType aType)
{
    const TFolderRow* row = RowOf(aType);
    return row ? row->IdText : "";
}

std::optional<TAccountFolderType> AccountFolderTypeByIdText(const std::string& aIdText)
{
    for (const TFolderRow& row : FolderRows)
        if (aIdText == row.IdText)
            return row.Type;
    return std::nullopt;
}

bool AccountFolderVisible(TAccountFolderType aType)
{
    const TFolderRow* row = RowOf(aType);
    return row && row->Visible;
}

std::string AccountFolderCaptionKey(TAccountFolderType aType)
{
    const TFolderRow* row = RowOf(aType);
    return row ? row->CaptionKey : "";
}

std::string AccountFolderFixedCaption(TAccountFolderType aType)
{
    const TFolderRow* row = RowOf(aType);
    return row ? row->FixedCaption : "";
}

int32_t AccountFolderTypeToMailTypeCode(TAccountFolderType aType)
{
    const TFolderRow* row = RowOf(aType);
    return row ? row->MailTypeCode : 0;
}

std::optional<TAccountFolderType> MailTypeCodeToAccountFolderType(int32_t aCode)
{
    for (const TFolderRow& row : FolderRows)
        if (row.MailTypeCode == aCode)
            return row.Type;
    return std::nullopt;
}
