#pragma once

#include "Business/AccountMail/MailRaw.h"
#include "Business/Data/AccountSign.h"

// The raw-mail side of a signature: its file read into, and written from, a TRcMailRaw.
// aManager: the temporary files the raw mail works in (the singleton when nil).
namespace accountsigns {

// A new empty raw mail (autoreleased) to be filled as a signature.
TRcMailRaw* CreateEmptyMailRaw(const TTempFileManager* aManager = nullptr);
// nil when the signature has no file; else a new raw mail (autoreleased) with the file's text.
TRcMailRaw* LoadMailRaw(const TRcAccountSign* aSign, const TTempFileManager* aManager = nullptr);
// Writes the raw mail's text to the signature's file in one step.
void SaveMailRaw(const TRcAccountSign* aSign, TRcMailRaw* aMailRaw);
// Row and file together (see SaveAccountSign).
void SaveAccountSignWithMail(const TRcResPath* aResPath, const TRcAccountSign* aSign, TRcMailRaw* aMailRaw);

} // namespace accountsigns
