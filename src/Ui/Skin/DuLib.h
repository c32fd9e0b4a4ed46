#pragma once

#include "Ui/Skin/DuPlugin.h"
#include "Ui/Skin/DuTypes.h"

#include <filesystem>
#include <memory>
#include <string>

class QWidget;
class TDuResManager;
class TDuWindowManager;

// The skin library's operations as the windows call them: a native window is a QWidget, a plugin a
// TDuPlugin pointer (nil where the operation finds nothing).

// Reads the skin; raises EDuSkinError naming the file (and the line of a broken file).
std::unique_ptr<TDuWindowManager> LoadStyleW(const std::filesystem::path& aFile);
TDuResManager* WinManager_GetResManager(TDuWindowManager* aManager);
// Binds the native window to the style window; nil when the skin has none of that name.
TDuPlugin* WinManager_BindWindow(TDuWindowManager* aManager, QWidget* aWindow,
                                 const std::string& aStyleWindowName);

TDuPlugin* GetPluginByName(const QWidget* aWindow, const std::string& aName);
TDuPlugin* Plugin_Clone(TDuPlugin* aTemplate, TDuPlugin* aParent, TDuPlugin* aPrev, int aSuffix);
bool Plugin_Delete(TDuPlugin* aPlugin);
TDuPlugin* Plugin_GetFirstChild(const TDuPlugin* aPlugin);
TDuPlugin* Plugin_GetLastChild(const TDuPlugin* aPlugin);
TDuPlugin* Plugin_GetNextSibling(const TDuPlugin* aPlugin);
TDuPlugin* Plugin_GetPreSibling(const TDuPlugin* aPlugin);
TDuPlugin* Plugin_GetParent(const TDuPlugin* aPlugin);
void Plugin_SetVisible(TDuPlugin* aPlugin, int aVisible);
int Plugin_IsVisible(const TDuPlugin* aPlugin);
// 1 disables, 0 enables.
void Plugin_SetDisable(TDuPlugin* aPlugin, int aDisable);
// aNotify is accepted for the callers' sake; a redraw never notifies.
void Plugin_Redraw(TDuPlugin* aPlugin, int aNotify);
void SetFocusPlugin(const QWidget* aWindow, TDuPlugin* aPlugin);
TDuPlugin* GetFocusPlugin(const QWidget* aWindow);
// "*" any run, "?" one character, case-sensitive; 1 on a match.
int MatchString(const std::string& aPattern, const std::string& aName);
TDuPlugin* ListBoxEx_GetSelItem(const TDuPlugin* aList);
// Selecting by code raises no notification.
void ListBoxEx_SelectItem(TDuPlugin* aList, TDuPlugin* aItem);
// A chosen item raises code 50 on its plugin before this returns; the last argument is unused.
bool Plugin_TrackPopupMenu(QWidget* aWindow, TDuWindowManager* aManager, const std::string& aMenuWindowName,
                           const std::string& aMenuName, int aScreenX, int aScreenY, int aFlags = 0);
