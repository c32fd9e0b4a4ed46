/*
 * Carries a signature's text between its file and the stream of a raw mail: loading fills a new
 * raw mail, and saving takes the stream's whole text, either for the file alone or for row and
 * file together.
 */
#include "Business/AccountMail/AccountSignMail.h"

namespace accountsigns {

TRcMailRaw* CreateEmptyMailRaw(const TTempFileManager* aManager)
{
    return TRcMailRaw::CreateAndAutoRelease(aManager);
}

TRcMailRaw* LoadMailRaw(const TRcAccountSign* aSign, const TTempFileManager* aManager)
{
    if (!aSign)
        return nullptr;
    std::optional<std::string> text = aSign->LoadRawText();
    if (!text)
        return nullptr;
    TRcMailRaw* raw = TRcMailRaw::CreateAndAutoRelease(aManager);
    raw->RawStream().str(*text);
    return raw;
}

void SaveMailRaw(const TRcAccountSign* aSign, TRcMailRaw* aMailRaw)
{
    // Saving throws on a null argument where loading returns nullptr, so a save that did not
    // happen cannot pass unnoticed.
    if (!aSign || !aMailRaw)
        throw EInvalidPointer();
    aSign->SaveRawText(aMailRaw->RawStream().str());
}

void SaveAccountSignWithMail(const TRcResPath* aResPath, const TRcAccountSign* aSign, TRcMailRaw* aMailRaw)
{
    if (!aMailRaw)
        throw EInvalidPointer();
    SaveAccountSign(aResPath, aSign, aMailRaw->RawStream().str());
}

} // namespace accountsigns
