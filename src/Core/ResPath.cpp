/*
 * Builds, slices, compares, hashes and prints resource paths, and checks their shapes. The
 * constructors collect their ids through one helper into a vector of retaining handles that no
 * method changes afterwards, so deriving a path means building a new one or handing out the same
 * object. The shape checks come in two forms: predicates that answer false, and Check functions
 * that throw at the first broken rule. Both test for nil and length before they look at an id,
 * because ids may be nil and At raises on a bad index.
 */
#include "Core/ResId.h"

#include "Platform/Exceptions.h"
#include "Platform/Lookup3.h"
#include "Platform/TextUtil.h"

#include <algorithm>

namespace {

// What a nil id in a path hashes as: a byte no type has.
constexpr uint8_t NilIdHashByte = 0xFF;

// Turns borrowed id pointers into retaining handles, prefix ids first. A prefix of two ids and one
// further id give three handles in that order; nil ids are kept as empty handles, so positions and
// Count stay as the caller gave them.
std::vector<TRcPtr<TRcResId>> ToHandles(const TRcResPath* aPrefix, const std::vector<TRcResId*>& aIds)
{
    std::vector<TRcPtr<TRcResId>> result;
    result.reserve((aPrefix ? aPrefix->Count() : 0) + aIds.size());
    if (aPrefix)
        for (const TRcPtr<TRcResId>& id : *aPrefix)
            result.emplace_back(id);
    for (TRcResId* id : aIds)
        result.emplace_back(id);
    return result;
}

} // namespace

TRcResPath::TRcResPath(const std::vector<TRcResId*>& aIds) : FResIds(ToHandles(nullptr, aIds)) {}

TRcResPath::TRcResPath(const TRcResPath* aPrefix, const std::vector<TRcResId*>& aIds)
    : FResIds(ToHandles(aPrefix, aIds))
{
}

TRcResPath* TRcResPath::CreateAndAutoRelease(const std::vector<TRcResId*>& aIds)
{
    return ::CreateAndAutoRelease<TRcResPath>(aIds);
}

TRcPtr<TRcResPath> TRcResPath::CreateByPath(const TRcResPath* aPrefix, const std::vector<TRcResId*>& aIds)
{
    return TRcPtr<TRcResPath>::Adopt(new TRcResPath(aPrefix, aIds));
}

TRcResPath* TRcResPath::CreateByPathAndAutoRelease(const TRcResPath* aPrefix, const std::vector<TRcResId*>& aIds)
{
    return ::CreateAndAutoRelease<TRcResPath>(aPrefix, aIds);
}

TRcResPath* TRcResPath::CreateFromListAndAutoRelease(const TRcResIdList* aIds)
{
    std::vector<TRcResId*> ids;
    if (aIds)
        ids.assign(aIds->begin(), aIds->end());
    return CreateAndAutoRelease(ids);
}

TRcResPath* TRcResPath::Append(TRcResId* aId) const
{
    // This path stays unchanged, and a nil id is appended as a nil entry and not dropped.
    return CreateByPathAndAutoRelease(this, {aId});
}

TRcResId* TRcResPath::At(int aIndex) const
{
    // Tested while the index is still signed; after the cast below, -1 would be a huge offset into
    // the vector.
    if (aIndex < 0 || aIndex >= Count())
        throw EArgumentOutOfRange();
    return FResIds[static_cast<std::size_t>(aIndex)].Get();
}

TRcResPath* TRcResPath::LeftPath(int aCount) const
{
    if (aCount <= 0)
        return nullptr;
    if (aCount >= Count())
        return const_cast<TRcResPath*>(this); // immutable: handing out this very object is safe
    std::vector<TRcResId*> ids;
    ids.reserve(static_cast<std::size_t>(aCount));
    for (int i = 0; i < aCount; ++i)
        ids.push_back(FResIds[static_cast<std::size_t>(i)].Get());
    return CreateAndAutoRelease(ids);
}

TRcResPath* TRcResPath::LeftPath(const TRcResPath* aPath, int aCount)
{
    return aPath ? aPath->LeftPath(aCount) : nullptr;
}

TRcResPath* TRcResPath::ParentPath() const
{
    // Count() - 1 is at least 1 and below Count here, so LeftPath neither returns nil nor hands
    // back this same path. Three ids give LeftPath(2).
    return Count() < 2 ? nullptr : LeftPath(Count() - 1);
}

