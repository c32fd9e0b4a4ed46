#pragma once

#include "Business/AccountMail/Mail.h"
#include "Business/AccountMail/MailComplex.h"
#include "Core/RcObject.h"
#include "Core/ResId.h"

// The mail-complex side of the store as the send engine uses it, over the account mail manager: a
// mail's files are loaded and stored under its account's Mails folder, and its record is refilled
// from them.
namespace sendstore {

// The mail's complex, or nil when the mail has none (or the path is not a mail of a known account).
TRcPtr<TRcMailComplex> LoadMailComplex(const TRcResPath* aMailPath);
// Stores the complex (creating the Mails folder); false for a path that is not a mail.
bool SaveMailComplex(const TRcResPath* aMailPath, TRcMailComplex* aComplex);
// Message-ID, From, To, subject, date, attachment flag and size of the record from the complex.
void UpdateMailByMailComplex(TRcMail* aMail, TRcMailComplex* aComplex);
// Refills the record, stores the complex and saves the record into the mail's folder.
void StoreMailAndComplex(const TRcResPath* aMailPath, TRcMail* aMail, TRcMailComplex* aComplex);
// Refills the record and saves what changed of it into the mail's row (its folder stays); the
// stored complex is left as it is.
void SaveMailRecord(const TRcResPath* aMailPath, TRcMail* aMail, TRcMailComplex* aComplex);

} // namespace sendstore
