#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The notification codes the skin raises on a plugin, as the windows register them.
enum TDuNotifyCode : std::int32_t
{
    dnRightClick = 8,
    dnEditKillFocus = 11,
    dnEditSetFocus = 12,
    dnClick = 13,
    dnButtonActivate = 14,
    dnCheckChanged = 15,
    dnComboSelChange = 16, // wParam: the new index
    dnPopupListChosen = 18,
    dnListSelChange = 22,  // wParam: the old item, lParam: the new item (plugins or 0)
    dnDoubleClick = 23,    // wParam: the item
    dnListRightClick = 25, // wParam: the item
    dnRadioChoice = 27,
    dnTabSelected = 30, // wParam: not 0
    dnEditChange = 38,
    dnMenuChosen = 50,
};

// One notification: the code and two values wide enough for a plugin pointer.
struct TDuNotify
{
    std::int32_t uMsg = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Plugin kinds. Light kinds are painted by the window's canvas; Edit, ComboBox, HwndObj, Progress
// and ReportView carry a real widget laid over their rectangle.
enum class TDuKind
{
    Window,
    Static,
    Button,
    Picture,
    CheckBox,
    Radio,
    TabButton,
    Layout,
    ListBoxEx,
    Panel, // "impanelnode"
    Edit,
    ComboBox,
    HwndObj,
    Progress,
    ReportView,
    Menu,
    MenuItem,
    Separator,
};

// The kind's name in the skin file ("button", "listboxex", "impanelnode" ...).
const char* DuKindName(TDuKind aKind);
// False when the name is no kind.
bool DuKindFromName(const std::string& aName, TDuKind& aKind);
bool DuKindHasWidget(TDuKind aKind);
// The kinds the keyboard can reach (when enabled).
bool DuKindTakesFocus(TDuKind aKind);

// A skin file that is missing or cannot be read; the text names the file and, for a broken file,
// the line.
class EDuSkinError : public std::runtime_error
{
public:
    explicit EDuSkinError(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

// Resource kinds of the resource manager.
enum TDuResKind : int
{
    drkImage = 1,
    drkFont = 2,
    drkColor = 3,
    drkStyle = 5,
};
