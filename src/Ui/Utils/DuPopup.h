#pragma once

#include "Ui/Utils/DuWindow.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The top-left of a popup of aSize wanted at aWanted (just below its anchor, whose top edge is
// aAnchorTop), kept inside the available screen area: pushed left from the right edge, and put
// above the anchor when it does not fit below.
QPoint DuPopupPosition(QPoint aWanted, QSize aSize, int aAnchorTop, const QRect& aAvailable);

// A skinned drop-down: a frameless topmost tool window that never takes the focus from its owner.
// It closes itself (and is deleted) when the owner window loses activation, on a mouse press
// outside it, or when told to.
class TDuPopup : public QWidget
{
public:
    // Binds the style window aStyleWindow; aOwner is the window the popup belongs to.
    TDuPopup(QWidget* aOwner, const std::string& aStyleWindow);
    ~TDuPopup() override;

    TDuWindow* DuWindow() { return &FDuWindow; }
    QWidget* Owner() const { return FOwner; }
    // Sizes the popup and shows it at a screen position (kept inside the screen) without activating.
    void ShowAt(QPoint aWanted, QSize aSize, int aAnchorTop);
    void ClosePopup();
    bool Closing() const { return FClosing; }
    // Called once when the popup closes, whatever closed it.
    void SetOnClosed(std::function<void()> aProc) { FOnClosed = std::move(aProc); }

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    QPointer<QWidget> FOwner;
    TDuWindow FDuWindow;
    std::function<void()> FOnClosed;
    bool FClosing = false;
};

// The screen rectangle of a plugin of a skinned window.
QRect DuPluginScreenRect(QWidget* aOwner, TDuPlugin* aPlugin);

// --- The auto-complete popups under an edit

// Replace the items the next show offers.
void SetAddressListItems(const std::vector<std::string>& aItems);
void SetNameListItems(const std::vector<std::string>& aItems);
// Shows, refreshes or closes the popup under the edit for the current items: the address list is
// 350 wide and 20 per item up to 10 items (else 200) high, and closes when no item is left; the
// name list is as wide as the edit, 20 per item up to 4 items (else 100), and does nothing without
// items. While open, Up, Down, Enter and Esc typed into the edit reach the popup; Enter or a click
// on an item puts the item's text into the edit.
void ShowAddressListWnd(QWidget* aOwner, TDuPlugin* aEdit);
void ShowNameListWnd(QWidget* aOwner, TDuPlugin* aEdit);
// The open popups (nil while closed).
TDuPopup* AddressListWnd();
TDuPopup* NameListWnd();
