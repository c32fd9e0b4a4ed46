/*
 * Wraps skin plugins in free functions, so that callers need not check for a missing plugin at
 * each use: many getters answer zero, -1 or an empty string for null, and many setters do nothing.
 * Calls take one of three ways: the plugin's own methods, the Plugin_ functions for visibility and
 * tree links, or the Qt widget behind the plugin for edits, combo boxes, reports and progress
 * bars. Nothing is stored here; scroll and progress values live in the plugin's Extra. Layout is
 * lazy, so functions that depend on laid-out sizes ask the window for it first.
 */
#include "Ui/Utils/DuPluginUtils.h"

#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuSkinWindow.h"

#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>

#include <algorithm>

namespace {

QString Q(const std::string& aText)
{
    return QString::fromStdString(aText);
}

// Null for a null plugin, for one without a widget and for a widget of another class, since
// qobject_cast accepts null and checks the type. Callers therefore need just one test.
template <class W> W* WidgetOf(PDuPlugin aPlugin)
{
    return aPlugin ? qobject_cast<W*>(aPlugin->Widget()) : nullptr;
}

} // namespace

std::string DuPluginGetName(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Name() : std::string();
}

std::string DuPluginGetStyle(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Style() : std::string();
}

void DuPluginSetStyle(PDuPlugin aPlugin, const std::string& aStyle)
{
    if (aPlugin)
        aPlugin->SetStyle(aStyle);
}

std::string DuPluginGetText(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Text() : std::string();
}

void DuPluginSetText(PDuPlugin aPlugin, const std::string& aText)
{
    if (aPlugin)
        aPlugin->SetText(aText);
}

QRect DuPluginGetRect(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->WindowRect() : QRect();
}

int DuPluginGetLeft(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Left() : 0;
}

int DuPluginGetTop(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Top() : 0;
}

int DuLayoutGetTop(PDuLayout aLayout)
{
    return DuPluginGetTop(aLayout);
}

int DuPluginGetWidth(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Width() : 0;
}

int DuScrollBarGetWidth(PDuScrollBar aScrollBar)
{
    return DuPluginGetWidth(aScrollBar);
}

int DuPluginGetHeight(PDuPlugin aPlugin)
{
    return aPlugin ? aPlugin->Height() : 0;
}

int DuCheckBoxGetHeight(PDuCheckBox aCheckBox)
{
    return DuPluginGetHeight(aCheckBox);
}

void DuPluginSetLeft(PDuPlugin aPlugin, int aValue)
{
    if (aPlugin)
        aPlugin->SetLeft(aValue);
}

void DuPluginSetTop(PDuPlugin aPlugin, int aValue)
{
    if (aPlugin)
        aPlugin->SetTop(aValue);
}

void DuPluginSetRight(PDuPlugin aPlugin, int aValue)
{
    if (aPlugin)
        aPlugin->SetRight(aValue);
}

void DuPluginSetWidth(PDuPlugin aPlugin, int aValue)
{
    if (aPlugin)
        aPlugin->SetWidth(aValue);
}

void DuPluginSetHeight(PDuPlugin aPlugin, int aValue)
{
    if (aPlugin)
        aPlugin->SetHeight(aValue);
}

// Layout of the tree is lazy: setting without and with the relayout come to the same.
void DuLayoutSetTop(PDuLayout aLayout, int aValue)
{
    DuPluginSetTop(aLayout, aValue);
}

void DuLayoutSetWidth(PDuLayout aLayout, int aValue)
{
    DuPluginSetWidth(aLayout, aValue);
}

void DuLayoutSetHeight(PDuLayout aLayout, int aValue)
{
    DuPluginSetHeight(aLayout, aValue);
}

// The layout itself must not be null here; one that carries no extra data has a spacing of 0.
int DuLayoutGetSpacing(PDuLayout aLayout)
{
    const TDuPluginExtra* extra = aLayout->ExtraOrNull();
    return extra ? extra->Spacing : 0;
}

// The sum of the horizontal margins only: left 4 and right 6 give 10, whatever the top and bottom
// are. The layout must not be null.
int DuLayoutGetInnerMargin(PDuLayout aLayout)
{
    const TDuPluginExtra* extra = aLayout->ExtraOrNull();
    return extra ? extra->Margins.left() + extra->Margins.right() : 0;
}

