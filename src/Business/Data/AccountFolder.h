#pragma once

#include "Business/Data/BusinessEntity.h"
#include "Core/Observable.h"
#include "Core/RcList.h"
#include "Core/ResId.h"
#include "Core/Singleton.h"

#include <array>
#include <functional>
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

// ---------------------------------------------------------------------------------------------
// Folder objects and their manager.

// The shared fixed id of a folder type (rtAccountMailFolder), made once; nil for aftAll. Borrowed.
TRcResId* AccountFolderResId(TAccountFolderType aType);

// One account folder as the lists show it. Made only by the folder manager.
class TRcAccountFolder : public TRcObject
{
public:
    TRcAccountFolder(TRcResId* aResId, bool aVisiable, const std::string& aName, TAccountFolderType aTyp);

    TRcResId* ResId() const { return FResId.Get(); }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue) { FName = aValue; }
    TAccountFolderType Typ() const { return FTyp; }
    bool Visiable() const { return FVisiable; }

    // The caption, else "<id: %s>".
    std::string ToString() const override;

protected:
    ~TRcAccountFolder() override = default;

private:
    TRcPtr<TRcResId> FResId;
    std::string FName;
    TAccountFolderType FTyp;
    bool FVisiable;
};

class IAccountFolderObserver
{
public:
    virtual void OnContentChanged(TRcResPath* aResPath) = 0;
    virtual void OnChanged(TRcResPath* aResPath) = 0;

protected:
    ~IAccountFolderObserver() = default;
};

using TRcAccountFolderObservable = TRcEntityObservable<IAccountFolderObserver>;

// Converts between folder types, fixed ids and paths. Nothing is stored and no notice is sent.
class TAccountFolderManager : public TSingletonOf<TAccountFolderManager>
{
public:
    TAccountFolderManager();
    ~TAccountFolderManager() override;

    static TAccountFolderManager* AccountFolderManager() { return Instance(); }

    // How a message key becomes a caption; without one, the configuration manager's message texts
    // (the key itself when there is no configuration either).
    static void SetMessageTextLookup(std::function<std::string(const std::string& aKey)> aLookup);

    // nil unless the path's last id is an account; else the six listed folder ids in order.
    TRcPtr<TRcList<TRcResId>> GetFolders(const TRcResPath* aResPath) const;
    // The type of the path's last id when it is one of the seven fixed folder ids.
    bool GetFolderType(const TRcResPath* aResPath, TAccountFolderType& aType) const;
    // nil when GetFolderType fails; else the folder with its caption and visibility.
    TRcPtr<TRcAccountFolder> GetFolder(const TRcResPath* aResPath) const;
    // [account id, fixed id of the type] for a path that starts at an account and a type 0..6; else
    // nil (aftAll among them).
    TRcPtr<TRcResPath> GetStandardFolderResPath(const TRcResPath* aResPath, TAccountFolderType aType) const;

    void RegisterObserver(IAccountFolderObserver* aObserver);
    void UnRegisterObserver(IAccountFolderObserver* aObserver);

private:
    TRcPtr<TRcAccountFolderObservable> FObservable;
};

inline TAccountFolderManager* AccountFolderManager()
{
    return TAccountFolderManager::AccountFolderManager();
}
