/*
 * Keeps style windows and menu windows as template trees in two maps keyed by the root plugin's
 * name, and makes live windows from them. Binding copies a style template into a new canvas over a
 * native widget, and a lookup leads back from the widget to its skin window. A popup menu is found
 * through that skin window and its menu window, rebuilt as a QMenu, and ends as a notification on
 * the chosen plugin.
 */
#include "Ui/Skin/DuWindowManager.h"

#include "Ui/Skin/DuCanvas.h"
#include "Ui/Skin/DuSkinLoader.h"
#include "Ui/Skin/DuSkinWindow.h"

#include <QMenu>
#include <QPointer>

TDuWindowManager::TDuWindowManager() = default;

TDuWindowManager::~TDuWindowManager() = default;

void TDuWindowManager::LoadFile(const std::filesystem::path& aFile)
{
    // The first file that has a parent folder fixes the skin folder; later files leave it alone.
    // It is set before the read, so it stays even when the read raises an error.
    if (FSkinFolder.empty())
        FSkinFolder = aFile.parent_path();
    DuLoadSkinFile(*this, aFile);
}

const TDuPlugin* TDuWindowManager::StyleWindow(const std::string& aName) const
{
    auto found = FStyleWindows.find(aName);
    return found == FStyleWindows.end() ? nullptr : found->second.Root.get();
}

const TDuPlugin* TDuWindowManager::MenuWindowTemplate(const std::string& aName) const
{
    auto found = FMenuWindows.find(aName);
    return found == FMenuWindows.end() ? nullptr : found->second.get();
}

void TDuWindowManager::AddStyleWindow(std::unique_ptr<TDuPlugin> aRoot, int aLeft, int aTop)
{
    // Copied before the move, because the assignment below empties aRoot before the map is
    // indexed. A second window of the same name replaces the first and frees its tree, so pointers
    // got from StyleWindow end there.
    const std::string name = aRoot->Name();
    FStyleWindows[name] = TStyleWindow{std::move(aRoot), aLeft, aTop};
}

void TDuWindowManager::AddMenuWindow(std::unique_ptr<TDuPlugin> aRoot)
{
    const std::string name = aRoot->Name();
    FMenuWindows[name] = std::move(aRoot);
}

TDuSkinWindow* TDuWindowManager::BindWindow(QWidget* aHost, const std::string& aStyleWindowName)
{
    auto found = FStyleWindows.find(aStyleWindowName);
    // Checked before the old canvas is deleted, so a failed bind leaves an existing binding in
    // place.
    if (!aHost || found == FStyleWindows.end())
        return nullptr;
    if (TDuCanvas* old = TDuCanvas::Of(aHost))
        delete old;
    auto* canvas = new TDuCanvas(this, DuCopyTree(found->second.Root.get(), std::string(), true), aHost);
    canvas->SkinWindow()->SetLoadPosition(found->second.Left, found->second.Top);
    return canvas->SkinWindow();
}

TDuSkinWindow* TDuWindowManager::WindowOf(const QWidget* aHost)
{
    TDuCanvas* canvas = aHost ? TDuCanvas::Of(aHost) : nullptr;
    return canvas ? canvas->SkinWindow() : nullptr;
}

namespace {

// Hidden entries are left out, a hidden submenu together with its items. Kinds other than the
// three handled here add nothing.
void FillMenu(QMenu& aMenu, TDuPlugin* aMenuPlugin, const TDuResManager& aRes)
{
    for (TDuPlugin* child = aMenuPlugin->FirstChild(); child; child = child->NextSibling()) {
        if (!child->IsVisible())
            continue;
        if (child->Kind() == TDuKind::Separator) {
            aMenu.addSeparator();
        } else if (child->Kind() == TDuKind::Menu) {
            QMenu* sub = aMenu.addMenu(QString::fromStdString(child->Text()));
            sub->setObjectName(QString::fromStdString(child->Name()));
            sub->setEnabled(child->IsEnabled());
            FillMenu(*sub, child, aRes);
        } else if (child->Kind() == TDuKind::MenuItem) {
            QAction* action = aMenu.addAction(QString::fromStdString(child->Text()));
            action->setObjectName(QString::fromStdString(child->Name()));
            action->setEnabled(child->IsEnabled());
            // An unchecked item stays a plain action, not a check box that is off.
            if (child->IsChecked()) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (const TDuImage* image = aRes.FindImage(child->Image()))
                action->setIcon(QIcon(image->Pixmap(QSize(16, 16), aMenu.devicePixelRatioF())));
            // The action carries the plugin's address, so the plugin must stay in the menu
            // window's tree until the choice is handled. Submenu entries carry no data.
            action->setData(QVariant::fromValue(reinterpret_cast<quintptr>(child)));
        }
    }
}

QString MenuStyleSheet(const TDuResManager& aRes)
{
    // A colour the skin lacks falls back to the given one. Alpha is written first, so the fallback
    // #a0a6ad comes out as #ffa0a6ad.
    auto color = [&aRes](const char* aName, const char* aFallback) {
        const QColor value = aRes.Color(aName);
        return (value.isValid() ? value : QColor(aFallback)).name(QColor::HexArgb);
    };
    return QStringLiteral("QMenu{background:%1;border:1px solid %2;border-radius:6px;padding:4px;color:%3;}"
                          "QMenu::item{padding:6px 28px 6px 12px;border-radius:4px;}"
                          "QMenu::item:selected{background:%4;color:%3;}"
                          "QMenu::item:disabled{color:%5;}"
                          "QMenu::separator{height:1px;background:%2;margin:4px 8px;}")
        .arg(color("surface", "#ffffff"), color("border", "#dde1e6"), color("text", "#1f2328"),
             color("accent_soft", "#e8f0fe"), color("text_disabled", "#a0a6ad"));
}

} // namespace

bool TDuWindowManager::TrackPopupMenu(QWidget* aHost, const std::string& aMenuWindowName,
                                      const std::string& aMenuName, QPoint aScreenPos)
{
    TDuSkinWindow* window = WindowOf(aHost);
    TDuSkinWindow* menuWindow = window ? window->MenuWindow(aMenuWindowName) : nullptr;
    TDuPlugin* menuPlugin = menuWindow ? menuWindow->Find(aMenuName) : nullptr;
    if (!menuPlugin || menuPlugin->Kind() != TDuKind::Menu)
        return false;
    QMenu menu(aHost);
    menu.setObjectName(QString::fromStdString(aMenuName));
    menu.setFont(FRes.DefaultFont());
    menu.setStyleSheet(MenuStyleSheet(FRes));
    FillMenu(menu, menuPlugin, FRes);
    QPointer<QWidget> host(aHost);
    // Runs its own event loop until the menu closes, and gives null when the menu was dismissed.
    QAction* chosen = menu.exec(aScreenPos);
    if (!chosen || !host)
        return false;
    auto* item = reinterpret_cast<TDuPlugin*>(chosen->data().value<quintptr>());
    if (!item)
        return false;
    // Raised while the caller still waits, so whatever it set up for this menu is still there when
    // the handler runs.
    menuWindow->Notify(item, dnMenuChosen);
    return true;
}
