#pragma once

#include "Ui/Skin/DuPlugin.h"
#include "Ui/Skin/DuTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QWidget;
class TDuWindowManager;

// A notification handler: the plugin and the notification record.
using TDirectUiNotifyEventProc = std::function<void(TDuPlugin* aDuPlugin, TDuNotify* aDuNotify)>;

// A (plugin name, code) pair; names compare case-sensitively.
struct TDirectUiNotifyKey
{
    std::string PluginName;
    std::int32_t Msg = 0;
    bool operator==(const TDirectUiNotifyKey&) const = default;
};

// lookup3 over the name's UTF-16 code units (initial value 0), then over the 4-byte code.
struct TDirectUiNotifyKeyHash
{
    std::size_t operator()(const TDirectUiNotifyKey& aKey) const;
};

// The skin window of the process, loaded on first use from DuSkinFile(); a missing file raises
// "皮肤文件(%s) 不存在", a broken one the reader's error naming the line.
TDuWindowManager* GetDuWindowManager();
// Frees it (at program end, or before a test loads another skin).
void ReleaseDuWindowManager();

// Binds a native window to its style window and turns the skin's notifications into calls of the
// handlers registered by (plugin name, code) or by a wildcard pattern.
class TDuWindow
{
public:
    TDuWindow() = default;
    ~TDuWindow();
    TDuWindow(const TDuWindow&) = delete;
    TDuWindow& operator=(const TDuWindow&) = delete;

    // Binds the window to the style window aWinName (nothing when aWinHandle is nil); raises when the
    // skin has no such style window.
    void Init(QWidget* aWinHandle, const std::string& aWinName);
    QWidget* WinHandle() const { return FWinHandle; }
    TDuPlugin* DUiWindow() const { return FDuWindow; }

    // Raises "不能获取插件（%s）" with the name when the window has no such plugin.
    TDuPlugin* GetDuPluginByName(const std::string& aPluginName) const;
    // Raises "克隆插件失败" when the skin refuses the clone.
    TDuPlugin* DuPluginClone(TDuPlugin* aDuPlugin, TDuPlugin* aParentDuPlugin, TDuPlugin* aPrevDuPlugin,
                             int aNameSuffix) const;
    bool DuPluginDelete(TDuPlugin* aDuPlugin) const;
    bool DuPluginIsVisible(TDuPlugin* aDuPlugin) const;
    void DuPluginSetVisible(TDuPlugin* aDuPlugin, bool aVisible) const;
    void DuPluginSetEnable(TDuPlugin* aDuPlugin, bool aEnabled) const;
    void DuPluginRedraw(TDuPlugin* aDuPlugin, bool aNotify) const;
    void DuPluginSetFocus(TDuPlugin* aDuPlugin) const;
    TDuPlugin* DuPluginOfFocus() const;
    static bool DuPluginNameMatch(const std::string& aPattern, const std::string& aName);
    void Invalidate() const;

    // A second registration of the same name and code raises "Duplicates not allowed".
    void RegisterDuPluginNotifyEvent(const std::string& aPluginName, std::int32_t aMessage,
                                     TDirectUiNotifyEventProc aEventProc);
    // Wildcard entries are tried in registration order after the exact ones.
    void RegisterDuPluginNotifyEventForMetch(const std::string& aPattern, std::int32_t aMessage,
                                             TDirectUiNotifyEventProc aEventProc);
    // The dispatch of one notification; exceptions of handlers are caught, logged and shown.
    void DirectUiNotifyProc(TDuPlugin* aPlugin, TDuNotify* aNotify);

    // The image's name (the file name when aOriginalFile, else a new GUID text), or empty when the
    // file cannot be read.
    std::string LoadExternalImage(const std::string& aFileName, bool aOriginalFile) const;
    // "<image>_style" with one stretched image item; empty when the image cannot be read.
    std::string CreateStyleForExternalImage(const std::string& aFileName, bool aOriginalFile) const;
    // The icon of the file's media type as an image (one image per media type); empty when none.
    std::string LoadFileIcon(const std::string& aFileName) const;

private:
    struct TListItem
    {
        std::string PluginName; // a pattern
        std::int32_t Msg;
        TDirectUiNotifyEventProc EventProc;
    };
    void Dispatch(TDuPlugin* aPlugin, TDuNotify* aNotify);

    QWidget* FWinHandle = nullptr;
    TDuPlugin* FDuWindow = nullptr;
    std::unordered_map<TDirectUiNotifyKey, TDirectUiNotifyEventProc, TDirectUiNotifyKeyHash>
        FDirectUiNotifyEventDictionary;
    // The last key and what was found for it (possibly nothing); cleared by every registration.
    std::optional<TDirectUiNotifyKey> FLastKey;
    TDirectUiNotifyEventProc FLastProc;
    std::vector<TListItem> FDirectUiNotifyEventList;
};
