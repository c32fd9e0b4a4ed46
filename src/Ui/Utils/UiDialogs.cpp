/*
 * Gets a file name from the user through Qt's static dialogs, or from a hook that answers in their
 * place. Both public functions pack their arguments into one request and differ only in its Save
 * flag. Ask gives the request to the hook if one is set and opens a dialog otherwise; the hook is
 * a function-local static with no lock.
 */
#include "Ui/Utils/UiDialogs.h"

#include <QFileDialog>

namespace {

TDuFileDialogHook& Hook()
{
    static TDuFileDialogHook hook;
    return hook;
}

std::string Ask(QWidget* aParent, const TDuFileDialogRequest& aRequest)
{
    // With a hook set no dialog opens, and the hook does not learn the parent.
    if (Hook())
        return Hook()(aRequest);
    const QString caption = QString::fromStdString(aRequest.Caption);
    const QString folder = QString::fromStdString(aRequest.Folder);
    const QString filter = QString::fromStdString(aRequest.Filter);
    const QString chosen = aRequest.Save ? QFileDialog::getSaveFileName(aParent, caption, folder, filter)
                                         : QFileDialog::getOpenFileName(aParent, caption, folder, filter);
    return chosen.toStdString();
}

} // namespace

std::string DuGetOpenFileName(QWidget* aParent, const std::string& aCaption, const std::string& aFolder,
                              const std::string& aFilter)
{
    return Ask(aParent, TDuFileDialogRequest{false, aCaption, aFolder, aFilter});
}

std::string DuGetSaveFileName(QWidget* aParent, const std::string& aCaption, const std::string& aFolder,
                              const std::string& aFilter)
{
    return Ask(aParent, TDuFileDialogRequest{true, aCaption, aFolder, aFilter});
}

TDuFileDialogHook SetDuFileDialogHook(TDuFileDialogHook aHook)
{
    // The previous hook goes back to the caller, who can set it again when done.
    TDuFileDialogHook old = std::move(Hook());
    Hook() = std::move(aHook);
    return old;
}
