#pragma once

// Conversations built from stored mail: the part of the conversation rules that reads mails and
// their address texts (the rows themselves are the conversation manager's).

#include "Core/ResId.h"
#include "ThirdPatch/EMailAddress.h"

#include <functional>
#include <string>

class TRcMail;

// Parses aStr as an address list and appends each mailbox whose address (compared exactly) is not
// in aEMailAddress yet, in its display form.
void StrToEmailAddressList(const std::string& aStr, TIdEMailAddressList& aEMailAddress);

// Files a stored mail of the account of aResPath into its conversations: its sender's conversation
// takes it, and so does every existing conversation of another of its addresses (sender text, then
// recipient text). See TConversationManager::AddConversationByMail.
void AddConversationByMail(const TRcResPath* aResPath, const TRcMail* aMail);

// Every mail of the account added to the conversations, in table order; aProc(i, count) is told
// before mail i. Nothing is cleared first (DeleteAllConversationAndItems does that).
void ReCreateAllConversationAndItems(const TRcResPath* aResPath, const std::function<void(int, int)>& aProc);
