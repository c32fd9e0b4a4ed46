#pragma once

#include "Ui/Skin/DuPlugin.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class TDuSkinWindow;

namespace testsupport {

// The temporary folder of the window tests (data, configuration and runtime folders below it).
void SetUiTestFolder(const std::filesystem::path& aFolder);
const std::filesystem::path& UiTestFolder();
// The source tree and the skin in it.
std::filesystem::path SourceFolder();
std::filesystem::path SkinFile();
// Where screenshots go: "shots" in the build folder.
std::filesystem::path ShotsFolder();

// Runs the event loop until aDone answers true or the limit (in ms) passes; false on time-out.
bool PumpUntil(const std::function<bool()>& aDone, int aLimitMs = 10000);
void PumpEvents();

// Drives a skinned window as a person would: finds plugins by name, clicks them with real mouse
// events on the canvas, types into edits, chooses menu items, reads what they show, saves shots.
class TUiTester
{
public:
    explicit TUiTester(QWidget* aWindow);

    TDuSkinWindow* Window() const;
    QWidget* Canvas() const;
    // Raises std::runtime_error naming the plugin when it does not exist.
    TDuPlugin* Plugin(const std::string& aName) const;
    // Raises a notification on the plugin as the canvas would.
    void Raise(const std::string& aName, std::int32_t aCode, std::intptr_t aWParam = 0,
               std::intptr_t aLParam = 0);
    void Click(const std::string& aName);
    void Click(TDuPlugin* aPlugin);
    void RightClick(TDuPlugin* aPlugin);
    void DoubleClick(TDuPlugin* aPlugin);
    void Hover(TDuPlugin* aPlugin);
    // Focuses the edit's widget and types the text key by key.
    void Type(const std::string& aEditName, const std::string& aText);
    // Clicks the item in the next popup menu once it shows (call before the code that opens it).
    void ChooseMenuItemWhenShown(const std::string& aItemName);

    std::string Text(const std::string& aName) const;
    std::string Style(const std::string& aName) const;
    bool Visible(const std::string& aName) const;

    // Saves the window as shots/<name>.png and returns the path.
    std::filesystem::path Screenshot(const std::string& aName) const;

private:
    QWidget* FWindow;
};

} // namespace testsupport
