/*
 * Connects native Qt windows to one process-wide skin and routes the skin's notifications to
 * registered handlers. Init binds a widget to a style window and installs a callback into this
 * object; the destructor takes it out again. A notification passes DirectUiNotifyProc, which
 * guards against exceptions, and then Dispatch, which picks one handler by exact name and code or
 * else by pattern. The image helpers load pictures and icons into the resource store of the same
 * skin and hand back their names.
 */
#include "Ui/Utils/DuWindow.h"

#include "Platform/Exceptions.h"
#include "Platform/Guid.h"
#include "Platform/Lookup3.h"
#include "Platform/Utf.h"
#include "Ui/Skin/DuLib.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"
#include "Ui/Utils/UiGuard.h"
#include "Ui/Utils/UiTexts.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>

#include <filesystem>
#include <memory>

namespace {

std::unique_ptr<TDuWindowManager>& Manager()
{
    static std::unique_ptr<TDuWindowManager> manager;
    return manager;
}

} // namespace

std::size_t TDirectUiNotifyKeyHash::operator()(const TDirectUiNotifyKey& aKey) const
{
    // The name's hash seeds the second hash, so both fields shape the result. The code is split
    // low byte first, which gives the same bytes on every machine: 0x0201 becomes 01 02 00 00.
    const uint32_t nameHash = hashlittle(Utf16LeBytes(std::string_view(aKey.PluginName)), 0);
    const unsigned char code[4] = {static_cast<unsigned char>(aKey.Msg & 0xFF),
                                   static_cast<unsigned char>((aKey.Msg >> 8) & 0xFF),
                                   static_cast<unsigned char>((aKey.Msg >> 16) & 0xFF),
                                   static_cast<unsigned char>((aKey.Msg >> 24) & 0xFF)};
    return hashlittle(code, 4, nameHash);
}

TDuWindowManager* GetDuWindowManager()
{
    std::unique_ptr<TDuWindowManager>& manager = Manager();
    if (!manager) {
        const std::filesystem::path file = DuSkinFile();
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            throw EQuendleError("皮肤文件(" + file.string() + ") 不存在");
        // Loads into a local object first, so a failed load leaves the shared pointer empty and
        // the next call tries again.
        auto made = std::make_unique<TDuWindowManager>();
        try {
            made->LoadFile(file);
        } catch (const EDuSkinError& e) {
            throw EQuendleError(e.what());
        }
        manager = std::move(made);
    }
    return manager.get();
}

void ReleaseDuWindowManager()
{
    Manager().reset();
}

TDuWindow::~TDuWindow()
{
    // The installed callback holds a raw pointer to this object, so a notification after
    // destruction would call into freed memory if it stayed.
    if (TDuSkinWindow* window = FWinHandle ? TDuWindowManager::WindowOf(FWinHandle) : nullptr)
        window->SetNotifyHandler(nullptr);
}

void TDuWindow::Init(QWidget* aWinHandle, const std::string& aWinName)
{
    FWinHandle = aWinHandle;
    if (!aWinHandle)
        return;
    TDuSkinWindow* window = GetDuWindowManager()->BindWindow(aWinHandle, aWinName);
    if (!window)
        throw EQuendleError("皮肤中没有窗体（" + aWinName + "）");
    window->SetNotifyHandler(
        [this](TDuPlugin* aPlugin, TDuNotify& aNotify) { DirectUiNotifyProc(aPlugin, &aNotify); });
    // Comes after BindWindow, because the lookup goes through a handle that must already be bound;
    // it raises when no plugin carries the window's own name.
    FDuWindow = GetDuPluginByName(aWinName);
}

TDuPlugin* TDuWindow::GetDuPluginByName(const std::string& aPluginName) const
{
    TDuPlugin* plugin = GetPluginByName(FWinHandle, aPluginName);
    if (!plugin)
        throw EQuendleError("不能获取插件（" + aPluginName + "）");
    return plugin;
}

TDuPlugin* TDuWindow::DuPluginClone(TDuPlugin* aDuPlugin, TDuPlugin* aParentDuPlugin,
                                    TDuPlugin* aPrevDuPlugin, int aNameSuffix) const
{
    TDuPlugin* plugin = Plugin_Clone(aDuPlugin, aParentDuPlugin, aPrevDuPlugin, aNameSuffix);
    if (!plugin)
        throw EQuendleError("克隆插件失败");
    return plugin;
}

bool TDuWindow::DuPluginDelete(TDuPlugin* aDuPlugin) const
{
    return Plugin_Delete(aDuPlugin);
}

bool TDuWindow::DuPluginIsVisible(TDuPlugin* aDuPlugin) const
{
    return Plugin_IsVisible(aDuPlugin) != 0;
}

void TDuWindow::DuPluginSetVisible(TDuPlugin* aDuPlugin, bool aVisible) const
{
    Plugin_SetVisible(aDuPlugin, aVisible ? 1 : 0);
}

void TDuWindow::DuPluginSetEnable(TDuPlugin* aDuPlugin, bool aEnabled) const
{
    // The skin call takes a disable flag, hence the inversion: aEnabled true passes 0.
    Plugin_SetDisable(aDuPlugin, aEnabled ? 0 : 1);
}

void TDuWindow::DuPluginRedraw(TDuPlugin* aDuPlugin, bool aNotify) const
{
    Plugin_Redraw(aDuPlugin, aNotify ? 1 : 0);
}

