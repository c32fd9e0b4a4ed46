#pragma once

#include <functional>
#include <string>

class QWidget;

// The file dialogs of the windows, in one place so tests can answer them.
struct TDuFileDialogRequest
{
    bool Save = false;
    std::string Caption;
    std::string Folder;
    std::string Filter; // Qt's form: "邮件 (*.eml)"
};

// The chosen file, or empty when cancelled.
std::string DuGetOpenFileName(QWidget* aParent, const std::string& aCaption, const std::string& aFolder,
                              const std::string& aFilter);
std::string DuGetSaveFileName(QWidget* aParent, const std::string& aCaption, const std::string& aFolder,
                              const std::string& aFilter);

using TDuFileDialogHook = std::function<std::string(const TDuFileDialogRequest& aRequest)>;
TDuFileDialogHook SetDuFileDialogHook(TDuFileDialogHook aHook);
