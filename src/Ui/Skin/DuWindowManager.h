#pragma once

#include "Ui/Skin/DuPlugin.h"
#include "Ui/Skin/DuResources.h"

#include <QPoint>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

class QWidget;
class TDuSkinWindow;

// The skin of the process: its resources, its style windows and menu windows, read from the skin
// file. It binds native windows to style windows; one manager serves every window.
class TDuWindowManager
{
public:
    TDuWindowManager();
    ~TDuWindowManager();
    TDuWindowManager(const TDuWindowManager&) = delete;
    TDuWindowManager& operator=(const TDuWindowManager&) = delete;

    // Reads a skin file (and the files it includes) into this manager. A missing or broken file
    // raises EDuSkinError naming the file and, for a broken one, the line; what was read before stays.
    void LoadFile(const std::filesystem::path& aFile);
    const std::filesystem::path& SkinFolder() const { return FSkinFolder; }

    TDuResManager& ResManager() { return FRes; }
    const TDuResManager& ResManager() const { return FRes; }

    // The style window as read (nil when absent); binding copies it.
    const TDuPlugin* StyleWindow(const std::string& aName) const;
    const TDuPlugin* MenuWindowTemplate(const std::string& aName) const;
    void AddStyleWindow(std::unique_ptr<TDuPlugin> aRoot, int aLeft, int aTop);
    void AddMenuWindow(std::unique_ptr<TDuPlugin> aRoot);

    // Lays a canvas with a fresh copy of the style window over the native window. Nil when the skin
    // has no such style window; a window bound before is unbound first.
    TDuSkinWindow* BindWindow(QWidget* aHost, const std::string& aStyleWindowName);
    // The skin window bound to a native window, or nil.
    static TDuSkinWindow* WindowOf(const QWidget* aHost);

    // Shows a menu of a menu window at a screen position; a chosen item raises code 50 on its plugin
    // to the window before this returns. False when nothing was chosen or the menu does not exist.
    bool TrackPopupMenu(QWidget* aHost, const std::string& aMenuWindowName, const std::string& aMenuName,
                        QPoint aScreenPos);

private:
    struct TStyleWindow
    {
        std::unique_ptr<TDuPlugin> Root;
        int Left = -1;
        int Top = -1;
    };

    TDuResManager FRes;
    std::filesystem::path FSkinFolder;
    std::unordered_map<std::string, TStyleWindow> FStyleWindows;
    std::unordered_map<std::string, std::unique_ptr<TDuPlugin>> FMenuWindows;
};
