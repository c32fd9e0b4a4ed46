/*
 * Flat functions that pass each call on to the window manager, a skin window or a plugin, so that
 * windows work with plain pointers. LoadStyleW comes first: its manager is what binding a window
 * and opening a menu need. Functions given a native window find its skin window through
 * TDuWindowManager::WindowOf, while those given a plugin use it directly or go through its
 * Window(). A lookup that finds no skin window ends in nil or in no action.
 */
#include "Ui/Skin/DuLib.h"

#include "Ui/Skin/DuMatch.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

std::unique_ptr<TDuWindowManager> LoadStyleW(const std::filesystem::path& aFile)
{
    // An exception out of LoadFile frees the manager on the way, so the caller never gets a
    // half-read skin.
    auto manager = std::make_unique<TDuWindowManager>();
    manager->LoadFile(aFile);
    return manager;
}

TDuResManager* WinManager_GetResManager(TDuWindowManager* aManager)
{
    return aManager ? &aManager->ResManager() : nullptr;
}

TDuPlugin* WinManager_BindWindow(TDuWindowManager* aManager, QWidget* aWindow,
                                 const std::string& aStyleWindowName)
{
    TDuSkinWindow* window = aManager ? aManager->BindWindow(aWindow, aStyleWindowName) : nullptr;
    return window ? window->Root() : nullptr;
}

TDuPlugin* GetPluginByName(const QWidget* aWindow, const std::string& aName)
{
    TDuSkinWindow* window = TDuWindowManager::WindowOf(aWindow);
    return window ? window->Find(aName) : nullptr;
}

TDuPlugin* Plugin_Clone(TDuPlugin* aTemplate, TDuPlugin* aParent, TDuPlugin* aPrev, int aSuffix)
{
    // The template's own window makes the clone, so a plugin that belongs to no window gives nil.
    return aTemplate && aTemplate->Window() ? aTemplate->Window()->Clone(aTemplate, aParent, aPrev, aSuffix)
                                            : nullptr;
}

bool Plugin_Delete(TDuPlugin* aPlugin)
{
    // Treat aPlugin and its children as gone once this returns true.
    return aPlugin && aPlugin->Window() && aPlugin->Window()->Delete(aPlugin);
}

TDuPlugin* Plugin_GetFirstChild(const TDuPlugin* aPlugin)
{
    return aPlugin ? aPlugin->FirstChild() : nullptr;
}

TDuPlugin* Plugin_GetLastChild(const TDuPlugin* aPlugin)
{
    return aPlugin ? aPlugin->LastChild() : nullptr;
}

TDuPlugin* Plugin_GetNextSibling(const TDuPlugin* aPlugin)
{
    return aPlugin ? aPlugin->NextSibling() : nullptr;
}

TDuPlugin* Plugin_GetPreSibling(const TDuPlugin* aPlugin)
{
    return aPlugin ? aPlugin->PreSibling() : nullptr;
}

TDuPlugin* Plugin_GetParent(const TDuPlugin* aPlugin)
{
    return aPlugin ? aPlugin->Parent() : nullptr;
}

void Plugin_SetVisible(TDuPlugin* aPlugin, int aVisible)
{
    if (aPlugin)
        aPlugin->SetVisible(aVisible != 0);
}

int Plugin_IsVisible(const TDuPlugin* aPlugin)
{
    // Tells the plugin's own state only: 1 is possible under a hidden parent, and a template gives
    // 0.
    return aPlugin && aPlugin->IsVisible() ? 1 : 0;
}

void Plugin_SetDisable(TDuPlugin* aPlugin, int aDisable)
{
    // The flag is turned round: 0 enables, any other value disables.
    if (aPlugin)
        aPlugin->SetEnabled(aDisable == 0);
}

void Plugin_Redraw(TDuPlugin* aPlugin, int aNotify)
{
    (void)aNotify;
    if (aPlugin)
        aPlugin->Redraw();
}

void SetFocusPlugin(const QWidget* aWindow, TDuPlugin* aPlugin)
{
    if (TDuSkinWindow* window = TDuWindowManager::WindowOf(aWindow))
        window->SetFocus(aPlugin);
}

TDuPlugin* GetFocusPlugin(const QWidget* aWindow)
{
    TDuSkinWindow* window = TDuWindowManager::WindowOf(aWindow);
    return window ? window->Focus() : nullptr;
}

int MatchString(const std::string& aPattern, const std::string& aName)
{
    return DuMatchWildcard(aPattern, aName) ? 1 : 0;
}

TDuPlugin* ListBoxEx_GetSelItem(const TDuPlugin* aList)
{
    // SelectedItem wants a non-const list, hence the cast.
    return TDuSkinWindow::SelectedItem(const_cast<TDuPlugin*>(aList));
}

void ListBoxEx_SelectItem(TDuPlugin* aList, TDuPlugin* aItem)
{
    if (aList && aList->Window())
        aList->Window()->SelectItem(aList, aItem);
}

bool Plugin_TrackPopupMenu(QWidget* aWindow, TDuWindowManager* aManager, const std::string& aMenuWindowName,
                           const std::string& aMenuName, int aScreenX, int aScreenY, int aFlags)
{
    (void)aFlags;
    return aManager &&
           aManager->TrackPopupMenu(aWindow, aMenuWindowName, aMenuName, QPoint(aScreenX, aScreenY));
}
