#pragma once

#include "Ui/Skin/DuPlugin.h"

#include <QRect>

#include <string>
#include <vector>

class QWidget;

// Typed plugin handles: they tell the reader which kind a routine expects and carry nothing else.
using PDuPlugin = TDuPlugin*;
using PDuEdit = TDuPlugin*;
using PDuComboBox = TDuPlugin*;
using PDuCheckBox = TDuPlugin*;
using PDuButton = TDuPlugin*;
using PDuHwndObj = TDuPlugin*;
using PDuLayout = TDuPlugin*;
using PDuScrollBar = TDuPlugin*;
using PDuScrollContainer = TDuPlugin*;
using PDuStatic = TDuPlugin*;
using PDuProgress = TDuPlugin*;
using PDuReportView = TDuPlugin*;
using PDuTabButton = TDuPlugin*;

// The flat routines the windows drive plugins with; each is one operation of the skin library.
// Setters never raise notifications.
std::string DuPluginGetName(PDuPlugin aPlugin);
std::string DuPluginGetStyle(PDuPlugin aPlugin);
void DuPluginSetStyle(PDuPlugin aPlugin, const std::string& aStyle);
std::string DuPluginGetText(PDuPlugin aPlugin);
void DuPluginSetText(PDuPlugin aPlugin, const std::string& aText);
QRect DuPluginGetRect(PDuPlugin aPlugin);
int DuPluginGetLeft(PDuPlugin aPlugin);
int DuPluginGetTop(PDuPlugin aPlugin);
int DuLayoutGetTop(PDuLayout aLayout);
int DuPluginGetWidth(PDuPlugin aPlugin);
int DuScrollBarGetWidth(PDuScrollBar aScrollBar);
int DuPluginGetHeight(PDuPlugin aPlugin);
int DuCheckBoxGetHeight(PDuCheckBox aCheckBox);
void DuPluginSetLeft(PDuPlugin aPlugin, int aValue);
void DuPluginSetTop(PDuPlugin aPlugin, int aValue);
void DuPluginSetRight(PDuPlugin aPlugin, int aValue);
void DuPluginSetWidth(PDuPlugin aPlugin, int aValue);
void DuPluginSetHeight(PDuPlugin aPlugin, int aValue);
void DuLayoutSetTop(PDuLayout aLayout, int aValue);
void DuLayoutSetWidth(PDuLayout aLayout, int aValue);
void DuLayoutSetHeight(PDuLayout aLayout, int aValue);
// The skin's spacing between a layout's children, and its left plus right margin; 0 without them.
int DuLayoutGetSpacing(PDuLayout aLayout);
int DuLayoutGetInnerMargin(PDuLayout aLayout);
// A plugin text without the white space (Unicode's included) at either end.
std::string DuTrimmedText(const std::string& aText);
void DuPluginRelayout(PDuPlugin aPlugin);
bool DuPluginIsVisible(PDuPlugin aPlugin);
void DuPluginSetVisible(PDuPlugin aPlugin, bool aVisible);
void DuPluginSetFocused(PDuPlugin aPlugin, bool aFocused);
PDuPlugin DuPluginGetFirstChild(PDuPlugin aPlugin);
PDuPlugin DuPluginGetLastChild(PDuPlugin aPlugin);
PDuPlugin DuPluginGetNextSibling(PDuPlugin aPlugin);
PDuPlugin DuPluginGetPreSibling(PDuPlugin aPlugin);
// Deletes every child, from the last to the first, except those in the list (compared by identity).
void DuPluginDeleteChildrenExcept(PDuPlugin aPlugin, const std::vector<PDuPlugin>& aExcept);
std::string DuPluginGetImage(PDuButton aPlugin);
// An empty name clears the image.
void DuPluginSetImage(PDuButton aPlugin, const std::string& aImage);
void DuPluginSetToolTip(PDuButton aButton, const std::string& aText);
void DuCheckBoxSetToolTip(PDuCheckBox aCheckBox, const std::string& aText);
bool DuCheckBoxGetCheck(PDuCheckBox aCheckBox);
void DuCheckBoxSetCheck(PDuCheckBox aCheckBox, bool aChecked);
void DuEditSelectAll(PDuEdit aEdit);
int DuComboBoxGetCurSel(PDuComboBox aComboBox);
// -1 leaves the combo box without a selection.
void DuComboBoxSetCurSel(PDuComboBox aComboBox, int aIndex);
// aIndex -1 appends; aText2 is kept with the item.
void DuComboBoxInsertItem(PDuComboBox aComboBox, int aIndex, const std::string& aText,
                          const std::string& aText2);
void DuComboBoxAddItem(PDuComboBox aComboBox, const std::string& aText, const std::string& aText2);
void DuComboBoxClear(PDuComboBox aComboBox);
int DuComboBoxGetCount(PDuComboBox aComboBox);
std::string DuComboBoxGetItemText(PDuComboBox aComboBox, int aIndex);
std::string DuComboBoxGetItemText2(PDuComboBox aComboBox, int aIndex);
// Lists: the scroll position in pixels, the content extent and the visible extent.
int DuScrollBarGetPos(PDuScrollBar aList);
void DuScrollBarSetPos(PDuScrollBar aList, int aPos);
int DuScrollBarGetRange(PDuScrollBar aList);
int DuScrollBarGetPage(PDuScrollBar aList);
void DuLayoutArrange(PDuLayout aLayout);
// Hosts a widget of the program inside the plugin's rectangle; false when the plugin hosts nothing.
bool DuHwndObjAttachControl(PDuHwndObj aHost, QWidget* aControl);
QWidget* DuHwndObjGetControl(PDuHwndObj aHost);
void DuProgressSetRange(PDuProgress aProgress, int aMinimum, int aMaximum);
void DuProgressSetPos(PDuProgress aProgress, int aPosition);
int DuProgressGetPos(PDuProgress aProgress);
void DuReportViewSetColumns(PDuReportView aView, const std::vector<std::string>& aTitles,
                            const std::vector<int>& aWidths);
// Appends a row; returns its index.
int DuReportViewAddRow(PDuReportView aView, const std::vector<std::string>& aCells);
void DuReportViewClear(PDuReportView aView);
int DuReportViewRowCount(PDuReportView aView);
std::string DuReportViewGetCell(PDuReportView aView, int aRow, int aColumn);
bool DuTabButtonGetSelected(PDuTabButton aTab);
// Chooses the tab and clears the others of its group; no notification.
void DuTabButtonSetSelected(PDuTabButton aTab, bool aSelected);
