#pragma once

#include "Core/RcList.h"
#include "Core/RcObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every stored thing is addressed by a resource id (its kind plus an id text); things inside
// others by a resource path, the ids from the outermost owner down to the thing. The first id of
// an account-owned path names the account and thereby its database.

// Stored as one byte; the values are part of every resource-id hash code.
enum TResType : uint8_t
{
    rtAccount = 0,
    rtAccountMailFolder = 1,
    rtAccountMail = 2,
    rtAccountAddressBookFolder = 3,
    rtAccountAddressBookGroup = 4,
    rtAccountAddressBook = 5,
    rtTemplateFolder = 6,
    rtTemplate = 7,
    rtLetterFolder = 8,
    rtLetter = 9,
    rtBlackNameList = 10,
    rtWhiteNameList = 11,
    rtFilter = 12,
    rtSigin = 13,
    rtSecretary = 14,
    rtConversation = 15,
    rtConversationItems = 16,
    rtProductGroup = 17,
    rtProduct = 18,
    rtProductImage = 19,
    rtPromoteTemplateFolder = 20,
    rtPromoteTemplate = 21,
    rtPromoteTemplateItem = 22,
    rtPromoteTemplateItemImage = 23,
};

inline constexpr int ResTypeCount = 24;

// The type text of the display forms ("Account", "AccMailFolder", ...); empty for the kinds that
// have none and for values outside the enumeration.
std::string ResTypeToStr(TResType aType);

// A new id text: a GUID as 32 upper-case hexadecimal digits without braces or dashes.
std::string NewIdString();

// One step of the id and path hash codes: lookup3 over the type byte seeded with aSeed, then over
// the id text's UTF-16LE bytes seeded with that.
uint32_t HashResIdInto(TResType aType, const std::string& aId, uint32_t aSeed);

// A resource id. Immutable, so it may be shared between threads.
class TRcResId : public TRcObject
{
public:
    TRcResId(TResType aType, std::string aId);
    static TRcResId* CreateAndAutoRelease(TResType aType, std::string aId);
    // A fresh id (NewIdString) of the type, owned by the handle.
    static TRcPtr<TRcResId> CreateNew(TResType aType);

    TResType Typ() const { return FType; }
    const std::string& Id() const { return FId; }
    bool IsType(TResType aType) const { return FType == aType; }

    // Same type and the same id text (exact, case-sensitive).
    bool Equals(const TRcObject* aOther) const override;
    // lookup3 over the type byte (seed 0), then over the id text's UTF-16LE bytes seeded with that.
    int32_t HashCode() const override;
    // "<type text>:<id text>".
    std::string ToString() const override;

protected:
    ~TRcResId() override = default;

private:
    TResType FType;
    std::string FId;
};

using TRcResIdList = TRcList<TRcResId>;

// A resource path: retains every id it holds. Nil ids may stand in a path (the validators refuse
// them). Immutable, so it may be shared between threads.
//
// Operations that build a path return it autoreleased (into the calling thread's top pool), as the
// rest of the system expects; hold what you keep in a TRcPtr.
class TRcResPath : public TRcObject
{
public:
    TRcResPath() = default;
    explicit TRcResPath(const std::vector<TRcResId*>& aIds);
    // The prefix path's ids (none for nil) followed by the given ids.
    TRcResPath(const TRcResPath* aPrefix, const std::vector<TRcResId*>& aIds);

    static TRcResPath* CreateAndAutoRelease(const std::vector<TRcResId*>& aIds);
    static TRcPtr<TRcResPath> CreateByPath(const TRcResPath* aPrefix, const std::vector<TRcResId*>& aIds);
    static TRcResPath* CreateByPathAndAutoRelease(const TRcResPath* aPrefix,
                                                  const std::vector<TRcResId*>& aIds);
    // The ids of a list in order; nil gives an empty path.
    static TRcResPath* CreateFromListAndAutoRelease(const TRcResIdList* aIds);

    // This path's ids followed by the id; autoreleased.
    TRcResPath* Append(TRcResId* aId) const;