// Goes through QString so that whitespace is judged by Unicode character and not by UTF-8 byte;
// whitespace inside the text stays.
std::string DuTrimmedText(const std::string& aText)
{
    return QString::fromStdString(aText).trimmed().toStdString();
}

void DuPluginRelayout(PDuPlugin aPlugin)
{
    if (aPlugin)
        aPlugin->Relayout();
}

bool DuPluginIsVisible(PDuPlugin aPlugin)
{
    return Plugin_IsVisible(aPlugin) != 0;
}

void DuPluginSetVisible(PDuPlugin aPlugin, bool aVisible)
{
    Plugin_SetVisible(aPlugin, aVisible ? 1 : 0);
}

// Focus belongs to the window, so a plugin without one is left alone. Taking focus away acts only
// when this plugin holds it; otherwise the call would clear the focus of some other plugin.
void DuPluginSetFocused(PDuPlugin aPlugin, bool aFocused)
{
    if (!aPlugin || !aPlugin->Window())
        return;
    if (aFocused)
        aPlugin->Window()->SetFocus(aPlugin);
    else if (aPlugin->Window()->Focus() == aPlugin)
        aPlugin->Window()->SetFocus(nullptr);
}

PDuPlugin DuPluginGetFirstChild(PDuPlugin aPlugin)
{
    return Plugin_GetFirstChild(aPlugin);
}

PDuPlugin DuPluginGetLastChild(PDuPlugin aPlugin)
{
    return Plugin_GetLastChild(aPlugin);
}

PDuPlugin DuPluginGetNextSibling(PDuPlugin aPlugin)
{
    return Plugin_GetNextSibling(aPlugin);
}

PDuPlugin DuPluginGetPreSibling(PDuPlugin aPlugin)
{
    return Plugin_GetPreSibling(aPlugin);
}

// Walks the direct children from last to first. A plugin deeper in the tree that is listed in
// aExcept does not keep its parent from being deleted.
void DuPluginDeleteChildrenExcept(PDuPlugin aPlugin, const std::vector<PDuPlugin>& aExcept)
{
    // A copy of its own, so the list stays the same even if the deletions change the caller's
    // vector.
    const std::vector<PDuPlugin> keep = aExcept;
    PDuPlugin child = DuPluginGetLastChild(aPlugin);
    while (child) {
        // Read before the deletion, because the child's links cannot be used after it.
        PDuPlugin previous = DuPluginGetPreSibling(child);
        if (std::find(keep.begin(), keep.end(), child) == keep.end())
            Plugin_Delete(child);
        child = previous;
    }
}

std::string DuPluginGetImage(PDuButton aPlugin)
{
    return aPlugin ? aPlugin->Image() : std::string();
}

void DuPluginSetImage(PDuButton aPlugin, const std::string& aImage)
{
    if (aPlugin)
        aPlugin->SetImage(aImage);
}

void DuPluginSetToolTip(PDuButton aButton, const std::string& aText)
{
    if (aButton)
        aButton->SetToolTip(aText);
}

void DuCheckBoxSetToolTip(PDuCheckBox aCheckBox, const std::string& aText)
{
    DuPluginSetToolTip(aCheckBox, aText);
}

bool DuCheckBoxGetCheck(PDuCheckBox aCheckBox)
{
    return aCheckBox && aCheckBox->IsChecked();
}

void DuCheckBoxSetCheck(PDuCheckBox aCheckBox, bool aChecked)
{
    if (aCheckBox)
        aCheckBox->SetChecked(aChecked);
}

void DuEditSelectAll(PDuEdit aEdit)
{
    if (auto* edit = WidgetOf<QLineEdit>(aEdit))
        edit->setSelection(0, static_cast<int>(edit->text().size()));
}

// -1 stands both for no selection and for a plugin without a combo box.
int DuComboBoxGetCurSel(PDuComboBox aComboBox)
{
    auto* combo = WidgetOf<QComboBox>(aComboBox);
    return combo ? combo->currentIndex() : -1;
}

