/*
 * Fills a skin combo box from a resource listing and turns its selection back into resource ids.
 * Load builds a new visitor and Fill gives each listed id an entry at its own visitor index, so
 * the index the combo box reports can be looked up directly in the visitor. ReInit has to run both
 * in that order.
 */
#include "Ui/Utils/DuCombobox.h"

#include "Business/Data/AddressBookGroup.h"
#include "Platform/Exceptions.h"
#include "Ui/Utils/DuPluginUtils.h"

#include <QString>

TDirectUiCombobx::TDirectUiCombobx(TDuWindow* aDuForm, const std::string& aDuCombobox) : FDuForm(aDuForm)
{
    if (!aDuForm || aDuCombobox.empty())
        throw EQuendleError("缺少 DuForm 或 ComboBox !");
    FCombobox = aDuForm->GetDuPluginByName(aDuCombobox);
}

void TDirectUiCombobx::ReInit()
{
    Load();
    Fill();
}

void TDirectUiCombobx::Load()
{
    FVisitor.Reset();
    // Types other than rtAccount are listed under a parent path; without one the visitor stays
    // null and Fill leaves the box cleared.
    if (ResType() != rtAccount && !ResPath())
        return;
    FVisitor = MakeRc<TResVisitorBase>();
    ListInto(*FVisitor);
}

void TDirectUiCombobx::Fill()
{
    if (!FCombobox)
        return;
    DuComboBoxClear(FCombobox);
    if (!FVisitor)
        return;
    for (int i = 0; i < FVisitor->Count(); ++i) {
        TRcResId* id = DuListedId(FVisitor.Get(), i);
        if (!id)
            continue;
        const TRcPtr<TRcResPath> path = DuChildResPath(ResType() == rtAccount ? nullptr : ResPath(), id);
        // The id text is the fallback: an address book group shows its name only when both the
        // manager and the group are found.
        std::string text = id->Id();
        if (id->IsType(rtAccountAddressBookGroup)) {
            if (TAccountAddressBookGroupManager* groups = AccountAddressBookGroupManager())
                if (TRcAddressBookGroup* group = groups->GetAddressBookGroup(path.Get()))
                    text = group->Name();
        }
        DuComboBoxInsertItem(FCombobox, i, text, {});
    }
}

TRcResId* TDirectUiCombobx::ItemDataByIndex(int aIndex) const
{
    return DuListedId(FVisitor.Get(), aIndex);
}

TRcResId* TDirectUiCombobx::SelectResid() const
{
    if (!FCombobox)
        return nullptr;
    return ItemDataByIndex(DuComboBoxGetCurSel(FCombobox));
}

void TDirectUiCombobx::SetItemIndex(const TRcResPath* aResPath)
{
    if (aResPath)
        SetItemIndex(aResPath->Last());
}

void TDirectUiCombobx::SetItemIndex(const TRcResId* aResId)
{
    if (!aResId || !FVisitor || !FCombobox)
        return;
    // MoveTo shifts the position of the shared visitor, so Current() is read only after it
    // succeeds.
    for (int i = 0; i < FVisitor->Count(); ++i)
        if (FVisitor->MoveTo(i) && FVisitor->Current()->Equals(aResId))
            DuComboBoxSetCurSel(FCombobox, i);
}

void TDirectUiCombobx::SetItemIndex(const std::string& aText)
{
    if (!FVisitor || !FCombobox)
        return;
    const QString text = QString::fromStdString(aText);
    for (int i = 0; i < FVisitor->Count(); ++i)
        if (FVisitor->MoveTo(i) &&
            QString::fromStdString(FVisitor->Current()->Id()).compare(text, Qt::CaseInsensitive) == 0)
            DuComboBoxSetCurSel(FCombobox, i);
}