    int Count() const { return static_cast<int>(FResIds.size()); }
    bool IsEmpty() const { return FResIds.empty(); }
    // Borrowed. An index outside 0..Count-1 raises EArgumentOutOfRange.
    TRcResId* At(int aIndex) const;
    TRcResId* GetResId(int aIndex) const { return At(aIndex); }
    TRcResId* First() const { return FResIds.empty() ? nullptr : FResIds.front().Get(); }
    // Nil for an empty path.
    TRcResId* Last() const { return FResIds.empty() ? nullptr : FResIds.back().Get(); }

    // Nil for n <= 0; this very path (no retain) when n >= Count; else a new autoreleased path of
    // the first n ids.
    TRcResPath* LeftPath(int aCount) const;
    // As above, and nil for a nil path.
    static TRcResPath* LeftPath(const TRcResPath* aPath, int aCount);
    // Nil when Count < 2; else a new autoreleased path without the last id.
    TRcResPath* ParentPath() const;

    // The ids as a new autoreleased list.
    TRcResIdList* ToResIdList() const;

    // Same count and pairwise equal ids.
    bool Equals(const TRcObject* aOther) const override;
    // 0 for an empty path; else lookup3 chained over each id's type byte and UTF-16LE text, so a
    // one-id path hashes like its id.
    int32_t HashCode() const override;
    // "\" followed by the ids' display forms joined by "\", each "\" inside them doubled;
    // "\" for an empty path.
    std::string ToString() const override;

    std::vector<TRcPtr<TRcResId>>::const_iterator begin() const { return FResIds.begin(); }
    std::vector<TRcPtr<TRcResId>>::const_iterator end() const { return FResIds.end(); }

protected:
    ~TRcResPath() override = default;

private:
    std::vector<TRcPtr<TRcResId>> FResIds;
};

using TRcResPathList = TRcList<TRcResPath>;

// --- Path shapes. Validators never raise; a nil path, and a nil id where a type is checked, is
// invalid.

// The account part: nil unless the path starts with an account id; the path itself when it has one
// id; else its first id as a new autoreleased path.
TRcResPath* GetAccountResPath(TRcResPath* aPath);

bool IsEmptyResPath(const TRcResPath* aPath);
// Non-empty, first id an account.
bool IsValidAccountRootedPath(const TRcResPath* aPath);
// Exactly one id, an account.
bool IsValidAccountPath(const TRcResPath* aPath);
// First an account, last a mail folder.
bool IsValidMailFolderPath(const TRcResPath* aPath);
// First an account, last a mail.
bool IsValidMailPath(const TRcResPath* aPath);
// Account, address-book folder.
bool IsValidAddressBookFolderPath(const TRcResPath* aPath);
// Account, address-book folder, group.
bool IsValidAddressBookGroupPath(const TRcResPath* aPath);
// Account, address-book folder, group, contact.
bool IsValidAddressBookPath(const TRcResPath* aPath);
// Two ids, the first not nil, the last a conversation.
bool IsValidConversationPath(const TRcResPath* aPath);
// Two ids, the last with an id text that is not blank after trimming; types are not checked.
bool IsValidSignPath(const TRcResPath* aPath);
// The template root, optionally followed by one more template folder.
bool IsValidTemplateFolderPath(const TRcResPath* aPath);
// Template folder, template folder, template.
bool IsValidTemplatePath(const TRcResPath* aPath);
// Non-empty, first id a letter folder (longer paths are not refused).
bool IsValidLetterFolderPath(const TRcResPath* aPath);
// Letter folder, letter.
bool IsValidLetterPath(const TRcResPath* aPath);
// Account, promote-template folder.
bool IsValidPromoteTemplateFolderPath(const TRcResPath* aPath);
// Account, promote-template folder, promote template.
bool IsValidPromoteTemplatePath(const TRcResPath* aPath);
// Account, promote-template folder, promote template, item.
bool IsValidPromoteTemplateItemPath(const TRcResPath* aPath);

// Raising forms: EQuendleError with the first failed rule's reason.
void CheckAccountRootedPath(const TRcResPath* aPath);
void CheckMailFolderPath(const TRcResPath* aPath);
void CheckMailPath(const TRcResPath* aPath);
void CheckPromoteTemplatePath(const TRcResPath* aPath);
