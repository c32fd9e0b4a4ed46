#pragma once

#include "Core/RcList.h"
#include "Core/ResId.h"
#include "Core/ResourceManager.h"
#include "Ui/Utils/DuWindow.h"

#include <string>

// A skin combo box filled with the resources listed under ResPath, framed by fixed ids before and
// after; item i is position i of the loaded ids.
class TDirectUiCombobx
{
public:
    TDirectUiCombobx() = default;
    // Both are required: "缺少 DuForm 或 ComboBox !" otherwise.
    TDirectUiCombobx(TDuWindow* aDuForm, const std::string& aDuCombobox);

    TRcResPath* ResPath() const { return FResPath.Get(); }
    void SetResPath(TRcResPath* aPath) { FResPath = TRcPtr<TRcResPath>(aPath); }
    TResType ResType() const { return FResType; }
    void SetResType(TResType aType) { FResType = aType; }
    IListOpertion* ListOpertion() const { return FListOpertion; }
    void SetListOpertion(IListOpertion* aOpertion) { FListOpertion = aOpertion; }
    TDuPlugin* ComBobox() const { return FCombobox; }
    void SetComBobox(TDuPlugin* aCombobox) { FCombobox = aCombobox; }
    TRcResIdList* TopResidList() const { return FTopResidList.Get(); }
    void SetTopResidList(TRcResIdList* aList) { FTopResidList = TRcPtr<TRcResIdList>(aList); }
    TRcResIdList* BottomResidList() const { return FBottomResidList.Get(); }
    void SetBottomResidList(TRcResIdList* aList) { FBottomResidList = TRcPtr<TRcResIdList>(aList); }

    // Loads the ids, then fills the combo box.
    void ReInit();
    // The id of the selected item; nil without a selection or ids.
    TRcResId* SelectResid() const;
    TRcResId* ItemDataByIndex(int aIndex) const;
    // Select by the path's last id, by an equal id, or by the id text ignoring case; the last match
    // stays selected, no match keeps the selection.
    void SetItemIndex(const TRcResPath* aResPath);
    void SetItemIndex(const TRcResId* aResId);
    void SetItemIndex(const std::string& aText);

private:
    void Load();
    void Fill();

    TRcPtr<TRcResPath> FResPath;
    TResType FResType = rtAccount;
    IListOpertion* FListOpertion = nullptr;
    TDuWindow* FDuForm = nullptr;
    TDuPlugin* FCombobox = nullptr;
    TRcPtr<TResVisitorBase> FVisitor;
    TRcPtr<TRcResIdList> FTopResidList;
    TRcPtr<TRcResIdList> FBottomResidList;
};