TRcResIdList* TRcResPath::ToResIdList() const
{
    auto* list = ::CreateAndAutoRelease<TRcResIdList>();
    for (const TRcPtr<TRcResId>& id : FResIds)
        list->Add(id.Get());
    return list;
}

bool TRcResPath::Equals(const TRcObject* aOther) const
{
    if (aOther == this)
        return true;
    const auto* other = dynamic_cast<const TRcResPath*>(aOther);
    // The counts must match before std::equal runs, since it takes no end for the second range and
    // would read past a shorter path.
    if (!other || other->Count() != Count())
        return false;
    return std::equal(FResIds.begin(), FResIds.end(), other->FResIds.begin(),
                      [](const TRcPtr<TRcResId>& a, const TRcPtr<TRcResId>& b) {
                          // Entries may be nil, so the pair goes through the helper; calling
                          // a->Equals directly would dereference an empty handle.
                          return RcObjectEquals(a.Get(), b.Get());
                      });
}

int32_t TRcResPath::HashCode() const
{
    // Each result seeds the next step, so the order of the ids counts. The path [A, nil] hashes A
    // with seed 0, then the nil byte seeded with A's hash. Equal paths must keep producing equal
    // codes, so a change here has to stay in step with Equals.
    uint32_t h = 0;
    for (const TRcPtr<TRcResId>& id : FResIds)
        h = id ? HashResIdInto(id->Typ(), id->Id(), h) : hashlittle(&NilIdHashByte, 1, h);
    return static_cast<int32_t>(h);
}

std::string TRcResPath::ToString() const
{
    // An account id a\b followed by a letter id 7 prints as \Account:a\\b\Letter:7. Doubling the
    // inner backslash keeps it apart from a separator.
    std::string result = "\\";
    bool first = true;
    for (const TRcPtr<TRcResId>& id : FResIds) {
        if (!first)
            result += '\\';
        first = false;
        // Both branches yield a std::string temporary, which the range-for keeps alive until the
        // loop ends. A nil id prints as nil.
        for (const char c : id ? id->ToString() : std::string("nil")) {
            result += c;
            if (c == '\\')
                result += '\\';
        }
    }
    return result;
}

// --- Path shapes

namespace {

bool IdIs(const TRcResId* aId, TResType aType)
{
    return aId && aId->IsType(aType);
}

// The path has exactly these types, in order.
bool HasShape(const TRcResPath* aPath, std::initializer_list<TResType> aTypes)
{
    // With the count settled first, At in the loop below stays within range.
    if (!aPath || aPath->Count() != static_cast<int>(aTypes.size()))
        return false;
    int i = 0;
    for (const TResType type : aTypes)
        if (!IdIs(aPath->At(i++), type))
            return false;
    return true;
}

// Being noreturn, it lets the Check functions use a pointer right after the test that refuses nil.
[[noreturn]] void Refuse(const char* aReason)
{
    throw EQuendleError(aReason);
}

} // namespace

TRcResPath* GetAccountResPath(TRcResPath* aPath)
{
    if (!IsValidAccountRootedPath(aPath))
        return nullptr;
    // A one-id path comes back as the caller's own object, not as a new reference, so keeping the
    // result needs a retain in either case.
    return aPath->Count() == 1 ? aPath : aPath->LeftPath(1);
}

bool IsEmptyResPath(const TRcResPath* aPath)
{
    return !aPath || aPath->IsEmpty();
}

bool IsValidAccountRootedPath(const TRcResPath* aPath)
{
    return !IsEmptyResPath(aPath) && IdIs(aPath->First(), rtAccount);
}

bool IsValidAccountPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount});
}

bool IsValidMailFolderPath(const TRcResPath* aPath)
{
    // The ids between first and last are not examined, so account, folder, folder passes. A lone
    // account fails, because its last id is the account itself.
    return IsValidAccountRootedPath(aPath) && IdIs(aPath->Last(), rtAccountMailFolder);
}

bool IsValidMailPath(const TRcResPath* aPath)
{
    // As with mail folders, whatever stands between the account and the mail goes unchecked, nil
    // ids included.
    return IsValidAccountRootedPath(aPath) && IdIs(aPath->Last(), rtAccountMail);
}

bool IsValidAddressBookFolderPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount, rtAccountAddressBookFolder});
}

bool IsValidAddressBookGroupPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount, rtAccountAddressBookFolder, rtAccountAddressBookGroup});
}

