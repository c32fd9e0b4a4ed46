/*
 * Implements resource ids: their display text, creation with a fresh GUID, equality and hash code.
 * The hash runs in two chained steps, the type byte first and then the id text seeded with that
 * result, so ids with equal text but different types start the text step from different seeds.
 * HashResIdInto exposes the chained step with a free seed, which lets a path continue one hash
 * over several ids.
 */
#include "Core/ResId.h"

#include "Platform/Guid.h"
#include "Platform/Lookup3.h"
#include "Platform/Utf.h"

#include <fmt/format.h>

namespace {

// hashlittle over the text's UTF-16LE bytes. Ids are mostly short ASCII (GUIDs), whose bytes are
// laid out on the stack instead of building a string on every call.
uint32_t HashUtf16Le(const std::string& aText, uint32_t aSeed)
{
    constexpr std::size_t StackChars = 64;
    // size() counts bytes and each ASCII byte becomes two, so 64 characters exactly fill the
    // 128-byte buffer; a 32-digit GUID uses 64 bytes of it. Both routes must hash the same bytes,
    // "A" as 41 00, or equal ids would get different codes.
    if (aText.size() <= StackChars) {
        char buffer[StackChars * 2];
        std::size_t length = 0;
        bool ascii = true;
        for (const char c : aText) {
            // Without the cast a signed char of 0x80 or above would be negative and pass as ASCII.
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
            buffer[length++] = c;
            buffer[length++] = '\0';
        }
        if (ascii)
            return hashlittle(buffer, length, aSeed);
    }
    return hashlittle(Utf16LeBytes(aText), aSeed);
}

} // namespace

std::string ResTypeToStr(TResType aType)
{
    switch (aType) {
    case rtAccount: return "Account";
    case rtAccountMailFolder: return "AccMailFolder";
    case rtAccountMail: return "AccMail";
    case rtAccountAddressBookFolder: return "AccAddrFolder";
    case rtAccountAddressBookGroup: return "AccAddrGroup";
    case rtAccountAddressBook: return "AccAddrBook";
    case rtTemplateFolder: return "TemplateFolder";
    case rtTemplate: return "Template";
    case rtLetterFolder: return "LetterFolder";
    case rtLetter: return "Letter";
    case rtPromoteTemplate: return "promoteTemplate";
    case rtPromoteTemplateItem: return "promoteTemplateItem";
    default: return "";
    }
}

std::string NewIdString()
{
    return NewGuidText();
}

uint32_t HashResIdInto(TResType aType, const std::string& aId, uint32_t aSeed)
{
    const uint8_t typeByte = aType;
    return HashUtf16Le(aId, hashlittle(&typeByte, 1, aSeed));
}

TRcResId::TRcResId(TResType aType, std::string aId) : FType(aType), FId(std::move(aId)) {}

TRcResId* TRcResId::CreateAndAutoRelease(TResType aType, std::string aId)
{
    return ::CreateAndAutoRelease<TRcResId>(aType, std::move(aId));
}

TRcPtr<TRcResId> TRcResId::CreateNew(TResType aType)
{
    return MakeRc<TRcResId>(aType, NewIdString());
}

bool TRcResId::Equals(const TRcObject* aOther) const
{
    if (aOther == this)
        return true;
    // The cast gives null for nil and for objects of another class, so both compare as unequal.
    const auto* other = dynamic_cast<const TRcResId*>(aOther);
    return other && other->FType == FType && other->FId == FId;
}

int32_t TRcResId::HashCode() const
{
    return static_cast<int32_t>(HashResIdInto(FType, FId, 0));
}

std::string TRcResId::ToString() const
{
    return fmt::format("{}:{}", ResTypeToStr(FType), FId);
}