void DuComboBoxSetCurSel(PDuComboBox aComboBox, int aIndex)
{
    if (auto* combo = WidgetOf<QComboBox>(aComboBox))
        combo->setCurrentIndex(aIndex);
}

void DuComboBoxInsertItem(PDuComboBox aComboBox, int aIndex, const std::string& aText,
                          const std::string& aText2)
{
    auto* combo = WidgetOf<QComboBox>(aComboBox);
    if (!combo)
        return;
    // An index outside 0..count appends: with 3 items, -1 and 5 both become 3, while 1 is kept.
    const int index = aIndex < 0 || aIndex > combo->count() ? combo->count() : aIndex;
    // The second text is stored as the item's user data, where DuComboBoxGetItemText2 finds it; it
    // is not displayed.
    combo->insertItem(index, Q(aText), Q(aText2));
}

void DuComboBoxAddItem(PDuComboBox aComboBox, const std::string& aText, const std::string& aText2)
{
    DuComboBoxInsertItem(aComboBox, -1, aText, aText2);
}

void DuComboBoxClear(PDuComboBox aComboBox)
{
    if (auto* combo = WidgetOf<QComboBox>(aComboBox))
        combo->clear();
}

int DuComboBoxGetCount(PDuComboBox aComboBox)
{
    auto* combo = WidgetOf<QComboBox>(aComboBox);
    return combo ? combo->count() : 0;
}

std::string DuComboBoxGetItemText(PDuComboBox aComboBox, int aIndex)
{
    auto* combo = WidgetOf<QComboBox>(aComboBox);
    return combo ? combo->itemText(aIndex).toStdString() : std::string();
}

// An index without an item yields an invalid QVariant, which turns into an empty string.
std::string DuComboBoxGetItemText2(PDuComboBox aComboBox, int aIndex)
{
    auto* combo = WidgetOf<QComboBox>(aComboBox);
    return combo ? combo->itemData(aIndex).toString().toStdString() : std::string();
}

int DuScrollBarGetPos(PDuScrollBar aList)
{
    return aList && aList->IsScrollable() ? aList->Extra().ScrollPos : 0;
}

void DuScrollBarSetPos(PDuScrollBar aList, int aPos)
{
    if (aList && aList->Window())
        aList->Window()->SetScrollPos(aList, aPos);
}

// The height of the whole content, not the largest scroll position; DuScrollBarGetPage gives the
// visible part.
int DuScrollBarGetRange(PDuScrollBar aList)
{
    if (!aList || !aList->IsScrollable() || !aList->Window())
        return 0;
    // ContentHeight is a product of the layout, so a pending layout has to run before it is read.
    aList->Window()->EnsureLaidOut(aList);
    return aList->Extra().ContentHeight;
}

int DuScrollBarGetPage(PDuScrollBar aList)
{
    return DuPluginGetHeight(aList);
}

// Requests a new layout and has it carried out at once, for callers that read positions or sizes
// right afterwards.
void DuLayoutArrange(PDuLayout aLayout)
{
    if (aLayout && aLayout->Window()) {
        aLayout->Relayout();
        aLayout->Window()->EnsureLaidOut(aLayout);
    }
}

// Makes aControl the one control shown in the host. False, with nothing changed, unless the host
// is of kind HwndObj and has a widget with a layout. The control becomes a Qt child of the host's
// widget and is destroyed with it unless reparented before.
bool DuHwndObjAttachControl(PDuHwndObj aHost, QWidget* aControl)
{
    QWidget* host = aHost && aHost->Kind() == TDuKind::HwndObj ? aHost->Widget() : nullptr;
    if (!host || !aControl || !host->layout())
        return false;
    // takeAt passes ownership of the layout item, hence the delete. That does not delete the
    // item's widget: a replaced control is only hidden and can be attached again.
    while (QLayoutItem* item = host->layout()->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->hide();
        delete item;
    }
    aControl->setParent(host);
    host->layout()->addWidget(aControl);
    // setParent hides a widget, so it has to be shown again explicitly.
    aControl->show();
    return true;
}

