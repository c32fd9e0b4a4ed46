#include "Support/Ui/UiTester.h"

#include "Ui/Skin/DuCanvas.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace testsupport {

namespace {

std::filesystem::path& TestFolder()
{
    static std::filesystem::path folder;
    return folder;
}

} // namespace

void SetUiTestFolder(const std::filesystem::path& aFolder)
{
    TestFolder() = aFolder;
}

const std::filesystem::path& UiTestFolder()
{
    return TestFolder();
}

std::filesystem::path SourceFolder()
{
    return QUENDLE_SOURCE_FOLDER;
}

std::filesystem::path SkinFile()
{
    return SourceFolder() / "resources" / "Skin" / "config.xml";
}

std::filesystem::path ShotsFolder()
{
    const std::filesystem::path folder = std::filesystem::path(QUENDLE_BUILD_FOLDER) / "shots";
    std::filesystem::create_directories(folder);
    return folder;
}

bool PumpUntil(const std::function<bool()>& aDone, int aLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!aDone()) {
        if (timer.elapsed() > aLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void PumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TUiTester::TUiTester(QWidget* aWindow) : FWindow(aWindow)
{
    if (!TDuWindowManager::WindowOf(aWindow))
        throw std::runtime_error("the window is not bound to the skin");
}

TDuSkinWindow* TUiTester::Window() const
{
    return TDuWindowManager::WindowOf(FWindow);
}

QWidget* TUiTester::Canvas() const
{
    return TDuCanvas::Of(FWindow);
}

TDuPlugin* TUiTester::Plugin(const std::string& aName) const
{
    TDuPlugin* plugin = Window()->Find(aName);
    if (!plugin)
        throw std::runtime_error("no plugin " + aName);
    return plugin;
}

void TUiTester::Raise(const std::string& aName, std::int32_t aCode, std::intptr_t aWParam,
                      std::intptr_t aLParam)
{
    Window()->Notify(Plugin(aName), aCode, aWParam, aLParam);
}

void TUiTester::Click(const std::string& aName)
{
    Click(Plugin(aName));
}

void TUiTester::Click(TDuPlugin* aPlugin)
{
    Window()->Flush();
    QTest::mouseClick(Canvas(), Qt::LeftButton, {}, aPlugin->WindowRect().center());
}

void TUiTester::RightClick(TDuPlugin* aPlugin)
{
    Window()->Flush();
    QTest::mouseClick(Canvas(), Qt::RightButton, {}, aPlugin->WindowRect().center());
}

void TUiTester::DoubleClick(TDuPlugin* aPlugin)
{
    Window()->Flush();
    QTest::mouseDClick(Canvas(), Qt::LeftButton, {}, aPlugin->WindowRect().center());
}

void TUiTester::Hover(TDuPlugin* aPlugin)
{
    Window()->Flush();
    QTest::mouseMove(Canvas(), aPlugin->WindowRect().center());
}

void TUiTester::Type(const std::string& aEditName, const std::string& aText)
{
    Window()->Flush();
    QWidget* widget = Plugin(aEditName)->Widget();
    if (!widget)
        throw std::runtime_error(aEditName + " has no widget");
    widget->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(widget, QString::fromStdString(aText));
}

void TUiTester::ChooseMenuItemWhenShown(const std::string& aItemName)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, aItemName] {
        if (++*tries > 500) {
            timer->deleteLater();
            return;
        }
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (action->objectName().toStdString() == aItemName) {
                timer->stop();
                timer->deleteLater();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
    });
    timer->start();
}

std::string TUiTester::Text(const std::string& aName) const
{
    return Plugin(aName)->Text();
}

std::string TUiTester::Style(const std::string& aName) const
{
    return Plugin(aName)->Style();
}

bool TUiTester::Visible(const std::string& aName) const
{
    return Plugin(aName)->IsVisible();
}

std::filesystem::path TUiTester::Screenshot(const std::string& aName) const
{
    Window()->Flush();
    const std::filesystem::path file = ShotsFolder() / (aName + ".png");
    FWindow->window()->grab().save(QString::fromStdString(file.string()));
    return file;
}

} // namespace testsupport
