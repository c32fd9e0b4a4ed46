#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The seven mail folders every account has. They are not stored: each is a fixed id text shared by
// all accounts, addressed as [account id, folder id]. The enumeration's ordinal is NOT the code a
// mail row stores in [Mail].[Type]; use the two conversions below, never a cast.
enum TAccountFolderType : int32_t
{
    aftReceiving = 0, // mail being received
    aftSending = 1,   // waiting to be sent
    aftInBox = 2,
    aftDraft = 3,
    aftOutBox = 4,    // sent mail
    aftThrashBag = 5, // trash
    aftMorvekBox = 6, // hidden folder of translation pairs
    aftAll = 7        // all folders; no folder id belongs to it
};

// The fixed id texts (type rtAccountMailFolder) by folder type; aftAll has none.
constexpr const char* AccountFolderReceivingId = "1F2F83BC9E014CD9A7F69A0FBA0BF983";
constexpr const char* AccountFolderSendingId = "97E5F5FF370D4AC7BA10C9B35CE3298C";
constexpr const char* AccountFolderInBoxId = "05EE5B2A926342AFB4048AC59B43D89E";
constexpr const char* AccountFolderDraftId = "5B525F55DD38425E94752E091E94FB5D";
constexpr const char* AccountFolderOutBoxId = "8C6420C0B1304BA78AC2134A4B840060";
constexpr const char* AccountFolderThrashBagId = "FCC4971724BE4ACE83C4F5971BCB979B";
constexpr const char* AccountFolderMorvekBoxId = "9F97033B363047F79AC24EC900BE3D1F";

// Types 0..6 give their id text; aftAll (and anything else) gives an empty text.
std::string AccountFolderIdText(TAccountFolderType aType);

// The folder whose fixed id text this is, tested in the order receiving, inbox, drafts, outbox
// (waiting), sent, trash, translated; nothing for another text. Case-sensitive.
std::optional<TAccountFolderType> AccountFolderTypeByIdText(const std::string& aIdText);

// The folders an account lists, in their order; the translated-mail folder is not among them.
constexpr std::array<TAccountFolderType, 6> AccountFolderListOrder = {
    aftReceiving, aftInBox, aftDraft, aftSending, aftOutBox, aftThrashBag};

// Shown to the user: types 1..5.
bool AccountFolderVisible(TAccountFolderType aType);

// Types 1..5 take their caption from the message-text table under this key; others give "".
std::string AccountFolderCaptionKey(TAccountFolderType aType);

// The fixed captions of the two hidden folders ("收信进行中", "译后件"); "" for the others.
std::string AccountFolderFixedCaption(TAccountFolderType aType);

// The stored folder code of a mail ([Mail].[Type]): receiving 1, inbox 2, drafts 3, sending 4,
// sent 5, trash 6, translated 7; aftAll (and any value outside the enumeration) gives 0, which
// no folder query lists.
int32_t AccountFolderTypeToMailTypeCode(TAccountFolderType aType);

// The folder a stored code belongs to; nothing for 0 (a mail deleted from the trash) and for any
// code outside 1..7.
std::optional<TAccountFolderType> MailTypeCodeToAccountFolderType(int32_t aCode);
