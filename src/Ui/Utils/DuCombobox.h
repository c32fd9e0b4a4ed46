#pragma once

#include "Ui/Utils/DuViewAdapter.h"
#include "Ui/Utils/DuWindow.h"

#include <string>

// A skin combo box filled with the resources listed under ResPath, framed by fixed ids before and
// after; item i is position i of the loaded ids.
class TDirectUiCombobx : public TDuFramedResourceQuery
{
public:
    TDirectUiCombobx() = default;
    // Both are required: "缺少 DuForm 或 ComboBox !" otherwise.
    TDirectUiCombobx(TDuWindow* aDuForm, const std::string& aDuCombobox);

    TDuPlugin* ComBobox() const { return FCombobox; }
    void SetComBobox(TDuPlugin* aCombobox) { FCombobox = aCombobox; }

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

    TDuWindow* FDuForm = nullptr;
    TDuPlugin* FCombobox = nullptr;
    TRcPtr<TResVisitorBase> FVisitor;
};
