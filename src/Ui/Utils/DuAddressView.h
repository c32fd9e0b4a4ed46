#pragma once

#include "Business/Data/AddressBook.h"
#include "Core/ResId.h"
#include "ThirdPatch/EMailAddress.h"
#include "Ui/Utils/DuBoxView.h"
#include "Ui/Utils/DuWindow.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

// True when the whole text (trimmed) is one e-mail address: "x a@b.cc y" is none.
bool IsEmailAddress(const std::string& aText);
// An empty name becomes the address's user part; an address with characters above 127 becomes the
// name and the address is emptied.
void NormalizeEMailAddressList(TIdEMailAddressList& aList);

// The composer's recipient editor: typed text becomes a chip on Enter or ";", Backspace in the
// empty input removes the last chip, typing offers completions from MailContactList.
class TEmailAddressListEdit : public TDirectUiBoxView
{
public:
    // aEdit and aBtn are the template names of the box's input edit and chip button.
    TEmailAddressListEdit(TDuWindow* aDuForm, const std::string& aLayout, const std::string& aView,
                          const std::string& aTemplate, const std::string& aScroll,
                          const std::string& aScrollV, const std::string& aEdit, const std::string& aBtn);
    ~TEmailAddressListEdit() override;

    void EditEnterProc(TDuPlugin* aEdit);
    void EditBackSpaceProc(TDuPlugin* aFocus);
    // Removes the box of the chip's delete plugin.
    void DeleteEmailAddress(TDuPlugin* aAddress);
    void InsertMailAddress(const std::string& aText, std::intptr_t aParam);
    void RefreshView() override;

    TRcMailContactList* MailContactList() const { return FMailContactList.Get(); }
    void SetMailContactList(TRcMailContactList* aList) { FMailContactList = TRcPtr<TRcMailContactList>(aList); }
    // The candidates become the contacts of the account's address book.
    void LoadAccountContacts(const TRcResPath* aAccountPath);
    // The completion lines for a typed text: contacts whose name or address begins with it.
    std::vector<std::string> CompletionsFor(const std::string& aText) const;
    // The trailing input edit.
    TDuPlugin* InputEdit() const;
    bool EmptyChar() const { return FEmptyChar; }

    static constexpr const char* NormalStyle = "writeMailAddress_normal_style";
    static constexpr const char* SelectedStyle = "writeMailAddress_Selected_style";

private:
    class TKeys;
    void AppendInputBox();
    TDuPlugin* EditOf(TDuPlugin* aBox) const;
    TDuPlugin* BoxOf(TDuPlugin* aPlugin) const;
    void OnTextChanged(TDuPlugin* aEdit);
    void OnChipClick(TDuPlugin* aButton);
    void OnEditFocus();
    void ForEachChipButton(const std::function<void(TDuPlugin*)>& aProc) const;

    std::string FEditName;
    std::string FBtnName;
    TDuPlugin* FLastModified = nullptr;
    bool FEmptyChar = true;
    TDuPlugin* FCurrAddress = nullptr;
    TRcPtr<TRcMailContactList> FMailContactList;
    std::unique_ptr<TKeys> FKeys;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TDuMailAddressView;

// The context menu of the address views of one window: copy, add to the white or the black list,
// check all. The name lists are reached through the name-list manager; the platform copy is sent
// afterwards on a worker thread and its outcome reported in the window.
class TDuMailAddressViewPopupMenuMessageManager
{
public:
    using TGetResPath = std::function<TRcPtr<TRcResPath>()>;
    // Told the outcome of the platform synchronisation on the UI thread: "" for success, else the
    // error text.
    using TSyncReport = std::function<void(const std::string& aError)>;

    explicit TDuMailAddressViewPopupMenuMessageManager(TDuWindow* aDuForm);
    ~TDuMailAddressViewPopupMenuMessageManager();

    void SetOnGetCurrentResPath(TGetResPath aProc) { FOnGetCurrentResPath = std::move(aProc); }
    void SetOnSyncReport(TSyncReport aProc) { FOnSyncReport = std::move(aProc); }
    // Opens the address menu for a chip of the view at the cursor.
    void Popup(TDuMailAddressView* aView, int aIndex);
    // A running platform synchronisation (tests wait for it).
    bool Syncing() const { return *FSyncing > 0; }

    static constexpr const char* MenuWindow = "mainframe_relation_mail_address_MenuWindow";
    static constexpr const char* Menu = "mainframe_relation_mail_address_addressMenu";

private:
    void OnMenu(const std::string& aName);
    void AddToList(bool aBlack);
    void Copy();
    void SyncWithPlatform(const TRcResPath* aAccountPath);

    TDuWindow* FDuForm;
    TGetResPath FOnGetCurrentResPath;
    TSyncReport FOnSyncReport;
    TDuMailAddressView* FAddressView = nullptr;
    int FAddressIndex = -1;
    std::shared_ptr<int> FSyncing = std::make_shared<int>(0);
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// A received mail's addresses as read-only check-box chips in a scrolling container.
class TDuMailAddressView
{
public:
    TDuMailAddressView(TDuWindow* aDuForm, TDuMailAddressViewPopupMenuMessageManager* aManager,
                       const std::string& aAddressName);
    ~TDuMailAddressView();
    TDuMailAddressView(const TDuMailAddressView&) = delete;
    TDuMailAddressView& operator=(const TDuMailAddressView&) = delete;

    void UpdateAddress(const TIdEMailAddressList* aAddress);
    // The height to show for at most aMaxShowLine lines (-1: the container's height).
    int ReAdjustLayout(int aMaxShowLine);
    void AdjustHeight(int aHeight);

    const TIdEMailAddressList& AddressList() const { return FAddressList; }
    const std::vector<TDuPlugin*>& AddressPlugins() const { return FAddressPluginList; }
    int LastFocusAddressIndex() const { return FLastFocusAddressIndex; }
    std::vector<int> CheckedIndexes() const;
    void CheckAll();
    TDuPlugin* Container() const { return FDuAddress; }

private:
    friend class TDuMailAddressViewPopupMenuMessageManager;
    int IndexOf(TDuPlugin* aChip) const;
    void OnCheck(TDuPlugin* aChip);
    void OnRightClick(TDuPlugin* aChip);
    int LastChipBottom() const;

    TDuWindow* FDuForm;
    TDuMailAddressViewPopupMenuMessageManager* FPopupMenuMessageManager;
    TDuPlugin* FDuAddress;
    TDuPlugin* FDuScroll;
    TDuPlugin* FDuView;
    TDuPlugin* FDuTemplate;
    int FScollBarWidth = 8;
    int FViewMargin = 2;
    int FViewVSpace = 2;
    int FLineHeight;
    TIdEMailAddressList FAddressList;
    std::vector<TDuPlugin*> FAddressPluginList;
    int FLastFocusAddressIndex = -1;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
