/*
 * Builds a frameless form around a skin window and formats short dates. CreateForm fixes the order
 * of the set-up: the TDuWindow is created first, then the form takes its bounds and title from the
 * skin, and last the derived class binds plugins and registers handlers. The header's plugin
 * accessors go straight through FDuWindow, so they need CreateForm to have created it.
 */
#include "Ui/Utils/DuForm.h"

#include "Platform/Exceptions.h"
#include "Ui/Skin/DuSkinWindow.h"
#include "Ui/Skin/DuWindowManager.h"

#include <QGuiApplication>
#include <QScreen>

#include <fmt/format.h>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

std::string GoodStringOfDate(TDateTime aDateTime, TDateTime aNow)
{
    if (aDateTime == 0)
        return {};
    const TDateTimeParts date = DecodeDateTime(aDateTime);
    const TDateTimeParts now = DecodeDateTime(aNow);
    if (date.Year != now.Year)
        return fmt::format("{}年{}月{}日", date.Year, date.Month, date.Day);
    if (date.Month == now.Month && date.Day == now.Day)
        return fmt::format("今天 {}:{:02}", date.Hour, date.Minute);
    // Only day numbers of one month are compared: on 1 May, now.Day - 1 is 0, so 30 April comes
    // out as "4月30日".
    if (date.Month == now.Month && date.Day == now.Day - 1)
        return fmt::format("昨天 {}:{:02}", date.Hour, date.Minute);
    return fmt::format("{}月{}日", date.Month, date.Day);
}

TDuForm::TDuForm(QWidget* aParent) : TUiForm(aParent, Qt::Window | Qt::FramelessWindowHint) {}

TDuForm::~TDuForm()
{
    FDuWindow.reset();
}

std::string TDuForm::DuWindowName() const
{
    std::string name = GetDuWindowName();
    if (name.empty())
        name = objectName().toStdString();
    if (name.empty()) {
        // The class's own name, without namespaces.
        int status = 0;
        // The demangled name is allocated with malloc and must go to free. On failure it is null,
        // the raw type name is used and free(nullptr) does nothing.
        char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
        name = demangled ? demangled : typeid(*this).name();
        std::free(demangled);
        // "ui::TMainForm" becomes "TMainForm".
        if (const std::size_t colon = name.rfind("::"); colon != std::string::npos)
            name = name.substr(colon + 2);
    }
    return name;
}

void TDuForm::CreateDuWindow()
{
    FDuWindow = std::make_unique<TDuWindow>();
    FDuWindow->Init(this, DuWindowName());
}

void TDuForm::Loaded()
{
    TDuSkinWindow* window = TDuWindowManager::WindowOf(this);
    if (!window)
        return;
    const TDuGeometry& geo = window->Root()->Geometry();
    // A dimension the skin leaves out keeps the widget's current size.
    const QSize size(geo.HasWidth ? geo.Width : width(), geo.HasHeight ? geo.Height : height());
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 800, 600);
    // Each axis is centred on its own: a form 800 wide on a screen from 0 to 1920 gets left =
    // (1920 - 800) / 2 = 560.
    const int left =
        window->LoadLeft() == -1 ? screen.left() + (screen.width() - size.width()) / 2 : window->LoadLeft();
    const int top =
        window->LoadTop() == -1 ? screen.top() + (screen.height() - size.height()) / 2 : window->LoadTop();
    setGeometry(left, top, size.width(), size.height());
    window->Flush();
    setWindowTitle(QString::fromStdString(window->Root()->Text()));
}

void TDuForm::CreateForm()
{
    CreateDuWindow();
    Loaded();
    BindingDuPlugin();
    RegisterDuPlugin();
}

void TDuForm::BindingDuPlugin()
{
    throw EQuendleError("必须重载BindingDuPlugin方法");
}

void TDuForm::RegisterDuPlugin()
{
    throw EQuendleError("必须重载RegisterDuPlugin方法");
}

int TDuForm::GetTextWidthForStyle(const std::string& aStyle, const std::string& aStr) const
{
    return GetDuWindowManager()->ResManager().TextWidthForStyle(aStyle, aStr);
}

std::string TDuForm::GetgoodStringOfDate(TDateTime aDateTime) const
{
    return GoodStringOfDate(aDateTime, NowLocal());
}
