/*
 * Drives skinned Qt windows from test code. TUiTester finds a plugin by name in the skin window
 * bound to the widget and sends mouse events to the window's canvas at the plugin's centre, while
 * typed text goes straight to the plugin's own widget. The pump functions let Qt handle events
 * between steps. TMessageBoxScript and TFileDialogScript install hooks that answer dialogs from a
 * prepared list for as long as the script object lives.
 */
#include "Support/Ui/UiTester.h"

#include "Ui/Skin/DuCanvas.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace testsupport {

namespace {

// A static inside a function is built on first use, so callers don't depend on the order in which
// globals are set up. The path is empty until SetUiTestFolder runs.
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

// The condition is tested before the time, so one that already holds returns true without handling
// any event. The limit is checked only between rounds, so a slow event handler can overrun it.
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
    // Delivers what the handlers of the first round posted; the last round handles what that led
    // to in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TUiTester::TUiTester(QWidget* aWindow) : FWindow(aWindow)
{
    // Checked once here, because the other methods use Window() without testing it for null.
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

// Never returns null, so callers can chain on the result.
TDuPlugin* TUiTester::Plugin(const std::string& aName) const
{
    TDuPlugin* plugin = Window()->Find(aName);
    if (!plugin)
        throw std::runtime_error("no plugin " + aName);
    return plugin;
}

// Goes straight to the window's Notify, with no mouse event and no Flush.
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
    // Flush comes first, so the rectangle is read after it. The canvas gets only a point, not the
    // plugin, so the click takes the same way as a user's.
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
    // Only a plugin with a Qt widget of its own can take keys; others raise an error that names
    // them.
    QWidget* widget = Plugin(aEditName)->Widget();
    if (!widget)
        throw std::runtime_error(aEditName + " has no widget");
    widget->setFocus(Qt::MouseFocusReason);
    TypeInto(widget, aText);
}

void TypeInto(QWidget* aWidget, const std::string& aText)
{
    // QTest maps only ASCII to keys: other characters arrive as key events carrying their text,
    // as an input method commits them.
    for (const QChar c : QString::fromStdString(aText)) {
        if (c.unicode() < 128) {
            QTest::keyClick(aWidget, c.toLatin1());
        } else {
            // For "a中", the "a" goes out as a key click and "中" as this press and release, with no
            // key code but with its text.
            QTest::sendKeyEvent(QTest::Press, aWidget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, aWidget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// A menu that runs its own event loop blocks the caller until it closes, so the click is arranged
// beforehand: a timer on the application fires inside that loop and looks for the popup.
void TUiTester::ChooseMenuItemWhenShown(const std::string& aItemName)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // Captured values are const inside the lambda, so the count sits behind a pointer.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, aItemName] {
        // 500 tries at 10 ms are about 5 seconds; after that it gives up without an error.
        if (++*tries > 500) {
            timer->deleteLater();
            return;
        }
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (action->objectName().toStdString() == aItemName) {
                // Stopped before the click, because the chosen action may run an event loop of its
                // own, in which the timer would fire again. deleteLater is used since the timer's
                // signal is still being handled.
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

// The picture covers the window's frame and all popups, and everything is moved by the top left of
// that area. With a 400x300 frame at (100,100) and a 100x200 popup at (450,350), the image is
// 450x450 and the popup is drawn at (350,250). Later popups cover earlier ones.
void SaveCompositeShot(QWidget* aWindow, const std::vector<QWidget*>& aPopups, const std::string& aName)
{
    QRect area = aWindow->frameGeometry();
    for (QWidget* popup : aPopups)
        area = area.united(popup->geometry());
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor("#e9ecef"));
    QPainter painter(&image);
    // The grab leaves out the window manager's frame, so any frame margin keeps the fill colour.
    painter.drawPixmap(aWindow->geometry().topLeft() - area.topLeft(), aWindow->grab());
    for (QWidget* popup : aPopups)
        painter.drawPixmap(popup->geometry().topLeft() - area.topLeft(), popup->grab());
    painter.end();
    image.save(QString::fromStdString((ShotsFolder() / (aName + ".png")).string()));
}

} // namespace testsupport

#include "Ui/Utils/DuMessageBox.h"
#include "Ui/Utils/UiDialogs.h"

namespace testsupport {

// The hook holds this object's address, so the script must outlive the boxes it answers.
TMessageBoxScript::TMessageBoxScript(std::vector<std::string> aAnswers, std::string aShotPrefix)
    : FAnswers(std::move(aAnswers)), FShotPrefix(std::move(aShotPrefix))
{
    SetDuMessageBoxHook([this](TFrmwarnWnd& aBox, const TDuMessageBoxQuestion& aQuestion) {
        TUiTester tester(&aBox);
        TQuestion question{aQuestion.Text, aQuestion.Caption, aQuestion.Type, aQuestion.Icon, {}};
        for (const char* name : {"warn_button_ignore", "warn_button_ok", "warn_button_cancle"}) {
            TDuPlugin* button = tester.Plugin(name);
            // An entry looks like "warn_button_ok@120:OK": name, left edge, then text.
            if (button->IsVisible())
                question.ShownButtons.push_back(std::string(name) + "@" + std::to_string(button->Left()) +
                                                ":" + button->Text());
        }
        const std::size_t index = FQuestions.size();
        // Recorded before the click, so a box that the click itself brings up gets the next index
        // and the next answer.
        FQuestions.push_back(question);
        // Taken while the box is still open. Shots count from 1, so index 0 saves as prefix_1.
        if (!FShotPrefix.empty())
            tester.Screenshot(FShotPrefix + "_" + std::to_string(index + 1));
        const std::string answer = index < FAnswers.size() ? FAnswers[index] : "warn_button_ok";
        tester.Click(answer.empty() ? "frm_Close" : answer);
    });
}

TMessageBoxScript::~TMessageBoxScript()
{
    // Leaves no hook at all rather than restoring an earlier one, so two scripts should not
    // overlap.
    SetDuMessageBoxHook(nullptr);
}

TFileDialogScript::TFileDialogScript(std::vector<std::string> aPaths) : FPaths(std::move(aPaths))
{
    SetDuFileDialogHook([this](const TDuFileDialogRequest& aRequest) {
        FCaptions.push_back(aRequest.Caption);
        // With the list used up, a dialog gets the same empty path as a scripted cancel, and its
        // caption is still recorded.
        if (FPaths.empty())
            return std::string();
        std::string path = FPaths.front();
        FPaths.erase(FPaths.begin());
        return path;
    });
}

TFileDialogScript::~TFileDialogScript()
{
    // The hook points to this object and must not be called once it is gone.
    SetDuFileDialogHook(nullptr);
}

} // namespace testsupport
