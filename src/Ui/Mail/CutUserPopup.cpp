#include "Ui/Mail/CutUserPopup.h"

#include "Business/Data/AccountManager.h"
#include "Ui/Utils/DuPluginUtils.h"

TRcAccountListAdapter::TRcAccountListAdapter(TRcResPath* aCurrent)
    : TRcDuListViewResourceAdapter("frmMainCutUser_item_", DuListViewDataClass<TRcAccountRowData>()),
      FCurrent(aCurrent)
{
    SetResPath(nullptr);
    SetResType(rtAccount);
    SetListOpertion(nullptr);
}

void TRcAccountListAdapter::InitRow(TRcDuListViewData* aData)
{
    if (auto* row = dynamic_cast<TRcAccountRowData*>(aData)) {
        row->FSelected = row->ChildPlugin("frmMainCutUser_Checked_");
        row->FLblName = row->ChildPlugin("frmMainCutUser_name_");
    }
}

void TRcAccountListAdapter::UpdateRow(int aGroup, TRcDuListViewData* aGroupData, TRcDuListViewData* aRowData,
                                      int aRow)
{
    TRcDuListViewResourceAdapter::UpdateRow(aGroup, aGroupData, aRowData, aRow);
    auto* row = dynamic_cast<TRcAccountRowData*>(aRowData);
    if (!row || !row->ResPath())
        return;
    TRcPtr<TRcAccountForSqlite> account = AccountManager()->GetAccount(row->ResPath());
    if (row->FLblName)
        row->FLblName->SetText(account ? account->Email() : row->ResPath()->Last()->Id());
    if (row->FSelected)
        row->FSelected->SetChecked(FCurrent && row->ResPath()->Equals(FCurrent));
}

void TRcAccountListAdapter::RowChanged(int, TRcDuListViewData*, TRcDuListViewData* aNewRowData, int)
{
    auto* row = dynamic_cast<TRcAccountRowData*>(aNewRowData);
    if (row && OnChosen)
        OnChosen(row->ResPath());
}

int CutUserPopupHeight(int aDesignHeight, int aAccounts)
{
    return aAccounts <= 3 ? aDesignHeight - (120 - 29 * aAccounts) : aDesignHeight;
}

namespace {

// What the popup holds while it is open.
struct TCutUser
{
    TRcPtr<TRcDuListView> View;
    TRcPtr<TRcAccountListAdapter> Adapter;
    TRcPtr<TRcResPath> Chosen;
};

} // namespace

TDuPopup* ShowCutUserPopup(QWidget* aOwner, TDuPlugin* aAnchor, TRcResPath* aCurrent,
                           std::function<void(TRcPtr<TRcResPath>)> aDone)
{
    if (!aAnchor || !aOwner)
        return nullptr;
    auto* popup = new TDuPopup(aOwner, "frmMainCutUser");
    auto state = std::make_shared<TCutUser>();
    state->View = MakeRc<TRcDuListView>(popup->DuWindow(), "frmMainCutUser_listbox");
    state->Adapter = MakeRc<TRcAccountListAdapter>(aCurrent);
    state->Adapter->OnChosen = [popup, weak = std::weak_ptr<TCutUser>(state)](TRcResPath* aPath) {
        if (auto held = weak.lock()) {
            held->Chosen = TRcPtr<TRcResPath>(aPath);
            popup->ClosePopup();
        }
    };
    state->View->SetAdapter(state->Adapter.Get());
    state->Adapter->NotifyChanged();
    popup->SetOnClosed([state, aDone] {
        TRcPtr<TRcResPath> chosen = state->Chosen;
        state->View->Detach();
        if (aDone)
            aDone(chosen);
    });
    const int accounts = state->Adapter->Visitor() ? state->Adapter->Visitor()->Count() : 0;
    const TDuPlugin* root = popup->DuWindow()->DUiWindow();
    const QSize size(root->Geometry().Width, CutUserPopupHeight(root->Geometry().Height, accounts));
    const QRect anchor = DuPluginScreenRect(aOwner, aAnchor);
    popup->ShowAt(QPoint(anchor.left() - 170, anchor.bottom() + 5), size, anchor.top());
    return popup;
}
