/*
 * Maps the seven fixed mail folders between type, id text, stored mail code and caption through
 * one constant table. A lookup that matches no row gives an empty text, false, 0 or nothing
 * instead of raising. The folder manager builds its lists, folder objects and paths from the table
 * and from one shared set of id objects. The source of the captions can be replaced at run time,
 * so a lock guards it.
 */
#include "Business/Data/AccountFolder.h"

#include "Core/ConfigManager.h"

#include <mutex>

namespace {

// A row fills either CaptionKey or FixedCaption and leaves the other empty; an empty key is what
// sends Caption to the fixed text.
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

// Compares the Type field instead of indexing, because the rows are not in enumeration order:
// aftSending is 1 but sits at index 3. aftAll has no row and gives nil, so callers must test the
// result.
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
    // Codes are unique in the table, so the first match is the only one: 4 gives aftSending, whose
    // ordinal is 1, and 0 matches no row.
    for (const TFolderRow& row : FolderRows)
        if (row.MailTypeCode == aCode)
            return row.Type;
    return std::nullopt;
}

// --- Folder objects and their manager

namespace {

// Guards MessageTextLookup, which one thread may replace while another builds a caption.
std::mutex CaptionLock;
std::function<std::string(const std::string&)> MessageTextLookup;

// Made once, shared by every account and list; they live until the process ends.
const std::array<TRcResId*, 7>& FixedFolderIds()
{
    // A local static is initialised once even when several threads arrive together. Each id is
    // placed at its type's own value, so the loop and AccountFolderResId rely on the types running
    // without a gap from 0 to 6.
    static const std::array<TRcResId*, 7> ids = [] {
        std::array<TRcResId*, 7> made{};
        for (int type = aftReceiving; type <= aftMorvekBox; ++type)
            made[static_cast<std::size_t>(type)] =
                new TRcResId(rtAccountMailFolder, AccountFolderIdText(static_cast<TAccountFolderType>(type)));
        return made;
    }();
    return ids;
}

// Forces the ids into being at start-up, before any thread asks for them.
[[maybe_unused]] const bool FixedFolderIdsMade = (FixedFolderIds(), true);

std::string Caption(TAccountFolderType aType)
{
    const std::string key = AccountFolderCaptionKey(aType);
    if (key.empty())
        return AccountFolderFixedCaption(aType);
    std::function<std::string(const std::string&)> lookup;
    {
        // The function is copied under the lock and called after its release, so a slow lookup
        // holds up nobody and one that calls SetMessageTextLookup does not deadlock.
        std::lock_guard<std::mutex> lock(CaptionLock);
        lookup = MessageTextLookup;
    }
    if (lookup)
        return lookup(key);
    // Without an installed lookup the configuration supplies the text; failing that, the bare key,
    // such as MailDrafts, is shown.
    if (TConfigManager* config = TConfigManager::ConfigManager())
        return config->Msg(key);
    return key;
}

} // namespace

TRcResId* AccountFolderResId(TAccountFolderType aType)
{
    // The value becomes an array index, so it is checked first: aftAll is 7, one past the last
    // element.
    if (aType < aftReceiving || aType > aftMorvekBox)
        return nullptr;
    return FixedFolderIds()[static_cast<std::size_t>(aType)];
}

TRcAccountFolder::TRcAccountFolder(TRcResId* aResId, bool aVisiable, const std::string& aName, TAccountFolderType aTyp)
    : FResId(aResId), FName(aName), FTyp(aTyp), FVisiable(aVisiable)
{
}

std::string TRcAccountFolder::ToString() const
{
    if (!FName.empty())
        return FName;
    return "<id: " + (FResId ? FResId->Id() : std::string()) + ">";
}

TAccountFolderManager::TAccountFolderManager()
    : FObservable(TRcPtr<TRcAccountFolderObservable>::Adopt(new TRcAccountFolderObservable()))
{
}

TAccountFolderManager::~TAccountFolderManager() = default;

void TAccountFolderManager::SetMessageTextLookup(std::function<std::string(const std::string&)> aLookup)
{
    std::lock_guard<std::mutex> lock(CaptionLock);
    MessageTextLookup = std::move(aLookup);
}

TRcPtr<TRcList<TRcResId>> TAccountFolderManager::GetFolders(const TRcResPath* aResPath) const
{
    // Only the last id counts, so a path that goes on from the account to a folder gives nil, not
    // an empty list.
    if (!aResPath || !aResPath->Last() || !aResPath->Last()->IsType(rtAccount))
        return nullptr;
    auto list = MakeRc<TRcList<TRcResId>>();
    // Visibility is not applied here: aftReceiving is listed although its row is marked as not
    // visible.
    for (TAccountFolderType type : AccountFolderListOrder)
        list->Add(AccountFolderResId(type));
    return list;
}

bool TAccountFolderManager::GetFolderType(const TRcResPath* aResPath, TAccountFolderType& aType) const
{
    if (!aResPath)
        return false;
    const TRcResId* last = aResPath->Last();
    if (!last || !last->IsType(rtAccountMailFolder))
        return false;
    const std::optional<TAccountFolderType> type = AccountFolderTypeByIdText(last->Id());
    if (!type)
        return false;
    // Written only on success, so the caller's variable keeps its value when the result is false.
    aType = *type;
    return true;
}

TRcPtr<TRcAccountFolder> TAccountFolderManager::GetFolder(const TRcResPath* aResPath) const
{
    TAccountFolderType type = aftAll;
    if (!GetFolderType(aResPath, type))
        return nullptr;
    // The caption is fetched now and stored in the object, so a lookup installed later affects
    // only folders made after it.
    return MakeRc<TRcAccountFolder>(aResPath->Last(), AccountFolderVisible(type), Caption(type), type);
}

TRcPtr<TRcResPath> TAccountFolderManager::GetStandardFolderResPath(const TRcResPath* aResPath,
                                                                   TAccountFolderType aType) const
{
    if (!IsValidAccountRootedPath(aResPath))
        return nullptr;
    TRcResId* folder = AccountFolderResId(aType);
    if (!folder)
        return nullptr;
    // Only the account is taken from the given path; whatever follows it is dropped and the folder
    // id becomes the second element.
    return MakeRc<TRcResPath>(std::vector<TRcResId*>{aResPath->At(0), folder});
}

void TAccountFolderManager::RegisterObserver(IAccountFolderObserver* aObserver)
{
    FObservable->RegisterObserver(aObserver);
}

void TAccountFolderManager::UnRegisterObserver(IAccountFolderObserver* aObserver)
{
    FObservable->UnRegisterObserver(aObserver);
}