bool IsValidAddressBookPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount, rtAccountAddressBookFolder, rtAccountAddressBookGroup, rtAccountAddressBook});
}

bool IsValidConversationPath(const TRcResPath* aPath)
{
    // The first id may be of any type here; the count test comes first so that At cannot raise.
    return aPath && aPath->Count() == 2 && aPath->At(0) && IdIs(aPath->At(1), rtConversation);
}

bool IsValidSignPath(const TRcResPath* aPath)
{
    // The first id is not looked at and may even be nil.
    return aPath && aPath->Count() == 2 && aPath->At(1) && !textutil::Trim(aPath->At(1)->Id()).empty();
}

bool IsValidTemplateFolderPath(const TRcResPath* aPath)
{
    // One or two folder ids pass; a third level is refused.
    return HasShape(aPath, {rtTemplateFolder}) || HasShape(aPath, {rtTemplateFolder, rtTemplateFolder});
}

bool IsValidTemplatePath(const TRcResPath* aPath)
{
    // Both folder levels are required: a template directly below a single folder id does not pass.
    return HasShape(aPath, {rtTemplateFolder, rtTemplateFolder, rtTemplate});
}

bool IsValidLetterFolderPath(const TRcResPath* aPath)
{
    // Since only the first id counts, a letter folder followed by a letter passes here as well as
    // in IsValidLetterPath.
    return !IsEmptyResPath(aPath) && IdIs(aPath->First(), rtLetterFolder);
}

bool IsValidLetterPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtLetterFolder, rtLetter});
}

bool IsValidPromoteTemplateFolderPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount, rtPromoteTemplateFolder});
}

bool IsValidPromoteTemplatePath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount, rtPromoteTemplateFolder, rtPromoteTemplate});
}

bool IsValidPromoteTemplateItemPath(const TRcResPath* aPath)
{
    return HasShape(aPath, {rtAccount, rtPromoteTemplateFolder, rtPromoteTemplate, rtPromoteTemplateItem});
}

void CheckAccountRootedPath(const TRcResPath* aPath)
{
    // The order matters: each test makes the next one's dereference possible, and the first
    // failure decides the message.
    if (!aPath)
        Refuse("资源路径是 nil");
    if (aPath->IsEmpty())
        Refuse("资源路径长度是 0");
    if (!aPath->First())
        Refuse("资源路径第1个资源ID 是 nil");
    if (!aPath->First()->IsType(rtAccount))
        Refuse("资源路径第1个资源ID不是账户类型");
}

void CheckMailFolderPath(const TRcResPath* aPath)
{
    // Raises for a nil or empty path, so Last() below is called on a real path with at least one
    // id. In a one-id path the last id is the account, which the type test then refuses.
    CheckAccountRootedPath(aPath);
    if (!aPath->Last())
        Refuse("资源路径结尾资源ID 是 nil");
    if (!aPath->Last()->IsType(rtAccountMailFolder))
        Refuse("资源路径结尾资源ID不是账户文件夹类型");
}

void CheckMailPath(const TRcResPath* aPath)
{
    CheckAccountRootedPath(aPath);
    if (!aPath->Last())
        Refuse("资源路径结尾资源ID 是 nil");
    if (!aPath->Last()->IsType(rtAccountMail))
        Refuse("资源路径结尾资源ID不是账户邮件类型");
}

void CheckPromoteTemplatePath(const TRcResPath* aPath)
{
    if (!aPath)
        Refuse("资源路径是 nil");
    // Checked before any At call, so a wrong length is reported as EQuendleError with its reason
    // and not as an index error. The rules match IsValidPromoteTemplatePath, with each position
    // tested for nil and then for type.
    if (aPath->Count() != 3)
        Refuse("资源路径长度不等于 3");
    if (!aPath->At(0))
        Refuse("资源路径第 1 个资源 是 nil");
    if (!aPath->At(0)->IsType(rtAccount))
        Refuse("资源路径第1个资源不是账户类型");
    if (!aPath->At(1))
        Refuse("资源路径第 2 个资源 是 nil");
    if (!aPath->At(1)->IsType(rtPromoteTemplateFolder))
        Refuse("资源路径第 2 个资源不是账户推广模板文件夹类型");
    if (!aPath->At(2))
        Refuse("资源路径第 3 个资源 是 nil");
    if (!aPath->At(2)->IsType(rtPromoteTemplate))
        Refuse("资源路径第 3 个资源不是账户推广模板类型");
}
