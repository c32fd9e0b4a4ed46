#pragma once

#include "Ui/Skin/DuPlugin.h"

#include <QWidget>

#include <memory>

class QPainter;
class TDuSkinWindow;
class TDuWindowManager;

// The one widget that paints a window's light plugins, hit-tests the mouse, keeps the keyboard
// focus among plugins and raises their notifications. It fills its native window and owns the
// window's plugin tree.
class TDuCanvas : public QWidget
{
    Q_OBJECT
public:
    TDuCanvas(TDuWindowManager* aManager, std::unique_ptr<TDuPlugin> aRoot, QWidget* aHost);
    ~TDuCanvas() override;

    TDuSkinWindow* SkinWindow() const { return FWindow.get(); }
    // The canvas laid over a native window, or nil.
    static TDuCanvas* Of(const QWidget* aHost);
    // Makes the real widget of a widget kind (edit, combo box, host, progress bar, report view).
    void MakeWidget(TDuPlugin* aPlugin);
    // What a click does (the user's click, or Space and Enter on the focused plugin).
    void Activate(TDuPlugin* aPlugin);

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
    bool event(QEvent* aEvent) override;
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    bool focusNextPrevChild(bool aNext) override;

private:
    void PaintPlugin(QPainter& aPainter, TDuPlugin* aPlugin, QPoint aOrigin, const QRect& aClip);
    void PaintContent(QPainter& aPainter, TDuPlugin* aPlugin, const QRect& aRect, unsigned aState);
    void PaintScrollBar(QPainter& aPainter, TDuPlugin* aList, const QRect& aRect);
    unsigned StateOf(const TDuPlugin* aPlugin) const;
    // Selects the row the plugin lies in (raising 22 when it changes); false when plugins went away.
    bool SelectRowOf(TDuPlugin* aPlugin, TDuPlugin** aList, TDuPlugin** aItem);
    void MoveFocus(bool aNext);
    TDuPlugin* CaptionAt(TDuPlugin* aPlugin) const;
    TDuPlugin* ListAt(TDuPlugin* aPlugin) const;

    std::unique_ptr<TDuSkinWindow> FWindow;
    QPointer<QWidget> FHost;
    bool FManualMove = false;
    QPoint FMoveOffset;
};
