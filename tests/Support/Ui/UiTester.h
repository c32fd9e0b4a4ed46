#pragma once

#include "Ui/Skin/DuPlugin.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Types the text key by key into a widget (any characters, Chinese included).
void TypeInto(QWidget* aWidget, const std::string& aText);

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

// Saves a shot of a window with the popups over it (menus, drop-downs) drawn where they stand, as
// shots/<name>.png.
void SaveCompositeShot(QWidget* aWindow, const std::vector<QWidget*>& aPopups, const std::string& aName);

} // namespace testsupport

namespace testsupport {

// Answers the message boxes a test provokes, in order, by clicking the named button of each box
// (an empty name closes the box by its close button); records every question as asked. Boxes
// beyond the script are answered with their first button. Optionally saves a shot of each box.
class TMessageBoxScript
{
public:
    struct TQuestion
    {
        std::string Text;
        std::string Caption;
        int Buttons;
        int Icon;
        std::vector<std::string> ShownButtons; // "name@left:text" of the visible buttons
    };

    explicit TMessageBoxScript(std::vector<std::string> aAnswers, std::string aShotPrefix = {});
    ~TMessageBoxScript();
    TMessageBoxScript(const TMessageBoxScript&) = delete;
    TMessageBoxScript& operator=(const TMessageBoxScript&) = delete;

    const std::vector<TQuestion>& Questions() const { return FQuestions; }

private:
    std::vector<std::string> FAnswers;
    std::string FShotPrefix;
    std::vector<TQuestion> FQuestions;
};

// Answers file dialogs: the next ones get these paths in order (empty: cancelled); records captions.
class TFileDialogScript
{
public:
    explicit TFileDialogScript(std::vector<std::string> aPaths);
    ~TFileDialogScript();
    const std::vector<std::string>& Captions() const { return FCaptions; }

private:
    std::vector<std::string> FPaths;
    std::vector<std::string> FCaptions;
};

} // namespace testsupport