void TDuWindow::DuPluginSetFocus(TDuPlugin* aDuPlugin) const
{
    SetFocusPlugin(FWinHandle, aDuPlugin);
}

TDuPlugin* TDuWindow::DuPluginOfFocus() const
{
    return GetFocusPlugin(FWinHandle);
}

bool TDuWindow::DuPluginNameMatch(const std::string& aPattern, const std::string& aName)
{
    return MatchString(aPattern, aName) == 1;
}

void TDuWindow::Invalidate() const
{
    if (FWinHandle)
        FWinHandle->update();
    if (TDuSkinWindow* window = TDuWindowManager::WindowOf(FWinHandle))
        window->InvalidateAll();
}

void TDuWindow::RegisterDuPluginNotifyEvent(const std::string& aPluginName, std::int32_t aMessage,
                                            TDirectUiNotifyEventProc aEventProc)
{
    // A handler registered after a miss was cached must be found at once.
    FLastKey.reset();
    FLastProc = nullptr;
    // emplace leaves the first handler in place when the pair is taken, so a duplicate raises
    // without replacing anything.
    if (!FDirectUiNotifyEventDictionary
             .emplace(TDirectUiNotifyKey{aPluginName, aMessage}, std::move(aEventProc))
             .second)
        throw EQuendleError("Duplicates not allowed");
}

void TDuWindow::RegisterDuPluginNotifyEventForMetch(const std::string& aPattern, std::int32_t aMessage,
                                                    TDirectUiNotifyEventProc aEventProc)
{
    // A name cached as having no handler may fit the new pattern, so the cache is cleared here
    // too. Patterns have no duplicate check: of two that fit, the earlier one is called.
    FLastKey.reset();
    FLastProc = nullptr;
    FDirectUiNotifyEventList.push_back({aPattern, aMessage, std::move(aEventProc)});
}

void TDuWindow::DirectUiNotifyProc(TDuPlugin* aPlugin, TDuNotify* aNotify)
{
    if (!aPlugin || !aNotify)
        return;
    GuardUiEntry("处理插件通知", [&] { Dispatch(aPlugin, aNotify); });
}

void TDuWindow::Dispatch(TDuPlugin* aPlugin, TDuNotify* aNotify)
{
    // Only exact hits and complete misses are cached. With an exact entry for (ok, 1) and a
    // pattern that fits b2 for code 1, a second ok/1 in a row is served from the cache, while b2/1
    // walks the list each time and leaves the cached key alone.
    TDirectUiNotifyKey key{aPlugin->Name(), aNotify->uMsg};
    TDirectUiNotifyEventProc proc;
    if (FLastKey && *FLastKey == key) {
        proc = FLastProc;
    } else if (auto found = FDirectUiNotifyEventDictionary.find(key);
               found != FDirectUiNotifyEventDictionary.end()) {
        proc = found->second;
    } else {
        for (const TListItem& item : FDirectUiNotifyEventList) {
            if (item.Msg == aNotify->uMsg && DuPluginNameMatch(item.PluginName, key.PluginName)) {
                // A copy: the handler may register more and move the list.
                TDirectUiNotifyEventProc match = item.EventProc;
                match(aPlugin, aNotify);
                return;
            }
        }
    }
    // Stored before the call, as the handler may register others and so clear the cache; storing
    // afterwards would bring back an outdated result. The local proc also keeps the running
    // function alive through such a reset.
    FLastKey = key;
    FLastProc = proc;
    if (proc)
        proc(aPlugin, aNotify);
}

std::string TDuWindow::LoadExternalImage(const std::string& aFileName, bool aOriginalFile) const
{
    TDuResManager& res = GetDuWindowManager()->ResManager();
    const std::string name =
        aOriginalFile ? std::filesystem::path(aFileName).filename().string() : NewGuidText();
    auto image = res.CreateImage(name);
    if (!image->LoadFromFile(aFileName))
        return {};
    res.RegisterImage(std::move(image));
    return name;
}

std::string TDuWindow::CreateStyleForExternalImage(const std::string& aFileName, bool aOriginalFile) const
{
    const std::string image = LoadExternalImage(aFileName, aOriginalFile);
    // An empty name is how LoadExternalImage reports failure; a name made of blanks only is
    // treated the same way.
    if (QString::fromStdString(image).trimmed().isEmpty())
        return {};
    TDuResManager& res = GetDuWindowManager()->ResManager();
    const std::string styleName = image + "_style";
    // Reuse matters for original file names: logo.png loaded again finds logo.png_style, while a
    // fresh GUID name practically never has a style yet.
    if (res.FindStyle(styleName))
        return styleName;
    auto style = res.CreateStyle(styleName);
    style->AddImageItem(image, TDuImageMode::Stretch);
    res.RegisterStyle(std::move(style));
    return styleName;
}

std::string TDuWindow::LoadFileIcon(const std::string& aFileName) const
{
    if (aFileName.empty())
        return {};
    // By the name only: the file is not touched.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(aFileName), QMimeDatabase::MatchExtension);
    // A .pdf file gives file_icon_application/pdf, so a second PDF returns early with the image
    // already registered.
    const std::string imageName = "file_icon_" + type.name().toStdString();
    TDuResManager& res = GetDuWindowManager()->ResManager();
    if (res.FindImage(imageName))
        return imageName;
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    auto image = res.CreateImage(imageName);
    if (!image->LoadFromIcon(icon))
        return {};
    res.RegisterImage(std::move(image));
    return imageName;
}
