#pragma once

#include "Core/ResId.h"
#include "Ui/Utils/DuListView.h"
#include "Ui/Utils/DuPopup.h"

#include <functional>

// A row of the account switcher: the check mark of the current account and the address.
class TRcAccountRowData : public TRcDuListViewResourceData
{
public:
    TDuPlugin* Selected() const { return FSelected; }
    TDuPlugin* LblName() const { return FLblName; }

protected:
    ~TRcAccountRowData() override = default;

private:
    friend class TRcAccountListAdapter;
    TDuPlugin* FSelected = nullptr;
    TDuPlugin* FLblName = nullptr;
};

// Every account of the resource manager, the current one checked.
class TRcAccountListAdapter : public TRcDuListViewResourceAdapter
{
public:
    explicit TRcAccountListAdapter(TRcResPath* aCurrent);
    void InitRow(TRcDuListViewData* aData) override;
    void UpdateRow(int aGroup, TRcDuListViewData* aGroupData, TRcDuListViewData* aRowData, int aRow) override;
    void RowChanged(int aOldRow, TRcDuListViewData* aOldRowData, TRcDuListViewData* aNewRowData,
                    int aNewRow) override;
    std::function<void(TRcResPath*)> OnChosen;

protected:
    ~TRcAccountListAdapter() override = default;

private:
    TRcResPath* FCurrent; // borrowed: the caller's current account
};

// The popup's height for n accounts: the design height less 120 - 29 x n up to 3 accounts.
int CutUserPopupHeight(int aDesignHeight, int aAccounts);

// Drops the list of all accounts under the anchor (170 pixels to its left, 5 below), marks
// aCurrent, and calls aDone with the account clicked, or nil when the popup closes without a
// choice. Nil (and no call) without an anchor.
TDuPopup* ShowCutUserPopup(QWidget* aOwner, TDuPlugin* aAnchor, TRcResPath* aCurrent,
                           std::function<void(TRcPtr<TRcResPath>)> aDone);