QWidget* DuHwndObjGetControl(PDuHwndObj aHost)
{
    QWidget* host = aHost && aHost->Kind() == TDuKind::HwndObj ? aHost->Widget() : nullptr;
    if (!host || !host->layout() || host->layout()->count() == 0)
        return nullptr;
    return host->layout()->itemAt(0)->widget();
}

// The values are kept in Extra and copied to the QProgressBar if there is one, so a plugin drawn
// without such a widget has them too.
void DuProgressSetRange(PDuProgress aProgress, int aMinimum, int aMaximum)
{
    if (!aProgress)
        return;
    aProgress->Extra().Minimum = aMinimum;
    aProgress->Extra().Maximum = aMaximum;
    if (auto* bar = WidgetOf<QProgressBar>(aProgress))
        bar->setRange(aMinimum, aMaximum);
}

// QProgressBar ignores a value outside its range, so set the range first: 150 has no effect on a
// bar that still runs from 0 to 100.
void DuProgressSetPos(PDuProgress aProgress, int aPosition)
{
    if (!aProgress)
        return;
    aProgress->Extra().Position = aPosition;
    if (auto* bar = WidgetOf<QProgressBar>(aProgress))
        bar->setValue(aPosition);
}

int DuProgressGetPos(PDuProgress aProgress)
{
    return aProgress && aProgress->ExtraOrNull() ? aProgress->ExtraOrNull()->Position : 0;
}

void DuReportViewSetColumns(PDuReportView aView, const std::vector<std::string>& aTitles,
                            const std::vector<int>& aWidths)
{
    auto* view = WidgetOf<QTreeWidget>(aView);
    if (!view)
        return;
    QStringList titles;
    for (const std::string& title : aTitles)
        titles << Q(title);
    // Set explicitly so that a shorter list of titles also drops columns left from a longer one.
    view->setColumnCount(static_cast<int>(titles.size()));
    view->setHeaderLabels(titles);
    // Titles decide the columns: with 3 titles and 2 widths the last column keeps its width, and
    // surplus widths are ignored.
    for (std::size_t i = 0; i < aWidths.size() && i < aTitles.size(); ++i)
        view->setColumnWidth(static_cast<int>(i), aWidths[i]);
}

int DuReportViewAddRow(PDuReportView aView, const std::vector<std::string>& aCells)
{
    auto* view = WidgetOf<QTreeWidget>(aView);
    if (!view)
        return -1;
    QStringList cells;
    for (const std::string& cell : aCells)
        cells << Q(cell);
    // The view takes ownership of the item.
    view->addTopLevelItem(new QTreeWidgetItem(cells));
    return view->topLevelItemCount() - 1;
}

void DuReportViewClear(PDuReportView aView)
{
    if (auto* view = WidgetOf<QTreeWidget>(aView))
        view->clear();
}

int DuReportViewRowCount(PDuReportView aView)
{
    auto* view = WidgetOf<QTreeWidget>(aView);
    return view ? view->topLevelItemCount() : 0;
}

std::string DuReportViewGetCell(PDuReportView aView, int aRow, int aColumn)
{
    auto* view = WidgetOf<QTreeWidget>(aView);
    // topLevelItem answers null for a row out of range, which ends as an empty string, just as a
    // missing view does.
    QTreeWidgetItem* item = view ? view->topLevelItem(aRow) : nullptr;
    return item ? item->text(aColumn).toStdString() : std::string();
}

bool DuTabButtonGetSelected(PDuTabButton aTab)
{
    return aTab && aTab->IsChecked();
}

// Selecting works like a radio button: siblings of the same kind and group are unchecked first,
// while other groups under the same parent keep their state. Deselecting touches this tab alone,
// so a group can end up with none selected.
void DuTabButtonSetSelected(PDuTabButton aTab, bool aSelected)
{
    if (!aTab)
        return;
    if (aSelected && aTab->Parent())
        for (PDuPlugin sibling = aTab->Parent()->FirstChild(); sibling; sibling = sibling->NextSibling())
            if (sibling != aTab && sibling->Kind() == aTab->Kind() && sibling->Group() == aTab->Group())
                sibling->SetChecked(false);
    aTab->SetChecked(aSelected);
}
